// Builtins that turn a name into its full, located or long form.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include "engine/values.h"

int FileFullName(BDS *ctx, resultants *result, const wchar_t *name);
int FileLocate(BDS *ctx, resultants *result, const wchar_t *name);
int FileNameLong(BDS *ctx, resultants *result, const wchar_t *name);
