// The computer's name and the network providers.
#pragma once
#include "engine/context.h"

constexpr uint16_t ERR_COMPUTER_NAME_GET = 1768;
constexpr uint16_t ERR_COMPUTER_NAME_SET = 1769;
constexpr uint16_t ERR_COMPUTER_NAME_FORMAT = 1823;

void ComputerNameGetW(BDS *ctx, resultants *result, int32_t format);
int32_t ComputerNameSetW(BDS *ctx, const wchar_t *name, int32_t format);
void NetInfo(BDS *ctx, resultants *result, int32_t request);
