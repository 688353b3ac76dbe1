/*
 * Starts a program from a test process, finds its windows, sends it clicks and keys, and looks
 * into its modules and children. Process holds the handles the rest works from: its window queries
 * run EnumWindows with a Search that Collect fills, and its module query goes to the free
 * HasModule, which walks the loader's list in the other process's memory. ChildHasModule applies
 * that same walk to the processes ChildProcesses finds. The other process runs on its own time, so
 * waits poll through WaitUntil or carry a timeout. Sandbox empties its folder both before and
 * after use.
 */
#include "Driver.h"

#include <tlhelp32.h>
#include <winternl.h>

#include <cstddef>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>

namespace driver {

std::wstring FixtureLibrary(const std::wstring& name) { return ProgramDir() + L"fixtures\\" + name + L"\\Vostrel.dll"; }
std::wstring RealLibrary() { return ProgramDir() + L"Vostrel.dll"; }

bool WaitUntil(const std::function<bool()>& ready, DWORD timeoutMs)
{
    // The unsigned difference stays right when the tick count wraps to zero: from 0xFFFFFFF0 to
    // 0x10 it gives 0x20, that is 32 ms.
    DWORD start = GetTickCount();
    for (;;) {
        // Asked before the clock is looked at, so ready() runs at least once, even with a timeout
        // of 0.
        if (ready()) return true;
        if (GetTickCount() - start > timeoutMs) return false;
        Sleep(10);
    }
}

namespace {
// Expects dir to end in a backslash, as names are appended to it directly. Contents go first,
// depth first, because RemoveDirectoryW removes only an empty folder. A folder that does not exist
// is no error.
void RemoveTree(const std::wstring& dir)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((dir + L"*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = dir + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(path + L"\\");
            else DeleteFileW(path.c_str());
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(dir.c_str());
}

void MakeParents(const std::wstring& path)
{
    // The search starts behind the drive's "C:\". For "C:\a\b\f.txt" it makes "C:\a" and then
    // "C:\a\b"; the part after the last backslash is not made, so a folder to be made itself must
    // be passed with a trailing backslash. Folders already there just make the call fail, which is
    // ignored.
    for (size_t i = path.find(L'\\', 3); i != std::wstring::npos; i = path.find(L'\\', i + 1))
        CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
}
}  // namespace

// Removes first what an earlier run may have left under the same name, as one that was ended
// before its destructor ran. Two live sandboxes must therefore not share a name: the second would
// empty the first.
Sandbox::Sandbox(const std::wstring& name) : dir_(ProgramDir() + L"sandbox\\" + name + L"\\")
{
    RemoveTree(dir_);
    MakeParents(dir_);
}

Sandbox::~Sandbox() { RemoveTree(dir_); }

void Sandbox::Put(const std::wstring& from, const std::wstring& file)
{
    MakeParents(Path(file));
    // FALSE lets the copy replace a file already there, so a test can swap a library by putting
    // another under the same name.
    CopyFileW(from.c_str(), Path(file).c_str(), FALSE);
}

void Sandbox::Write(const std::wstring& file, const std::string& bytes)
{
    MakeParents(Path(file));
    HANDLE h = CreateFileW(Path(file).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &written, nullptr);
    CloseHandle(h);
}

void Sandbox::Remove(const std::wstring& file) { DeleteFileW(Path(file).c_str()); }

std::wstring ClassOf(HWND window)
{
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return name;
}

std::wstring TextOf(HWND window)
{
    // WM_GETTEXT, not GetWindowText: the window belongs to another process. A process that does
    // not answer within 5 s has no text, rather than holding the test up until CTest ends it.
    DWORD_PTR n = 0;
    if (!SendMessageTimeoutW(window, WM_GETTEXTLENGTH, 0, 0, SMTO_NORMAL, 5000, &n)) return L"";
    // One more than the length, because WM_GETTEXT counts the terminating null in the size of the
    // buffer.
    std::wstring text(size_t(n) + 1, L'\0');
    if (!SendMessageTimeoutW(window, WM_GETTEXT, WPARAM(text.size()), reinterpret_cast<LPARAM>(text.data()),
                             SMTO_NORMAL, 5000, &n))
        return L"";
    // The second answer counts the characters really copied, without the null. It can be lower
    // than the first, so the text is cut to it.
    text.resize(size_t(n));
    return text;
}

std::vector<HWND> Children(HWND parent)
{
    std::vector<HWND> children;
    for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        children.push_back(child);
    return children;
}

Process::Process(const std::wstring& exe, const std::wstring& workingDir, const std::wstring& extraPath,
                 const std::wstring& arguments)
{
    // The quotes keep a path with spaces together as the first argument. The string is built here
    // as CreateProcessW needs a command line it may write to.
    std::wstring command = L"\"" + exe + L"\"";
    if (!arguments.empty()) command += L" " + arguments;
    std::vector<wchar_t> environment;
    if (!extraPath.empty()) {
        // This program's environment with PATH replaced.
        wchar_t* block = GetEnvironmentStringsW();
        // The block is a run of null-terminated strings closed by an empty one, which is where the
        // loop stops.
        for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
            std::wstring e = entry;
            // Compared without case, as the variable is often spelled "Path"; the "=" in the
            // comparison keeps PATHEXT out. With extraPath "D:\x", "Path=C:\W" becomes
            // "PATH=D:\x;C:\W".
            if (_wcsnicmp(e.c_str(), L"PATH=", 5) == 0) e = L"PATH=" + extraPath + L";" + e.substr(5);
            environment.insert(environment.end(), e.begin(), e.end());
            environment.push_back(L'\0');
        }
        // The empty string that ends the block; without it the reader would run on past the
        // vector.
        environment.push_back(L'\0');
        FreeEnvironmentStringsW(block);
    }
    STARTUPINFOW startup{sizeof startup};
    // A null environment lets the program inherit this one's. The Unicode flag is needed for the
    // block built above, which holds wide characters.
    if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        environment.empty() ? nullptr : environment.data(), workingDir.c_str(), &startup, &info_))
        info_ = {};
    // Lets the program get through its start, until it waits for input, before a test looks for
    // its windows; at most 10 s.
    if (info_.hProcess) WaitForInputIdle(info_.hProcess, 10000);
}

Process::~Process()
{
    if (!info_.hProcess) return;
    // A timeout of 0 only asks whether the process still runs; one that has ended goes straight to
    // the closing of the handles.
    if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
        // Dismiss what is open and close the main window; end it if that does not work.
        for (HWND dialog : Dialogs()) PostMessageW(dialog, WM_CLOSE, 0, 0);
        for (HWND window : TopLevelWindows()) PostMessageW(window, WM_CLOSE, 0, 0);
        if (WaitForSingleObject(info_.hProcess, 5000) == WAIT_TIMEOUT) {
            TerminateProcess(info_.hProcess, 255);
            // TerminateProcess returns before the process is gone. Waiting here lets its files be
            // released, so that a Sandbox destroyed afterwards can remove them.
            WaitForSingleObject(info_.hProcess, 5000);
        }
    }
    CloseHandle(info_.hThread);
    CloseHandle(info_.hProcess);
}

namespace {
// The question and the answer of one EnumWindows call, handed to Collect through its LPARAM. A
// null className matches windows of any class.
struct Search {
    DWORD pid;
    const wchar_t* className;
    bool visibleOnly;
    std::vector<HWND> found;
};

BOOL CALLBACK Collect(HWND window, LPARAM param)
{
    auto& s = *reinterpret_cast<Search*>(param);
    DWORD pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (pid == s.pid && (!s.visibleOnly || IsWindowVisible(window)) &&
        (!s.className || ClassOf(window) == s.className))
        s.found.push_back(window);
    // TRUE keeps the enumeration going; FALSE would end it at this window.
    return TRUE;
}
}  // namespace

std::vector<HWND> TopLevelWindowsOf(DWORD process, const wchar_t* className)
{
    Search s{process, className, true, {}};
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

std::vector<HWND> Process::TopLevelWindows(const wchar_t* className) const
{
    return TopLevelWindowsOf(Id(), className);
}

// Class #32770 is the system's own dialog class, which message boxes have too. Hidden ones are
// included, unlike in TopLevelWindows.
std::vector<HWND> Process::Dialogs() const
{
    Search s{Id(), L"#32770", false, {}};
    EnumWindows(Collect, reinterpret_cast<LPARAM>(&s));
    return s.found;
}

HWND Process::WaitForWindow(const wchar_t* className, DWORD timeoutMs) const
{
    HWND window = nullptr;
    WaitUntil([&] {
        auto found = TopLevelWindows(className);
        // Two or more matching windows count as none, so the wait goes on until exactly one is
        // left. Setting it anew in each round keeps a window seen earlier from being returned
        // after a timeout.
        window = found.size() == 1 ? found.front() : nullptr;
        return window != nullptr;
    }, timeoutMs);
    return window;
}

namespace {
std::runtime_error SnapshotFailed(DWORD pid, const char* call, DWORD error)
{
    return std::runtime_error(std::string("the modules of process ") + std::to_string(pid) + " cannot be listed: " +
                              call + " failed with error " + std::to_string(error));
}
}  // namespace

bool Process::HasModule(const wchar_t* fileName) const
{
    return driver::HasModule(info_.hProcess, fileName);
}

const void* PebOf(HANDLE process)
{
    using Query = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
    // Looked up once, at the first call, and kept for later ones.
    static const auto query = reinterpret_cast<Query>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryInformationProcess")));
    PROCESS_BASIC_INFORMATION info{};
    if (!query || query(process, ProcessBasicInformation, &info, sizeof info, nullptr) != 0) return nullptr;
    return info.PebBaseAddress;
}

namespace {
// The file names of a process's modules, read from its loader's list in its memory; nothing where
// the list could not be read to its end, as when it changes under the reader (an entry that
// cannot be read, one seen before, more of them than any process has). Not EnumProcessModulesEx
// and GetModuleBaseNameW: Wine's follow the list for as long as it goes on, so one that leads
// round keeps them in the call for ever. Not a toolhelp snapshot: Wine's writes past its own
// buffer when the list grows meanwhile.
std::optional<std::vector<std::wstring>> ModuleNames(HANDLE process)
{
    constexpr size_t MaxModules = 1024;
    const void* at = PebOf(process);
    PEB peb{};
    PEB_LDR_DATA ldr{};
    // Each read gives the address for the next: the PEB holds that of the loader's data, which
    // holds the head of the list.
    if (!at || !ReadAt(process, at, peb) || !peb.Ldr || !ReadAt(process, peb.Ldr, ldr)) return std::nullopt;
    // An address in the other process, only compared and not followed here. The list is a ring
    // through its head, so meeting this address again means it was read to its end.
    const auto* head = reinterpret_cast<const char*>(peb.Ldr) + offsetof(PEB_LDR_DATA, InMemoryOrderModuleList);
    std::vector<std::wstring> names;
    std::set<const LIST_ENTRY*> seen;
    for (const LIST_ENTRY* link = ldr.InMemoryOrderModuleList.Flink; link != reinterpret_cast<const void*>(head);) {
        // A link points into the middle of its entry, at InMemoryOrderLinks, so that member's
        // offset is taken off to reach the start. A link seen before, or another entry after 1024
        // names, gives the whole list up.
        LDR_DATA_TABLE_ENTRY entry{};
        if (names.size() == MaxModules || !seen.insert(link).second ||
            !ReadAt(process, reinterpret_cast<const char*>(link) - offsetof(LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks),
                    entry))
            return std::nullopt;
        // Length counts bytes, not characters: 60 bytes make 30 wide characters.
        std::wstring path(entry.FullDllName.Length / sizeof(wchar_t), L'\0');
        SIZE_T n = 0;
        // A length over 1040 characters (260 * 4) is taken as a sign of an entry read while it
        // changed, as is a name that came only in part.
        if (path.size() > MAX_PATH * 4 ||
            (!path.empty() && (!ReadProcessMemory(process, entry.FullDllName.Buffer, path.data(),
                                                  path.size() * sizeof(wchar_t), &n) ||
                               n != path.size() * sizeof(wchar_t))))
            return std::nullopt;
        // Without a separator find_last_of gives npos, and npos + 1 is 0, so the whole string is
        // kept.
        names.push_back(path.substr(path.find_last_of(L"\\/") + 1));
        link = entry.InMemoryOrderLinks.Flink;
    }
    return names;
}
}  // namespace

// Answers false only from a list read to its end. A failed reading is repeated up to 50 times with
// 10 ms between, so a lasting failure throws after half a second or more.
bool HasModule(HANDLE process, const wchar_t* fileName)
{
    DWORD error = 0;
    // The list can be read half-way through a load or a release, and then fails; try again.
    for (int i = 0; i < 50; ++i) {
        if (const auto names = ModuleNames(process)) {
            for (const std::wstring& name : *names)
                if (_wcsicmp(name.c_str(), fileName) == 0) return true;
            return false;
        }
        error = GetLastError();
        Sleep(10);
    }
    // Without the list nothing is known: "not loaded" would be a guess.
    throw SnapshotFailed(GetProcessId(process), "reading the loader's list", error);
}

namespace {
// When 'process' was made; zero where it cannot be told.
ULONGLONG CreationTime(HANDLE process)
{
    FILETIME made{}, ended{}, kernel{}, user{};
    if (!GetProcessTimes(process, &made, &ended, &kernel, &user)) return 0;
    // Joins the two halves into one number that can be compared: high 1 and low 5 give 4294967301.
    return ULONGLONG(made.dwHighDateTime) << 32 | made.dwLowDateTime;
}
}  // namespace

std::vector<DWORD> ChildProcesses(DWORD parentId, const FILETIME& parentMade)
{
    const ULONGLONG parentTime = ULONGLONG(parentMade.dwHighDateTime) << 32 | parentMade.dwLowDateTime;
    std::vector<DWORD> children;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return children;
    PROCESSENTRY32W entry{sizeof entry};
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        // An entry that names itself as its parent is no child.
        if (entry.th32ParentProcessID != parentId || entry.th32ProcessID == parentId) continue;
        // One that cannot be opened cannot be told apart, nor acted on: left out.
        HANDLE child = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!child) continue;
        const ULONGLONG made = CreationTime(child);
        CloseHandle(child);
        // With a parent made at 1000, one made at 900 belongs to an earlier holder of the id and
        // is dropped; those made at 1000 or 1200 are listed. A time of 0 means it could not be
        // read.
        if (made && made >= parentTime) children.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return children;
}

// The open handle keeps the system from giving the parent's id to another process, so id and
// creation time belong together, even if the parent has ended. If the time cannot be read, the
// list is empty.
std::vector<DWORD> ChildProcesses(HANDLE parent)
{
    FILETIME made{}, ended{}, kernel{}, user{};
    if (!GetProcessTimes(parent, &made, &ended, &kernel, &user)) return {};
    return ChildProcesses(GetProcessId(parent), made);
}

bool ChildHasModule(HANDLE parent, const wchar_t* fileName)
{
    for (DWORD child : ChildProcesses(parent)) {
        // SYNCHRONIZE is for the waits below, the other two rights for reading the loader's list.
        HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ | SYNCHRONIZE, FALSE, child);
        if (!process) continue;
        bool has = false;
        try {
            // One that ends meanwhile has nothing loaded.
            has = WaitForSingleObject(process, 0) == WAIT_TIMEOUT && HasModule(process, fileName);
        } catch (const std::runtime_error&) {
            // Asked again, since the listing may have failed just because the child ended; then it
            // has nothing loaded.
            has = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
        }
        CloseHandle(process);
        if (has) return true;
    }
    return false;
}

DWORD Process::WaitForExit(DWORD timeoutMs) const
{
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(info_.hProcess, timeoutMs) == WAIT_OBJECT_0) GetExitCodeProcess(info_.hProcess, &code);
    return code;
}

// Posted, not sent: a click that opens a modal dialog would hold a sent message until that dialog
// closes, and the caller could not go on to dismiss it.
void Click(HWND button) { PostMessageW(button, BM_CLICK, 0, 0); }

// For 'S' with VK_CONTROL and VK_SHIFT held, the events are control down, shift down, S down, S
// up, shift up, control up. They go in one SendInput call, so no other input gets in between.
void TypeKey(WORD vk, std::initializer_list<WORD> held)
{
    std::vector<INPUT> inputs;
    auto add = [&](WORD key, bool up) {
        INPUT in{INPUT_KEYBOARD};
        in.ki.wVk = key;
        in.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        inputs.push_back(in);
    };
    for (WORD k : held) add(k, false);
    add(vk, false);
    add(vk, true);
    for (auto k = std::rbegin(held); k != std::rend(held); ++k) add(*k, true);
    SendInput(UINT(inputs.size()), inputs.data(), sizeof(INPUT));
}

void PressOk(HWND dialog)
{
    HWND ok = GetDlgItem(dialog, IDOK);
    if (ok) PostMessageW(ok, BM_CLICK, 0, 0);
    else PostMessageW(dialog, WM_COMMAND, IDOK, 0);
}

void WaitUntilTakingMessages(HWND window, DWORD timeoutMs)
{
    // A sent message is taken only where the thread asks for messages, not within a handler.
    DWORD_PTR ignored = 0;
    // WM_NULL does nothing in the window; only the moment of its answer counts. Whether the answer
    // came or the time ran out is not reported.
    SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, timeoutMs, &ignored);
}

std::wstring MessageText(HWND dialog)
{
    HWND text = GetDlgItem(dialog, 0xFFFF);
    return text ? TextOf(text) : std::wstring();
}

}  // namespace driver
