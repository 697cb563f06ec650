// The engine of the 4.0/5.0 dialog templates.
#include "dialogs/dialog_engines.h"
#include "engine/error_numbers.h"

// Not built yet: answers as a builtin that is not there.
int32_t DialogRunV5(BDS *ctx, const char *) {
  ctx->DialogResult = 0;
  ctx->ErrorNumber = ERROR_FUNCTION_NOT_DEFINED;
  return 0;
}
