// Colours and fonts, as a description gives them and as windows use them.
#pragma once

#include <windows.h>

#include "Classes.h"
#include "GdiObjects.h"

// A colour: 0x00BBGGRR, or a system colour, 0x80000000 | COLOR_xxx.
using TColor = int32_t;
constexpr TColor SystemColor(int index)
{
    return TColor(0x80000000u | unsigned(index));
}
constexpr TColor clBtnFace = SystemColor(COLOR_BTNFACE);
constexpr TColor clWindowText = SystemColor(COLOR_WINDOWTEXT);
COLORREF ColorToRGB(TColor color);

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// A property of a description and its reader (FormReader.h, PropertyReader.h), for fonts and colours.
struct TFormProperty;
class TPropertyReader;

class TFont {
public:
    std::wstring Name = L"Tahoma";
    int Height = -11;  // pixels; negative: the character height, without internal leading
    BYTE Charset = DEFAULT_CHARSET;
    TColor Color = clWindowText;
    unsigned Style = 0;  // TFontStyle bits

    // Font.Name, Font.Height, ...: the part after "Font.".
    bool ReadProperty(std::string_view name, const TFormProperty& property, const TPropertyReader& reader);
    // The GDI font, made on first use and kept until the properties change or the font goes.
    HFONT Handle();
    void Changed() { handle_.reset(); }

private:
    TFontHandle handle_;
};

// Looks a colour name up (clBtnFace, clRed, ...); false if there is no such colour.
bool IdentToColor(std::string_view name, TColor& color);
// A colour property of a description: a number (0x00BBGGRR) or a colour's name.
TColor ReadColor(const TPropertyReader& reader, const TFormProperty& property);
