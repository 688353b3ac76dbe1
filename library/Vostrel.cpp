// Vostrel.dll: the status library. No start-up code of its own; the run time's DLL entry is enough.
#include "QueryStatus.h"

namespace {
constexpr wchar_t StatusText[] = VOSTREL_STATUS_TEXT;
static_assert(sizeof(StatusText) / sizeof(StatusText[0]) == 9, "8 code units and a NUL");
}

extern "C" const wchar_t* __cdecl QueryStatus(int32_t Value, int32_t* Product)
{
    // Unsigned arithmetic wraps by definition; the conversion back is modular in C++20.
    *Product = static_cast<int32_t>(static_cast<uint32_t>(Value) * 50u);
    return StatusText;
}
