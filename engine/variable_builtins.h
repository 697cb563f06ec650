// The builtins that work on variables by name (Drop, IsDefined, VarType, ObjectTypeGet and the
// pointer builtins ?makepointer, PtrGlobal, PtrGlobalDefine, PtrGlobalTest, PtrPersistent): run by
// the operand evaluator from their keyword token.
#pragma once
#include "engine/context.h"

// Runs the variable-level builtin of the current keyword token into the result cell and leaves the
// token after its closing parenthesis current.
void EvalVariableBuiltin(BDS *ctx, resultants *result);
