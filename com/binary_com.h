// Binary buffers and COM: a buffer made from an array's data (BinaryAllocArray), a buffer passed
// to a member call as the VARIANT its BinaryOleType asks for, and what the callee left in it.
#pragma once
#include "engine/context.h"

// 1 for a cell that holds a binary-buffer handle (and perhaps the VARIANT made of it for a call).
inline bool IsBufferCell(const resultants *cell) { return (cell->type & (TF_BINBUF | TF_INT)) == (TF_BINBUF | TF_INT); }

// BinaryAllocArray: a new buffer holding the data of a SAFEARRAY or of a one-dimensional script
// array of integers (4 bytes each), floats (8 bytes) or VARIANTs of one numeric type. The handle,
// or 0 with 1641, 1710 (empty), 1635 (dimensions), 1746 (element type), 1747 (mixed), 1637, 1676.
int32_t BinaryAllocArray(BDS *ctx, resultants *array);
// The buffer of the cell as the VARIANT of its COM passing type (requested: the parameter's type;
// a buffer without a passing type goes as an input byte array where one is asked for). Text goes as
// its end-of-data bytes, a size-long empty text only for an output-only buffer. The cell keeps its
// handle (flags 0x241). 1, or 0 with 3023, 1517, 1518, 1678, 1677, 1491.
int BufferToVariant(BDS *ctx, resultants *cell, VARTYPE requested);
// After a call: an output buffer receives what the callee left in the cell's VARIANT (a byte array
// that came back by reference unwrapped first); the buffer grows when needed. 1, or 0 with 1257 or
// 1126.
int WriteBackToBuffer(BDS *ctx, resultants *cell);
