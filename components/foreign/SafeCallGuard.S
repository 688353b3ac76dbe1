/* The few lines of the guard that only assembly can write (32-bit x86, cdecl, GNU as).
 *
 * uint32_t guard_call2(const void* entry, uint32_t a1, uint32_t a2, GuardFrame* frame)
 *   Registers an exception registration record at FS:[0], calls entry(a1, a2), and puts back
 *   what the C calling convention says a callee keeps, on either path:
 *   - the stack pointer, taken from this thread's slot (guard_slot_offset, an offset into the
 *     thread's environment block), never from a register that the callee could have changed;
 *     frame->StackMoved says how far it had moved across the call instruction (0 for cdecl);
 *   - EBX, ESI, EDI and EBP, from this frame; frame->RegistersChanged has a bit for each that
 *     came back changed from a normal return (1 EBX, 2 ESI, 4 EDI, 8 EBP);
 *   - the direction flag, cleared;
 *   - the x87 control word and MXCSR as they were before the call, with the x87 register stack
 *     emptied and its pending exceptions cleared.
 *   Then the record is taken off and the slot holds again what it held before (guards nest).
 *
 * void guard_unwind_and_resume(Registration* record, EXCEPTION_RECORD* exception)
 *   Called by guard_handler on the search pass: unwinds every frame above ours with RtlUnwind
 *   (the callee's own unwind handlers run, FS:[0] comes back to our record), then resumes in
 *   guard_call2's frame as if the call had returned 0.
 *
 * The frame, from the stack pointer that the slot keeps:
 *    0 a1    4 a2    8 record: next   12 handler   16 frame   20 previous slot value
 *   24 MXCSR   28 x87 control word   32 EDI   36 ESI   40 EBX   44 EBP   48 return address
 */
#include "GuardFrame.h"

        .text

        .globl  _guard_call2
        .def    _guard_call2; .scl 2; .type 32; .endef
_guard_call2:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        subl    $8, %esp
        fnstcw  4(%esp)
        stmxcsr (%esp)
        movl    _guard_slot_offset, %eax
        pushl   %fs:(%eax)              /* the slot's previous value */
        pushl   20(%ebp)                /* frame */
        pushl   $_guard_handler
        pushl   %fs:0
        movl    %esp, %fs:0

        pushl   16(%ebp)                /* a2 */
        pushl   12(%ebp)                /* a1 */
        movl    %esp, %fs:(%eax)
        call    *8(%ebp)
        /* Nothing but EAX (the result) and ESP (to be measured) is taken from the callee. */
        cld
        movl    %esp, %ecx
        movl    _guard_slot_offset, %edx
        movl    %fs:(%edx), %esp
        subl    %esp, %ecx
        movl    16(%esp), %edx          /* frame */
        movl    %ecx, GUARD_FRAME_STACK_MOVED(%edx)
        xorl    %ecx, %ecx
        cmpl    40(%esp), %ebx
        je      1f
        orl     $1, %ecx
1:      cmpl    36(%esp), %esi
        je      2f
        orl     $2, %ecx
2:      cmpl    32(%esp), %edi
        je      3f
        orl     $4, %ecx
3:      leal    44(%esp), %ebx          /* EBP as the callee found it */
        cmpl    %ebx, %ebp
        je      4f
        orl     $8, %ecx
4:      movl    %ecx, GUARD_FRAME_REGISTERS_CHANGED(%edx)

guard_restore:
        fninit
        fldcw   28(%esp)
        ldmxcsr 24(%esp)
        movl    _guard_slot_offset, %edx
        movl    20(%esp), %ecx
        movl    %ecx, %fs:(%edx)
        movl    8(%esp), %ecx
        movl    %ecx, %fs:0             /* FS:[0] = record.next */
        addl    $32, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret

        .globl  _guard_unwind_and_resume
        .def    _guard_unwind_and_resume; .scl 2; .type 32; .endef
_guard_unwind_and_resume:
        movl    4(%esp), %ebx           /* our record; RtlUnwind keeps EBX */
        movl    8(%esp), %eax
        pushl   $0                      /* return value */
        pushl   %eax                    /* the exception record */
        pushl   $1f                     /* where to continue */
        pushl   %ebx                    /* unwind up to, not including, our record */
        call    *__imp__RtlUnwind@16
1:      cld
        leal    -8(%ebx), %esp
        xorl    %eax, %eax
        jmp     guard_restore
