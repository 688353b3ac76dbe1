// Kestova: a window with one button that asks Vostrel.dll for its status.
#include <windows.h>

#include "Application.h"
#include "Unit1.h"

namespace {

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

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int)
{
    TRunningMark running;
    try {
        Application->Initialize();
        Application->MainFormOnTaskBar = true;
        Application->CreateForm(Form1);
        Application->Run();
    } catch (...) {
        // Only start-up can get here; the message loop reports its own exceptions.
        Application->HandleException(nullptr);
        return 1;
    }
    return 0;
}
