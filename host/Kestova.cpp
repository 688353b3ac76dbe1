// Kestova: a window with one button that asks Vostrel.dll for its status.
#include <windows.h>

#include <string_view>

#include "Application.h"
#include "CallWatch.h"
#include "HostWindows.h"
#include "IsolatedQuery.h"
#include "Join.h"
#include "Unit1.h"

namespace {

// The next word of a command line, and the rest after it.
std::wstring_view NextWord(std::wstring_view& rest)
{
    while (!rest.empty() && rest.front() == L' ') rest.remove_prefix(1);
    size_t end = rest.find(L' ');
    std::wstring_view word = rest.substr(0, end);
    rest.remove_prefix(end == std::wstring_view::npos ? rest.size() : end);
    return word;
}

bool Is(std::wstring_view word, const wchar_t* name)
{
    return CompareStringOrdinal(word.data(), int(word.size()), name, -1, TRUE) == CSTR_EQUAL;
}

// While Kestova runs it holds a mutex of this name in its session: its installer and uninstaller
// look for it before they touch a file and ask for Kestova to be closed first
// (cmake/installer/NSIS.template.in). Without it Kestova runs all the same.
class TRunningMark {
public:
    TRunningMark() : handle_(CreateMutexW(nullptr, FALSE, KESTOVA_RUNNING_MUTEX)) {}
    ~TRunningMark()
    {
        if (handle_) CloseHandle(handle_);
    }
    TRunningMark(const TRunningMark&) = delete;
    TRunningMark& operator=(const TRunningMark&) = delete;

private:
    HANDLE handle_;
};

UINT_PTR watchTimer = 0;

void CALLBACK PrepareCallWatchNow(HWND, UINT, UINT_PTR, DWORD) noexcept
{
    KillOwnTimer(nullptr, watchTimer);
    watchTimer = 0;
    PrepareCallWatch();
}

// A timer's message comes once the queue has nothing else: after the form's first paint.
void PrepareCallWatchOnceShown()
{
    watchTimer = SetOwnTimer(nullptr, 0, 0, PrepareCallWatchNow);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t* commandLine, int)
{
    std::wstring_view rest = commandLine ? commandLine : L"";
    std::wstring_view word = NextWord(rest);
    if (Is(word, HelperSwitch)) {
        // Kestova.exe as the helper of an isolated click: no form, no window of its own.
        std::wstring handle(NextWord(rest));
        return RunQueryHelper(handle.c_str());
    }
    // The helper holds no mark: it is not Kestova as its installer means it.
    TRunningMark running;
    try {
        Application->Initialize();
        if (Is(word, IsolatedSwitch)) {
            UseIsolatedMode();
            word = NextWord(rest);
        }
        if (!word.empty()) {
            Application->ShowException(
                Join({L"Kestova does not take \"", word, L"\". It takes one switch, ", IsolatedSwitch,
                      L", which runs the library in a process of its own."}));
            return 1;
        }
        Application->MainFormOnTaskBar = true;
        Application->CreateForm(Form1);
        // What the first click needs, once the form is shown and painted: the helper, or the
        // watch on each call (which the click makes itself if it comes first).
        if (IsolatedMode()) PrepareHelperOnceShown();
        else
            PrepareCallWatchOnceShown();
        Application->Run();
    } catch (...) {
        // Only start-up can get here; the message loop reports its own exceptions.
        Application->HandleException(nullptr);
        return 1;
    }
    return 0;
}
