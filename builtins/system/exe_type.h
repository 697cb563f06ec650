// What kind of executable a file is.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"

int32_t ExeTypeInfo(BDS *ctx, const char *file);
