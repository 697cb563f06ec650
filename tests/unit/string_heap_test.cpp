// String heap: block sizes, next-fit reuse, coalescing, growth, exhaustion and tag damage.
#include <gtest/gtest.h>
#include "engine/string_heap.h"
#include "tests/unit/test_support.h"

namespace {

// Checks the engine's string heap by reading its raw words and comparing them with what VMalloc,
// VFree and VGrowInPlace should leave behind. Blocks are addressed by offsets from HeapBase: a tag
// at +0, the block size at +8, the payload at +16, and an end tag in the last eight bytes. A free
// block also keeps the next free offset at +16 and repeats its size just before its end tag. The
// list of free blocks starts at offset 16. Tests get their own TestContext, so no heap state
// passes between them.
uint64_t Word(BDS *c, uint64_t off) { return *reinterpret_cast<uint64_t *>(c->HeapBase + off); }
uint64_t BlockSize(BDS *c, uint64_t payload) { return Word(c, payload - 8); }
// Follows the free list from its head at offset 16 through the link at +16 of each block until a
// zero offset. A block linked into a cycle would keep this loop from ending.
uint64_t FreeCount(BDS *c) {
  uint64_t n = 0;
  for (uint64_t b = Word(c, 16); b != 0; b = Word(c, b + 16)) ++n;
  return n;
}

TEST(StringHeap, InitialLayout) {
  TestContext t(65536);
  BDS *c = t.ctx();
  EXPECT_EQ(Word(c, 0), HEAP_TAG_USED);
  EXPECT_EQ(Word(c, 72), HEAP_TAG_USED);
  EXPECT_EQ(Word(c, 16), 80u);
  EXPECT_EQ(Word(c, 80), HEAP_TAG_FREE);
  // The first 80 bytes are a permanently used head block and 28 more are left after HeapEnd, hence
  // 65536 - 108 = 65428 free bytes.
  EXPECT_EQ(Word(c, 88), 65536u - 108);
  EXPECT_EQ(c->HeapEnd, 80u + 65536 - 108);
  // A used tag at HeapEnd stands where the next block would begin, so the topmost block sees a
  // neighbour it can't merge with.
  EXPECT_EQ(Word(c, c->HeapEnd), HEAP_TAG_USED);
}

TEST(StringHeap, RequestSizesRoundToBlocks) {
  TestContext t;
  BDS *c = t.ctx();
  // The block is the request plus 24 bytes of tags and size, rounded up to a multiple of 4, and at
  // least 52. So 29 + 24 = 53 becomes 56, while 0 and 1 both get the minimum.
  struct { uint64_t request, block; } cases[] = {{1, 52}, {25, 52}, {28, 52}, {29, 56}, {100, 124}, {0, 52}};
  for (auto k : cases) {
    uint64_t p = VMalloc(c, k.request);
    ASSERT_NE(p, 0u);
    EXPECT_EQ(BlockSize(c, p), k.block) << "request " << k.request;
    EXPECT_EQ(Word(c, p - 16), HEAP_TAG_USED);
    EXPECT_EQ(Word(c, p - 16 + k.block - 8), HEAP_TAG_USED);
  }
}

TEST(StringHeap, WholeBlockTakenThenGrowth) {
  const uint64_t S = 65536;
  TestContext t(S);
  BDS *c = t.ctx();
  // S - 132 plus the 24 bytes of overhead is S - 108, exactly the one free block, so nothing is
  // left to split off.
  uint64_t p = VMalloc(c, S - 132);
  ASSERT_NE(p, 0u);
  EXPECT_EQ(FreeCount(c), 0u);
  EXPECT_EQ(t.heap().committed, S) << "no growth for the whole block";
  uint64_t q = VMalloc(c, 10);
  ASSERT_NE(q, 0u);
  EXPECT_GT(t.heap().committed, S);
  EXPECT_EQ(t.heap().base, c->HeapBase);
  memset(c->HeapBase + q, 'x', 10);
}

TEST(StringHeap, BlockBetweenTwoFreeBlocksJoinsAllThree) {
  TestContext t;
  BDS *c = t.ctx();
  // Blocks are carved from the high end: a lies highest, then b, then d, then guard.
  uint64_t a = VMalloc(c, 100), b = VMalloc(c, 100), d = VMalloc(c, 100), guard = VMalloc(c, 100);
  (void)guard;
  uint64_t before = FreeCount(c);
  VFree(c, a);
  VFree(c, d);
  // b is still in use between them, so a and d can't merge and each adds its own list entry.
  EXPECT_EQ(FreeCount(c), before + 2);
  VFree(c, b);
  EXPECT_EQ(FreeCount(c), before + 1);
  uint64_t first = Word(c, 16);
  EXPECT_EQ(first, d - 16);
  EXPECT_EQ(Word(c, first + 8), 3u * 124);
}

TEST(StringHeap, TwoNeighboursBecomeOneFreeBlock) {
  TestContext t;
  BDS *c = t.ctx();
  uint64_t above = VMalloc(c, 40);
  uint64_t x = VMalloc(c, 40), y = VMalloc(c, 60);  // 64- and 84-byte blocks, y below x
  uint64_t below = VMalloc(c, 40);
  (void)above, (void)below;
  VFree(c, x);
  VFree(c, y);
  uint64_t first = Word(c, 16);
  EXPECT_EQ(first, y - 16);
  EXPECT_EQ(Word(c, first + 8), 64u + 84u);
  // The size is repeated at the end so that a block above can find where its free lower neighbour
  // starts.
  EXPECT_EQ(Word(c, first + 148 - 16), 148u) << "end size";
  EXPECT_EQ(Word(c, first + 148 - 8), HEAP_TAG_FREE);
}

TEST(StringHeap, ExhaustionAnswersZeroSilently) {
  TestContext t(65536, 1 << 20);
  BDS *c = t.ctx();
  c->NoDialogMode = 0;
  uint64_t got = 0;
  // A hundred blocks of 100,024 bytes would need about 10 MB, far more than the context allows, so
  // the loop has to end through the break.
  for (int i = 0; i < 100; ++i) {
    uint64_t p = VMalloc(c, 100000);
    if (!p) break;
    ++got;
  }
  EXPECT_GT(got, 0u);
  EXPECT_LT(got, 100u);
  EXPECT_EQ(VMalloc(c, 2 << 20), 0u);
  EXPECT_NE(VMalloc(c, 100), 0u) << "small requests still fit";
}

TEST(StringHeap, NoDescriptorNoGrowth) {
  TestContext t(65536);
  BDS *c = t.ctx();
  c->HostHeapDescriptor = nullptr;
  // 70000 bytes can't fit in a 65536-byte heap, so only growth could serve the request.
  EXPECT_EQ(VMalloc(c, 70000), 0u);
}

TEST(StringHeap, TagOverwriteIsReportedAndLeaks) {
  TestContext t;
  BDS *c = t.ctx();
  std::string log = TempFileName("qlg");
  c->NoDialogMode = 1;
  lstrcpyA(c->ErrorLogPath, log.c_str());
  uint64_t high = VMalloc(c, 40);  // carved first, so it lies above the next one
  uint64_t low = VMalloc(c, 40);
  // Payloads of touching blocks lie exactly one block size apart; without this the damaged tag
  // would not be the one VFree looks at beside high.
  ASSERT_EQ(low + BlockSize(c, low), high);
  // Damage low's end tag, then free its right neighbour.
  *reinterpret_cast<uint64_t *>(c->HeapBase + low - 16 + BlockSize(c, low) - 8) = 0x4141414141414141ull;
  uint64_t freeBefore = FreeCount(c);
  VFree(c, high);
  EXPECT_EQ(FreeCount(c), freeBefore) << "the block stays allocated";
  EXPECT_EQ(Word(c, high - 16), HEAP_TAG_USED);
  std::string text = ReadFileBytes(log);
  EXPECT_NE(text.find("Tag Overwrite 1"), std::string::npos) << text;
  EXPECT_NE(text.find("INTERNAL DYNALLOC ERROR"), std::string::npos);
  EXPECT_NE(text.find("<HR>"), std::string::npos);
  DeleteFileA(log.c_str());
}

TEST(StringHeap, DoubleFreeIsReportedNotLinkedTwice) {
  TestContext t;
  BDS *c = t.ctx();
  std::string log = TempFileName("qlg");
  c->NoDialogMode = 1;
  lstrcpyA(c->ErrorLogPath, log.c_str());
  // The used blocks on both sides keep p from merging, so its own tag still reads free at the
  // second VFree.
  uint64_t keep = VMalloc(c, 40), p = VMalloc(c, 40), guard = VMalloc(c, 40);
  (void)keep, (void)guard;
  VFree(c, p);
  uint64_t freeBlocks = FreeCount(c);
  VFree(c, p);
  EXPECT_EQ(FreeCount(c), freeBlocks) << "the list is unchanged";
  EXPECT_NE(ReadFileBytes(log).find("Tag Overwrite"), std::string::npos);
  // The heap still works and everything coalesces.
  uint64_t q = VMalloc(c, 40);
  // Had the second VFree linked the block again, two later allocations could have received the
  // same memory.
  EXPECT_EQ(q, p) << "the freed block is reused once";
  DeleteFileA(log.c_str());
}

TEST(StringHeap, ManyAllocationsStayConsistent) {
  TestContext t(65536);
  BDS *c = t.ctx();
  std::vector<uint64_t> live;
  unsigned seed = 12345;
  // About two thirds of the rounds allocate, so live blocks pile up and the heap must grow past
  // its first 65536 bytes. The fixed seed makes a failure repeatable.
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1103515245 + 12345;
    if (live.empty() || (seed >> 16) % 3) {
      uint64_t n = (seed >> 8) % 700;
      uint64_t p = VMalloc(c, n);
      ASSERT_NE(p, 0u);
      // Filling the full requested length would wreck the tags or links of any block that
      // overlapped this one.
      memset(c->HeapBase + p, 0x5A, n);
      live.push_back(p);
    } else {
      size_t k = (seed >> 4) % live.size();
      VFree(c, live[k]);
      // Order in the list doesn't matter, so the last entry fills the gap and no others move.
      live[k] = live.back();
      live.pop_back();
    }
  }
  for (uint64_t p : live) VFree(c, p);
  EXPECT_EQ(FreeCount(c), 1u) << "everything coalesces back into one block";
}

}  // namespace

namespace {

// A block grows into the front of the free block after it; the rest stays free and listed. A used
// neighbour, or a rest too small to be a block, leaves everything as it was.
TEST(StringHeap, GrowInPlaceTakesTheFrontOfTheFreeBlockAfter) {
  TestContext t;
  BDS *c = t.ctx();
  // Carved from the high end: after stays above grown, freed leaves a free block between them.
  const uint64_t after = VMalloc(c, 100), gap = VMalloc(c, 400), grown = VMalloc(c, 100);
  memset(c->HeapBase + grown, 'g', 100);
  VFree(c, gap);
  const uint64_t freeBefore = HeapFreeBytes(c);
  ASSERT_TRUE(VGrowInPlace(c, grown, 300));
  // 300 + 24 = 324, which is 200 more than the old 124; those bytes come off the 424-byte free
  // block and leave 224.
  EXPECT_EQ(BlockSize(c, grown), 324u);
  EXPECT_EQ(Word(c, grown - 16 + 324 - 8), HEAP_TAG_USED);
  EXPECT_EQ(c->HeapBase[grown + 99], 'g') << "the text stays where it was";
  EXPECT_EQ(HeapFreeBytes(c), freeBefore - 200);
  const uint64_t rest = grown - 16 + 324;
  EXPECT_EQ(Word(c, rest), HEAP_TAG_FREE);
  EXPECT_EQ(Word(c, rest + 8), 424u - 200);
  // Refusals change nothing; freeing merges it all back into one free block.
  EXPECT_FALSE(VGrowInPlace(c, grown, 300 + 224 - 20)) << "a rest below the smallest block";
  EXPECT_EQ(BlockSize(c, grown), 324u);
  EXPECT_FALSE(VGrowInPlace(c, after, 1000)) << "the block after it is in use";
  EXPECT_TRUE(VGrowInPlace(c, grown, 50)) << "a size it has already";
  VFree(c, grown);
  VFree(c, after);
  const uint64_t whole = HeapFreeBytes(c);
  TestContext fresh;
  // Equality with an untouched heap shows that no bytes were lost in the split and that the heap
  // did not grow.
  EXPECT_EQ(whole, HeapFreeBytes(fresh.ctx()));
}

}  // namespace
