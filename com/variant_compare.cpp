/*
 * Compares the VARIANTs of two cells bit for bit, and turns a temporary's VARIANT into an integer,
 * float or text value whose kind is picked from its type word.
 */
#include "com/variant_compare.h"
#include "com/com_values.h"
#include <cstring>

// Two BSTRs with the same text at different addresses count as different, since the payload
// compared is the pointer.
int IsSameVariant(const void *a, const void *b) {
  return !memcmp(&static_cast<const StoredValue *>(a)->var, &static_cast<const StoredValue *>(b)->var,
                 sizeof(VARIANT));
}

int VariantToNativeValue(BDS *ctx, resultants *cell) {
  if (!(cell->type & TF_VARIANT)) return 1;
  if ((cell->var.vt & VT_ARRAY) || IsObjectValue(cell->type, cell)) return 1;
  uint32_t kind;
  // Without its VT_BYREF bit a by-reference value picks the same kind as a direct one: VT_BYREF |
  // VT_I4 becomes an integer.
  switch (cell->var.vt & ~VT_BYREF) {
    case VT_BSTR: kind = TF_WIDE; break;
    case VT_R4: case VT_R8: case VT_DATE: case VT_CY: case VT_DECIMAL: case VT_I8: case VT_UI8:
      kind = IsVariantNotInt32(cell) ? TF_FLOAT : TF_INT;
      break;
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT: case VT_UINT:
    case VT_BOOL: case VT_ERROR: case VT_EMPTY:
      kind = TF_INT;
      break;
    default: kind = TF_ANSI; break;
  }
  if (!VariantToValueEntry(ctx, kind, cell)) return 0;
  // A temporary read from a variable shares that variable's VARIANT: only its own is cleared.
  if (cell->ownerSlot == NO_SLOT) FreeComValue(cell->type, cell);
  cell->type &= ~(TF_VARIANT | TF_OBJECT);
  return 1;
}
