// Kestova: a window with one button that asks Vostrel.dll for its status.
#include <windows.h>

#include "Application.h"
#include "Unit1.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int)
{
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
