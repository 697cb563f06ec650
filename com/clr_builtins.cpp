// ObjectClrOption, ObjectClrNew and ObjectClrType.
#include "com/clr_host.h"
#include "com/com_adapter.h"
#include "com/com_objects.h"
#include "com/com_values.h"
#include "engine/error_numbers.h"
#include "engine/string_heap.h"
#include <cstdlib>

namespace {

// OLE started and the context's CLR host, or null with the error number set.
CDotNet *ClrHostFor(BDS *ctx) {
  // OLE has to be running before the host is fetched; the host failure gets its error number here.
  if (!InitializeOle(ctx)) return nullptr;
  CDotNet *host = GetDotNet(ctx);
  if (!host) ctx->ErrorNumber = ERR_OLE_INITIATE;
  return host;
}

// A copy of an argument cell that the caller owns (its VARIANT its own), for an in-place conversion.
bool CopyArgument(BDS *ctx, const resultants *from, resultants *to) {
  InitTemp(to);
  if (!CopyValue(ctx, from, to, 0, CELL_TEMP | CELL_TEMP << 4 | 0x200 | 0x400)) return false;
  // The copy is detached from the slot and scope of its source, so it can be converted and freed
  // on its own.
  to->ownerSlot = NO_SLOT;
  to->ownerScope = NO_SCOPE;
  return true;
}

void ReleaseArgument(BDS *ctx, resultants *cell) {
  // The VARIANT goes first and its flags are removed, so that FreeValue sees only the storage that
  // is left. InitTemp then makes the cell reusable.
  if (cell->type & TF_VARIANT) FreeComValue(cell->type, cell);
  cell->type &= ~(TF_VARIANT | TF_OBJECT);
  if (HoldsStorage(cell)) FreeValue(ctx, cell, NO_SLOT, CELL_TEMP | 0x100);
  InitTemp(cell);
}

// The VARIANT a CLR builtin made becomes the result: a dispatch an object value, anything else a
// VARIANT value. A failure to make the object value is 1129.
void StoreClrResult(BDS *ctx, resultants *result, VARIANT *made) {
  // Clearing the error first shows whether StoreVariantInCell set one of its own. Such an error is
  // kept unless it is ERR_COM_UNRECOGNIZED; on success the earlier number returns.
  const uint16_t saved = ctx->ErrorNumber;
  ctx->ErrorNumber = 0;
  if (!StoreVariantInCell(ctx, result, made))
    ctx->ErrorNumber = ctx->ErrorNumber == ERR_COM_UNRECOGNIZED || !ctx->ErrorNumber ? ERR_OLE_INITIATE : ctx->ErrorNumber;
  else
    ctx->ErrorNumber = saved;
  result->ownerSlot = NO_SLOT;
  result->ownerScope = NO_SCOPE;
  // Cleared on success and failure alike, so a caller must not use or clear the VARIANT
  // afterwards.
  VariantClear(made);
}

}  // namespace

int32_t ObjectClrOption(BDS *ctx, const wchar_t *option, resultants *value) {
  CDotNet *host = ClrHostFor(ctx);
  if (!host) return 0;
  const wchar_t *text = L"";
  if (value && value->type) {
    if (!ConvertToUnicode(ctx, value) || !(value->type & TF_WIDE)) {
      if (!ctx->ErrorNumber) ctx->ErrorNumber = ERROR_NOT_UNICODE;
      return 0;
    }
    text = HeapTextW(ctx, value->wide);
    if (!text) text = L"";
  }
  if (!option) option = L"";
  if (_wcsicmp(option, L"version") == 0) return host->SetVersion(ctx, text);
  if (_wcsicmp(option, L"appbase") == 0) return host->SetAppBase(ctx, text);
  // Loading an assembly needs an initialised host, and the && skips the load when that fails. The
  // version and appbase options do not initialise it here.
  if (_wcsicmp(option, L"use") == 0) return host->Initialize(ctx) && host->LoadAssembly(ctx, text);
  if (_wcsicmp(option, L"useany") == 0) return host->Initialize(ctx) && host->LoadAssemblyAny(ctx, text);
  ctx->ErrorNumber = ERR_CLR_UNKNOWN_OPTION;
  return 0;
}

void ObjectClrNew(BDS *ctx, resultants *result, const wchar_t *typeName, resultants *args, int32_t count) {
  CDotNet *host = ClrHostFor(ctx);
  if (!host || !host->Initialize(ctx)) return;
  // A count of 3 gives n = 2, and args[2] and args[3] become the constructor arguments.
  const uint32_t n = count > 1 ? uint32_t(count - 1) : 0;
  resultants small[4];
  resultants *copies = small;
  if (n > 4) {
    copies = static_cast<resultants *>(calloc(n, sizeof(resultants)));
    if (!copies) {
      ctx->ErrorNumber = ERR_COM_NO_MEMORY;
      return;
    }
  }
  uint32_t made = 0;
  bool ok = true;
  // The increment also runs after a failed copy, so made is corrected below. If the second copy
  // fails, made goes from 2 to 1 and only the first is released.
  for (; made < n && ok; ++made) ok = CopyArgument(ctx, &args[2 + made], &copies[made]);
  if (!ok) {
    if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_COM_NO_MEMORY;
    --made;
  }
  IDispatch *dispatch = nullptr;
  if (ok && host->CreateClassInstance(ctx, typeName ? typeName : L"", copies, n, &dispatch)) {
    VARIANT v;
    // The VARIANT takes over the reference from CreateClassInstance, and StoreClrResult clears it.
    v.vt = VT_DISPATCH;
    v.pdispVal = dispatch;
    StoreClrResult(ctx, result, &v);
  }
  for (uint32_t k = 0; k < made; ++k) ReleaseArgument(ctx, &copies[k]);
  if (copies != small) free(copies);
}

void ObjectClrType(BDS *ctx, resultants *result, const wchar_t *typeName, resultants *value) {
  CDotNet *host = ClrHostFor(ctx);
  if (!host) return;
  resultants copy;
  if (!CopyArgument(ctx, value, &copy)) {
    if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_COM_NO_MEMORY;
    return;
  }
  // An object is converted as a dispatch and a script array with VT_VARIANT; other values pass 0.
  const VARTYPE natural = IsObjectValue(copy.type, &copy) ? VT_DISPATCH : (copy.type & TF_ARRAY) ? VT_VARIANT : 0;
  VARIANT typed;
  VariantInit(&typed);
  // The conversion changes the copy, not the script's value.
  if (CellToVariant(ctx, &copy, natural) &&
      host->CreateCastObject(ctx, typeName ? typeName : L"", copy.var, &typed))
    StoreClrResult(ctx, result, &typed);
  ReleaseArgument(ctx, &copy);
}
