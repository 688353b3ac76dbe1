#include "CallWatch.h"

#include <psapi.h>

#include "Decimal.h"
#include "Join.h"
#include "SafeCall.h"

namespace {

// What is read of a suspended thread: its instruction pointer, and the words on its stack from
// the stack pointer up, as far as they can be read.
struct TThreadState {
    uint32_t Eip = 0;
    uint32_t Words[4096];
    size_t Count = 0;
};

bool ReadThread(HANDLE process, HANDLE thread, TThreadState& state)
{
    if (SuspendThread(thread) == DWORD(-1)) return false;
    CONTEXT context{};
    context.ContextFlags = CONTEXT_CONTROL;
    const bool read = GetThreadContext(thread, &context);
    if (read) {
        state.Eip = uint32_t(context.Eip);
        // A page at a time: the stack ends at a page that cannot be read.
        uintptr_t at = context.Esp;
        const size_t limit = sizeof state.Words / 4;
        while (state.Count < limit) {
            const size_t toPageEnd = (4096 - (at & 4095)) / 4;
            const size_t want = toPageEnd < limit - state.Count ? toPageEnd : limit - state.Count;
            SIZE_T got = 0;
            if (!ReadProcessMemory(process, reinterpret_cast<const void*>(at), state.Words + state.Count, want * 4,
                                   &got) ||
                got != want * 4)
                break;
            state.Count += want;
            at += want * 4;
        }
    }
    ResumeThread(thread);
    return read;
}

// "ntdll.dll+0x00012345", or the bare address outside any module of the process.
std::wstring Place(HANDLE process, uint32_t address, std::wstring* module = nullptr)
{
    HMODULE modules[512];
    DWORD bytes = 0;
    if (EnumProcessModules(process, modules, sizeof modules, &bytes)) {
        for (DWORD i = 0; i < bytes / sizeof(HMODULE) && i < 512; ++i) {
            MODULEINFO info{};
            if (!GetModuleInformation(process, modules[i], &info, sizeof info)) continue;
            const auto base = uint32_t(reinterpret_cast<uintptr_t>(info.lpBaseOfDll));
            if (address - base >= info.SizeOfImage) continue;
            wchar_t name[MAX_PATH];
            DWORD n = GetModuleBaseNameW(process, modules[i], name, MAX_PATH);
            std::wstring named(name, n);
            if (module) *module = named;
            return Join({named, L"+", Hex32(address - base)});
        }
    }
    return Hex32(address);
}

BOOL CALLBACK KeepWaiting(HWND window, LPARAM)
{
    PostMessageW(window, WM_COMMAND, IDYES, 0);
    return TRUE;
}

}  // namespace

std::wstring WhereThreadRuns(HANDLE process, HANDLE thread, TImageRange library)
{
    static TThreadState state;  // one at a time: the watch and the helper's wait are on one thread each
    state = {};
    if (!ReadThread(process, thread, state)) return {};
    if (library.Holds(state.Eip)) return Join({L"at ", Place(process, state.Eip)});
    std::wstring module;
    std::wstring here = Place(process, state.Eip, &module);
    std::wstring text =
        module.empty() ? Join({L"at ", here, L", outside any module"}) : Join({L"in ", module, L", at ", here});
    for (size_t i = 0; i < state.Count; ++i)
        if (library.Holds(state.Words[i])) return Join({text, L", called from ", Place(process, state.Words[i])});
    return text;
}

std::wstring NotReturnedText(const std::wstring& callee, DWORD elapsedMs, const std::wstring& where)
{
    std::wstring text =
        Join({callee, L" has not returned after ", Decimal<wchar_t>(uint32_t(elapsedMs / 1000)), L" seconds."});
    if (!where.empty()) text.append(L" It is running ").append(where).append(L".");
    return text;
}

TCallWatch::TCallWatch(const wchar_t* function, const void* entry, const std::wstring& title)
    : function_(function), entry_(entry), title_(title)
{
    returned_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (returned_) thread_ = CreateThread(nullptr, 0, Watch, this, 0, &threadId_);
    // Without a thread the call is made unwatched, as it would be without this.
}

TCallWatch::~TCallWatch()
{
    if (thread_) {
        SetEvent(returned_);
        // A notice that is up is closed as "keep waiting": the watch then sees the call returned.
        for (int look = 0; look < 100 && WaitForSingleObject(thread_, 50) == WAIT_TIMEOUT; ++look)
            EnumThreadWindows(threadId_, KeepWaiting, 0);
        CloseHandle(thread_);
    }
    if (returned_) CloseHandle(returned_);
}

DWORD WINAPI TCallWatch::Watch(void* self)
{
    auto* watch = static_cast<TCallWatch*>(self);
    DWORD elapsed = 0;
    try {
        while (WaitForSingleObject(watch->returned_, NotReturnedAfterMs) == WAIT_TIMEOUT) {
            elapsed += NotReturnedAfterMs;
            HMODULE module = nullptr;
            GetModuleHandleExW(
                GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                static_cast<const wchar_t*>(watch->entry_), &module);
            MODULEINFO info{};
            if (module) GetModuleInformation(GetCurrentProcess(), module, &info, sizeof info);
            TImageRange library{uint32_t(reinterpret_cast<uintptr_t>(info.lpBaseOfDll)),
                                uint32_t(info.SizeOfImage)};
            std::wstring where;
            if (HANDLE caller = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION,
                                           FALSE, watch->caller_)) {
                where = WhereThreadRuns(GetCurrentProcess(), caller, library);
                CloseHandle(caller);
            }
            const std::wstring& title = watch->title_;
            std::wstring text =
                Join({NotReturnedText(CalleeName(watch->function_, watch->entry_), elapsed, where), L"\n\n", title,
                      L" waits for it on its own thread, which cannot go on until it",
                      L" returns. Keep waiting?\n\nNo closes ", title, L" at once, with exit code ",
                      Decimal<wchar_t>(AbandonedCallExitCode), L"."});
            if (WaitForSingleObject(watch->returned_, 0) == WAIT_OBJECT_0) break;
            int answer = MessageBoxW(nullptr, text.c_str(), watch->title_.c_str(),
                                     MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST);
            if (answer == IDNO && WaitForSingleObject(watch->returned_, 0) == WAIT_TIMEOUT)
                TerminateProcess(GetCurrentProcess(), AbandonedCallExitCode);
        }
    } catch (...) {
        // Out of memory: the call goes on unwatched.
    }
    return 0;
}
