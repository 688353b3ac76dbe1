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

// How often the watching thread looks at the call that runs: a notice comes at most this much
// after NotReturnedAfterMs.
constexpr DWORD WatchStepMs = 250;
constexpr SIZE_T WatchStackBytes = 256 * 1024;

// The call that runs now, written by the calling thread with plain atomic stores (no call into
// the system: a click pays nothing for being watched) and read by the watching thread, which
// wakes every WatchStepMs. One call at a time.
struct TWatched {
    std::atomic<const wchar_t*> Function{nullptr};  // null: no call runs
    std::atomic<const void*> Entry{nullptr};
    std::atomic<const std::wstring*> Title{nullptr};
    std::atomic<DWORD> Caller{0};
    std::atomic<DWORD> Started{0};     // GetTickCount as the call began
    std::atomic<uint32_t> Call{0};     // counts the calls, so that a notice knows its own
    std::atomic<bool> Showing{false};  // a notice is up, or about to be
    std::atomic<DWORD> Thread{0};      // the watching thread, once it runs
};

TWatched& Watched()
{
    static TWatched watched;
    return watched;
}

bool StillRunning(uint32_t call)
{
    TWatched& w = Watched();
    return w.Call == call && w.Function;
}

// Sleeps until 'due' (a tick count) or until the call that 'call' counts has returned; whether
// it still runs.
bool RunsUntil(uint32_t call, DWORD started, DWORD afterMs)
{
    while (StillRunning(call) && GetTickCount() - started < afterMs) Sleep(WatchStepMs);
    return StillRunning(call);
}

// The notice of the call that 'call' counts, and the one after it if the user keeps waiting.
// A function of its own: what it holds of the library (the entry) is off the stack once it
// returns, so that the program's look for threads running in a library does not find it there.
[[gnu::noinline]] void Notice(uint32_t call, const wchar_t* function, DWORD started)
{
    TWatched& w = Watched();
    for (DWORD elapsed = NotReturnedAfterMs;; elapsed += NotReturnedAfterMs) {
        if (!RunsUntil(call, started, elapsed)) return;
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
        if (StillRunning(call))
            answer = MessageBoxW(nullptr, text.c_str(), title.c_str(),
                                 MB_YESNO | MB_ICONWARNING | MB_SETFOREGROUND | MB_TOPMOST);
        const bool running = StillRunning(call);
        w.Showing = false;
        if (!running) return;
        if (answer == IDNO) TerminateProcess(GetCurrentProcess(), AbandonedCallExitCode);
        // Keep waiting: told again after as long again, unless it returns meanwhile.
    }
}

DWORD WINAPI Watch(void* started)
{
    SetEvent(static_cast<HANDLE>(started));
    TWatched& w = Watched();
    uint32_t told = 0;  // the last call noticed
    for (;;) {
        Sleep(WatchStepMs);
        const wchar_t* function = w.Function;
        const uint32_t call = w.Call;
        const DWORD since = w.Started;
        // Read again: a call that began meanwhile may have written its start after the first read.
        if (!function || call == told || w.Call != call || !w.Function) continue;
        if (GetTickCount() - since < NotReturnedAfterMs) continue;
        told = call;
        try {
            Notice(call, function, since);
        } catch (...) {
            w.Showing = false;  // out of memory: the call goes on unwatched
        }
    }
}

BOOL CALLBACK KeepWaitingNow(HWND window, LPARAM)
{
    PostMessageW(window, WM_COMMAND, IDYES, 0);
    return TRUE;
}

}  // namespace

void PrepareCallWatch()
{
    TWatched& w = Watched();
    if (w.Thread) return;
    HANDLE started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!started) return;
    DWORD id = 0;
    // Its stack is reserved small: the notice's message box needs some tens of KiB, where the
    // program's default is 2 MiB, which Wine commits whole.
    HANDLE thread = CreateThread(nullptr, WatchStackBytes, Watch, started, STACK_SIZE_PARAM_IS_A_RESERVATION, &id);
    // Once it runs its own code, the loader's notices of a new thread (to every library loaded,
    // one held for its threads among them) are over: it is not found running in a library.
    if (thread && WaitForSingleObject(started, 5000) == WAIT_OBJECT_0) {
        MarkOwnThread(id);  // it runs no code of a library's: not looked into on each release
        w.Thread = id;
    }
    if (thread) CloseHandle(thread);  // it runs as long as the program
    CloseHandle(started);
}

TCallWatch::TCallWatch(const wchar_t* function, const void* entry, const std::wstring& title)
{
    // Without the watching thread the call is made unwatched, as it would be without this.
    TWatched& w = Watched();
    if (!w.Thread) return;
    w.Entry = entry;
    w.Title = &title;
    w.Caller = GetCurrentThreadId();
    w.Started = GetTickCount();
    ++w.Call;
    w.Function = function;
}

TCallWatch::~TCallWatch()
{
    TWatched& w = Watched();
    if (!w.Thread) return;
    w.Function = nullptr;
    // A notice that is up, or about to be, is closed as "keep waiting": the watch then sees the
    // call returned.
    for (int look = 0; look < 100 && w.Showing; ++look) {
        EnumThreadWindows(w.Thread, KeepWaitingNow, 0);
        Sleep(50);
    }
}
