// Kestova and the plain Win32 reference side by side, as a user meets them: start-up, one click,
// and memory. Runs alternate between the two so that drift falls on both.
//   bench RUNS CLICKS    prints "metric program value" lines
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>

#include "Driver.h"
#include "Usage.h"

using namespace driver;

namespace {

double Now()
{
    LARGE_INTEGER frequency, counter;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&counter);
    return double(counter.QuadPart) * 1000.0 / double(frequency.QuadPart);
}

// Polls, for timing, with at most `pause` ms between looks; false after 10 s.
template <class Ready>
bool Poll(Ready ready, DWORD pause = 0)
{
    double deadline = Now() + 10000;
    while (!ready()) {
        if (Now() > deadline) return false;
        Sleep(pause);
    }
    return true;
}

struct Program {
    const char* name;
    const wchar_t* exe;
    const wchar_t* windowClass;
    std::unique_ptr<Sandbox> box;
    const wchar_t* arguments = L"";
    bool isolated = false;  // the library is loaded in a helper process, not in the program's own
};

void Report(const char* metric, const Program& p, double value) { std::printf("%s %s %.3f\n", metric, p.name, value); }

// Says what did not come, and whether the program is still there.
bool Failed(const Program& p, const Process& process, const char* what, int click)
{
    DWORD code = process.WaitForExit(0);
    std::fprintf(stderr, "bench: %s: %s (click %d); the program %s\n", p.name, what, click,
                 code == STILL_ACTIVE ? "is still running" : ("ended with code 0x" + [&] {
                     char hex[9];
                     std::snprintf(hex, sizeof hex, "%08lX", code);
                     return std::string(hex);
                 }()).c_str());
    return false;
}

// One run: start, clicks, close. Returns false if something did not come.
bool Run(Program& p, int run, int clicks)
{
    std::wstring exe = p.box->Path(p.exe);
    double start = Now();
    Process process(exe, p.box->Dir(), L"", p.arguments);
    HWND form = nullptr;
    if (!Poll([&] { auto w = process.TopLevelWindows(p.windowClass); form = w.empty() ? nullptr : w[0]; return form; }))
        return Failed(p, process, "no window", 0);
    Report("startup_ms", p, Now() - start);
    auto children = Children(form);
    if (children.empty()) return Failed(p, process, "no button", 0);
    HWND button = children[0];

    int unixPid = UnixProcessOf(p.box->Dir());
    if (run == 0) {
        Usage u = Measure(process, unixPid);
        Report("peak_working_set_kb_after_start", p, double(u.PeakWorkingSet / 1024));
        Report("private_kb_after_start", p, double(u.PrivateBytes ? u.PrivateBytes / 1024 : u.VmDataKb));
    }

    // Every run times its first clicks; the first run goes on to the full count for memory.
    const int timed = 20;
    const int rounds = run == 0 ? std::max(clicks, timed) : timed;
    for (int i = 0; i < rounds; ++i) {
        // In isolated mode the click is timed with its helper ready, as a user's click after a
        // moment's pause finds it: started after the last click, and done starting.
        if (p.isolated && i < timed) Sleep(600);
        double clicked = Now();
        Click(button);
        HWND dialog = nullptr;
        if (!Poll([&] { auto d = process.TopLevelWindows(L"#32770"); dialog = d.empty() ? nullptr : d[0]; return dialog; }))
            return Failed(p, process, "no message", i + 1);
        double shown = Now();
        PressOk(dialog);
        // A module snapshot is costly, and under Wine one taken in a tight loop while the other
        // process unloads has once crashed the taker: a millisecond between looks.
        if (!Poll([&] { return p.isolated ? !ChildHasModule(process.Handle(), L"Vostrel.dll") : !process.HasModule(L"Vostrel.dll"); }, 1))
            return Failed(p, process, "library not released", i + 1);
        double released = Now();
        if (i < timed) {
            Report("click_to_dialog_ms", p, shown - clicked);
            Report("ok_to_released_ms", p, released - shown);
        }
        Poll([&] { return !IsWindow(dialog); });
    }
    if (run == 0) {
        Usage u = Measure(process, unixPid);
        Report("peak_working_set_kb_after_clicks", p, double(u.PeakWorkingSet / 1024));
        Report("private_kb_after_clicks", p, double(u.PrivateBytes ? u.PrivateBytes / 1024 : u.VmDataKb));
    }
    PostMessageW(form, WM_CLOSE, 0, 0);
    return process.WaitForExit() == 0 || Failed(p, process, "exit code", rounds);
}

// One run, with anything thrown (a module look-up that cannot look) said as a failure.
bool RunOnce(Program& p, int run, int clicks)
{
    try {
        return Run(p, run, clicks);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench: %s: %s\n", p.name, e.what());
        return false;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    int runs = argc > 1 ? _wtoi(argv[1]) : 15;
    int clicks = argc > 2 ? _wtoi(argv[2]) : 1000;
    Program programs[] = {{"kestova", L"Kestova.exe", L"TForm1", nullptr},
                          {"reference", L"Reference.exe", L"Reference", nullptr},
                          {"kestova_isolated", L"Kestova.exe", L"TForm1", nullptr, L"/isolated", true}};
    for (auto& p : programs) {
        p.box = std::make_unique<Sandbox>(std::wstring(p.name, p.name + strlen(p.name)) + L"_bench");
        p.box->Put(ProgramDir() + p.exe, p.exe);
        p.box->Put(RealLibrary(), L"Vostrel.dll");
    }
    for (int run = 0; run < runs; ++run)
        for (auto& p : programs)
            if (!RunOnce(p, run, clicks)) {
                std::fprintf(stderr, "bench: run %d failed\n", run);
                return 1;
            }
    return 0;
}
