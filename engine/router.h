// The builtin router: the one door of every builtin, host, extender and user-defined function call.
#pragma once
#include "engine/context.h"

// args: element 0 unused, 1..argCount the arguments. noConversion: the builtin reads its own
// arguments (required count 255). The outcome is the result cell and ctx->ErrorNumber.
// The number conversion of an argument of code 0: an integer, else a float (or its text) rounded half
// away from zero; false with 3057 and "Argument number n could not be converted".
bool ConvertArgumentToNumber(BDS *ctx, resultants *cell, int n);
// Adds "Argument number n could not be converted" to the extra error information.
void AddArgumentNotConverted(BDS *ctx, int n);

void CallBuiltin(BDS *ctx, const char *expressionText, uint32_t id, resultants *result, resultants *args,
                 int noConversion, int argCount, uint64_t signature);

// A user-defined function's call with its parameters' values (args as above, none holding an array
// that the call must hold): what CallBuiltin does for it, without the dispatch.
void CallUserFunctionWithValues(BDS *ctx, uint32_t id, resultants *result, resultants *args);

// Builtins that read their own arguments but have a form that takes them evaluated (StrCat):
// whether the id has one, and the call of it with count cells (released here, the text forms they
// were lent left alone: LENT_BITS a cell), with what CallBuiltin does around a handler.
bool TakesEvaluatedValues(uint32_t id);
void CallWithEvaluatedValues(BDS *ctx, uint32_t id, resultants *result, resultants *cells, int count, uint32_t lent);

// Whether a builtin only reads its arguments: it keeps none of their texts, changes no variable and
// runs no script code, so that an argument may share a variable's text for the call.
bool OnlyReadsArguments(uint32_t id);
