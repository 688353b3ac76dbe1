// A foreign library released while memory runs out: the release cannot look at the threads in its
// code, so the library stays loaded rather than be taken from under them. A program of its own,
// for the allocation that this test makes fail is the whole program's.
#include <windows.h>

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "ForeignTransaction.h"
#include "QueryStatus.h"
#include "TestSupport.h"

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

using support::ProgramDir;

std::vector<HWND> NoWindows() { return {}; }

// The fixture's call starts a thread that runs in its code until the program ends; the release's
// first allocation, made to look for such threads, fails.
TEST(ForeignTransaction, ReleasedWithoutMemoryStaysLoadedForTheThreadInItsCode)
{
    const std::wstring path = ProgramDir() + L"fixtures\\thread_forever\\Vostrel.dll";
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
        failingAllocations = 1;
    }
    EXPECT_EQ(failingAllocations, 0) << "the release allocated nothing";
    failingAllocations = 0;
    EXPECT_TRUE(IsModuleMapped(module)) << "the library was unloaded under the thread running in its code";
    EXPECT_EQ(ThreadsInImage(module).size(), 1u) << "the thread in the library's code";
}

}  // namespace
