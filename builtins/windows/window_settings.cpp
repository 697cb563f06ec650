// Start values of the context fields of the window and input builtins.
#include "builtins/windows/window_programs.h"
#include "engine/context_defaults.h"
#include "engine/process_state.h"

void SetWindowDefaults(BDS *ctx) {
  const OsFacts &os = Os();
  ctx->SendKeyDelay = 25;
  ctx->SendKeyWaitIdle = 1;
  ctx->SendKeyConsoleMode = 1;
  ctx->MouseClickDelay = 0;
  ctx->WindowRetries = 9;
  ctx->WinWaitDelay = 500;
  // Waited after a posted system command; 0 or less turns the wait off.
  ctx->WinActionDelay = 100;
  if (os.nt5) ctx->ActivateMethod = 5, ctx->OwnWindowActivateMethod = 4;
  else if (os.win98OrMe) ctx->ActivateMethod = 3, ctx->OwnWindowActivateMethod = 3;
  else ctx->ActivateMethod = 0, ctx->OwnWindowActivateMethod = 0;
  if (os.nt) {
    // A name that is not found leaves an empty text, and GetWindowExeName then takes the program
    // from the process snapshot instead of the performance data.
    GetMyCounterIndex("Process", ctx->CounterProcess, sizeof ctx->CounterProcess);
    GetMyCounterIndex("ID Process", ctx->CounterIdProcess, sizeof ctx->CounterIdProcess);
  }
  ctx->UseSendInput = 0;
  ctx->IgnoreInputState = 0;
  ctx->BlockInputEntry = nullptr;
}
