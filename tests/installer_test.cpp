// The installer's round trip on a clean machine: install silently, look at what it put where,
// run the installed Kestova, uninstall silently, and look that nothing of it is left.
//
// The suite installs once, before its first case (SetUpTestSuite); the cases then look at that
// installation in this order, and the last one uninstalls it. The installer is named by
// KESTOVA_INSTALLER (a Windows path), and KESTOVA_INSTALL_MODE may ask for "AllUsers" or
// "CurrentUser" (empty: the installer's choice, all users for an administrator). Paths are asked
// of the system, never assumed: the 32-bit Program Files folder is "C:\Program Files" on 32-bit
// Windows and "C:\Program Files (x86)" on 64-bit Windows.
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "Driver.h"
#include "Installation.h"
#include "KestovaUnderTest.h"

namespace {

using driver::Narrow;
using namespace installation;

// What the installation is: found in the registry after the install.
struct Installed {
    HKEY root = nullptr;        // HKEY_LOCAL_MACHINE for all users, HKEY_CURRENT_USER for one
    std::wstring dir;           // the folder it went to
    std::wstring shortcut;      // the Start-menu shortcut
    std::string problem;        // why there is none
};

class Installer : public testing::Test {
protected:
    static void SetUpTestSuite();
    static Installed installed;
};
Installed Installer::installed;

void Installer::SetUpTestSuite()
{
    const std::wstring installer = Environment(L"KESTOVA_INSTALLER");
    if (installer.empty() || !Exists(installer)) {
        installed.problem = "KESTOVA_INSTALLER names no installer: '" + Narrow(installer) + "'";
        return;
    }
    if (KeyExists(HKEY_LOCAL_MACHINE, UninstallKey) || KeyExists(HKEY_CURRENT_USER, UninstallKey)) {
        installed.problem = "Kestova is registered before it was installed: this is not a clean machine";
        return;
    }
    const std::wstring mode = Environment(L"KESTOVA_INSTALL_MODE");
    std::wstring command = L"\"" + installer + L"\" /S";
    if (!mode.empty()) command += L" /" + mode;
    const DWORD code = RunAndWait(command);
    // Per machine or per user: the entry says which.
    if (KeyExists(HKEY_LOCAL_MACHINE, UninstallKey)) installed.root = HKEY_LOCAL_MACHINE;
    else if (KeyExists(HKEY_CURRENT_USER, UninstallKey)) installed.root = HKEY_CURRENT_USER;
    if (!installed.root) {
        installed.problem = "the silent installer (exit code " + std::to_string(code) + ") registered no entry";
        return;
    }
    installed.dir = ReadString(installed.root, L"InstallLocation").value_or(L"");
    installed.shortcut = ShortcutPath(installed.root);
    std::printf("installed with exit code %lu:\n%s", code, DescribeEntry(installed.root).c_str());
}

#define ASSERT_INSTALLED() ASSERT_NE(installed.root, nullptr) << installed.problem

TEST_F(Installer, InstallsSilentlyInTheModeAskedFor)
{
    ASSERT_INSTALLED();
    const std::wstring mode = Environment(L"KESTOVA_INSTALL_MODE");
    if (mode == L"AllUsers" || mode == L"CurrentUser") {
        EXPECT_EQ(Narrow(ModeOf(installed.root)), Narrow(mode)) << "the mode that " << RootName(installed.root) << " stands for";
    }
    EXPECT_FALSE(KeyExists(OtherRoot(installed.root), UninstallKey)) << "an entry under " << RootName(OtherRoot(installed.root)) << " too";
}

TEST_F(Installer, PutsTheProgramIntoTheUsualFolderForA32BitProgram)
{
    ASSERT_INSTALLED();
    const bool allUsers = installed.root == HKEY_LOCAL_MACHINE;
    std::wstring folder = KnownFolder(allUsers ? FOLDERID_ProgramFilesX86 : FOLDERID_UserProgramFiles);
    // Wine knows no per-user programs folder; installers then use its usual place.
    if (folder.empty() && !allUsers) folder = KnownFolder(FOLDERID_LocalAppData) + L"\\Programs";
    std::wstring expected = folder + L"\\Kestova";
    EXPECT_EQ(Narrow(installed.dir), Narrow(expected)) << "InstallLocation of the " << RootName(installed.root) << " entry";
}

TEST_F(Installer, InstallsTheBuiltFilesSideBySide)
{
    ASSERT_INSTALLED();
    struct Case {
        const wchar_t* file;
        bool sameAsBuilt;  // byte for byte the file of this build
    };
    const Case cases[] = {
        {L"Kestova.exe", true}, {L"Vostrel.dll", true}, {L"README.txt", false},
        {L"LICENSE.txt", false}, {L"Uninstall.exe", false},
    };
    for (const Case& c : cases) {
        std::wstring path = installed.dir + L"\\" + c.file;
        EXPECT_TRUE(Exists(path)) << Narrow(path) << " is missing";
        if (c.sameAsBuilt) {
            EXPECT_TRUE(ReadAll(path) == ReadAll(driver::ProgramDir() + c.file))
                << Narrow(path) << " is not the built " << Narrow(c.file);
        }
    }
    const std::vector<std::wstring> tree = ListTree(installed.dir);
    std::string names;
    for (const std::wstring& file : tree) names += " " + Narrow(file);
    EXPECT_EQ(tree.size(), std::size(cases)) << "files in " << Narrow(installed.dir) << ":" << names;
}

TEST_F(Installer, RegistersAnEntryInAppsAndFeatures)
{
    ASSERT_INSTALLED();
    const std::wstring program = installed.dir + L"\\Kestova.exe";
    const std::wstring uninstaller = L"\"" + installed.dir + L"\\Uninstall.exe\"";
    const std::wstring mode = installed.root == HKEY_LOCAL_MACHINE ? L" /AllUsers" : L" /CurrentUser";
    struct Case {
        const wchar_t* name;
        std::wstring value;
    };
    // The uninstaller runs where it is (_?=), so that whoever started it can wait for it.
    const std::wstring inPlace = L" _?=" + installed.dir;
    const Case strings[] = {
        {L"DisplayName", DisplayNameOf(installed.root)},
        {L"DisplayVersion", KESTOVA_VERSION},
        {L"Publisher", Publisher},
        {L"DisplayIcon", program + L",0"},
        {L"InstallLocation", installed.dir},
        {L"UninstallString", uninstaller + mode + inPlace},
        {L"QuietUninstallString", uninstaller + mode + L" /S" + inPlace},
        // Support information: the readme, the project's address and this version's downloads, as
        // the winget manifest has them.
        {L"Readme", installed.dir + L"\\README.txt"},
        {L"URLInfoAbout", KESTOVA_PROJECT_URL},
        {L"HelpLink", KESTOVA_PROJECT_URL},
        {L"URLUpdateInfo", KESTOVA_UPDATE_URL},
        {L"Comments", L"A window with one button that asks Vostrel.dll for its status"},
    };
    for (const Case& c : strings)
        EXPECT_EQ(Narrow(ReadString(installed.root, c.name).value_or(L"(none)")), Narrow(c.value))
            << RootName(installed.root) << "\\...\\Uninstall\\Kestova, value " << Narrow(c.name);
    EXPECT_EQ(ReadNumber(installed.root, L"NoModify"), std::optional<DWORD>(1));
    EXPECT_EQ(ReadNumber(installed.root, L"NoRepair"), std::optional<DWORD>(1));

    // The size in KB: what the installed files take, give or take rounding.
    const std::vector<std::wstring> tree = ListTree(installed.dir);
    ULONGLONG bytes = 0;
    for (const std::wstring& file : tree) bytes += ReadAll(installed.dir + L"\\" + file).size();
    DWORD size = ReadNumber(installed.root, L"EstimatedSize").value_or(0);
    EXPECT_GE(size * 1024ull + 1024 * tree.size(), bytes) << "EstimatedSize " << size << " KB for " << bytes << " bytes";
    EXPECT_LE(size * 1024ull, bytes + 1024 * tree.size()) << "EstimatedSize " << size << " KB for " << bytes << " bytes";
}

TEST_F(Installer, PutsAShortcutToKestovaWithItsIconInTheStartMenu)
{
    ASSERT_INSTALLED();
    ASSERT_TRUE(Exists(installed.shortcut)) << Narrow(installed.shortcut) << " is missing";
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    {
        IShellLinkW* link = nullptr;
        IPersistFile* file = nullptr;
        ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link))));
        EXPECT_TRUE(SUCCEEDED(link->QueryInterface(IID_PPV_ARGS(&file))));
        if (file && SUCCEEDED(file->Load(installed.shortcut.c_str(), STGM_READ))) {
            wchar_t target[MAX_PATH] = {}, icon[MAX_PATH] = {}, workingDir[MAX_PATH] = {};
            int iconIndex = -1;
            link->GetPath(target, MAX_PATH, nullptr, SLGP_RAWPATH);
            link->GetIconLocation(icon, MAX_PATH, &iconIndex);
            link->GetWorkingDirectory(workingDir, MAX_PATH);
            const std::wstring program = installed.dir + L"\\Kestova.exe";
            EXPECT_EQ(Narrow(target), Narrow(program)) << "the shortcut's target";
            EXPECT_EQ(Narrow(icon), Narrow(program)) << "the shortcut's icon file";
            EXPECT_EQ(iconIndex, 0) << "the shortcut's icon index";
            EXPECT_EQ(Narrow(workingDir), Narrow(installed.dir)) << "the shortcut's working folder";
        } else {
            ADD_FAILURE() << Narrow(installed.shortcut) << " cannot be read as a shortcut";
        }
        if (file) file->Release();
        link->Release();
    }
    CoUninitialize();
}

TEST_F(Installer, InstalledKestovaShowsTheStatusOnAClick)
{
    ASSERT_INSTALLED();
    driver::Process kestova(installed.dir + L"\\Kestova.exe", installed.dir);
    ASSERT_TRUE(kestova.Started()) << "CreateProcess failed for the installed Kestova.exe";
    HWND form = kestova.WaitForWindow(L"TForm1", ProcessTimeoutMs);
    ASSERT_NE(form, nullptr) << "no Form1 window came up";
    auto children = driver::Children(form);
    ASSERT_EQ(children.size(), 1u) << "Form1 does not hold exactly one control";

    driver::Click(children.front());
    HWND dialog = kestova.WaitForWindow(L"#32770", ProcessTimeoutMs);
    ASSERT_NE(dialog, nullptr) << "no message dialog after the click";
    EXPECT_EQ(Narrow(driver::MessageText(dialog)), Narrow(driver::StatusText + L"    1000"));
    driver::PressOk(dialog);
    EXPECT_TRUE(driver::WaitUntil([&] { return !IsWindow(dialog); })) << "the dialog stayed after OK";
    EXPECT_TRUE(driver::WaitUntil([&] { return !kestova.HasModule(driver::Library); }, ProcessTimeoutMs))
        << "Vostrel.dll is still loaded after the dialog was dismissed";
    driver::WaitUntilTakingMessages(form, ProcessTimeoutMs);

    PostMessageW(form, WM_CLOSE, 0, 0);
    EXPECT_EQ(kestova.WaitForExit(ProcessTimeoutMs), 0u) << "Kestova's exit code after its window was closed";
}

// Explorer's Details tab shows CompanyName; it is the publisher that the entry names.
TEST_F(Installer, EveryShippedFileNamesThePublisherAsItsCompany)
{
    ASSERT_INSTALLED();
    const std::wstring files[] = {
        installed.dir + L"\\Kestova.exe", installed.dir + L"\\Vostrel.dll", installed.dir + L"\\Uninstall.exe",
        Environment(L"KESTOVA_INSTALLER"),
    };
    for (const std::wstring& file : files)
        EXPECT_EQ(Narrow(VersionString(file, L"CompanyName")), Narrow(Publisher)) << "CompanyName of " << Narrow(file);
    EXPECT_EQ(Narrow(ReadString(installed.root, L"Publisher").value_or(L"(none)")), Narrow(Publisher))
        << "Publisher of the entry";
}

BOOL CALLBACK AddIconImage(HMODULE module, LPCWSTR type, LPWSTR name, LONG_PTR data)
{
    HRSRC found = FindResourceW(module, name, type);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
    if (bytes) reinterpret_cast<std::vector<std::string>*>(data)->emplace_back(bytes, SizeofResource(module, found));
    return TRUE;
}

// The icons in a file's resources, each image's bytes.
std::vector<std::string> IconImages(const std::wstring& file)
{
    std::vector<std::string> images;
    HMODULE module = LoadLibraryExW(file.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (!module) return images;
    EnumResourceNamesW(module, RT_ICON, AddIconImage, reinterpret_cast<LONG_PTR>(&images));
    FreeLibrary(module);
    return images;
}

// Apps & features shows the uninstaller's icon where an entry names none; it is Kestova's.
TEST_F(Installer, UninstallerHasKestovasIcon)
{
    ASSERT_INSTALLED();
    const std::vector<std::string> kestova = IconImages(installed.dir + L"\\Kestova.exe");
    const std::vector<std::string> uninstaller = IconImages(installed.dir + L"\\Uninstall.exe");
    ASSERT_FALSE(kestova.empty()) << "Kestova.exe has no icon";
    ASSERT_FALSE(uninstaller.empty()) << "Uninstall.exe has no icon";
    size_t foreign = 0;
    for (const std::string& image : uninstaller)
        if (std::find(kestova.begin(), kestova.end(), image) == kestova.end()) ++foreign;
    EXPECT_EQ(foreign, 0u) << "images of Uninstall.exe's " << uninstaller.size() << " that are not Kestova's";
}

// A silent uninstall while Kestova runs waits a little for it to end, then gives up with exit
// code 32 (a sharing violation) and a line in its log, having removed nothing.
TEST_F(Installer, SilentUninstallWithKestovaRunningRemovesNothing)
{
    ASSERT_INSTALLED();
    driver::Process kestova(installed.dir + L"\\Kestova.exe", installed.dir);
    ASSERT_TRUE(kestova.Started()) << "CreateProcess failed for the installed Kestova.exe";
    ASSERT_NE(kestova.WaitForWindow(L"TForm1", ProcessTimeoutMs), nullptr) << "no Form1 window came up";
    const std::vector<std::wstring> before = ListTree(installed.dir);

    const std::wstring log = FreshLog(L"kestova-uninstall.log");
    const std::wstring command = ReadString(installed.root, L"QuietUninstallString").value_or(L"");
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(RunAndWait(WithLog(command, log)), 32u) << "the uninstaller's exit code with Kestova running";
    const ULONGLONG waited = GetTickCount64() - start;
    EXPECT_GE(waited, 5000u) << "ms before the uninstaller gave up";
    const std::string text = ReadAll(log);
    EXPECT_NE(text.find("Kestova is running"), std::string::npos) << "the log " << Narrow(log) << ": '" << text << "'";
    EXPECT_TRUE(ListTree(installed.dir) == before) << "files were removed from " << Narrow(installed.dir);
    EXPECT_TRUE(KeyExists(installed.root, UninstallKey)) << "the entry was removed";
    EXPECT_TRUE(Exists(installed.shortcut)) << "the shortcut was removed";
    DeleteFileW(log.c_str());

    PostMessageW(kestova.WaitForWindow(L"TForm1"), WM_CLOSE, 0, 0);
    EXPECT_EQ(kestova.WaitForExit(ProcessTimeoutMs), 0u) << "Kestova's exit code after its window was closed";
}

TEST_F(Installer, UninstallsSilentlyAndLeavesNothing)
{
    ASSERT_INSTALLED();
    std::wstring command = ReadString(installed.root, L"QuietUninstallString").value_or(L"");
    ASSERT_FALSE(command.empty()) << "no QuietUninstallString";
    EXPECT_EQ(RunAndWait(command), 0u) << "the uninstaller's exit code";

    // Once it has returned, the entry, the shortcut and the program are gone: whoever started it
    // can go on at once. Its own file cannot go while it runs: a copy of it removes that file
    // and the folder as soon as it has ended.
    EXPECT_FALSE(KeyExists(installed.root, UninstallKey)) << "the entry is there after the uninstaller returned";
    EXPECT_FALSE(Exists(installed.shortcut)) << "the shortcut is there after the uninstaller returned";
    std::vector<std::wstring> left = ListTree(installed.dir);
    EXPECT_TRUE(left.empty() || left == std::vector<std::wstring>{L"Uninstall.exe"})
        << "files in " << Narrow(installed.dir) << " after the uninstaller returned: " << left.size();
    EXPECT_TRUE(driver::WaitUntil([&] { return !Exists(installed.dir); }, ProcessTimeoutMs))
        << Narrow(installed.dir) << " is there " << ProcessTimeoutMs / 1000 << " s after the uninstaller returned";
    left = ListTree(installed.dir);
    for (const std::wstring& file : left) ADD_FAILURE() << Narrow(installed.dir + L"\\" + file) << " is left";
    EXPECT_FALSE(Exists(installed.dir)) << "the folder " << Narrow(installed.dir) << " is left";
    EXPECT_FALSE(Exists(installed.shortcut)) << "the shortcut " << Narrow(installed.shortcut) << " is left";
    EXPECT_FALSE(KeyExists(installed.root, UninstallKey)) << "the entry " << RootName(installed.root) << "\\...\\Uninstall\\Kestova is left";
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        for (const wchar_t* key : {L"Software\\Kestova", L"Software\\the Kestova developers"})
            EXPECT_FALSE(KeyExists(root, key)) << RootName(root) << "\\" << Narrow(key) << " is left";
}

}  // namespace
