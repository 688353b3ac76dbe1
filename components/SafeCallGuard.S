/* The few lines of the guard that only assembly can write (32-bit x86, cdecl, GNU as).
 *
 * uint32_t guard_call2(const void* entry, uint32_t a1, uint32_t a2, GuardFrame* frame)
 *   Registers an exception registration record {next, handler, frame} at FS:[0], calls
 *   entry(a1, a2), and records in frame->StackMoved how far the stack pointer moved across the
 *   call instruction (0 for a cdecl callee). The stack pointer is then set back whatever the
 *   callee did, the record is taken off, and EBX, ESI, EDI and EBP are restored from this
 *   frame, so the caller finds them as it left them on either path.
 *
 * void guard_unwind_and_resume(Registration* record, EXCEPTION_RECORD* exception)
 *   Called by guard_handler on the search pass: unwinds every frame above ours with RtlUnwind
 *   (the callee's own unwind handlers run, FS:[0] comes back to our record), then resumes in
 *   guard_call2's frame as if the call had returned 0.
 */
        .text

        .globl  _guard_call2
        .def    _guard_call2; .scl 2; .type 32; .endef
_guard_call2:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        /* the registration record, lowest address first: next, handler, frame */
        pushl   20(%ebp)
        pushl   $_guard_handler
        pushl   %fs:0
        movl    %esp, %fs:0

        pushl   16(%ebp)                /* a2 */
        pushl   12(%ebp)                /* a1 */
        movl    %esp, %edi              /* callee-saved under every convention */
        call    *8(%ebp)
        movl    %esp, %ecx
        subl    %edi, %ecx
        movl    20(%ebp), %edx
        movl    %ecx, (%edx)            /* frame->StackMoved */
        leal    8(%edi), %esp           /* back to the record */
        popl    %fs:0                   /* FS:[0] = record.next */
        addl    $8, %esp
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
1:      movl    %ebx, %esp
        popl    %fs:0
        addl    $8, %esp
        xorl    %eax, %eax
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
