// Array storage: creation, release, element positions and the block replacement of reshaping.
#include "builtins/data/arrays.h"
#include "engine/error_numbers.h"
#include "builtins/data/maps.h"
#include "engine/number_text.h"
#include "engine/string_heap.h"
#include "engine/user_functions.h"
#include <cstring>
#include <cwchar>

namespace {

// Keeps each array in one global memory block that stays locked, with the header first and the
// element cells behind it. Cells refer to an array by the plain address of its header, so several
// variables can share one block, and the holder count in the header decides whether a release
// frees it or only counts down. When a reshape brings a new block, ReplaceArrayBlock carries the
// count over and frees the old one, while RepointArrayReferences rewrites the stored addresses;
// neither does the other's part. Element texts are separate blocks in the context's heap, stored
// as offsets from a base that is read again after allocations.
constexpr double MAX_BLOCK_BYTES = 4000000000.0;

bool Readable(const void *p, size_t n) { return p && !ProbeReadable(p, n); }
bool Writable(void *p, size_t n) { return p && !ProbeWritable(p, n); }

// Unlocks the block of a header as often as it is locked and frees it.
void FreeArrayBlock(void *header) {
  HGLOBAL h = GlobalHandle(header);
  if (!h) return;
  // Ends when the lock count is zero or GlobalUnlock reports that the last lock is gone.
  while ((GlobalFlags(h) & GMEM_LOCKCOUNT) && GlobalUnlock(h)) {
  }
  GlobalFree(h);
}

// The type is tested along with the address because the same field holds a heap offset in cells of
// another form, and an equal number there must stay.
void RepointSlots(VarSlot *table, uint32_t used, ArrayHeader *newHeader, ArrayHeader *oldHeader) {
  for (uint32_t i = 0; i < used; ++i) {
    StoredValue &v = table[i].value;
    if ((v.type & TF_ARRAY) && v.ansi == uint64_t(oldHeader)) v.ansi = uint64_t(newHeader);
  }
}

inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
const char *SkipBlanks(const char *p) {
  while (IsBlank(*p)) ++p;
  return p;
}

// Copies a text (plain address, or heap offset) into a new heap block; 0 when the heap is full.
template <class Char>
uint64_t CopyTextToHeap(BDS *ctx, uint64_t field, int addresses) {
  // Works the address out anew at each call, so it follows the heap base. Offset 0 gives null,
  // which is copied as an empty text.
  auto text = [&]() -> const Char * {
    return addresses ? reinterpret_cast<const Char *>(field)
                     : reinterpret_cast<const Char *>(field ? ctx->HeapBase + field : nullptr);
  };
  size_t length = 0;
  if (const Char *s = text())
    while (s[length]) ++length;
  uint64_t copy = VMalloc(ctx, (length + 1) * sizeof(Char));
  if (!copy) return 0;
  // The source may lie in the heap, whose base is read again after the allocation.
  Char *d = reinterpret_cast<Char *>(ctx->HeapBase + copy);
  if (length) memcpy(d, text(), length * sizeof(Char));
  d[length] = 0;
  return copy;
}

}  // namespace

// The sizes are checked before anything is allocated, so an error leaves the cell untouched. On
// success the cell is overwritten without releasing what it held; that is up to the caller.
extern "C" int CreateMyArray(BDS *ctx, void *cell, uint32_t d1, uint32_t d2, uint32_t d3, uint32_t d4, uint32_t d5,
                             uint8_t flags, int32_t count) {
  uint32_t d[ARRAY_MAX_DIMS] = {d1, d2, d3, d4, d5};
  // Sizes past the count are dropped, and a negative count works like 0.
  for (int k = count < 0 ? 0 : count; k < int(ARRAY_MAX_DIMS); ++k) d[k] = 0;
  for (uint32_t size : d)
    if (size >= 0x80000000u) {
      ctx->ErrorNumber = ERR_BAD_DIMENSION;
      return -1;
    }
  uint8_t dimCount = 0;
  if (d[0]) {
    // The last nonzero size sets the number of dimensions: 3,4,0,0,0 has two. 3,0,4 would have
    // three, and the zero inside it is refused below.
    for (int k = ARRAY_MAX_DIMS - 1; k >= 0; --k)
      if (d[k]) {
        dimCount = uint8_t(k + 1);
        break;
      }
    for (int k = 1; k < dimCount; ++k)
      if (!d[k]) {
        ctx->ErrorNumber = ERR_ZERO_BEFORE_NONZERO;
        return -1;
      }
  } else {
    // A first size of 0 makes an array without dimensions, and later sizes are ignored without an
    // error.
    memset(d, 0, sizeof d);
  }
  // The product is taken in double because five sizes of up to 31 bits would overflow 64 bits.
  double elements = dimCount ? 1.0 : 0.0;
  for (int k = 0; k < dimCount; ++k) elements *= d[k];
  // The extra cell stands for the header, which is also 56 bytes. The limit allows 71428570
  // elements and keeps the byte count within the 32 bits of areaSize.
  if (elements * ARRAY_CELL_SIZE + ARRAY_CELL_SIZE > MAX_BLOCK_BYTES) {
    ctx->ErrorNumber = ERR_TOO_LARGE;
    return -1;
  }
  uint32_t n = uint32_t(elements), capacity = n;
  if ((flags & ARRAY_GROWABLE) && dimCount == 1) {
    // Room to grow without a new block: 10 elements get a capacity of 155, 200 get 491. Near the
    // size limit the spare room is left out.
    uint32_t spare = n <= 145 ? 145 : 291;
    if ((double(n) + spare) * ARRAY_CELL_SIZE + ARRAY_CELL_SIZE < MAX_BLOCK_BYTES) capacity += spare;
  }
  // Zero filling gives each cell type 0, which FreeMyArray takes as nothing to release.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(ARRAY_CELL_SIZE) * (uint64_t(capacity) + 1));
  // The lock is kept until FreeArrayBlock, since cells store this address and the block must not
  // move.
  ArrayHeader *a = h ? static_cast<ArrayHeader *>(GlobalLock(h)) : nullptr;
  if (!a) {
    if (h) GlobalFree(h);
    ctx->ErrorNumber = ERR_ARRAY_NO_MEMORY;
    return -1;
  }
  memcpy(a->dims, d, sizeof d);
  a->dimCount = dimCount;
  a->flags = flags;
  a->elements = reinterpret_cast<StoredValue *>(a + 1);
  a->count = n;
  a->areaSize = capacity * ARRAY_CELL_SIZE;
  a->capacity = capacity;
  a->holders = 1;
  LARGE_INTEGER now;
  a->stamp = QueryPerformanceCounter(&now) ? uint64_t(now.QuadPart) : 0;
  StoredValue *v = static_cast<StoredValue *>(cell);
  v->type = TF_ARRAY;
  v->ansi = uint64_t(a);
  return dimCount ? 1 : 0;
}

void AddArrayHolder(BDS *, void *header) {
  if (header) ++static_cast<ArrayHeader *>(header)->holders;
}

// Releases the element values first, then clears the references in the current table, and frees
// the block last. When it only counts down, the caller's field keeps the address.
int FreeMyArray(BDS *ctx, uint64_t *arrayField, int force) {
  ArrayHeader *a = reinterpret_cast<ArrayHeader *>(*arrayField);
  // An address that no longer belongs to a global block is turned away before its header is read.
  if (!a || !GlobalHandle(a)) return 0;
  // The holder count lives in the header: a block's own lock count stops at 255.
  if (!force && a->holders > 2) {
    // The array itself counts 1 and a single holder makes 2, so a count of 3 drops to 2 here,
    // while 2 or less goes on to be freed.
    --a->holders;
    return 1;
  }
  bool hasDims = a->dimCount != 0;
  if (hasDims) {
    bool map = a->flags & ARRAY_MAP;
    // A failed probe leaves the array as it was. For a map the area is one MapTable, not count
    // cells.
    if (!Writable(a->elements, map ? sizeof(MapTable) : size_t(a->count) * ARRAY_CELL_SIZE)) return 0;
    if (map) {
      FreeMapTable(ctx, a);
    } else {
      for (uint32_t i = 0; i < a->count; ++i)
        if (a->elements[i].type) FreeValue(ctx, &a->elements[i], ELEMENT_SLOT, CELL_ELEMENT);
    }
  }
  *arrayField = 0;
  // Other variables of the current table that share the block get a null address but keep the
  // array flag, so CellArray answers null for them.
  if (ctx->VarTable) {
    for (uint32_t i = 0; i < ctx->VarTableUsed; ++i) {
      StoredValue &v = ctx->VarTable[i].value;
      if ((v.type & TF_ARRAY) && v.ansi == uint64_t(a)) v.ansi = 0;
    }
  }
  FreeArrayBlock(a);
  return hasDims ? 1 : 0;
}

// The last subscript varies fastest: in a 3 by 4 array, subscripts 2,1 give 2, then 2 * 4 + 1 = 9.
uint64_t ArrayLinearIndex(BDS *, const ArrayHeader *header, const uint32_t *subscripts) {
  uint64_t index = 0;
  for (int k = 0; k < header->dimCount; ++k) index = index * header->dims[k] + subscripts[k];
  return index;
}

// Expects a single form flag; any other value copies no data but is still stored as the type. The
// type is set last, so a full heap leaves the destination unchanged. A text the destination
// already holds is not released here.
int CopyElementValue(BDS *ctx, StoredValue *destination, const void *source, uint32_t type, int addresses) {
  const StoredValue *s = static_cast<const StoredValue *>(source);
  switch (type) {
    case TF_INT:
      destination->i = s->i;
      break;
    case TF_FLOAT:
      destination->f = s->f;
      break;
    case TF_ANSI:
    case TF_WIDE: {
      uint64_t copy = type == TF_ANSI ? CopyTextToHeap<char>(ctx, s->ansi, addresses)
                                      : CopyTextToHeap<wchar_t>(ctx, s->wide, addresses);
      if (!copy) {
        ctx->ErrorNumber = ERR_HEAP_FULL;
        return 0;
      }
      (type == TF_ANSI ? destination->ansi : destination->wide) = copy;
      break;
    }
    default:
      break;
  }
  destination->type = type;
  return 1;
}

// Frees only the old block, not the values in its cells, so their heap texts must already have
// been taken over or released.
void ReplaceArrayBlock(ArrayHeader *newHeader, ArrayHeader *oldHeader) {
  if (!newHeader || !oldHeader || newHeader == oldHeader) return;
  newHeader->holders = oldHeader->holders;
  FreeArrayBlock(oldHeader);
}

void RepointArrayReferences(BDS *ctx, ArrayHeader *newHeader, ArrayHeader *oldHeader) {
  for (int i = 0; i < MAX_SCOPES; ++i) {
    const VarScope &s = ctx->Scopes[i];
    // The first entry without a handle ends the list of scopes.
    if (!s.handle) break;
    bool current = s.handle == ctx->VarTableHandle;
    // For the current scope the count in use comes from the context, not from the scope's entry.
    uint32_t used = current ? ctx->VarTableUsed : s.used;
    if (used > s.capacity && s.capacity) used = s.capacity;
    if (current && ctx->VarTable) {
      RepointSlots(ctx->VarTable, used, newHeader, oldHeader);
      continue;
    }
    if (auto *table = static_cast<VarSlot *>(GlobalLock(s.handle))) {
      RepointSlots(table, used, newHeader, oldHeader);
      GlobalUnlock(s.handle);
    }
  }
  // Argument cells of user functions hold array addresses outside the variable tables. They are
  // numbered from 1.
  for (int i = 0; i < ctx->UdfCount && i < UDF_MAX; ++i) {
    auto *record = static_cast<UdfRecord *>(ctx->UdfRecords[i]);
    if (!record || !record->arguments) continue;
    for (int k = 1; k <= record->parameterCount; ++k) {
      resultants &cell = record->arguments[k];
      if ((cell.type & TF_ARRAY) && cell.ansi == uint64_t(oldHeader)) cell.ansi = uint64_t(newHeader);
    }
  }
}

int BindArrayToOwnerVariable(BDS *ctx, resultants *argument) {
  ArrayHeader *a = CellArray(argument);
  uint16_t slot = argument->ownerSlot, scope = argument->ownerScope;
  // Without an array, or with a slot number that names no variable, there is nothing to bind,
  // which counts as success.
  if (!a || slot >= ELEMENT_SLOT) return 1;
  // The owner's table is locked for the change instead of being made current.
  HGLOBAL locked = nullptr;
  VarSlot *table = ctx->VarTable;
  uint32_t capacity = ctx->VarTableCapacity;
  if (scope != ctx->CurrentScope && scope != NO_SCOPE) {
    if (scope >= MAX_SCOPES || !ctx->Scopes[scope].handle) {
      ctx->ErrorNumber = ERR_POINTER_ACCESS;
      return 0;
    }
    locked = ctx->Scopes[scope].handle;
    capacity = ctx->Scopes[scope].capacity;
    table = nullptr;
  } else if (!table) {
    locked = ctx->VarTableHandle;
  }
  if (locked && !(table = static_cast<VarSlot *>(GlobalLock(locked)))) {
    ctx->ErrorNumber = ERR_POINTER_ACCESS;
    return 0;
  }
  if (slot < capacity) {
    StoredValue &v = table[slot].value;
    // A variable that already holds an array is left alone, even if it is a different one.
    if (!(v.type & TF_ARRAY)) {
      // Every other form goes, so that the variable holds the array alone.
      FreeValue(ctx, &v, slot, CELL_SLOT);
      v.type = TF_ARRAY;
      v.ansi = uint64_t(a);
      // Two holders are added: a new array goes from 1 to 3, so the first unforced FreeMyArray
      // only counts down and the second frees it.
      AddArrayHolder(ctx, a);
      AddArrayHolder(ctx, a);
    }
  }
  if (locked) GlobalUnlock(locked);
  return 1;
}

const char *SkipSubscript(const char *p) {
  int depth = 0;
  char quote = 0;
  // CharNextA steps over whole DBCS characters, whose second byte can equal a bracket or a
  // backquote.
  for (; *p; p = CharNextA(p)) {
    char c = *p;
    if (quote) {
      // Only the quote that opened the text closes it. A doubled quote closes and reopens at once,
      // so it does no harm.
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'' || c == '`') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']' && --depth == 0) {
      return p + 1;
    }
  }
  return nullptr;
}

// Blanks may come before the bracket but not before the dot: " [1,2].x" gives 1, "[1] .x" gives 0.
int IsSubscriptThenDot(const char *text) {
  if (!text) return 0;
  const char *p = SkipBlanks(text);
  if (p[0] != '[') return 0;
  const char *after = SkipSubscript(p);
  return after && *after == '.';
}

int ArrayElementToText(BDS *ctx, int slot, const char *subscripts, char *buffer, int size) {
  if (size < 1) return 0;
  // Emptied first, so a failure further down leaves an empty text.
  buffer[0] = 0;
  if (!ctx->VarTable || slot < 0 || slot >= ctx->VarTableCapacity) return 0;
  const ArrayHeader *a = CellArray(&ctx->VarTable[slot].value);
  // A map's element area is its table: it has no cells to name.
  if (!a || !a->dimCount || !a->elements || (a->flags & ARRAY_MAP)) return 0;
  uint32_t sub[ARRAY_MAX_DIMS];
  int n = 0;
  const char *p = SkipBlanks(subscripts ? subscripts : "");
  for (;;) {
    if (n == a->dimCount) return 0;
    // Holds 20 characters; what is left of a longer subscript is neither comma nor end and fails
    // below.
    char text[21];
    int length = 0;
    while (length < 20 && *p && !IsBlank(*p) && *p != ',') text[length++] = *p++;
    text[length] = 0;
    if (!IsIntegerTextA(text)) return 0;
    // A negative subscript becomes a huge unsigned number, which the bound test refuses.
    uint32_t value = uint32_t(TextToIntA(text));
    if (value >= a->dims[n]) return 0;
    sub[n++] = value;
    p = SkipBlanks(p);
    if (*p == ',') {
      p = SkipBlanks(p + 1);
      if (!*p) return 0;
      continue;
    }
    if (*p) return 0;
    break;
  }
  if (n != a->dimCount) return 0;
  uint64_t index = ArrayLinearIndex(ctx, a, sub);
  if (index >= a->count) return 0;
  const StoredValue *e = &a->elements[index];
  if (!Readable(e, ARRAY_CELL_SIZE)) return 0;
  char number[34];
  // The ANSI text wins over the numbers when an element has several forms. An element with none of
  // the three gives an empty text and still 1.
  if (e->type & TF_ANSI) {
    const char *s = HeapText(ctx, e->ansi);
    xstrcpyA(ctx, buffer, s ? s : "", size_t(size));
  } else if (e->type & TF_INT) {
    IntToTextA(e->i, number, 10);
    xstrcpyA(ctx, buffer, number, size_t(size));
  } else if (e->type & TF_FLOAT) {
    if (FloatToText(ctx, &e->f, number)) xstrcpyA(ctx, buffer, number, size_t(size));
  }
  return 1;
}
