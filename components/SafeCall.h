// Calls into code that we did not build, so that whatever it does wrong stays a report.
#pragma once

#include <bit>
#include <cstdint>

#include "Classes.h"

// A structured exception (access violation, division by zero, RaiseException, ...) that ended a
// guarded call. The message says what it was, where, and in which module.
class EExternal : public Exception {
public:
    EExternal(std::wstring message, DWORD code, const void* address)
        : Exception(std::move(message)), Code(code), Address(address) {}
    const DWORD Code;
    const void* const Address;
};

// A guarded callee that did not leave the stack pointer as the C calling convention requires.
class ECallingConvention : public Exception {
public:
    ECallingConvention(std::wstring message, int32_t moved) : Exception(std::move(message)), BytesRemoved(moved) {}
    const int32_t BytesRemoved;
};

// Calls entry(a1, a2) with the C calling convention under a frame-based exception handler of its
// own. A structured exception that the callee does not handle itself is stopped there, the
// callee's frames are unwound, and EExternal is thrown from ordinary code. A callee that removes
// its own arguments is caught too (ECallingConvention), with the stack put right first. 'name'
// names the function in messages.
uint32_t GuardedCall2(const wchar_t* name, const void* entry, uint32_t a1, uint32_t a2);

template <class R, class A1, class A2>
R GuardedCall(const wchar_t* name, R(__cdecl* entry)(A1, A2), A1 a1, A2 a2)
{
    static_assert(sizeof(R) == 4 && sizeof(A1) == 4 && sizeof(A2) == 4, "two 32-bit arguments and a 32-bit result");
    uint32_t result = GuardedCall2(name, reinterpret_cast<const void*>(entry), std::bit_cast<uint32_t>(a1),
                                   std::bit_cast<uint32_t>(a2));
    return std::bit_cast<R>(result);
}

// "an access violation (0xC0000005)", "exception 0xE0001234": what a code is called.
std::wstring ExceptionCodeName(DWORD code);
