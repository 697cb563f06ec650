// Floating-point functions, the aggregates Average, Max and Min, and Random.
#pragma once
#include "engine/context.h"

// The one-argument float builtins (Acos ... Tanh) by keyword id: R becomes a float; a math error
// stores 1341-1347, a NaN result 1599 (R keeps the float either way).
void FloatMathFunction(BDS *ctx, int32_t id, resultants *result, double x);

// Average, Max and Min (by keyword id): read their arguments from the token stream, the current
// token being the opening parenthesis, and leave the closing one current. The argument array is
// empty (these builtins read their own arguments).
void Average(BDS *ctx, resultants *result, resultants *args, int32_t id);

// A number from 0 to max drawn from the runtime's generator; 0 for max below 1.
int32_t Random(BDS *ctx, int32_t max);
