// Argument records, array copies and answers of the older extender protocols.
#include "host/extender_args.h"
#include <cstring>
#include "builtins/data/arrays.h"
#include "com/com_values.h"
#include "com/variant_compare.h"
#include "engine/dispatch.h"
#include "engine/error_numbers.h"
#include "engine/messages.h"
#include "engine/number_text.h"
#include "engine/string_heap.h"
#include "host/extenders.h"

namespace {

// The type bits a record can carry. Masking with them drops other marks, such as TF_BINBUF, on the
// way out.
constexpr uint32_t PLAIN_TYPES = TF_INT | TF_ANSI | TF_FLOAT;
constexpr uint32_t MESSAGE_UNDEFINED_ERROR = 866;
// One answer for each way ExtAnswerV2 can refuse or fail to build an array.
constexpr int32_t ANSWER_NO_ARRAY = -7;

// One element of an array copy; its text as a string-heap offset. 1, or 0 with the error set.
int ElementToRecord(BDS *ctx, StoredValue &element, ExtenderArgRecord &r) {
  if (element.type & TF_ARRAY) {
    ctx->ErrorNumber = ERR_EMBEDDED_ARRAY;
    return 0;
  }
  if ((element.type & TF_VARIANT) || ((element.type & TF_WIDE) && !(element.type & TF_ANSI))) {
    if (element.type & TF_VARIANT) {
      ctx->ErrorNumber = ERR_VARIANT_NATIVE;
      return 0;
    }
    // Converts the caller's own array element, not a copy, so that element has an ANSI form
    // afterwards and the record can name its heap offset.
    if (!ConvertToAnsi(ctx, &element)) return 0;
  }
  r.f = element.f;
  r.i = element.i;
  r.type = element.type & PLAIN_TYPES;
  r.pointer = (element.type & TF_ANSI) ? element.ansi : 0;
  return 1;
}

// The array copy of an array argument. 1, or 0 with the error number set.
int ArrayToExtCopy(BDS *ctx, const StoredValue &cell, ExtenderArgRecord &record) {
  // The array form is a second view of the record's storage. It is cleared before the type is set,
  // and block stays 0 until memory exists, so a record that failed early gives FreeExtArgs nothing
  // to release.
  ExtenderArrayForm &form = reinterpret_cast<ExtenderArrayForm &>(record);
  form = {};
  form.block = 0;
  record.type = TF_ARRAY;
  ArrayHeader *a = CellArray(&cell);
  if (!(cell.type & TF_ARRAY)) {
    ctx->ErrorNumber = ERROR_NOT_ARRAY;
    return 0;
  }
  if (!a) {
    ctx->ErrorNumber = ERR_ARRAY_ACCESS;
    return 0;
  }
  // An array without dimensions succeeds with no block, and the copy-back then passes over it.
  if (a->dimCount == 0) return 1;
  for (uint32_t d = 0; d < a->dimCount && d < 5; ++d) {
    // The form stores each dimension in 16 bits: 65535 fits, while 65536 would turn into 0 and is
    // refused.
    if (a->dims[d] > 0xFFFF) {
      ctx->ErrorNumber = ERR_EXTENDER_ARRAY_TOO_LARGE;
      return 0;
    }
    form.dims[d] = uint16_t(a->dims[d]);
  }
  form.dimCount = a->dimCount;
  form.flags = a->flags;
  if (a->flags & ARRAY_MAP || !a->elements) {
    ctx->ErrorNumber = ERR_ARRAY_ACCESS;
    return 0;
  }
  // An array with no elements still gets room for one record, since a zero-byte movable block has
  // no memory to lock.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(ExtenderArgRecord) * (a->count ? a->count : 1));
  auto *elements = block ? static_cast<ExtenderArgRecord *>(GlobalLock(block)) : nullptr;
  if (!elements) {
    if (block) GlobalFree(block);
    ctx->ErrorNumber = ERR_EXTENDER_ARRAY_MEMORY;
    return 0;
  }
  // Stored before the elements are filled, so that if one of them fails the caller can still
  // release the block through FreeExtArgs. The block stays locked until then.
  form.block = reinterpret_cast<uint64_t>(elements);
  record.type = TF_ARRAY;
  for (uint32_t k = 0; k < a->count; ++k)
    if (!ElementToRecord(ctx, a->elements[k], elements[k])) return 0;
  return 1;
}

// Tells whether the extender left an element alone. Types are compared after masking, then one
// form decides: text before float, float before integer. Equal offsets settle text at once;
// different offsets still count as the same when the characters match.
bool SameAsElement(BDS *ctx, const ExtenderArgRecord &copy, const StoredValue &element) {
  uint32_t type = element.type & PLAIN_TYPES;
  if (copy.type != type) return false;
  if (type & TF_ANSI) {
    if (copy.pointer == element.ansi) return true;
    const char *a = HeapText(ctx, copy.pointer), *b = HeapText(ctx, element.ansi);
    return a && b && !strcmp(a, b);
  }
  if (type & TF_FLOAT) return copy.f == element.f;
  return copy.i == element.i;
}

// A text offset the extender left in a copy is used only when it lies inside the string heap.
bool HeapOffsetValid(BDS *ctx, uint64_t off) { return off > 0 && off < ctx->HeapEnd; }

}  // namespace

// Both arrays must have MAX_CALL_ARGUMENTS entries. On 0 the error number is set or left by the
// failed conversion, blocks of earlier arguments remain allocated, and records after the failing
// one are unwritten, so they must be zeroed beforehand if FreeExtArgs is to run over them.
int CellsToExtArgs(BDS *ctx, StoredValue *cells, ExtenderArgRecord *records) {
  for (int k = 0; k < MAX_CALL_ARGUMENTS; ++k) {
    StoredValue &cell = cells[k];
    ExtenderArgRecord &r = records[k];
    r = {};
    // Also takes cells with no type at all, giving an empty record, and cells that hold UTF-16
    // beside a plain form. Text here is a pointer, unlike the heap offsets in array records.
    if ((cell.type & PLAIN_TYPES) || !(cell.type & (TF_WIDE | TF_ARRAY | TF_VARIANT))) {
      r.f = cell.f;
      r.i = cell.i;
      r.type = cell.type & PLAIN_TYPES;
      r.pointer = (cell.type & TF_ANSI) ? cell.ansi : 0;
      continue;
    }
    if (cell.type & TF_ARRAY) {
      if (!ArrayToExtCopy(ctx, cell, r)) return 0;
      continue;
    }
    if (cell.type & TF_VARIANT) {
      // The dispatcher hands text as pointers; the native form of a VARIANT is made in the heap
      // and its text handed as a pointer again.
      resultants copy = {};
      memcpy(&copy, &cell, sizeof cell);
      // The copied text fields hold pointers, not heap offsets, so they are cleared before the
      // conversion makes its own heap text.
      copy.ansi = copy.wide = 0;
      // Objects, failed conversions and results that are still a VARIANT or an array share one
      // error. The object test comes first so that no object is converted.
      if (IsObjectValue(copy.type, &copy) || !VariantToNativeValue(ctx, &copy) || (copy.type & (TF_VARIANT | TF_ARRAY))) {
        ctx->ErrorNumber = ERR_VARIANT_NATIVE;
        return 0;
      }
      if ((copy.type & TF_WIDE) && !(copy.type & TF_ANSI) && !ConvertToAnsi(ctx, &copy)) return 0;
      r.f = copy.f;
      r.i = copy.i;
      r.type = copy.type & PLAIN_TYPES;
      r.pointer = (copy.type & TF_ANSI) ? reinterpret_cast<uint64_t>(HeapText(ctx, copy.ansi)) : 0;
      continue;
    }
    // A UTF-16 text only: the dispatcher has made its ANSI form for these protocols already.
    r.type = TF_ANSI;
    r.pointer = cell.ansi;
  }
  return 1;
}

// Carries an extender's changes to array elements back into the caller's arrays, then frees the
// copies. Changes to scalar records are not carried back. The cells must be the ones the records
// were made from.
void CopyBackExtArgs(BDS *ctx, StoredValue *cells, ExtenderArgRecord *records) {
  for (int k = 0; k < MAX_CALL_ARGUMENTS; ++k) {
    const auto &form = reinterpret_cast<const ExtenderArrayForm &>(records[k]);
    if (records[k].type != TF_ARRAY || !form.block || !(cells[k].type & TF_ARRAY)) continue;
    ArrayHeader *a = CellArray(&cells[k]);
    if (!a || a->dimCount != form.dimCount || a->flags != form.flags || !a->elements) continue;
    uint32_t count = 1;
    bool same = true;
    // The shape is checked against the form the extender had access to. A 3 by 4 array needs both
    // dimensions unchanged and a count of 12; otherwise the whole array is left as it was.
    for (uint32_t d = 0; d < a->dimCount; ++d) {
      same &= a->dims[d] == form.dims[d];
      count *= form.dims[d];
    }
    if (!same || count != a->count) continue;
    const auto *copies = reinterpret_cast<const ExtenderArgRecord *>(form.block);
    for (uint32_t e = 0; e < a->count; ++e) {
      const ExtenderArgRecord &c = copies[e];
      StoredValue &element = a->elements[e];
      // Skipping unchanged elements preserves what a record cannot hold, such as a UTF-16 form,
      // which the rewrite below would drop. An element whose text is untouched but whose type bits
      // changed does get rewritten.
      if (SameAsElement(ctx, c, element)) continue;
      bool text = (c.type & TF_ANSI) && HeapOffsetValid(ctx, c.pointer);
      // The copy may still name the element's own text: that text is kept, not freed.
      if (text && c.pointer == element.ansi) element.ansi = 0, element.type &= ~TF_ANSI;
      // Must come before the memset, which would erase the offsets needed to release the old
      // value.
      FreeValue(ctx, &element, ELEMENT_SLOT, CELL_ELEMENT);
      memset(&element, 0, sizeof element);
      element.f = c.f;
      element.i = c.i;
      element.type = c.type & (TF_INT | TF_FLOAT | (text ? TF_ANSI : 0));
      // The element takes over the heap text at this offset; no copy is made. With an invalid
      // offset the text bit is dropped and the numbers are kept.
      element.ansi = text ? c.pointer : 0;
    }
  }
  FreeExtArgs(records);
}

void FreeExtArgs(ExtenderArgRecord *records) {
  for (int k = 0; k < MAX_CALL_ARGUMENTS; ++k) {
    auto &form = reinterpret_cast<ExtenderArrayForm &>(records[k]);
    if (records[k].type != TF_ARRAY || !form.block) continue;
    // Only the locked address was kept in the record, so the handle is recovered from it. Clearing
    // block afterwards means a second call finds nothing to free.
    HGLOBAL block = GlobalHandle(reinterpret_cast<void *>(form.block));
    if (block) {
      GlobalUnlock(block);
      GlobalFree(block);
    }
    form.block = 0;
  }
}

// Takes an extender's answer as a record. Plain values go on to ZelphAnswer; an array is rebuilt
// here straight into the result cell. An array answer with a negative code is treated as an error:
// its contents are ignored, a message goes into both error texts and the code is returned
// unchanged.
extern "C" int32_t ExtAnswerV2(int32_t code, int64_t reserved, void *services, const ExtenderArgRecord *answer) {
  auto *s = static_cast<ExtenderServices *>(services);
  BDS *ctx = s ? s->context : nullptr;
  if (!ctx || !answer) return -4;
  if (answer->type & TF_ARRAY) {
    if (code < 0) {
      char text[SCRATCH_TEXT] = {};
      LoadMyString(ctx, MESSAGE_UNDEFINED_ERROR, text, sizeof text);
      lstrcpynA(ctx->DetailText, text, SCRATCH_TEXT);
      lstrcpynA(ctx->ExtenderErrorText, text, sizeof ctx->ExtenderErrorText);
      return code;
    }
    const auto &form = reinterpret_cast<const ExtenderArrayForm &>(*answer);
    resultants *result = s->result;
    if (!result || form.dimCount == 0 || form.dimCount > 5 || !form.block) return ANSWER_NO_ARRAY;
    // Unused dimensions stay 0 for CreateMyArray. A 2 by 3 answer gives d = 2, 3, 0, 0, 0 and a
    // count of 6.
    uint32_t d[5] = {};
    uint32_t count = 1;
    for (int k = 0; k < form.dimCount; ++k) count *= d[k] = form.dims[k];
    // Tested before the old result is freed, so a zero dimension or an unreadable block leaves
    // that result in place.
    if (!count || IsBadReadPtr(reinterpret_cast<void *>(form.block), sizeof(ExtenderArgRecord) * count))
      return ANSWER_NO_ARRAY;
    FreeValue(ctx, result, NO_SLOT, CELL_TEMP);
    InitValue(ctx, result, CELL_TEMP, 0);
    uint16_t error = ctx->ErrorNumber;
    // The map bit is removed, so the result is created as an indexed array. If creation fails, the
    // earlier error number returns and the extender learns of it from the answer alone.
    if (CreateMyArray(ctx, result, d[0], d[1], d[2], d[3], d[4], uint8_t(form.flags & ~ARRAY_MAP), form.dimCount) != 1) {
      ctx->ErrorNumber = error;
      InitValue(ctx, result, CELL_TEMP, 0);
      return ANSWER_NO_ARRAY;
    }
    ArrayHeader *a = CellArray(result);
    // The loop below writes count elements, so the new array must have exactly that many.
    if (!a || a->count != count) return ANSWER_NO_ARRAY;
    const auto *records = reinterpret_cast<const ExtenderArgRecord *>(form.block);
    for (uint32_t e = 0; e < count; ++e) {
      StoredValue &element = a->elements[e];
      bool text = (records[e].type & TF_ANSI) && HeapOffsetValid(ctx, records[e].pointer);
      element.f = records[e].f;
      element.i = records[e].i;
      element.type = records[e].type & (TF_INT | TF_FLOAT | (text ? TF_ANSI : 0));
      element.ansi = text ? records[e].pointer : 0;
      element.wide = 0;
    }
    return code;
  }
  StoredValue cell = {};
  cell.f = answer->f;
  cell.i = answer->i;
  cell.type = answer->type & PLAIN_TYPES;
  cell.ansi = answer->pointer;
  return ZelphAnswer(code, reserved, s, &cell);
}

// Wraps loose arguments in a cell for ZelphAnswer. Type 0 uses the integer, type 2 parses the text
// as a float, with null read as "0", and other types pass the text pointer on.
extern "C" int32_t ExtAnswerV1(int32_t code, int64_t reserved, void *services, uint32_t type, int32_t integer,
                               const char *text) {
  auto *s = static_cast<ExtenderServices *>(services);
  if (!s || !s->context) return -4;
  StoredValue cell = {};
  if (type == 0) {
    cell.type = TF_INT;
    cell.i = integer;
  } else if (type == 2) {
    cell.type = TF_FLOAT;
    TextToFloat(s->context, text ? text : "0", &cell.f);
  } else {
    cell.type = TF_ANSI;
    cell.ansi = reinterpret_cast<uint64_t>(text);
  }
  return ZelphAnswer(code, reserved, s, &cell);
}
