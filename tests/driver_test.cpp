// The driver itself: what it answers when it cannot look, so that checks built on it cannot pass
// without looking.
#include <windows.h>

#include <winternl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <stdexcept>

#include "KestovaUnderTest.h"

using namespace driver;

namespace {

// Vostrel.dll looked up in Kestova's modules: the look-up fails, rather than answer either way.
void ExpectLookUpFails(const Kestova& k, const char* what)
{
    try {
        bool loaded = k.process->HasModule(Library);
        ADD_FAILURE() << "the look-up answered " << (loaded ? "\"loaded\"" : "\"not loaded\"") << " for " << what
                      << ", instead of failing";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("cannot be listed"), std::string::npos) << e.what();
    }
}

TEST(Driver, ModuleLookUpOfAProcessThatHasEndedFailsInsteadOfAnsweringNotLoaded)
{
    Kestova k("driver_ended");
    ASSERT_STARTED(k);
    EXPECT_TRUE(k.process->HasModule(L"Kestova.exe")) << "a running process lists its own program";
    PostMessageW(k.form, WM_CLOSE, 0, 0);
    ASSERT_EQ(k.process->WaitForExit(), 0u);
    ExpectLookUpFails(k, "a process that has ended");
}

// A loader's list read while a module comes or goes can lead anywhere, round and round too: the
// look-up gives up and fails rather than follow it for ever. Here the first entry is made to
// point at itself in the lists by load and by memory order.
TEST(Driver, ModuleLookUpOfALoaderListThatGoesRoundFailsInsteadOfFollowingItForEver)
{
    Kestova k("driver_round");
    ASSERT_STARTED(k);
    const HANDLE process = k.process->Handle();
    PEB peb{};
    PEB_LDR_DATA ldr{};
    ASSERT_TRUE(ReadAt(process, PebOf(process), peb) && ReadAt(process, peb.Ldr, ldr))
        << "Kestova's loader data cannot be read: error " << GetLastError();
    LIST_ENTRY* byMemory = ldr.InMemoryOrderModuleList.Flink;
    auto* entry = reinterpret_cast<LIST_ENTRY*>(reinterpret_cast<char*>(byMemory) -
                                                offsetof(LDR_DATA_TABLE_ENTRY, InMemoryOrderLinks));
    // The list by load order is the entry's first field.
    ASSERT_TRUE(WriteProcessMemory(process, &entry->Flink, &entry, sizeof entry, nullptr) &&
                WriteProcessMemory(process, &byMemory->Flink, &byMemory, sizeof byMemory, nullptr))
        << "error " << GetLastError();
    ExpectLookUpFails(k, "a list that goes round");
    // Its loader's list is no longer one to run with.
    TerminateProcess(process, 1);
    EXPECT_EQ(k.process->WaitForExit(), 1u);
}

// When 'process' was made, as GetProcessTimes tells it.
FILETIME MadeAt(HANDLE process)
{
    FILETIME made{}, ended{}, kernel{}, user{};
    EXPECT_TRUE(GetProcessTimes(process, &made, &ended, &kernel, &user)) << "error " << GetLastError();
    return made;
}

bool Lists(const std::vector<DWORD>& ids, DWORD id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

TEST(Driver, ChildrenOfAProcessAreTheProcessesItStarted)
{
    Kestova k("driver_child");
    ASSERT_STARTED(k);
    const std::vector<DWORD> children = ChildProcesses(GetCurrentProcess());
    EXPECT_EQ(children, std::vector<DWORD>{k.process->Id()})
        << "the test started one process, Kestova (" << k.process->Id() << "), and " << children.size()
        << " are listed";
}

// Ids are given again once a process has gone: a process that names the id as its parent's but
// was made before the process that has the id now is not that one's child.
TEST(Driver, AProcessMadeBeforeTheOneThatHasItsParentsIdIsNotItsChild)
{
    Kestova k("driver_reused_id");
    ASSERT_STARTED(k);
    FILETIME childMade = MadeAt(k.process->Handle());
    const DWORD parent = GetCurrentProcessId();
    struct {
        int64_t parentMadeAfterChild;  // in 100 ns
        bool listed;
    } const cases[] = {{-10'000'000, true}, {0, true}, {1, false}, {10'000'000, false}};
    for (const auto& c : cases) {
        ULARGE_INTEGER t{{childMade.dwLowDateTime, childMade.dwHighDateTime}};
        t.QuadPart += c.parentMadeAfterChild;
        const FILETIME parentMade{t.LowPart, t.HighPart};
        EXPECT_EQ(Lists(ChildProcesses(parent, parentMade), k.process->Id()), c.listed)
            << "the parent made " << c.parentMadeAfterChild << " x 100 ns after its child: expected "
            << (c.listed ? "listed" : "not listed");
    }
}

}  // namespace
