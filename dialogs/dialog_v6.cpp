// The engine of the 6.x dialog templates.
#include "dialogs/dialog_engines.h"
#include "engine/error_numbers.h"

// Not built yet: answers as a builtin that is not there.
int32_t DialogRunV6(BDS *ctx, int) {
  ctx->DialogResult = 0;
  ctx->ErrorNumber = ERROR_FUNCTION_NOT_DEFINED;
  return 0;
}
