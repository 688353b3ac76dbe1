#include "SafeCall.h"
#include "Decimal.h"
#include "FencedInteger.h"
#include "GuardFrame.h"
#include "HostModules.h"
#include "Join.h"

#include <bit>
#include <cstddef>

namespace {

// The exception registration record that guard_call2 puts at FS:[0], where its handler finds the
// frame.
struct Registration {
    Registration* Next;
    void* Handler;
    GuardFrame* Frame;
    void* PreviousSlot;
};
static_assert(offsetof(Registration, Frame) == 8);

// A thread-local slot for the stack pointer that the guard comes back to, as its offset in the
// thread's environment block (whose first 64 slots are at 0xE10 on 32-bit Windows); 0 if none
// could be had. Taken once, before any call.
uint32_t AllocateSlot()
{
    DWORD index = TlsAlloc();
    if (index == TLS_OUT_OF_INDEXES) return 0;
    if (index >= 64) {
        TlsFree(index);
        return 0;
    }
    return 0xE10 + 4 * index;
}

}  // namespace

extern "C" {
extern uint32_t guard_slot_offset;
uint32_t guard_slot_offset = AllocateSlot();
}

namespace {

std::wstring ModuleName(const void* address)
{
    HMODULE module = nullptr;
    if (!address ||
        !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const wchar_t*>(address), &module))
        return {};
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring_view name(path, n);
    return std::wstring(name.substr(name.find_last_of(L"\\/") + 1));
}

// "QueryStatus in Vostrel.dll", or the bare name where the entry lies in no module.
std::wstring Who(const wchar_t* function, const void* entry)
{
    std::wstring callee = ModuleName(entry);
    return callee.empty() ? std::wstring(function) : Join({function, L" in ", callee});
}

bool IsMemoryFault(const EXCEPTION_RECORD& e)
{
    return (e.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || e.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
           e.NumberParameters >= 2;
}

// ", reading from address 0x00001234" (and the module that holds it, if any and not 'except').
std::wstring MemoryAccess(const EXCEPTION_RECORD& e, const std::wstring& except)
{
    ULONG_PTR kind = e.ExceptionInformation[0];
    const wchar_t* verb = kind == 1 ? L"writing to" : kind == 8 ? L"executing" : L"reading from";
    auto* address = reinterpret_cast<const void*>(e.ExceptionInformation[1]);
    std::wstring text = Join({L", ", verb, L" address ", Hex32(uint32_t(uintptr_t(address)))});
    std::wstring where = ModuleName(address);
    if (!where.empty() && lstrcmpiW(where.c_str(), except.c_str()) != 0) text.append(L" in ").append(where);
    if (TFencedInteger::IsFence(address)) text += L", past the integer that it was given to write";
    return text;
}

std::wstring Describe(const wchar_t* function, const void* entry, const EXCEPTION_RECORD& e)
{
    std::wstring callee = ModuleName(entry);
    std::wstring where = ModuleName(e.ExceptionAddress);
    std::wstring text = Join({Who(function, entry), L" failed with ", ExceptionCodeName(e.ExceptionCode),
                              L" at address ", Hex32(uint32_t(uintptr_t(e.ExceptionAddress)))});
    if (!where.empty() && lstrcmpiW(where.c_str(), callee.c_str()) != 0) text.append(L" in ").append(where);

    if (IsMemoryFault(e)) {
        text += MemoryAccess(e, callee);
    } else if (e.ExceptionCode == EXCEPTION_STACK_OVERFLOW) {
        // Its parameters are addresses of the system's own; they tell the user nothing.
    } else if (e.NumberParameters > 0) {
        DWORD count =
            e.NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS ? e.NumberParameters : EXCEPTION_MAXIMUM_PARAMETERS;
        text.append(L", with ")
            .append(Decimal<wchar_t>(count))
            .append(count == 1 ? L" parameter:" : L" parameters:");
        for (DWORD i = 0; i < count; ++i)
            text.append(i ? L", " : L" ").append(Hex32(uint32_t(e.ExceptionInformation[i])));
    }
    text += L'.';
    return text;
}

// "the register EDI", "the registers EBX, ESI and EBP"
std::wstring RegisterList(uint32_t registers)
{
    static const wchar_t* const names[] = {L"EBX", L"ESI", L"EDI", L"EBP"};
    const int count = std::popcount(registers & 0xFu);
    std::wstring text = count == 1 ? L"the register " : L"the registers ";
    int listed = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        if (!(registers & (1u << i))) continue;
        if (listed > 0) text += listed + 1 == count ? L" and " : L", ";
        text += names[i];
        ++listed;
    }
    return text;
}

// After a stack overflow the thread's stack has no guard page left: the next overflow would end
// the process instead of raising an exception. Puts a guard region back at the lowest committed
// page of the stack, as the C run time's _resetstkoflw does. Called once the faulting frames are
// gone, far above the region. Where there is no room for the region the stack is left as it is.
void RestoreStackGuard()
{
    volatile char here = 0;
    MEMORY_BASIC_INFORMATION info{};
    if (!VirtualQuery(const_cast<char*>(&here), &info, sizeof info)) return;
    auto* base = static_cast<char*>(info.AllocationBase);
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    const uintptr_t page = system.dwPageSize;

    // The system's guarantee for handling an overflow, and one page more, or one page.
    ULONG guarantee = 0;
    uintptr_t size = page;
    if (SetThreadStackGuarantee(&guarantee) && guarantee) size = (guarantee + page - 1) / page * page + page;

    char* lowest = base;
    for (;;) {
        if (!VirtualQuery(lowest, &info, sizeof info) || info.AllocationBase != base) return;
        if (info.State == MEM_COMMIT) break;
        lowest = static_cast<char*>(info.BaseAddress) + info.RegionSize;
    }
    if (info.Protect & PAGE_GUARD) return;  // never used up
    if (lowest < base + page) lowest = base + page;
    char* highest = reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(&here) & ~(page - 1)) - size);
    if (lowest > highest) return;
    DWORD old = 0;
    VirtualProtect(lowest, size, PAGE_READWRITE | PAGE_GUARD, &old);
}

}  // namespace

extern "C" {
[[noreturn]] void guard_unwind_and_resume(Registration* record, EXCEPTION_RECORD* exception);

// Called by the system for an exception that the callee did not handle. Acts on the search pass
// only; the unwind passes that follow (ours among them) are left alone. Records what happened,
// then never returns: the callee's frames are unwound and guard_call2 returns. An exception
// raised while the callee's frames are being unwound (a faulting unwind handler of its own) ends
// the unwind the same way, and the first exception stays the one reported. No C++ exception may
// be thrown from here.
EXCEPTION_DISPOSITION __cdecl guard_handler(EXCEPTION_RECORD* exception, void* establisher, CONTEXT*, void*)
{
    if (exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    auto* record = static_cast<Registration*>(establisher);
    if (!record->Frame->Faulted) {
        record->Frame->Faulted = 1;
        record->Frame->Exception = *exception;
        record->Frame->Exception.ExceptionRecord = nullptr;
    }
    guard_unwind_and_resume(record, exception);
}
}

namespace {

// One call under the guard, its frame filled in.
uint32_t Run(const void* entry, uint32_t a1, uint32_t a2, GuardFrame& frame)
{
    if (!guard_slot_offset)
        throw Exception(L"The guarded call has no thread-local slot: TlsAlloc gave none of the first 64.");
    frame = {};
    return guard_call2(entry, a1, a2, &frame);
}

// After a call: the thread's stack made whole again after an overflow.
void Settle(const GuardFrame& frame)
{
    if (frame.Faulted && frame.Exception.ExceptionCode == EXCEPTION_STACK_OVERFLOW) RestoreStackGuard();
}

// Counts the code units before the NUL, reading at most limit + 1 of them: limit + 1 means that
// there is no NUL within the limit.
uint32_t __cdecl MeasureText(uint32_t text, uint32_t limit)
{
    auto* units = reinterpret_cast<const volatile wchar_t*>(text);
    uint32_t n = 0;
    while (n <= limit && units[n] != 0) ++n;
    return n;
}

struct CopyRequest {
    const volatile wchar_t* From;
    wchar_t* To;
    uint32_t Count;
};

uint32_t __cdecl CopyUnits(uint32_t request, uint32_t)
{
    auto* r = reinterpret_cast<CopyRequest*>(request);
    for (uint32_t i = 0; i < r->Count; ++i) r->To[i] = r->From[i];
    return 0;
}

constexpr std::wstring_view NotTheCConvention = L": it does not use the C calling convention.";

}  // namespace

std::wstring CalleeName(const wchar_t* function, const void* entry)
{
    return Who(function, entry);
}

uint32_t GuardedCall2(const wchar_t* name, const void* entry, uint32_t a1, uint32_t a2)
{
    GuardFrame frame{};
    uint32_t result = 0;
    {
        TForeignPhase foreign;  // what it redirected is put back before anything is called through it
        result = Run(entry, a1, a2, frame);
    }
    Settle(frame);
    if (frame.Faulted)
        throw EExternal(Describe(name, entry, frame.Exception), frame.Exception.ExceptionCode,
                        frame.Exception.ExceptionAddress);
    if (frame.StackMoved != 0) {
        int32_t moved = frame.StackMoved;
        bool removed = moved > 0;
        throw ECallingConvention(
            Join({Who(name, entry), removed ? L" removed " : L" left ", Decimal<wchar_t>(removed ? moved : -moved),
                  removed ? L" bytes of its arguments from the stack" : L" bytes of its own on the stack",
                  NotTheCConvention}),
            moved, frame.RegistersChanged);
    }
    if (frame.RegistersChanged != 0)
        throw ECallingConvention(
            Join({Who(name, entry), L" did not keep ", RegisterList(frame.RegistersChanged), NotTheCConvention}),
            0, frame.RegistersChanged);
    return result;
}

std::wstring GuardedCopyText(const wchar_t* name, const void* entry, const wchar_t* text, size_t limit)
{
    if (!text) return {};
    const auto textAddress = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(text));
    const auto fault = [&](const GuardFrame& frame) {
        const EXCEPTION_RECORD& e = frame.Exception;
        std::wstring callee = ModuleName(entry);
        const void* address = IsMemoryFault(e) ? reinterpret_cast<const void*>(e.ExceptionInformation[1]) : text;
        return EReturnedText(
            Join({Who(name, entry), L" returned a text that could not be read: ",
                  ExceptionCodeName(e.ExceptionCode),
                  IsMemoryFault(e) ? MemoryAccess(e, callee) : Join({L", at address ", Hex32(textAddress)}),
                  L"."}),
            e.ExceptionCode, address);
    };

    GuardFrame frame{};
    const auto bound = static_cast<uint32_t>(limit);
    uint32_t length = Run(reinterpret_cast<const void*>(&MeasureText), textAddress, bound, frame);
    Settle(frame);
    if (frame.Faulted) throw fault(frame);
    if (length > bound)
        throw EReturnedText(Join({Who(name, entry), L" returned a text longer than ", Decimal<wchar_t>(bound),
                                  L" characters, which is not shown."}),
                            0, text);

    std::wstring copy(length, L'\0');
    CopyRequest request{text, copy.data(), length};
    Run(reinterpret_cast<const void*>(&CopyUnits), static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&request)), 0,
        frame);
    Settle(frame);
    if (frame.Faulted) throw fault(frame);
    return copy;
}

std::wstring ExceptionCodeName(DWORD code)
{
    static const struct {
        DWORD code;
        const wchar_t* name;
    } names[] = {
        {EXCEPTION_ACCESS_VIOLATION, L"an access violation"},
        {EXCEPTION_IN_PAGE_ERROR, L"an in-page error"},
        {EXCEPTION_ILLEGAL_INSTRUCTION, L"an illegal instruction"},
        {EXCEPTION_PRIV_INSTRUCTION, L"a privileged instruction"},
        {EXCEPTION_INT_DIVIDE_BY_ZERO, L"an integer division by zero"},
        {EXCEPTION_INT_OVERFLOW, L"an integer overflow"},
        {EXCEPTION_FLT_DIVIDE_BY_ZERO, L"a floating-point division by zero"},
        {EXCEPTION_FLT_INVALID_OPERATION, L"an invalid floating-point operation"},
        {EXCEPTION_FLT_OVERFLOW, L"a floating-point overflow"},
        {EXCEPTION_FLT_UNDERFLOW, L"a floating-point underflow"},
        {EXCEPTION_FLT_INEXACT_RESULT, L"an inexact floating-point result"},
        {EXCEPTION_FLT_DENORMAL_OPERAND, L"a denormal floating-point operand"},
        {EXCEPTION_FLT_STACK_CHECK, L"a floating-point stack check"},
        {EXCEPTION_ARRAY_BOUNDS_EXCEEDED, L"an array bounds check"},
        {EXCEPTION_STACK_OVERFLOW, L"a stack overflow"},
        {EXCEPTION_DATATYPE_MISALIGNMENT, L"a misaligned access"},
        {EXCEPTION_BREAKPOINT, L"a breakpoint"},
        {EXCEPTION_SINGLE_STEP, L"a single step"},
        {EXCEPTION_NONCONTINUABLE_EXCEPTION, L"a noncontinuable exception"},
        {EXCEPTION_INVALID_HANDLE, L"an invalid handle"},
        {EXCEPTION_GUARD_PAGE, L"a guard page violation"},
        {0xE06D7363, L"a Visual C++ exception"},
    };
    for (const auto& n : names)
        if (n.code == code) return Join({n.name, L" (", Hex32(code), L")"});
    return Join({L"exception ", Hex32(code)});
}
