#include "com/variant_arrays.h"

// SAFEARRAY element access is not built yet: reads answer "function not defined", and no statement
// is taken as an element assignment, so that one reaches the read and fails there.
void GetVariantArrayElement(BDS *ctx, resultants *, resultants *) { ctx->ErrorNumber = 3046; }

int SetVariantArrayElement(BDS *, resultants *, resultants *) { return 0; }
