// The query road without the dialog, in-process: Kestova's (load, look up, guarded call, copy,
// build the message, release) against the same sequence of bare kernel32 calls.
//   roadbench [ITERATIONS]   prints one line per block: "kestova <ns per road>" / "kernel32 <ns>"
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

double NanosecondsPerRoad(void (*road)(), int iterations)
{
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    for (int i = 0; i < iterations; ++i) road();
    QueryPerformanceCounter(&end);
    return double(end.QuadPart - start.QuadPart) * 1e9 / double(frequency.QuadPart) / iterations;
}

void Kestova() { QueryStatusOnce(Keep); }

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    int iterations = argc > 1 ? _wtoi(argv[1]) : 10000;
    SetDllDirectoryW(L"");
    Bare();  // warm the file cache and the loader
    Kestova();
    // Blocks in turn, so that drift on a noisy machine falls on both.
    for (int block = 0; block < 10; ++block) {
        std::printf("kestova %.0f\n", NanosecondsPerRoad(Kestova, iterations / 10));
        std::printf("kernel32 %.0f\n", NanosecondsPerRoad(Bare, iterations / 10));
    }
    return Sink ? 0 : 1;
}
