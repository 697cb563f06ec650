// Builtins that inspect an array or change its shape or contents: the workers behind their
// dispatch cases. Each answers 1, or 0 with the error number set (ArrInfo: the number asked).
#pragma once
#include "builtins/data/arrays.h"

// The number a request asks of the value: -3 map, -2 0, -1 whether it is an array, 0 the dimension
// count, 1 to 5 a dimension's size, 6 the element count.
int ArrInfo(BDS *ctx, resultants *cell, int32_t request);
// Gives the array of the cell the sizes d1 to d5 (count - 1 of them given; -1 keeps a size),
// keeping each element at its subscripts; flags are those of the new block (ARRAY_GROWABLE from
// element stores). Every variable holding the array sees the new block.
int ArrayRedim(BDS *ctx, resultants *cell, int32_t d1, int32_t d2, int32_t d3, int32_t d4, int32_t d5,
               uint8_t flags, int count);
// Inserts a row (selector 1) or column (selector 2) at index, its elements a copy of the value when
// one is given (count 4) or undefined.
int ArrayInsert(BDS *ctx, resultants *cell, int32_t index, int32_t selector, resultants *value, uint8_t flags,
                int count);
// Removes the row (selector 1) or column (selector 2) at index.
int ArrayRemove(BDS *ctx, resultants *cell, int32_t index, int32_t selector, uint8_t flags, int count);
// Sets every element to a copy of the value; with addresses the value's texts are plain addresses.
int ArrInitialize(BDS *ctx, resultants *cell, resultants *value, int addresses);
// Reverses the order of the elements along one dimension (1 to 5), or of all of them (0).
int ArrayReverse(BDS *ctx, resultants *cell, int32_t dimension);
// Exchanges two elements named by five subscripts each (those beyond the dimension count unused).
int ArraySwapElements(BDS *ctx, resultants *cell, int32_t a1, int32_t a2, int32_t a3, int32_t a4, int32_t a5,
                      int32_t b1, int32_t b2, int32_t b3, int32_t b4, int32_t b5);
