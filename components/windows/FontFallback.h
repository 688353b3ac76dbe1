// A font for a text that the font chosen for it cannot draw in full: characters of a script the
// chosen font has no glyphs for would otherwise show as boxes.
#pragma once

#include <windows.h>

#include <string_view>

#include "GdiObjects.h"

// Null where `font` draws every character of `text`: it has their glyphs, or the families the
// system links to it (FontLink\SystemLink) have those it lacks, and the system takes them from
// there. Otherwise a font made like `font` (height, weight, style) in an installed family that
// has every character: the first of the linked families that does, else the first the system
// enumerates; null again where none has them all. Looked up afresh on each call; `dc` keeps the
// font it had selected.
TFontHandle FontForText(HDC dc, HFONT font, std::wstring_view text);
