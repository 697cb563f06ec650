// Releasing what a context holds (phase 99).
#pragma once
#include "engine/context.h"

void ShutdownContext(BDS *ctx);
