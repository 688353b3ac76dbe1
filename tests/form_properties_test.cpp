// What a description gives reaches the windows made from it: each property family, from a
// description of the test's own to what Windows then holds: the font a control draws in, what the
// form paints, where each window is, and the order that Tab follows.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "Forms.h"
#include "TestSupport.h"

namespace {

using support::Describe;
using support::DescribeFontOf;
using support::Narrow;

// The class record is a function-local static: it is built on the first call and then lives until
// the program ends, so it outlasts each form that a test makes from it.
const TComponentClass& ProbeClass()
{
    static const TComponentClass cls("TProbeForm", nullptr);
    return cls;
}

// A form made from "object Probe: TProbeForm", the lines given, and "end"; shown at once.
class ShownForm {
public:
    // The lines go in verbatim between the header and "end", so the last one must close with its
    // own newline. Without it "Left = 1" and "end" would run together as "Left = 1end", which is
    // no longer a number followed by a keyword.
    explicit ShownForm(const std::string& lines)
    {
        text_ = "object Probe: TProbeForm\n" + lines + "end\n";
        form_.ReadDescription(ProbeClass(), text_, "probe.form");
        form_.Show();
    }

    HWND Handle() const { return form_.Handle(); }
    // The window of the control of that name.
    HWND Control(const wchar_t* name) const
    {
        for (auto* control : form_.Controls())
            if (control->Name == name) return control->Handle();
        // ADD_FAILURE records the failure but lets the test go on, so the caller continues with a
        // null window. The whole description is printed with it to show which case went wrong.
        ADD_FAILURE() << "no control named " << Narrow(name) << " in\n" << text_;
        return nullptr;
    }
    // The reverse of Control, but it does not fail the test: a window that is not found, or null,
    // becomes a phrase in the result, where the comparison in the test then shows it.
    std::string NameOf(HWND window) const
    {
        for (auto* control : form_.Controls())
            if (control->Handle() == window) return Narrow(control->Name);
        return window ? "a window that is no control of the form" : "none";
    }

private:
    std::string text_;
    TForm form_{nullptr};
};

// The font a description makes: what it does not say is the default, Tahoma of 11 pixels.
struct Font {
    const wchar_t* face = L"Tahoma";
    // In GDI a negative height is that of the characters and a positive one that of the whole
    // cell, leading included. That is why the cases below try both -19 and 14 and expect the sign
    // to be kept.
    LONG height = -11;
    LONG weight = FW_NORMAL;
    bool italic = false, underline = false, strikeOut = false;
    // DEFAULT_CHARSET is 1, not 0. A zeroed field would mean ANSI_CHARSET, which is a different
    // answer here.
    BYTE charset = DEFAULT_CHARSET;

    // Fills a LOGFONTW as Windows should hold it and turns it into text with Describe, so that it
    // can be compared with what DescribeFontOf says of the real window. Fields not set here stay
    // zero.
    std::string Described() const
    {
        LOGFONTW lf{};
        lf.lfHeight = height;
        lf.lfWeight = weight;
        lf.lfItalic = italic;
        lf.lfUnderline = underline;
        lf.lfStrikeOut = strikeOut;
        lf.lfCharSet = charset;
        lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
        return Describe(lf);
    }
};

TEST(Description, FontReachesTheControlsWindow)
{
    // The designated initialisers leave the other members at their defaults, so a case states just
    // what its line changes, and an unwanted change elsewhere in the font fails too. Numbers stand
    // for the same character sets as names: 204 is RUSSIAN_CHARSET and $EE, 238, is
    // EASTEUROPE_CHARSET.
    const struct { const char* line; Font font; } cases[] = {
        {"Font.Name = 'Courier New'", {.face = L"Courier New"}},
        {"Font.Height = -19", {.height = -19}},
        {"Font.Height = 14", {.height = 14}},
        {"Font.Style = []", {}},
        {"Font.Style = [fsBold]", {.weight = FW_BOLD}},
        {"Font.Style = [fsItalic]", {.italic = true}},
        {"Font.Style = [fsUnderline]", {.underline = true}},
        {"Font.Style = [fsStrikeOut]", {.strikeOut = true}},
        {"Font.Style = [fsBold, fsItalic, fsUnderline, fsStrikeOut]",
         {.weight = FW_BOLD, .italic = true, .underline = true, .strikeOut = true}},
        {"Font.Charset = ANSI_CHARSET", {.charset = ANSI_CHARSET}},
        {"Font.Charset = GREEK_CHARSET", {.charset = GREEK_CHARSET}},
        {"Font.Charset = RUSSIAN_CHARSET", {.charset = RUSSIAN_CHARSET}},
        {"Font.Charset = 0", {.charset = ANSI_CHARSET}},
        {"Font.Charset = 204", {.charset = RUSSIAN_CHARSET}},
        {"Font.Charset = $EE", {.charset = EASTEUROPE_CHARSET}},
    };
    // Given to the button itself, or to the form, whose font the button takes.
    const struct { const char* name; const char* formLines; const char* buttonLines; } places[] = {
        {"on the button", "", "    %\n"},
        {"on the form", "  %\n", ""},
    };
    for (const auto& place : places) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.line) + " " + place.name);
            // Puts the case's line where the '%' stands and leaves text without one as it is, so
            // the line lands either on the form or on the button. "  %\n" becomes "  Font.Height =
            // 14\n".
            auto put = [&](std::string lines) {
                if (size_t at = lines.find('%'); at != std::string::npos) lines.replace(at, 1, c.line);
                return lines;
            };
            ShownForm form(put(place.formLines) + "  object Button1: TButton\n" + put(place.buttonLines) + "  end\n");
            EXPECT_EQ(DescribeFontOf(form.Control(L"Button1")), c.font.Described());
        }
    }
}

// The colour of the pixel in the middle of the form's client area, as the form paints itself
// when asked to print.
COLORREF PaintedColour(HWND window)
{
    RECT client{};
    GetClientRect(window, &client);
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    // The negative height makes the rows run from the top down. With 32 bits a pixel the colours
    // are kept exactly, whatever the depth of the screen.
    info.bmiHeader = {sizeof info.bmiHeader, client.right, -client.bottom, 1, 32, BI_RGB};
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    HGDIOBJ old = SelectObject(dc, bitmap);
    // Gives the bitmap known contents, so that a form which paints nothing reads as black.
    PatBlt(dc, 0, 0, client.right, client.bottom, BLACKNESS);
    // PW_CLIENTONLY leaves out the frame and puts the client area at 0,0 of the bitmap. The middle
    // of a client area of 120 by 80 is then pixel 60,40.
    PrintWindow(window, dc, PW_CLIENTONLY);
    COLORREF colour = GetPixel(dc, client.right / 2, client.bottom / 2);
    // The bitmap has to leave the DC before it is deleted, because GDI does not delete a bitmap
    // that is still selected. The pixel is read before that for the same reason.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
    return colour;
}

// A COLORREF holds red in its lowest byte, so the text reads blue, green, red: RGB(0x20, 0x40,
// 0x80) gives "0x804020".
std::string Hex(COLORREF colour)
{
    char text[16];
    wsprintfA(text, "0x%06X", unsigned(colour));
    return text;
}

TEST(Description, ColourIsWhatTheFormPaints)
{
    // Plain numbers are COLORREF values, so 255 is red. With the top bit set, the low part is an
    // index for GetSysColor: $80000005 is 5, COLOR_WINDOW, and -2147483624 is $80000018, thus 24,
    // COLOR_INFOBK. System colours are asked for at run time, since they depend on the user's
    // settings.
    const struct { const char* line; COLORREF painted; } cases[] = {
        {"", GetSysColor(COLOR_BTNFACE)},
        // The sixteen colours of the standard palette, by name.
        {"Color = clBlack", RGB(0, 0, 0)},
        {"Color = clMaroon", RGB(128, 0, 0)},
        {"Color = clGreen", RGB(0, 128, 0)},
        {"Color = clOlive", RGB(128, 128, 0)},
        {"Color = clNavy", RGB(0, 0, 128)},
        {"Color = clPurple", RGB(128, 0, 128)},
        {"Color = clTeal", RGB(0, 128, 128)},
        {"Color = clGray", RGB(128, 128, 128)},
        {"Color = clSilver", RGB(192, 192, 192)},
        {"Color = clRed", RGB(255, 0, 0)},
        {"Color = clLime", RGB(0, 255, 0)},
        {"Color = clYellow", RGB(255, 255, 0)},
        {"Color = clBlue", RGB(0, 0, 255)},
        {"Color = clFuchsia", RGB(255, 0, 255)},
        {"Color = clAqua", RGB(0, 255, 255)},
        {"Color = clWhite", RGB(255, 255, 255)},
        {"Color = clWindow", GetSysColor(COLOR_WINDOW)},
        {"Color = clInfoBk", GetSysColor(COLOR_INFOBK)},
        {"Color = 255", RGB(255, 0, 0)},
        {"Color = $00804020", RGB(0x20, 0x40, 0x80)},
        {"Color = $80000005", GetSysColor(COLOR_WINDOW)},
        {"Color = -2147483624", GetSysColor(COLOR_INFOBK)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The form has no controls, so the pixel in the middle is its own background. The empty
        // case leaves a line of blanks, which the reader skips.
        ShownForm form("  ClientWidth = 120\n  ClientHeight = 80\n  " + std::string(c.line) + "\n");
        EXPECT_EQ(Hex(PaintedColour(form.Handle())), Hex(c.painted));
    }
}

// Where a window is: the form's on the screen, a control's in the form's client area.
struct Place {
    RECT window{}, client{};
};

Place PlaceOf(HWND window)
{
    Place place;
    GetWindowRect(window, &place.window);
    GetClientRect(window, &place.client);
    // GetParent also gives the owner of a top-level window, so WS_CHILD decides whether the
    // rectangle is converted. The RECT is mapped as two points, from the screen to the parent's
    // client area: if that area starts at screen x 45, a button at screen x 58 gets left 13.
    if (HWND parent = GetParent(window); parent && (GetWindowLongW(window, GWL_STYLE) & WS_CHILD))
        MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&place.window), 2);
    return place;
}

TEST(Description, PositionsAreWhereTheWindowsAre)
{
    // Two cases give both Width and ClientWidth, in either order, and expect the later line to
    // win. A client rectangle starts at 0,0, so its right and bottom are the width and height.
    const struct { const char* line; bool onTheButton; const char* what; long (*of)(const Place&); long expected; } cases[] = {
        {"Left = 37", false, "the form's left", [](const Place& p) { return p.window.left; }, 37},
        {"Top = 41", false, "the form's top", [](const Place& p) { return p.window.top; }, 41},
        {"Top = $30", false, "the form's top", [](const Place& p) { return p.window.top; }, 48},
        {"ClientWidth = 321", false, "the form's client width", [](const Place& p) { return p.client.right; }, 321},
        {"ClientHeight = 123", false, "the form's client height", [](const Place& p) { return p.client.bottom; }, 123},
        {"Width = 333", false, "the form's width", [](const Place& p) { return p.window.right - p.window.left; }, 333},
        {"Height = 222", false, "the form's height", [](const Place& p) { return p.window.bottom - p.window.top; }, 222},
        {"ClientWidth = 150\n  Width = 333", false, "the form's width", [](const Place& p) { return p.window.right - p.window.left; }, 333},
        {"Width = 333\n  ClientWidth = 150", false, "the form's client width", [](const Place& p) { return p.client.right; }, 150},
        {"Left = 13", true, "the button's left", [](const Place& p) { return p.window.left; }, 13},
        {"Left = -5", true, "the button's left", [](const Place& p) { return p.window.left; }, -5},
        {"Top = 17", true, "the button's top", [](const Place& p) { return p.window.top; }, 17},
        {"Width = 91", true, "the button's width", [](const Place& p) { return p.window.right - p.window.left; }, 91},
        {"Height = 33", true, "the button's height", [](const Place& p) { return p.window.bottom - p.window.top; }, 33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.line) + (c.onTheButton ? " on the button" : " on the form"));
        const std::string line = "  " + std::string(c.line) + "\n";
        ShownForm form((c.onTheButton ? "" : line) + "  object Button1: TButton\n" + (c.onTheButton ? "  " + line : "") +
                       "  end\n");
        EXPECT_EQ(c.of(PlaceOf(c.onTheButton ? form.Control(L"Button1") : form.Handle())), c.expected) << c.what;
    }
}

// The order in which Tab visits the controls A, B and C, from the first: "B A C".
std::string TabSequence(const ShownForm& form)
{
    std::string sequence;
    // A null starting point makes GetNextDlgTabItem begin the round, so this is the control that
    // gets Tab first.
    HWND first = GetNextDlgTabItem(form.Handle(), nullptr, FALSE), at = first;
    // After three steps 'at' is the fourth stop, which must be the first control again. If C were
    // skipped, the result would be "A B A, then B instead of the first again". A null window ends
    // the loop early.
    for (int i = 0; i < 3 && at; ++i, at = GetNextDlgTabItem(form.Handle(), at, FALSE))
        sequence += (i ? " " : "") + form.NameOf(at);
    if (at != first) sequence += ", then " + form.NameOf(at) + " instead of the first again";
    return sequence;
}

// The cases expect the controls with a TabOrder first, by rising number, equal numbers in the
// order made, and those without one after them. With none on A, 2 on B and 0 on C, Tab visits C,
// B, A.
TEST(Description, TabOrderIsTheOrderThatTabFollows)
{
    // Each control's TabOrder line, or none; controls are made in the order A, B, C.
    const struct { const char* a; const char* b; const char* c; const char* sequence; } cases[] = {
        {"TabOrder = 1", "TabOrder = 0", "", "B A C"},
        {"", "TabOrder = 2", "TabOrder = 0", "C B A"},
        {"TabOrder = 2", "TabOrder = 1", "TabOrder = 0", "C B A"},
        {"", "", "", "A B C"},
        {"TabOrder = 0", "TabOrder = 0", "", "A B C"},
    };
    for (const auto& c : cases) {
        std::string lines;
        // The first pair is written out because the element type of the list is deduced from it.
        for (auto [name, line] : {std::pair{"A", c.a}, {"B", c.b}, {"C", c.c}})
            lines += "  object " + std::string(name) + ": TButton\n    " + line + "\n  end\n";
        SCOPED_TRACE(lines);
        ShownForm form(lines);
        EXPECT_EQ(TabSequence(form), c.sequence);
    }
}

}  // namespace
