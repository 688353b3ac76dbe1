// Vostrel.dll loaded at run time and called through TQueryStatusProc, as the host calls it.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "QueryStatus.h"
#include "TestSupport.h"

namespace {

using support::ProgramDir;

// One load of a library, released when it goes out of scope.
class Library {
public:
    // A failed load leaves module_ null, so the tests check get() or entry() before they call
    // anything.
    explicit Library(const std::wstring& path) : module_(LoadLibraryW(path.c_str())) {}
    ~Library() { if (module_) FreeLibrary(module_); }
    // Two copies would each call FreeLibrary for one load, so copying is ruled out.
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    HMODULE get() const { return module_; }
    // The cast goes through void* because a direct cast between unrelated function pointer types
    // draws compiler warnings. The pointer is good only while this Library keeps the module
    // loaded.
    TQueryStatusProc entry() const
    {
        return reinterpret_cast<TQueryStatusProc>(
            reinterpret_cast<void*>(GetProcAddress(module_, VOSTREL_EXPORT_NAME)));
    }

private:
    HMODULE module_;
};

// A full path, so the loader does not search other folders for a file of that name.
const std::wstring RealLibrary = ProgramDir() + VOSTREL_FILE_NAME;

// Written as numbers, so the source file's encoding cannot change the expected text. Eight
// characters and the terminator make nine elements, indexes 0 to 8.
constexpr wchar_t ExpectedText[] = {0x30C6, 0x30B9, 0x30C8, 0x0044, 0x004C, 0x004C, 0x95A2, 0x6570, 0};

::testing::AssertionResult IsStatusText(const wchar_t* text)
{
    if (!text) return ::testing::AssertionFailure() << "expected the status text, got a null address";
    // The terminator is compared too: a longer text fails at index 8, and a shorter one fails at
    // its own terminator, before anything past it is read.
    for (size_t i = 0; i < std::size(ExpectedText); ++i) {
        if (text[i] != ExpectedText[i])
            return ::testing::AssertionFailure() << "code unit " << i << ": expected U+" << std::hex
                                                 << unsigned(ExpectedText[i]) << ", got U+"
                                                 << unsigned(text[i]);
    }
    return ::testing::AssertionSuccess();
}

// Calls fn(value, product) and reports how far the stack pointer moved across the call
// instruction itself: 0 for a cdecl callee, 8 for one that removes its own arguments.
int32_t StackMoveAcrossCall(TQueryStatusProc fn, int32_t value, int32_t* product, const wchar_t** result)
{
    const wchar_t* returned;
    int32_t moved;
    // The arguments go on right to left, 8 bytes in all. esi keeps esp as it was just before the
    // call, since a callee must preserve esi. Afterwards ecx receives the difference, and esp is
    // set to esi + 8, which is right whether or not the callee removed the arguments. The inputs
    // must be in registers: an operand addressed from esp would be misread after the first push.
    asm volatile("pushl %[product]\n\t"
                 "pushl %[value]\n\t"
                 "movl %%esp, %%esi\n\t"
                 "call *%[fn]\n\t"
                 "movl %%esp, %%ecx\n\t"
                 "subl %%esi, %%ecx\n\t"
                 "leal 8(%%esi), %%esp\n\t"
                 : "=a"(returned), "=c"(moved)
                 : [fn] "r"(fn), [value] "r"(value), [product] "r"(product)
                 : "esi", "edx", "memory", "cc");
    *result = returned;
    return moved;
}

TEST(QueryStatus, StoresFiftyTimesValueWrappingModulo2To32)
{
    Library lib(RealLibrary);
    ASSERT_NE(lib.get(), nullptr) << "LoadLibraryW failed with error " << GetLastError();
    TQueryStatusProc query = lib.entry();
    ASSERT_NE(query, nullptr) << "no export named " << VOSTREL_EXPORT_NAME;

    // The wrapped products, worked out: 42949673 * 50 = 2147483650, less 2^32 is -2147483646.
    // INT32_MAX * 50 = 25 * 2^32 - 50, which leaves -50; it is computed unsigned because signed
    // overflow is undefined.
    const struct { int32_t value; int32_t product; } cases[] = {
        {20, 1000},
        {0, 0},
        {-3, -150},
        {1, 50},
        {42949672, 2147483600},                  // the largest that fits
        {42949673, int32_t(2147483650LL - 4294967296LL)},  // the smallest positive that wraps
        {-42949673, int32_t(-2147483650LL + 4294967296LL)},
        {INT32_MAX, int32_t(uint32_t(INT32_MAX) * 50u)},
        {INT32_MIN, 0},                           // -2^31 * 50 = -25 * 2^32
    };
    for (const auto& c : cases) {
        // Different starting contents show that the product is stored, not added to or merged with
        // what was there.
        for (int32_t before : {0, -1, 0x55555555, INT32_MIN}) {
            SCOPED_TRACE("Value " + std::to_string(c.value) + ", Product held " + std::to_string(before));
            int32_t product = before;
            const wchar_t* text = query(c.value, &product);
            EXPECT_EQ(product, c.product);
            EXPECT_TRUE(IsStatusText(text));
        }
    }
}

TEST(QueryStatus, ReturnsTheSameConstantTextOnEveryCall)
{
    Library lib(RealLibrary);
    ASSERT_NE(lib.entry(), nullptr);
    int32_t product = 0;
    const wchar_t* first = lib.entry()(20, &product);
    for (int i = 0; i < 100; ++i) {
        int32_t again = 0;
        // Both sides are pointers, so this compares addresses, not characters.
        EXPECT_EQ(lib.entry()(20, &again), first) << "call " << i;
        EXPECT_EQ(again, 1000) << "call " << i;
    }
    // Read-only data: the text lies in a section that cannot be written.
    MEMORY_BASIC_INFORMATION info{};
    ASSERT_NE(VirtualQuery(first, &info, sizeof info), 0u);
    // PAGE_WRITECOPY counts as writable, since a write there succeeds on a private copy of the
    // page.
    EXPECT_EQ(info.Protect & (PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READWRITE), 0u)
        << "page protection 0x" << std::hex << info.Protect;
}

TEST(QueryStatus, BehavesTheSameAfterReleaseAndReload)
{
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("load " + std::to_string(round + 1));
        {
            // The inner block ends this object's life before the module check below it.
            // GetModuleHandleW takes no reference of its own, so it cannot keep the library
            // loaded.
            Library lib(RealLibrary);
            ASSERT_NE(lib.entry(), nullptr);
            int32_t product = 7;
            EXPECT_TRUE(IsStatusText(lib.entry()(20, &product)));
            EXPECT_EQ(product, 1000);
        }
        EXPECT_EQ(GetModuleHandleW(VOSTREL_FILE_NAME), nullptr) << "still loaded after its release";
    }
}

// Values run from 0 to 159999, so the largest product is 7999950 and the check in Work cannot
// overflow.
constexpr int Threads = 8, Calls = 20000;
// One per thread. wrong is written by its own thread and read after the wait, so it needs no lock.
struct Worker { TQueryStatusProc query; int first; int wrong; };

DWORD WINAPI Work(void* param)
{
    auto& w = *static_cast<Worker*>(param);
    for (int32_t value = w.first; value < w.first + Calls; ++value) {
        int32_t product = 0;
        const wchar_t* text = w.query(value, &product);
        if (product != value * 50 || text[0] != ExpectedText[0] || text[8] != 0) ++w.wrong;
    }
    return 0;
}

TEST(QueryStatus, ConcurrentCallersAllGetTheirOwnProducts)
{
    Library lib(RealLibrary);
    TQueryStatusProc query = lib.entry();
    ASSERT_NE(query, nullptr);
    Worker workers[Threads];
    HANDLE threads[Threads];
    for (int t = 0; t < Threads; ++t) {
        // Thread 3, for example, takes the values 60000 to 79999. As the ranges do not overlap, a
        // product that leaked from another thread would show as wrong.
        workers[t] = {query, t * Calls, 0};
        threads[t] = CreateThread(nullptr, 0, Work, &workers[t], 0, nullptr);
        ASSERT_NE(threads[t], nullptr) << "CreateThread failed with error " << GetLastError();
    }
    // TRUE waits until all the threads have ended, for at most 60 seconds.
    EXPECT_EQ(WaitForMultipleObjects(Threads, threads, TRUE, 60000), WAIT_OBJECT_0);
    for (int t = 0; t < Threads; ++t) {
        CloseHandle(threads[t]);
        EXPECT_EQ(workers[t].wrong, 0) << "wrong results on thread " << t;
    }
}

TEST(CallingConvention, CalleeLeavesItsArgumentsToTheCaller)
{
    Library lib(RealLibrary);
    ASSERT_NE(lib.entry(), nullptr);
    int32_t product = 0;
    const wchar_t* text = nullptr;
    EXPECT_EQ(StackMoveAcrossCall(lib.entry(), 20, &product, &text), 0)
        << "bytes the callee removed from the stack";
    EXPECT_EQ(product, 1000);
    EXPECT_TRUE(IsStatusText(text));
}

// The check above is able to fail: a callee built with __stdcall removes its 8 bytes itself.
TEST(CallingConvention, CheckDetectsACalleeThatRemovesItsArguments)
{
    Library lib(ProgramDir() + L"" FIXTURES_DIR "\\stdcall\\" VOSTREL_FILE_NAME);
    ASSERT_NE(lib.entry(), nullptr) << "stdcall fixture not loadable, error " << GetLastError();
    int32_t product = 0;
    const wchar_t* text = nullptr;
    // The 8 bytes are the 4 of the value and the 4 of the pointer. The test can go on after such a
    // callee because StackMoveAcrossCall resets esp itself.
    EXPECT_EQ(StackMoveAcrossCall(lib.entry(), 20, &product, &text), 8);
    EXPECT_EQ(product, 1000);
}

}  // namespace
