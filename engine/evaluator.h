// The expression evaluator's entries.
#pragma once
#include "engine/context.h"

// Evaluates from the current token an expression that may be an assignment (when allowed).
// pointerTarget: the statement began with '*' and its name was read in define-name mode.
// handlerRecord: the statement's record for the error-handler variables, or null.
extern "C" void ProcessSubExpression(BDS *ctx, resultants *result, int assignAllowed, int pointerTarget,
                                     void *handlerRecord);
// Evaluates an expression (no assignment) from the current token into the result cell.
void EvalExpression(BDS *ctx, resultants *result);
