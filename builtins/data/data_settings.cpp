// Start values of the context fields of the data builtins.
#include "engine/context_defaults.h"
#include <cstring>

void SetDataDefaults(BDS *ctx) {
  ctx->CodePage = 0;
  ctx->NativeCallbackCount = 0;
  ctx->DllCallbacks = nullptr;
  ctx->DllCallbackHighWater = 0;
  ctx->ForeignCallbackCalls = 0;
  ctx->CngLibrary = nullptr;
  memset(ctx->CngEntries, 0, sizeof ctx->CngEntries);
  ctx->ListDelimiterA = '\t';
  ctx->ListDelimiterW = L'\t';
}
