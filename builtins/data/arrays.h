// Array storage: one movable block per array, the header followed by 56-byte element cells.
#pragma once
#include "engine/context.h"

extern "C" int CreateMyArray(BDS *ctx, void *cell, uint32_t d1, uint32_t d2, uint32_t d3, uint32_t d4, uint32_t d5,
                             uint8_t flags, int32_t count);
int FreeMyArray(BDS *ctx, uint64_t *arrayField, int force);
