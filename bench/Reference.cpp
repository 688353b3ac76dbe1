// The floor: Kestova's window, button and click in plain Win32, with nothing in between and no
// C++ exceptions. Not a product; it exists to be measured against.
#include <windows.h>

#include "BareRoad.h"

namespace {

constexpr int ButtonId = 100;
// WM_CREATE reads this, so it must be made before the window is. It is deleted only after the
// message loop.
HFONT Font;


LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_CREATE: {
        HWND button = CreateWindowExW(0, L"BUTTON", L"Button1", WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON,
                                      7, 5, 75, 25, window, reinterpret_cast<HMENU>(ButtonId), nullptr, nullptr);
        // A new button draws in the system font until told otherwise. It only borrows the handle,
        // so the font must outlive it.
        SendMessageW(button, WM_SETFONT, reinterpret_cast<WPARAM>(Font), FALSE);
        return 0;
    }
    case WM_COMMAND:
        // MessageBoxW returns only when dismissed, so the library stays loaded while its text is
        // on screen.
        if (LOWORD(wParam) == ButtonId && HIWORD(wParam) == BN_CLICKED) BareQueryStatusOnce([window](const wchar_t* text) { MessageBoxW(window, text, L"Reference", MB_OK); });
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, wchar_t*, int)
{
    SetDllDirectoryW(L"");
    Font = CreateFontW(-11, 0, 0, 0, FW_NORMAL, 0, 0, 0, DEFAULT_CHARSET, 0, 0, 0, 0, L"Tahoma");
    WNDCLASSW wc{};
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    wc.lpszClassName = L"Reference";
    RegisterClassW(&wc);
    // This is the client area. If the frame adds 8 pixels at each side, left becomes -8 and right
    // 242, so w is 250.
    RECT r{0, 0, 234, 112};
    AdjustWindowRectEx(&r, WS_OVERLAPPEDWINDOW, FALSE, 0);
    int w = r.right - r.left, h = r.bottom - r.top;
    HWND window = CreateWindowExW(0, L"Reference", L"Form1", WS_OVERLAPPEDWINDOW, (GetSystemMetrics(SM_CXSCREEN) - w) / 2,
                                  (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h, nullptr, nullptr, instance, nullptr);
    ShowWindow(window, SW_SHOW);
    SetFocus(GetDlgItem(window, ButtonId));  // as in Kestova: the button has the focus
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        // Gives Tab and the other dialog keys their effect. A message handled here must not be
        // dispatched again.
        if (IsDialogMessageW(window, &msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    DeleteObject(Font);
    return 0;
}
