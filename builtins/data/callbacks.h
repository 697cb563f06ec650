// Native callbacks for user-defined functions, and DataCast.
#pragma once
#include "engine/context.h"
#include "engine/values.h"

// Reinterprets a 32-bit pattern as a single-precision float (mode 0) or a float as its pattern (mode 1).
void DataCast(BDS *ctx, resultants *result, resultants *value, int32_t mode);
