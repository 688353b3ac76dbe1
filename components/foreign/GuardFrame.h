/* The guard's frame, where guard_call2 (SafeCallGuard.S) reports what happened in a call: one
 * layout for the guard's assembly, its C++ side (SafeCall.cpp) and the tests that call it bare.
 * The assembly reads only the offsets; C++ checks them against the structure. */
#pragma once

#define GUARD_FRAME_STACK_MOVED 0
#define GUARD_FRAME_REGISTERS_CHANGED 4

#ifndef __ASSEMBLER__
#include <windows.h>

#include <cstddef>
#include <cstdint>

struct GuardFrame {
    int32_t StackMoved;          // how far the callee moved the stack pointer, in bytes: 0 for cdecl
    uint32_t RegistersChanged;   // a bit for each of EBX, ESI, EDI and EBP that came back changed
    uint32_t Faulted;            // 1 once the guard's handler has stopped a structured exception
    EXCEPTION_RECORD Exception;  // what it stopped
};
static_assert(offsetof(GuardFrame, StackMoved) == GUARD_FRAME_STACK_MOVED);
static_assert(offsetof(GuardFrame, RegistersChanged) == GUARD_FRAME_REGISTERS_CHANGED);

// Calls entry(a1, a2) under the guard and fills in the frame; no C++ exception leaves it.
extern "C" uint32_t guard_call2(const void* entry, uint32_t a1, uint32_t a2, GuardFrame* frame);
#endif
