#include "Graphics.h"
#include "Decimal.h"

#include "PropertyReader.h"

COLORREF ColorToRGB(TColor color)
{
    return color < 0 ? GetSysColor(int(color & 0xFF)) : COLORREF(color);
}

bool IdentToColor(std::string_view name, TColor& color)
{
    static const struct {
        const char* name;
        TColor color;
    } colors[] = {
        {"clBlack", 0x000000},
        {"clMaroon", 0x000080},
        {"clGreen", 0x008000},
        {"clOlive", 0x008080},
        {"clNavy", 0x800000},
        {"clPurple", 0x800080},
        {"clTeal", 0x808000},
        {"clGray", 0x808080},
        {"clSilver", 0xC0C0C0},
        {"clRed", 0x0000FF},
        {"clLime", 0x00FF00},
        {"clYellow", 0x00FFFF},
        {"clBlue", 0xFF0000},
        {"clFuchsia", 0xFF00FF},
        {"clAqua", 0xFFFF00},
        {"clWhite", 0xFFFFFF},
        {"clScrollBar", SystemColor(COLOR_SCROLLBAR)},
        {"clBackground", SystemColor(COLOR_BACKGROUND)},
        {"clActiveCaption", SystemColor(COLOR_ACTIVECAPTION)},
        {"clInactiveCaption", SystemColor(COLOR_INACTIVECAPTION)},
        {"clMenu", SystemColor(COLOR_MENU)},
        {"clWindow", SystemColor(COLOR_WINDOW)},
        {"clWindowFrame", SystemColor(COLOR_WINDOWFRAME)},
        {"clMenuText", SystemColor(COLOR_MENUTEXT)},
        {"clWindowText", SystemColor(COLOR_WINDOWTEXT)},
        {"clCaptionText", SystemColor(COLOR_CAPTIONTEXT)},
        {"clActiveBorder", SystemColor(COLOR_ACTIVEBORDER)},
        {"clInactiveBorder", SystemColor(COLOR_INACTIVEBORDER)},
        {"clAppWorkSpace", SystemColor(COLOR_APPWORKSPACE)},
        {"clHighlight", SystemColor(COLOR_HIGHLIGHT)},
        {"clHighlightText", SystemColor(COLOR_HIGHLIGHTTEXT)},
        {"clBtnFace", SystemColor(COLOR_BTNFACE)},
        {"clBtnShadow", SystemColor(COLOR_BTNSHADOW)},
        {"clGrayText", SystemColor(COLOR_GRAYTEXT)},
        {"clBtnText", SystemColor(COLOR_BTNTEXT)},
        {"clInactiveCaptionText", SystemColor(COLOR_INACTIVECAPTIONTEXT)},
        {"clBtnHighlight", SystemColor(COLOR_BTNHIGHLIGHT)},
        {"cl3DDkShadow", SystemColor(COLOR_3DDKSHADOW)},
        {"cl3DLight", SystemColor(COLOR_3DLIGHT)},
        {"clInfoText", SystemColor(COLOR_INFOTEXT)},
        {"clInfoBk", SystemColor(COLOR_INFOBK)},
    };
    for (const auto& c : colors) {
        if (name == c.name) {
            color = c.color;
            return true;
        }
    }
    return false;
}

TColor ReadColor(const TPropertyReader& reader, const TFormProperty& p)
{
    if (p.Value.Kind == TFormValueKind::Integer) return p.Value.Integer;
    TColor color;
    if (!IdentToColor(reader.Identifier(p), color))
        reader.Fail(p.Value.Where, {"'", p.Value.Text, "' is not a colour"});
    return color;
}

bool TFont::ReadProperty(std::string_view name, const TFormProperty& property, const TPropertyReader& reader)
{
    if (name == "Name") {
        Name = reader.String(property);
        if (Name.empty() || Name.size() >= LF_FACESIZE)
            reader.Fail(property.Value.Where, {"a font name has 1 to ", Decimal(LF_FACESIZE - 1), " characters"});
    } else if (name == "Height") {
        Height = reader.Integer(property);
    } else if (name == "Color") {
        Color = ReadColor(reader, property);
    } else if (name == "Charset") {
        static const std::pair<const char*, BYTE> charsets[] = {
            {"ANSI_CHARSET", ANSI_CHARSET},
            {"DEFAULT_CHARSET", DEFAULT_CHARSET},
            {"SYMBOL_CHARSET", SYMBOL_CHARSET},
            {"SHIFTJIS_CHARSET", SHIFTJIS_CHARSET},
            {"HANGEUL_CHARSET", HANGEUL_CHARSET},
            {"GB2312_CHARSET", GB2312_CHARSET},
            {"CHINESEBIG5_CHARSET", CHINESEBIG5_CHARSET},
            {"OEM_CHARSET", OEM_CHARSET},
            {"GREEK_CHARSET", GREEK_CHARSET},
            {"TURKISH_CHARSET", TURKISH_CHARSET},
            {"HEBREW_CHARSET", HEBREW_CHARSET},
            {"ARABIC_CHARSET", ARABIC_CHARSET},
            {"BALTIC_CHARSET", BALTIC_CHARSET},
            {"RUSSIAN_CHARSET", RUSSIAN_CHARSET},
            {"THAI_CHARSET", THAI_CHARSET},
            {"EASTEUROPE_CHARSET", EASTEUROPE_CHARSET},
            {"MAC_CHARSET", MAC_CHARSET},
        };
        if (property.Value.Kind == TFormValueKind::Integer) {
            int32_t n = reader.Integer(property);
            if (n < 0 || n > 255) reader.Fail(property.Value.Where, "a character set is a number from 0 to 255");
            Charset = BYTE(n);
        } else {
            Charset = reader.Enum(property, charsets);
        }
    } else if (name == "Style") {
        static const std::pair<const char*, unsigned> styles[] = {{"fsBold", fsBold},
                                                                  {"fsItalic", fsItalic},
                                                                  {"fsUnderline", fsUnderline},
                                                                  {"fsStrikeOut", fsStrikeOut}};
        Style = reader.SetOf(property, styles);
    } else {
        return false;
    }
    Changed();
    return true;
}

HFONT TFont::Handle()
{
    if (!handle_) {
        LOGFONTW font{};
        font.lfHeight = Height;
        font.lfWeight = Style & fsBold ? FW_BOLD : FW_NORMAL;
        font.lfItalic = Style & fsItalic ? TRUE : FALSE;
        font.lfUnderline = Style & fsUnderline ? TRUE : FALSE;
        font.lfStrikeOut = Style & fsStrikeOut ? TRUE : FALSE;
        font.lfCharSet = Charset;
        font.lfQuality = DEFAULT_QUALITY;
        lstrcpynW(font.lfFaceName, Name.c_str(), LF_FACESIZE);
        handle_.reset(CreateFontIndirectW(&font));
        if (!handle_) throw EOSError(L"CreateFontIndirectW");
    }
    return handle_.get();
}
