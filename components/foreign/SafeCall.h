// Calls into code that we did not build, so that whatever it does wrong stays a report.
#pragma once

#include <windows.h>

#include <bit>
#include <cstddef>
#include <cstdint>

#include "Classes.h"

// What went wrong in or with foreign code: an exception code, and the address it names.
class EForeignError : public Exception {
public:
    EForeignError(std::wstring message, DWORD code, const void* address)
        : Exception(std::move(message)), Code(code), Address(address)
    {
    }
    const DWORD Code;
    const void* const Address;
};

// A structured exception (access violation, division by zero, RaiseException, ...) that ended a
// guarded call. The message says what it was, where, and in which module.
class EExternal : public EForeignError {
public:
    using EForeignError::EForeignError;
};

// Bits of ECallingConvention::RegistersChanged.
enum : uint32_t { RegisterEBX = 1, RegisterESI = 2, RegisterEDI = 4, RegisterEBP = 8 };

// A guarded callee that did not leave the stack pointer, or the registers that a callee keeps,
// as the C calling convention requires.
class ECallingConvention : public Exception {
public:
    ECallingConvention(std::wstring message, int32_t moved, uint32_t registers)
        : Exception(std::move(message)), BytesRemoved(moved), RegistersChanged(registers)
    {
    }
    const int32_t BytesRemoved;
    const uint32_t RegistersChanged;
};

// The text that a guarded callee returned could not be taken: reading it faulted (Code and the
// Address that could not be read), or it is longer than the limit (Code 0).
class EReturnedText : public EForeignError {
public:
    using EForeignError::EForeignError;
};

// Calls entry(a1, a2) with the C calling convention under a frame-based exception handler of its
// own. A structured exception that the callee does not handle itself is stopped there, the
// callee's frames are unwound, and EExternal is thrown from ordinary code; after a stack
// overflow the thread's stack gets its guard page back, so that the next one is caught too.
// Whatever the callee did, the caller gets back the stack pointer, EBX, ESI, EDI and EBP, a
// clear direction flag, and its own x87 and SSE control words; a callee that moved the stack
// pointer or changed one of those registers is reported (ECallingConvention). 'name' names the
// function in messages.
uint32_t GuardedCall2(const wchar_t* name, const void* entry, uint32_t a1, uint32_t a2);

template <class R, class A1, class A2>
R GuardedCall(const wchar_t* name, R(__cdecl* entry)(A1, A2), A1 a1, A2 a2)
{
    static_assert(sizeof(R) == 4 && sizeof(A1) == 4 && sizeof(A2) == 4,
                  "two 32-bit arguments and a 32-bit result");
    uint32_t result = GuardedCall2(name, reinterpret_cast<const void*>(entry), std::bit_cast<uint32_t>(a1),
                                   std::bit_cast<uint32_t>(a2));
    return std::bit_cast<R>(result);
}

// The longest text, in UTF-16 code units without its NUL, that is taken from foreign code.
inline constexpr size_t MaxReturnedTextLength = 65536;

// Copies the NUL-terminated UTF-16 text that entry (named 'name') returned, reading it under the
// guard: a text that cannot be read to its NUL, or is longer than 'limit' code units, throws
// EReturnedText. A null address gives the empty text.
std::wstring GuardedCopyText(const wchar_t* name, const void* entry, const wchar_t* text,
                             size_t limit = MaxReturnedTextLength);

// "QueryStatus in Vostrel.dll": the function, and the module that holds its entry if any.
std::wstring CalleeName(const wchar_t* function, const void* entry);

// "an access violation (0xC0000005)", "exception 0xE0001234": what a code is called.
std::wstring ExceptionCodeName(DWORD code);
