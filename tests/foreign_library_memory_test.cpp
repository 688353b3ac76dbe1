// A foreign library released while memory runs out: the release cannot look at the threads in its
// code, so the library stays loaded rather than be taken from under them. A program of its own,
// for the allocation that this test makes fail is the whole program's.
#include <windows.h>

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "Driver.h"
#include "ForeignTransaction.h"
#include "QueryStatus.h"

namespace {
// The number of allocations of this program's own code still to fail, as when memory has run out.
int failingAllocations = 0;
}  // namespace

// From the process's heap, as the C run time's own allocation is.
void* operator new(size_t size)
{
    if (failingAllocations > 0) {
        --failingAllocations;
        throw std::bad_alloc();
    }
    if (void* p = HeapAlloc(GetProcessHeap(), 0, size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept
{
    if (p) HeapFree(GetProcessHeap(), 0, p);
}
void operator delete(void* p, size_t) noexcept { ::operator delete(p); }

namespace {

using driver::FixtureLibrary;
using driver::WaitUntil;

std::vector<HWND> NoWindows() { return {}; }

// The fixture's call starts a thread that runs in its code for a second and a half; the
// release's first allocation, made to look for such threads, fails.
TEST(ForeignTransaction, ReleasedWithoutMemoryStaysLoadedForTheThreadInItsCode)
{
    const std::wstring path = FixtureLibrary(L"thread_left");
    HMODULE module = nullptr;
    {
        TForeignTransaction transaction(path.c_str(), {NoWindows, {}});
        ASSERT_TRUE(transaction) << "the fixture did not load";
        module = GetModuleHandleW(path.c_str());
        auto query = transaction.Procedure<TQueryStatusProc>(VOSTREL_EXPORT_NAME);
        ASSERT_NE(query, nullptr);
        int32_t product = 0;
        ASSERT_TRUE(transaction.Call(L"QueryStatus", query, int32_t(3), &product));
        ASSERT_EQ(product, 150);
        ASSERT_TRUE(WaitUntil([&] { return ThreadsInImage(module).size() == 1; }, 1000))
            << "the fixture's thread is not seen in its code";
        failingAllocations = 1;
    }
    EXPECT_EQ(failingAllocations, 0) << "the release allocated nothing";
    failingAllocations = 0;
    EXPECT_TRUE(IsModuleMapped(module)) << "the library was unloaded under the thread running in its code";
    // Not a second thread left at the end: Wine's exit can fault on one (docs/windows-and-wine.md).
    EXPECT_TRUE(WaitUntil([&] { return ThreadsInImage(module).empty(); }, 10000)) << "the fixture's thread did not end";
}

}  // namespace
