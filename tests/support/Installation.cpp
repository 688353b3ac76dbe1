/*
 * Reads back what an installer left in the registry, on disk and in the Start menu, and runs
 * installers and uninstallers. The root key, HKEY_LOCAL_MACHINE or HKEY_CURRENT_USER, selects the
 * installation and is passed to each function that reads its entry or works out its names. The
 * readers report something missing as an empty or absent value rather than throwing. Run owns a
 * started process, RunAndWait wraps it for one command, and UninstallQuietly joins both sides: it
 * takes the command from the entry, runs it, then checks that everything is gone.
 */
#include "Installation.h"

#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>

#include <cassert>

#include "Driver.h"

namespace installation {

const char* RootName(HKEY root) { return root == HKEY_LOCAL_MACHINE ? "HKLM" : "HKCU"; }

HKEY OtherRoot(HKEY root) { return root == HKEY_LOCAL_MACHINE ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE; }

std::wstring ModeOf(HKEY root) { return root == HKEY_LOCAL_MACHINE ? L"AllUsers" : L"CurrentUser"; }

std::wstring Environment(const wchar_t* name)
{
    wchar_t value[MAX_PATH * 2] = {};
    DWORD n = GetEnvironmentVariableW(name, value, DWORD(std::size(value)));
    // On success n leaves out the null; when the buffer is too small it is the size needed. A
    // value of up to 519 characters is returned, while an unset or longer one gives an empty
    // string.
    return n && n < std::size(value) ? std::wstring(value, n) : std::wstring();
}

std::wstring KnownFolder(REFKNOWNFOLDERID id)
{
    wchar_t* path = nullptr;
    std::wstring out;
    if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) out = path;
    // The path is to be freed whether or not the call succeeded; CoTaskMemFree accepts null.
    CoTaskMemFree(path);
    return out;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string ReadAll(const std::wstring& path)
{
    std::string bytes;
    UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) {
        // CreateFileW reports failure with INVALID_HANDLE_VALUE, which is not null, so the pointer
        // would pass it to CloseHandle. Letting go of it first prevents that. The caller cannot
        // tell such a file from an empty one.
        file.release();
        return bytes;
    }
    char buffer[65536];
    DWORD n = 0;
    while (ReadFile(file.get(), buffer, sizeof buffer, &n, nullptr) && n) bytes.append(buffer, n);
    return bytes;
}

namespace {

using support::Narrow;

// Lists each folder before its contents. The prefix carries the path relative to the top: a file
// b.txt in folder "a" is reached with prefix "a\" and listed as "a\b.txt".
void AddTree(const std::wstring& dir, const std::wstring& prefix, std::vector<std::wstring>& out)
{
    WIN32_FIND_DATAW found;
    HANDLE search = INVALID_HANDLE_VALUE;
    DWORD error = 0;
    // Another process may hold the folder a moment: under Wine, one removing it (RemoveDirectory)
    // keeps it from being listed until it has found it not empty.
    driver::WaitUntil([&] {
        search = FindFirstFileW((dir + L"\\*").c_str(), &found);
        // Kept at once, before another call can change the last error. Only a sharing violation
        // makes the wait go on; success or another error ends it.
        error = search == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        return error != ERROR_SHARING_VIOLATION;
    }, ProcessTimeoutMs);
    if (search == INVALID_HANDLE_VALUE) {
        // A folder that could not be read never looks empty.
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND)
            out.push_back(prefix + L"(not listed: error " + std::to_wstring(error) + L")");
        return;
    }
    // Closes the search on the way out, also when an exception leaves the recursion below.
    std::unique_ptr<void, decltype(&FindClose)> closer(search, &FindClose);
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        out.push_back(prefix + name);
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) AddTree(dir + L"\\" + name, prefix + name + L"\\", out);
    } while (FindNextFileW(search, &found));
}

}  // namespace

std::vector<std::wstring> ListTree(const std::wstring& dir)
{
    std::vector<std::wstring> out;
    AddTree(dir, L"", out);
    return out;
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
    // One character is held back, so the zeroed buffer keeps a null at its end. A value that does
    // not fit makes the call fail and reads as absent.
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

// Writes a line for each value even where it is missing, so that a failed test shows which one it
// was. Without the key the text ends after the heading.
std::string DescribeEntry(HKEY root)
{
    std::string out = std::string(RootName(root)) + "\\" + Narrow(UninstallKey) + ":";
    if (!KeyExists(root, UninstallKey)) return out + " (none)\n";
    out += "\n";
    for (const wchar_t* name : {L"DisplayName", L"DisplayVersion", L"Publisher", L"InstallLocation", L"DisplayIcon",
                                L"UninstallString", L"QuietUninstallString"})
        out += "  " + Narrow(name) + " = " + Narrow(ReadString(root, name).value_or(L"(none)")) + "\n";
    for (const wchar_t* name : {L"VersionMajor", L"VersionMinor", L"EstimatedSize", L"NoModify", L"NoRepair"}) {
        auto number = ReadNumber(root, name);
        out += "  " + Narrow(name) + " = " + (number ? std::to_string(*number) : std::string("(none)")) + "\n";
    }
    return out;
}

std::wstring VersionString(const std::wstring& file, const wchar_t* name)
{
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(file.c_str(), &ignored);
    if (!size) return {};
    std::vector<char> data(size);
    if (!GetFileVersionInfoW(file.c_str(), 0, size, data.data())) return {};
    // The tables of the translations the file lists; ours are language neutral, Unicode.
    struct Translation {
        WORD language, codePage;
    };
    Translation* translations = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(data.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length))
        return {};
    // The length is in bytes and a Translation takes 4, so 8 bytes mean two translations. The
    // first that has a non-empty string of this name wins.
    for (UINT i = 0; i < length / sizeof(Translation); ++i) {
        wchar_t path[128];
        // Language and code page are written as four hex digits each: 0x0409 and 0x04B0 give
        // "\StringFileInfo\040904b0\" and the name.
        swprintf(path, std::size(path), L"\\StringFileInfo\\%04x%04x\\%ls", translations[i].language,
                 translations[i].codePage, name);
        wchar_t* value = nullptr;
        UINT chars = 0;
        if (VerQueryValueW(data.data(), path, reinterpret_cast<void**>(&value), &chars) && chars)
            return std::wstring(value);
    }
    return {};
}

std::wstring DisplayNameOf(HKEY root)
{
    return root == HKEY_LOCAL_MACHINE ? L"Kestova (all users)" : L"Kestova (current user)";
}

std::wstring ShortcutPath(HKEY root)
{
    return KnownFolder(root == HKEY_LOCAL_MACHINE ? FOLDERID_CommonPrograms : FOLDERID_Programs) + L"\\" +
           DisplayNameOf(root) + L".lnk";
}

std::wstring WithLog(const std::wstring& command, const std::wstring& log)
{
    // With log "x", "u.exe /S _?=C:\K" becomes "u.exe /S /LOG=x _?=C:\K". Without "_?=" last is
    // npos, substr takes the whole command, and the switch goes to the end.
    const size_t last = command.find(L" _?=");
    std::wstring with = command.substr(0, last) + L" /LOG=" + log;
    if (last != std::wstring::npos) with += command.substr(last);
    return with;
}

std::wstring FreshLog(const wchar_t* name)
{
    wchar_t dir[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, dir);
    // GetTempPathW ends its path with a backslash, so the name can follow directly.
    std::wstring path = std::wstring(dir) + name;
    DeleteFileW(path.c_str());
    return path;
}

std::vector<std::wstring> PendingRenames()
{
    std::vector<std::wstring> paths;
    wchar_t data[32768] = {};
    // Leaves room for two nulls, the end of the last string and the end of the list, which the
    // zeroed buffer supplies.
    DWORD size = sizeof data - sizeof(wchar_t) * 2;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                     L"PendingFileRenameOperations", RRF_RT_REG_MULTI_SZ, nullptr, data, &size) != ERROR_SUCCESS)
        return paths;
    // Pairs of source and destination; a file to be removed has an empty destination, so the
    // strings are read by the value's size, not up to the first empty one.
    const wchar_t* end = data + size / sizeof(wchar_t);
    for (const wchar_t* p = data; p < end; p += wcslen(p) + 1) {
        std::wstring path = p;
        if (path.rfind(L"!", 0) == 0) path.erase(0, 1);  // a destination to be replaced
        if (path.rfind(L"\\??\\", 0) == 0) path.erase(0, 4);
        if (!path.empty()) paths.push_back(path);
    }
    return paths;
}

// Takes the command by value, since CreateProcessW may write to it. With no program named apart,
// the program is the command's first part, so a path with spaces must be quoted. If the start
// fails, process_ stays null and Started() is false.
Run::Run(std::wstring command)
{
    STARTUPINFOW startup{sizeof startup};
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) return;
    CloseHandle(info.hThread);
    process_.reset(info.hProcess);
    id_ = info.dwProcessId;
}

Run::~Run()
{
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
        TerminateProcess(process_.get(), 255);
        WaitForSingleObject(process_.get(), 5000);
    }
}

DWORD Run::Wait(DWORD timeoutMs) const
{
    // Call only after Started() was true; there is no process to wait for otherwise.
    assert(process_);
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process_.get(), timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(process_.get(), &code);
    return code;
}

DWORD RunAndWait(const std::wstring& command)
{
    Run run(command);
    // The top bit sets a failed start apart from ordinary exit codes: error 2, file not found,
    // comes back as 0x80000002.
    if (!run.Started()) return GetLastError() | 0x80000000u;
    return run.Wait();
}

bool UninstallQuietly(HKEY root)
{
    // Both values are read before the uninstaller runs, as it removes the key they are in.
    const std::wstring dir = ReadString(root, L"InstallLocation").value_or(L"");
    const std::wstring command = ReadString(root, L"QuietUninstallString").value_or(L"");
    if (command.empty() || RunAndWait(command) != 0) return false;
    // All is gone when it returns, but for its own file and the folder, which a copy of it
    // removes once it has ended.
    if (KeyExists(root, UninstallKey) || Exists(ShortcutPath(root)) || Exists(dir + L"\\Kestova.exe")) return false;
    // The folder is waited for only if the entry named one; an empty dir has nothing to look for.
    return dir.empty() || driver::WaitUntil([&] { return !Exists(dir); }, ProcessTimeoutMs);
}

}  // namespace installation
