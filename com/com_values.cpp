/*
 * Converts, copies and releases cells whose value is a VARIANT. VariantToValueEntry adds the
 * number or text form a script asks for beside the VARIANT, while a request for an array replaces
 * the cell's content. Object values are told apart by IsObjectValue and own a wrapper, which is
 * cloned or deleted instead of going through VariantCopyInd or VariantClear. By-reference VARIANTs
 * own a heap block made by MakeByRefVariant, which FreeByRefStorage unpacks before the value is
 * cleared.
 */
#include "com/com_values.h"
#include "engine/error_numbers.h"
#include <cmath>
#include <cstdio>
#include <cstring>
#include "engine/number_text.h"
#include "engine/string_heap.h"
#include "builtins/data/arrays.h"
#include "com/com_errors.h"
#include "com/com_objects.h"

namespace {

constexpr size_t BYREF_STORAGE = 24;   // the largest value: a whole VARIANT
constexpr uint16_t TYPE_MISMATCH = ERR_COM_TYPE_MISMATCH;

StoredValue &Stored(void *cell) { return *static_cast<StoredValue *>(cell); }
const StoredValue &Stored(const void *cell) { return *static_cast<const StoredValue *>(cell); }


// Meaningful only after IsObjectValue has said yes; for another VARIANT the same bytes are plain
// data.
ComObjectWrapper *WrapperOf(const void *cell) {
  return static_cast<ComObjectWrapper *>(Stored(cell).var.byref);
}

// The referenced VARIANT type and value address of a by-reference VARIANT, or the VARIANT's own.
VARTYPE BaseType(const VARIANT &v) { return VARTYPE(v.vt & ~VT_BYREF); }

// Bytes of the value by-reference storage holds for a base type; 0 for a type it cannot hold.
size_t ByRefBytes(VARTYPE base) {
  // Tested first because the array flag is combined with an element type: VT_ARRAY|VT_UI1 holds a
  // SAFEARRAY pointer, not one byte.
  if (base & VT_ARRAY) return sizeof(SAFEARRAY *);
  switch (base) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_BOOL: case VT_UI2: return 2;
    case VT_I4: case VT_R4: case VT_ERROR: case VT_UI4: case VT_INT: case VT_UINT: return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_BSTR: case VT_DISPATCH: case VT_UNKNOWN: case VT_I8: case VT_UI8:
      return 8;
    case VT_DECIMAL: return sizeof(DECIMAL);
    case VT_VARIANT: return sizeof(VARIANT);
  }
  return 0;
}

// Low 32 bits of the interface a cell's VARIANT holds; false when it holds none.
bool InterfaceNumber(const void *cell, int32_t *n) {
  const StoredValue &v = Stored(cell);
  if (IsObjectValue(v.type, cell)) {
    // An object value reads as its handle number, whatever form is asked.
    *n = v.i;
    return true;
  }
  switch (v.var.vt) {
    case VT_DISPATCH:
    case VT_UNKNOWN:
      *n = int32_t(reinterpret_cast<uintptr_t>(v.var.punkVal));
      return true;
    case VT_BYREF | VT_DISPATCH:
    case VT_BYREF | VT_UNKNOWN:
      *n = v.var.ppunkVal ? int32_t(reinterpret_cast<uintptr_t>(*v.var.ppunkVal)) : 0;
      return true;
  }
  return false;
}

// A single-precision value read as the six-decimal number it was written as. The quotient is taken
// in double precision (no overflow near the single range's end) and rounded to single precision
// where that range holds it, so that 0.7 does not read as 0.699999.
double SingleAsDecimal(float f) {
  // For 0.7f, stored as about 0.69999999, the quotient is 699999.988. Singles near there are
  // 0.0625 apart, so rounding gives 700000 and the floor keeps it: 0.7. The floor drops anything
  // finer than a millionth, so 0.0000004 reads as 0.
  double q = double(f) / 1e-6;
  if (std::fabs(q) < 3.4028234663852886e38) q = double(float(q));
  return std::floor(q) * 1e-6;
}

bool FloatOf(const VARIANT &var, double *f) {
  switch (var.vt) {
    case VT_R8: *f = var.dblVal; return true;
    case VT_R4: *f = SingleAsDecimal(var.fltVal); return true;
    case VT_BYREF | VT_R8: if (!var.pdblVal) return false; *f = *var.pdblVal; return true;
    case VT_BYREF | VT_R4: if (!var.pfltVal) return false; *f = SingleAsDecimal(*var.pfltVal); return true;
  }
  return false;
}

// Interfaces are caught first, because VariantChangeType would ask the object for its default
// property instead of giving a handle number. Floating values use the engine's own conversion, as
// VariantChangeType would round them by its own rules.
int ToInteger(BDS *ctx, void *cell) {
  StoredValue &v = Stored(cell);
  int32_t n;
  if (InterfaceNumber(cell, &n)) {
    v.i = n;
  } else if (VARTYPE base = BaseType(v.var); base == VT_R4 || base == VT_R8) {
    double f;
    if (!FloatOf(v.var, &f)) {
      ctx->ErrorNumber = TYPE_MISMATCH;
      return 0;
    }
    // ConvertToInteger works on the cell, so the float form is put there first; it remains as a
    // ready form for later reads.
    v.f = f;
    v.type |= TF_FLOAT;
    if (!ConvertToInteger(ctx, cell, 1)) {
      if (!ctx->ErrorNumber) ctx->ErrorNumber = TYPE_MISMATCH;
      return 0;
    }
  } else {
    VARIANT converted;
    VariantInit(&converted);
    if (FAILED(VariantChangeType(&converted, &v.var, 0, VT_I4))) {
      ctx->ErrorNumber = TYPE_MISMATCH;
      return 0;
    }
    // A VT_I4 result owns nothing, so converted needs no clearing.
    v.i = converted.lVal;
  }
  v.type |= TF_INT;
  return 1;
}

int ToFloat(BDS *ctx, void *cell) {
  StoredValue &v = Stored(cell);
  double f;
  // Object values carry their handle number as the integer form from the moment they are made, so
  // they end here and never reach VariantChangeType.
  if (v.type & TF_INT) {
    f = double(v.i);
  } else if (v.var.vt == VT_R8 || v.var.vt == VT_R4) {
    // The result needs no check: FloatOf fails only for null references and other types, and both
    // types here are direct.
    FloatOf(v.var, &f);
  } else {
    VARIANT converted;
    VariantInit(&converted);
    if (FAILED(VariantChangeType(&converted, &v.var, 0, VT_R8))) {
      ctx->ErrorNumber = TYPE_MISMATCH;
      return 0;
    }
    f = converted.dblVal;
  }
  v.f = f;
  v.type |= TF_FLOAT;
  return 1;
}

// Stores a text made of ANSI or UTF-16 as the form asked; 1, or 0 with an error.
int StoreText(BDS *ctx, void *cell, uint32_t kind, const char *ansi, const wchar_t *wide) {
  // One of ansi and wide is given and the other is null. Text already in the wanted form is copied
  // with its terminator ("ab" takes 6 bytes as UTF-16); the other form is converted.
  StoredValue &v = Stored(cell);
  uint64_t off;
  if (kind == TF_ANSI) {
    if (ansi) {
      size_t n = strlen(ansi) + 1;
      off = VMalloc(ctx, n);
      if (off) memcpy(HeapText(ctx, off), ansi, n);
    } else {
      off = HeapAnsiFromWide(ctx, wide);
    }
  } else {
    if (wide) {
      size_t n = 2 * (wcslen(wide) + 1);
      off = VMalloc(ctx, n);
      if (off) memcpy(HeapTextW(ctx, off), wide, n);
    } else {
      off = HeapWideFromAnsi(ctx, ansi);
    }
  }
  // The old text is freed only after this check, so a full heap leaves the cell's former text in
  // place.
  if (!off) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return 0;
  }
  if (kind == TF_ANSI) {
    if (v.ansi) VFree(ctx, v.ansi);
    v.ansi = off;
  } else {
    if (v.wide) VFree(ctx, v.wide);
    v.wide = off;
  }
  v.type |= kind;
  return 1;
}

int ToText(BDS *ctx, void *cell, uint32_t kind) {
  StoredValue &v = Stored(cell);
  const VARIANT &var = v.var;
  char text[64];
  int32_t n;
  double f;
  // Handled apart because VariantChangeType refuses to turn VT_NULL into a string.
  if (var.vt == VT_NULL) return StoreText(ctx, cell, kind, "", nullptr);
  if (FloatOf(var, &f)) {
    if (!FloatToText(ctx, &f, text)) return 0;
    return StoreText(ctx, cell, kind, text, nullptr);
  }
  if (InterfaceNumber(cell, &n)) {
    IntToTextA(n, text, 10);
    return StoreText(ctx, cell, kind, text, nullptr);
  }
  if (BaseType(var) == VT_DATE) {
    // A null reference counts as date 0 instead of failing. The text has fixed-width fields from
    // year to second, and a date that cannot be converted gives the same layout filled with zeros.
    double date = var.vt & VT_BYREF ? (var.pdate ? *var.pdate : 0) : var.date;
    SYSTEMTIME st;
    if (VariantTimeToSystemTime(date, &st))
      snprintf(text, sizeof text, "%04d:%02d:%02d:%02d:%02d:%02d", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute,
               st.wSecond);
    else
      strcpy(text, "0000:00:00:00:00:00");
    return StoreText(ctx, cell, kind, text, nullptr);
  }
  // Copied without a conversion. A null BSTR is a valid empty string, and StoreText measures up to
  // the first zero character, so anything after one is left out.
  if (var.vt == VT_BSTR) return StoreText(ctx, cell, kind, nullptr, var.bstrVal ? var.bstrVal : L"");
  VARIANT converted;
  VariantInit(&converted);
  HRESULT hr;
  if (BaseType(var) == VT_CY) {
    CY cy = var.vt & VT_BYREF ? (var.pcyVal ? *var.pcyVal : CY{}) : var.cyVal;
    // Set by hand, since VarBstrFromCy fills only the string; the VariantClear at the end needs
    // the type to free it.
    converted.vt = VT_BSTR;
    hr = VarBstrFromCy(cy, 0x400, 0, &converted.bstrVal);
    if (FAILED(hr)) {
      ctx->ErrorNumber = HResultToErrorCode(ctx, hr, "CResultVar::VariantToString");
      return 0;
    }
  } else if (FAILED(VariantChangeType(&converted, const_cast<VARIANT *>(&var), 0, VT_BSTR))) {
    ctx->ErrorNumber = TYPE_MISMATCH;
    return 0;
  }
  int ok = StoreText(ctx, cell, kind, nullptr, converted.bstrVal ? converted.bstrVal : L"");
  VariantClear(&converted);
  return ok;
}

// The SAFEARRAY of the cell's VARIANT as a script array: dimensions reversed into script order, each
// element a VARIANT value (an object value when it holds a dispatch).
int VariantToArray(BDS *ctx, void *cellPointer) {
  StoredValue &v = Stored(cellPointer);
  if (!(v.var.vt & VT_ARRAY)) {
    ctx->ErrorNumber = TYPE_MISMATCH;
    return 0;
  }
  SAFEARRAY *psa = (v.var.vt & VT_BYREF) ? (v.var.pparray ? *v.var.pparray : nullptr) : v.var.parray;
  uint32_t sizes[ARRAY_MAX_DIMS] = {};
  UINT dims = psa ? SafeArrayGetDim(psa) : 0;
  if (dims > ARRAY_MAX_DIMS) {
    ctx->ErrorNumber = ERR_SAFEARRAY_DIMS;
    return 0;
  }
  // Starts at 1 for the product below; a null or dimensionless array has 0 elements and becomes an
  // empty script array.
  uint64_t total = dims ? 1 : 0;
  for (UINT k = 1; k <= dims; ++k) {
    LONG low, high;
    if (FAILED(SafeArrayGetLBound(psa, k, &low)) || FAILED(SafeArrayGetUBound(psa, k, &high))) {
      ctx->ErrorNumber = ERR_SAFEARRAY_INFO;
      return 0;
    }
    // Bounds 1..3 and 0..1 give sizes[1] = 3 and sizes[0] = 2, six elements in all. The first
    // SAFEARRAY dimension varies fastest in memory, so with the sizes reversed the elements can be
    // copied in plain linear order. An upper bound below the lower one means size 0.
    sizes[dims - k] = high < low ? 0 : uint32_t(high - low + 1);
    total *= sizes[dims - k];
  }
  resultants made;
  InitTemp(&made);
  if (CreateMyArray(ctx, &made, dims ? sizes[0] : 0, sizes[1], sizes[2], sizes[3], sizes[4], 0, int32_t(dims)) < 0) return 0;
  ArrayHeader *array = CellArray(&made);
  VARTYPE element = VT_EMPTY;
  void *data = nullptr;
  // Type and data are asked for only when there are elements to read, so an empty array needs no
  // lock.
  if (total && array) {
    if (FAILED(SafeArrayGetVartype(psa, &element))) {
      FreeMyArray(ctx, &made.ansi, 1);
      ctx->ErrorNumber = ERR_COM_TYPE_MISMATCH;
      return 0;
    }
    if (FAILED(SafeArrayAccessData(psa, &data))) {
      FreeMyArray(ctx, &made.ansi, 1);
      ctx->ErrorNumber = ERR_SAFEARRAY_DATA;
      return 0;
    }
  }
  const UINT size = psa ? SafeArrayGetElemsize(psa) : 0;
  int ok = 1;
  for (uint64_t i = 0; ok && i < total && array; ++i) {
    const char *at = static_cast<const char *>(data) + i * size;
    VARIANT item;
    VariantInit(&item);
    if (element == VT_VARIANT) {
      memcpy(&item, at, sizeof item);
    } else if (element == VT_DECIMAL) {
      memcpy(&item.decVal, at, sizeof(DECIMAL));
      // A DECIMAL covers the whole VARIANT including its type field, so the type is set after the
      // copy; the other order would lose it.
      item.vt = VT_DECIMAL;
    } else if (size <= 8) {
      // Elements of up to 8 bytes fit the value union: a VT_I2 element 3 is read from byte 6, two
      // bytes long. Larger ones of other types are refused.
      memcpy(&item.llVal, at, size);
      item.vt = element;
    } else {
      ctx->ErrorNumber = TYPE_MISMATCH;
      ok = 0;
      break;
    }
    resultants cell;
    InitTemp(&cell);
    // The item only borrows the array's storage: StoreVariantInCell copies it.
    if (!StoreVariantInCell(ctx, &cell, &item)) {
      ok = 0;
      break;
    }
    MoveStored(&array->elements[i], &cell);
  }
  // Must precede the release of the source VARIANT, because a locked SAFEARRAY cannot be
  // destroyed.
  if (data) SafeArrayUnaccessData(psa);
  if (!ok) {
    // Drops the partly filled script array; the cell still has its VARIANT.
    FreeMyArray(ctx, &made.ansi, 1);
    return 0;
  }
  // The source goes only now that all elements are copied. The text forms are freed as well,
  // because the ansi field is reused for the array.
  FreeComValue(v.type, cellPointer);
  if ((v.type & TF_ANSI) && v.ansi) VFree(ctx, v.ansi);
  if ((v.type & TF_WIDE) && v.wide) VFree(ctx, v.wide);
  v.ansi = made.ansi;
  v.wide = 0;
  v.type = TF_ARRAY;
  return 1;
}

}  // namespace

int IsObjectValue(uint32_t flags, const void *cell) {
  return (flags & (TF_VARIANT | TF_OBJECT)) == (TF_VARIANT | TF_OBJECT) &&
         Stored(cell).var.vt == OBJECT_VALUE_MARKER;
}

// Turns a by-reference VARIANT into the direct value it refers to, as VariantClear does not free
// what lies behind VT_BYREF. VT_BYREF|VT_BSTR becomes VT_BSTR, which the caller then clears. The
// storage must come from CoTaskMemAlloc, as in MakeByRefVariant.
void FreeByRefStorage(VARIANT *v) {
  if (!(v->vt & VT_BYREF) || !v->byref) return;
  const VARTYPE base = BaseType(*v);
  const size_t bytes = ByRefBytes(base);
  if (!bytes) return;   // not storage of the library's making
  void *storage = v->byref;
  if (base == VT_VARIANT) {
    memcpy(v, storage, sizeof(VARIANT));
    CoTaskMemFree(storage);
    // The unpacked VARIANT may itself be by reference, so it is treated the same way.
    FreeByRefStorage(v);
    return;
  }
  // Clears the bytes that a value shorter than 8 would leave holding part of the old pointer.
  v->llVal = 0;
  if (base == VT_DECIMAL) memcpy(&v->decVal, storage, bytes);
  else memcpy(&v->llVal, storage, bytes);
  v->vt = base;
  CoTaskMemFree(storage);
}

void FreeComValue(uint32_t flags, void *cell) {
  if (!(flags & TF_VARIANT)) return;
  VARIANT &var = Stored(cell).var;
  if (IsObjectValue(flags, cell)) {
    ComObjectWrapper *wrapper = WrapperOf(cell);
    // The cell is emptied before the delete, so it does not point at a dying wrapper while the
    // destructor releases its interfaces.
    var.vt = VT_EMPTY;
    var.byref = nullptr;
    delete wrapper;
    return;
  }
  if (var.vt & VT_BYREF) FreeByRefStorage(&var);
  VariantClear(&var);
}

// A VARIANT shared with the cell's owner is only forgotten, unless ownsVariant says otherwise. The
// VARIANT flags go before HoldsStorage and FreeValue see the cell, leaving them just its other
// storage.
void ReleaseComCell(BDS *ctx, resultants *cell, int ownsVariant) {
  StoredValue &v = Stored(cell);
  if ((v.type & TF_VARIANT) && (ownsVariant || cell->ownerSlot == NO_SLOT))
    FreeComValue(v.type, cell);
  v.type &= ~(TF_VARIANT | TF_OBJECT);
  if (HoldsStorage(cell)) FreeValue(ctx, cell, NO_SLOT, CELL_TEMP | 0x100);
  SetEmptyVariantWord(&v.var);
  v.type = 0;
}

// v must hold a direct value of the base type of r. Ownership moves bitwise into the new block: a
// VT_I4 of 5 puts 5 in the first four of 24 zeroed bytes, and v then points at them. On failure v
// is unchanged and still the caller's to clear.
HRESULT MakeByRefVariant(VARIANT *v, VARTYPE r) {
  const VARTYPE base = VARTYPE(r & ~VT_BYREF);
  const size_t bytes = ByRefBytes(base);
  if (!bytes) return DISP_E_BADVARTYPE;
  void *storage = CoTaskMemAlloc(BYREF_STORAGE);
  if (!storage) return E_OUTOFMEMORY;
  memset(storage, 0, BYREF_STORAGE);
  if (base == VT_VARIANT) memcpy(storage, v, sizeof(VARIANT));
  else if (base == VT_DECIMAL) memcpy(storage, &v->decVal, sizeof(DECIMAL));
  else memcpy(storage, &v->llVal, bytes);
  SetEmptyVariantWord(v);
  v->vt = r;
  v->byref = storage;
  return S_OK;
}

int CopyComValue(BDS *ctx, uint32_t flags, const void *source, void *destination) {
  if (!(flags & TF_VARIANT)) return 1;
  VARIANT &target = Stored(destination).var;
  if (IsObjectValue(flags, source)) {
    ComObjectWrapper *copy = WrapperOf(source) ? WrapperOf(source)->Clone() : nullptr;
    // Without a clone the target must not keep the source's wrapper pointer, or both cells would
    // delete the same wrapper.
    target.vt = copy ? OBJECT_VALUE_MARKER : VT_EMPTY;
    target.byref = copy;
    if (!copy) {
      ctx->ErrorNumber = ERR_COM_NO_MEMORY;
      return 0;
    }
    return 1;
  }
  // The target holds a bitwise copy of the source (or is the source): overwrite, never clear. A
  // by-reference value gets storage of its own, so that the copy stays by reference.
  const VARTYPE kind = Stored(source).var.vt;
  VARIANT copy;
  VariantInit(&copy);
  HRESULT hr = VariantCopyInd(&copy, const_cast<VARIANT *>(&Stored(source).var));
  // The copy is dereferenced at this point, so it is wrapped again under the original type; if
  // that fails, the fresh copy is released here.
  if (SUCCEEDED(hr) && (kind & VT_BYREF) && FAILED(hr = MakeByRefVariant(&copy, kind))) VariantClear(&copy);
  target = copy;
  if (FAILED(hr)) {
    // Emptied so that the target does not go on sharing strings or interfaces with the source.
    VariantInit(&target);
    ctx->ErrorNumber = HResultToErrorCode(ctx, hr, "VariantCopyInd");
    return 0;
  }
  return 1;
}

int IsVariantString(const void *cell) {
  const StoredValue &v = Stored(cell);
  return (v.type & TF_VARIANT) && (v.var.vt == VT_BSTR || v.var.vt == (VT_BYREF | VT_BSTR));
}

int IsVariantNotInt32(const void *cell) {
  const StoredValue &v = Stored(cell);
  if (!(v.type & TF_VARIANT) || IsObjectValue(v.type, cell)) return 0;
  const VARIANT &var = v.var;
  bool byref = var.vt & VT_BYREF;
  // Tested before the switch, whose by-reference branches read through the pointer.
  if (byref && !var.byref) return 0;
  switch (BaseType(var)) {
    case VT_R4:
    case VT_R8:
      return 1;
    case VT_CY: {
      // Currency is an integer scaled by 10000: 12.5 is 125000, whose remainder 5000 answers 1,
      // while 120000 is exactly 12 and answers 0.
      int64_t scaled = (byref ? *var.pcyVal : var.cyVal).int64;
      return scaled % 10000 != 0 || scaled / 10000 > INT32_MAX || scaled / 10000 < INT32_MIN;
    }
    case VT_DECIMAL: {
      const DECIMAL &d = byref ? *var.pdecVal : var.decVal;
      // Any decimal places answer 1, even zeros: 5.0 stored as 50 with scale 1 is not taken as an
      // integer.
      return d.scale != 0 || d.Hi32 != 0 || d.Lo64 >= 0x80000000ull;
    }
    case VT_I8: {
      int64_t n = byref ? *var.pllVal : var.llVal;
      return n > INT32_MAX || n < INT32_MIN;
    }
    case VT_UI8:
      return (byref ? *var.pullVal : var.ullVal) > uint64_t(INT32_MAX);
  }
  return 0;
}

// A form already present is returned without converting again; for text its heap offset must also
// be non-zero. Cells that are not VARIANTs get 0 with no error set.
int VariantToValueEntry(BDS *ctx, uint32_t kind, void *cell) {
  StoredValue &v = Stored(cell);
  if (!(v.type & TF_VARIANT)) return 0;
  switch (kind) {
    case TF_INT: case TF_FLOAT: if (v.type & kind) return 1; break;
    case TF_ANSI: if ((v.type & TF_ANSI) && v.ansi) return 1; break;
    case TF_WIDE: if ((v.type & TF_WIDE) && v.wide) return 1; break;
    case 65: return 0;
    case TF_ARRAY: {
      uint16_t saved = ctx->ErrorNumber;
      ctx->ErrorNumber = 0;
      int ok = VariantToArray(ctx, cell);
      if (ok) ctx->ErrorNumber = saved;
      return ok;
    }
    default:
      ctx->ErrorNumber = TYPE_MISMATCH;
      return 0;
  }
  uint16_t saved = ctx->ErrorNumber;
  // Cleared so that the helpers can tell a new error from an older one; success puts the older one
  // back, failure leaves the new one.
  ctx->ErrorNumber = 0;
  int ok = kind == TF_INT ? ToInteger(ctx, cell) : kind == TF_FLOAT ? ToFloat(ctx, cell) : ToText(ctx, cell, kind);
  if (ok) ctx->ErrorNumber = saved;
  return ok;
}

int ChangeVariantType(BDS *ctx, uint32_t flags, VARTYPE type, const void *cell, VARIANT *out) {
  VariantInit(out);
  VARIANT source;
  VariantInit(&source);
  const VARIANT &var = Stored(cell).var;
  if (IsObjectValue(flags, cell)) {
    IUnknown *object = WrapperOf(cell) ? WrapperOf(cell)->Interface() : nullptr;
    if (!object) {
      ctx->ErrorNumber = TYPE_MISMATCH;
      return 0;
    }
    source.vt = VT_UNKNOWN;
    // The cell's pointer is a wrapper and not a COM interface, so the interface inside it stands
    // in for the conversion.
    source.punkVal = object;  // borrowed: not cleared below
  } else {
    // A bitwise loan from the cell, so source is never cleared; only out owns something
    // afterwards, and the caller clears it.
    source = var;  // VariantChangeType reads by-reference sources through their reference
  }
  if (FAILED(VariantChangeType(out, &source, 0, type))) {
    VariantInit(out);
    ctx->ErrorNumber = TYPE_MISMATCH;
    return 0;
  }
  return 1;
}
