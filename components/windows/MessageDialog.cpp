#include "MessageDialog.h"

#include <commctrl.h>

#include <algorithm>
#include <cassert>
#include <cwchar>
#include <initializer_list>

#include "FontFallback.h"
#include "GdiObjects.h"
#include "Geometry.h"

namespace {

// The controls' identifiers: the text's is the one the system's message box gives it, where
// tools look for the message.
constexpr WORD TextId = 0xFFFF;
constexpr WORD IconId = 20;
constexpr WORD ButtonAtom = 0x0080, StaticAtom = 0x0082;
constexpr DWORD DialogStyle =
    WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_NOIDLEMSG;

// A DLGTEMPLATEEX and its items, laid out as DialogBoxIndirectParamW reads them, in 16-bit
// units. Sizes and places are left at zero: the dialog lays itself out in pixels once it knows
// its font.
class TDialogTemplate {
public:
    TDialogTemplate(DWORD style, const std::wstring& caption)
    {
        Words({1, 0xFFFF, 0, 0, 0, 0, LOWORD(style), HIWORD(style)});  // version, signature, help, extended style
        count_ = units_.size();
        Words({0, 0, 0, 0, 0, 0, 0});  // items, x, y, cx, cy, no menu, the standard class
        String(caption.c_str());
    }

    void Add(WORD atom, WORD id, DWORD style, const wchar_t* text = L"")
    {
        if (units_.size() % 2) Words({0});  // items start on a DWORD
        style |= WS_CHILD | WS_VISIBLE;
        Words({0, 0, 0, 0, LOWORD(style), HIWORD(style), 0, 0, 0, 0, id, 0, 0xFFFF, atom});
        String(text);
        Words({0});  // no creation data
        ++units_[count_];
    }

    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(units_.data()); }

private:
    void Words(std::initializer_list<wchar_t> words) { units_.append(words.begin(), words.size()); }
    void String(const wchar_t* s) { units_.append(s, wcslen(s) + 1); }

    std::wstring units_;  // the allocator's alignment puts the start on a DWORD
    size_t count_ = 0;
};

const wchar_t* SystemIcon(UINT icon)
{
    switch (icon) {
    case MB_ICONERROR:
        return IDI_ERROR;
    case MB_ICONWARNING:
        return IDI_WARNING;
    case MB_ICONINFORMATION:
        return IDI_INFORMATION;
    case MB_ICONQUESTION:
        return IDI_QUESTION;
    }
    return nullptr;
}

class TMessageDialog {
public:
    explicit TMessageDialog(const TMessageDialogParams& params) : params_(params) {}

    int Show()
    {
        const wchar_t* iconName = SystemIcon(params_.Icon);
        TDialogTemplate dialog(DialogStyle, params_.Caption);
        if (iconName) dialog.Add(StaticAtom, IconId, SS_ICON);
        dialog.Add(StaticAtom, TextId, SS_LEFT | SS_NOPREFIX | SS_EDITCONTROL | WS_GROUP);
        dialog.Add(ButtonAtom, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP | WS_GROUP, L"OK");
        icon_ = iconName ? LoadIconW(nullptr, iconName) : nullptr;  // shared: never destroyed
        INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), dialog.Get(), params_.Owner,
                                                 DialogProc, reinterpret_cast<LPARAM>(this));
        return int(result);
    }

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) noexcept
    {
        try {
            auto* self = reinterpret_cast<TMessageDialog*>(GetWindowLongPtrW(window, DWLP_USER));
            if (message == WM_INITDIALOG) {
                self = reinterpret_cast<TMessageDialog*>(lParam);
                SetWindowLongPtrW(window, DWLP_USER, lParam);
                self->handle_ = window;
            }
            return self ? self->Message(message, wParam) : FALSE;
        } catch (...) {
            return FALSE;
        }
    }

    INT_PTR Message(UINT message, WPARAM wParam)
    {
        switch (message) {
        case WM_INITDIALOG:
            Initialise();
            return TRUE;  // the focus goes to OK
        case WM_COMMAND:
            // Escape and Alt+F4 come as IDCANCEL; with one OK button they mean OK.
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) EndDialog(handle_, IDOK);
            return TRUE;
        case WM_COPY:
            CopyToClipboard();
            return TRUE;
        }
        return FALSE;
    }

    void Initialise()
    {
        NONCLIENTMETRICSW metrics{sizeof metrics};
        if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
            font_.reset(CreateFontIndirectW(&metrics.lfMessageFont));
        HFONT font = font_ ? font_.get() : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
        HWND text = GetDlgItem(handle_, TextId), ok = GetDlgItem(handle_, IDOK),
             icon = GetDlgItem(handle_, IconId);
        // The text is in the message font unless that leaves characters of it without glyphs.
        if (HDC dc = GetDC(handle_)) {
            textFont_ = FontForText(dc, font, params_.Text);
            ReleaseDC(handle_, dc);
        }
        SendMessageW(text, WM_SETFONT, WPARAM(textFont_ ? textFont_.get() : font), FALSE);
        SendMessageW(ok, WM_SETFONT, WPARAM(font), FALSE);
        SetWindowTextW(text, params_.Text.c_str());
        if (icon) SendMessageW(icon, STM_SETICON, WPARAM(icon_), 0);
        // Ctrl+C reaches the focused control, which is OK; it passes it on as WM_COPY.
        SetWindowSubclass(ok, ButtonProc, 0, 0);
        Layout(font, textFont_ ? textFont_.get() : font, text, ok, icon);
        MessageBeep(params_.Icon);
    }

    // Sizes and places everything in the units of the dialog's font, as the system lays out its
    // own dialogs: margins of 7 dialog units, a button of 50 by 14. The text is measured in its
    // own font.
    void Layout(HFONT font, HFONT textFont, HWND text, HWND ok, HWND icon)
    {
        HDC dc = GetDC(handle_);
        HGDIOBJ previous = SelectObject(dc, font);
        TEXTMETRICW tm{};
        GetTextMetricsW(dc, &tm);
        SIZE letters{};
        GetTextExtentPoint32W(dc, L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", 52, &letters);
        const int baseX = std::max<int>(1, (letters.cx / 26 + 1) / 2), baseY = std::max<int>(1, tm.tmHeight);
        auto dx = [baseX](int units) { return MulDiv(units, baseX, 4); };
        auto dy = [baseY](int units) { return MulDiv(units, baseY, 8); };

        RECT work{};
        if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
            work = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
        const DWORD style = DWORD(GetWindowLongW(handle_, GWL_STYLE)),
                    exStyle = DWORD(GetWindowLongW(handle_, GWL_EXSTYLE));
        RECT frame{};
        AdjustWindowRectEx(&frame, style, FALSE, exStyle);
        const int frameW = frame.right - frame.left, frameH = frame.bottom - frame.top;
        const int maxClientW = work.right - work.left - frameW, maxClientH = work.bottom - work.top - frameH;

        const int marginX = dx(7), marginY = dy(7);
        const int iconW = icon ? GetSystemMetrics(SM_CXICON) : 0, iconH = icon ? GetSystemMetrics(SM_CYICON) : 0;
        const int textX = marginX + (icon ? iconW + dx(7) : 0);
        SIZE okText{};
        GetTextExtentPoint32W(dc, L"OK", 2, &okText);
        const int buttonW = std::max(dx(50), int(okText.cx) + dx(8)), buttonH = dy(14);

        // Lines wrap at some 70 average characters, or less where the work area is narrow.
        const int wrapW = std::max(dx(20), std::min(dx(280), maxClientW - textX - marginX));
        RECT r{0, 0, wrapW, 0};
        SelectObject(dc, textFont);
        TEXTMETRICW textTm{};
        GetTextMetricsW(dc, &textTm);
        DrawTextW(dc, params_.Text.c_str(), int(params_.Text.size()), &r,
                  DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_EDITCONTROL);
        SelectObject(dc, previous);
        ReleaseDC(handle_, dc);
        const int textW = std::min(int(r.right), wrapW);
        int textH = std::max(int(r.bottom), int(textTm.tmHeight));

        const int below = dy(7) + buttonH + marginY;  // the gap, the button and the bottom margin
        const int clientW = std::min(maxClientW, std::max(textX + textW + marginX, 2 * marginX + buttonW));
        textH = std::min(textH, std::max(0, maxClientH - marginY - below));  // the rest is cut off
        const int contentH = std::max(textH, iconH);
        const int clientH = std::min(maxClientH, marginY + contentH + below);

        SIZE size{clientW + frameW, clientH + frameH};
        POINT at = params_.Place ? params_.Place(size) : CentredIn(work, size);
        // Wherever it is placed, all of it stays on the work area, OK clear of the taskbar.
        at.x = std::max(work.left, std::min(at.x, work.right - size.cx));
        at.y = std::max(work.top, std::min(at.y, work.bottom - size.cy));
        SetWindowPos(handle_, nullptr, at.x, at.y, size.cx, size.cy, SWP_NOZORDER | SWP_NOACTIVATE);
        if (icon) MoveWindow(icon, marginX, marginY, iconW, iconH, FALSE);
        MoveWindow(text, textX, marginY + (contentH - textH) / 2, textW, textH, FALSE);
        MoveWindow(ok, (clientW - buttonW) / 2, clientH - marginY - buttonH, buttonW, buttonH, FALSE);
    }

    // As the system's message box on Windows copies itself.
    void CopyToClipboard() const
    {
        const wchar_t* line = L"---------------------------\r\n";
        std::wstring copy;
        for (const wchar_t* part : {line, params_.Caption.c_str(), L"\r\n", line, params_.Text.c_str(), L"\r\n",
                                    line, L"OK   \r\n", line})
            copy += part;
        // Another program may hold the clipboard for a moment (one that watches it reads each
        // change): asked again for a quarter of a second at most.
        bool open = false;
        for (int i = 0; i < 25 && !(open = OpenClipboard(handle_) != FALSE); ++i) Sleep(10);
        if (!open) return;
        EmptyClipboard();
        if (HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, (copy.size() + 1) * sizeof(wchar_t))) {
            if (void* p = GlobalLock(memory)) {
                std::copy_n(copy.c_str(), copy.size() + 1, static_cast<wchar_t*>(p));
                GlobalUnlock(memory);
                if (!SetClipboardData(CF_UNICODETEXT, memory)) GlobalFree(memory);
            } else {
                GlobalFree(memory);
            }
        }
        CloseClipboard();
    }

    static LRESULT CALLBACK ButtonProc(HWND button, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                       DWORD_PTR) noexcept
    {
        switch (message) {
        case WM_KEYDOWN:
            if ((wParam == 'C' || wParam == VK_INSERT) && GetKeyState(VK_CONTROL) < 0) {
                SendMessageW(GetParent(button), WM_COPY, 0, 0);
                return 0;
            }
            break;
        case WM_GETDLGCODE:
            // Ctrl+C's character is taken here, not looked up as a mnemonic.
            if (auto* msg = reinterpret_cast<const MSG*>(lParam);
                msg && msg->message == WM_CHAR && msg->wParam == 3)
                return DefSubclassProc(button, message, wParam, lParam) | DLGC_WANTCHARS;
            break;
        case WM_CHAR:
            if (wParam == 3) return 0;
            break;
        case WM_NCDESTROY:
            RemoveWindowSubclass(button, ButtonProc, id);
            break;
        }
        return DefSubclassProc(button, message, wParam, lParam);
    }

    const TMessageDialogParams& params_;
    HWND handle_ = nullptr;
    TFontHandle font_, textFont_;  // textFont_: only where the message font lacks glyphs of the text
    HICON icon_ = nullptr;
};

}  // namespace

int ShowMessageDialog(const TMessageDialogParams& params) noexcept
{
    int result = -1;
    try {
        result = TMessageDialog(params).Show();
    } catch (...) {
    }
    if (result <= 0)
        result = MessageBoxW(params.Owner, params.Text.c_str(), params.Caption.c_str(),
                             MB_OK | MB_APPLMODAL | params.Icon);
    return result;
}
