// The driver itself: what it answers when it cannot look, so that checks built on it cannot pass
// without looking.
#include <windows.h>

#include <gtest/gtest.h>

#include <stdexcept>

#include "KestovaUnderTest.h"

using namespace driver;

namespace {

TEST(Driver, ModuleLookUpOfAProcessThatHasEndedFailsInsteadOfAnsweringNotLoaded)
{
    Kestova k("driver_ended");
    ASSERT_STARTED(k);
    EXPECT_TRUE(k.process->HasModule(L"Kestova.exe")) << "a running process lists its own program";
    PostMessageW(k.form, WM_CLOSE, 0, 0);
    ASSERT_EQ(k.process->WaitForExit(), 0u);
    try {
        bool loaded = k.process->HasModule(Library);
        ADD_FAILURE() << "the look-up answered " << (loaded ? "\"loaded\"" : "\"not loaded\"")
                      << " for a process that has ended, instead of failing";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot be listed"), std::string::npos) << e.what();
    }
}

}  // namespace
