// Start values of the context fields of the dialogs and prompts.
#include "engine/context_defaults.h"
#include "engine/messages.h"
#include "engine/process_state.h"

void SetDialogDefaults(BDS *ctx) {
  ctx->PrettyDialogs = ReadSettingInt("MAIN", "PrettyDialogs", 1, "PLMKORVL.INI", 0) != 0;
  ctx->RequireFileSelection = 1;
  ctx->ListMultiSelect = 1;
  ctx->DialogCloseValue = 1;
  ctx->DefaultGuiFontFlag = Os().newShell ? 1 : 0;
  ctx->LastDialogX = ctx->LastDialogY = -1;
  ctx->DialogFocusWindow = nullptr;
  ctx->DialogCallbackScope = -1;
}
