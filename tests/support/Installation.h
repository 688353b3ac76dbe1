// What the installer puts where, read as Windows shows it: the entry in Apps & features, the
// folder, the Start-menu shortcut, the files and their version information. For the installer's
// tests, which run the installer from another process and look afterwards.
#pragma once

#include <windows.h>

#include <shtypes.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace installation {

inline constexpr wchar_t UninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kestova";
inline constexpr wchar_t Publisher[] = L"the Kestova developers";
inline constexpr DWORD InstallerTimeoutMs = 120000;
// The other waits on what an installation runs (Kestova starting, doing a click, ending; a copy of
// the uninstaller removing the folder, which itself waits up to 30 s): these tests run beside
// builds of the whole project, where a process can take seconds to start or to end.
inline constexpr DWORD ProcessTimeoutMs = 30000;

// HKEY_LOCAL_MACHINE (for all users) or HKEY_CURRENT_USER (for one), as installers name them.
const char* RootName(HKEY root);
// The other one.
HKEY OtherRoot(HKEY root);
// The command-line switch of the mode that registers under root: "AllUsers" or "CurrentUser".
std::wstring ModeOf(HKEY root);

std::wstring Environment(const wchar_t* name);
std::wstring KnownFolder(REFKNOWNFOLDERID id);
bool Exists(const std::wstring& path);
std::string ReadAll(const std::wstring& path);
// Everything in a folder, with sub-folders, as paths relative to it; nothing if there is no such
// folder, and "(not listed: error N)" where a folder is there but could not be read.
std::vector<std::wstring> ListTree(const std::wstring& dir);

bool KeyExists(HKEY root, const wchar_t* path);
std::optional<std::wstring> ReadString(HKEY root, const wchar_t* name);
std::optional<DWORD> ReadNumber(HKEY root, const wchar_t* name);
// The values of the uninstall entry under root, one "name = value" a line; "(none)" if absent.
std::string DescribeEntry(HKEY root);

// A string of a file's version information (language-neutral Unicode table); empty if none.
std::wstring VersionString(const std::wstring& file, const wchar_t* name);

// The name an installation registered under root goes by in Apps & features and in the Start
// menu: "Kestova (all users)" or "Kestova (current user)".
std::wstring DisplayNameOf(HKEY root);
// The Start-menu shortcut of an installation registered under root.
std::wstring ShortcutPath(HKEY root);

// An installer's or uninstaller's command line with /LOG=log added (before "_?=", which must
// come last).
std::wstring WithLog(const std::wstring& command, const std::wstring& log);
// A file of the temporary folder for a log, removed first if it is there.
std::wstring FreshLog(const wchar_t* name);

// The files Windows is to remove or replace when it restarts (PendingFileRenameOperations),
// each as its path without the "\??\" in front.
std::vector<std::wstring> PendingRenames();

struct HandleCloser {
    void operator()(HANDLE h) const { CloseHandle(h); }
};
using UniqueHandle = std::unique_ptr<void, HandleCloser>;

// A started command line; the process is ended, if still running, and waited for when it goes.
class Run {
public:
    explicit Run(std::wstring command);
    ~Run();
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    bool Started() const { return process_ != nullptr; }
    DWORD Id() const { return id_; }
    // Its exit code, or STILL_ACTIVE if it did not end within timeoutMs.
    DWORD Wait(DWORD timeoutMs = InstallerTimeoutMs) const;

private:
    UniqueHandle process_;
    DWORD id_ = 0;
};

// Runs a command line and waits for it; its exit code, STILL_ACTIVE if it did not end in time
// (it is ended then), or the error of CreateProcess with the top bit set.
DWORD RunAndWait(const std::wstring& command);

// Runs the uninstall entry's quiet uninstaller and waits for it. True if the installation is
// gone once it has returned: its entry, shortcut and program at once; its folder, with the
// uninstaller's own file, which go once the uninstaller has ended, within 10 seconds.
bool UninstallQuietly(HKEY root);

}  // namespace installation
