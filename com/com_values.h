// COM content of value cells: releasing, copying, testing and converting the VARIANT a cell holds.
#pragma once
#include "engine/context.h"

// Type word of an object value's VARIANT: a marker only, never handed to COM; the payload then
// holds the cell's own object wrapper.
constexpr VARTYPE OBJECT_VALUE_MARKER = VT_BYREF;

// The object a cell holds for the script: each cell owns its wrapper (com/com_objects.h).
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
// Gives the destination its own copy of the source's COM content (a by-reference VARIANT with its
// own storage); 1, or 0 with an error number.
int CopyComValue(BDS *ctx, uint32_t flags, const void *source, void *destination);
// Releases everything a cell holds: texts, its reference to an array, and its VARIANT when the cell
// owns it (always with ownsVariant, else only when the temporary has no owner to share it with); the
// cell becomes empty (type 0), its owner fields kept.
void ReleaseComCell(BDS *ctx, resultants *cell, int ownsVariant);
// Moves the VARIANT's value into new by-reference storage (24 bytes from the COM task allocator,
// which FreeByRefStorage gives back) and makes its type r (VT_BYREF set). DISP_E_BADVARTYPE for a
// type that has no such storage, E_OUTOFMEMORY.
HRESULT MakeByRefVariant(VARIANT *v, VARTYPE r);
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

// Script value -> VARIANT in place, of the requested VARTYPE (0: the value's natural type): integers
// as VT_I4 (an integer form wins over a float form beside it), floats VT_R8, texts VT_BSTR ("#CURRENCY:"
// and "#DECIMAL:" texts and YmdHms dates for VT_CY, VT_DECIMAL and VT_DATE), script arrays SAFEARRAYs
// with the dimensions reversed; a requested VT_BYREF type gets by-reference storage the cell owns.
// The cell must own its VARIANT (not share it with a variable). 1, or 0 with an error number (1257
// when COM cannot convert).
int CellToVariant(BDS *ctx, resultants *cell, VARTYPE requested);
// The natural type (the router's VARIANT arguments).
int CellToVariantEntry(BDS *ctx, resultants *cell);
// The cell's VARIANT converted to another VARTYPE in place (an object value becomes VT_DISPATCH
// first; an omitted-argument VT_ERROR stays); 1, or 0 with 1257.
int ChangeCellType(BDS *ctx, resultants *cell, VARTYPE requested);
// The cell's VARIANT moved into new by-reference storage of the type r (VT_BYREF set); 1, or 0.
int MakeByRef(BDS *ctx, resultants *cell, VARTYPE r);
// The cell emptied to a VARIANT of the type (by-reference storage when asked): an out parameter.
int ResetToType(BDS *ctx, resultants *cell, VARTYPE r);

// Runs an object expression (the ?oleobject token's text, the scan pointer just behind it) and
// leaves its value in the result cell; errors in the context.
void ExecuteObjectExpression(BDS *ctx, const char *text, resultants *result);
// The names of a VARIANT type word without "VT_", joined with '|' (ObjectTypeGet).
void VarTypeToNameEntry(BDS *ctx, VARTYPE vt, char *out, size_t size);
