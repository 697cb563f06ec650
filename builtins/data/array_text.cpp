// Arrays made from texts (Arrayize, ArrayFromStr) and texts made from arrays (ArrayToStr,
// ArrayItemize).
#include "builtins/data/array_text.h"
#include "engine/error_numbers.h"
#include "builtins/data/arrays.h"
#include "builtins/data/element_text.h"
#include "builtins/data/item_lists.h"
#include "builtins/data/strings_text.h"
#include "engine/number_text.h"
#include "engine/process_state.h"
#include <cstdlib>

namespace {

constexpr size_t GROWTH_MIN = 32768, GROWTH_LARGE = 1048576;

// ---- Texts to arrays ----

// A one-dimensional array of count elements into the result, its element area checked writable;
// null (with the error, or for no elements) when there is nothing to fill.
ArrayHeader *NewVector(BDS *ctx, resultants *result, int32_t count) {
  if (CreateMyArray(ctx, result, uint32_t(count), 0, 0, 0, 0, 0, 1) <= 0) return nullptr;
  ArrayHeader *a = CellArray(result);
  if (ProbeWritable(a->elements, size_t(a->count) * ARRAY_CELL_SIZE)) {
    ctx->ErrorNumber = ERR_ARRAY_ACCESS;
    return nullptr;
  }
  return a;
}

// The element takes over the text that a worker left in the temporary.
void TakeText(StoredValue &element, const resultants &text) {
  element.type = text.type;
  element.ansi = text.ansi;
  element.wide = text.wide;
}

template <class T>
const typename T::Ch *ExtractItem(BDS *ctx, resultants *to, const typename T::Ch *list,
                                  const typename T::Ch *delimiter) {
  if constexpr (sizeof(typename T::Ch) == 1) return ItemExtractA(ctx, to, 1, list, delimiter);
  else return ItemExtractW(ctx, to, 1, list, delimiter);
}

template <class T>
void Arrayize(BDS *ctx, resultants *result, const typename T::Ch *list, const typename T::Ch *delimiter) {
  using Ch = typename T::Ch;
  if (delimiter && T::Chars(ctx, delimiter) > 1) {
    ctx->ErrorNumber = ERR_BAD_DELIMITER;
    return;
  }
  list = OrEmpty<T>(list);
  int32_t count;
  if constexpr (sizeof(Ch) == 1) count = ItemCountA(ctx, list, delimiter);
  else count = ItemCountW(ctx, list, delimiter);
  ArrayHeader *a = NewVector(ctx, result, count);
  if (!a) return;
  // Item 1 of what is left, again and again: each extraction answers where the next item begins.
  const Ch *rest = list;
  for (uint32_t k = 0; k < a->count; ++k) {
    resultants item;
    InitTemp(&item);
    rest = ExtractItem<T>(ctx, &item, rest, delimiter);
    if (!rest) return;
    TakeText(a->elements[k], item);
  }
}

template <class T>
void FromStr(BDS *ctx, resultants *result, const typename T::Ch *text) {
  using Ch = typename T::Ch;
  text = OrEmpty<T>(text);
  ArrayHeader *a = NewVector(ctx, result, T::Chars(ctx, text));
  if (!a) return;
  const Ch *p = text;
  for (uint32_t k = 0; k < a->count && *p; ++k) {
    const Ch *next = T::Next(p);
    resultants character;
    InitTemp(&character);
    if (!SetResultText<Ch>(ctx, &character, p, size_t(next - p))) return;
    TakeText(a->elements[k], character);
    p = next;
  }
}

// ---- Arrays to texts ----

// The array of a builtin's argument, checked as both builtins need it: 1641 when the cell holds
// no array, 1637 for a released array or a map, 1710 without dimensions.
const ArrayHeader *ArgumentArray(BDS *ctx, const resultants *cell) {
  if (!(cell->type & TF_ARRAY)) {
    ctx->ErrorNumber = ERR_NOT_ARRAY;
    return nullptr;
  }
  const ArrayHeader *a = CellArray(cell);
  if (!a || (a->flags & ARRAY_MAP)) {
    ctx->ErrorNumber = ERR_ARRAY_ACCESS;
    return nullptr;
  }
  if (!a->dimCount) {
    ctx->ErrorNumber = ERR_ARRAY_EMPTY;
    return nullptr;
  }
  return a;
}

bool ElementsReadable(BDS *ctx, const ArrayHeader *a) {
  if (a->elements && !ProbeReadable(a->elements, size_t(a->count) * ARRAY_CELL_SIZE)) return true;
  ctx->ErrorNumber = ERR_ARRAY_ACCESS;
  return false;
}

// A text joined in a buffer that grows by the step the builtin chooses.
template <class Ch>
class JoinBuffer {
 public:
  ~JoinBuffer() { free(data_); }
  // Appends the units; false (1588) when the buffer cannot grow.
  template <class Step>
  bool Put(BDS *ctx, const Ch *text, size_t units, Step &&step) {
    if (used_ + units > capacity_) {
      size_t grown = capacity_ + step(units, used_, capacity_);
      if (grown < used_ + units) grown = used_ + units;
      void *p = realloc(data_, grown * sizeof(Ch));
      if (!p) {
        ctx->ErrorNumber = ERR_NO_MEMORY;
        return false;
      }
      data_ = static_cast<Ch *>(p);
      capacity_ = grown;
    }
    if (units) memcpy(data_ + used_, text, units * sizeof(Ch));
    used_ += units;
    return true;
  }
  bool Result(BDS *ctx, resultants *result) const {
    return SetResultText<Ch>(ctx, result, static_cast<const Ch *>(data_), used_);
  }
 private:
  Ch *data_ = nullptr;
  size_t used_ = 0, capacity_ = 0;
};

template <class T>
void JoinVector(BDS *ctx, resultants *result, const ArrayHeader *a) {
  using Ch = typename T::Ch;
  // ArrayToStr's buffer grows by the text that does not fit and one more, but by 32,768 at least.
  auto step = [](size_t units, size_t, size_t) { return units + 1 > GROWTH_MIN ? units + 1 : GROWTH_MIN; };
  JoinBuffer<Ch> joined;
  for (uint32_t k = 0; k < a->count; ++k) {
    const StoredValue &e = a->elements[k];
    if (!e.type) continue;
    ElementText<T> text(ctx, e);
    if (!text.text()) {
      // A full heap says so; any other failure is the element's.
      if (ctx->ErrorNumber != ERR_HEAP_FULL) ctx->ErrorNumber = ERR_NOT_STRING;
      return;
    }
    if (!joined.Put(ctx, text.text(), T::Units(text.text()), step)) return;
  }
  joined.Result(ctx, result);
}

}  // namespace

void ArrayizeA(BDS *ctx, resultants *result, const char *list, const char *delimiter) {
  Arrayize<AnsiText>(ctx, result, list, delimiter);
}
void ArrayizeW(BDS *ctx, resultants *result, const wchar_t *list, const wchar_t *delimiter) {
  Arrayize<WideText>(ctx, result, list, delimiter);
}

void ArrayFromStrA(BDS *ctx, resultants *result, const char *text) { FromStr<AnsiText>(ctx, result, text); }
void ArrayFromStrW(BDS *ctx, resultants *result, const wchar_t *text) { FromStr<WideText>(ctx, result, text); }

void ArrayToStr(BDS *ctx, resultants *result, resultants *cell) {
  const ArrayHeader *a = ArgumentArray(ctx, cell);
  if (!a) return;
  if (a->dimCount != 1) {
    ctx->ErrorNumber = ERR_BAD_DIMENSIONS;
    return;
  }
  if (!ElementsReadable(ctx, a)) return;
  // The first element chooses the result's form.
  if (a->count && (a->elements[0].type & TF_ANSI)) JoinVector<AnsiText>(ctx, result, a);
  else JoinVector<WideText>(ctx, result, a);
}

void ArrayItemize(BDS *ctx, resultants *result, resultants *cell, const wchar_t *delimiter) {
  if (!Os().nt) {
    ctx->ErrorNumber = ERR_NOT_SUPPORTED;
    return;
  }
  // An error pending from before comes back unless the builtin raises one of its own.
  const uint16_t pending = ctx->ErrorNumber;
  ctx->ErrorNumber = 0;
  auto done = [&] {
    if (!ctx->ErrorNumber) ctx->ErrorNumber = pending;
  };
  const ArrayHeader *a = ArgumentArray(ctx, cell);
  if (!a) return done();
  if (delimiter && StrLenW(ctx, delimiter) > 1) {
    ctx->ErrorNumber = ERR_BAD_DELIMITER;
    return done();
  }
  const wchar_t tab = L'\t';
  const wchar_t *separator = delimiter && *delimiter ? delimiter : &tab;
  if (!ElementsReadable(ctx, a)) return done();
  // Grows by what is needed when that is large, else by twice what it holds and 32,768 more,
  // by 1,048,576 once it holds that much.
  auto step = [](size_t units, size_t used, size_t capacity) {
    if (units >= GROWTH_MIN) return units;
    return capacity < GROWTH_LARGE ? 2 * used + GROWTH_MIN : GROWTH_LARGE;
  };
  JoinBuffer<wchar_t> joined;
  bool first = true;
  for (uint32_t k = 0; k < a->count; ++k) {
    const StoredValue &e = a->elements[k];
    if (!e.type) continue;
    ElementText<WideText> text(ctx, e);
    if (!text.text()) {
      if (ctx->ErrorNumber == ERR_HEAP_FULL) return done();
      ctx->ErrorNumber = 0;   // an element that has no text gives no item
      continue;
    }
    if ((!first && !joined.Put(ctx, separator, 1, step)) || !joined.Put(ctx, text.text(), wcslen(text.text()), step))
      return done();
    first = false;
  }
  joined.Result(ctx, result);
  done();
}
