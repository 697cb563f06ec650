// Script values to VARIANTs: the natural and the requested types, by-reference storage, and script
// arrays to SAFEARRAYs.
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include "builtins/data/arrays.h"
#include "builtins/data/dates.h"
#include "com/com_objects.h"
#include "engine/error_numbers.h"
#include "engine/string_heap.h"

namespace {

constexpr wchar_t CURRENCY_PREFIX[] = L"#CURRENCY:";
constexpr wchar_t DECIMAL_PREFIX[] = L"#DECIMAL:";

// Returns false so that a caller can leave in one statement; the functions that return int hand it
// on as 0.
bool Fail(BDS *ctx, uint16_t error) {
  ctx->ErrorNumber = error;
  return false;
}

// Drops the text forms (and the reference to an array) a converted cell no longer needs.
void DropScriptForms(BDS *ctx, resultants *cell) {
  if ((cell->type & TF_ANSI) && cell->ansi) VFree(ctx, cell->ansi);
  if ((cell->type & TF_WIDE) && cell->wide) VFree(ctx, cell->wide);
  // An array reference sits in the same field as ANSI text, so the type flag decides which release
  // is right.
  if ((cell->type & TF_ARRAY) && cell->ansi) FreeMyArray(ctx, &cell->ansi, 0);
  cell->ansi = cell->wide = 0;
  // The type becomes TF_VARIANT alone, so an object value loses its other flags here and
  // CellToVariant has to put them back.
  cell->type = TF_VARIANT;
}

bool StartsWithNoCase(const wchar_t *text, const wchar_t *prefix) {
  return _wcsnicmp(text, prefix, wcslen(prefix)) == 0;
}

// A BSTR of the cell's text (UTF-16 form when it has one, else the ANSI form by the code page).
BSTR CellText(BDS *ctx, const resultants *cell) {
  if ((cell->type & TF_WIDE) && cell->wide) return SysAllocString(HeapTextW(ctx, cell->wide));
  const char *a = (cell->type & TF_ANSI) ? HeapText(ctx, cell->ansi) : "";
  if (!a) a = "";
  // The length counts the terminator: "abc" gives 4, and the BSTR is made for 3 characters.
  // SysAllocStringLen adds room for the terminator that the second conversion writes.
  int n = MultiByteToWideChar(ctx->CodePage, 0, a, -1, nullptr, 0);
  if (n <= 0) return SysAllocString(L"");
  BSTR b = SysAllocStringLen(nullptr, UINT(n - 1));
  if (b) MultiByteToWideChar(ctx->CodePage, 0, a, -1, b, n);
  return b;
}

// A YmdHms text as a VARIANT date; false when the text is none.
bool YmdHmsToVariantDate(const wchar_t *text, DATE *out) {
  char ansi[YMDHMS_TEXT_SIZE];
  // A text too long for the buffer makes the conversion fail and so counts as no YmdHms text.
  if (!WideCharToMultiByte(CP_ACP, 0, text, -1, ansi, sizeof ansi, nullptr, nullptr)) return false;
  int32_t f[6];
  // A text without a colon is not tried as YmdHms; TextToVariant then gives it to VarDateFromStr.
  if (!strchr(ansi, ':') || !ParseYMDHMS(ansi, f, YMD_CHECK_FULL, 0)) return false;
  SYSTEMTIME st = {};
  st.wYear = WORD(f[0]);
  st.wMonth = WORD(f[1]);
  st.wDay = WORD(f[2]);
  st.wHour = WORD(f[3]);
  st.wMinute = WORD(f[4]);
  st.wSecond = WORD(f[5]);
  return SystemTimeToVariantTime(&st, out) != 0;
}

// The text of a cell as the VARIANT of the requested base type t.
bool TextToVariant(BDS *ctx, resultants *cell, VARTYPE t) {
  BSTR text = CellText(ctx, cell);
  if (!text) return Fail(ctx, ERR_COM_NO_MEMORY);
  VARIANT v;
  VariantInit(&v);
  bool done = false;
  if (t == VT_CY) {
    const bool prefixed = StartsWithNoCase(text, CURRENCY_PREFIX);
    CY cy;
    if (SUCCEEDED(VarCyFromStr(text + (prefixed ? wcslen(CURRENCY_PREFIX) : 0), 0x400, 0, &cy))) {
      v.vt = VT_CY;
      v.cyVal = cy;
      done = true;
    } else if (prefixed) {
      // With the prefix the text claims to be a currency, so failing to parse is an error. Without
      // it the same text would go on as a BSTR.
      SysFreeString(text);
      return Fail(ctx, ERR_CURRENCY_FORMAT);
    }
  } else if (t == VT_DATE) {
    DATE d;
    if (YmdHmsToVariantDate(text, &d) || SUCCEEDED(VarDateFromStr(text, 0x400, 0, &d))) {
      v.vt = VT_DATE;
      v.date = d;
      done = true;
    }
  } else if (t == VT_DECIMAL) {
    const bool prefixed = StartsWithNoCase(text, DECIMAL_PREFIX);
    DECIMAL dec;
    if (SUCCEEDED(VarDecFromStr(text + (prefixed ? wcslen(DECIMAL_PREFIX) : 0), 0x400, 0, &dec))) {
      v.decVal = dec;   // the DECIMAL fills the whole VARIANT
      // The type word overlaps the first word of the DECIMAL, so it is set after the copy; in the
      // other order the copy would overwrite it.
      v.vt = VT_DECIMAL;
      done = true;
    } else if (prefixed) {
      SysFreeString(text);
      return Fail(ctx, ERR_DECIMAL_FORMAT);
    }
  } else if (t == (VT_ARRAY | VT_VARIANT) || t == (VT_ARRAY | VT_UI1)) {
    // The bytes of the UTF-16 text without its terminator (one zero byte for an empty text).
    const UINT bytes = SysStringByteLen(text);
    // A request for an array of VARIANTs gets this byte array too. The text "AB" gives the four
    // bytes 41 00 42 00.
    SAFEARRAY *psa = SafeArrayCreateVector(VT_UI1, 0, bytes ? bytes : 1);
    if (!psa) {
      SysFreeString(text);
      return Fail(ctx, ERR_SAFEARRAY_CREATE);
    }
    void *data = nullptr;
    if (FAILED(SafeArrayAccessData(psa, &data))) {
      SafeArrayDestroy(psa);
      SysFreeString(text);
      return Fail(ctx, ERR_SAFEARRAY_DATA);
    }
    if (bytes) memcpy(data, text, bytes);
    SafeArrayUnaccessData(psa);
    v.vt = VT_ARRAY | VT_UI1;
    v.parray = psa;
    done = true;
  }
  // A finished conversion holds nothing of the BSTR, which is freed. Otherwise the BSTR itself
  // moves into the VARIANT and must not be freed here.
  if (done) {
    SysFreeString(text);
  } else {
    v.vt = VT_BSTR;
    v.bstrVal = text;
  }
  cell->var = v;
  DropScriptForms(ctx, cell);
  // A currency, decimal or date text that is none stays a text.
  if (!done && t != 0 && t != VT_BSTR && t != VT_CY && t != VT_DATE && t != VT_DECIMAL) return ChangeCellType(ctx, cell, t);
  return true;
}

// Narrow types take the low bits with no range check: 300 as VT_UI1 becomes 44, 70000 as VT_I2
// becomes 4464, and -1 as VT_UI4 becomes 4294967295.
bool IntegerToVariant(BDS *ctx, resultants *cell, VARTYPE t) {
  const int32_t n = cell->i;
  VARIANT v;
  VariantInit(&v);
  switch (t) {
    case 0: case VT_I4: v.vt = VT_I4; v.lVal = n; break;
    case VT_I2: v.vt = VT_I2; v.iVal = SHORT(n); break;
    case VT_BOOL: v.vt = VT_BOOL; v.boolVal = n ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_I1: v.vt = VT_I1; v.cVal = CHAR(n); break;
    case VT_UI1: v.vt = VT_UI1; v.bVal = BYTE(n); break;
    case VT_UI2: v.vt = VT_UI2; v.uiVal = USHORT(n); break;
    case VT_UI4: v.vt = VT_UI4; v.ulVal = ULONG(uint32_t(n)); break;
    default:
      // Types without a case of their own start as VT_I4, and ChangeCellType does the rest or
      // reports the mismatch.
      v.vt = VT_I4;
      v.lVal = n;
      cell->var = v;
      DropScriptForms(ctx, cell);
      return ChangeCellType(ctx, cell, t);
  }
  cell->var = v;
  DropScriptForms(ctx, cell);
  return true;
}

// The element type a script array takes when none is asked: from its first element.
VARTYPE NaturalElementType(BDS *ctx, const StoredValue &first) {
  // A plain integer, float or text is no VARIANT and asks for VARIANT elements, as does a nested
  // SAFEARRAY. Only an element that already holds a simple VARIANT or an object narrows the type.
  if (!(first.type & TF_VARIANT) || (first.var.vt & VT_ARRAY)) return VT_VARIANT;
  if (IsObjectValue(first.type, &first)) return VT_DISPATCH;
  (void)ctx;
  return VARTYPE(first.var.vt & ~VT_BYREF);
}

// A converted copy of an element, for a SAFEARRAY of element type e.
bool ConvertElement(BDS *ctx, const StoredValue &element, VARTYPE e, resultants *out) {
  // The cell is initialised before anything can fail, so the caller may release it after a failure
  // too.
  InitTemp(out);
  if (!CopyValue(ctx, &element, out, 0, CELL_ELEMENT | CELL_TEMP << 4 | 0x200 | 0x400)) return false;
  // A temporary with an owner slot shares that variable's VARIANT. Clearing the slot makes the
  // copy a value of its own, which the caller releases.
  out->ownerSlot = NO_SLOT;
  out->element = 0;
  // Elements of a VARIANT array keep their natural type, which request 0 stands for.
  return CellToVariant(ctx, out, e == VT_VARIANT ? 0 : e) != 0;
}

bool ArrayToVariant(BDS *ctx, resultants *cell, VARTYPE r) {
  if (r && !(r & VT_ARRAY) && !(r & 0xC)) return Fail(ctx, ERR_COM_TYPE_MISMATCH);
  ArrayHeader *array = CellArray(cell);
  if (!array || !array->elements) return Fail(ctx, ERR_ARRAY_ACCESS);
  if (array->flags & ARRAY_MAP) return Fail(ctx, ERR_COM_TYPE_MISMATCH);
  // VT_ARRAY and VT_BYREF lie above the low twelve bits, so VT_ARRAY | VT_I4 leaves VT_I4. A
  // result of 0 lets the first defined element choose the type.
  VARTYPE e = VARTYPE(r & 0x0FFF);
  const uint32_t dims = array->dimCount;
  // An array without dimensions has no elements: the loops below do nothing and an empty vector is
  // made.
  uint64_t total = dims ? 1 : 0;
  for (uint32_t k = 0; k < dims; ++k) total *= array->dims[k];
  if (!e) {
    // This stays the type when no element is defined.
    e = VT_VARIANT;
    for (uint64_t i = 0; i < total; ++i)
      if (array->elements[i].type) {
        e = NaturalElementType(ctx, array->elements[i]);
        break;
      }
  }
  SAFEARRAYBOUND bounds[ARRAY_MAX_DIMS];
  // The dimensions are reversed: a script array of 2 by 3 gets the bounds 3 and 2, so the last
  // script subscript becomes COM's first.
  for (uint32_t k = 0; k < dims; ++k) {
    bounds[k].lLbound = 0;
    bounds[k].cElements = array->dims[dims - 1 - k];
  }
  SAFEARRAY *psa = dims ? SafeArrayCreate(e, dims, bounds) : SafeArrayCreateVector(e, 0, 0);
  if (!psa) return Fail(ctx, ERR_SAFEARRAY_CREATE);
  LONG index[ARRAY_MAX_DIMS];
  for (uint64_t i = 0; i < total; ++i) {
    const StoredValue &element = array->elements[i];
    // An undefined element is skipped and its slot keeps the zero it was created with, which is
    // VT_EMPTY in an array of VARIANTs.
    if (!element.type) continue;
    // The position in the element block, last subscript fastest, written in COM's order.
    uint64_t rest = i;
    // With script dimensions 2 by 3 and i = 4, the first pass gives index[0] = 4 % 3 = 1 and
    // leaves 1, the second gives index[1] = 1 % 2 = 1: script element 1, 1.
    for (uint32_t k = 0; k < dims; ++k) {
      const uint32_t size = array->dims[dims - 1 - k];
      index[k] = LONG(rest % size);
      rest /= size;
    }
    resultants value;
    if (!ConvertElement(ctx, element, e, &value)) {
      ReleaseComCell(ctx, &value, 1);
      SafeArrayDestroy(psa);
      return false;
    }
    // A conversion can succeed with another type, as date text that does not parse stays a BSTR.
    // Its payload would be misread in an array of type e, so the whole array is given up.
    if (e != VT_VARIANT && value.var.vt != e) {
      ReleaseComCell(ctx, &value, 1);
      SafeArrayDestroy(psa);
      return Fail(ctx, ERR_COM_TYPE_MISMATCH);
    }
    // SafeArrayPutElement takes BSTRs and interface pointers themselves but the address of other
    // values. A DECIMAL begins at the start of the VARIANT, not at its payload.
    void *address = e == VT_VARIANT || e == VT_DECIMAL ? static_cast<void *>(&value.var)
                    : (e == VT_BSTR || e == VT_DISPATCH || e == VT_UNKNOWN) ? static_cast<void *>(value.var.byref)
                                                                             : static_cast<void *>(&value.var.lVal);
    HRESULT hr = SafeArrayPutElement(psa, index, address);
    // The array has made its own copy or reference by now, so the temporary goes whether the call
    // succeeded or not.
    ReleaseComCell(ctx, &value, 1);
    if (FAILED(hr)) {
      SafeArrayDestroy(psa);
      return Fail(ctx, ERR_SAFEARRAY_CREATE);
    }
  }
  // The script array is released only when the SAFEARRAY is full, so each failure above leaves the
  // cell as it was.
  FreeMyArray(ctx, &cell->ansi, 0);
  // The handle and the flag are cleared before DropScriptForms runs, which would release the array
  // a second time.
  cell->ansi = 0;
  cell->type &= ~TF_ARRAY;
  SetEmptyVariantWord(&cell->var);
  cell->var.vt = VARTYPE(VT_ARRAY | e);
  cell->var.parray = psa;
  DropScriptForms(ctx, cell);
  if (r & VT_BYREF) return MakeByRef(ctx, cell, VARTYPE(VT_BYREF | VT_ARRAY | e));
  return true;
}

}  // namespace

// Puts the cell's value into by-reference storage of type r. Lack of memory has its own error
// number; other failures count as a type mismatch.
int MakeByRef(BDS *ctx, resultants *cell, VARTYPE r) {
  const HRESULT hr = MakeByRefVariant(&cell->var, r);
  if (hr == E_OUTOFMEMORY) return Fail(ctx, ERR_COM_NO_MEMORY);
  if (FAILED(hr)) return Fail(ctx, ERR_COM_TYPE_MISMATCH);
  return 1;
}

// Gives the cell the zero value of a type, after releasing what it held.
int ResetToType(BDS *ctx, resultants *cell, VARTYPE r) {
  ReleaseComCell(ctx, cell, 1);
  SetEmptyVariantWord(&cell->var);
  // Clearing all eight payload bytes makes pointer types null, and a null BSTR counts as an empty
  // text.
  cell->var.llVal = 0;
  const VARTYPE base = VARTYPE(r & ~VT_BYREF);
  // VT_VARIANT is not valid as a type word without VT_BYREF, so a plain VARIANT starts as
  // VT_EMPTY.
  cell->var.vt = base == VT_VARIANT ? VT_EMPTY : base;
  cell->type = TF_VARIANT;
  if (r & VT_BYREF) return MakeByRef(ctx, cell, r);
  return 1;
}

// Changes the VARIANT of a cell in place: object values are unwrapped first, then a matching type
// is kept, and what remains goes through VariantChangeType. The text forms are dropped on success,
// since they would no longer match the value.
int ChangeCellType(BDS *ctx, resultants *cell, VARTYPE r) {
  VARIANT &v = cell->var;
  // An omitted argument stays one whatever type is asked, and that counts as success.
  if (v.vt == VT_ERROR && v.scode == DISP_E_PARAMNOTFOUND) return 1;
  if (IsObjectValue(cell->type, cell)) {
    // The wrapper is the cell's own (the caller's copy): it goes.
    if (!UnwrapObjectCell(ctx, cell, 1)) {
      // An error number that the unwrapping has set is kept.
      if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_COM_TYPE_MISMATCH;
      return 0;
    }
  }
  const VARTYPE base = VARTYPE(r & ~VT_BYREF);
  if (r == 0 || r == v.vt || r == VT_VARIANT) {
    DropScriptForms(ctx, cell);
    return 1;
  }
  // The value has the right type already and only needs the storage to point to.
  if ((r & VT_BYREF) && (base == v.vt || base == VT_VARIANT)) {
    DropScriptForms(ctx, cell);
    return MakeByRef(ctx, cell, r);
  }
  if (v.vt & VT_BYREF) FreeByRefStorage(&v);
  // VariantChangeType refuses to turn VT_NULL into a text, so a null becomes an empty BSTR here.
  if (v.vt == VT_NULL && base == VT_BSTR) {
    BSTR empty = SysAllocString(L"");
    if (!empty) return Fail(ctx, ERR_COM_NO_MEMORY);
    v.vt = VT_BSTR;
    v.bstrVal = empty;
  } else if (v.vt != base) {
    // The result goes to a separate VARIANT, so v is cleared only after success. The assignment
    // then moves ownership, and out must not be cleared.
    VARIANT out;
    VariantInit(&out);
    if (FAILED(VariantChangeType(&out, &v, 0, base))) return Fail(ctx, ERR_COM_TYPE_MISMATCH);
    VariantClear(&v);
    v = out;
  }
  DropScriptForms(ctx, cell);
  if (r & VT_BYREF) return MakeByRef(ctx, cell, r);
  return 1;
}

// Turns any cell into a VARIANT of type r, or of its natural type when r is 0. A cell can carry
// several forms at once, so the order of the tests decides which one counts: array, VARIANT,
// integer, float, text.
int CellToVariant(BDS *ctx, resultants *cell, VARTYPE r) {
  const uint32_t flags = cell->type;
  if (r == VT_NULL) {
    ReleaseComCell(ctx, cell, 1);
    SetEmptyVariantWord(&cell->var);
    cell->var.vt = VT_NULL;
    cell->type = TF_VARIANT;
    return 1;
  }
  if (flags & TF_ARRAY) return ArrayToVariant(ctx, cell, r);
  if (flags & TF_VARIANT) {
    const bool object = IsObjectValue(flags, cell);
    // An object value compares as the marker, so only a request for the marker keeps the wrapper.
    // Other requests, 0 included, reach ChangeCellType, which unwraps it.
    const VARTYPE current = object ? OBJECT_VALUE_MARKER : cell->var.vt;
    if (object && (r & VT_ARRAY)) return Fail(ctx, ERR_COM_TYPE_MISMATCH);
    // Only simple types are converted here; when either side has VT_ARRAY the VARIANT passes
    // through unchanged.
    if (r != current && !(r & VT_ARRAY) && !(current & VT_ARRAY)) return ChangeCellType(ctx, cell, r);
    DropScriptForms(ctx, cell);
    // DropScriptForms has just wiped the flags that mark an object value.
    if (object) cell->type |= TF_OBJECT | TF_INT;
    return 1;
  }
  const VARTYPE base = VARTYPE(r & ~VT_BYREF);
  bool ok;
  if ((flags & TF_INT) && !(flags & TF_FILEHANDLE)) {
    // The integer form wins over a float form beside it.
    ok = IntegerToVariant(ctx, cell, base);
  } else if (flags & TF_FLOAT) {
    // A float starts as VT_R8, and ChangeCellType stops at once when the base type is 0 or VT_R8.
    SetEmptyVariantWord(&cell->var);
    cell->var.vt = VT_R8;
    cell->var.dblVal = cell->f;
    DropScriptForms(ctx, cell);
    ok = ChangeCellType(ctx, cell, base);
  } else if (flags & (TF_WIDE | TF_ANSI)) {
    ok = TextToVariant(ctx, cell, base);
  } else {
    // Nothing to pass (an undefined value, a file handle): the omitted argument.
    SetEmptyVariantWord(&cell->var);
    cell->var.vt = VT_ERROR;
    cell->var.scode = DISP_E_PARAMNOTFOUND;
    cell->type = flags | TF_VARIANT;
    return 1;
  }
  if (!ok) return 0;
  // The paths above were given the base type without VT_BYREF, so the by-reference storage is
  // added here, once.
  if ((r & VT_BYREF) && !(cell->var.vt & VT_BYREF)) return MakeByRef(ctx, cell, r);
  return 1;
}

int CellToVariantEntry(BDS *ctx, resultants *cell) { return CellToVariant(ctx, cell, 0); }
