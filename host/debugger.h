// The step debugger: before each statement while single-stepping is on, the DEBUG window shows
// the statement just executed, what it did, its error and the statement about to run. Without
// dialogs the step goes to the error log instead and the run goes on.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"


// One step before `statement` (skipped: it lies in a block being skipped). false when the user
// cancelled (error 9999).
bool StepDebugger(BDS *ctx, const char *statement, bool skipped);
// The last step of a top-level run: the END OF JOB line as the next statement.
void StepDebuggerEnd(BDS *ctx);
// Shows DEBUG for one step: 1 to go on, 0 when the user cancelled (error 9999).
int RunDebugDialog(BDS *ctx);
extern "C" INT_PTR CALLBACK DebugProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp);
