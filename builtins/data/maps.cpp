// Map storage: FNV-1a hashed buckets of nodes taken from blocks through a free list.
#include "builtins/data/maps.h"
#include "builtins/data/item_lists.h"
#include "builtins/data/string_primitives.h"
#include "com/com_support.h"
#include "engine/ansi_text.h"
#include "engine/error_numbers.h"
#include "engine/string_heap.h"
#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t FNV_BASIS = 2166136261u;
constexpr uint32_t FNV_PRIME = 16777619u;

// CharLowerA of every single byte, built once: the hash lower-cases byte by byte.
const uint8_t *LowerTable() {
  static uint8_t table[256];
  static bool built = false;
  if (!built) {
    for (int c = 0; c < 256; ++c)
      table[c] = uint8_t(reinterpret_cast<uintptr_t>(CharLowerA(reinterpret_cast<LPSTR>(uintptr_t(c)))));
    built = true;
  }
  return table;
}

const char *KeyText(const MapNode *node) { return HeapText(node->keyContext, node->key); }

// Keys that lstrcmpiA finds equal. Keys with the same hash are nearly always the same text, in
// the same case or another: those are decided without the locale's comparison where that is sure.
bool SameKey(const char *a, const char *b) {
  int order;
  return KnownTextOrder(a, b, true, true, &order) ? order == 0 : lstrcmpiA(a, b) == 0;
}

MapNode *FindNode(const MapTable *t, const char *key, uint32_t hash, MapNode ***link) {
  if (!t->buckets || !t->bucketCount || !key) return nullptr;
  MapNode **at = &t->buckets[hash % t->bucketCount];
  for (; *at; at = &(*at)->next) {
    MapNode *n = *at;
    if (n->hash == hash && n->key && SameKey(KeyText(n), key)) {
      if (link) *link = at;
      return n;
    }
  }
  return nullptr;
}

void ReleaseNode(MapNode *n) {
  if (n->value.type) FreeValue(n->valueContext, &n->value, ELEMENT_SLOT, CELL_ELEMENT);
  if (n->keyOwned) VFree(n->keyContext, n->key);
}

void RefreshCounts(ArrayHeader *header, const MapTable *t) {
  header->count = uint32_t(t->entryCount);
  header->dims[0] = uint32_t(t->entryCount);
}

uint64_t CopyKey(BDS *ctx, const char *key) {
  size_t length = strlen(key);
  uint64_t copy = VMalloc(ctx, length + 1);
  if (copy) memcpy(ctx->HeapBase + copy, key, length + 1);
  return copy;
}

// The first node of the buckets from index on, or null.
MapNode *FirstNodeFrom(const MapTable *t, uint32_t index) {
  for (; index < t->bucketCount; ++index)
    if (t->buckets[index]) return t->buckets[index];
  return nullptr;
}

uintptr_t Step(const MapTable *t, uintptr_t position, uint64_t *key, StoredValue **value) {
  *key = 0;
  *value = nullptr;
  if (position == MAP_END || !t || !t->buckets || !t->bucketCount) return MAP_END;
  MapNode *n = position == MAP_START ? FirstNodeFrom(t, 0) : reinterpret_cast<MapNode *>(position);
  if (!n) return MAP_END;
  *key = n->key;
  *value = &n->value;
  MapNode *next = n->next ? n->next : FirstNodeFrom(t, n->hash % t->bucketCount + 1);
  return reinterpret_cast<uintptr_t>(next);
}

}  // namespace

int CreateMap(BDS *ctx, int32_t buckets, void *cell) {
  uint32_t count = buckets < 1 ? MAP_DEFAULT_BUCKETS : uint32_t(buckets);
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(ArrayHeader) + sizeof(MapTable));
  ArrayHeader *a = h ? static_cast<ArrayHeader *>(GlobalLock(h)) : nullptr;
  if (!a) {
    if (h) GlobalFree(h);
    ctx->ErrorNumber = ERR_ARRAY_NO_MEMORY;
    return 0;
  }
  a->dimCount = 1;
  a->flags = ARRAY_MAP;
  a->elements = reinterpret_cast<StoredValue *>(a + 1);
  a->holders = 1;
  LARGE_INTEGER now;
  a->stamp = QueryPerformanceCounter(&now) ? uint64_t(now.QuadPart) : 0;
  MapTable *t = reinterpret_cast<MapTable *>(a + 1);
  t->bucketCount = count;
  // Small counts would give empty node blocks; a block always holds at least one node.
  t->nodesPerBlock = count / 8 ? count / 8 : 1;
  StoredValue *v = static_cast<StoredValue *>(cell);
  v->type = TF_ARRAY;
  v->ansi = uint64_t(a);
  return 1;
}

int32_t SetDefaultMapSize(BDS *ctx, int32_t size) {
  int32_t previous = ctx->DefaultMapSize;
  ctx->DefaultMapSize = size < MAP_SIZE_MIN ? MAP_SIZE_MIN : size > MAP_SIZE_MAX ? MAP_SIZE_MAX : size;
  return previous;
}

uint32_t MapHashKey(const char *key) {
  const uint8_t *lower = LowerTable();
  uint32_t h = FNV_BASIS;
  for (const uint8_t *p = reinterpret_cast<const uint8_t *>(key); p && *p; ++p) h = (h ^ lower[*p]) * FNV_PRIME;
  return h;
}

StoredValue *MapLookup(const MapTable *table, const char *key) {
  if (!table || !key) return nullptr;
  MapNode *n = FindNode(table, key, MapHashKey(key), nullptr);
  return n ? &n->value : nullptr;
}

int MapLookupKey(BDS *ctx, const ArrayHeader *header, uint64_t key, StoredValue **value) {
  StoredValue *v = MapLookup(MapTableOf(header), HeapText(ctx, key));
  if (value) *value = v;
  return v != nullptr;
}

int MapLookupString(BDS *ctx, const ArrayHeader *header, const char *key, StoredValue **value) {
  if (value) *value = nullptr;
  uint64_t copy = CopyKey(ctx, key ? key : "");
  if (!copy) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return 0;
  }
  int found = MapLookupKey(ctx, header, copy, value);
  VFree(ctx, copy);
  return found;
}

int MapKeyExists(BDS *ctx, const ArrayHeader *header, uint64_t key) {
  return MapLookup(MapTableOf(header), HeapText(ctx, key)) != nullptr;
}

int MapFindOrAdd(MapTable *t, BDS *ctx, uint64_t key, int owned, StoredValue **value) {
  *value = nullptr;
  auto fail = [&](uint16_t error) {
    if (owned) VFree(ctx, key);
    ctx->ErrorNumber = error;
    return 0;
  };
  // A null key stands for the empty text, so that every node has a key that can be found again.
  const char *text = key ? HeapText(ctx, key) : "";
  uint32_t hash = MapHashKey(text);
  if (MapNode *n = FindNode(t, text, hash, nullptr)) {
    if (owned) VFree(ctx, key);
    *value = &n->value;
    return 1;
  }
  if (!t->buckets) {
    InitHashTable(t, t->bucketCount, 1);
    if (!t->buckets || !t->bucketCount) return fail(ERR_ARRAY_NO_MEMORY);
  }
  if (!owned || !key) {
    uint64_t copy = CopyKey(ctx, text);
    if (!copy) return fail(ERR_HEAP_FULL);
    if (owned) VFree(ctx, key);
    key = copy;
    owned = 1;
  }
  if (!t->freeList) {
    auto *block = static_cast<uint8_t *>(AllocPlexBlock(&t->blocks, t->nodesPerBlock, sizeof(MapNode)));
    if (!block) {
      t->failed = 1;
      return fail(ERR_ARRAY_NO_MEMORY);
    }
    auto *nodes = reinterpret_cast<MapNode *>(block + 8);
    for (uint32_t i = t->nodesPerBlock; i-- > 0;) {
      nodes[i].next = t->freeList;
      t->freeList = &nodes[i];
    }
  }
  MapNode *n = t->freeList;
  t->freeList = n->next;
  memset(n, 0, sizeof *n);
  ++t->entryCount;
  n->key = key;
  n->keyOwned = 1;
  n->keyContext = ctx;
  n->valueContext = ctx;
  n->hash = hash;
  MapNode *&head = t->buckets[hash % t->bucketCount];
  n->next = head;
  head = n;
  *value = &n->value;
  return 1;
}

int MapAddKey(BDS *ctx, ArrayHeader *header, uint64_t key, StoredValue **value) {
  MapTable *t = MapTableOf(header);
  if (!t) {
    *value = nullptr;
    ctx->ErrorNumber = ERR_ARRAY_NO_MEMORY;
    return 0;
  }
  int ok = MapFindOrAdd(t, ctx, key, 0, value);
  RefreshCounts(header, t);
  return ok;
}

int MapAddOwnedKey(BDS *ctx, ArrayHeader *header, uint64_t *key, StoredValue **value) {
  uint64_t taken = *key;
  *key = 0;
  MapTable *t = MapTableOf(header);
  if (!t) {
    VFree(ctx, taken);
    *value = nullptr;
    ctx->ErrorNumber = ERR_ARRAY_NO_MEMORY;
    return 0;
  }
  int ok = MapFindOrAdd(t, ctx, taken, 1, value);
  RefreshCounts(header, t);
  return ok;
}

int MapRemoveKey(BDS *ctx, ArrayHeader *header, uint64_t key) {
  MapTable *t = MapTableOf(header);
  const char *text = HeapText(ctx, key);
  if (!t || !text) return 0;
  MapNode **link = nullptr;
  MapNode *n = FindNode(t, text, MapHashKey(text), &link);
  if (!n) return 0;
  *link = n->next;
  ReleaseNode(n);
  n->next = t->freeList;
  t->freeList = n;
  if (--t->entryCount == 0) FreeMapNodes(t);
  RefreshCounts(header, t);
  return 1;
}

int MapHasEntries(BDS *, const ArrayHeader *header) {
  const MapTable *t = MapTableOf(header);
  return t && t->entryCount ? -1 : 0;
}

uintptr_t MapIterate(BDS *, const ArrayHeader *header, uintptr_t position, uint64_t *key, StoredValue **value) {
  return Step(MapTableOf(header), position, key, value);
}

void MapNextAssoc(const MapTable *table, uintptr_t *position, uint64_t *key, StoredValue **value) {
  *position = Step(table, *position, key, value);
}

void FreeMapNodes(MapTable *t) {
  if (t->buckets) {
    for (uint32_t i = 0; i < t->bucketCount; ++i)
      for (MapNode *n = t->buckets[i]; n; n = n->next) ReleaseNode(n);
  }
  InitHashTable(t, t->bucketCount, 0);
  t->entryCount = 0;
  t->freeList = nullptr;
  FreePlexChain(t->blocks);
  t->blocks = nullptr;
}

void FreeMapTable(BDS *, ArrayHeader *header) {
  if (MapTable *t = MapTableOf(header)) FreeMapNodes(t);
  if (header) header->elements = nullptr;
}

// ---- MapCreate's list ----

namespace {

// One part of an item (its key or its value) as the scan found it.
struct ListPart {
  const char *start = nullptr, *end = nullptr;   // the plain text, or the inside of the first quotes
  bool quoted = false;
  bool Empty() const { return !quoted && start == end; }
};

class ListScanner {
 public:
  ListScanner(const char *pair, const char *item)
      : pair_(pair), item_(item), tabBlank_(pair[0] != '\t' && item[0] != '\t') {}

  bool AtPair(const char *p) const { return *p && SameCharA(p, pair_); }
  bool AtItem(const char *p) const { return *p && SameCharA(p, item_); }

  // Scans a part from p up to the item delimiter, the list's end or (for a key) the key-value
  // delimiter; null for a list error. A key-value delimiter in a value is an error.
  const char *Part(const char *p, bool key, ListPart &part) const {
    while (Blank(*p)) ++p;
    part = ListPart{p, p, false};
    if (*p == '"') {
      part.quoted = true;
      part.start = ++p;
      if (!(p = CloseQuote(p))) return nullptr;
      part.end = p++;
      // Blanks or further quoted stretches (dropped) may follow; nothing else.
      for (;;) {
        if (!*p || AtItem(p)) return p;
        if (AtPair(p)) return key ? p : nullptr;
        if (Blank(*p)) ++p;
        else if (*p == '"') {
          if (!(p = CloseQuote(p + 1))) return nullptr;
          ++p;
        } else {
          return nullptr;
        }
      }
    }
    const char *last = p;   // after the last character that is not a blank
    for (;;) {
      if (!*p || AtItem(p)) break;
      if (AtPair(p)) {
        if (!key) return nullptr;
        break;
      }
      if (*p == '"') return nullptr;
      const bool blank = Blank(*p);
      p = AnsiCharNext(p);
      if (!blank) last = p;
    }
    part.end = last;
    return p;
  }

 private:
  bool Blank(char c) const { return c == ' ' || (c == '\t' && tabBlank_); }
  // The quote that closes a stretch whose text begins at p (two quotes stand for one); null when open.
  static const char *CloseQuote(const char *p) {
    for (; *p; p = AnsiCharNext(p))
      if (*p == '"') {
        if (p[1] != '"') return p;
        ++p;
      }
    return nullptr;
  }
  const char *pair_, *item_;
  bool tabBlank_;
};

// A heap copy of a part's text, doubled quotes made single in a quoted one; 0 when the heap is full.
uint64_t CopyPart(BDS *ctx, const ListPart &part) {
  const size_t room = size_t(part.end - part.start);
  uint64_t off = VMalloc(ctx, room + 1);
  if (!off) return 0;
  char *d = reinterpret_cast<char *>(ctx->HeapBase + off);
  size_t n = 0;
  for (const char *p = part.start; p < part.end; ++p) {
    d[n++] = *p;
    if (part.quoted && *p == '"') ++p;   // the stretch holds only pairs of quotes
  }
  d[n] = 0;
  return off;
}

// Adds the items of the list to the map; false with the error.
bool FillMapFromList(BDS *ctx, ArrayHeader *map, const char *list, const ListScanner &scan) {
  for (const char *p = list;;) {
    ListPart key, value;
    bool hasValue = false;
    if (!(p = scan.Part(p, true, key))) return ctx->ErrorNumber = ERR_BAD_PAIRS, false;
    if (scan.AtPair(p)) {
      if (!(p = scan.Part(AnsiCharNext(p), false, value))) return ctx->ErrorNumber = ERR_BAD_PAIRS, false;
      hasValue = !value.Empty();
    }
    if (key.Empty()) return ctx->ErrorNumber = ERR_BAD_PAIRS, false;
    uint64_t keyText = CopyPart(ctx, key), valueText = 0;
    if (!keyText || (hasValue && !(valueText = CopyPart(ctx, value)))) {
      if (keyText) VFree(ctx, keyText);
      ctx->ErrorNumber = ERR_HEAP_FULL;
      return false;
    }
    StoredValue *v = nullptr;
    if (!MapAddOwnedKey(ctx, map, &keyText, &v)) {
      if (valueText) VFree(ctx, valueText);
      return false;
    }
    if (v->type) FreeValue(ctx, v, ELEMENT_SLOT, CELL_ELEMENT);
    memset(v, 0, sizeof *v);
    if (valueText) SetTextOffset(*v, valueText, TF_ANSI);
    if (!*p) return true;
    p = AnsiCharNext(p);   // the item delimiter; one at the very end ends the list
    if (!*p) return true;
  }
}

}  // namespace

void MapCreate(BDS *ctx, resultants *result, const char *list, const char *pairDelimiter,
               const char *itemDelimiter) {
  if (!list || !*list) {
    CreateMap(ctx, ctx->DefaultMapSize, result);
    return;
  }
  pairDelimiter = pairDelimiter ? pairDelimiter : ",";
  itemDelimiter = itemDelimiter ? itemDelimiter : "\t";
  if (StrLenA(ctx, pairDelimiter) != 1 || StrLenA(ctx, itemDelimiter) != 1) {
    ctx->ErrorNumber = ERR_BAD_DELIMITER;
    return;
  }
  auto blankOrQuote = [](char c) { return c == ' ' || c == '"'; };
  if (SameCharA(pairDelimiter, itemDelimiter) || blankOrQuote(pairDelimiter[0]) || blankOrQuote(itemDelimiter[0])) {
    ctx->ErrorNumber = ERR_INVALID_DELIMITER;
    return;
  }
  const uint16_t pending = ctx->ErrorNumber;
  int32_t items = ItemCountA(ctx, list, itemDelimiter);
  if (ctx->ErrorNumber != pending) {
    ctx->ErrorNumber = pending;
    items = 0;
  }
  const int32_t buckets = std::max(ctx->DefaultMapSize, MulDiv(items, 6, 5));
  if (!CreateMap(ctx, buckets, result)) return;
  if (FillMapFromList(ctx, CellArray(result), list, ListScanner(pairDelimiter, itemDelimiter))) return;
  FreeMyArray(ctx, &result->ansi, 1);
  InitTempValue(result, 0);
}

int32_t MapKeyExist(BDS *ctx, resultants *map, resultants *key, int32_t remove) {
  if (!(map->type & TF_ARRAY)) {
    ctx->ErrorNumber = ERR_NOT_ARRAY;
    return 0;
  }
  ArrayHeader *a = CellArray(map);
  if (!a || !a->dimCount || !MapTableOf(a)) {
    ctx->ErrorNumber = ERR_ARRAY_ACCESS;
    return 0;
  }
  if (!(key->type & TF_ANSI) || !key->ansi) return 0;
  return remove ? MapRemoveKey(ctx, a, key->ansi) : MapKeyExists(ctx, a, key->ansi);
}
