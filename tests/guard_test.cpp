// The guarded call into foreign code: what comes back on a fault, the processor state that the
// caller gets back whatever the callee did, the callee's own handlers during the unwind, the stack
// pointer and register checks, stack overflows, and the returned text read under the guard.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "GuardFrame.h"
#include "QueryStatus.h"
#include "SafeCall.h"

extern "C" {
// These callees share the signature of Conforming below, an integer and a pointer to an integer,
// so the same guarded call fits them. The C linkage keeps their names free of C++ mangling.
const wchar_t* __cdecl clobber_and_fault(int32_t, int32_t*);
const wchar_t* __cdecl fault_under_own_handler(int32_t, int32_t*);
// Calls 'entry' through the guard with known values in the registers that a callee must keep, and
// returns a mask of those that came back changed: 1 EBX, 2 ESI, 4 EDI, 8 EBP. A result of 5 would
// mean EBX and EDI.
uint32_t call_with_known_registers(const void* entry, uint32_t a1, GuardFrame* frame);
const wchar_t* __cdecl clobber_registers(int32_t which, int32_t*);
const wchar_t* __cdecl leave_state(int32_t what, int32_t*);
const wchar_t* __cdecl overflow_stack(int32_t, int32_t*);
const wchar_t* __cdecl fault_in_own_unwind(int32_t, int32_t*);
const wchar_t* __cdecl read_at(int32_t address, int32_t*);
const wchar_t* __cdecl write_at(int32_t address, int32_t*);
const wchar_t* __cdecl divide_by_zero(int32_t, int32_t*);
const wchar_t* __cdecl illegal_instruction(int32_t, int32_t*);
const wchar_t* __cdecl privileged_instruction(int32_t, int32_t*);
// Labels on the instructions that fault. Declared as arrays, their names give the addresses
// directly, to be compared with the address in the exception.
extern const char read_at_access[], write_at_access[], divide_by_zero_access[], illegal_instruction_access[],
    privileged_instruction_access[];
// Global, like the counters below, because a handler called by the system gets nothing from the
// test. Each test that uses them sets them back to 0 first.
int FaultingUnwinds = 0;

int CalleeSearches = 0, CalleeUnwinds = 0;
DWORD CalleeUnwoundWith = 0;  // the code of the record that the callee's handler was unwound with
// The system calls such a handler up to twice for one fault: first in the search for someone who
// takes the exception, then, with an unwinding flag set, when the frames are removed. This one
// counts the two apart and returns ExceptionContinueSearch both times, which declines the
// exception in the search and lets the unwind go on.
EXCEPTION_DISPOSITION __cdecl callee_handler(EXCEPTION_RECORD* e, void*, CONTEXT*, void*)
{
    if (e->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) {
        ++CalleeUnwinds;
        CalleeUnwoundWith = e->ExceptionCode;
    } else {
        ++CalleeSearches;
    }
    return ExceptionContinueSearch;
}
}

namespace {

void* ExceptionListHead()
{
    void* head;
    // On 32-bit Windows FS:[0] points to the newest exception registration of the thread. The asm
    // is volatile so that it is read again at each call. If the guard left its own registration
    // behind, the head would differ from the one taken before the call.
    asm volatile("movl %%fs:0, %0" : "=r"(head));
    return head;
}

const wchar_t* __cdecl Conforming(int32_t value, int32_t* product)
{
    *product = value * 50;
    // A literal, so the returned pointer stays valid after the call.
    return L"fine";
}

const wchar_t* __cdecl Raises(int32_t, int32_t*)
{
    const ULONG_PTR parameters[] = {7};
    // The exception is continuable, so the return below would be reached if a handler resumed the
    // execution. The single parameter, 7, must turn up in the report as "0x00000007".
    RaiseException(0xE0ABCDEF, 0, 1, parameters);
    return L"raised";
}

// As __stdcall it removes its two arguments of four bytes itself, 8 bytes in all, while a caller
// that follows the C convention removes them as well.
extern "C" __declspec(noinline) const wchar_t* __stdcall RemovesItsArguments(int32_t value, int32_t* product)
{
    *product = value * 50;
    return L"stdcall";
}

TEST(GuardedCall, PassesArgumentsAndResultOfAConformingCallee)
{
    // Taken before the call, as the later checks compare with it: the guard has to take its
    // registration off the chain again on a normal return too.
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
    GuardFrame frame{};
    // The driver is used instead of GuardedCall because compiled C++ code cannot tell which
    // registers it had in use around a call.
    uint32_t changed = call_with_known_registers(reinterpret_cast<const void*>(&clobber_and_fault), 20, &frame);
    EXPECT_EQ(frame.Faulted, 1u);
    EXPECT_EQ(frame.Exception.ExceptionCode, uint32_t(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(changed, 0u) << "registers that came back changed (1 EBX, 2 ESI, 4 EDI, 8 EBP)";

    // Cleared so that the Faulted of the first run cannot pass for a result of the second.
    frame = {};
    changed = call_with_known_registers(reinterpret_cast<const void*>(&Conforming), 20, &frame);
    EXPECT_EQ(frame.Faulted, 0u);
    EXPECT_EQ(changed, 0u) << "after a normal return";
}

TEST(GuardedCall, UnwindsTheCalleesOwnHandlerBeforeResuming)
{
    void* head = ExceptionListHead();
    CalleeSearches = CalleeUnwinds = 0;
    CalleeUnwoundWith = 0;
    GuardFrame frame{};
    // The guard is called below the level where faults become C++ exceptions, so the frame can be
    // looked at directly afterwards.
    guard_call2(reinterpret_cast<const void*>(&fault_under_own_handler), 0, 0, &frame);
    EXPECT_EQ(frame.Faulted, 1u);
    EXPECT_EQ(CalleeSearches, 1) << "the callee's handler is asked first";
    EXPECT_EQ(CalleeUnwinds, 1) << "and unwound once";
    // As the system unwinds for a handler of its own: with the exception that ended the call, so
    // that the callee's handlers can tell what they are unwound for.
    EXPECT_EQ(CalleeUnwoundWith, DWORD(EXCEPTION_ACCESS_VIOLATION))
        << std::hex << "the callee's handler was unwound with exception 0x" << CalleeUnwoundWith;
    EXPECT_EQ(ExceptionListHead(), head) << "FS:[0] after the unwind";
}

TEST(GuardedCall, CatchesACalleeThatRemovesItsOwnArguments)
{
    int32_t product = 0;
    // The cast hides __stdcall from the caller, which then treats the callee as a C function. Both
    // sides would remove the arguments, and it is this shift of the stack pointer that the guard
    // has to notice and make good.
    auto entry = reinterpret_cast<TQueryStatusProc>(reinterpret_cast<void*>(&RemovesItsArguments));
    try {
        GuardedCall(L"QueryStatus", entry, int32_t(20), &product);
        ADD_FAILURE() << "no exception";
    } catch (const ECallingConvention& e) {
        EXPECT_EQ(e.BytesRemoved, 8);
        EXPECT_NE(e.Message().find(L"removed 8 bytes of its arguments from the stack: it does not use the C calling convention"),
                  std::wstring::npos) << WideToUtf8(e.Message());
    }
    // The stack pointer can be checked only after the callee has returned, so its effects stand
    // although the call ends in an exception.
    EXPECT_EQ(product, 1000) << "the callee ran";
}

// Reads the text at 'address' with msvcrt's own wcslen, so that the fault lies in a system DLL.
const wchar_t* __cdecl MeasuresWithTheRunTime(int32_t address, int32_t*)
{
    using Length = size_t(__cdecl*)(const wchar_t*);
    // The function is looked up in the loaded DLL, so that the compiler cannot put code of its own
    // in place of the call and move the fault into this program.
    auto length = reinterpret_cast<Length>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"msvcrt.dll"), "wcslen")));
    return length(reinterpret_cast<const wchar_t*>(address)) ? L"read" : L"empty";
}

std::wstring HexOf(const void* address) { return Hex32(uint32_t(uintptr_t(address))); }

// The module that holds an address, or null.
HMODULE ModuleAt(const void* address)
{
    HMODULE module = nullptr;
    // The flags make the call take an address instead of a name and leave the module's reference
    // count alone, so nothing has to be released. For an address in no module the call fails and
    // 'module' stays null.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       static_cast<const wchar_t*>(address), &module);
    return module;
}

// One page of our own, with the given protection; 'code' is put at its start first.
class OwnPage {
public:
    explicit OwnPage(DWORD protection, unsigned char code = 0xC3)
        : base_(static_cast<unsigned char*>(VirtualAlloc(nullptr, 4096, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE)))
    {
        DWORD old = 0;
        if (base_) {
            // The byte is stored while the page is still writable. After VirtualProtect the store
            // would itself fault on a page without access or for reading only.
            base_[0] = code;
            // VirtualProtect fails without a place for the old protection, so 'old' is passed
            // though its value is not used.
            VirtualProtect(base_, 4096, protection, &old);
        }
    }
    ~OwnPage()
    {
        // With MEM_RELEASE the size must be 0, and the whole reservation goes at once.
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }
    // The page is owned by one object. A copy would release it a second time.
    OwnPage(const OwnPage&) = delete;
    OwnPage& operator=(const OwnPage&) = delete;
    void* Base() const { return base_; }

private:
    unsigned char* base_;
};

TEST(GuardedCall, ReportsEachFaultWithItsCodeItsPlaceAndTheAccess)
{
    // The pages have to outlive the loop, since the cases hold their bare addresses.
    const OwnPage unreadable(PAGE_NOACCESS), readOnly(PAGE_READONLY), notExecutable(PAGE_READWRITE);
    // A module handle is the address where the image is mapped, so a write there hits memory that
    // belongs to kernel32.dll, and the report must name that module.
    auto* kernel32 = reinterpret_cast<const void*>(GetModuleHandleW(L"kernel32.dll"));  // its read-only header
    // An address this low lies in the first 64 KB, which Windows keeps unmapped to catch null
    // pointers.
    auto* unmapped = reinterpret_cast<const void*>(uintptr_t(0x10));
    const std::wstring inGuardTest = L" in guard_test.exe failed with ";
    const std::wstring violation = L"an access violation (0xC0000005) at address ";
    using Entry = const wchar_t*(__cdecl*)(int32_t, int32_t*);
    // Where the faulting address is known, 'says' is the whole message. For the fault inside
    // msvcrt.dll, 'at' is null and 'says' is just the end of the message, after the address. The
    // page of data belongs to no module, so that message has no "in guard_test.exe".
    const struct {
        const char* name;
        const wchar_t* function;
        Entry entry;
        const void* argument;
        DWORD code;
        const void* at;  // where the fault is; null: anywhere in 'in'
        const wchar_t* in;
        std::wstring says;
    } cases[] = {
        {"reading memory that cannot be read", L"read_at", &read_at, unreadable.Base(), EXCEPTION_ACCESS_VIOLATION,
         read_at_access, nullptr,
         L"read_at" + inGuardTest + violation + HexOf(read_at_access) + L", reading from address " +
             HexOf(unreadable.Base()) + L"."},
        {"writing to read-only memory", L"write_at", &write_at, readOnly.Base(), EXCEPTION_ACCESS_VIOLATION,
         write_at_access, nullptr,
         L"write_at" + inGuardTest + violation + HexOf(write_at_access) + L", writing to address " +
             HexOf(readOnly.Base()) + L"."},
        {"writing to another module", L"write_at", &write_at, kernel32, EXCEPTION_ACCESS_VIOLATION, write_at_access,
         nullptr,
         L"write_at" + inGuardTest + violation + HexOf(write_at_access) + L", writing to address " + HexOf(kernel32) +
             L" in kernel32.dll."},
        {"executing memory that is not code", L"data", reinterpret_cast<Entry>(notExecutable.Base()), nullptr,
         EXCEPTION_ACCESS_VIOLATION, notExecutable.Base(), nullptr,
         L"data failed with " + violation + HexOf(notExecutable.Base()) + L", executing address " +
             HexOf(notExecutable.Base()) + L"."},
        {"dividing by zero", L"divide_by_zero", &divide_by_zero, nullptr, EXCEPTION_INT_DIVIDE_BY_ZERO,
         divide_by_zero_access, nullptr,
         L"divide_by_zero" + inGuardTest + L"an integer division by zero (0xC0000094) at address " +
             HexOf(divide_by_zero_access) + L"."},
        {"an undefined instruction", L"illegal_instruction", &illegal_instruction, nullptr,
         EXCEPTION_ILLEGAL_INSTRUCTION, illegal_instruction_access, nullptr,
         L"illegal_instruction" + inGuardTest + L"an illegal instruction (0xC000001D) at address " +
             HexOf(illegal_instruction_access) + L"."},
        {"an instruction for the kernel only", L"privileged_instruction", &privileged_instruction, nullptr,
         EXCEPTION_PRIV_INSTRUCTION, privileged_instruction_access, nullptr,
         L"privileged_instruction" + inGuardTest + L"a privileged instruction (0xC0000096) at address " +
             HexOf(privileged_instruction_access) + L"."},
        {"reading in a system DLL", L"MeasuresWithTheRunTime", &MeasuresWithTheRunTime, unmapped,
         EXCEPTION_ACCESS_VIOLATION, nullptr, L"msvcrt.dll",
         L" in msvcrt.dll, reading from address 0x00000010."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t product = 0;
        try {
            // The address travels as the integer argument, which loses nothing because pointers
            // have 32 bits here.
            GuardedCall(c.function, c.entry, int32_t(uintptr_t(c.argument)), &product);
            ADD_FAILURE() << "no exception";
        } catch (const EExternal& e) {
            EXPECT_EQ(e.Code, c.code) << std::hex << "expected 0x" << c.code << ", got 0x" << e.Code;
            if (c.at) {
                EXPECT_EQ(e.Address, c.at);
                EXPECT_EQ(e.Message(), c.says);
            } else {
                // The exact instruction inside wcslen is not known, so the module that holds the
                // reported address is checked instead.
                EXPECT_EQ(ModuleAt(e.Address), GetModuleHandleW(c.in)) << "the fault at " << WideToUtf8(HexOf(e.Address));
                // Built from the reported address, since no label gives it. The function named
                // first is in guard_test.exe, while the fault is in msvcrt.dll: the report has to
                // keep the two modules apart.
                const std::wstring start = std::wstring(c.function) + inGuardTest + violation + HexOf(e.Address);
                EXPECT_EQ(e.Message().substr(0, start.size()), start) << WideToUtf8(e.Message());
                EXPECT_EQ(e.Message().substr(start.size()), c.says) << WideToUtf8(e.Message());
            }
        }
    }
}

// ---- the processor state that the caller gets back

struct ProcessorState {
    uint32_t DirectionFlag;
    uint16_t X87Control;
    uint16_t X87Status;  // exception flags and the top of the register stack
    // Two bits for each of the eight registers, and 3 means empty, hence 0xFFFF for an empty
    // stack.
    uint16_t X87Tags;    // 0xFFFF: every register empty
    uint32_t Mxcsr;
};

ProcessorState ReadProcessorState()
{
    ProcessorState s{};
    uint32_t flags;
    asm volatile("pushfl; popl %0" : "=r"(flags));
    // The direction flag is bit 10 of EFLAGS. If it stayed set, string instructions in the caller
    // would run backwards through memory.
    s.DirectionFlag = (flags >> 10) & 1;
    // The layout that fnstenv stores in 32-bit mode: seven words of 32 bits, 28 bytes. The
    // control, status and tag words are in the low halves of the first three.
    struct { uint32_t Control, Status, Tags, Rest[4]; } env;
    // fnstenv masks every x87 exception afterwards; the control word is put back at once.
    asm volatile("fnstenv %0; fldcw %0" : "=m"(env));
    s.X87Control = uint16_t(env.Control);
    s.X87Status = uint16_t(env.Status);
    s.X87Tags = uint16_t(env.Tags);
    asm volatile("stmxcsr %0" : "=m"(s.Mxcsr));
    return s;
}

// Puts the state back after a failed check, so that one failure does not spoil the next case.
void RestoreProcessorState(const ProcessorState& s)
{
    // The order matters: fninit empties the register stack and clears the status, but also loads a
    // default control word, so the saved one has to be loaded after it.
    asm volatile("cld; fninit; fldcw %0; ldmxcsr %1" : : "m"(s.X87Control), "m"(s.Mxcsr));
}

TEST(GuardedCall, CallerGetsItsProcessorStateBackWhateverTheCalleeLeft)
{
    // Bits for leave_state, which are combined freely. Other tests pass the same numbers directly:
    // 8 is a plain fault, 4 | 8 a fault with values left on the x87 stack.
    enum { Direction = 1, ControlWords = 2, X87Stack = 4, Faults = 8 };
    const struct { const char* name; int32_t what; } cases[] = {
        {"direction flag set", Direction},
        {"x87 and SSE exceptions unmasked, rounding upwards", ControlWords},
        {"values left on the x87 register stack", X87Stack},
        {"all of it", Direction | ControlWords | X87Stack},
        {"direction flag set, then a fault", Direction | Faults},
        {"control words changed, then a fault", ControlWords | Faults},
        {"values on the x87 register stack, then a fault", X87Stack | Faults},
        {"all of it, then a fault", Direction | ControlWords | X87Stack | Faults},
    };
    const ProcessorState before = ReadProcessorState();
    // The calling convention requires a clear direction flag and, with the next line, an empty x87
    // stack. If either did not hold before the calls, the comparisons below would mean nothing.
    ASSERT_EQ(before.DirectionFlag, 0u);
    ASSERT_EQ(before.X87Tags, 0xFFFF) << "the x87 register stack is not empty before the calls";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int32_t product = 0;
        bool faulted = false;
        try {
            GuardedCall(L"leave_state", &leave_state, c.what, &product);
        } catch (const EExternal& e) {
            faulted = true;
            EXPECT_EQ(e.Code, DWORD(EXCEPTION_ACCESS_VIOLATION));
        }
        // Read before anything else runs, then restored before the first check, because the checks
        // and their messages are ordinary code that relies on this state.
        const ProcessorState after = ReadProcessorState();
        RestoreProcessorState(before);
        // Makes sure that a case which should fault did so, and that the others returned normally.
        // Otherwise a case could pass without having taken its path through the guard.
        EXPECT_EQ(faulted, (c.what & Faults) != 0);
        EXPECT_EQ(after.DirectionFlag, 0u) << "direction flag";
        EXPECT_EQ(after.X87Control, before.X87Control) << std::hex << "x87 control word: expected 0x" << before.X87Control
                                                       << ", got 0x" << after.X87Control;
        EXPECT_EQ(after.Mxcsr, before.Mxcsr) << std::hex << "MXCSR: expected 0x" << before.Mxcsr << ", got 0x" << after.Mxcsr;
        EXPECT_EQ(after.X87Tags, 0xFFFF) << std::hex << "x87 tag word 0x" << after.X87Tags << ": registers left in use";
        // Bits 11 to 13 of the status word hold the top of the register stack, 0 when the stack is
        // empty as after fninit.
        EXPECT_EQ(after.X87Status & 0x3800, 0) << std::hex << "x87 stack top moved: status 0x" << after.X87Status;
        // The low byte holds the exception flags. One left there could raise an exception at some
        // later x87 instruction of the caller, far from the call that caused it.
        EXPECT_EQ(after.X87Status & 0x00FF, 0) << std::hex << "x87 exceptions pending: status 0x" << after.X87Status;
    }
}

TEST(GuardedCall, HostArithmeticStaysRightAfterManyFaultsThatLeaveTheX87StackFull)
{
    // The x87 stack has eight registers, so twelve faults that each left even one value behind
    // would overfill it, and later loads would give NaN instead of numbers.
    for (int fault = 1; fault <= 12; ++fault) {
        int32_t product = 0;
        EXPECT_THROW(GuardedCall(L"leave_state", &leave_state, int32_t(4 | 8), &product), EExternal) << "fault " << fault;
    }
    // Volatile, so that the products are computed at run time and not by the compiler. The long
    // double goes through the x87 registers: 1.5 * 4 gives 6.
    volatile double a = 1.5, b = 2.0;
    volatile long double c = a;
    EXPECT_EQ(a * b, 3.0);
    EXPECT_EQ(double(c * 4), 6.0) << "x87 arithmetic";
}

TEST(GuardedCall, CalleeThatDoesNotKeepARegisterIsReportedAndTheCallerKeepsIt)
{
    // The report names one register, joins two with "and", and puts commas before that for more.
    // The first row checks the sentence to its end, the others up to the colon.
    const struct { uint32_t which; const wchar_t* says; } cases[] = {
        {RegisterEBX, L"did not keep the register EBX: it does not use the C calling convention."},
        {RegisterESI, L"did not keep the register ESI: "},
        {RegisterEDI, L"did not keep the register EDI: "},
        {RegisterEBP, L"did not keep the register EBP: "},
        {RegisterEBX | RegisterEDI, L"did not keep the registers EBX and EDI: "},
        {RegisterEBX | RegisterESI | RegisterEDI | RegisterEBP, L"did not keep the registers EBX, ESI, EDI and EBP: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("registers 0x" + std::to_string(c.which));
        int32_t product = 0;
        try {
            GuardedCall(L"clobber_registers", &clobber_registers, int32_t(c.which), &product);
            ADD_FAILURE() << "no exception";
        } catch (const ECallingConvention& e) {
            EXPECT_EQ(e.RegistersChanged, c.which);
            EXPECT_EQ(e.BytesRemoved, 0);
            EXPECT_NE(e.Message().find(std::wstring(L"clobber_registers in guard_test.exe ") + c.says), std::wstring::npos)
                << WideToUtf8(e.Message());
        }

        GuardFrame frame{};
        // Run again with known register values to see both sides: the guard must record what the
        // callee changed, while the caller gets its registers back unchanged.
        uint32_t changed = call_with_known_registers(reinterpret_cast<const void*>(&clobber_registers), c.which, &frame);
        EXPECT_EQ(changed, 0u) << "registers that came back changed to the caller (1 EBX, 2 ESI, 4 EDI, 8 EBP)";
        EXPECT_EQ(frame.RegistersChanged, c.which) << "registers the guard saw changed";
        // Keeping registers and removing arguments are checked apart: a callee that breaks the
        // first rule must not be reported for the second.
        EXPECT_EQ(frame.StackMoved, 0);
    }
}

TEST(GuardedCall, EveryStackOverflowIsCaughtNotOnlyTheFirst)
{
    void* head = ExceptionListHead();
    int32_t product = 0;
    // An overflow uses up the guard page at the end of the stack. Unless that page is set up again
    // after each one, the next overflow is not reported as such and ends the process, so a single
    // round would prove little.
    for (int overflow = 1; overflow <= 25; ++overflow) {
        SCOPED_TRACE("overflow " + std::to_string(overflow));
        try {
            GuardedCall(L"overflow_stack", &overflow_stack, int32_t(0), &product);
            ADD_FAILURE() << "no exception";
        } catch (const EExternal& e) {
            EXPECT_EQ(e.Code, DWORD(EXCEPTION_STACK_OVERFLOW));
            const std::wstring text = e.Message();
            EXPECT_NE(text.find(L"overflow_stack in guard_test.exe failed with a stack overflow (0xC00000FD) at address 0x"),
                      std::wstring::npos) << WideToUtf8(text);
            // The parameters of this exception describe the system's own handling and say nothing
            // to a reader, so the report must leave them out.
            EXPECT_EQ(text.find(L"parameter"), std::wstring::npos) << "internal addresses in the report: " << WideToUtf8(text);
        }
        EXPECT_EQ(ExceptionListHead(), head) << "FS:[0]";
    }
    EXPECT_STREQ(GuardedCall(L"Conforming", &Conforming, int32_t(1), &product), L"fine");
}

TEST(GuardedCall, FaultWhileTheCalleeIsUnwoundKeepsTheFirstReport)
{
    void* head = ExceptionListHead();
    FaultingUnwinds = 0;
    int32_t product = 0;
    try {
        GuardedCall(L"fault_in_own_unwind", &fault_in_own_unwind, int32_t(0), &product);
        ADD_FAILURE() << "no exception";
    } catch (const EExternal& e) {
        // The callee's handler faults as well while it is being unwound. The report must still be
        // of the division by zero that ended the call, not of the later fault.
        EXPECT_EQ(e.Code, DWORD(EXCEPTION_INT_DIVIDE_BY_ZERO)) << WideToUtf8(e.Message());
        EXPECT_NE(e.Message().find(L"failed with an integer division by zero (0xC0000094)"), std::wstring::npos)
            << WideToUtf8(e.Message());
    }
    // A second count would mean that the unwind started over and ran into the same faulting
    // handler again.
    EXPECT_EQ(FaultingUnwinds, 1) << "times the callee's handler was unwound";
    EXPECT_EQ(ExceptionListHead(), head) << "FS:[0] after the unwind";
    EXPECT_STREQ(GuardedCall(L"Conforming", &Conforming, int32_t(1), &product), L"fine");
}

// A callee that calls back into a guarded call of its own, as a library that pumps messages
// could: the inner guard must hand the thread back to the outer one intact.
const wchar_t* __cdecl CallsAGuardOfItsOwn(int32_t value, int32_t* product)
{
    int32_t inner = 0;
    try {
        // The value 8 asks for a fault alone, so the inner guard goes through its fault path while
        // the outer one is still active.
        GuardedCall(L"leave_state", &leave_state, int32_t(8), &inner);
    } catch (const EExternal&) {
        // Marks that the inner exception arrived. Without it the function returns null, and the
        // comparison in the test fails.
        inner = -1;
    }
    // A second inner call, this time with a normal return. It writes through the outer caller's
    // pointer: 3 * 50 = 150.
    const wchar_t* text = GuardedCall(L"Conforming", &Conforming, value, product);
    return inner == -1 ? text : nullptr;
}

TEST(GuardedCall, GuardsNest)
{
    void* head = ExceptionListHead();
    int32_t product = 0;
    EXPECT_STREQ(GuardedCall(L"CallsAGuardOfItsOwn", &CallsAGuardOfItsOwn, int32_t(3), &product), L"fine");
    EXPECT_EQ(product, 150);
    EXPECT_EQ(ExceptionListHead(), head) << "FS:[0]";
    // The inner guards must leave nothing behind that would hide a changed register from a later
    // guard.
    EXPECT_THROW(GuardedCall(L"clobber_registers", &clobber_registers, int32_t(RegisterEDI), &product), ECallingConvention)
        << "the outer guard still checks after an inner one";
}

// ---- the returned text, read under the guard

// Pages of our own: 'readable' of them committed, followed by one that cannot be read.
class PagesBeforeAHole {
public:
    explicit PagesBeforeAHole(size_t readable)
        : size_(readable * Page), base_(static_cast<char*>(VirtualAlloc(nullptr, size_ + Page, MEM_RESERVE, PAGE_NOACCESS)))
    {
        // The whole range is reserved, but just the first part is committed. The page after it
        // stays reserved, so nothing else can be placed there and a read of it faults. With
        // 'readable' 0 nothing is committed and End() is the base itself.
        if (base_ && size_) VirtualAlloc(base_, size_, MEM_COMMIT, PAGE_READWRITE);
    }
    ~PagesBeforeAHole()
    {
        if (base_) VirtualFree(base_, 0, MEM_RELEASE);
    }
    PagesBeforeAHole(const PagesBeforeAHole&) = delete;
    PagesBeforeAHole& operator=(const PagesBeforeAHole&) = delete;

    static constexpr size_t Page = 4096;
    wchar_t* End() const { return reinterpret_cast<wchar_t*>(base_ + size_); }  // the first unreadable unit

private:
    // Must stay declared before base_, whose initialiser uses it: members are initialised in the
    // order of their declaration.
    size_t size_;
    char* base_;
};

// An address inside this program, from which the messages get their "in guard_test.exe".
const void* const SomeEntry = reinterpret_cast<const void*>(&Conforming);

TEST(GuardedCopyText, CopiesTextsUpToTheLimit)
{
    const std::wstring sixteen(16, L'x');
    const std::wstring longest(MaxReturnedTextLength, L'\x30C6');
    // The limit counts characters without the closing NUL, so 16 characters pass with a limit of
    // 16. A null address counts as an empty text, not as a fault.
    const struct { const char* name; const wchar_t* text; size_t limit; std::wstring expected; } cases[] = {
        {"null address", nullptr, MaxReturnedTextLength, L""},
        {"empty text", L"", MaxReturnedTextLength, L""},
        {"status text", VOSTREL_STATUS_TEXT, MaxReturnedTextLength, VOSTREL_STATUS_TEXT},
        {"exactly the limit", sixteen.c_str(), 16, sixteen},
        {"the longest text taken", longest.c_str(), MaxReturnedTextLength, longest},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::wstring copy = GuardedCopyText(L"QueryStatus", SomeEntry, c.text, c.limit);
        EXPECT_EQ(copy.size(), c.expected.size());
        // Compared as a bool, so that a mismatch does not print two texts of up to 65536
        // characters.
        EXPECT_TRUE(copy == c.expected);
    }

    // A text that ends right before memory that cannot be read is read to its end, not past it.
    PagesBeforeAHole pages(1);
    wchar_t* end = pages.End();
    // Three units, "ok" and its NUL, fill the last six bytes before the unreadable page. Reading a
    // single unit more would fault.
    end[-3] = L'o';
    end[-2] = L'k';
    end[-1] = 0;
    EXPECT_EQ(GuardedCopyText(L"QueryStatus", SomeEntry, end - 3), L"ok");
}

TEST(GuardedCopyText, RefusesATextLongerThanTheLimit)
{
    const std::wstring seventeen(17, L'x');
    const std::wstring tooLong(MaxReturnedTextLength + 1, L'x');
    // One character over the limit is enough for a refusal. The text is not cut short, it is
    // refused as a whole.
    const struct { const char* name; const wchar_t* text; size_t limit; const wchar_t* says; } cases[] = {
        {"one over a small limit", seventeen.c_str(), 16, L"returned a text longer than 16 characters, which is not shown."},
        {"one over the limit", tooLong.c_str(), MaxReturnedTextLength, L"returned a text longer than 65536 characters"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            GuardedCopyText(L"QueryStatus", SomeEntry, c.text, c.limit);
            ADD_FAILURE() << "no exception";
        } catch (const EReturnedText& e) {
            // No exception of the system lies behind this refusal, so the code is 0, and the
            // address is that of the text itself.
            EXPECT_EQ(e.Code, 0u);
            EXPECT_EQ(e.Address, c.text);
            EXPECT_NE(e.Message().find(std::wstring(L"QueryStatus in guard_test.exe ") + c.says), std::wstring::npos)
                << WideToUtf8(e.Message());
        }
    }
}

TEST(GuardedCopyText, ReportsATextThatCannotBeReadWithTheAddressRead)
{
    PagesBeforeAHole nothing(0);
    PagesBeforeAHole unterminated(2);
    // Two pages of 4096 bytes hold 4096 units of two bytes, and all of them are filled, so there
    // is no NUL before the hole. That is well below the default limit, so the read gets to the
    // unreadable page before the length could end it.
    std::fill(unterminated.End() - 2 * PagesBeforeAHole::Page / 2, unterminated.End(), L'x');
    // The address expected is the one where reading failed, not the start of the text: a text that
    // begins 100 units before the hole is reported with the address of the hole.
    const struct { const char* name; const wchar_t* text; const void* unreadable; } cases[] = {
        {"address that cannot be read", nothing.End(), nothing.End()},
        {"no NUL before memory that cannot be read", unterminated.End() - 100, unterminated.End()},
        {"the NUL itself cannot be read", unterminated.End() - 2 * PagesBeforeAHole::Page / 2, unterminated.End()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            GuardedCopyText(L"QueryStatus", SomeEntry, c.text);
            ADD_FAILURE() << "no exception";
        } catch (const EReturnedText& e) {
            EXPECT_EQ(e.Code, DWORD(EXCEPTION_ACCESS_VIOLATION));
            EXPECT_EQ(e.Address, c.unreadable);
            const std::wstring expected = L"QueryStatus in guard_test.exe returned a text that could not be read: an access "
                                          L"violation (0xC0000005), reading from address " +
                                          Hex32(uint32_t(uintptr_t(c.unreadable))) + L".";
            EXPECT_EQ(e.Message(), expected);
        }
    }
    int32_t product = 0;
    EXPECT_STREQ(GuardedCall(L"Conforming", &Conforming, int32_t(1), &product), L"fine") << "afterwards";
}

TEST(ExceptionCodeName, NamesTheCommonCodes)
{
    // A known code gets a description with the number in brackets. For an unknown one the number
    // is all there is, as in "exception 0x12345678".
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
