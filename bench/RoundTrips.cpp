// What each question that the query road asks of the system costs, asked the way the road asks it,
// a few thousand times in a loop: the items of the host's state that have no answer in the process.
// Under Wine each is a round trip to the Wine server; on Windows, a system call.
//   roundtrips [TIMES]   prints "question_us <name> <µs a call>" and "question_count <name> <calls a road>"
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

using NtGetNextThreadProc = LONG(NTAPI*)(HANDLE, HANDLE, ACCESS_MASK, ULONG, ULONG, HANDLE*);

volatile LONG_PTR Sink;  // keeps the answers from being optimised away
bool Print;              // the first round warms the server and the core, and is not shown

// 'perRoad' questions of this kind a road asks; 'callsPerAsk' calls in one ask.
template <class Ask>
void Time(const char* name, int perRoad, int times, Ask ask, int callsPerAsk = 1)
{
    for (int i = 0; i < 100; ++i) ask();  // warm
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < times; ++i) ask();
    QueryPerformanceCounter(&end);
    const double us =
        double(end.QuadPart - start.QuadPart) * 1e6 / double(frequency.QuadPart) / times / callsPerAsk;
    if (Print) std::printf("question_us %s %.2f\nquestion_count %s %d\n", name, us, name, perRoad);
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    const int times = argc > 1 ? _wtoi(argv[1]) : 5000;
    MSG queued;
    PeekMessageW(&queued, nullptr, 0, 0, PM_NOREMOVE);  // the thread's queue, as Kestova's has
    const auto next = reinterpret_cast<NtGetNextThreadProc>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtGetNextThread")));
    HANDLE self = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentThread(), GetCurrentProcess(), &self,
                    THREAD_QUERY_LIMITED_INFORMATION, FALSE, 0);

    for (int round = 0; round < 2; ++round) {
        Print = round == 1;
        Time("cursor_clip", 2, times, [] {
            RECT clip;
            GetClipCursor(&clip);
            Sink = clip.left;
        });
        // ShowCursor tells the count only by changing it: up and down again, two calls.
        Time(
            "cursor_count", 2, times,
            [] {
                Sink = ShowCursor(TRUE);
                Sink = ShowCursor(FALSE);
            },
            2);
        if (next && self)
            Time("another_thread", 2, times, [&] {
                HANDLE found = nullptr;
                Sink = next(GetCurrentProcess(), self, SYNCHRONIZE, 0, 0, &found);
                if (found) CloseHandle(found);
            });
        Time("thread_priority", 1, times, [] { Sink = GetThreadPriority(GetCurrentThread()); });
        Time("priority_class", 1, times, [] { Sink = GetPriorityClass(GetCurrentProcess()); });
        Time("mouse_capture", 1, times, [] { Sink = reinterpret_cast<LONG_PTR>(GetCapture()); });
        Time("clipboard", 1, times, [] { Sink = CloseClipboard(); });
        Time("queue_state", 1, times,
             [] { Sink = GetQueueStatus(QS_POSTMESSAGE | QS_ALLPOSTMESSAGE | QS_TIMER | QS_HOTKEY); });
        // One read that the process answers itself, for scale.
        Time("in_process_thread_locale", 0, times, [] { Sink = LONG_PTR(GetThreadLocale()); });
    }
    if (self) CloseHandle(self);
    return 0;
}
