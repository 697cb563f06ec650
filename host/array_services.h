// Array elements by variable name, for hosts, extenders and the error machinery.
#pragma once
#include "engine/context.h"

// The value cell of an element of an array variable of the current table, by the variable's name
// and a subscript list such as "11" or "2,3"; null when there is no such element.
StoredValue *GetArrayElementByName(BDS *ctx, const char *name, const char *subscripts);
