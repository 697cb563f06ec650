// Elements of the SAFEARRAYs that VARIANT values hold, reached with script subscripts.
#pragma once
#include "engine/context.h"

// Reads the subscripts after the current '[' token and places the element of the cell's SAFEARRAY
// in the result cell; errors in the context.
void GetVariantArrayElement(BDS *ctx, resultants *cell, resultants *result);
// When the statement at the current token is an assignment to an element of the cell's SAFEARRAY,
// evaluates the value into the result cell and stores it: nonzero. 0 when the statement is no
// element assignment. Errors in the context.
int SetVariantArrayElement(BDS *ctx, resultants *cell, resultants *result);
// ArrInfo's answer for a cell whose VARIANT holds a SAFEARRAY (script dimension 1 is the
// SAFEARRAY's last); 0 with an error number when its shape cannot be read.
int VariantArrayInfo(BDS *ctx, resultants *cell, int32_t request);
