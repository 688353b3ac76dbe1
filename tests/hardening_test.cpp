// The stack protector is on in our code: a write past the end of a local array ends the process
// when the function returns, by libssp's trap (an illegal instruction), before the overwritten
// stack is used. Without the canary the same write goes unnoticed or faults elsewhere.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>

namespace {

// Not inlined, and with a local array, so that it gets a canary of its own.
__attribute__((noinline)) int FillLocalArray(size_t count)
{
    char buffer[16];
    char* volatile p = buffer;  // the compiler cannot see how far the loop writes
    for (size_t i = 0; i < count; ++i) p[i] = char(i + 1);
    return buffer[0];
}

TEST(StackProtector, WritesWithinTheArrayAreLeftAlone)
{
    EXPECT_EQ(FillLocalArray(sizeof(char[16])), 1);
}

TEST(StackProtectorDeathTest, WritePastALocalArrayEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct { const char* name; size_t count; } cases[] = {
        {"one byte past the end", 17},
        {"four bytes past the end", 20},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(FillLocalArray(c.count), ::testing::ExitedWithCode(int(STATUS_ILLEGAL_INSTRUCTION)), "")
            << "expected libssp's trap (an illegal instruction, 0xC000001D)";
    }
}

}  // namespace
