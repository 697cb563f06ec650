// Message pumps that keep the host's windows responsive while a script runs.
#pragma once
#include "engine/context.h"

// Dispatches the waiting messages (dialog messages to their dialog), testing Ctrl+Break after each;
// nothing when PumpOptions bit 1 is set. Sleeps 20 ms after each message and yields at the end
// unless ExclusiveMode is set.
void PumpMessages(BDS *ctx);
// The same without the sleeps.
void PumpMessagesFast(BDS *ctx);
// Waits the time while pumping; returns early when TerminateFlag is set.
void WaitWithMessages(BDS *ctx, DWORD milliseconds);
// Ctrl+Break sets TerminateFlag and UserBreakFlag (unless BreakOptions bit 3 is set).
void CheckUserBreak(BDS *ctx);
