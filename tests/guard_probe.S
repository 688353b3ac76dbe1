/* Callees and a caller, in assembly, for testing the guarded call on what C++ cannot control:
 * registers across a fault, and the callee's own exception handler during the unwind. */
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

/* uint32_t call_with_known_registers(const void* entry, void* frame): calls
 * guard_call2(entry, 20, &slot, frame) with EBX, ESI, EDI and EBP set to known values and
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
        pushl   12(%ebp)                /* frame */
        pushl   %eax                    /* &slot */
        pushl   $20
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
