// Integers in decimal: a minus sign for negatives, then the digits, no leading zeros, no grouping.
// (std::to_string would bring the C library's whole printf into every program.)
#pragma once

#include <string>

template <class Char = char>
std::basic_string<Char> Decimal(long long n)
{
    Char digits[24];
    Char* end = digits + 24;
    Char* p = end;
    unsigned long long u = n < 0 ? 0ull - static_cast<unsigned long long>(n) : static_cast<unsigned long long>(n);
    do {
        *--p = Char('0' + u % 10);
        u /= 10;
    } while (u);
    if (n < 0) *--p = Char('-');
    return std::basic_string<Char>(p, end);
}
