// Maps: an array block of one dimension whose element area holds a hash table of text keys.
#pragma once
#include "builtins/data/arrays.h"

struct MapNode {
  uint64_t key;          // heap offset of the key text
  uint32_t keyOwned;     // the node frees the key text
  BDS *keyContext;
  BDS *valueContext;
  StoredValue value;     // type flags 0: undefined
  MapNode *next;         // next node of the same bucket
  uint32_t hash;
};

struct MapTable {
  MapNode **buckets;     // absent until first needed
  uint32_t bucketCount;
  uint64_t entryCount;
  uint32_t failed;       // a bucket array or node block could not be allocated
  MapNode *freeList;
  void *blocks;          // newest node block
  uint32_t nodesPerBlock;
};

constexpr int32_t MAP_SIZE_MIN = 32;
constexpr int32_t MAP_SIZE_MAX = 262144;
constexpr uint32_t MAP_DEFAULT_BUCKETS = 33;
// Iteration positions: the start of a walk, and its end.
constexpr uintptr_t MAP_START = ~uintptr_t(0);
constexpr uintptr_t MAP_END = 0;

inline MapTable *MapTableOf(const ArrayHeader *header) {
  return header && (header->flags & ARRAY_MAP) ? reinterpret_cast<MapTable *>(header->elements) : nullptr;
}

// Makes an empty map into the cell (buckets below 1 means 33); 1, or 0 with 1631.
int CreateMap(BDS *ctx, int32_t buckets, void *cell);
// Stores the automatic map size bounded to 32..262144; returns the previous size.
int32_t SetDefaultMapSize(BDS *ctx, int32_t size);

uint32_t MapHashKey(const char *key);
// The value of the key, or null.
StoredValue *MapLookup(const MapTable *table, const char *key);
// 1 and the value when the key (a heap offset) is present, else 0.
int MapLookupKey(BDS *ctx, const ArrayHeader *header, uint64_t key, StoredValue **value);
// As MapLookupKey for a plain text; 0 with 3096 when the heap cannot take the key.
int MapLookupString(BDS *ctx, const ArrayHeader *header, const char *key, StoredValue **value);
int MapKeyExists(BDS *ctx, const ArrayHeader *header, uint64_t key);
// The value of the key, added undefined when new. An owned key's text is taken over (and freed
// when the key exists or nothing is added). 1, or 0 with 3096 or 1631.
int MapFindOrAdd(MapTable *table, BDS *ctx, uint64_t key, int owned, StoredValue **value);
// MapFindOrAdd with a copy of the key; refreshes the header's counts.
int MapAddKey(BDS *ctx, ArrayHeader *header, uint64_t key, StoredValue **value);
// MapFindOrAdd taking over *key (cleared); refreshes the header's counts.
int MapAddOwnedKey(BDS *ctx, ArrayHeader *header, uint64_t *key, StoredValue **value);
// 1 when the key was removed, 0 when absent.
int MapRemoveKey(BDS *ctx, ArrayHeader *header, uint64_t key);
// -1 when the map has entries, else 0.
int MapHasEntries(BDS *ctx, const ArrayHeader *header);
// Delivers the entry at the position (MAP_START for the first) and returns the next (MAP_END after the last).
uintptr_t MapIterate(BDS *ctx, const ArrayHeader *header, uintptr_t position, uint64_t *key, StoredValue **value);
// The same walk on a table with an in-out position.
void MapNextAssoc(const MapTable *table, uintptr_t *position, uint64_t *key, StoredValue **value);
// Releases every node, key and value and the bucket array; keeps the bucket count.
void FreeMapNodes(MapTable *table);
// FreeMapNodes and clears the header's element-area address.
void FreeMapTable(BDS *ctx, ArrayHeader *header);

// Builtins. MapCreate fills a new map from a list of items (item delimiter, default TAB) of a key,
// the key-value delimiter (default ",") and a value, either part optionally quoted; after an error
// the result is the integer 0.
void MapCreate(BDS *ctx, resultants *result, const char *list, const char *pairDelimiter,
               const char *itemDelimiter);
// MapKeyExist (remove 0) and MapKeyRemove (remove 1): 1 when the key was present (and removed).
int32_t MapKeyExist(BDS *ctx, resultants *map, resultants *key, int32_t remove);
