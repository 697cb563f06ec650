// Native DLL calls: DllCall and DllCallCdecl (one builtin: x64 has one calling convention),
// DllLoad and DllFree. Failures store the error number in the context.
#pragma once
#include "engine/context.h"

// Argument and return type codes of DllCallInvoke (dll_invoke.S knows NATIVE_DOUBLE).
enum NativeType : uint8_t {
  NATIVE_WORD = 0,
  NATIVE_LONG = 1,
  NATIVE_LPSTR = 2,
  NATIVE_LPBINARY = 3,
  NATIVE_LPNULL = 4,
  NATIVE_DOUBLE = 5,
  NATIVE_LPWSTR = 6,
  NATIVE_CALLBACK = 7,
  NATIVE_LPSTRUCT = 8,
  NATIVE_LONG_PTR = 9,
  NATIVE_VOID = 10,
};
constexpr int DLLCALL_MAX_ARGUMENTS = 20;

// Calls function with count arguments (doubles from doubles, the others from ints, by types); the
// result slot gets XMM0 for a double return, else RAX. 0, or 1 when the callee faulted: the result
// slot then holds the exception code.
extern "C" int DllCallInvoke(void *function, int count, const uint8_t *types, const int64_t *ints,
                             const double *doubles, int returnType, uint64_t *result);

// DllCall(dll, type:entry, type:value, ...): reads its own arguments from the script, from just
// after the opening parenthesis up to the closing one (left current). the convention flag changes nothing.
void DllCall(BDS *ctx, resultants *result, resultants *args, int32_t convention);
// DllLoad (by the keyword id also DllFree): loads the DLL into the context's table and answers
// "?" and its handle; DllFree releases a handle of that table and answers 0.
void DllLoad(BDS *ctx, resultants *result, int32_t id, const char *name);
// The module table's handles released (shut-down).
void FreeAllDllModules(BDS *ctx);
