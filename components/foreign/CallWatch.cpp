#include "CallWatch.h"

#include <psapi.h>

#include <atomic>

#include "Decimal.h"
#include "HostModules.h"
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

namespace {

// The watch of the call that runs now, read by the watching thread. Written by the calling
// thread only, one call at a time.
struct TWatched {
    std::atomic<const wchar_t*> Function{nullptr};  // null: no call is watched
    std::atomic<const void*> Entry{nullptr};
    std::atomic<const std::wstring*> Title{nullptr};
    std::atomic<DWORD> Caller{0};
    std::atomic<uint32_t> Call{0};     // counts the calls, so that a notice knows its own
    std::atomic<bool> Showing{false};  // a notice is up, or about to be
    HANDLE Timer = nullptr;            // fires when a call has run for as long as it may
    DWORD Thread = 0;
};

TWatched& Watched()
{
    static TWatched watched;
    return watched;
}

// The notice of the call that 'call' counts, and the one after it if the user keeps waiting.
// A function of its own: what it holds of the library (the entry) is off the stack once it
// returns, so that the program's look for threads running in a library does not find it there.
[[gnu::noinline]] void Notice(uint32_t call, const wchar_t* function)
{
    TWatched& w = Watched();
    DWORD elapsed = NotReturnedAfterMs;
    for (;;) {
        const void* entry = w.Entry;
        const std::wstring& title = *w.Title.load();
        HMODULE module = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           static_cast<const wchar_t*>(entry), &module);
        MODULEINFO info{};
        if (module) GetModuleInformation(GetCurrentProcess(), module, &info, sizeof info);
        TImageRange library{uint32_t(reinterpret_cast<uintptr_t>(info.lpBaseOfDll)), uint32_t(info.SizeOfImage)};
        std::wstring where;
        if (HANDLE caller = OpenThread(THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT | THREAD_QUERY_INFORMATION,
                                       FALSE, w.Caller)) {
            where = WhereThreadRuns(GetCurrentProcess(), caller, library);
            CloseHandle(caller);
        }
        std::wstring text = Join({NotReturnedText(CalleeName(function, entry), elapsed, where), L"\n\n", title,
                                  L" waits for it on its own thread, which cannot go on until it",
                                  L" returns. Keep waiting?\n\nNo closes ", title, L" at once, with exit code ",
                                  Decimal<wchar_t>(AbandonedCallExitCode), L"."});
        // Said to be up before it is looked whether the call is still the same: the calling
        // thread, once its call has returned, closes any notice that is up.
        w.Showing = true;
        int answer = IDYES;
        if (w.Call == call && w.Function)
            answer = MessageBoxW(nullptr, text.c_str(), title.c_str(),
                                 MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST);
        const bool running = w.Call == call && w.Function;
        w.Showing = false;
        if (!running) return;
        if (answer == IDNO) TerminateProcess(GetCurrentProcess(), AbandonedCallExitCode);
        // Keep waiting: told again after as long again, unless it returns meanwhile. (Not a wait
        // on the timer, which a next call may have set by then for itself.)
        Sleep(NotReturnedAfterMs);
        if (w.Call != call || !w.Function) return;
        elapsed += NotReturnedAfterMs;
    }
}

DWORD WINAPI Watch(void* started)
{
    SetEvent(static_cast<HANDLE>(started));
    TWatched& w = Watched();
    for (;;) {
        WaitForSingleObject(w.Timer, INFINITE);
        const uint32_t call = w.Call;
        const wchar_t* function = w.Function;
        if (!function) continue;  // it returned as the timer fired
        try {
            Notice(call, function);
        } catch (...) {
            w.Showing = false;  // out of memory: the call goes on unwatched
        }
    }
}

bool StartWatching()
{
    TWatched& w = Watched();
    if (w.Thread) return true;
    if (!w.Timer) w.Timer = CreateWaitableTimerW(nullptr, FALSE, nullptr);
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!w.Timer || !started) {
        if (started) CloseHandle(started);
        return false;
    }
    DWORD id = 0;
    HANDLE thread = CreateThread(nullptr, 0, Watch, started, 0, &id);
    // Once it runs its own code, the loader's notices of a new thread (to every library loaded,
    // a foreign one among them where the first watch comes during a call) are over: it is not
    // found running in a library that is released next.
    if (thread && WaitForSingleObject(started, 5000) == WAIT_OBJECT_0) {
        w.Thread = id;
        MarkOwnThread(id);  // it runs no code of a library's: not looked into on each release
    }
    if (thread) CloseHandle(thread);  // it runs as long as the program
    CloseHandle(started);
    return w.Thread != 0;
}

}  // namespace

void PrepareCallWatch()
{
    StartWatching();
}

TCallWatch::TCallWatch(const wchar_t* function, const void* entry, const std::wstring& title)
{
    // Without a thread or a timer the call is made unwatched, as it would be without this.
    if (!StartWatching()) return;
    TWatched& w = Watched();
    w.Entry = entry;
    w.Title = &title;
    w.Caller = GetCurrentThreadId();
    ++w.Call;
    w.Function = function;
    LARGE_INTEGER due{};
    due.QuadPart = -LONGLONG(NotReturnedAfterMs) * 10000;  // relative, in 100 ns
    SetWaitableTimer(w.Timer, &due, 0, nullptr, nullptr, FALSE);
}

TCallWatch::~TCallWatch()
{
    TWatched& w = Watched();
    if (!w.Thread) return;
    w.Function = nullptr;
    CancelWaitableTimer(w.Timer);
    // A notice that is up, or about to be, is closed as "keep waiting": the watch then sees the
    // call returned.
    for (int look = 0; look < 100 && w.Showing; ++look) {
        EnumThreadWindows(w.Thread, KeepWaiting, 0);
        Sleep(50);
    }
}
