// A foreign library released while memory runs out: the release cannot look at the threads in its
// code, so the library stays loaded rather than be taken from under them. A program of its own,
// for the allocation that this test makes fail is the whole program's.
#include <windows.h>

#include <gtest/gtest.h>

#include <new>
#include <string>

#include "ForeignLibrary.h"
#include "QueryStatus.h"
#include "TestSupport.h"

namespace {
// While set, every allocation of this program's own code fails, as when memory has run out.
bool failAllocations = false;
}  // namespace

// From the process's heap, as the C run time's own allocation is.
void* operator new(size_t size)
{
    if (!failAllocations)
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

// The fixture's call starts a thread that runs in its code until the program ends.
TEST(ForeignLibrary, ReleasedWithoutMemoryStaysLoadedForTheThreadInItsCode)
{
    const std::wstring path = ProgramDir() + L"fixtures\\thread_forever\\Vostrel.dll";
    HMODULE module = nullptr;
    {
        TForeignLibrary library(path.c_str());
        ASSERT_TRUE(library) << "the fixture did not load";
        module = library.Handle();
        auto query = library.Procedure<TQueryStatusProc>(VOSTREL_EXPORT_NAME);
        ASSERT_NE(query, nullptr);
        int32_t product = 0;
        query(3, &product);
        ASSERT_EQ(product, 150);
        failAllocations = true;
    }
    failAllocations = false;
    EXPECT_TRUE(IsModuleMapped(module)) << "the library was unloaded under the thread running in its code";
    EXPECT_EQ(ThreadsInImage(module).size(), 1u) << "the thread in the library's code";
}

}  // namespace
