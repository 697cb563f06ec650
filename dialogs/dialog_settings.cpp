// Start values of the context fields of the dialogs and prompts.
#include "engine/context_defaults.h"
#include "engine/messages.h"

void SetDialogDefaults(BDS *ctx) {
  ctx->PrettyDialogs = ReadSettingInt("MAIN", "PrettyDialogs", 1, "PLMKORVL.INI", 0) != 0;
  ctx->RequireFileSelection = 1;
  ctx->ListMultiSelect = 1;
  ctx->DialogCloseValue = 1;
}
