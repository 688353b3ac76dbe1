// Integers in decimal: a minus sign for negatives, then the digits, no leading zeros, no grouping.
// (std::to_chars for integers lives in the header; std::to_string would bring the C library's
// whole printf into every program.)
#pragma once

#include <charconv>
#include <string>

template <class Char = char>
std::basic_string<Char> Decimal(long long n)
{
    char digits[24];  // 19 digits and a sign at most
    char* end = std::to_chars(digits, digits + sizeof digits, n).ptr;
    return std::basic_string<Char>(digits, end);
}
