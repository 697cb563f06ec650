// Builtins that change an array's shape: the workers behind their dispatch cases.
#pragma once
#include "builtins/data/arrays.h"

// Gives the array of the cell the sizes d1 to d5 (count - 1 of them given; -1 keeps a size),
// keeping each element at its subscripts; flags are those of the new block (ARRAY_GROWABLE from
// element stores). Every variable holding the array sees the new block. 1, or 0 with an error.
int ArrayRedim(BDS *ctx, resultants *cell, int32_t d1, int32_t d2, int32_t d3, int32_t d4, int32_t d5,
               uint8_t flags, int count);
