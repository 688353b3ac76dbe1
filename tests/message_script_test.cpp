// The message dialog's text in scripts that the system's message font has no glyphs for: drawn
// in real glyphs, not boxes, and measured in the font it is drawn in; text that the message font
// draws stays in it. Run in the test prefix, whose fonts stand in for Windows's Japanese one, and
// in a prefix where nothing stands in for it.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>
#include <vector>

#include "Driver.h"
#include "KestovaUnderTest.h"
#include "MessageDialog.h"
#include "Thread.h"

using namespace driver;

namespace {

const std::wstring Status = StatusText + L"    1000";

using support::Thread;

LOGFONTW MessageFont()
{
    NONCLIENTMETRICSW metrics{sizeof metrics};
    SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
    return metrics.lfMessageFont;
}

std::string FaceOf(HFONT font)
{
    LOGFONTW lf{};
    GetObjectW(font, sizeof lf, &lf);
    return Narrow(lf.lfFaceName);
}

// The characters of text that font has no glyph for.
std::wstring Lacking(HFONT font, const std::wstring& text)
{
    HDC dc = GetDC(nullptr);
    HGDIOBJ old = SelectObject(dc, font);
    std::vector<WORD> glyphs(text.size());
    GetGlyphIndicesW(dc, text.c_str(), int(text.size()), glyphs.data(), GGI_MARK_NONEXISTING_GLYPHS);
    SelectObject(dc, old);
    ReleaseDC(nullptr, dc);
    std::wstring lacking;
    for (size_t i = 0; i < text.size(); ++i)
        if (glyphs[i] == 0xFFFF && lacking.find(text[i]) == lacking.npos) lacking += text[i];
    return lacking;
}

// A picture: its size and its pixels, top-down, 0x00RRGGBB.
struct Picture {
    int w = 0, h = 0;
    std::vector<DWORD> pixels;
    bool operator==(const Picture&) const = default;
    bool operator<(const Picture& o) const { return std::tie(w, h, pixels) < std::tie(o.w, o.h, o.pixels); }
};

// Draws into a picture of w by h with draw(dc), on a DC of the screen's kind; or copies the
// screen's pixels there where draw is null.
Picture Take(int w, int h, const std::function<void(HDC)>& draw, POINT screenAt = {})
{
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader = {sizeof info.bmiHeader, w, -h, 1, 32, BI_RGB};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    if (draw)
        draw(dc);
    else
        BitBlt(dc, 0, 0, w, h, screen, screenAt.x, screenAt.y, SRCCOPY);
    GdiFlush();
    Picture picture{w, h, std::vector<DWORD>(static_cast<const DWORD*>(bits), static_cast<const DWORD*>(bits) + w * h)};
    for (auto& p : picture.pixels) p &= 0xFFFFFF;
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return picture;
}

// The text as a static control of the dialog draws it in that font, on the dialog's face.
Picture AsDrawn(const std::wstring& text, HFONT font, int w, int h)
{
    return Take(w, h, [&](HDC dc) {
        RECT r{0, 0, w, h};
        FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
        SetBkMode(dc, TRANSPARENT);
        HGDIOBJ old = SelectObject(dc, font);
        DrawTextW(dc, text.c_str(), int(text.size()), &r,
                  DT_LEFT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_EDITCONTROL);
        SelectObject(dc, old);
    });
}

// What the dialog with this text shows, seen from another thread while it is up.
struct Seen {
    bool shown = false;
    HFONT font = nullptr;  // the text's, valid while the dialog is up
    std::string face;
    SIZE size{};              // the text control's
    bool drawn = false;       // the screen shows the control's font's drawing of the text
    std::set<Picture> marks;  // the characters the message font lacks, each drawn alone in the text's font
    bool blankMark = false;
    int fitsHeight = 0;  // the text's height measured in its font at the control's width
};

Seen ShowAndLook(const std::wstring& caption, const std::wstring& text, const std::wstring& lacking)
{
    Seen seen;
    Thread watcher([&] {
        HWND dialog = nullptr;
        if (!WaitUntil([&] { return (dialog = FindWindowW(L"#32770", caption.c_str())) && IsWindowVisible(dialog); }))
            return;
        seen.shown = true;
        HWND control = GetDlgItem(dialog, 0xFFFF);
        seen.font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
        seen.face = FaceOf(seen.font);
        RECT r{};
        GetWindowRect(control, &r);
        seen.size = {r.right - r.left, r.bottom - r.top};
        const Picture expected = AsDrawn(text, seen.font, seen.size.cx, seen.size.cy);
        seen.drawn = WaitUntil([&] { return Take(seen.size.cx, seen.size.cy, nullptr, {r.left, r.top}) == expected; },
                               5000);
        for (wchar_t c : lacking) {
            Picture mark = AsDrawn(std::wstring(1, c), seen.font, 64, 64);
            seen.blankMark |= mark == AsDrawn(L"", seen.font, 64, 64);
            seen.marks.insert(mark);
        }
        HDC dc = GetDC(control);
        HGDIOBJ old = SelectObject(dc, seen.font);
        RECT fit{0, 0, seen.size.cx, 0};
        DrawTextW(dc, text.c_str(), int(text.size()), &fit,
                  DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX | DT_EDITCONTROL);
        seen.fitsHeight = fit.bottom;
        SelectObject(dc, old);
        ReleaseDC(control, dc);
        PostMessageW(dialog, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(ShowMessageDialog({nullptr, caption, text}), IDOK);
    return seen;
}

// The message font lacks glyphs for the text's Japanese under Wine without font linking, and on
// Windows (where the system links it to a Japanese font).
TEST(MessageScript, CharactersTheMessageFontLacksDrawAsGlyphsNotBoxes)
{
    const LOGFONTW lf = MessageFont();
    HFONT messageFont = CreateFontIndirectW(&lf);
    const std::wstring lacking = Lacking(messageFont, Status);
    DeleteObject(messageFont);
    ASSERT_GE(lacking.size(), 2u) << "the message font " << Narrow(lf.lfFaceName)
                                  << " has glyphs for the text's Japanese: this shows nothing";

    Seen seen = ShowAndLook(L"Japanese", Status, lacking);
    ASSERT_TRUE(seen.shown) << "no dialog came up";
    std::printf("the text is drawn in %s\n", seen.face.c_str());
    EXPECT_TRUE(seen.drawn) << "the screen does not show the text as " << seen.face << " draws it";
    // A vertical form ("@" name) draws the characters lying on their side.
    EXPECT_NE(seen.face.substr(0, 1), "@") << "the text is drawn in the vertical font " << seen.face;
    EXPECT_FALSE(seen.blankMark) << "a character drawn in " << seen.face << " leaves no mark";
    // Boxes look all alike; glyphs of different characters differ.
    EXPECT_EQ(seen.marks.size(), lacking.size())
        << "the " << lacking.size() << " characters " << Narrow(lacking) << " that " << Narrow(lf.lfFaceName)
        << " lacks look like " << seen.marks.size() << " in " << seen.face;
}

// Whatever font the text takes, the dialog is sized to the text in it.
TEST(MessageScript, IsSizedToTheTextInTheFontItIsDrawnIn)
{
    const struct { const char* name; std::wstring text; } cases[] = {
        {"Latin", L"Status 1000"},
        {"Japanese", Status},
        {"Japanese on many lines", Status + L"\r\n" + Status + L"\r\n" + Status + L"\r\n" + Status},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen = ShowAndLook(L"Sized in its font " + std::to_wstring(&c - cases), c.text, L"");
        ASSERT_TRUE(seen.shown) << "no dialog came up";
        EXPECT_GE(seen.size.cy, seen.fitsHeight)
            << "the text is " << seen.fitsHeight << " pixels high in " << seen.face << ", its control " << seen.size.cy;
    }
}

TEST(MessageScript, TextTheMessageFontHasGlyphsForStaysInIt)
{
    const std::string expected = Narrow(MessageFont().lfFaceName);
    const struct { const char* name; std::wstring text; } cases[] = {
        {"Latin", L"Status 1000"},
        {"Latin with accents and symbols", L"Gr\u00FC\u00DFe \u00E9t\u00E9 \u00A9 50 \u00D7 20"},
        {"controls and tabs", L"line\r\n\tindented"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen = ShowAndLook(L"Latin " + std::to_wstring(&c - cases), c.text, L"");
        ASSERT_TRUE(seen.shown) << "no dialog came up";
        EXPECT_EQ(seen.face, expected) << "the text's font";
    }
}

}  // namespace
