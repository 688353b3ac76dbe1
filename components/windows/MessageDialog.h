// The message dialog: a modal dialog made from a template in memory, in the system's message
// font, sized to its text, with one OK button and optionally one of the system's icons.
#pragma once

#include <windows.h>

#include <string>

struct TMessageDialogParams {
    HWND Owner = nullptr;  // disabled while the dialog is up; may be null
    const std::wstring& Caption;
    const std::wstring& Text;
    UINT Icon = 0;  // 0, MB_ICONERROR, MB_ICONWARNING, MB_ICONINFORMATION or MB_ICONQUESTION
    // Where the dialog goes, given its size; null centres it on the work area. Either way it is
    // then moved as far as it takes to lie on the work area.
    POINT (*Place)(SIZE size) = nullptr;
};

// The window classes that the dialog is made of: the system's dialog class and the controls in it.
inline constexpr const wchar_t* MessageDialogClasses[] = {L"#32770", L"Static", L"Button"};

// Shows the dialog with the system's sound for its icon, and returns IDOK once the user has
// dismissed it: OK, Enter, Space, Escape or Alt+F4. Ctrl+C copies its caption, text and button
// to the clipboard. If the dialog cannot be made, the system's message box stands in.
int ShowMessageDialog(const TMessageDialogParams& params) noexcept;
