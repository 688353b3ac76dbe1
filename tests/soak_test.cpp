// Many clicks on one running Kestova: every one right, and nothing that grows. The number of
// clicks is KESTOVA_SOAK_CLICKS (1000 unless set).
#include <windows.h>

#include <gtest/gtest.h>
#include <psapi.h>

#include <cstdlib>
#include <string>

#include "KestovaUnderTest.h"

using namespace driver;

namespace {

int Clicks()
{
    const char* n = getenv("KESTOVA_SOAK_CLICKS");
    return n && atoi(n) > 0 ? atoi(n) : 1000;
}

std::string ReadWholeFile(const std::wstring& path)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {};
    std::string text;
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) text.append(buffer, n);
    CloseHandle(file);
    return text;
}

// Under Wine, the host process behind a Windows process: found by its command line, which names
// the sandbox. 0 where there is no /proc (Windows itself).
int UnixProcessOf(const std::string& marker)
{
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int pid = 0;
    do {
        int n = _wtoi(found.cFileName);
        if (n <= 0) continue;
        std::string cmdline = ReadWholeFile(L"Z:\\proc\\" + std::to_wstring(n) + L"\\cmdline");
        if (cmdline.find(marker) != std::string::npos && cmdline.find("Kestova.exe") != std::string::npos) pid = n;
    } while (!pid && FindNextFileW(search, &found));
    FindClose(search);
    return pid;
}

struct Usage {
    // What Windows tells; under Wine the handle count and private bytes read 0.
    DWORD Handles = 0;
    SIZE_T PrivateBytes = 0, WorkingSet = 0;
    // What the host tells of the process under Wine: private data, resident memory, open files.
    long long VmDataKb = -1, VmRssKb = -1, OpenFiles = -1;
};

long long StatusField(const std::string& status, const char* name)
{
    size_t at = status.find(name);
    return at == std::string::npos ? -1 : atoll(status.c_str() + at + strlen(name));
}

Usage Measure(const Process& p, int unixPid)
{
    Usage u;
    GetProcessHandleCount(p.Handle(), &u.Handles);
    PROCESS_MEMORY_COUNTERS_EX memory{sizeof memory};
    if (GetProcessMemoryInfo(p.Handle(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
        u.PrivateBytes = memory.PrivateUsage;
        u.WorkingSet = memory.WorkingSetSize;
    }
    if (unixPid) {
        std::wstring dir = L"Z:\\proc\\" + std::to_wstring(unixPid) + L"\\";
        std::string status = ReadWholeFile(dir + L"status");
        u.VmDataKb = StatusField(status, "VmData:");
        u.VmRssKb = StatusField(status, "VmRSS:");
        WIN32_FIND_DATAW found;
        HANDLE search = FindFirstFileW((dir + L"fd\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            u.OpenFiles = 0;
            do u.OpenFiles += found.cFileName[0] != L'.'; while (FindNextFileW(search, &found));
            FindClose(search);
        }
    }
    return u;
}

std::string Describe(const Usage& u)
{
    return "handles " + std::to_string(u.Handles) + ", private " + std::to_string(u.PrivateBytes / 1024) +
           " KiB, working set " + std::to_string(u.WorkingSet / 1024) + " KiB, VmData " + std::to_string(u.VmDataKb) +
           " KiB, VmRSS " + std::to_string(u.VmRssKb) + " KiB, open files " + std::to_string(u.OpenFiles);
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
