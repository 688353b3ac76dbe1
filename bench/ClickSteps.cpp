// Where one click's time goes, in-process: the library's load and call with the message built,
// the dialog's creation up to its modal loop with the dialog shown, its first paint, OK to the dialog gone, and the
// library's release. Kestova's road and dialog beside the plain Win32 ones (bare kernel32 calls
// and MessageBoxW), in turns.
//   clicksteps [CLICKS]   prints "step_<name>_us <kestova|reference> <value>" lines
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "BareRoad.h"
#include "Dialogs.h"
#include "Application.h"
#include "StatusQuery.h"

namespace {

double Now()
{
    static const double perMicrosecond = [] {
        LARGE_INTEGER f;
        QueryPerformanceFrequency(&f);
        return double(f.QuadPart) / 1e6;
    }();
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return double(c.QuadPart) / perMicrosecond;
}

// The moments of one click.
struct Moments {
    double start, shown, painted, dismissed, released;
};
Moments At;
double ShowStart, ShowEnd;
HHOOK Hook;

bool IsDialog(HWND window)
{
    wchar_t name[16] = {};
    GetClassNameW(window, name, 16);
    return lstrcmpW(name, L"#32770") == 0;
}

// The first message that a shown dialog's modal loop takes: the dialog is up. Paints it and its
// controls at once, as their first paint would, and presses OK. A hook of the dialog's own loop
// costs nothing while the dialog is made.
LRESULT CALLBACK Watch(int code, WPARAM wParam, LPARAM lParam)
{
    if (code == MSGF_DIALOGBOX && !At.shown) {
        HWND dialog = reinterpret_cast<const MSG*>(lParam)->hwnd;
        while (dialog && !IsDialog(dialog)) dialog = GetParent(dialog);
        if (dialog && IsWindowVisible(dialog)) {
            At.shown = Now();
            RedrawWindow(dialog, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
            At.painted = Now();
            PostMessageW(dialog, WM_COMMAND, IDOK, 0);
        }
    }
    return CallNextHookEx(Hook, code, wParam, lParam);
}

HWND Owner;

void KestovaShow(const std::wstring& message)
{
    ShowStart = Now();
    ShowMessage(message);
    ShowEnd = Now();
}

void Report(const char* step, const char* program, double us) { std::printf("step_%s_us %s %.1f\n", step, program, us); }

bool Kestova()
{
    At = {Now(), 0, 0, 0, 0};
    QueryStatusOnce(KestovaShow);
    At.released = Now();
    if (!At.shown) return false;
    Report("load_call", "kestova", ShowStart - At.start);
    Report("created", "kestova", At.shown - ShowStart);
    Report("painted", "kestova", At.painted - At.shown);
    Report("dismissed", "kestova", ShowEnd - At.painted);
    Report("released", "kestova", At.released - ShowEnd);
    return true;
}

bool Plain()
{
    At = {Now(), 0, 0, 0, 0};
    double loaded = 0, called = 0;
    BareQueryStatusOnce(
        [&](const wchar_t* message) {
            called = Now();
            MessageBoxW(Owner, message, L"Reference", MB_OK);
            ShowEnd = Now();
        },
        [&] { loaded = Now(); });
    At.released = Now();
    if (!At.shown) return false;
    Report("load", "reference", loaded - At.start);
    Report("call", "reference", called - loaded);
    Report("load_call", "reference", called - At.start);
    Report("created", "reference", At.shown - called);
    Report("painted", "reference", At.painted - At.shown);
    Report("dismissed", "reference", ShowEnd - At.painted);
    Report("released", "reference", At.released - ShowEnd);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    int clicks = argc > 1 ? _wtoi(argv[1]) : 200;
    Application->Initialize();
    // An active window to own the dialogs, as the main form does.
    Owner = CreateWindowExW(0, L"STATIC", L"steps", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 100, 100, 300, 200, nullptr,
                            nullptr, GetModuleHandleW(nullptr), nullptr);
    SetForegroundWindow(Owner);
    SetActiveWindow(Owner);
    Hook = SetWindowsHookExW(WH_MSGFILTER, Watch, nullptr, GetCurrentThreadId());
    Kestova();  // warm the loader and the file cache
    Plain();
    for (int i = 0; i < clicks; ++i)
        if (!Kestova() || !Plain()) {
            std::fprintf(stderr, "clicksteps: click %d showed no dialog\n", i + 1);
            return 1;
        }
    UnhookWindowsHookEx(Hook);
    DestroyWindow(Owner);
    return 0;
}
