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
// after the opening parenthesis up to the closing one (left current).
// The convention flag changes nothing.
void DllCall(BDS *ctx, resultants *result, resultants *args, int32_t convention);
// DllLoad (by the keyword id also DllFree): loads the DLL into the context's table and answers
// "?" and its handle; DllFree releases a handle of that table and answers 0.
void DllLoad(BDS *ctx, resultants *result, int32_t id, const char *name);
// The module table's handles released (shut-down).
void FreeAllDllModules(BDS *ctx);

// DLL structures: handles 987787 to 987914, one per slot of the context's table.
struct DllStructMember {
  uint8_t type;          // bits 0-5 the type code, bit 6 an array member, bit 7 owns text blocks
  uint32_t offset;
  uint32_t size;         // element size times count
  const wchar_t *name;
  uint32_t ownedIndex;   // a text member's first flag in DllStructSlot::owned
};
struct DllStructSlot {
  int32_t storage;       // the binary buffer holding the bytes
  uint32_t size;
  uint32_t count;
  uint32_t namesOffset;  // the member names, after the members
  bool *owned;           // per element of the text members: a poke made its block
  DllStructMember members[];
};

int32_t DllStructAlloc(BDS *ctx, const wchar_t *descriptor, int64_t address);
int32_t DllStructFree(BDS *ctx, int32_t handle);
void DllStructPeek(BDS *ctx, int32_t handle, const wchar_t *name, resultants *result);
int32_t DllStructPoke(BDS *ctx, int32_t handle, const wchar_t *name, resultants *value);

// The slot of a live structure's handle, else 3998 and -1.
int DllStructSlotFromHandle(BDS *ctx, int32_t handle);
// The first member of that name, ignoring case; null with 1537.
DllStructMember *FindDllStructMember(BDS *ctx, DllStructSlot *s, const wchar_t *name);
// Whether a live structure keeps its bytes in the buffer (BinaryFree leaves such a buffer alone).
bool IsBinaryBufferInStruct(BDS *ctx, int32_t handle);
// Total size and the address of the bytes; 0 or null with 3998.
int32_t DllStructSize(BDS *ctx, int32_t handle);
uint8_t *DllStructBufferAddress(BDS *ctx, int32_t handle);
void FreeDllStructSlot(BDS *ctx, int slot);
// Every structure released (shut-down); how many there were.
int FreeAllDllStructs(BDS *ctx);
// Type code of a member type name, 255 when unknown; element size of a code.
uint8_t ParseDllStructType(const wchar_t *text, size_t length);
uint32_t SizeofSMType(BDS *ctx, uint8_t code);
