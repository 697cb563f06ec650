// Map storage: hashing, creation, lookup, insertion, removal, node blocks, iteration order and
// the automatic map size.
#include <gtest/gtest.h>
#include "builtins/data/maps.h"
#include "com/com_support.h"
#include "engine/string_heap.h"
#include "tests/unit/test_support.h"
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Drives the map storage functions directly and compares results, header and table fields and the
// free bytes of the string heap with expected values. The fixture notes the free bytes, holds one
// map at a time in a cell and releases it at teardown, while its helpers turn C strings into the
// heap offsets that the key functions take. Tests with a tiny heap, the default size or bare node
// blocks do without the fixture. Node blocks are counted by following the pointer at the start of
// each block to the next until it is null.
int ChainLength(void *block) {
  int n = 0;
  for (; block; block = *static_cast<void **>(block)) ++n;
  return n;
}

class MapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c = t.ctx();
    // Taken before a map exists, so a test that has emptied or freed its map can compare with it
    // and find key or value text left behind.
    before = HeapFreeBytes(c);
  }
  void TearDown() override {
    if (cell.ansi) FreeMyArray(c, &cell.ansi, 1);
  }
  // Writes the new map into the one shared cell, so a test that calls this in a loop must free the
  // previous map first.
  ArrayHeader *Make(int32_t buckets) {
    EXPECT_EQ(CreateMap(c, buckets, &cell), 1);
    return reinterpret_cast<ArrayHeader *>(cell.ansi);
  }
  // Adds a key with a text value through a copied key.
  StoredValue *Put(ArrayHeader *a, const char *key, const char *value) {
    uint64_t k = HeapString(c, key);
    StoredValue *v = nullptr;
    EXPECT_EQ(MapAddKey(c, a, k, &v), 1) << key;
    // The map holds its own copy of the text, so the offset made here is released whether the key
    // was new or present.
    VFree(c, k);
    if (v && value) {
      // For a key already present, v is the old value, whose text must be freed before the pointer
      // is overwritten. A new key has type 0 and skips this.
      if (v->type & TF_ANSI) VFree(c, v->ansi);
      v->type = TF_ANSI;
      v->ansi = HeapString(c, value);
    }
    return v;
  }
  // Keeps three outcomes apart: no entry, an entry whose type is still 0, and a text value. Other
  // value types must not be read through this helper, since it takes the field as a text offset.
  std::string Get(ArrayHeader *a, const char *key) {
    StoredValue *v = nullptr;
    if (!MapLookupString(c, a, key, &v)) return "<absent>";
    if (!v->type) return "<undefined>";
    return HeapText(c, v->ansi);
  }
  int Remove(ArrayHeader *a, const char *key) {
    uint64_t k = HeapString(c, key);
    int r = MapRemoveKey(c, a, k);
    VFree(c, k);
    return r;
  }
  TestContext t;
  BDS *c = nullptr;
  StoredValue cell{};
  uint64_t before = 0;
};

// The values are those of 32-bit FNV-1a: the empty key leaves the start value 0x811C9DC5
// untouched. "ABC" and "abc" agree because letters are folded to lower case before mixing, which
// the value for "a" confirms.
TEST(MapHash, KnownValuesAndCase) {
  struct {
    const char *key;
    uint32_t hash;
  } cases[] = {{"", 0x811C9DC5u}, {"a", 0xE40C292Cu}, {"abc", 0x1A47E90Bu}, {"ABC", 0x1A47E90Bu},
               {"Key", 0x6815C86Cu}};
  for (auto &k : cases) EXPECT_EQ(MapHashKey(k.key), k.hash) << k.key;
}

TEST_F(MapTest, NewMapLayout) {
  EXPECT_EQ(c->DefaultMapSize, 64);
  ArrayHeader *a = Make(c->DefaultMapSize);
  EXPECT_EQ(cell.type, TF_ARRAY);
  EXPECT_EQ(a->dimCount, 1);
  EXPECT_EQ(a->flags, ARRAY_MAP);
  EXPECT_EQ(a->count, 0u);
  EXPECT_EQ(a->dims[0], 0u);
  EXPECT_EQ(a->areaSize, 0u);
  EXPECT_EQ(a->capacity, 0u);
  EXPECT_EQ(a->holders, 1u);
  EXPECT_NE(a->stamp, 0u);
  EXPECT_EQ(reinterpret_cast<uint8_t *>(a->elements), reinterpret_cast<uint8_t *>(a) + 56);
  // The header takes the first 56 bytes, so at least 56 more must follow it. GlobalSize may report
  // more than was asked for, hence the lower bound instead of equality.
  EXPECT_GE(GlobalSize(GlobalHandle(a)), 112u);
  MapTable *tb = MapTableOf(a);
  ASSERT_NE(tb, nullptr);
  EXPECT_EQ(tb->bucketCount, 64u);
  // Fits one node per eight buckets: 64 / 8 = 8 here, and 32 or 33 buckets give 4 in the tests
  // below.
  EXPECT_EQ(tb->nodesPerBlock, 8u);
  EXPECT_EQ(tb->buckets, nullptr) << "no bucket array before the first insertion";
  EXPECT_EQ(MapHasEntries(c, a), 0);
  EXPECT_EQ(Get(a, "x"), "<absent>");
}

// Keys are one key when lstrcmpiA finds them equal, in the thread's order: "I" and "i" are not in
// the Turkish one, whose lower case of I has no dot.
TEST_F(MapTest, KeysAreEqualAsTheLocaleFindsThem) {
  // The locale belongs to the thread, so it must be put back or later tests on this thread would
  // compare keys in Turkish order.
  const LCID kept = GetThreadLocale();
  for (const LCID order : {kept, MAKELCID(MAKELANGID(LANG_TURKISH, SUBLANG_DEFAULT), SORT_DEFAULT)}) {
    SetThreadLocale(order);
    ArrayHeader *a = Make(64);
    Put(a, "TITLE", "upper");
    // Asks the system instead of assuming an answer, so the expectation follows the locale that is
    // really in force.
    const bool one = lstrcmpiA("TITLE", "title") == 0;
    EXPECT_EQ(Get(a, "title"), one ? "upper" : "<undefined>") << order;
    FreeMyArray(c, &cell.ansi, 1);
  }
  SetThreadLocale(kept);
}

// Zero and negative counts both fall back to 33 buckets, and 33 / 8 rounds down to 4 nodes per
// block.
TEST_F(MapTest, DefaultBucketCount) {
  for (int32_t n : {0, -5}) {
    ArrayHeader *a = Make(n);
    EXPECT_EQ(MapTableOf(a)->bucketCount, 33u) << n;
    EXPECT_EQ(MapTableOf(a)->nodesPerBlock, 4u) << n;
    FreeMyArray(c, &cell.ansi, 1);
  }
}

TEST_F(MapTest, KeysIgnoreCaseAndKeepTheFirstText) {
  ArrayHeader *a = Make(64);
  Put(a, "a", "1");
  Put(a, "b", "2");
  EXPECT_EQ(a->count, 2u);
  EXPECT_EQ(a->dims[0], 2u);
  EXPECT_EQ(Get(a, "A"), "1");
  EXPECT_EQ(Get(a, "b"), "2");
  EXPECT_EQ(MapHasEntries(c, a), -1);
  Put(a, "Key", "first");
  // Finds the node of "Key" and replaces only its value, so the count stays at 3 and the key text
  // is untouched.
  Put(a, "KEY", "second");
  EXPECT_EQ(a->count, 3u) << "keys that differ in case are one key";
  EXPECT_EQ(Get(a, "key"), "second");
  std::vector<std::string> keys;
  uint64_t k;
  StoredValue *v;
  // The call that returns MAP_END still delivers the last entry, so the key is stored before the
  // loop tests p. The body also runs once for an empty map, so this form needs at least one entry.
  for (uintptr_t p = MAP_START; p != MAP_END;) {
    p = MapIterate(c, a, p, &k, &v);
    keys.push_back(HeapText(c, k));
  }
  EXPECT_NE(std::find(keys.begin(), keys.end(), "Key"), keys.end()) << "the text first added is kept";
  EXPECT_EQ(std::find(keys.begin(), keys.end(), "KEY"), keys.end());
}

TEST_F(MapTest, NewKeyHasAnUndefinedValue) {
  ArrayHeader *a = Make(32);
  StoredValue *v = Put(a, "only", nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->type, 0u);
  EXPECT_EQ(Get(a, "ONLY"), "<undefined>");
  uint64_t k = HeapString(c, "only");
  EXPECT_EQ(MapKeyExists(c, a, k), 1);
  StoredValue *again = nullptr;
  EXPECT_EQ(MapLookupKey(c, a, k, &again), 1);
  // Lookup hands out the address of the stored value itself, not a copy, so writing through it
  // changes the map.
  EXPECT_EQ(again, v);
  VFree(c, k);
}

TEST_F(MapTest, NullKeyNeverMatches) {
  ArrayHeader *a = Make(32);
  // With an empty key present, a null offset mistaken for empty text would match and be noticed
  // below.
  Put(a, "", "empty key");
  StoredValue *v = nullptr;
  EXPECT_EQ(MapLookupKey(c, a, 0, &v), 0);
  EXPECT_EQ(v, nullptr);
  EXPECT_EQ(MapKeyExists(c, a, 0), 0);
  EXPECT_EQ(MapRemoveKey(c, a, 0), 0);
  EXPECT_EQ(Get(a, ""), "empty key");
}

TEST_F(MapTest, RemoveEveryKeyThenAddAgain) {
  ArrayHeader *a = Make(32);
  const char *keys[] = {"one", "two", "three", "four", "five", "six"};
  for (const char *k : keys) Put(a, k, k);
  MapTable *tb = MapTableOf(a);
  EXPECT_NE(tb->buckets, nullptr);
  EXPECT_EQ(Remove(a, "absent"), 0);
  EXPECT_EQ(a->count, 6u);
  for (const char *k : keys) EXPECT_EQ(Remove(a, k), 1) << k;
  EXPECT_EQ(a->count, 0u);
  EXPECT_EQ(a->dims[0], 0u);
  EXPECT_EQ(tb->buckets, nullptr) << "the storage goes with the last entry";
  EXPECT_EQ(tb->blocks, nullptr);
  EXPECT_EQ(tb->freeList, nullptr);
  EXPECT_EQ(tb->bucketCount, 32u) << "the bucket count stays";
  // Holds while the map is still alive, because its header is a global memory block and takes
  // nothing from the string heap.
  EXPECT_EQ(HeapFreeBytes(c), before) << "keys and values released";
  EXPECT_EQ(Remove(a, "one"), 0);
  // The bucket array is gone by now, so this insertion has to build it again from the bucket count
  // that was kept.
  Put(a, "again", "x");
  EXPECT_EQ(a->count, 1u);
  EXPECT_EQ(a->dims[0], 1u);
  EXPECT_EQ(Get(a, "AGAIN"), "x");
}

TEST_F(MapTest, RemovalReleasesTheValue) {
  ArrayHeader *a = Make(32);
  Put(a, "keep", "kept");
  uint64_t withOne = HeapFreeBytes(c);
  Put(a, "drop", "a value that is freed");
  // Shows that the added entry does take heap space, without which the equality after the removal
  // would prove nothing.
  EXPECT_LT(HeapFreeBytes(c), withOne);
  EXPECT_EQ(Remove(a, "DROP"), 1);
  EXPECT_EQ(HeapFreeBytes(c), withOne);
  EXPECT_EQ(Get(a, "keep"), "kept");
  EXPECT_EQ(Get(a, "drop"), "<absent>");
}

TEST_F(MapTest, OwnedKeysAreTakenOver) {
  ArrayHeader *a = Make(32);
  uint64_t k = HeapString(c, "name");
  StoredValue *v = nullptr;
  ASSERT_EQ(MapAddOwnedKey(c, a, &k, &v), 1);
  EXPECT_EQ(k, 0u) << "the caller's offset is cleared";
  uint64_t withOne = HeapFreeBytes(c);
  // This text is handed over too, but the map already holds "name", so the call must free it. The
  // caller must not, as its offset is cleared either way.
  uint64_t same = HeapString(c, "NAME");
  StoredValue *w = nullptr;
  ASSERT_EQ(MapAddOwnedKey(c, a, &same, &w), 1);
  EXPECT_EQ(same, 0u);
  EXPECT_EQ(w, v);
  EXPECT_EQ(HeapFreeBytes(c), withOne) << "the handed-over text of a present key is freed";
  EXPECT_EQ(a->count, 1u);
}

TEST_F(MapTest, NodesComeFromBlocksThroughTheFreeList) {
  ArrayHeader *a = Make(32);
  MapTable *tb = MapTableOf(a);
  ASSERT_EQ(tb->nodesPerBlock, 4u);
  StoredValue *first = Put(a, "k0", nullptr);
  ASSERT_EQ(ChainLength(tb->blocks), 1);
  // The first 8 bytes of a block hold the link to the next block, and the nodes start right after
  // it.
  auto *firstNode = reinterpret_cast<uint8_t *>(tb->blocks) + 8;
  EXPECT_EQ(reinterpret_cast<uint8_t *>(first), firstNode + offsetof(MapNode, value))
      << "a block's first node is taken first";
  // Nine keys at four nodes per block need three blocks, which hold twelve nodes.
  for (int i = 1; i < 9; ++i) Put(a, ("k" + std::to_string(i)).c_str(), nullptr);
  EXPECT_EQ(ChainLength(tb->blocks), 3);
  // Leaves eight nodes in use, so the four keys added next fill exactly twelve. Were the removed
  // node lost, the last one would need a fourth block.
  EXPECT_EQ(Remove(a, "k3"), 1);
  Put(a, "k9", nullptr);
  Put(a, "k10", nullptr);
  Put(a, "k11", nullptr);
  Put(a, "k12", nullptr);
  EXPECT_EQ(ChainLength(tb->blocks), 3) << "the removed node is used again";
  EXPECT_EQ(a->count, 12u);
}

TEST_F(MapTest, IterationOrder) {
  ArrayHeader *a = Make(32);
  std::vector<std::string> keys;
  for (int i = 0; i < 40; ++i) keys.push_back("item" + std::to_string(i));
  for (auto &k : keys) Put(a, k.c_str(), k.c_str());
  // Ascending buckets; within a bucket the newest first.
  std::vector<std::pair<uint32_t, int>> order;
  // The negated index makes an ordinary sort put newer keys first: items 20 and 3 in one bucket
  // sort as -20, -3. Forty keys in 32 buckets guarantee that some bucket is shared.
  for (int i = 0; i < 40; ++i) order.push_back({MapHashKey(keys[i].c_str()) % 32, -i});
  std::sort(order.begin(), order.end());
  std::vector<std::string> expected, got, assoc;
  for (auto &o : order) expected.push_back(keys[-o.second]);
  uint64_t k;
  StoredValue *v;
  for (uintptr_t p = MAP_START; p != MAP_END;) {
    p = MapIterate(c, a, p, &k, &v);
    ASSERT_NE(v, nullptr);
    got.push_back(HeapText(c, k));
    EXPECT_STREQ(HeapText(c, v->ansi), HeapText(c, k));
  }
  EXPECT_EQ(got, expected);
  uintptr_t p = MAP_START;
  while (p != MAP_END) {
    // Works on the table and moves the position in place, yet must visit the entries in the same
    // order as MapIterate.
    MapNextAssoc(MapTableOf(a), &p, &k, &v);
    assoc.push_back(HeapText(c, k));
  }
  EXPECT_EQ(assoc, expected);
  EXPECT_EQ(MapIterate(c, a, MAP_END, &k, &v), MAP_END);
  EXPECT_EQ(v, nullptr);
}

TEST_F(MapTest, ManyKeys) {
  ArrayHeader *a = Make(64);
  const int n = 5000;
  for (int i = 0; i < n; ++i) Put(a, ("Key" + std::to_string(i)).c_str(), std::to_string(i * 7).c_str());
  EXPECT_EQ(a->count, uint32_t(n));
  // Keys are added as "Key", removed as "KEY" and read as "key", so each step relies on case
  // folding. With 5000 keys in 64 buckets the chains average about 78 nodes, so removal also has
  // to unlink inside long chains.
  for (int i = 0; i < n; i += 2) ASSERT_EQ(Remove(a, ("KEY" + std::to_string(i)).c_str()), 1) << i;
  EXPECT_EQ(a->count, uint32_t(n / 2));
  for (int i = 0; i < n; ++i) {
    std::string want = i % 2 ? std::to_string(i * 7) : "<absent>";
    ASSERT_EQ(Get(a, ("key" + std::to_string(i)).c_str()), want) << i;
  }
  int walked = 0;
  uint64_t k;
  StoredValue *v;
  for (uintptr_t p = MAP_START; p != MAP_END; ++walked) p = MapIterate(c, a, p, &k, &v);
  EXPECT_EQ(walked, n / 2);
  FreeMyArray(c, &cell.ansi, 0);
  EXPECT_EQ(HeapFreeBytes(c), before) << "releasing the map frees every key and value";
}

TEST(MapHeap, LookupStringWhenTheHeapIsFull) {
  TestContext t(65536, 1 << 20);
  BDS *c = t.ctx();
  StoredValue cell{};
  ASSERT_EQ(CreateMap(c, 32, &cell), 1);
  auto *a = reinterpret_cast<ArrayHeader *>(cell.ansi);
  std::string big(2 << 20, 'k');
  // Starts out non-null, so the null found afterwards proves that the failing lookup cleared it.
  StoredValue *v = reinterpret_cast<StoredValue *>(&cell);
  c->ErrorNumber = 0;
  // The key has 2097152 characters, twice the 1 << 20 given to the context. The lookup must report
  // error 3096 and not just answer that the key is absent.
  EXPECT_EQ(MapLookupString(c, a, big.c_str(), &v), 0);
  EXPECT_EQ(c->ErrorNumber, 3096);
  EXPECT_EQ(v, nullptr);
  FreeMyArray(c, &cell.ansi, 1);
}

TEST(MapSize, AutomaticSizeIsBounded) {
  TestContext t;
  BDS *c = t.ctx();
  struct {
    int32_t set, stored;
  } cases[] = {{10, 32}, {32, 32}, {100, 100}, {262144, 262144}, {300000, 262144}, {-1, 32}};
  int32_t previous = c->DefaultMapSize;
  for (auto &k : cases) {
    // Returns the size in force before the call, already bounded: after setting 10, the next call
    // returns 32.
    EXPECT_EQ(SetDefaultMapSize(c, k.set), previous) << k.set;
    EXPECT_EQ(c->DefaultMapSize, k.stored) << k.set;
    previous = k.stored;
  }
}

TEST(PlexBlocks, ChainAndHashTable) {
  void *head = nullptr;
  EXPECT_EQ(AllocPlexBlock(&head, 0, 8), nullptr);
  EXPECT_EQ(AllocPlexBlock(&head, 4, 0), nullptr);
  EXPECT_EQ(head, nullptr);
  void *b1 = AllocPlexBlock(&head, 4, 16);
  void *b2 = AllocPlexBlock(&head, 2, 100);
  ASSERT_NE(b1, nullptr);
  ASSERT_NE(b2, nullptr);
  EXPECT_EQ(head, b2);
  EXPECT_EQ(*static_cast<void **>(b2), b1);
  EXPECT_EQ(*static_cast<void **>(b1), nullptr);
  // Fills the whole payload of 2 * 100 bytes behind the 8-byte link, so a block allocated too
  // small would be overrun here.
  memset(static_cast<uint8_t *>(b2) + 8, 0xAB, 200);
  FreePlexChain(head);
  FreePlexChain(nullptr);

  MapTable tb{};
  InitHashTable(&tb, 17, 1);
  ASSERT_NE(tb.buckets, nullptr);
  EXPECT_EQ(tb.bucketCount, 17u);
  for (int i = 0; i < 17; ++i) EXPECT_EQ(tb.buckets[i], nullptr);
  // With 0 as the last argument only the bucket count is recorded and the array pointer is null,
  // the state a map has before its first insertion.
  InitHashTable(&tb, 40, 0);
  EXPECT_EQ(tb.buckets, nullptr);
  EXPECT_EQ(tb.bucketCount, 40u);
  EXPECT_EQ(tb.failed, 0u);
}

}  // namespace
