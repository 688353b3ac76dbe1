// Integers in decimal: a minus sign for negatives, then the digits, no leading zeros, no grouping.
// (std::to_chars for integers lives in the header; std::to_string would bring the C library's
// whole printf into every program.)
#pragma once

#include <charconv>
#include <concepts>
#include <limits>
#include <string>
#include <type_traits>

// Numbers as wide as a long at most, which on 32-bit Windows is all that the program shows:
// wider ones would bring the run time's 64-bit division into the program for them.
template <class Char = char, std::integral Int>
std::basic_string<Char> Decimal(Int n)
{
    static_assert(sizeof(Int) <= sizeof(long), "a number wider than a long");
    using Word = std::conditional_t<std::is_signed_v<Int>, long, unsigned long>;
    char digits[std::numeric_limits<unsigned long>::digits10 + 2];  // the digits and a sign at most
    char* end = std::to_chars(digits, digits + sizeof digits, Word(n)).ptr;
    return std::basic_string<Char>(digits, end);
}
