// DllCallbackHandler: the common target of the callback thunks (callbacks.cpp).
//
// A thunk jumps here with the native call exactly as its caller made it, plus R10 = the address of
// the callback's entry in the thunk pool. The four register arguments (RCX, RDX, R8, R9 and
// XMM0 to XMM3) are stored in a frame with the address of the caller's stack arguments (those
// after the home area), and DllCallbackDispatch(entry, frame) converts and runs the call:
//
//   struct CallbackFrame { uint64_t ints[4]; double doubles[4]; double doubleResult; const uint64_t *stack; };
//
// Its answer goes back in RAX, and frame.doubleResult in XMM0 (0 unless the callback returns a
// double). The unwind data lets an exception raised in the dispatch reach the native caller.

        .intel_syntax noprefix
        .text

        .set FRAME, 120             // home area, the 80-byte frame, alignment
        .set INTS, 32
        .set DOUBLES, 64
        .set RESULT, 96
        .set STACK, 104
        .set CALLER_ARGS, FRAME + 8 + 32   // return address, home area

        .globl  DllCallbackHandler
        .def    DllCallbackHandler; .scl 2; .type 32; .endef
        .seh_proc DllCallbackHandler
DllCallbackHandler:
        sub     rsp, FRAME
        .seh_stackalloc FRAME
        .seh_endprologue
        mov     [rsp + INTS + 0], rcx
        mov     [rsp + INTS + 8], rdx
        mov     [rsp + INTS + 16], r8
        mov     [rsp + INTS + 24], r9
        movsd   [rsp + DOUBLES + 0], xmm0
        movsd   [rsp + DOUBLES + 8], xmm1
        movsd   [rsp + DOUBLES + 16], xmm2
        movsd   [rsp + DOUBLES + 24], xmm3
        mov     qword ptr [rsp + RESULT], 0
        lea     rax, [rsp + CALLER_ARGS]
        mov     [rsp + STACK], rax
        mov     rcx, r10
        lea     rdx, [rsp + INTS]
        call    DllCallbackDispatch
        movsd   xmm0, [rsp + RESULT]
        add     rsp, FRAME
        ret
        .seh_endproc
