// The query road without the dialog, in-process: Kestova's (load, look up, guarded call, copy,
// build the message, release) against the same sequence of bare kernel32 calls.
//   roadbench [ITERATIONS]   prints one line per road: "kestova <ns>" / "kernel32 <ns>"
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BareRoad.h"
#include "StatusQuery.h"

namespace {

size_t Sink;  // keeps the messages from being optimised away

void Keep(const std::wstring& message) { Sink += message.size(); }

void Bare()
{
    BareQueryStatusOnce([](const wchar_t* message) { Sink += unsigned(lstrlenW(message)); });
}

double Nanoseconds(void (*road)())
{
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    road();
    QueryPerformanceCounter(&end);
    return double(end.QuadPart - start.QuadPart) * 1e9 / double(frequency.QuadPart);
}

void Kestova() { QueryStatusOnce(Keep); }

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    int iterations = argc > 1 ? _wtoi(argv[1]) : 10000;
    SetDllDirectoryW(L"");
    Bare();  // warm the file cache and the loader
    Kestova();
    // One road of each in turn, the first of the pair changing each time: the drift of a noisy
    // machine, and whatever one road leaves for the next to pay, fall on both alike.
    for (int i = 0; i < iterations; ++i) {
        const bool kestovaFirst = i % 2 == 0;
        const double first = Nanoseconds(kestovaFirst ? Kestova : Bare);
        const double second = Nanoseconds(kestovaFirst ? Bare : Kestova);
        std::printf("kestova %.0f\nkernel32 %.0f\n", kestovaFirst ? first : second, kestovaFirst ? second : first);
    }
    return Sink ? 0 : 1;
}
