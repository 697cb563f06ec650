/*
 * Sorts the rows of one- and two-dimensional arrays by one column and finds values in arrays, by a
 * linear scan, a binary search or, with up to five dimensions, an element-by-element scan. The
 * builtins check the array, then their options and range, and pass a comparer to the sort or the
 * search loop. Comparers work on lent copies of the cells, so the array's own cells gain no
 * converted texts. A comparer's 0 means either "relation does not hold" or "failed", and only the
 * context's error number tells which. That number must therefore be 0 before a run of comparisons,
 * and the value pending from before is put back afterwards.
 */
#include "builtins/data/array_sort.h"
#include "engine/error_numbers.h"
#include "engine/evaluator.h"
#include "engine/keywords.h"
#include "engine/number_text.h"
#include "engine/string_heap.h"
#include <cstring>

namespace {

constexpr uint32_t OP_LT = KeywordId("<"), OP_LE = KeywordId("<="), OP_EQ = KeywordId("=="),
                   OP_GT = KeywordId(">"), OP_GE = KeywordId(">=");

// Option bits. Each builtin clears the bits it has acted on and refuses the call if any remain, so
// only one kind of comparison can be chosen: sort options 12 take the logical branch, leave 8 over
// and fail.
enum : int32_t {
  SORT_LOGICAL = 4, SORT_ORDINAL = 8, SORT_DESCENDING = 16,
  SEARCH_BINARY = 1, SEARCH_IGNORE_CASE = 2, SEARCH_LOGICAL = 4, SEARCH_ORDINAL = 8,
};

// A cell lent to a comparison: it shares the source's texts and VARIANT, and gives back only the
// forms that conversions added to it.
struct LentCopy {
  resultants cell;
  // The source's type before any conversion. Release needs it to tell borrowed texts from added
  // ones, because converting the cell can change the cell's own type.
  uint32_t type;
  explicit LentCopy(const void *source) : type(static_cast<const StoredValue *>(source)->type) {
    InitTemp(&cell);
    MoveStored(&cell, source);
    // A form the type does not announce may hold a leftover value. Without zeroing it, Release
    // would take it for a text added by a conversion and free it.
    if (!(type & TF_ANSI)) cell.ansi = 0;
    if (!(type & TF_WIDE)) cell.wide = 0;
    cell.ownerSlot = ELEMENT_SLOT;
  }
  // Must run once the comparison's answer has been read. Texts whose flag was set in the source
  // still belong to the source and are left alone.
  void Release(BDS *ctx) {
    if (cell.ansi && !(type & TF_ANSI)) VFree(ctx, cell.ansi);
    if (cell.wide && !(type & TF_WIDE)) VFree(ctx, cell.wide);
  }
};

bool Undefined(const void *cell) { return static_cast<const StoredValue *>(cell)->type == 0; }

// Turns a three-way result into the answer for one relation, so order -1 gives 1 for < and <=. An
// op that is none of the first four is treated as >=.
int Truth(uint32_t op, int order) {
  if (op == OP_LT) return order < 0;
  if (op == OP_LE) return order <= 0;
  if (op == OP_EQ) return order == 0;
  if (op == OP_GT) return order > 0;
  return order >= 0;
}

// StrCmpLogicalW, looked up once; null when the system has none.
CompareTextW LogicalCompare() {
  // Only a successful lookup is remembered; after a failure the next call tries again. The library
  // is not unloaded here, so the stored pointer stays usable.
  static CompareTextW found = nullptr;
  if (!found) {
    if (HMODULE shlwapi = LoadLibraryA("SHLWAPI.DLL"))
      found = reinterpret_cast<CompareTextW>(reinterpret_cast<void *>(GetProcAddress(shlwapi, "StrCmpLogicalW")));
  }
  return found;
}

// The error number pending when a builtin starts is put back at its end unless it raised one.
class PendingError {
 public:
  // Starting from 0 lets a builtin read any nonzero number after a comparison as that comparison's
  // failure.
  explicit PendingError(BDS *ctx) : ctx_(ctx), saved_(ctx->ErrorNumber) { ctx->ErrorNumber = 0; }
  ~PendingError() {
    if (!ctx_->ErrorNumber) ctx_->ErrorNumber = saved_;
  }
  // Stores the error; answers the builtin's result for it.
  int Fail(uint16_t error, int answer = 0) {
    ctx_->ErrorNumber = error;
    return answer;
  }
 private:
  BDS *ctx_;
  uint16_t saved_;
};

// The array argument of the sort and search builtins, with dimensions; null with the error number.
ArrayHeader *SearchedArray(BDS *ctx, const resultants *cell) {
  if (!(cell->type & TF_ARRAY)) {
    ctx->ErrorNumber = ERR_NOT_ARRAY;
    return nullptr;
  }
  ArrayHeader *a = CellArray(cell);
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

// Cells in one row, which is also the step from a cell to the one below it, as rows lie one after
// another. Any dimension count other than 2 gives 1, so sort and search refuse more than two
// dimensions before relying on it.
uint32_t RowWidth(const ArrayHeader *a) { return a->dimCount == 2 ? a->dims[1] : 1; }

// Column and rows of a sort or search: negative column and first row mean 0, a negative last row
// the last one. false with the column's or the range's error.
bool ResolveRows(BDS *ctx, const ArrayHeader *a, int32_t &column, int32_t &first, int32_t &last,
                 uint16_t columnError, uint16_t rangeError) {
  // Changes the caller's variables in place. With 5 rows, first -1 and last -1 become 0 and 4.
  if (column < 0) column = 0;
  if (uint32_t(column) >= RowWidth(a)) {
    ctx->ErrorNumber = columnError;
    return false;
  }
  const uint32_t rows = a->dims[0];
  if (first < 0) first = 0;
  if (last < 0) last = int32_t(rows - 1);
  // An array with no rows ends here too: first 0 is already not below 0 rows. Past this test the
  // unsigned casts of first and last are valid.
  if (uint32_t(first) >= rows || uint32_t(last) >= rows || first > last) {
    ctx->ErrorNumber = rangeError;
    return false;
  }
  return true;
}

}  // namespace

// Puts the caller's error number back on success, and on failure leaves the new one. An undefined
// cell turns the failure into the undefined-element error, whichever error the comparison raised.
int CompareElementsA(BDS *ctx, uint32_t op, const void *a, const void *b, int ignoreCase, CompareTextW) {
  uint16_t saved = ctx->ErrorNumber;
  ctx->ErrorNumber = 0;
  LentCopy x(a), y(b);
  CompareValues(ctx, op, &x.cell, &y.cell, 0, ignoreCase);
  bool failed = ctx->ErrorNumber != 0;
  // CompareValues leaves its answer in the left cell, so it is read before the copies are
  // released.
  int answer = failed ? 0 : x.cell.i;
  x.Release(ctx);
  y.Release(ctx);
  if (!failed) ctx->ErrorNumber = saved;
  else if (Undefined(a) || Undefined(b)) ctx->ErrorNumber = ERR_UNDEFINED_ELEMENT;
  return answer;
}

int CompareElementsW(BDS *ctx, uint32_t op, const void *a, const void *b, int, CompareTextW compare) {
  uint16_t saved = ctx->ErrorNumber;
  ctx->ErrorNumber = 0;
  LentCopy x(a), y(b);
  // The right cell is converted only if the left one succeeded. Text pointers are fetched after
  // both conversions, so no conversion comes between taking a pointer and using it.
  bool converted = ConvertToUnicode(ctx, &x.cell) && ConvertToUnicode(ctx, &y.cell);
  int answer = 0;
  if (converted) {
    const wchar_t *ta = HeapTextW(ctx, x.cell.wide), *tb = HeapTextW(ctx, y.cell.wide);
    answer = Truth(op, compare(ta ? ta : L"", tb ? tb : L""));
  }
  x.Release(ctx);
  y.Release(ctx);
  if (converted) {
    ctx->ErrorNumber = saved;
  } else if (Undefined(a) || Undefined(b)) {
    ctx->ErrorNumber = ERR_UNDEFINED_ELEMENT;
  } else if (!ctx->ErrorNumber) {
    ctx->ErrorNumber = ERROR_NOT_UNICODE;
  }
  return answer;
}

int WINAPI CompareOrdinalW(const wchar_t *a, const wchar_t *b) {
  for (;; ++a, ++b) {
    // Comparing raw units puts L"Z" (90) before L"a" (97). For L"ab" and L"abc" the third units
    // are 0 and 99, giving -1.
    const uint16_t x = uint16_t(*a), y = uint16_t(*b);
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
}

// Copies cells bit for bit, texts included, without releasing what the destination held.
// Afterwards two cells refer to the same texts, so the caller must overwrite or clear one of them.
int CopyArrayRow(BDS *ctx, ArrayHeader *destination, uint32_t destinationRow, const ArrayHeader *source,
                 uint32_t sourceRow, uint32_t columns) {
  if (!columns) columns = 1;
  // Computed in 64 bits so that a large row number cannot wrap round and pass the bounds test.
  const uint64_t to = uint64_t(destinationRow) * RowWidth(destination),
                 from = uint64_t(sourceRow) * RowWidth(source);
  if (to + columns > destination->count || from + columns > source->count) {
    ctx->ErrorNumber = ERR_SUBSCRIPT;
    return 0;
  }
  memmove(&destination->elements[to], &source->elements[from], size_t(columns) * ARRAY_CELL_SIZE);
  return 1;
}

// Expects first <= last, both within the array, and width equal to the array's row width. Rows
// with equal keys may change their relative order.
int SortArrayRows(BDS *ctx, ArrayHeader *array, uint32_t first, uint32_t last, uint32_t column, uint32_t width,
                  int ascending, ElementComparer comparer, CompareTextW compare) {
  StoredValue held = {};
  // A one-row scratch array that holds the row being moved; a one-dimensional array needs just one
  // cell.
  if (CreateMyArray(ctx, &held, 1, array->dimCount == 2 ? width : 0, 0, 0, 0, 0, array->dimCount) < 0) return 0;
  // A comparison fails by the error number it stores: one pending before is put back afterwards.
  const uint16_t pending = ctx->ErrorNumber;
  ctx->ErrorNumber = 0;
  ArrayHeader *aside = CellArray(&held);
  // Ascending order keeps the largest key at the heap's root, descending the smallest, because the
  // root is moved to the end of the range.
  const uint32_t op = ascending ? OP_GT : OP_LT;
  auto key = [&](uint32_t p) { return &array->elements[uint64_t(first + p) * width + column]; };
  const StoredValue *asideKey = &aside->elements[column];
  // Whether the relation holds; false also after an error, which failed tells.
  bool failed = false;
  auto holds = [&](const void *x, const void *y) {
    int answer = comparer(ctx, op, x, y, 0, compare);
    if (ctx->ErrorNumber) failed = true;
    return answer && !failed;
  };
  // The row set aside goes to the free position p when the sift ends, also after an error.
  auto siftDown = [&](uint32_t p, uint32_t n) {
    for (uint32_t child = 2 * p + 1; child < n && !failed; child = 2 * p + 1) {
      // Picks the child that belongs nearer the root. It moves up only if it also beats the row
      // set aside; otherwise p is where that row belongs.
      if (child + 1 < n && holds(key(child + 1), key(child))) ++child;
      if (failed || !holds(key(child), asideKey)) break;
      CopyArrayRow(ctx, array, first + p, array, first + child, width);
      p = child;
    }
    CopyArrayRow(ctx, array, first + p, aside, 0, width);
  };
  uint32_t n = last - first + 1;
  // Builds the heap from the last position that has a child: with n = 5 it sifts 1, then 0, as 2
  // to 4 are leaves.
  for (uint32_t p = n / 2; p-- > 0 && !failed;) {
    CopyArrayRow(ctx, aside, 0, array, first + p, width);
    siftDown(p, n);
  }
  while (n > 1 && !failed) {
    --n;
    // The last row of the heap is set aside, the root takes its place for good, and position 0 is
    // then free for the sift over the remaining n rows.
    CopyArrayRow(ctx, aside, 0, array, first + n, width);
    CopyArrayRow(ctx, array, first + n, array, first, width);
    siftDown(0, n);
  }
  // The row aside is a copy of cells the array holds: it must not release them.
  memset(aside->elements, 0, size_t(width) * ARRAY_CELL_SIZE);
  // Chosen before the scratch array is freed, so that freeing it cannot alter the reported error.
  const uint16_t error = failed ? ctx->ErrorNumber : pending;
  FreeMyArray(ctx, &held.ansi, 1);
  ctx->ErrorNumber = error;
  return failed ? 0 : 1;
}

int ArraySort(BDS *ctx, resultants *cell, int32_t options, int32_t column, int32_t first, int32_t last) {
  PendingError pending(ctx);
  ArrayHeader *a = SearchedArray(ctx, cell);
  if (!a) return 1;
  if (a->dimCount > 2) return pending.Fail(ERR_BAD_DIMENSIONS, 1);
  const bool descending = options & SORT_DESCENDING;
  options &= ~SORT_DESCENDING;
  ElementComparer comparer = &CompareElementsA;
  CompareTextW compare = nullptr;
  if (options & SORT_LOGICAL) {
    options &= ~SORT_LOGICAL;
    comparer = &CompareElementsW;
    compare = LogicalCompare();
  } else if (options & SORT_ORDINAL) {
    options &= ~SORT_ORDINAL;
    comparer = &CompareElementsW;
    compare = &CompareOrdinalW;
  }
  if (options) return pending.Fail(ERR_SORT_OPTION, 1);
  if (comparer == &CompareElementsW && !compare) return pending.Fail(ERR_NOT_SUPPORTED, 1);
  if (!ResolveRows(ctx, a, column, first, last, ERR_SORT_COLUMN, ERR_SORT_RANGE)) return 1;
  if (!a->elements) return pending.Fail(ERR_ARRAY_ACCESS, 1);
  if (SortArrayRows(ctx, a, uint32_t(first), uint32_t(last), uint32_t(column), RowWidth(a), !descending, comparer,
                    compare))
    BindArrayToOwnerVariable(ctx, cell);
  return 1;
}

int ArraySearch(BDS *ctx, resultants *cell, resultants *value, int32_t options, int32_t column, int32_t first,
                int32_t last) {
  PendingError pending(ctx);
  // Tested ahead of SearchedArray because this error alone answers 0; the others answer -1.
  if (!(cell->type & TF_ARRAY)) return pending.Fail(ERR_NOT_ARRAY, 0);
  ArrayHeader *a = SearchedArray(ctx, cell);
  if (!a) return -1;
  if (a->dimCount > 2) return pending.Fail(ERR_BAD_DIMENSIONS, -1);
  if (!a->elements) return pending.Fail(ERR_ARRAY_ACCESS, -1);
  if (value->type & TF_ARRAY) return pending.Fail(ERR_NO_DIMENSIONS, -1);

  const int ignoreCase = (options & SEARCH_IGNORE_CASE) ? 1 : 0;
  options &= ~SEARCH_IGNORE_CASE;
  bool binary = true;
  ElementComparer comparer = &CompareElementsA;
  CompareTextW compare = nullptr;
  if (options & SEARCH_BINARY) {
    options &= ~SEARCH_BINARY;
  } else if (options & SEARCH_LOGICAL) {
    options &= ~SEARCH_LOGICAL;
    comparer = &CompareElementsW;
    if (!(compare = LogicalCompare())) return pending.Fail(ERR_NOT_SUPPORTED, -1);
  } else if (options & SEARCH_ORDINAL) {
    options &= ~SEARCH_ORDINAL;
    // The ordinal comparison has no case-insensitive form, so options 10 are refused.
    if (ignoreCase) return pending.Fail(ERR_SEARCH_OPTION, -1);
    comparer = &CompareElementsW;
    compare = &CompareOrdinalW;
  } else {
    binary = false;
  }
  if (options) return pending.Fail(ERR_SEARCH_OPTION, -1);
  if (!ResolveRows(ctx, a, column, first, last, ERR_SEARCH_COLUMN, ERR_SEARCH_RANGE)) return -1;

  resultants sought;
  MoveCell(&sought, value);
  const uint32_t width = RowWidth(a);
  auto at = [&](int32_t row) { return &a->elements[uint64_t(uint32_t(row)) * width + uint32_t(column)]; };
  if (!binary) {
    for (int32_t row = first; row <= last; ++row) {
      const StoredValue *e = at(row);
      // The linear scan passes over undefined cells, while the binary search below stops with an
      // error at one.
      if (!e->type) continue;
      int equal = CompareElementsA(ctx, OP_EQ, e, &sought, ignoreCase, nullptr);
      if (ctx->ErrorNumber) return -1;
      if (equal) return row;
    }
    return -1;
  }
  // Needs the rows in ascending order under the same comparison. Among equal rows it answers the
  // first one probed: if rows 0 to 4 all match, that is 2.
  while (first <= last) {
    // Added in 64 bits, since the sum of two large row numbers could overflow 32.
    const int32_t middle = int32_t((int64_t(first) + last) / 2);
    const StoredValue *e = at(middle);
    if (!e->type) return pending.Fail(ERR_UNDEFINED_ELEMENT, -1);
    if (comparer(ctx, OP_GT, &sought, e, ignoreCase, compare)) {
      first = middle + 1;
    } else if (ctx->ErrorNumber) {
      return -1;
    } else if (comparer(ctx, OP_LT, &sought, e, ignoreCase, compare)) {
      last = middle - 1;
    } else {
      // The answer is worked out before the PendingError destructor puts an older error number
      // back, so that older number cannot turn a hit into -1.
      return ctx->ErrorNumber ? -1 : middle;
    }
  }
  return -1;
}

// On any error before the final array is created, the result cell is left untouched.
void ArrayLocate(BDS *ctx, resultants *result, resultants *cell, resultants *value, int32_t s1, int32_t s2,
                 int32_t s3, int32_t s4, int32_t s5, int count) {
  PendingError pending(ctx);
  ArrayHeader *a = SearchedArray(ctx, cell);
  if (!a) return;
  if (!a->elements || ProbeReadable(a->elements, size_t(a->count) * ARRAY_CELL_SIZE)) {
    pending.Fail(ERR_ARRAY_ACCESS);
    return;
  }
  // The count includes the array and the value; the rest are start subscripts, and those not given
  // stay 0.
  const int starts = count - 2;
  if (starts > a->dimCount) {
    pending.Fail(ERR_BAD_DIMENSIONS);
    return;
  }
  if (value->type & TF_ARRAY) {
    pending.Fail(ERR_NO_DIMENSIONS);
    return;
  }
  const int32_t given[ARRAY_MAX_DIMS] = {s1, s2, s3, s4, s5};
  uint32_t sub[ARRAY_MAX_DIMS] = {};
  for (int k = 0; k < starts; ++k) sub[k] = uint32_t(given[k]);
  uint64_t start = ArrayLinearIndex(ctx, a, sub);
  if (start >= a->count) {
    // Only one past the end is allowed: the last element's subscripts with the last one raised.
    const int lastDim = a->dimCount - 1;
    // For sizes 2 and 3, the start 1, 3 is accepted and finds nothing, because the scan below has
    // no element left; 2, 0 is refused.
    bool pastEnd = sub[lastDim] == a->dims[lastDim];
    for (int k = 0; k < lastDim && pastEnd; ++k) pastEnd = sub[k] == a->dims[k] - 1;
    if (!pastEnd) {
      pending.Fail(ERR_SUBSCRIPT);
      return;
    }
  }
  resultants sought;
  MoveCell(&sought, value);
  int64_t found = -1;
  for (uint64_t i = start; i < a->count; ++i) {
    const StoredValue *e = &a->elements[i];
    if (!e->type) continue;
    int equal = CompareElementsA(ctx, OP_EQ, e, &sought, 0, nullptr);
    if (ctx->ErrorNumber) return;
    if (equal) {
      found = int64_t(i);
      break;
    }
  }
  int32_t answer[ARRAY_MAX_DIMS] = {-1, -1, -1, -1, -1};
  if (found >= 0) {
    uint64_t rest = uint64_t(found);
    // Undoes the linear index from the last dimension backwards: with sizes 2 and 3, element 5
    // gives 5 % 3 = 2, then 1 % 2 = 1, so the subscripts are 1, 2.
    for (int k = a->dimCount - 1; k >= 0; --k) {
      answer[k] = int32_t(rest % a->dims[k]);
      rest /= a->dims[k];
    }
  }
  const int dims = a->dimCount;
  if (CreateMyArray(ctx, result, uint32_t(dims), 0, 0, 0, 0, 0, 1) < 0) return;
  ArrayHeader *r = CellArray(result);
  for (int k = 0; k < dims; ++k) {
    r->elements[k].i = answer[k];
    r->elements[k].type = TF_INT;
  }
}
