#include "FontFallback.h"

#include <algorithm>
#include <cassert>
#include <cwchar>
#include <memory>

namespace {

struct RegistryKeyCloser {
    void operator()(HKEY key) const { RegCloseKey(key); }
};
using TRegistryKey = std::unique_ptr<std::remove_pointer_t<HKEY>, RegistryKeyCloser>;

// The distinct characters a font lacks, as many as are looked for in other fonts.
struct TLacking {
    wchar_t Chars[256];
    size_t Count = 0;
};

// Adds to `lacking` the characters of `text` that the font selected into `dc` has no glyph for.
// Control characters draw nothing, and GetGlyphIndicesW cannot look up a character outside the
// Basic Multilingual Plane (a surrogate pair): those are left to the font as it is.
void FindLacking(HDC dc, std::wstring_view text, TLacking& lacking)
{
    WORD glyphs[128];
    for (size_t at = 0; at < text.size(); at += std::size(glyphs)) {
        const int count = int(std::min(std::size(glyphs), text.size() - at));
        if (GetGlyphIndicesW(dc, text.data() + at, count, glyphs, GGI_MARK_NONEXISTING_GLYPHS) == GDI_ERROR)
            return;
        for (int i = 0; i < count; ++i) {
            const wchar_t c = text[at + i];
            if (glyphs[i] != 0xFFFF || c < L' ' || (c >= 0xD800 && c <= 0xDFFF)) continue;
            wchar_t* end = lacking.Chars + lacking.Count;
            if (std::find(lacking.Chars, end, c) == end && lacking.Count < std::size(lacking.Chars))
                lacking.Chars[lacking.Count++] = c;
        }
    }
}

// What the font lacks of `text`, looked up with the font selected into `dc`.
TLacking LackingIn(HDC dc, HFONT font, std::wstring_view text)
{
    TLacking lacking;
    HGDIOBJ previous = SelectObject(dc, font);
    FindLacking(dc, text, lacking);
    SelectObject(dc, previous);
    return lacking;
}

// A font like `like` in `family`, or null where that family is not installed and the system would
// stand another in for it.
TFontHandle Installed(HDC dc, LOGFONTW like, std::wstring_view family)
{
    if (family.empty() || family.size() >= LF_FACESIZE) return {};
    *std::copy(family.begin(), family.end(), like.lfFaceName) = L'\0';
    like.lfCharSet = DEFAULT_CHARSET;
    TFontHandle font(CreateFontIndirectW(&like));
    if (!font) return {};
    HGDIOBJ previous = SelectObject(dc, font.get());
    wchar_t face[LF_FACESIZE]{};
    const bool installed = GetTextFaceW(dc, LF_FACESIZE, face) && _wcsicmp(face, like.lfFaceName) == 0;
    SelectObject(dc, previous);
    if (!installed) font.reset();
    return font;
}

// A search for one family that has every character of a text.
struct TSearch {
    HDC Dc;
    const LOGFONTW& Like;
    std::wstring_view Text;
    TFontHandle Found;

    bool Try(std::wstring_view family)
    {
        TFontHandle font = Installed(Dc, Like, family);
        if (!font || LackingIn(Dc, font.get(), Text).Count) return false;
        Found = std::move(font);
        return true;
    }
};

int CALLBACK TryFamily(const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM search) noexcept
{
    // Vertical forms ("@" names) and symbol fonts draw no text of a script.
    if (!(type & TRUETYPE_FONTTYPE) || font->lfFaceName[0] == L'@' || font->lfCharSet == SYMBOL_CHARSET) return 1;
    return !reinterpret_cast<TSearch*>(search)->Try(font->lfFaceName);
}

// The families the system links to a font, in its order: FontLink\SystemLink holds
// "file,family" or "file,family,scaling,..." for each, read by the system in the 64-bit view.
class TLinkedFamilies {
public:
    explicit TLinkedFamilies(const wchar_t* face)
    {
        HKEY opened = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink", 0,
                          KEY_QUERY_VALUE | KEY_WOW64_64KEY, &opened) != ERROR_SUCCESS)
            return;
        TRegistryKey key(opened);
        DWORD size = sizeof data_ - 2 * sizeof(wchar_t);
        if (RegGetValueW(key.get(), nullptr, face, RRF_RT_REG_MULTI_SZ, nullptr, data_, &size) != ERROR_SUCCESS)
            data_[0] = L'\0';
    }

    // The family of the entry at `entry` (empty for a file alone), and `entry` moved to the next;
    // false at the end.
    bool Next(const wchar_t*& entry, std::wstring_view& family) const
    {
        if (!*entry) return false;
        const wchar_t* end = entry + wcslen(entry);
        const wchar_t* start = std::find(entry, end, L',');
        start += start != end;
        family = {start, size_t(std::find(start, end, L',') - start)};
        entry = end + 1;
        return true;
    }
    const wchar_t* First() const { return data_; }

private:
    wchar_t data_[4096]{};  // the system's own lists take some 600 characters
};

}  // namespace

TFontHandle FontForText(HDC dc, HFONT font, std::wstring_view text)
{
    assert(dc && font);
    TLacking missing = LackingIn(dc, font, text);
    if (!missing.Count) return {};

    LOGFONTW like{};
    wchar_t face[LF_FACESIZE]{};
    HGDIOBJ previous = SelectObject(dc, font);
    const bool known = GetObjectW(font, sizeof like, &like) && GetTextFaceW(dc, LF_FACESIZE, face);
    SelectObject(dc, previous);
    if (!known) return {};
    // The system's own fallback: where the linked families have what the font lacks, it draws
    // those characters from them.
    const TLinkedFamilies links(face);
    std::wstring_view family;
    for (const wchar_t* entry = links.First(); missing.Count && links.Next(entry, family);) {
        if (TFontHandle linked = Installed(dc, like, family))
            missing = LackingIn(dc, linked.get(), {missing.Chars, missing.Count});
    }
    if (!missing.Count) return {};
    // Else one family for the whole text: a linked one, or the first the system enumerates.
    TSearch search{dc, like, text, {}};
    for (const wchar_t* entry = links.First(); !search.Found && links.Next(entry, family);) search.Try(family);
    if (!search.Found) {
        LOGFONTW all{};
        all.lfCharSet = DEFAULT_CHARSET;
        EnumFontFamiliesExW(dc, &all, TryFamily, reinterpret_cast<LPARAM>(&search), 0);
    }
    return std::move(search.Found);
}
