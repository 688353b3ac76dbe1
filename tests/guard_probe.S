/* Callees and a caller, in assembly, for testing the guarded call on what C++ cannot control:
 * registers across a fault and across a return, the processor state that a callee leaves, the
 * stack, and the callee's own exception handlers during the unwind. */
        .text

/* const wchar_t* clobber_and_fault(int32_t, int32_t*): wrecks every callee-saved register,
 * then reads address 0. */
        .globl  _clobber_and_fault
        .def    _clobber_and_fault; .scl 2; .type 32; .endef
_clobber_and_fault:
        movl    $0x0BAD0001, %ebx
        movl    $0x0BAD0002, %esi
        movl    $0x0BAD0003, %edi
        movl    $0x0BAD0004, %ebp
        movl    0, %eax
        ret

/* uint32_t call_with_known_registers(const void* entry, uint32_t a1, void* frame): calls
 * guard_call2(entry, a1, &slot, frame) with EBX, ESI, EDI and EBP set to known values and
 * returns a bit for each that came back changed (1 EBX, 2 ESI, 4 EDI, 8 EBP). */
        .globl  _call_with_known_registers
        .def    _call_with_known_registers; .scl 2; .type 32; .endef
_call_with_known_registers:
        pushl   %ebp
        movl    %esp, %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        subl    $4, %esp                /* the Product slot */
        movl    %esp, %eax
        pushl   %ebp                    /* ours, for afterwards */
        pushl   16(%ebp)                /* frame */
        pushl   %eax                    /* &slot */
        pushl   12(%ebp)                /* a1 */
        pushl   8(%ebp)                 /* entry */
        movl    $0x11111111, %ebx
        movl    $0x22222222, %esi
        movl    $0x33333333, %edi
        movl    $0x44444444, %ebp
        call    *.Lguard
        addl    $16, %esp
        xorl    %eax, %eax
        cmpl    $0x11111111, %ebx
        je      1f
        orl     $1, %eax
1:      cmpl    $0x22222222, %esi
        je      2f
        orl     $2, %eax
2:      cmpl    $0x33333333, %edi
        je      3f
        orl     $4, %eax
3:      cmpl    $0x44444444, %ebp
        je      4f
        orl     $8, %eax
4:      popl    %ebp
        addl    $4, %esp
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        ret
        .section .rdata,"dr"
.Lguard:
        .long   _guard_call2
        .text

/* const wchar_t* fault_under_own_handler(int32_t, int32_t*): registers a handler of its own
 * (callee_handler, which declines the exception), reads address 0, and never returns. */
        .globl  _fault_under_own_handler
        .def    _fault_under_own_handler; .scl 2; .type 32; .endef
_fault_under_own_handler:
        pushl   $_callee_handler
        pushl   %fs:0
        movl    %esp, %fs:0
        movl    0, %eax
        popl    %fs:0
        addl    $4, %esp
        ret

/* const wchar_t* clobber_registers(int32_t which, int32_t*): returns normally, with the
 * callee-saved registers of the bits in 'which' changed (1 EBX, 2 ESI, 4 EDI, 8 EBP). */
        .globl  _clobber_registers
        .def    _clobber_registers; .scl 2; .type 32; .endef
_clobber_registers:
        movl    4(%esp), %eax
        testl   $1, %eax
        jz      1f
        movl    $0x0BAD0001, %ebx
1:      testl   $2, %eax
        jz      2f
        movl    $0x0BAD0002, %esi
2:      testl   $4, %eax
        jz      3f
        movl    $0x0BAD0003, %edi
3:      testl   $8, %eax
        jz      4f
        movl    $0x0BAD0004, %ebp
4:      xorl    %eax, %eax
        ret

/* const wchar_t* leave_state(int32_t what, int32_t*): leaves the processor state of the bits in
 * 'what' wrong: 1 the direction flag set; 2 the x87 control word and MXCSR with every exception
 * unmasked and rounding upwards; 4 three values on the x87 register stack; then, with 8, reads
 * address 0 instead of returning. */
        .globl  _leave_state
        .def    _leave_state; .scl 2; .type 32; .endef
_leave_state:
        movl    4(%esp), %eax
        testl   $1, %eax
        jz      1f
        std
1:      testl   $2, %eax
        jz      2f
        fldcw   .Lunmasked_x87
        ldmxcsr .Lunmasked_sse
2:      testl   $4, %eax
        jz      3f
        fld1
        fldpi
        fldz
3:      testl   $8, %eax
        jz      4f
        movl    0, %ecx
4:      xorl    %eax, %eax
        ret
        .section .rdata,"dr"
.Lunmasked_x87:
        .short  0x0B40
        .p2align 2
.Lunmasked_sse:
        .long   0x00004000
        .text

/* const wchar_t* overflow_stack(int32_t, int32_t*): pushes until the stack runs out. */
        .globl  _overflow_stack
        .def    _overflow_stack; .scl 2; .type 32; .endef
_overflow_stack:
1:      pushl   $0
        jmp     1b

/* const wchar_t* fault_in_own_unwind(int32_t, int32_t*): registers faulting_unwind_handler, which
 * declines every exception and reads address 0 when it is unwound, then divides by zero. */
        .globl  _fault_in_own_unwind
        .def    _fault_in_own_unwind; .scl 2; .type 32; .endef
_fault_in_own_unwind:
        pushl   $_faulting_unwind_handler
        pushl   %fs:0
        movl    %esp, %fs:0
        xorl    %ecx, %ecx
        xorl    %edx, %edx
        movl    $1, %eax
        divl    %ecx
        popl    %fs:0
        addl    $4, %esp
        ret

_faulting_unwind_handler:
        movl    4(%esp), %eax           /* the exception record */
        testl   $6, 4(%eax)             /* EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND */
        jz      1f
        incl    _FaultingUnwinds
        movl    0, %ecx
1:      movl    $1, %eax                /* ExceptionContinueSearch */
        ret

/* const wchar_t* read_at(int32_t address, int32_t*) and write_at(int32_t address, int32_t*):
 * read or write the 32-bit word at 'address'; the instruction that does it is at read_at_access
 * or write_at_access, so that a test knows where a fault comes from. */
        .globl  _read_at, _read_at_access
        .def    _read_at; .scl 2; .type 32; .endef
_read_at:
        movl    4(%esp), %ecx
_read_at_access:
        movl    (%ecx), %eax
        xorl    %eax, %eax
        ret

        .globl  _write_at, _write_at_access
        .def    _write_at; .scl 2; .type 32; .endef
_write_at:
        movl    4(%esp), %ecx
_write_at_access:
        movl    %eax, (%ecx)
        xorl    %eax, %eax
        ret

/* const wchar_t* divide_by_zero(int32_t, int32_t*): divides by zero at divide_by_zero_access. */
        .globl  _divide_by_zero, _divide_by_zero_access
        .def    _divide_by_zero; .scl 2; .type 32; .endef
_divide_by_zero:
        xorl    %ecx, %ecx
        xorl    %edx, %edx
        movl    $1, %eax
_divide_by_zero_access:
        divl    %ecx
        xorl    %eax, %eax
        ret

/* const wchar_t* illegal_instruction(int32_t, int32_t*) and privileged_instruction(...): run an
 * undefined instruction, or one that only the kernel may run, at <name>_access. */
        .globl  _illegal_instruction, _illegal_instruction_access
        .def    _illegal_instruction; .scl 2; .type 32; .endef
_illegal_instruction:
_illegal_instruction_access:
        ud2

        .globl  _privileged_instruction, _privileged_instruction_access
        .def    _privileged_instruction; .scl 2; .type 32; .endef
_privileged_instruction:
_privileged_instruction_access:
        hlt
        ret
