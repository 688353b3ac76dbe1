// Starts Kestova, saves pictures of its window and of the message that one click shows, and
// closes it:  snapshot KESTOVA_EXE OUT_DIR
#include <windows.h>

#include <cstdio>

#include "Driver.h"
#include "Screenshot.h"

using namespace driver;

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fputs("usage: snapshot KESTOVA_EXE OUT_DIR\n", stderr);
        return 2;
    }
    std::wstring exe = argv[1], out = std::wstring(argv[2]) + L"\\";
    std::wstring dir = exe.substr(0, exe.find_last_of(L'\\') + 1);
    Process kestova(exe, dir);
    HWND form = kestova.WaitForWindow(L"TForm1");
    if (!form) {
        std::fputs("snapshot: Kestova's window did not come up\n", stderr);
        return 1;
    }
    Sleep(300);  // let it paint
    RECT r{};
    GetWindowRect(form, &r);
    bool ok = SaveScreenPng(out + L"main-form.png", r);

    auto children = Children(form);
    if (children.empty()) return 1;
    Click(children.front());
    HWND dialog = kestova.WaitForWindow(L"#32770");
    if (!dialog) {
        std::fputs("snapshot: the click showed no message\n", stderr);
        return 1;
    }
    Sleep(300);
    GetWindowRect(dialog, &r);
    RECT both{};
    GetWindowRect(form, &both);
    UnionRect(&both, &both, &r);
    ok = SaveScreenPng(out + L"message.png", both) && ok;
    PressOk(dialog);
    WaitUntil([&] { return !IsWindow(dialog); });
    PostMessageW(form, WM_CLOSE, 0, 0);
    DWORD code = kestova.WaitForExit();
    std::printf("Kestova exited with code %lu\n", code);
    return ok && code == 0 ? 0 : 1;
}
