// DllCallInvoke: calls a native function with up to 20 arguments by the x64 calling convention.
//
//   int DllCallInvoke(void *function, int count, const uint8_t *types, const int64_t *ints,
//                     const double *doubles, int returnType, uint64_t *result)
//
// Argument i (0-based) is a double when types[i] is 5 (its value in doubles[i]), else the
// 64-bit integer ints[i]. The first four go in RCX, RDX, R8, R9 or XMM0 to XMM3; the others on the
// stack after the home area. *result receives XMM0 for return type 5, else RAX. Answers 0.
//
// A fault inside the callee reaches DllCallInvokeHandler (dll_calls.cpp) through this frame's
// unwind handler; it unwinds to DllCallInvokeLanding with the exception code in RAX, which goes into
// *result, and the routine answers 1. Every non-volatile register is saved here, so that the way
// out is the same whatever the callee left in them.

        .intel_syntax noprefix
        .text

        .set TYPE_DOUBLE, 5
        .set OUT_AREA, 192          // home area and 20 arguments
        .set SAVE_RESULT, 192       // the result slot's address
        .set SAVE_RETURN, 200       // the return type
        .set SAVE_XMM, 208          // xmm6 to xmm15, 16 bytes each
        .set FRAME, 376             // keeps RSP 16-byte aligned after the eight pushes
        .set ARG5, FRAME + 64 + 40  // the caller's fifth argument

        .globl  DllCallInvoke
        .globl  DllCallInvokeLanding
        .def    DllCallInvoke; .scl 2; .type 32; .endef
        .seh_proc DllCallInvoke
        .seh_handler DllCallInvokeHandler, @except
DllCallInvoke:
        push    rbp
        .seh_pushreg rbp
        push    rbx
        .seh_pushreg rbx
        push    rsi
        .seh_pushreg rsi
        push    rdi
        .seh_pushreg rdi
        push    r12
        .seh_pushreg r12
        push    r13
        .seh_pushreg r13
        push    r14
        .seh_pushreg r14
        push    r15
        .seh_pushreg r15
        sub     rsp, FRAME
        .seh_stackalloc FRAME
        movaps  [rsp + SAVE_XMM + 0], xmm6
        .seh_savexmm xmm6, SAVE_XMM + 0
        movaps  [rsp + SAVE_XMM + 16], xmm7
        .seh_savexmm xmm7, SAVE_XMM + 16
        movaps  [rsp + SAVE_XMM + 32], xmm8
        .seh_savexmm xmm8, SAVE_XMM + 32
        movaps  [rsp + SAVE_XMM + 48], xmm9
        .seh_savexmm xmm9, SAVE_XMM + 48
        movaps  [rsp + SAVE_XMM + 64], xmm10
        .seh_savexmm xmm10, SAVE_XMM + 64
        movaps  [rsp + SAVE_XMM + 80], xmm11
        .seh_savexmm xmm11, SAVE_XMM + 80
        movaps  [rsp + SAVE_XMM + 96], xmm12
        .seh_savexmm xmm12, SAVE_XMM + 96
        movaps  [rsp + SAVE_XMM + 112], xmm13
        .seh_savexmm xmm13, SAVE_XMM + 112
        movaps  [rsp + SAVE_XMM + 128], xmm14
        .seh_savexmm xmm14, SAVE_XMM + 128
        movaps  [rsp + SAVE_XMM + 144], xmm15
        .seh_savexmm xmm15, SAVE_XMM + 144
        mov     rbp, rsp
        .seh_setframe rbp, 0
        .seh_endprologue

        mov     rbx, rcx                    // function
        mov     esi, edx                    // count
        mov     rdi, r8                     // types
        mov     r12, r9                     // ints
        mov     r13, [rbp + ARG5]           // doubles
        mov     eax, [rbp + ARG5 + 8]
        mov     [rbp + SAVE_RETURN], rax
        mov     rax, [rbp + ARG5 + 16]
        mov     [rbp + SAVE_RESULT], rax

        // Arguments 5 and on: argument i sits at [rsp + 8 * i], right after the home area.
        mov     r10d, 4
1:      cmp     r10d, esi
        jge     2f
        mov     rax, [r12 + r10 * 8]
        cmp     byte ptr [rdi + r10], TYPE_DOUBLE
        jne     3f
        mov     rax, [r13 + r10 * 8]
3:      mov     [rsp + r10 * 8], rax
        inc     r10d
        jmp     1b
2:
        // The register arguments: for a double only the XMM register of its position is loaded.
        .macro  REGISTER_ARGUMENT index, ireg, xreg
        cmp     esi, \index
        jle     4f
        cmp     byte ptr [rdi + \index], TYPE_DOUBLE
        je      5f
        mov     \ireg, [r12 + \index * 8]
        jmp     4f
5:      movsd   \xreg, [r13 + \index * 8]
4:
        .endm
        REGISTER_ARGUMENT 0, rcx, xmm0
        REGISTER_ARGUMENT 1, rdx, xmm1
        REGISTER_ARGUMENT 2, r8, xmm2
        REGISTER_ARGUMENT 3, r9, xmm3

        call    rbx
        // A callee that removed its own arguments must not move this frame.
        mov     rsp, rbp
        mov     rcx, [rbp + SAVE_RESULT]
        cmp     dword ptr [rbp + SAVE_RETURN], TYPE_DOUBLE
        jne     6f
        movsd   [rcx], xmm0
        jmp     7f
6:      mov     [rcx], rax
7:      xor     eax, eax

DllCallInvokeDone:
        movaps  xmm6, [rbp + SAVE_XMM + 0]
        movaps  xmm7, [rbp + SAVE_XMM + 16]
        movaps  xmm8, [rbp + SAVE_XMM + 32]
        movaps  xmm9, [rbp + SAVE_XMM + 48]
        movaps  xmm10, [rbp + SAVE_XMM + 64]
        movaps  xmm11, [rbp + SAVE_XMM + 80]
        movaps  xmm12, [rbp + SAVE_XMM + 96]
        movaps  xmm13, [rbp + SAVE_XMM + 112]
        movaps  xmm14, [rbp + SAVE_XMM + 128]
        movaps  xmm15, [rbp + SAVE_XMM + 144]
        lea     rsp, [rbp + FRAME]
        pop     r15
        pop     r14
        pop     r13
        pop     r12
        pop     rdi
        pop     rsi
        pop     rbx
        pop     rbp
        ret

        // Reached by the unwind of a fault: RBP is this frame's again, RAX the exception code.
DllCallInvokeLanding:
        mov     rsp, rbp
        mov     rcx, [rbp + SAVE_RESULT]
        mov     [rcx], rax
        mov     eax, 1
        jmp     DllCallInvokeDone
        .seh_endproc
