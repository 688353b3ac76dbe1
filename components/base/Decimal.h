// Integers in decimal: a minus sign for negatives, then the digits, no leading zeros, no grouping.
// Written out here: std::to_string would bring the C library's whole printf into every program,
// and std::to_chars a table of every pair of digits, for the few numbers that messages show.
#pragma once

#include <concepts>
#include <iterator>
#include <limits>
#include <string>
#include <type_traits>

// Numbers as wide as a long at most, which on 32-bit Windows is all that the program shows:
// wider ones would bring the run time's 64-bit division into the program for them.
template <class Char = char, std::integral Int>
std::basic_string<Char> Decimal(Int n)
{
    static_assert(sizeof(Int) <= sizeof(long), "a number wider than a long");
    bool negative = false;
    auto magnitude = static_cast<unsigned long>(n);
    if constexpr (std::is_signed_v<Int>) {
        negative = n < 0;
        if (negative) magnitude = 0ul - magnitude;  // exact for the most negative number too
    }
    Char digits[std::numeric_limits<unsigned long>::digits10 + 2];  // the digits and a sign at most
    Char* const end = std::end(digits);
    Char* first = end;
    do {
        *--first = Char('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude);
    if (negative) *--first = Char('-');
    return std::basic_string<Char>(first, end);
}
