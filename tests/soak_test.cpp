// Many clicks on one running Kestova: every one right, and nothing that grows. The number of
// clicks is KESTOVA_SOAK_CLICKS (1000 unless set).
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "KestovaUnderTest.h"
#include "Usage.h"

using namespace driver;

namespace {

int Clicks()
{
    const char* n = getenv("KESTOVA_SOAK_CLICKS");
    return n && atoi(n) > 0 ? atoi(n) : 1000;
}

// Growth allowed from the end of the warm-up to the end of the run.
constexpr long long MaxGrowthKb = 1024;
constexpr long long MaxHandleGrowth = 4;

void Soak(const char* name, bool alternateWithFault)
{
    const int clicks = Clicks(), warmUp = clicks / 10;
    Kestova k(name);
    ASSERT_STARTED(k);
    int unixPid = UnixProcessOf(name);
    const std::wstring faulting = FixtureLibrary(L"reads_null");
    Usage before;
    DWORD start = GetTickCount();
    for (int i = 0; i < clicks; ++i) {
        bool fault = alternateWithFault && i % 2 == 1;
        if (alternateWithFault) k.box.Put(fault ? faulting : RealLibrary(), L"app\\Vostrel.dll");
        HWND dialog = k.ClickForDialog();
        ASSERT_NE(dialog, nullptr) << "click " << i + 1 << ": no dialog";
        std::wstring text = MessageText(dialog);
        if (fault) {
            ASSERT_NE(text.find(L"an access violation"), std::wstring::npos) << "click " << i + 1 << ": " << Narrow(text);
        } else {
            ASSERT_EQ(text, StatusText + L"    1000") << "click " << i + 1;
        }
        ASSERT_TRUE(k.Dismiss(dialog)) << "click " << i + 1;
        if (i + 1 == warmUp) before = Measure(*k.process, unixPid);
    }
    Usage after = Measure(*k.process, unixPid);
    DWORD ms = GetTickCount() - start;
    std::printf("%s: %d clicks in %lu ms (%lu ms each)\n  after %d: %s\n  after %d: %s\n", name, clicks, ms,
                ms / DWORD(clicks), warmUp, Describe(before).c_str(), clicks, Describe(after).c_str());

    EXPECT_LE(long(after.Handles) - long(before.Handles), MaxHandleGrowth) << "handles";
    EXPECT_LE((long long)(after.PrivateBytes / 1024) - (long long)(before.PrivateBytes / 1024), MaxGrowthKb) << "private bytes";
    if (unixPid) {
        EXPECT_LE(after.VmDataKb - before.VmDataKb, MaxGrowthKb) << "VmData of the host process";
        EXPECT_LE(after.OpenFiles - before.OpenFiles, 0) << "open files of the host process";
    } else {
        EXPECT_GT(before.Handles, 0u) << "neither Windows nor the host told the handle count";
    }
    EXPECT_EQ(k.process->TopLevelWindows().size(), 1u) << "visible top-level windows left over";
    EXPECT_TRUE(k.process->Dialogs().empty()) << "dialogs left over";
    PostMessageW(k.form, WM_CLOSE, 0, 0);
    EXPECT_EQ(k.process->WaitForExit(), 0u);
}

TEST(Soak, ManyClicksShowTheRightMessageAndLeakNothing) { Soak("soak_real", false); }
TEST(Soak, ClicksAlternatingWithAFaultingLibraryLeakNothing) { Soak("soak_fault", true); }

}  // namespace
