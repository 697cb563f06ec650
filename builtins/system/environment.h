// Environment builtins: the variables of the process that runs the script.
#pragma once
#include "engine/context.h"

void Environment(BDS *ctx, const char *name, resultants *result);
int32_t EnvironSet(BDS *ctx, const char *name, const char *value);
void EnvItemize(BDS *ctx, resultants *result);
