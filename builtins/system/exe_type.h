// What kind of executable a file is.
#pragma once
#include "engine/context.h"

constexpr uint16_t ERR_EXE_TYPE_NO_FILE = 1240;

int32_t ExeTypeInfo(BDS *ctx, const char *file);
