// The computer's name and the network providers.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"

void ComputerNameGetW(BDS *ctx, resultants *result, int32_t format);
int32_t ComputerNameSetW(BDS *ctx, const wchar_t *name, int32_t format);
void NetInfo(BDS *ctx, resultants *result, int32_t request);
