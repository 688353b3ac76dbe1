// The base layer's pieces of message texts: numbers in decimal, and texts joined from parts.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

#include "Decimal.h"
#include "Join.h"
#include "TestSupport.h"

namespace {

using support::Narrow;

// The table holds the limits where a conversion through the wrong type would show. INT_MIN has no
// positive counterpart in int, so negating it there would overflow. DWORD 0x80070005 lies above
// INT_MAX and would come out as -2147024891 if taken as signed. The unsigned char must appear as a
// number, not as a character.
TEST(Decimal, WritesEveryNumberOfEachWidthAndSignedness)
{
    const struct {
        const char* name;
        std::string actual, expected;
    } cases[] = {
        {"int 0", Decimal(0), "0"},
        {"int -1", Decimal(-1), "-1"},
        {"int min", Decimal(INT_MIN), "-2147483648"},
        {"int max", Decimal(INT_MAX), "2147483647"},
        {"unsigned max", Decimal(UINT_MAX), "4294967295"},
        {"DWORD max", Decimal(DWORD(0xFFFFFFFF)), "4294967295"},
        {"DWORD error", Decimal(DWORD(0x80070005)), "2147942405"},
        {"long min", Decimal(LONG_MIN), "-2147483648"},
        {"size_t", Decimal(size_t(1) << 20), "1048576"},
        {"int32_t", Decimal(int32_t(-20)), "-20"},
        {"short", Decimal(short(-32768)), "-32768"},
        {"unsigned char", Decimal(static_cast<unsigned char>(255)), "255"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
    // Wide results are narrowed so that a failure prints readable text.
    EXPECT_EQ(Narrow(Decimal<wchar_t>(UINT_MAX)), "4294967295");
    EXPECT_EQ(Narrow(Decimal<wchar_t>(INT_MIN)), "-2147483648");
}

// The empty list names its element type because bare braces would not say which character type is
// meant. The temporary from Decimal(42) lives until the full expression ends, so its text is still
// there while Join copies it. The thirty-digit case outgrows the in-place buffer of common
// std::string implementations.
TEST(Join, MakesOneTextOfThePartsInTheirOrder)
{
    const std::string owned = "owned";
    const struct {
        const char* name;
        std::string actual, expected;
    } cases[] = {
        {"none", Join(std::initializer_list<std::string_view>{}), ""},
        {"one", Join({"one"}), "one"},
        {"empty parts", Join({"", "b", ""}), "b"},
        {"in order", Join({"a", "bc", "def"}), "abcdef"},
        {"a string and a temporary", Join({owned, " ", Decimal(42), "."}), "owned 42."},
        {"longer than a short string", Join({"0123456789", "0123456789", "0123456789"}),
         "012345678901234567890123456789"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.name;
    EXPECT_EQ(Narrow(Join({L"QueryStatus", L" in ", L"Vostrel.dll"})), "QueryStatus in Vostrel.dll");
}

}  // namespace
