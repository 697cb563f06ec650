#include "com/variant_arrays.h"
#include "engine/error_numbers.h"

// SAFEARRAY element access is not built yet: reads answer "function not defined", and no statement
// is taken as an element assignment, so that one reaches the read and fails there.
void GetVariantArrayElement(BDS *ctx, resultants *, resultants *) { ctx->ErrorNumber = ERROR_FUNCTION_NOT_DEFINED; }

int SetVariantArrayElement(BDS *, resultants *, resultants *) { return 0; }

namespace {

constexpr UINT MAX_SCRIPT_DIMS = 5;

// Element counts of the dimensions in script order; false with an error number.
bool SafeArrayShape(BDS *ctx, const SAFEARRAY *psa, UINT *dims, uint32_t *sizes) {
  *dims = 0;
  if (!psa) return true;
  UINT n = SafeArrayGetDim(const_cast<SAFEARRAY *>(psa));
  if (n > MAX_SCRIPT_DIMS) {
    ctx->ErrorNumber = ERR_SAFEARRAY_DIMS;
    return false;
  }
  for (UINT k = 1; k <= n; ++k) {
    LONG low, high;
    if (FAILED(SafeArrayGetLBound(const_cast<SAFEARRAY *>(psa), k, &low)) ||
        FAILED(SafeArrayGetUBound(const_cast<SAFEARRAY *>(psa), k, &high))) {
      ctx->ErrorNumber = ERR_SAFEARRAY_INFO;
      return false;
    }
    sizes[n - k] = high < low ? 0 : uint32_t(high - low + 1);
  }
  *dims = n;
  return true;
}

}  // namespace

int VariantArrayInfo(BDS *ctx, resultants *cell, int32_t request) {
  if (!(cell->type & TF_VARIANT) || !(cell->var.vt & VT_ARRAY)) {
    if (!(cell->type & TF_ARRAY) && request != -1) ctx->ErrorNumber = ERR_NOT_ARRAY;
    return 0;
  }
  const SAFEARRAY *psa = (cell->var.vt & VT_BYREF) ? (cell->var.pparray ? *cell->var.pparray : nullptr)
                                                   : cell->var.parray;
  UINT dims;
  uint32_t sizes[MAX_SCRIPT_DIMS] = {};
  if (!SafeArrayShape(ctx, psa, &dims, sizes)) {
    if (request == -1 && ctx->ErrorNumber == ERR_SAFEARRAY_DIMS) ctx->ErrorNumber = 0;
    return 0;
  }
  switch (request) {
    case -3: return 0;
    case -2:
    case -1: return 1;
    case 0: return int(dims);
    case 6: {
      uint32_t count = dims ? 1 : 0;
      for (UINT k = 0; k < dims; ++k) count *= sizes[k];
      return int(count);
    }
    default:
      if (request >= 1 && request <= int(MAX_SCRIPT_DIMS)) return int(sizes[request - 1]);
      ctx->ErrorNumber = ERR_ARRINFO_REQUEST;
      return 0;
  }
}
