// What several test programs need alike: text for failure messages, the program's own folder, the
// screen's resolution, and a font as a message names it.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace support {

// UTF-8, for failure messages and names.
inline std::string Narrow(std::wstring_view text)
{
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size_t(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n, nullptr, nullptr);
    return out;
}

// The folder of the running test program, with a trailing backslash.
inline std::wstring ProgramDir()
{
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L'\\') + 1);
}

// The screen's pixels per inch, which forms described at 96 are scaled to.
inline int ScreenDpi()
{
    HDC screen = GetDC(nullptr);
    int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi;
}

// What a font is made of, as far as a description or the system can say: two fonts alike in
// these are described alike, and a failure shows both.
inline std::string Describe(const LOGFONTW& font)
{
    return "'" + Narrow(font.lfFaceName) + "', height " + std::to_string(font.lfHeight) + ", weight " +
           std::to_string(font.lfWeight) + (font.lfItalic ? ", italic" : "") +
           (font.lfUnderline ? ", underlined" : "") + (font.lfStrikeOut ? ", struck out" : "") +
           ", character set " + std::to_string(font.lfCharSet);
}

// The font a window draws its text in (WM_GETFONT), described; "no font" if it has none.
inline std::string DescribeFontOf(HWND window)
{
    auto font = reinterpret_cast<HFONT>(SendMessageW(window, WM_GETFONT, 0, 0));
    LOGFONTW lf{};
    if (!font || GetObjectW(font, sizeof lf, &lf) != int(sizeof lf)) return "no font";
    return Describe(lf);
}

}  // namespace support
