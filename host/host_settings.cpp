// Start values of the context fields of the host services (trace, debugger).
#include "engine/context_defaults.h"

void SetHostDefaults(BDS *ctx) {
  ctx->TraceMode = 0;
  ctx->TraceFile[0] = ctx->DebuggerText[0] = 0;
  ctx->TraceOptions = 0;
}
