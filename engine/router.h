// The builtin router: the one door of every builtin, host, extender and user-defined function call
// (a user function's call from a compiled expression goes to the function itself and settles as
// the router settles: SettleCallResult).
#pragma once
#include "engine/context.h"
#include "engine/string_heap.h"
#include "engine/values.h"

// args: element 0 unused, 1..argCount the arguments. noConversion: the builtin reads its own
// arguments (required count 255). The outcome is the result cell and ctx->ErrorNumber.
// The number conversion of an argument of code 0: an integer, else a float (or its text) rounded half
// away from zero; false with 3057 and "Argument number n could not be converted".
bool ConvertArgumentToNumber(BDS *ctx, resultants *cell, int n);
// Adds "Argument number n could not be converted" to the extra error information.
void AddArgumentNotConverted(BDS *ctx, int n);

void CallBuiltin(BDS *ctx, const char *expressionText, uint32_t id, resultants *result, resultants *args,
                 int noConversion, int argCount, uint64_t signature);

// A pending floating-point error replaces what the handler stored, but never a fatal error.
inline void SettleCallError(BDS *ctx) {
  if (ctx->ErrorNumber <= 3000 || ctx->ErrorNumber >= 9000) MovePendingFloatError(ctx);
  else PendingFloatError() = 0;
}

// What every call leaves: a numeric result carries no stale text form; a pending floating-point error
// is settled.
inline void SettleCallResult(BDS *ctx, resultants *result) {
  if (result->type & (TF_INT | TF_FLOAT)) {
    if ((result->type & TF_ANSI) && result->ansi) VFree(ctx, result->ansi);
    result->type &= ~TF_ANSI;
    result->ansi = 0;
  }
  SettleCallError(ctx);
}

// Builtins that read their own arguments but have a form that takes them evaluated (StrCat):
// whether the id has one, and the call of it with count cells (released here, the text forms they
// were lent left alone: LENT_BITS a cell), with what CallBuiltin does around a handler.
bool TakesEvaluatedValues(uint32_t id);
void CallWithEvaluatedValues(BDS *ctx, uint32_t id, resultants *result, resultants *cells, int count, uint32_t lent);

// Whether a builtin only reads its arguments: it keeps none of their texts, changes no variable and
// runs no script code, so that an argument may share a variable's text for the call.
bool OnlyReadsArguments(uint32_t id);
