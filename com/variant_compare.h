// VARIANT values as comparisons and assignments see them.
#pragma once
#include "engine/context.h"

// 1 when both cells hold bit-identical VARIANTs (type word, reserved words, payload).
int IsSameVariant(const void *a, const void *b);
// Replaces the VARIANT of a temporary by the native form its type calls for (integer, float,
// UTF-16 or ANSI text); arrays and object values stay. Nonzero on success.
int VariantToNativeValue(BDS *ctx, resultants *cell);
