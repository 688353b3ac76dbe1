// Many clicks on one running Kestova: every one right, and nothing that grows. The number of
// clicks is KESTOVA_SOAK_CLICKS (1000 unless set).
//
// What grows is read from the best figure the system gives for another process, and the output
// says which one was used. Windows tells private bytes, handles and GDI and USER objects; Wine
// answers 0 for all four, so there the host's Unix process tells its private data (VmData) and
// open files, the process's own GDI handle table is counted (its 32-bit PEB points to it, or in a
// 64-bit prefix its 64-bit PEB), and so are its windows. A figure that cannot be read fails the
// test rather than reading as "no growth".
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "KestovaUnderTest.h"
#include "Usage.h"

using namespace driver;

namespace {

int Clicks()
{
    const char* n = getenv("KESTOVA_SOAK_CLICKS");
    return n && atoi(n) > 0 ? atoi(n) : 1000;
}

// Growth allowed from the end of the warm-up to the end of the run: well under what one small
// object (256 bytes, a brush) lost on every click of 900 would add.
constexpr long long MaxMemoryGrowthKb = 64;
constexpr long long MaxHandleGrowth = 4;
constexpr long long MaxObjectGrowth = 4;

struct Growth {
    std::string figure;  // what grows: "memory", "handles", "GDI objects", "USER objects"
    std::string source;  // how it was read
    long long before, after, bound;
    bool Exceeded() const { return after - before > bound; }
};

struct Figures {
    std::vector<Growth> growths;
    std::vector<std::string> unread;  // figures that neither the system nor the host could tell
    const Growth* Find(const std::string& figure) const
    {
        for (const auto& g : growths)
            if (g.figure == figure) return &g;
        return nullptr;
    }
};

// Each figure from its best source, or listed as unread.
Figures Compare(const Usage& b, const Usage& a)
{
    Figures f;
    if (b.PrivateBytes > 0 && a.PrivateBytes > 0)
        f.growths.push_back({"memory", "private bytes (GetProcessMemoryInfo), KiB", (long long)(b.PrivateBytes / 1024),
                             (long long)(a.PrivateBytes / 1024), MaxMemoryGrowthKb});
    else if (b.VmDataKb > 0 && a.VmDataKb > 0)
        f.growths.push_back({"memory", "VmData of the host's Unix process, KiB", b.VmDataKb, a.VmDataKb, MaxMemoryGrowthKb});
    else
        f.unread.push_back("memory: neither private bytes nor the Unix process's VmData");

    if (b.Handles > 0 && a.Handles > 0)
        f.growths.push_back({"handles", "kernel handles (GetProcessHandleCount)", b.Handles, a.Handles, MaxHandleGrowth});
    else if (b.OpenFiles > 0 && a.OpenFiles > 0)
        f.growths.push_back({"handles", "open files of the host's Unix process", b.OpenFiles, a.OpenFiles, 0});
    else
        f.unread.push_back("handles: neither the handle count nor the Unix process's open files");

    // A process with a window has GDI and USER objects; 0 means the system does not count them.
    if (b.GdiObjects > 0 && a.GdiObjects > 0)
        f.growths.push_back({"GDI objects", "GetGuiResources", b.GdiObjects, a.GdiObjects, MaxObjectGrowth});
    else if (b.GdiTableObjects > 0 && a.GdiTableObjects > 0)
        f.growths.push_back({"GDI objects",
                             std::string("entries in use of the process's GDI handle table, found through ") +
                                 a.GdiTableFrom,
                             b.GdiTableObjects, a.GdiTableObjects, MaxObjectGrowth});
    else
        f.unread.push_back("GDI objects: neither GetGuiResources nor the process's GDI handle table");
    if (b.UserObjects > 0 && a.UserObjects > 0)
        f.growths.push_back({"USER objects", "GetGuiResources", b.UserObjects, a.UserObjects, MaxObjectGrowth});
    else if (b.Windows > 0 && a.Windows > 0)
        f.growths.push_back({"USER objects", "windows of the process, counted by enumeration", b.Windows, a.Windows, 0});
    else
        f.unread.push_back("USER objects: neither GetGuiResources nor the process's windows");
    return f;
}

std::string Describe(const Figures& f)
{
    std::string text;
    for (const auto& g : f.growths)
        text += "  " + g.figure + " [" + g.source + "]: " + std::to_string(g.before) + " -> " + std::to_string(g.after) +
                " (growth " + std::to_string(g.after - g.before) + ", allowed " + std::to_string(g.bound) + ")\n";
    for (const auto& u : f.unread) text += "  unread: " + u + "\n";
    return text;
}

enum class Road { Real, AlternatingWithFault, Library };

// Clicks, and measures from the end of the warm-up to the end. library: for Road::Library, the
// fixture that stands in for Vostrel.dll on every click.
Figures Soak(const char* name, Road road, const std::wstring& library = L"", int clicks = Clicks())
{
    const int warmUp = clicks / 10;
    Kestova::Options options;
    if (road == Road::Library) options.library = library;
    Kestova k(name, options);
    EXPECT_TRUE(k.process->Started() && k.form && k.button) << "Kestova did not come up with its form and button";
    if (!k.button) return {};
    int unixPid = UnixProcessOf(k.box.Dir());
    const std::wstring faulting = FixtureLibrary(L"reads_null");
    Usage before;
    DWORD start = GetTickCount();
    for (int i = 0; i < clicks; ++i) {
        bool fault = road == Road::AlternatingWithFault && i % 2 == 1;
        if (road == Road::AlternatingWithFault) k.box.Put(fault ? faulting : RealLibrary(), L"app\\Vostrel.dll");
        HWND dialog = k.ClickForDialog();
        if (!dialog) {
            ADD_FAILURE() << "click " << i + 1 << ": no dialog";
            return {};
        }
        std::wstring text = MessageText(dialog);
        if (fault) {
            EXPECT_NE(text.find(L"an access violation"), std::wstring::npos) << "click " << i + 1 << ": " << Narrow(text);
        } else {
            EXPECT_EQ(text, StatusText + L"    1000") << "click " << i + 1;
        }
        ::testing::AssertionResult dismissed = k.Dismiss(dialog);
        if (!dismissed) {
            ADD_FAILURE() << "click " << i + 1 << ": " << dismissed.message();
            return {};
        }
        if (::testing::Test::HasFailure()) return {};
        if (i + 1 == warmUp) before = Measure(*k.process, unixPid);
        // A run that the test's time limit cuts short says how far it got.
        if ((i + 1) % 100 == 0) {
            std::printf("%s: %d clicks in %lu ms\n", name, i + 1, GetTickCount() - start);
            std::fflush(stdout);
        }
    }
    Usage after = Measure(*k.process, unixPid);
    DWORD ms = GetTickCount() - start;
    Figures figures = Compare(before, after);
    std::printf("%s: %d clicks in %lu ms (%lu ms each)\n  after %d: %s\n  after %d: %s\n%s", name, clicks, ms,
                ms / DWORD(clicks), warmUp, driver::Describe(before).c_str(), clicks, driver::Describe(after).c_str(),
                Describe(figures).c_str());
    std::fflush(stdout);

    EXPECT_EQ(k.process->TopLevelWindows().size(), 1u) << "visible top-level windows left over";
    EXPECT_TRUE(k.process->Dialogs().empty()) << "dialogs left over";
    PostMessageW(k.form, WM_CLOSE, 0, 0);
    EXPECT_EQ(k.process->WaitForExit(), 0u);
    return figures;
}

void ExpectNothingGrew(const Figures& f)
{
    for (const auto& u : f.unread) ADD_FAILURE() << "cannot be measured: " << u;
    for (const auto& g : f.growths)
        EXPECT_LE(g.after - g.before, g.bound) << g.figure << " grew from " << g.before << " to " << g.after
                                               << " [" << g.source << "]";
}

TEST(Soak, ManyClicksShowTheRightMessageAndLeakNothing)
{
    ExpectNothingGrew(Soak("soak_real", Road::Real));
}

TEST(Soak, ClicksAlternatingWithAFaultingLibraryLeakNothing)
{
    ExpectNothingGrew(Soak("soak_fault", Road::AlternatingWithFault));
}

// The measurement itself: a library that loses a little on every call is caught by the same
// figures and bounds.
TEST(Soak, ALibraryThatLosesMemoryAndAGdiObjectOnEveryCallIsCaught)
{
    Figures f = Soak("soak_leaks", Road::Library, FixtureLibrary(L"leaks"));
    if (::testing::Test::HasFailure()) return;
    const Growth* memory = f.Find("memory");
    ASSERT_NE(memory, nullptr) << "no memory figure";
    EXPECT_TRUE(memory->Exceeded()) << "2 KiB lost per call went unnoticed: " << memory->before << " -> "
                                    << memory->after << " [" << memory->source << "]";
    const Growth* gdi = f.Find("GDI objects");
    ASSERT_NE(gdi, nullptr) << "no figure for GDI objects";
    EXPECT_TRUE(gdi->Exceeded()) << "a brush lost per call went unnoticed: " << gdi->before << " -> " << gdi->after
                                 << " [" << gdi->source << "]";
}

// Kestova destroys the windows that a library leaves on its thread before it releases it, so the
// window that this one leaves on every call is gone each time: nothing grows.
TEST(Soak, ALibraryThatLeavesAWindowOnEveryCallLeavesNothing)
{
    Figures f = Soak("soak_leaks_window", Road::Library, FixtureLibrary(L"leaks_window"), std::max(Clicks() / 5, 10));
    if (::testing::Test::HasFailure()) return;
    ASSERT_NE(f.Find("USER objects"), nullptr) << "no figure for USER objects";
    ExpectNothingGrew(f);
}

}  // namespace
