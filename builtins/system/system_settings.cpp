// Start values of the context fields of the process, registry and system builtins.
#include "engine/context_defaults.h"

void SetSystemDefaults(BDS *ctx) {
  ctx->RunExitCode = 99999;
  ctx->InputIdleTimeout = 10000;
  ctx->RegistryView = 2;
  ctx->CreationFlags = 0x20;
  ctx->DdeTimeout = 3000;
}
