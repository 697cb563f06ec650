// Message pumps that keep the host's windows responsive while a script runs.
#pragma once
#include "engine/context.h"

void PumpMessagesFast(BDS *ctx);
void PumpMessages(BDS *ctx);
void WaitWithMessages(BDS *ctx, DWORD milliseconds);
