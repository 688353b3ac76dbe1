// Places and sizes of windows.
#pragma once

#include <windows.h>

// The top left corner of a rectangle of the given size centred in an area: integer division, so
// an odd pixel left over goes right and down.
constexpr POINT CentredIn(const RECT& area, SIZE size)
{
    return {area.left + (area.right - area.left - size.cx) / 2, area.top + (area.bottom - area.top - size.cy) / 2};
}
