// The installer's round trip on a clean machine: install silently, look at what it put where,
// run the installed Kestova, uninstall silently, and look that nothing of it is left.
//
// The cases run in this order in one process, each on what the one before left; the installer is
// named by KESTOVA_INSTALLER (a Windows path), and KESTOVA_INSTALL_MODE may ask for "AllUsers" or
// "CurrentUser" (empty: the installer's choice, all users for an administrator). Paths are asked of the system, never assumed: the
// 32-bit Program Files folder is "C:\Program Files" on 32-bit Windows and "C:\Program Files (x86)"
// on 64-bit Windows.
#include <windows.h>

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Driver.h"
#include "KestovaUnderTest.h"

namespace {

using driver::Narrow;

constexpr wchar_t UninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestova";
constexpr DWORD InstallerTimeoutMs = 120000;

std::wstring Environment(const wchar_t* name)
{
    wchar_t value[MAX_PATH * 2] = {};
    DWORD n = GetEnvironmentVariableW(name, value, DWORD(std::size(value)));
    return n && n < std::size(value) ? std::wstring(value, n) : std::wstring();
}

std::wstring KnownFolder(REFKNOWNFOLDERID id)
{
    wchar_t* path = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) out = path;
    CoTaskMemFree(path);
    return out;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadAll(const std::wstring& path)
{
    std::string bytes;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(h, buffer, sizeof buffer, &n, nullptr) && n) bytes.append(buffer, n);
    CloseHandle(h);
    return bytes;
}

// Everything in a folder, with sub-folders, as paths relative to it.
void ListTree(const std::wstring& dir, const std::wstring& prefix, std::vector<std::wstring>& out)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        out.push_back(prefix + name);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ListTree(dir + L"\\" + name, prefix + name + L"\\", out);
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

bool KeyExists(HKEY root, const wchar_t* path)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

std::optional<std::wstring> ReadString(HKEY root, const wchar_t* name)
{
    wchar_t value[1024] = {};
    DWORD size = sizeof value - sizeof(wchar_t);
    if (RegGetValueW(root, UninstallKey, name, RRF_RT_REG_SZ, nullptr, value, &size) != ERROR_SUCCESS) return std::nullopt;
    return std::wstring(value);
}

std::optional<DWORD> ReadNumber(HKEY root, const wchar_t* name)
{
    DWORD value = 0, size = sizeof value;
    if (RegGetValueW(root, UninstallKey, name, RRF_RT_REG_DWORD, nullptr, &value, &size) != ERROR_SUCCESS) return std::nullopt;
    return value;
}

// Runs a command line and waits for it; its exit code, or STILL_ACTIVE if it did not end in time.
DWORD RunAndWait(std::wstring command)
{
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return GetLastError() | 0x80000000u;
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(info.hProcess, InstallerTimeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(info.hProcess, &code);
    else TerminateProcess(info.hProcess, 255);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
}

// What the installation is: found in the registry after the install, kept for the later cases.
struct Installation {
    HKEY root = nullptr;        // HKEY_LOCAL_MACHINE for all users, HKEY_CURRENT_USER for one
    std::wstring dir;           // the folder it went to
    std::wstring shortcut;      // the Start-menu shortcut
};
Installation installed;

const char* RootName(HKEY root) { return root == HKEY_LOCAL_MACHINE ? "HKLM" : "HKCU"; }

#define ASSERT_INSTALLED() ASSERT_NE(installed.root, nullptr) << "Kestova is not installed (see the first case)"

TEST(Installer, InstallsSilently)
{
    std::wstring installer = Environment(L"KESTOVA_INSTALLER");
    ASSERT_FALSE(installer.empty()) << "KESTOVA_INSTALLER names no installer";
    ASSERT_TRUE(Exists(installer)) << Narrow(installer) << " does not exist";
    ASSERT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, UninstallKey) || KeyExists(HKEY_CURRENT_USER, UninstallKey))
        << "Kestova is registered before it was installed: this is not a clean machine";

    const std::wstring mode = Environment(L"KESTOVA_INSTALL_MODE");
    std::wstring command = L"\"" + installer + L"\" /S";
    if (!mode.empty()) command += L" /" + mode;
    EXPECT_EQ(RunAndWait(command), 0u) << "the installer's exit code (STILL_ACTIVE: still running after 120 s)";

    // Per machine or per user: the entry says which, and it is the one asked for.
    if (KeyExists(HKEY_LOCAL_MACHINE, UninstallKey)) installed.root = HKEY_LOCAL_MACHINE;
    else if (KeyExists(HKEY_CURRENT_USER, UninstallKey)) installed.root = HKEY_CURRENT_USER;
    ASSERT_INSTALLED();
    if (mode == L"AllUsers" || mode == L"CurrentUser") {
        EXPECT_EQ(RootName(installed.root), std::string(mode == L"AllUsers" ? "HKLM" : "HKCU"))
            << "where /" << Narrow(mode) << " registers";
    }
    installed.dir = ReadString(installed.root, L"InstallLocation").value_or(L"");
    const bool allUsers = installed.root == HKEY_LOCAL_MACHINE;
    installed.shortcut = KnownFolder(allUsers ? FOLDERID_CommonPrograms : FOLDERID_Programs) + L"\\Kestova.lnk";
}

TEST(Installer, PutsTheProgramIntoTheUsualFolderForA32BitProgram)
{
    ASSERT_INSTALLED();
    const bool allUsers = installed.root == HKEY_LOCAL_MACHINE;
    std::wstring folder = KnownFolder(allUsers ? FOLDERID_ProgramFilesX86 : FOLDERID_UserProgramFiles);
    // Wine knows no per-user programs folder; installers then use its usual place.
    if (folder.empty() && !allUsers) folder = KnownFolder(FOLDERID_LocalAppData) + L"\\Programs";
    std::wstring expected = folder + L"\\Kestova";
    EXPECT_EQ(Narrow(installed.dir), Narrow(expected)) << "InstallLocation of the " << RootName(installed.root) << " entry";
}

TEST(Installer, InstallsTheBuiltFilesSideBySide)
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
    std::vector<std::wstring> tree;
    ListTree(installed.dir, L"", tree);
    std::string names;
    for (const std::wstring& file : tree) names += " " + Narrow(file);
    EXPECT_EQ(tree.size(), std::size(cases)) << "files in " << Narrow(installed.dir) << ":" << names;
}

TEST(Installer, RegistersAnEntryInAppsAndFeatures)
{
    ASSERT_INSTALLED();
    const std::wstring program = installed.dir + L"\\Kestova.exe";
    const std::wstring uninstaller = L"\"" + installed.dir + L"\\Uninstall.exe\"";
    const std::wstring mode = installed.root == HKEY_LOCAL_MACHINE ? L" /AllUsers" : L" /CurrentUser";
    struct Case {
        const wchar_t* name;
        std::wstring value;
    };
    const Case strings[] = {
        {L"DisplayName", L"Kestova"},
        {L"DisplayVersion", KESTOVA_VERSION},
        {L"Publisher", L"the Kestova developers"},
        {L"DisplayIcon", program + L",0"},
        {L"InstallLocation", installed.dir},
        {L"UninstallString", uninstaller + mode},
        {L"QuietUninstallString", uninstaller + mode + L" /S"},
    };
    for (const Case& c : strings)
        EXPECT_EQ(Narrow(ReadString(installed.root, c.name).value_or(L"(none)")), Narrow(c.value))
            << RootName(installed.root) << "\\...\\Uninstall\\Kestova, value " << Narrow(c.name);
    EXPECT_EQ(ReadNumber(installed.root, L"NoModify"), std::optional<DWORD>(1));
    EXPECT_EQ(ReadNumber(installed.root, L"NoRepair"), std::optional<DWORD>(1));

    // The size in KB: what the installed files take, give or take rounding.
    std::vector<std::wstring> tree;
    ListTree(installed.dir, L"", tree);
    ULONGLONG bytes = 0;
    for (const std::wstring& file : tree) bytes += ReadAll(installed.dir + L"\\" + file).size();
    DWORD size = ReadNumber(installed.root, L"EstimatedSize").value_or(0);
    EXPECT_GE(size * 1024ull + 1024 * tree.size(), bytes) << "EstimatedSize " << size << " KB for " << bytes << " bytes";
    EXPECT_LE(size * 1024ull, bytes + 1024 * tree.size()) << "EstimatedSize " << size << " KB for " << bytes << " bytes";
}

TEST(Installer, PutsAShortcutToKestovaWithItsIconInTheStartMenu)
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

TEST(Installer, InstalledKestovaShowsTheStatusOnAClick)
{
    ASSERT_INSTALLED();
    driver::Process kestova(installed.dir + L"\\Kestova.exe", installed.dir);
    ASSERT_TRUE(kestova.Started()) << "CreateProcess failed for the installed Kestova.exe";
    HWND form = kestova.WaitForWindow(L"TForm1");
    ASSERT_NE(form, nullptr) << "no Form1 window came up";
    auto children = driver::Children(form);
    ASSERT_EQ(children.size(), 1u) << "Form1 does not hold exactly one control";

    driver::Click(children.front());
    HWND dialog = kestova.WaitForWindow(L"#32770");
    ASSERT_NE(dialog, nullptr) << "no message dialog after the click";
    EXPECT_EQ(Narrow(driver::MessageText(dialog)), Narrow(driver::StatusText + L"    1000"));
    driver::PressOk(dialog);
    EXPECT_TRUE(driver::WaitUntil([&] { return !IsWindow(dialog); })) << "the dialog stayed after OK";
    EXPECT_TRUE(driver::WaitUntil([&] { return !kestova.HasModule(driver::Library); }, 5000))
        << "Vostrel.dll is still loaded after the dialog was dismissed";

    PostMessageW(form, WM_CLOSE, 0, 0);
    EXPECT_EQ(kestova.WaitForExit(), 0u) << "Kestova's exit code after its window was closed";
}

TEST(Installer, UninstallsSilentlyAndLeavesNothing)
{
    ASSERT_INSTALLED();
    std::wstring command = ReadString(installed.root, L"QuietUninstallString").value_or(L"");
    ASSERT_FALSE(command.empty()) << "no QuietUninstallString";
    EXPECT_EQ(RunAndWait(command), 0u) << "the uninstaller's exit code";

    // The uninstaller runs on from a copy of itself in the temporary folder, and may still be at
    // work when the first one has ended.
    auto gone = [&] {
        return !Exists(installed.dir) && !Exists(installed.shortcut) && !KeyExists(installed.root, UninstallKey);
    };
    driver::WaitUntil(gone, 30000);
    std::vector<std::wstring> left;
    ListTree(installed.dir, L"", left);
    for (const std::wstring& file : left) ADD_FAILURE() << Narrow(installed.dir + L"\\" + file) << " is left";
    EXPECT_FALSE(Exists(installed.dir)) << "the folder " << Narrow(installed.dir) << " is left";
    EXPECT_FALSE(Exists(installed.shortcut)) << "the shortcut " << Narrow(installed.shortcut) << " is left";
    EXPECT_FALSE(KeyExists(installed.root, UninstallKey)) << "the entry " << RootName(installed.root) << "\\...\\Uninstall\\Kestova is left";
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER})
        for (const wchar_t* key : {L"Software\\Kestova", L"Software\\the Kestova developers"})
            EXPECT_FALSE(KeyExists(root, key)) << RootName(root) << "\\" << Narrow(key) << " is left";
}

}  // namespace
