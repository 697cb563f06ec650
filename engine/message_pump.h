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
// Ctrl+Break sets TerminateFlag and UserBreakFlag (unless BreakOptions bit 3 is set); then the
// host's pump event when HostHooks bit 0 asks for it.
void CheckUserBreak(BDS *ctx);

// The pump after each statement. Asking the system for messages and key states costs a round trip
// to the window server, so the statement loop does it at most once per tick of the millisecond
// clock (PumpDueTick), and at once after RequestPump. Between two real pumps only the host's pump
// event (a direct call) still arrives after every statement.
void PumpBetweenStatements(BDS *ctx);
// Whatever creates or shows a window, posts or sends a message, or waits calls this, so that the
// statement loop pumps right after the statement instead of at the next clock tick.
inline void RequestPump(BDS *ctx) { ctx->PumpNow = 1; }
