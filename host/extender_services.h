// The nine service callbacks of the extender services block. Each takes the context handle first
// and locks the context itself; each answers a code (0 success) and leaves the script's error
// number as it was. Cells are 56-byte value cells whose text field (offset 40) holds a pointer to
// ANSI or UTF-16 text, or an array handle.
#pragma once
#include "engine/context.h"

// One variable by name (at most 67 characters; a "#VAR$PTR#" pointer text names a variable of
// another table): op 1 get as ANSI, 2 set, 3 delete, 4 get as UTF-16, 5 get as stored.
extern "C" uint32_t ExtSvcVarAccess(HGLOBAL handle, const char *name, StoredValue *cell, uint32_t cellSize,
                                    uint32_t op);
extern "C" uint32_t ExtSvcVarAccessW(HGLOBAL handle, const wchar_t *name, StoredValue *cell, uint32_t cellSize,
                                     uint32_t op);
// One element of the array in arrayCell by five subscripts (0 beyond its dimensions); ops as above.
extern "C" uint32_t ExtSvcArrayElement(HGLOBAL handle, const StoredValue *arrayCell, uint32_t s1, uint32_t s2,
                                       uint32_t s3, uint32_t s4, uint32_t s5, StoredValue *cell, uint32_t cellSize,
                                       uint32_t op);
// op 1 the array's facts into info (32 bytes), 2 a new array of the five sizes in info into the cell,
// 3 every element set to a copy of the value cell given as info, 4 the cell's array freed and the
// cell emptied.
extern "C" uint32_t ExtSvcArrayInfo(HGLOBAL handle, StoredValue *cell, uint32_t cellSize, void *info,
                                    uint32_t infoSize, uint32_t op);
extern "C" uint32_t ExtSvcAddErrorInfo(HGLOBAL handle, const char *text);
// Binary buffers by script handle: op 1 allocate (the handle), 2 free, 3 the data address, 4 the
// used size, 5 the size, 6 set the used size (the previous one). Negative codes for failures. The
// answer is 64 bits wide so that the data address arrives whole; every other answer fits 32.
extern "C" int64_t ExtSvcBinaryBuffer(HGLOBAL handle, int32_t buffer, int32_t size, uint32_t op);
// Every text element of the array gets its ANSI (UTF-16) form beside the other one.
extern "C" uint32_t ExtSvcArrayToAnsi(HGLOBAL handle, const StoredValue *cell, uint32_t cellSize);
extern "C" uint32_t ExtSvcArrayToUnicode(HGLOBAL handle, const StoredValue *cell, uint32_t cellSize);
// Exchanges two elements whole.
extern "C" uint32_t ExtSvcArraySwap(HGLOBAL handle, const StoredValue *cell, uint32_t cellSize, uint32_t a1,
                                    uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t b1, uint32_t b2,
                                    uint32_t b3, uint32_t b4, uint32_t b5);

// The nine addresses in the services block's order.
void FillServiceCallbacks(void *callbacks[9]);
