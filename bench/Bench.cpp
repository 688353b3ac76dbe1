// Kestova and the plain Win32 reference side by side, as a user meets them: start-up, one click,
// and memory. Runs alternate between the two so that drift falls on both.
//   bench RUNS CLICKS    prints "metric program value" lines
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

// Polls without sleeping longer than a millisecond, for timing; false after 10 s.
template <class Ready>
bool Poll(Ready ready)
{
    double deadline = Now() + 10000;
    while (!ready()) {
        if (Now() > deadline) return false;
        Sleep(0);
    }
    return true;
}

struct Program {
    const char* name;
    const wchar_t* exe;
    const wchar_t* windowClass;
    std::unique_ptr<Sandbox> box;
};

void Report(const char* metric, const Program& p, double value) { std::printf("%s %s %.3f\n", metric, p.name, value); }

// One run: start, one click, close. Returns false if something did not come.
bool Run(Program& p, int run, int clicks)
{
    std::wstring exe = p.box->Path(p.exe);
    double start = Now();
    Process process(exe, p.box->Dir());
    HWND form = nullptr;
    if (!Poll([&] { auto w = process.TopLevelWindows(p.windowClass); form = w.empty() ? nullptr : w[0]; return form; }))
        return false;
    Report("startup_ms", p, Now() - start);
    auto children = Children(form);
    if (children.empty()) return false;
    HWND button = children[0];

    int unixPid = UnixProcessOf(std::string(p.name) + "_bench");
    if (run == 0) {
        Usage u = Measure(process, unixPid);
        Report("peak_working_set_kb_after_start", p, double(u.PeakWorkingSet / 1024));
        Report("private_kb_after_start", p, double(u.PrivateBytes ? u.PrivateBytes / 1024 : u.VmDataKb));
    }

    // Every run times its first clicks; the first run goes on to the full count for memory.
    const int timed = 20;
    const int rounds = run == 0 ? std::max(clicks, timed) : timed;
    for (int i = 0; i < rounds; ++i) {
        double clicked = Now();
        Click(button);
        HWND dialog = nullptr;
        if (!Poll([&] { auto d = process.TopLevelWindows(L"#32770"); dialog = d.empty() ? nullptr : d[0]; return dialog; }))
            return false;
        double shown = Now();
        PressOk(dialog);
        if (!Poll([&] { return !process.HasModule(L"Vostrel.dll"); })) return false;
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
    return process.WaitForExit() == 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    int runs = argc > 1 ? _wtoi(argv[1]) : 7;
    int clicks = argc > 2 ? _wtoi(argv[2]) : 1000;
    Program programs[] = {{"kestova", L"Kestova.exe", L"TForm1", nullptr},
                          {"reference", L"Reference.exe", L"Reference", nullptr}};
    for (auto& p : programs) {
        p.box = std::make_unique<Sandbox>(std::wstring(p.name, p.name + strlen(p.name)) + L"_bench");
        p.box->Put(ProgramDir() + p.exe, p.exe);
        p.box->Put(RealLibrary(), L"Vostrel.dll");
    }
    for (int run = 0; run < runs; ++run)
        for (auto& p : programs)
            if (!Run(p, run, clicks)) {
                std::fprintf(stderr, "bench: run %d of %s failed\n", run, p.name);
                return 1;
            }
    return 0;
}
