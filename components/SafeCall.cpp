/*
 * Calls a two-argument function by address and turns an exception inside it, or a stack left out
 * of balance, into a C++ exception. GuardedCall2 passes a zeroed GuardFrame to guard_call2; if the
 * callee faults, guard_handler finds that frame through the Registration, fills it in and unwinds,
 * so guard_call2 returns in that case too. Only then is the frame examined and the error text
 * built and thrown, outside the system's exception dispatch.
 */
#include "SafeCall.h"
#include "Decimal.h"

#include <cstddef>

namespace {

// Shared with SafeCallGuard.S: the offsets of StackMoved and of the record's Frame are fixed.
struct GuardFrame {
    // Zero when the callee left its arguments to the caller. Two 32-bit arguments popped by the
    // callee give 8; a negative value means bytes left behind.
    int32_t StackMoved;
    uint32_t Faulted;
    // A copy, because the system's own record does not outlive the unwinding.
    EXCEPTION_RECORD Exception;
};
static_assert(offsetof(GuardFrame, StackMoved) == 0);

// Next and Handler are the two fields that 32-bit Windows expects in an exception registration;
// Frame is an extra behind them that leads the handler back to its call.
struct Registration {
    Registration* Next;
    void* Handler;
    GuardFrame* Frame;
};
// Two 4-byte pointers come first, so this holds only in a 32-bit build.
static_assert(offsetof(Registration, Frame) == 8);

// File name of the module that contains the address, or empty for null or an address in no module.
// The reference count stays unchanged, so asking does not keep a library loaded.
std::wstring ModuleName(const void* address)
{
    HMODULE module = nullptr;
    if (!address || !GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                        static_cast<const wchar_t*>(address), &module))
        return {};
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
    std::wstring name(path, n);
    // With no separator, npos + 1 wraps to 0 and the whole name is kept.
    return name.substr(name.find_last_of(L"\\/") + 1);
}

// Builds one sentence: function, its module, the exception and its address, then the details that
// the exception carries.
std::wstring Describe(const wchar_t* function, const void* entry, const EXCEPTION_RECORD& e)
{
    std::wstring callee = ModuleName(entry);
    std::wstring where = ModuleName(e.ExceptionAddress);
    std::wstring text = std::wstring(function);
    if (!callee.empty()) text += L" in " + callee;
    text += L" failed with " + ExceptionCodeName(e.ExceptionCode) + L" at address " +
            Hex32(uint32_t(uintptr_t(e.ExceptionAddress)));
    // The faulting module is named only if it differs from the callee's, as when the callee passes
    // a bad pointer to a system library.
    if (!where.empty() && lstrcmpiW(where.c_str(), callee.c_str()) != 0) text += L" in " + where;

    if ((e.ExceptionCode == EXCEPTION_ACCESS_VIOLATION || e.ExceptionCode == EXCEPTION_IN_PAGE_ERROR) &&
        e.NumberParameters >= 2) {
        // For these two codes the first parameter is the kind of access, 0 for a read, and the
        // second the data address.
        ULONG_PTR kind = e.ExceptionInformation[0];
        const wchar_t* verb = kind == 1 ? L"writing to" : kind == 8 ? L"executing" : L"reading from";
        text += L", " + std::wstring(verb) + L" address " + Hex32(uint32_t(e.ExceptionInformation[1]));
    } else if (e.NumberParameters > 0) {
        // Clamped so that the loop stays inside the fixed ExceptionInformation array.
        DWORD count = e.NumberParameters < EXCEPTION_MAXIMUM_PARAMETERS ? e.NumberParameters : EXCEPTION_MAXIMUM_PARAMETERS;
        text += L", with " + Decimal<wchar_t>(count) + (count == 1 ? L" parameter:" : L" parameters:");
        for (DWORD i = 0; i < count; ++i) text += (i ? L", " : L" ") + Hex32(uint32_t(e.ExceptionInformation[i]));
    }
    return text + L".";
}

}  // namespace

extern "C" {
uint32_t guard_call2(const void* entry, uint32_t a1, uint32_t a2, GuardFrame* frame);
// guard_handler has no return after this call and relies on it not coming back.
[[noreturn]] void guard_unwind_and_resume(Registration* record, EXCEPTION_RECORD* exception);

// Called by the system for an exception that the callee did not handle. Acts on the search pass
// only; the unwind passes that follow (ours among them) are left alone. Records what happened,
// then never returns: the callee's frames are unwound and guard_call2 returns. No C++ exception
// may be thrown from here.
EXCEPTION_DISPOSITION __cdecl guard_handler(EXCEPTION_RECORD* exception, void* establisher, CONTEXT*, void*)
{
    if (exception->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    auto* record = static_cast<Registration*>(establisher);
    record->Frame->Faulted = 1;
    record->Frame->Exception = *exception;
    // A chained record may lie in the stack about to be unwound, so the copy must not point to it.
    record->Frame->Exception.ExceptionRecord = nullptr;
    guard_unwind_and_resume(record, exception);
}
}

// Returns the callee's result only if it neither faulted nor moved the stack; otherwise throws
// EExternal or ECallingConvention. The fault is checked first.
uint32_t GuardedCall2(const wchar_t* name, const void* entry, uint32_t a1, uint32_t a2)
{
    GuardFrame frame{};
    uint32_t result = guard_call2(entry, a1, a2, &frame);
    if (frame.Faulted)
        throw EExternal(Describe(name, entry, frame.Exception), frame.Exception.ExceptionCode,
                        frame.Exception.ExceptionAddress);
    if (frame.StackMoved != 0) {
        std::wstring callee = ModuleName(entry);
        std::wstring who = std::wstring(name) + (callee.empty() ? L"" : L" in " + callee);
        int32_t moved = frame.StackMoved;
        throw ECallingConvention(
            who + (moved > 0 ? L" removed " + Decimal<wchar_t>(moved) + L" bytes of its arguments from the stack"
                             : L" left " + Decimal<wchar_t>(-moved) + L" bytes of its own on the stack") +
                L": it does not use the C calling convention.",
            moved);
    }
    return result;
}

// Words that fit after "failed with": a known code gives its name with the code in brackets,
// another just "exception" and the code.
std::wstring ExceptionCodeName(DWORD code)
{
    static const struct { DWORD code; const wchar_t* name; } names[] = {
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
        {0xE06D7363, L"a Visual C++ exception"},
    };
    for (const auto& n : names)
        if (n.code == code) return std::wstring(n.name) + L" (" + Hex32(code) + L")";
    return L"exception " + Hex32(code);
}
