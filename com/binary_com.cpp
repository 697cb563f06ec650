/*
 * Moves raw bytes between script binary buffers and COM values: array data into a new buffer, a
 * buffer into the VARIANT for a member call, and the callee's answer back into the buffer. The
 * buffer's comType and comDirection choose the conversion for the last two. BufferToVariant must
 * run before the call, because it leaves both the VARIANT and the buffer handle in the cell, and
 * WriteBackToBuffer needs both. Failures put their reason in ctx->ErrorNumber.
 */
#include "com/binary_com.h"
#include <cstring>
#include "builtins/data/arrays.h"
#include "builtins/data/binary_buffers.h"
#include "com/com_values.h"
#include "engine/error_numbers.h"
#include "engine/number_text.h"

namespace {

constexpr uint32_t DIRECTION_IN = 1, DIRECTION_OUT = 2;
constexpr uint32_t PASS_BSTR = 1, PASS_BSTR_REF = 2, PASS_BYTES = 3, PASS_LAST = 11;

// Bytes of the element types BinaryAllocArray takes; 0 for any other type.
UINT ArrayElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: return 1;
    case VT_I2: case VT_BOOL: case VT_UI2: return 2;
    case VT_I4: case VT_R4: case VT_ERROR: case VT_UI4: case VT_INT: case VT_UINT: return 4;
    case VT_R8: case VT_CY: case VT_DATE: case VT_I8: case VT_UI8: return 8;
    case VT_DECIMAL: return 16;
    default: return 0;
  }
}

// The by-reference type and width of passing types 4 to 11.
struct ScalarPass {
  VARTYPE vt;
  int32_t bytes;
};
// Indexed by passing type minus 4, so the order matters: type 6 is entry 2, VT_I4 with 4 bytes,
// and PASS_LAST (11) is entry 7, the last. A new entry needs PASS_LAST raised with it.
constexpr ScalarPass SCALAR_PASSES[] = {{VT_I1, 1}, {VT_I2, 2}, {VT_I4, 4}, {VT_UI1, 1},
                                        {VT_UI2, 2}, {VT_UI4, 4}, {VT_R4, 4}, {VT_R8, 8}};

// Replaces a buffer smaller than size by a new zero-filled one (the old content is not kept).
bool EnsureBinaryBufferSize(BDS *ctx, BinaryBuffer &b, int32_t size) {
  if (b.size >= size) return true;
  // The new block is allocated and locked before the old one is given up, so a failure leaves the
  // buffer as it was.
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(size));
  void *data = memory ? GlobalLock(memory) : nullptr;
  if (!data) {
    if (memory) GlobalFree(memory);
    ctx->ErrorNumber = ERR_ALLOC;
    return false;
  }
  // The new block stays locked, because b.data points into it for as long as the buffer holds it.
  GlobalUnlock(b.memory);
  GlobalFree(b.memory);
  b.memory = memory;
  b.data = static_cast<uint8_t *>(data);
  b.size = size;
  b.eod = 0;
  return true;
}

// A new buffer of the bytes; the handle, or 0.
int32_t BufferOf(BDS *ctx, const void *bytes, size_t size) {
  // Buffer sizes are int32_t, so anything above 0x7FFFFFFF is refused before the cast.
  if (size > 0x7FFFFFFF) {
    ctx->ErrorNumber = ERR_ALLOC;
    return 0;
  }
  const int32_t handle = BinaryAlloc(ctx, int32_t(size));
  if (!handle) return 0;
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  if (size) memcpy(b->data, bytes, size);
  b->eod = int32_t(size);
  return handle;
}

int32_t FromSafeArray(BDS *ctx, const VARIANT &v) {
  const VARTYPE type = VARTYPE(v.vt & ~(VT_ARRAY | VT_BYREF));
  const UINT size = ArrayElementSize(type);
  if (!size) {
    ctx->ErrorNumber = ERR_ALLOCARRAY_TYPE;
    return 0;
  }
  SAFEARRAY *psa = (v.vt & VT_BYREF) ? (v.pparray ? *v.pparray : nullptr) : v.parray;
  const UINT dims = psa ? SafeArrayGetDim(psa) : 0;
  if (dims > 1) {
    ctx->ErrorNumber = ERR_DIMENSION_COUNT;
    return 0;
  }
  // These defaults describe an empty array, so a null array or one without dimensions ends in
  // ERR_ARRAY_EMPTY.
  LONG low = 0, high = -1;
  if (dims) {
    SafeArrayGetLBound(psa, 1, &low);
    SafeArrayGetUBound(psa, 1, &high);
  }
  if (!dims || high < low) {
    ctx->ErrorNumber = ERR_ARRAY_EMPTY;
    return 0;
  }
  void *data = nullptr;
  if (FAILED(SafeArrayAccessData(psa, &data))) {
    ctx->ErrorNumber = ERR_SAFEARRAY_DATA;
    return 0;
  }
  // The lower bound need not be 0: bounds 1 to 3 of VT_I4 give (3 - 1 + 1) * 4 = 12 bytes.
  const int32_t handle = BufferOf(ctx, data, size_t(high - low + 1) * size);
  SafeArrayUnaccessData(psa);
  return handle;
}

// The layout one element gives: its kind (1 integer, 2 float, 3 VARIANT), its VARTYPE and width.
bool ElementLayout(const StoredValue &e, int *kind, VARTYPE *vt, UINT *size) {
  // The VARIANT flag is tested first, so the VARTYPE decides even if a number flag is set too. For
  // plain integers and floats vt is left alone, which is why the callers preset it to 0 before
  // comparing.
  if (e.type & TF_VARIANT) {
    if (IsObjectValue(e.type, &e)) return false;
    *kind = 3;
    *vt = e.var.vt;
    *size = ArrayElementSize(e.var.vt);
    return *size != 0;
  }
  if (e.type & TF_INT) {
    *kind = 1;
    *size = 4;
    return true;
  }
  if (e.type & TF_FLOAT) {
    *kind = 2;
    *size = 8;
    return true;
  }
  return false;
}

int32_t FromScriptArray(BDS *ctx, const resultants *cell) {
  const ArrayHeader *a = CellArray(cell);
  if (!a || (a->flags & ARRAY_MAP) || ProbeReadable(a, sizeof *a)) {
    ctx->ErrorNumber = ERR_ARRAY_ACCESS;
    return 0;
  }
  if (a->dimCount > 1) {
    ctx->ErrorNumber = ERR_DIMENSION_COUNT;
    return 0;
  }
  if (!a->dimCount || !a->count) {
    ctx->ErrorNumber = ERR_ARRAY_EMPTY;
    return 0;
  }
  if (!a->elements || ProbeReadable(a->elements, size_t(a->count) * sizeof(StoredValue))) {
    ctx->ErrorNumber = ERR_ARRAY_ACCESS;
    return 0;
  }
  int kind;
  VARTYPE vt = 0;
  UINT size;
  // The first element fixes the layout, and so the buffer size, for the whole array.
  if (!ElementLayout(a->elements[0], &kind, &vt, &size)) {
    ctx->ErrorNumber = ERR_ALLOCARRAY_TYPE;
    return 0;
  }
  const int32_t handle = BinaryAlloc(ctx, int32_t(size * a->count));
  if (!handle) return 0;
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  for (uint32_t i = 0; i < a->count; ++i) {
    const StoredValue &e = a->elements[i];
    int k;
    VARTYPE t = 0;
    UINT s;
    // Any element that differs from the first in kind or VARTYPE gives up the part-filled buffer.
    // A VT_I2 among VT_I4 elements fails here even though both are integers.
    if (!ElementLayout(e, &k, &t, &s) || k != kind || t != vt) {
      BinaryFree(ctx, handle);
      ctx->ErrorNumber = ERR_ALLOCARRAY_MIXED;
      return 0;
    }
    uint8_t *at = b->data + size_t(i) * size;
    // A DECIMAL overlays the whole VARIANT, its vt included, so its 16 bytes are taken from
    // decVal. The narrower types start at the value union, where llVal serves for widths 1 to 8.
    if (kind == 1) memcpy(at, &e.i, 4);
    else if (kind == 2) memcpy(at, &e.f, 8);
    else if (vt == VT_DECIMAL) memcpy(at, &e.var.decVal, 16);
    else memcpy(at, &e.var.llVal, size);
  }
  b->eod = b->size;
  return handle;
}

bool Fail(BDS *ctx, uint16_t error) {
  ctx->ErrorNumber = error;
  return false;
}

}  // namespace

int32_t BinaryAllocArray(BDS *ctx, resultants *array) {
  // The error number is cleared for the conversion and put back only on success; a failure leaves
  // its own number.
  const uint16_t saved = ctx->ErrorNumber;
  ctx->ErrorNumber = 0;
  int32_t handle;
  if ((array->type & TF_VARIANT) && (array->var.vt & VT_ARRAY)) handle = FromSafeArray(ctx, array->var);
  else if (array->type & TF_ARRAY) handle = FromScriptArray(ctx, array);
  else {
    ctx->ErrorNumber = ERR_NOT_ARRAY;
    return 0;
  }
  if (handle) {
    ctx->ErrorNumber = saved;
    BinaryBuffer *b = BinBufFromHandle(ctx, handle);
    // Without a passing type BufferToVariant later treats the buffer as an input byte array.
    b->comType = 0;
    b->comDirection = 0;
  }
  return handle;
}

// The VARIANT is built in a local and reaches the cell only when complete, so the failures before
// that point leave the cell untouched.
int BufferToVariant(BDS *ctx, resultants *cell, VARTYPE requested) {
  BinaryBuffer *b = BinBufFromHandle(ctx, cell->i);
  if (!b) return 0;
  const VARTYPE asked = VARTYPE(requested & ~VT_BYREF);
  uint32_t type = b->comType, direction = b->comDirection;
  if (!type) {
    // VT_BYREF is already stripped from asked, so a by-reference byte array parameter is accepted
    // here as well.
    if (asked != (VT_ARRAY | VT_UI1) && asked != (VT_ARRAY | VT_I1)) return Fail(ctx, ERR_BUFFER_NO_OLE_TYPE);
    type = PASS_BYTES;
    direction = DIRECTION_IN;
  }
  // Keeps type - 4 inside SCALAR_PASSES further down; types 1 to 3 have branches of their own.
  if (type > PASS_LAST) return Fail(ctx, ERR_BUFFER_OLE_TYPE);
  VARIANT v;
  VariantInit(&v);
  VARTYPE byref = 0;
  if (type == PASS_BSTR || type == PASS_BSTR_REF) {
    BSTR text;
    if (direction & DIRECTION_IN) {
      // The text is what the buffer holds up to its end of data, not the zeros after it.
      const int n = b->eod ? MultiByteToWideChar(ctx->CodePage, 0, reinterpret_cast<char *>(b->data), b->eod, nullptr, 0) : 0;
      // The first conversion call only measured the text. A null source makes SysAllocStringLen
      // reserve n characters plus the terminator for the second call to fill.
      text = SysAllocStringLen(nullptr, UINT(n));
      if (text && n) MultiByteToWideChar(ctx->CodePage, 0, reinterpret_cast<char *>(b->data), b->eod, text, n);
    } else {
      // An output-only buffer offers the callee one wide character for each byte of its size: a
      // size of 100 gives 100 zero characters to write into.
      text = SysAllocStringLen(nullptr, UINT(b->size));
      if (text) memset(text, 0, size_t(b->size) * sizeof(wchar_t));
    }
    if (!text) return Fail(ctx, ERR_COM_NO_MEMORY);
    v.vt = VT_BSTR;
    v.bstrVal = text;
    if (type == PASS_BSTR_REF) byref = VT_BYREF | VT_BSTR;
  } else if (type == PASS_BYTES) {
    const VARTYPE element = asked == (VT_ARRAY | VT_I1) ? VT_I1 : VT_UI1;
    // The array is as long as the end of data, not the buffer: 10 bytes used of 64 give 10
    // elements, and an unused buffer gives an empty array.
    SAFEARRAYBOUND bound = {ULONG(b->eod), 0};
    SAFEARRAY *psa = SafeArrayCreate(element, 1, &bound);
    if (!psa) return Fail(ctx, ERR_SAFEARRAY_CREATE);
    if ((direction & DIRECTION_IN) && b->eod) {
      void *data = nullptr;
      if (FAILED(SafeArrayAccessData(psa, &data))) {
        SafeArrayDestroy(psa);
        return Fail(ctx, ERR_SAFEARRAY_DATA);
      }
      memcpy(data, b->data, size_t(b->eod));
      SafeArrayUnaccessData(psa);
    }
    v.vt = VARTYPE(VT_ARRAY | element);
    v.parray = psa;
    if (requested & VT_BYREF) byref = VARTYPE(VT_BYREF | v.vt);
  } else {
    const ScalarPass &pass = SCALAR_PASSES[type - 4];
    if (b->size < pass.bytes) return Fail(ctx, ERR_BUFFER_TOO_SMALL);
    v.vt = pass.vt;
    // The value members of a VARIANT share one address, so copying to llVal fills whichever member
    // pass.vt selects.
    memcpy(&v.llVal, b->data, size_t(pass.bytes));
    b->eod = pass.bytes;
    byref = VARTYPE(VT_BYREF | pass.vt);
  }
  // The handle is kept aside while the cell is a plain VARIANT for MakeByRef, then put back so
  // that WriteBackToBuffer can find the buffer.
  const int32_t handle = cell->i;
  SetEmptyVariantWord(&cell->var);
  cell->var = v;
  cell->type = TF_VARIANT;
  if (byref && !MakeByRef(ctx, cell, byref)) {
    VariantClear(&cell->var);
    cell->type = TF_BINBUF | TF_INT;
    return 0;
  }
  cell->i = handle;
  cell->type = TF_VARIANT | TF_BINBUF | TF_INT;
  return 1;
}

int WriteBackToBuffer(BDS *ctx, resultants *cell) {
  // A cell that was not turned into a VARIANT has nothing to bring back, which counts as success.
  if (!(cell->type & TF_VARIANT)) return 1;
  BinaryBuffer *b = BinBufFromHandle(ctx, cell->i);
  if (!b) return 0;
  if (!(b->comDirection & DIRECTION_OUT)) return 1;
  const VARIANT &v = cell->var;
  const uint32_t type = b->comType;
  if (type == PASS_BSTR || type == PASS_BSTR_REF) {
    const VARTYPE base = VARTYPE(v.vt & ~VT_BYREF);
    if (base == VT_EMPTY || base == VT_NULL || base == VT_ERROR) {
      memset(b->data, 0, size_t(b->size));
      return 1;
    }
    if (base != VT_BSTR) return Fail(ctx, ERR_COM_TYPE_MISMATCH);
    BSTR text = (v.vt & VT_BYREF) ? (v.pbstrVal ? *v.pbstrVal : nullptr) : v.bstrVal;
    if (!text) return 1;
    const int units = int(SysStringLen(text));
    // The length comes from the BSTR, so embedded zeros are converted too. Empty text skips the
    // call, since WideCharToMultiByte rejects a length of 0.
    const int n = units ? WideCharToMultiByte(ctx->CodePage, 0, text, units, nullptr, 0, nullptr, nullptr) : 0;
    if (!EnsureBinaryBufferSize(ctx, *b, n)) return 0;
    memset(b->data, 0, size_t(b->size));
    if (n) WideCharToMultiByte(ctx->CodePage, 0, text, units, reinterpret_cast<char *>(b->data), n, nullptr, nullptr);
    b->eod = n;
    return 1;
  }
  if (type == PASS_BYTES) {
    // A byte array the callee handed back by reference is read through the reference.
    if (!(v.vt & VT_ARRAY)) return Fail(ctx, ERR_COM_TYPE_MISMATCH);
    const VARTYPE element = VARTYPE(v.vt & ~(VT_ARRAY | VT_BYREF));
    if (element != VT_UI1 && element != VT_I1) return Fail(ctx, ERR_COM_TYPE_MISMATCH);
    SAFEARRAY *psa = (v.vt & VT_BYREF) ? (v.pparray ? *v.pparray : nullptr) : v.parray;
    LONG low = 0, high = -1;
    if (psa && SafeArrayGetDim(psa) >= 1) {
      SafeArrayGetLBound(psa, 1, &low);
      SafeArrayGetUBound(psa, 1, &high);
    }
    const int32_t count = high < low ? 0 : int32_t(high - low + 1);
    // An empty array still asks for one byte, because the memset below clears at least one.
    if (!EnsureBinaryBufferSize(ctx, *b, count ? count : 1)) return 0;
    memset(b->data, 0, size_t(count ? count : 1));
    if (count) {
      void *data = nullptr;
      if (FAILED(SafeArrayAccessData(psa, &data))) return Fail(ctx, ERR_SAFEARRAY_DATA);
      memcpy(b->data, data, size_t(count));
      SafeArrayUnaccessData(psa);
    }
    b->eod = count;
    return 1;
  }
  // Scalars come back only through a reference; a VARIANT passed by value leaves the buffer as it
  // is.
  if (type >= 4 && type <= PASS_LAST && (v.vt & VT_BYREF) && v.byref) {
    const ScalarPass &pass = SCALAR_PASSES[type - 4];
    if (!EnsureBinaryBufferSize(ctx, *b, pass.bytes)) return 0;
    memcpy(b->data, v.byref, size_t(pass.bytes));
    b->eod = pass.bytes;
  }
  return 1;
}
