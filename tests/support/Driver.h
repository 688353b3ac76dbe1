// Drives Kestova.exe from another process, as a user and an accessibility tool would: starts it
// in a folder of its own, finds its windows, clicks, reads dialogs, and looks at its modules.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace driver {

using support::Narrow;
using support::ProgramDir;
// bin/fixtures/<name>/Vostrel.dll
std::wstring FixtureLibrary(const std::wstring& name);
std::wstring RealLibrary();

// Polls until ready() or until timeoutMs has passed; true if ready.
bool WaitUntil(const std::function<bool()>& ready, DWORD timeoutMs = 10000);

// A fresh folder (removed with its contents at the end) for one test's copies.
class Sandbox {
public:
    explicit Sandbox(const std::wstring& name);
    ~Sandbox();
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::wstring& Dir() const { return dir_; }
    std::wstring Path(const std::wstring& file) const { return dir_ + file; }
    // Copies from into the sandbox as file (which may name a sub-folder, made as needed).
    void Put(const std::wstring& from, const std::wstring& file);
    void Write(const std::wstring& file, const std::string& bytes);
    void Remove(const std::wstring& file);

private:
    std::wstring dir_;
};

struct WindowInfo {
    HWND Handle = nullptr;
    std::wstring ClassName;
    std::wstring Text;
    RECT Rect{};
};

std::wstring ClassOf(HWND window);
std::wstring TextOf(HWND window);
std::vector<HWND> Children(HWND parent);
// Visible top-level windows of a process known by its id (one not started by the driver),
// optionally of one window class.
std::vector<HWND> TopLevelWindowsOf(DWORD process, const wchar_t* className = nullptr);

// A started program, ended (and waited for) when the object goes.
class Process {
public:
    // Starts exe with the given working folder and arguments; extraPath, if given, is put first
    // on PATH.
    Process(const std::wstring& exe, const std::wstring& workingDir, const std::wstring& extraPath = L"",
            const std::wstring& arguments = L"");
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    DWORD Id() const { return info_.dwProcessId; }
    HANDLE Handle() const { return info_.hProcess; }
    bool Started() const { return info_.hProcess != nullptr; }

    // Visible top-level windows of the process, optionally of one window class.
    std::vector<HWND> TopLevelWindows(const wchar_t* className = nullptr) const;
    // Waits for the one visible window of class className; null if none came.
    HWND WaitForWindow(const wchar_t* className, DWORD timeoutMs = 10000) const;
    // Every top-level window of the process of class #32770, visible or not.
    std::vector<HWND> Dialogs() const;
    // Whether a module of this file name is loaded in the process. Throws std::runtime_error
    // when the process's modules cannot be listed.
    bool HasModule(const wchar_t* fileName) const;
    // Waits for the process to end; its exit code, or STILL_ACTIVE.
    DWORD WaitForExit(DWORD timeoutMs = 10000) const;

private:
    PROCESS_INFORMATION info_{};
};

// The processes running now that 'parent' started (Kestova's helpers). A process names its
// parent by id alone, and ids are given again once their process has gone: one that names the
// id of a parent that ended before 'parent' was made is not its child, and not listed. (Under
// Wine the prefix's services.exe names the id of a process long gone, which a later Kestova can
// be given.)
std::vector<DWORD> ChildProcesses(HANDLE parent);
// The processes running now that name 'parentId' as their parent and were made at or after
// 'parentMade', the creation time of the process that has the id.
std::vector<DWORD> ChildProcesses(DWORD parentId, const FILETIME& parentMade);
// Whether a process that 'parent' started has a module of this file name loaded. A child whose
// modules cannot be listed (one that is starting or ending) counts as having it: a wait for the
// library's release then goes on until it can tell.
bool ChildHasModule(HANDLE parent, const wchar_t* fileName);

// Process::HasModule for a process opened with PROCESS_QUERY_INFORMATION and PROCESS_VM_READ.
bool HasModule(HANDLE process, const wchar_t* fileName);

// Another process's memory, for a process opened with PROCESS_QUERY_INFORMATION and
// PROCESS_VM_READ: where its PEB is (null where that cannot be told), and a value read whole.
const void* PebOf(HANDLE process);
template <typename T>
bool ReadAt(HANDLE process, const void* address, T& value)
{
    SIZE_T n = 0;
    return ReadProcessMemory(process, address, &value, sizeof value, &n) && n == sizeof value;
}
template <typename T>
bool ReadAt(HANDLE process, uintptr_t address, T& value)
{
    return ReadAt(process, reinterpret_cast<const void*>(address), value);
}
// Presses a button from another process as a click would.
void Click(HWND button);
// Types a key as a user would, to the window that has the focus, with the keys in 'held' (VK_MENU,
// VK_CONTROL, ...) held down meanwhile.
void TypeKey(WORD vk, std::initializer_list<WORD> held = {});
// Dismisses a message box with its OK button.
void PressOk(HWND dialog);
// Waits until the thread of window takes messages again, at most timeoutMs: what it was doing
// (a click, and the library's release at its end) has returned. A window gone does not wait.
void WaitUntilTakingMessages(HWND window, DWORD timeoutMs = 10000);
// The text of a message box: the static control that holds the message.
std::wstring MessageText(HWND dialog);

}  // namespace driver
