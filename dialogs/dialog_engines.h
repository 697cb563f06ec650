// The Dialog builtin and the engines it hands templates to.
#pragma once
#include "engine/context.h"

// Dialog(name [, 0]): runs the template named by the script variables name + suffix and returns
// the value of the button that ended it (0 when it was cancelled or failed, error number set).
// With the second argument 0 only DialogCloseValue is returned.
int32_t DialogBuiltin(BDS *ctx, const char *name, int32_t secondGiven, int32_t second);

// Template variables of the running dialog (DialogName + suffix, current variable scope).
// The value as ANSI text: 1 when the variable exists, else 0 and an empty buffer.
int GetDialogVarString(BDS *ctx, const char *suffix, char *buffer, size_t size);
// The value read as text (at most 39 characters) and converted to an integer; -9999 when the
// variable does not exist.
int32_t GetDialogVarInt(BDS *ctx, const char *suffix);

// The engine of the 6.x templates; version 61 or 62. Returns DialogResult.
int32_t DialogRunV6(BDS *ctx, int version);
// The engine of the 4.0/5.0 templates. Returns the button value (0 cancelled or failed).
int32_t DialogRunV5(BDS *ctx, const char *name);
