// Native callbacks for user-defined functions, and DataCast.
#include "builtins/data/callbacks.h"
#include "engine/error_numbers.h"
#include <cstring>

void DataCast(BDS *ctx, resultants *result, resultants *value, int32_t mode) {
  if (mode == 0) {
    if (!ConvertToInteger(ctx, value, 1)) {
      if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_NOT_NUMBER;
      return;
    }
    float single;
    std::memcpy(&single, &value->i, sizeof single);
    result->f = single;
    result->type = TF_FLOAT;
  } else if (mode == 1) {
    if (!ConvertToFloat(ctx, value)) {
      if (!ctx->ErrorNumber) ctx->ErrorNumber = ERROR_NOT_FLOAT;
      return;
    }
    float single = float(value->f);
    int32_t bits;
    std::memcpy(&bits, &single, sizeof bits);
    result->i = bits;
    result->type = TF_INT;
  } else {
    ctx->ErrorNumber = ERR_INVALID_MODE;
  }
}
