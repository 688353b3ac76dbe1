// The guarded call into foreign code: what comes back on a fault, which registers survive it,
// the callee's own handler during the unwind, and the stack pointer check.
#include <windows.h>

#include <gtest/gtest.h>

#include "QueryStatus.h"
#include "SafeCall.h"

namespace {

// As the guard's frame is laid out.
struct Frame {
    int32_t StackMoved;
    uint32_t Faulted;
    EXCEPTION_RECORD Exception;
};

}  // namespace

extern "C" {
uint32_t guard_call2(const void* entry, uint32_t a1, uint32_t a2, Frame* frame);
const wchar_t* __cdecl clobber_and_fault(int32_t, int32_t*);
const wchar_t* __cdecl fault_under_own_handler(int32_t, int32_t*);
uint32_t call_with_known_registers(const void* entry, Frame* frame);

int CalleeSearches = 0, CalleeUnwinds = 0;
EXCEPTION_DISPOSITION __cdecl callee_handler(EXCEPTION_RECORD* e, void*, CONTEXT*, void*)
{
    ++(e->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND) ? CalleeUnwinds : CalleeSearches);
    return ExceptionContinueSearch;
}
}

namespace {

void* ExceptionListHead()
{
    void* head;
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

const wchar_t* __cdecl Conforming(int32_t value, int32_t* product)
{
    *product = value * 50;
    return L"fine";
}

const wchar_t* __cdecl Raises(int32_t, int32_t*)
{
    const ULONG_PTR parameters[] = {7};
    RaiseException(0xE0ABCDEF, 0, 1, parameters);
    return L"raised";
}

extern "C" __declspec(noinline) const wchar_t* __stdcall RemovesItsArguments(int32_t value, int32_t* product)
{
    *product = value * 50;
    return L"stdcall";
}

TEST(GuardedCall, PassesArgumentsAndResultOfAConformingCallee)
{
    void* head = ExceptionListHead();
    int32_t product = 0;
    const wchar_t* text = GuardedCall(L"Conforming", &Conforming, int32_t(20), &product);
    EXPECT_STREQ(text, L"fine");
    EXPECT_EQ(product, 1000);
    EXPECT_EQ(ExceptionListHead(), head) << "FS:[0] after a normal return";
}

TEST(GuardedCall, TurnsAStructuredExceptionIntoEExternal)
{
    void* head = ExceptionListHead();
    int32_t product = 0;
    try {
        GuardedCall(L"Raises", &Raises, int32_t(20), &product);
        ADD_FAILURE() << "no exception";
    } catch (const EExternal& e) {
        EXPECT_EQ(e.Code, 0xE0ABCDEFu);
        std::wstring text = e.Message();
        EXPECT_NE(text.find(L"Raises in guard_test.exe failed with exception 0xE0ABCDEF"), std::wstring::npos)
            << WideToUtf8(text);
        EXPECT_NE(text.find(L"with 1 parameter: 0x00000007"), std::wstring::npos) << WideToUtf8(text);
    }
    EXPECT_EQ(ExceptionListHead(), head) << "FS:[0] after a fault";
    // And the guard is as good as new.
    EXPECT_STREQ(GuardedCall(L"Conforming", &Conforming, int32_t(1), &product), L"fine");
}

TEST(GuardedCall, CallerFindsItsRegistersIntactAfterAFault)
{
    Frame frame{};
    uint32_t changed = call_with_known_registers(reinterpret_cast<const void*>(&clobber_and_fault), &frame);
    EXPECT_EQ(frame.Faulted, 1u);
    EXPECT_EQ(frame.Exception.ExceptionCode, uint32_t(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(changed, 0u) << "registers that came back changed (1 EBX, 2 ESI, 4 EDI, 8 EBP)";

    frame = {};
    changed = call_with_known_registers(reinterpret_cast<const void*>(&Conforming), &frame);
    EXPECT_EQ(frame.Faulted, 0u);
    EXPECT_EQ(changed, 0u) << "after a normal return";
}

TEST(GuardedCall, UnwindsTheCalleesOwnHandlerBeforeResuming)
{
    void* head = ExceptionListHead();
    CalleeSearches = CalleeUnwinds = 0;
    Frame frame{};
    guard_call2(reinterpret_cast<const void*>(&fault_under_own_handler), 0, 0, &frame);
    EXPECT_EQ(frame.Faulted, 1u);
    EXPECT_EQ(CalleeSearches, 1) << "the callee's handler is asked first";
    EXPECT_EQ(CalleeUnwinds, 1) << "and unwound once";
    EXPECT_EQ(ExceptionListHead(), head) << "FS:[0] after the unwind";
}

TEST(GuardedCall, CatchesACalleeThatRemovesItsOwnArguments)
{
    int32_t product = 0;
    auto entry = reinterpret_cast<TQueryStatusProc>(reinterpret_cast<void*>(&RemovesItsArguments));
    try {
        GuardedCall(L"QueryStatus", entry, int32_t(20), &product);
        ADD_FAILURE() << "no exception";
    } catch (const ECallingConvention& e) {
        EXPECT_EQ(e.BytesRemoved, 8);
        EXPECT_NE(e.Message().find(L"removed 8 bytes of its arguments from the stack: it does not use the C calling convention"),
                  std::wstring::npos) << WideToUtf8(e.Message());
    }
    EXPECT_EQ(product, 1000) << "the callee ran";
}

TEST(ExceptionCodeName, NamesTheCommonCodes)
{
    const struct { DWORD code; const wchar_t* name; } cases[] = {
        {EXCEPTION_ACCESS_VIOLATION, L"an access violation (0xC0000005)"},
        {EXCEPTION_INT_DIVIDE_BY_ZERO, L"an integer division by zero (0xC0000094)"},
        {EXCEPTION_STACK_OVERFLOW, L"a stack overflow (0xC00000FD)"},
        {0xE06D7363, L"a Visual C++ exception (0xE06D7363)"},
        {0x12345678, L"exception 0x12345678"},
    };
    for (const auto& c : cases) EXPECT_EQ(ExceptionCodeName(c.code), c.name) << std::hex << c.code;
}

}  // namespace
