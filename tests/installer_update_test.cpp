// The installer over an installation of an older version, on a clean machine: silent updates in
// place in either mode, a silent install in the other mode that leaves the installation there,
// and the interactive installer page by page (licence, mode, the question about the other mode,
// folder, progress, finish with "Run Kestova"), which starts the program it installed.
//
// KESTOVA_OLD_INSTALLER is an installer of an older version (KESTOVA_OLD_VERSION), built from the
// same sources; KESTOVA_INSTALLER is this build's. Each case starts and ends with nothing
// installed. The interactive case saves its pages as pictures in KESTOVA_SCREENSHOTS.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Driver.h"
#include "Installation.h"
#include "KestovaUnderTest.h"
#include "Screenshot.h"

namespace {

using driver::Narrow;
using namespace installation;

// Every wait on the installer's pages, and on what it runs (ProcessTimeoutMs).
constexpr DWORD PageTimeoutMs = ProcessTimeoutMs;

struct Installers {
    std::wstring older, olderVersion, current, screenshots;
};

class InstallerUpdate : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        installers = {Environment(L"KESTOVA_OLD_INSTALLER"), Environment(L"KESTOVA_OLD_VERSION"),
                      Environment(L"KESTOVA_INSTALLER"), Environment(L"KESTOVA_SCREENSHOTS")};
    }

    void SetUp() override
    {
        ASSERT_TRUE(Exists(installers.older)) << "KESTOVA_OLD_INSTALLER: '" << Narrow(installers.older) << "'";
        ASSERT_TRUE(Exists(installers.current)) << "KESTOVA_INSTALLER: '" << Narrow(installers.current) << "'";
        ASSERT_FALSE(installers.olderVersion.empty()) << "KESTOVA_OLD_VERSION is not set";
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
            ASSERT_FALSE(KeyExists(root, UninstallKey)) << "Kestova is registered under " << RootName(root) << " already";
    }

    // Whatever a failed case left, so that the next one starts on a clean machine.
    void TearDown() override
    {
        for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
            if (KeyExists(root, UninstallKey)) UninstallQuietly(root);
    }

    static DWORD InstallSilently(const std::wstring& installer, HKEY root, const std::wstring& more = L"")
    {
        std::wstring command = L"\"" + installer + L"\" /S /" + ModeOf(root);
        if (!more.empty()) command += L" " + more;
        return RunAndWait(command);
    }

    static Installers installers;
};
Installers InstallerUpdate::installers;

// The installation under root is this build's, complete, and the only one.
void ExpectCurrentInstallation(HKEY root, const std::wstring& dir)
{
    const char* where = RootName(root);
    EXPECT_EQ(Narrow(ReadString(root, L"DisplayVersion").value_or(L"(none)")), Narrow(KESTOVA_VERSION))
        << where << " entry's DisplayVersion";
    EXPECT_EQ(ReadNumber(root, L"VersionMajor"), std::optional<DWORD>(KESTOVA_VERSION_MAJOR)) << where << " VersionMajor";
    EXPECT_EQ(ReadNumber(root, L"VersionMinor"), std::optional<DWORD>(KESTOVA_VERSION_MINOR)) << where << " VersionMinor";
    EXPECT_EQ(Narrow(ReadString(root, L"InstallLocation").value_or(L"(none)")), Narrow(dir)) << where << " InstallLocation";
    for (const wchar_t* file : {L"Kestova.exe", L"Vostrel.dll"}) {
        EXPECT_TRUE(ReadAll(dir + L"\\" + file) == ReadAll(driver::ProgramDir() + file))
            << Narrow(dir) << "\\" << Narrow(file) << " is not this build's";
    }
    EXPECT_EQ(Narrow(VersionString(dir + L"\\Kestova.exe", L"FileVersion")), Narrow(KESTOVA_VERSION))
        << "FileVersion of the installed Kestova.exe";
    std::string names;
    const auto tree = ListTree(dir);
    for (const std::wstring& f : tree) names += " " + Narrow(f);
    EXPECT_EQ(tree.size(), 5u) << "files in " << Narrow(dir) << ":" << names;
    EXPECT_TRUE(Exists(ShortcutPath(root))) << Narrow(ShortcutPath(root)) << " is missing";
    EXPECT_FALSE(KeyExists(OtherRoot(root), UninstallKey)) << "an entry under " << RootName(OtherRoot(root)) << " too";
    EXPECT_FALSE(Exists(ShortcutPath(OtherRoot(root)))) << "a second shortcut " << Narrow(ShortcutPath(OtherRoot(root)));
}

TEST_F(InstallerUpdate, SilentInstallUpdatesAnOlderVersionInPlace)
{
    struct Case {
        HKEY root;
        const wchar_t* more;  // further switches of the update
    };
    const Case cases[] = {
        {HKEY_LOCAL_MACHINE, L""},
        {HKEY_CURRENT_USER, L""},
        // An update stays where the installation is, whatever folder is asked for.
        {HKEY_LOCAL_MACHINE, L"/D=C:\\Elsewhere\\Kestova"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("/") + Narrow(ModeOf(c.root)) + " " + Narrow(c.more));
        ASSERT_EQ(InstallSilently(installers.older, c.root), 0u) << "the older installer's exit code";
        ASSERT_EQ(Narrow(ReadString(c.root, L"DisplayVersion").value_or(L"(none)")), Narrow(installers.olderVersion));
        const std::wstring dir = ReadString(c.root, L"InstallLocation").value_or(L"");
        std::printf("before the update:\n%s", DescribeEntry(c.root).c_str());

        EXPECT_EQ(InstallSilently(installers.current, c.root, c.more), 0u) << "the installer's exit code";
        std::printf("after the update:\n%s", DescribeEntry(c.root).c_str());
        ExpectCurrentInstallation(c.root, dir);
        EXPECT_FALSE(Exists(L"C:\\Elsewhere")) << "the update went to the folder asked for";

        EXPECT_TRUE(UninstallQuietly(c.root)) << "the updated installation did not uninstall";
        EXPECT_FALSE(Exists(dir)) << Narrow(dir) << " is left";
    }
}

TEST_F(InstallerUpdate, SilentInstallLeavesAnInstallationInTheOtherMode)
{
    ASSERT_EQ(InstallSilently(installers.older, HKEY_LOCAL_MACHINE), 0u) << "the older installer's exit code";
    const std::wstring allUsersDir = ReadString(HKEY_LOCAL_MACHINE, L"InstallLocation").value_or(L"");

    EXPECT_EQ(InstallSilently(installers.current, HKEY_CURRENT_USER), 0u) << "the installer's exit code";
    std::printf("after a silent install for the current user:\n%s%s", DescribeEntry(HKEY_LOCAL_MACHINE).c_str(),
                DescribeEntry(HKEY_CURRENT_USER).c_str());
    EXPECT_EQ(Narrow(ReadString(HKEY_LOCAL_MACHINE, L"DisplayVersion").value_or(L"(none)")), Narrow(installers.olderVersion))
        << "the installation for all users";
    EXPECT_TRUE(Exists(allUsersDir + L"\\Kestova.exe")) << "the installation for all users lost its program";
    EXPECT_TRUE(Exists(ShortcutPath(HKEY_LOCAL_MACHINE))) << "the installation for all users lost its shortcut";
    EXPECT_EQ(Narrow(ReadString(HKEY_CURRENT_USER, L"DisplayVersion").value_or(L"(none)")), Narrow(KESTOVA_VERSION))
        << "the installation for the current user";
    EXPECT_NE(Narrow(ReadString(HKEY_CURRENT_USER, L"InstallLocation").value_or(L"")), Narrow(allUsersDir));

    EXPECT_TRUE(UninstallQuietly(HKEY_CURRENT_USER));
    EXPECT_TRUE(UninstallQuietly(HKEY_LOCAL_MACHINE));
}

// --- The interactive installer, worked from outside as a user would.

struct Found {
    const wchar_t* className;
    std::function<bool(HWND)> matches;
    HWND window = nullptr;
};

BOOL CALLBACK MatchChild(HWND window, LPARAM data)
{
    auto& found = *reinterpret_cast<Found*>(data);
    if (IsWindowVisible(window) && driver::ClassOf(window) == found.className && found.matches(window)) {
        found.window = window;
        return FALSE;
    }
    return TRUE;
}

// A visible control anywhere inside root, of a class, that matches.
HWND FindControl(HWND root, const wchar_t* className, std::function<bool(HWND)> matches = [](HWND) { return true; })
{
    Found found{className, std::move(matches)};
    EnumChildWindows(root, MatchChild, reinterpret_cast<LPARAM>(&found));
    return found.window;
}

HWND WaitForControl(HWND root, const wchar_t* className, std::function<bool(HWND)> matches = [](HWND) { return true; })
{
    HWND control = nullptr;
    driver::WaitUntil([&] { return (control = FindControl(root, className, matches)) != nullptr; }, PageTimeoutMs);
    return control;
}

auto WithText(const std::wstring& text)
{
    return [text](HWND w) { return driver::TextOf(w).find(text) != std::wstring::npos; };
}

std::vector<HWND> DialogsOf(DWORD process)
{
    return driver::TopLevelWindowsOf(process, L"#32770");
}

// The installer's message box: its dialog with a message text and the button, beside the wizard.
HWND WaitForMessageBox(DWORD process, int button = IDYES)
{
    HWND box = nullptr;
    driver::WaitUntil(
        [&] {
            for (HWND w : DialogsOf(process))
                if (GetDlgItem(w, 0xFFFF) && GetDlgItem(w, button)) box = w;
            return box != nullptr;
        },
        PageTimeoutMs);
    return box;
}

bool IsDefaultButton(HWND box, int button)
{
    return (GetWindowLongW(GetDlgItem(box, button), GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON;
}

// The installed Kestova, started as a user would and left running.
struct RunningKestova {
    explicit RunningKestova(const std::wstring& dir) : process(dir + L"\\Kestova.exe", dir)
    {
        if (process.Started()) form = process.WaitForWindow(L"TForm1", PageTimeoutMs);
    }
    // Closes it as a user would; its exit code.
    DWORD Close()
    {
        PostMessageW(form, WM_CLOSE, 0, 0);
        return process.WaitForExit(PageTimeoutMs);
    }
    driver::Process process;
    HWND form = nullptr;
};

// Presses the wizard's main button (Next, I Agree, Install, Finish: control 1) once it is enabled.
bool PressNext(HWND wizard)
{
    HWND next = GetDlgItem(wizard, IDOK);
    if (!next || !driver::WaitUntil([&] { return IsWindowEnabled(next) != FALSE; }, PageTimeoutMs)) return false;
    driver::Click(next);
    return true;
}

BOOL CALLBACK AddRect(HWND window, LPARAM data)
{
    RECT rect{};
    GetWindowRect(window, &rect);
    *reinterpret_cast<std::string*>(data) += std::to_string(rect.left) + "," + std::to_string(rect.top) + "," +
                                             std::to_string(rect.right) + "," + std::to_string(rect.bottom) +
                                             (IsWindowVisible(window) ? "v " : "h ");
    return TRUE;
}

// Where the window and its controls are: a page is laid out after it is shown.
std::string Layout(HWND window)
{
    std::string layout;
    AddRect(window, reinterpret_cast<LPARAM>(&layout));
    EnumChildWindows(window, AddRect, reinterpret_cast<LPARAM>(&layout));
    return layout;
}

// A picture of the window once it has settled: laid out as it stays, and painted.
void SavePicture(HWND window, const std::wstring& name)
{
    const std::wstring dir = Environment(L"KESTOVA_SCREENSHOTS");
    if (dir.empty()) return;
    std::string last = Layout(window);
    driver::WaitUntil(
        [&] {
            Sleep(250);
            std::string now = Layout(window);
            return std::exchange(last, now) == now;
        },
        5000);
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &ignored);
    RECT rect{};
    GetWindowRect(window, &rect);
    const std::wstring path = dir + L"\\" + name;
    EXPECT_TRUE(driver::SaveScreenPng(path, rect)) << "could not save " << Narrow(path);
}

std::wstring ImageOf(HANDLE process)
{
    wchar_t path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    return QueryFullProcessImageNameW(process, 0, path, &size) ? std::wstring(path, size) : std::wstring();
}

TEST_F(InstallerUpdate, InteractiveInstallOffersToRemoveTheOtherModeAndRunsKestova)
{
    ASSERT_EQ(InstallSilently(installers.older, HKEY_LOCAL_MACHINE), 0u) << "the older installer's exit code";
    const std::wstring allUsersDir = ReadString(HKEY_LOCAL_MACHINE, L"InstallLocation").value_or(L"");

    installation::Run installer(L"\"" + installers.current + L"\" /CurrentUser");
    ASSERT_TRUE(installer.Started()) << "CreateProcess failed for the installer";
    HWND wizard = nullptr;
    ASSERT_TRUE(driver::WaitUntil(
        [&] {
            auto dialogs = DialogsOf(installer.Id());
            wizard = dialogs.empty() ? nullptr : dialogs.front();
            return wizard != nullptr;
        },
        PageTimeoutMs))
        << "the installer's window did not come up";

    // The licence: LICENSE, and the button that accepts it.
    HWND licence = WaitForControl(wizard, L"RichEdit20W", WithText(L"MIT License"));
    ASSERT_NE(licence, nullptr) << "no licence page showing the MIT License";
    EXPECT_NE(driver::TextOf(licence).find(L"Copyright (c) 2026 the Kestova developers"), std::wstring::npos)
        << "the licence page's text: " << Narrow(driver::TextOf(licence).substr(0, 200));
    EXPECT_EQ(Narrow(driver::TextOf(GetDlgItem(wizard, IDOK))), "I &Agree") << "the licence page's button";
    SavePicture(wizard, L"installer-licence.png");
    ASSERT_TRUE(PressNext(wizard));

    // The mode, as the command line chose it.
    HWND justMe = WaitForControl(wizard, L"Button", WithText(L"just for me"));
    ASSERT_NE(justMe, nullptr) << "no install-mode page";
    EXPECT_EQ(SendMessageW(justMe, BM_GETCHECK, 0, 0), BST_CHECKED) << "\"just for me\" is not chosen after /CurrentUser";
    ASSERT_TRUE(PressNext(wizard));

    // The installation for all users: said, and removed on Yes.
    HWND question = WaitForMessageBox(installer.Id());
    ASSERT_NE(question, nullptr) << "no question about the installation for all users";
    const std::wstring text = driver::MessageText(question);
    const std::wstring needles[] = {L"Kestova " + installers.olderVersion + L" is already installed for all users, in:\r\n" +
                                        allUsersDir + L"\r\n",
                                    L"Remove it"};
    for (const std::wstring& needle : needles)
        EXPECT_NE(text.find(needle), std::wstring::npos) << "no '" << Narrow(needle) << "' in: " << Narrow(text);
    // Removing is what cannot be undone: Enter keeps it.
    EXPECT_TRUE(IsDefaultButton(question, IDNO)) << "No is not the question's default button";
    EXPECT_FALSE(IsDefaultButton(question, IDYES)) << "Yes is the question's default button";
    SavePicture(question, L"installer-other-mode.png");
    driver::Click(GetDlgItem(question, IDYES));

    // The folder, then the progress, then the finish page.
    HWND folder = WaitForControl(wizard, L"Edit", [](HWND w) { return GetDlgCtrlID(w) == 1019; });
    ASSERT_NE(folder, nullptr) << "no folder page";
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, UninstallKey)) << "the installation for all users is still registered";
    EXPECT_FALSE(Exists(allUsersDir)) << Narrow(allUsersDir) << " is still there";
    // The last page before anything is installed says so on its button.
    EXPECT_EQ(Narrow(driver::TextOf(GetDlgItem(wizard, IDOK))), "&Install") << "the folder page's button";
    ASSERT_TRUE(PressNext(wizard));
    HWND run = nullptr;
    ASSERT_TRUE(driver::WaitUntil(
        [&] {
            run = FindControl(wizard, L"Button", WithText(L"Run Kestova"));
            if (!run && FindControl(wizard, L"msctls_progress32") && IsWindowEnabled(GetDlgItem(wizard, IDOK)))
                driver::Click(GetDlgItem(wizard, IDOK));  // the progress page, done
            return run != nullptr;
        },
        PageTimeoutMs * 2))
        << "no finish page with \"Run Kestova\"";
    EXPECT_EQ(Narrow(driver::TextOf(run)), "&Run Kestova");
    EXPECT_EQ(SendMessageW(run, BM_GETCHECK, 0, 0), BST_CHECKED) << "\"Run Kestova\" is not ticked";
    SavePicture(wizard, L"installer-finish.png");
    ASSERT_TRUE(PressNext(wizard));
    EXPECT_EQ(installer.Wait(), 0u) << "the installer's exit code after Finish";

    const std::wstring dir = ReadString(HKEY_CURRENT_USER, L"InstallLocation").value_or(L"(none)");
    ExpectCurrentInstallation(HKEY_CURRENT_USER, dir);
    std::printf("after the interactive install:\n%s%s", DescribeEntry(HKEY_LOCAL_MACHINE).c_str(),
                DescribeEntry(HKEY_CURRENT_USER).c_str());

    // Finish started the installed Kestova.
    HWND form = nullptr;
    ASSERT_TRUE(driver::WaitUntil([&] { return (form = FindWindowW(L"TForm1", nullptr)) != nullptr; }, PageTimeoutMs))
        << "Finish did not start Kestova";
    DWORD id = 0;
    GetWindowThreadProcessId(form, &id);
    UniqueHandle kestova(
        OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE | PROCESS_TERMINATE, FALSE, id));
    ASSERT_TRUE(kestova) << "OpenProcess failed for Kestova, error " << GetLastError();
    EXPECT_EQ(Narrow(ImageOf(kestova.get())), Narrow(dir + L"\\Kestova.exe")) << "the program that Finish started";
    // The form's window is there before its button is made and it is shown.
    std::vector<HWND> children;
    driver::WaitUntil([&] { return IsWindowVisible(form) && (children = driver::Children(form)).size() == 1; },
                      PageTimeoutMs);
    ASSERT_EQ(children.size(), 1u) << "Form1 does not hold exactly one control";
    driver::Click(children.front());
    HWND message = nullptr;
    driver::WaitUntil(
        [&] {
            auto dialogs = DialogsOf(id);
            message = dialogs.empty() ? nullptr : dialogs.front();
            return message != nullptr;
        },
        PageTimeoutMs);
    ASSERT_NE(message, nullptr) << "no message after a click on the installed Kestova";
    EXPECT_EQ(Narrow(driver::MessageText(message)), Narrow(driver::StatusText + L"    1000"));
    driver::PressOk(message);
    EXPECT_TRUE(driver::WaitUntil([&] { return !IsWindow(message); })) << "the message stayed after OK";
    // The click ends with the release: a request to close posted while the library is released
    // is one that the library may have made, and is taken off the queue with those. The library
    // leaves the loader's list before its release has returned.
    EXPECT_TRUE(driver::WaitUntil([&] { return !driver::HasModule(kestova.get(), driver::Library); }, PageTimeoutMs))
        << "Vostrel.dll is still loaded after the message was dismissed";
    driver::WaitUntilTakingMessages(form, PageTimeoutMs);
    PostMessageW(form, WM_CLOSE, 0, 0);
    if (WaitForSingleObject(kestova.get(), PageTimeoutMs) != WAIT_OBJECT_0) {
        ADD_FAILURE() << "Kestova did not end after its window was closed";
        TerminateProcess(kestova.get(), 1);
    }

    EXPECT_TRUE(UninstallQuietly(HKEY_CURRENT_USER));
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        EXPECT_FALSE(KeyExists(root, UninstallKey)) << RootName(root) << " entry left";
        EXPECT_FALSE(Exists(ShortcutPath(root))) << Narrow(ShortcutPath(root)) << " left";
    }
    EXPECT_FALSE(Exists(dir)) << Narrow(dir) << " left";
}

}  // namespace

namespace {

// The first visible dialog of a process: an installer's wizard.
HWND WaitForWizard(DWORD process)
{
    HWND wizard = nullptr;
    driver::WaitUntil(
        [&] {
            auto dialogs = DialogsOf(process);
            wizard = dialogs.empty() ? nullptr : dialogs.front();
            return wizard != nullptr;
        },
        PageTimeoutMs);
    return wizard;
}

TEST_F(InstallerUpdate, SilentUpdateWithKestovaRunningKeepsTheOlderVersion)
{
    ASSERT_EQ(InstallSilently(installers.older, HKEY_CURRENT_USER), 0u) << "the older installer's exit code";
    const std::wstring dir = ReadString(HKEY_CURRENT_USER, L"InstallLocation").value_or(L"");
    const std::string olderProgram = ReadAll(dir + L"\\Kestova.exe");
    RunningKestova kestova(dir);
    ASSERT_NE(kestova.form, nullptr) << "the older Kestova did not come up";

    // It waits a bounded time for Kestova to end, then gives up with exit code 32 (a sharing
    // violation) and says why in its log, having changed nothing.
    const std::wstring log = FreshLog(L"kestova-setup.log");
    EXPECT_EQ(InstallSilently(installers.current, HKEY_CURRENT_USER, L"/LOG=" + log), 32u)
        << "the installer's exit code with Kestova running";
    const std::string text = ReadAll(log);
    EXPECT_NE(text.find("Kestova is running"), std::string::npos) << "the log " << Narrow(log) << ": '" << text << "'";
    EXPECT_EQ(Narrow(ReadString(HKEY_CURRENT_USER, L"DisplayVersion").value_or(L"(none)")), Narrow(installers.olderVersion))
        << "the entry's version after the update that gave up";
    EXPECT_TRUE(ReadAll(dir + L"\\Kestova.exe") == olderProgram) << "Kestova.exe was changed";
    DeleteFileW(log.c_str());

    EXPECT_EQ(kestova.Close(), 0u) << "Kestova's exit code";
    EXPECT_EQ(InstallSilently(installers.current, HKEY_CURRENT_USER), 0u) << "the installer's exit code once Kestova ended";
    ExpectCurrentInstallation(HKEY_CURRENT_USER, dir);
    EXPECT_TRUE(UninstallQuietly(HKEY_CURRENT_USER));
}

TEST_F(InstallerUpdate, InteractiveUpdateAsksForKestovaToBeClosedThenUpdates)
{
    ASSERT_EQ(InstallSilently(installers.older, HKEY_CURRENT_USER), 0u) << "the older installer's exit code";
    const std::wstring dir = ReadString(HKEY_CURRENT_USER, L"InstallLocation").value_or(L"");
    RunningKestova kestova(dir);
    ASSERT_NE(kestova.form, nullptr) << "the older Kestova did not come up";

    installation::Run installer(L"\"" + installers.current + L"\" /CurrentUser");
    ASSERT_TRUE(installer.Started()) << "CreateProcess failed for the installer";
    HWND wizard = WaitForWizard(installer.Id());
    ASSERT_NE(wizard, nullptr) << "the installer's window did not come up";
    ASSERT_NE(WaitForControl(wizard, L"RichEdit20W", WithText(L"MIT License")), nullptr) << "no licence page";
    ASSERT_TRUE(PressNext(wizard));
    ASSERT_NE(WaitForControl(wizard, L"Button", WithText(L"just for me")), nullptr) << "no install-mode page";
    ASSERT_TRUE(PressNext(wizard));

    // An update has its folder: the page shows it, cannot change it, and its button installs.
    HWND folder = WaitForControl(wizard, L"Edit", [](HWND w) { return GetDlgCtrlID(w) == 1019; });
    ASSERT_NE(folder, nullptr) << "no folder page before the update";
    EXPECT_EQ(Narrow(driver::TextOf(folder)), Narrow(dir)) << "the folder the update goes to";
    EXPECT_FALSE(IsWindowEnabled(folder)) << "the folder of an update can be changed";
    EXPECT_EQ(Narrow(driver::TextOf(GetDlgItem(wizard, IDOK))), "&Install") << "the folder page's button";
    SavePicture(wizard, L"installer-update-folder.png");
    ASSERT_TRUE(PressNext(wizard));

    // Kestova runs: the installer asks for it to be closed, and goes on once it is.
    HWND ask = WaitForMessageBox(installer.Id(), IDRETRY);
    ASSERT_NE(ask, nullptr) << "no question about the running Kestova";
    const std::wstring text = driver::MessageText(ask);
    EXPECT_NE(text.find(L"Kestova is running"), std::wstring::npos) << "the question: " << Narrow(text);
    EXPECT_NE(GetDlgItem(ask, IDCANCEL), nullptr) << "the question has no Cancel";
    SavePicture(ask, L"installer-kestova-running.png");
    EXPECT_TRUE(ReadAll(dir + L"\\Vostrel.dll") != ReadAll(driver::ProgramDir() + L"Vostrel.dll"))
        << "Vostrel.dll was replaced before Kestova was closed";
    EXPECT_EQ(kestova.Close(), 0u) << "Kestova's exit code";
    driver::Click(GetDlgItem(ask, IDRETRY));

    HWND run = nullptr;
    ASSERT_TRUE(driver::WaitUntil(
        [&] {
            run = FindControl(wizard, L"Button", WithText(L"Run Kestova"));
            if (!run && FindControl(wizard, L"msctls_progress32") && IsWindowEnabled(GetDlgItem(wizard, IDOK)))
                driver::Click(GetDlgItem(wizard, IDOK));
            return run != nullptr;
        },
        PageTimeoutMs * 2))
        << "no finish page after Retry";
    driver::Click(run);  // not started this time; the click is posted, and taken in its turn
    EXPECT_TRUE(driver::WaitUntil([&] { return SendMessageW(run, BM_GETCHECK, 0, 0) == BST_UNCHECKED; }, PageTimeoutMs))
        << "\"Run Kestova\" is still ticked";
    ASSERT_TRUE(PressNext(wizard));
    EXPECT_EQ(installer.Wait(), 0u) << "the installer's exit code after Finish";
    ExpectCurrentInstallation(HKEY_CURRENT_USER, dir);
    EXPECT_TRUE(UninstallQuietly(HKEY_CURRENT_USER));
}

TEST_F(InstallerUpdate, InteractiveUninstallWithKestovaRunningRemovesNothingOnCancel)
{
    ASSERT_EQ(InstallSilently(installers.current, HKEY_CURRENT_USER), 0u) << "the installer's exit code";
    const std::wstring dir = ReadString(HKEY_CURRENT_USER, L"InstallLocation").value_or(L"");
    const std::vector<std::wstring> before = ListTree(dir);
    RunningKestova kestova(dir);
    ASSERT_NE(kestova.form, nullptr) << "Kestova did not come up";

    installation::Run uninstaller(ReadString(HKEY_CURRENT_USER, L"UninstallString").value_or(L""));
    ASSERT_TRUE(uninstaller.Started()) << "CreateProcess failed for the uninstaller";
    HWND wizard = WaitForWizard(uninstaller.Id());
    ASSERT_NE(wizard, nullptr) << "the uninstaller's window did not come up (it returned "
                               << uninstaller.Wait(0) << ")";
    ASSERT_TRUE(PressNext(wizard));  // Uninstall
    HWND ask = WaitForMessageBox(uninstaller.Id(), IDRETRY);
    ASSERT_NE(ask, nullptr) << "no question about the running Kestova";
    EXPECT_NE(driver::MessageText(ask).find(L"Kestova is running"), std::wstring::npos)
        << "the question: " << Narrow(driver::MessageText(ask));
    driver::Click(GetDlgItem(ask, IDCANCEL));
    EXPECT_EQ(uninstaller.Wait(), 1u) << "the uninstaller's exit code after Cancel";
    EXPECT_TRUE(ListTree(dir) == before) << "files were removed from " << Narrow(dir);
    EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, UninstallKey)) << "the entry was removed";

    EXPECT_EQ(kestova.Close(), 0u) << "Kestova's exit code";
    EXPECT_TRUE(UninstallQuietly(HKEY_CURRENT_USER));
}

// Opens a file as a program that reads it does, letting nobody delete or replace it meanwhile.
UniqueHandle HoldOpen(const std::wstring& path)
{
    return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

// A run's log names the file in use and says that a restart finishes the work.
void ExpectLogLeavesToTheRestart(const std::wstring& log, const std::wstring& held)
{
    const std::string text = ReadAll(log);
    EXPECT_NE(text.find(Narrow(held)), std::string::npos) << "the log does not name the file: '" << text << "'";
    EXPECT_NE(text.find("restart"), std::string::npos) << "the log does not say when: '" << text << "'";
    DeleteFileW(log.c_str());
}

// A file of the older version that something other than Kestova holds open cannot be replaced
// now: the new one is written beside it and put in its place when Windows restarts, and the
// installer says so (exit code 3010) rather than claim it has finished.
TEST_F(InstallerUpdate, SilentUpdateLeavesAFileInUseToTheNextRestart)
{
    ASSERT_EQ(InstallSilently(installers.older, HKEY_LOCAL_MACHINE), 0u) << "the older installer's exit code";
    const std::wstring dir = ReadString(HKEY_LOCAL_MACHINE, L"InstallLocation").value_or(L"");
    const std::wstring held = dir + L"\\README.txt";
    UniqueHandle file = HoldOpen(held);
    ASSERT_NE(file.get(), INVALID_HANDLE_VALUE) << "could not open " << Narrow(held);

    const std::wstring log = FreshLog(L"kestova-setup.log");
    EXPECT_EQ(InstallSilently(installers.current, HKEY_LOCAL_MACHINE, L"/LOG=" + log), 3010u)
        << "the installer's exit code";
    ExpectLogLeavesToTheRestart(log, held);
    const auto pending = PendingRenames();
    for (const std::wstring& path : {held + L".new", held})
        EXPECT_NE(std::find(pending.begin(), pending.end(), path), pending.end())
            << Narrow(path) << " is not among the renames at restart";
    EXPECT_TRUE(Exists(held + L".new")) << "the new README.txt is not beside the old one";
    for (const wchar_t* name : {L"Kestova.exe", L"Vostrel.dll"})
        EXPECT_TRUE(ReadAll(dir + L"\\" + name) == ReadAll(driver::ProgramDir() + name)) << Narrow(name) << " is not this build's";
    EXPECT_EQ(Narrow(ReadString(HKEY_LOCAL_MACHINE, L"DisplayVersion").value_or(L"(none)")), Narrow(KESTOVA_VERSION));

    file.reset();
    DeleteFileW((held + L".new").c_str());
    EXPECT_TRUE(UninstallQuietly(HKEY_LOCAL_MACHINE));
}

// A file that something other than Kestova holds open cannot be removed now: it is removed when
// Windows restarts, and the uninstaller says so (exit code 3010, as Windows Installer's) rather
// than claim it has finished.
TEST_F(InstallerUpdate, SilentUninstallLeavesAFileInUseToTheNextRestart)
{
    ASSERT_EQ(InstallSilently(installers.current, HKEY_LOCAL_MACHINE), 0u) << "the installer's exit code";
    const std::wstring dir = ReadString(HKEY_LOCAL_MACHINE, L"InstallLocation").value_or(L"");
    const std::wstring held = dir + L"\\README.txt";
    UniqueHandle file = HoldOpen(held);
    ASSERT_NE(file.get(), INVALID_HANDLE_VALUE) << "could not open " << Narrow(held);

    const std::wstring log = FreshLog(L"kestova-uninstall.log");
    const std::wstring command = ReadString(HKEY_LOCAL_MACHINE, L"QuietUninstallString").value_or(L"");
    EXPECT_EQ(RunAndWait(WithLog(command, log)), 3010u) << "the uninstaller's exit code";
    ExpectLogLeavesToTheRestart(log, held);
    const auto pending = PendingRenames();
    EXPECT_NE(std::find(pending.begin(), pending.end(), held), pending.end()) << Narrow(held) << " is not to be removed at restart";
    EXPECT_NE(std::find(pending.begin(), pending.end(), dir), pending.end()) << Narrow(dir) << " is not to be removed at restart";
    // The uninstaller's own file goes as soon as it has ended.
    driver::WaitUntil([&] { return !Exists(dir + L"\\Uninstall.exe"); }, PageTimeoutMs);
    EXPECT_EQ(ListTree(dir), std::vector<std::wstring>{L"README.txt"}) << "what is left in " << Narrow(dir);
    EXPECT_FALSE(Exists(ShortcutPath(HKEY_LOCAL_MACHINE))) << "the shortcut is left";

    file.reset();
    DeleteFileW(held.c_str());
    RemoveDirectoryW(dir.c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, UninstallKey);
}

}  // namespace
