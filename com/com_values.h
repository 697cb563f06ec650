// COM content of value cells: releasing, copying, testing and converting the VARIANT a cell holds.
#pragma once
#include "engine/context.h"

// Type word of an object value's VARIANT: a marker only, never handed to COM; the payload then
// holds the cell's own object wrapper.
constexpr VARTYPE OBJECT_VALUE_MARKER = VT_BYREF;

// The object a cell holds for the script: each cell owns its wrapper.
class ComObjectWrapper {
 public:
  virtual ~ComObjectWrapper() = default;
  // A wrapper of its own for a copied cell; null when memory fails.
  virtual ComObjectWrapper *Clone() const = 0;
  // The interface the object answers through (no reference added); null for none.
  virtual IUnknown *Interface() const = 0;
};

// 1 when the cell holds an object value (flags 0x600 and the marker type word).
int IsObjectValue(uint32_t flags, const void *cell);

// Releases the COM content of a cell; the caller clears the flags 0x600.
void FreeComValue(uint32_t flags, void *cell);
// Gives the destination its own copy of the source's COM content (by-reference VARIANTs are
// dereferenced); 1, or 0 with an error number.
int CopyComValue(BDS *ctx, uint32_t flags, const void *source, void *destination);
// Moves the referenced value of a VT_BYREF VARIANT back into it and frees the storage the cell owned.
void FreeByRefStorage(VARIANT *v);

// VT_BSTR or VT_BYREF|VT_BSTR.
int IsVariantString(const void *cell);
// A numeric VARIANT that cannot be taken as a 32-bit integer (floats; currency and decimal values
// with a fraction or beyond 32 bits).
int IsVariantNotInt32(const void *cell);

// Adds the script form asked (TF_INT, TF_ANSI, TF_FLOAT, TF_WIDE) of the cell's VARIANT; 1, or 0
// with an error number.
int VariantToValueEntry(BDS *ctx, uint32_t kind, void *cell);
// A converted copy of the cell's VARIANT in out (the cell is unchanged); nonzero on success. The
// caller releases out with VariantClear.
int ChangeVariantType(BDS *ctx, uint32_t flags, VARTYPE type, const void *cell, VARIANT *out);
