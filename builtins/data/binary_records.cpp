// A binary buffer as a table of fixed-size records: sorting the records by a key field, and a hash
// table of records keyed by text. Both count records over the whole buffer, not up to the end of
// data.
#include "builtins/data/binary_buffers.h"
#include "engine/error_numbers.h"
#include "builtins/data/strings_text.h"
#include <utility>

namespace {

// The record layout checks both builtins share; the buffer, or null with the error set.
BinaryBuffer *RecordTable(BDS *ctx, int32_t handle, int32_t recordSize, int32_t keyOffset, int32_t keySize) {
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  if (!b) return nullptr;
  uint16_t error = 0;
  if (recordSize < 1) error = ERR_RECORD_SIZE;
  else if (keyOffset < 0) error = ERR_KEY_OFFSET;
  else if (keySize < 1) error = ERR_KEY_SIZE;
  else if (int64_t(keyOffset) + keySize > recordSize) error = ERR_KEY_BEYOND_RECORD;
  if (error) {
    ctx->ErrorNumber = error;
    return nullptr;
  }
  return RangesHold(ctx, {{*b, 0, recordSize}}, {{Bound::END_BEYOND_SIZE, ERR_RECORD_BEYOND_BUFFER}}) ? b : nullptr;
}

enum KeyType { KEY_TEXT, KEY_BYTE, KEY_WORD, KEY_DWORD, KEY_DOUBLE };

// A record and a copy of its key: a number, or text padded with zeros so that it always ends.
struct SortEntry {
  const uint8_t *record;
  union {
    uint32_t u;
    double d;
  } number;
  char text[1];   // key size + 1 bytes and more, rounded up to the entry stride
};

struct KeyOrder {
  KeyType type;
  bool descending;
  int Compare(const SortEntry *a, const SortEntry *b) const {
    if (descending) std::swap(a, b);
    switch (type) {
      case KEY_TEXT: {
        int c = lstrcmpiA(a->text, b->text);
        return c ? c : lstrcmpA(a->text, b->text);
      }
      case KEY_DOUBLE: return a->number.d < b->number.d ? -1 : a->number.d > b->number.d ? 1 : 0;
      default: return a->number.u < b->number.u ? -1 : a->number.u > b->number.u ? 1 : 0;
    }
  }
};

void InsertionSort(SortEntry **first, SortEntry **last, const KeyOrder &order) {
  for (SortEntry **i = first + 1; i <= last; ++i)
    for (SortEntry **j = i; j > first && order.Compare(j[-1], j[0]) > 0; --j) std::swap(j[-1], j[0]);
}

// Quicksort on the entry pointers: median-of-three pivot, short runs by insertion sort, the
// smaller side first and the larger one kept on an explicit stack.
void SortEntries(SortEntry **entries, size_t n, const KeyOrder &order) {
  constexpr ptrdiff_t SHORT_RUN = 7;
  struct Range {
    SortEntry **first, **last;
  } stack[64];
  int depth = 0;
  if (n < 2) return;
  stack[depth++] = {entries, entries + n - 1};
  while (depth) {
    Range r = stack[--depth];
    while (r.last - r.first + 1 > SHORT_RUN) {
      SortEntry **lo = r.first, **hi = r.last;
      std::swap(lo[0], lo[(hi - lo) / 2]);
      // Median of the first, the second and the last entries into the first place.
      if (order.Compare(lo[1], hi[0]) > 0) std::swap(lo[1], hi[0]);
      if (order.Compare(lo[0], hi[0]) > 0) std::swap(lo[0], hi[0]);
      if (order.Compare(lo[1], lo[0]) > 0) std::swap(lo[1], lo[0]);
      SortEntry *pivot = lo[0];
      SortEntry **i = lo + 1, **j = hi;
      for (;;) {
        do ++i;
        while (i <= hi && order.Compare(*i, pivot) < 0);
        do --j;
        while (order.Compare(*j, pivot) > 0);
        if (i >= j) break;
        std::swap(*i, *j);
      }
      // lo[1] <= pivot <= hi[0] keep both scans inside the range.
      std::swap(lo[0], *j);
      Range left{lo, j - 1}, right{j + 1, hi};
      if (left.last - left.first < right.last - right.first) std::swap(left, right);
      // left is now the larger side: keep it, go on with the smaller one.
      stack[depth++] = left;
      r = right;
    }
    if (r.last > r.first) InsertionSort(r.first, r.last, order);
  }
}

}  // namespace

int32_t BinarySort(BDS *ctx, int32_t handle, int32_t recordSize, int32_t keyOffset, int32_t keySize, int32_t flags) {
  KeyType type = KEY_TEXT;
  if (flags & 1) type = KEY_BYTE, keySize = 1;
  else if (flags & 2) type = KEY_WORD, keySize = 2;
  else if (flags & 4) type = KEY_DWORD, keySize = 4;
  else if (flags & 8) type = KEY_DOUBLE, keySize = 8;
  BinaryBuffer *b = RecordTable(ctx, handle, recordSize, keyOffset, keySize);
  if (!b) return 0;
  const size_t n = size_t(b->size / recordSize);
  const size_t stride = (offsetof(SortEntry, text) + size_t(keySize) + 1 + 7) & ~size_t(7);
  HANDLE heap = GetProcessHeap();
  auto *work = static_cast<uint8_t *>(HeapAlloc(heap, 0, SIZE_T(b->size)));
  auto *entries = static_cast<uint8_t *>(HeapAlloc(heap, HEAP_ZERO_MEMORY, n * stride));
  auto **order = static_cast<SortEntry **>(HeapAlloc(heap, 0, n * sizeof(SortEntry *)));
  if (!work || !entries || !order) {
    for (void *p : {static_cast<void *>(work), static_cast<void *>(entries), static_cast<void *>(order)})
      if (p) HeapFree(heap, 0, p);
    ctx->ErrorNumber = ERR_RECORD_MEMORY;
    return 0;
  }
  for (size_t k = 0; k < n; ++k) {
    auto *e = reinterpret_cast<SortEntry *>(entries + k * stride);
    e->record = b->data + k * size_t(recordSize);
    const uint8_t *key = e->record + keyOffset;
    switch (type) {
      case KEY_TEXT: memcpy(e->text, key, size_t(keySize)); break;
      case KEY_BYTE: e->number.u = key[0]; break;
      case KEY_WORD: e->number.u = uint32_t(key[0] | key[1] << 8); break;
      case KEY_DWORD: memcpy(&e->number.u, key, 4); break;
      case KEY_DOUBLE: memcpy(&e->number.d, key, 8); break;
    }
    order[k] = e;
  }
  SortEntries(order, n, KeyOrder{type, (flags & 0x10) != 0});
  // Each record moves once, to its place in the work block; the tail bytes stay where they were.
  const size_t sorted = n * size_t(recordSize);
  for (size_t k = 0; k < n; ++k) memcpy(work + k * size_t(recordSize), order[k]->record, size_t(recordSize));
  memcpy(work + sorted, b->data + sorted, size_t(b->size) - sorted);
  memcpy(b->data, work, size_t(b->size));
  HeapFree(heap, 0, work);
  HeapFree(heap, 0, entries);
  HeapFree(heap, 0, order);
  RaiseEod(*b, int64_t(sorted));
  return 1;
}

int32_t BinaryHashRec(BDS *ctx, int32_t handle, int32_t recordSize, int32_t keyOffset, int32_t keySize,
                      const char *key) {
  BinaryBuffer *b = RecordTable(ctx, handle, recordSize, keyOffset, keySize);
  if (!b) return 0;
  const size_t keyLength = key ? strlen(key) : 0;
  if (!keyLength) {
    ctx->ErrorNumber = ERR_HASH_NO_KEY;
    return 0;
  }
  if (keyLength > size_t(keySize)) {
    ctx->ErrorNumber = ERR_HASH_KEY_TOO_LONG;
    return 0;
  }
  const uint32_t n = uint32_t(b->size / recordSize);
  uint32_t h = 0;
  // Keys match ignoring case, so the home record comes from the upper-case bytes: a key given in
  // another case must probe the same records.
  for (size_t k = 0; k < keyLength; ++k) h = 2 * h + uint32_t(int32_t(int8_t(AnsiText::Upper(key[k]))));
  const uint32_t home = n > 1 ? h % (n - 1) : 0;
  auto *field = static_cast<char *>(HeapAlloc(GetProcessHeap(), 0, SIZE_T(keySize) + 1));
  if (!field) {
    ctx->ErrorNumber = ERR_RECORD_MEMORY;
    return 0;
  }
  int64_t taken = -1;
  for (uint32_t step = 0; step < n && taken < 0; ++step) {
    const uint32_t record = (home + step) % n;
    uint8_t *at = b->data + size_t(record) * size_t(recordSize) + size_t(keyOffset);
    if (at[0] == 0) {
      // A free record: the key goes in, terminated when it is shorter than the field.
      memcpy(at, key, keyLength);
      if (keyLength < size_t(keySize)) at[keyLength] = 0;
      taken = record;
    } else {
      memcpy(field, at, size_t(keySize));
      field[keySize] = 0;
      if (lstrcmpiA(field, key) == 0) taken = record;
    }
  }
  HeapFree(GetProcessHeap(), 0, field);
  if (taken < 0) {
    ctx->ErrorNumber = ERR_HASH_FULL;
    return 0;
  }
  b->eod = b->size;
  return int32_t(taken * recordSize);
}
