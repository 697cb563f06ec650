// Array storage: creation rules, holders and release, element positions, block replacement,
// binding to the owning variable, subscript-then-dot and element texts. The shape, sort and search
// builtins on cells that scripts cannot make: maps, released arrays, VARIANT owners and arrays,
// a full heap, texts in both forms.
#include <gtest/gtest.h>
#include "builtins/data/array_shape.h"
#include "builtins/data/array_sort.h"
#include "builtins/data/arrays.h"
#include "engine/keywords.h"
#include "builtins/data/maps.h"
#include "engine/string_heap.h"
#include "engine/user_functions.h"
#include "tests/unit/test_support.h"
#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// Tests array storage by calling the engine's functions on a context and cells built by hand.
// ArrayTest makes a variable table current, and its tests follow an array from CreateMyArray,
// which gives it one holder, through added holders to FreeMyArray, which drops one or, when
// forced, frees the block at once. ArrayBuiltinTest builds on it for the functions that reshape,
// sort and search. Array blocks are global memory while texts lie in the context's heap, so
// comparing HeapFreeBytes before and after a step shows whether a text was left behind.
uint32_t LockCount(const void *header) { return GlobalFlags(GlobalHandle(header)) & GMEM_LOCKCOUNT; }

// A context whose host table is current, as during a run.
class ArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c = t.ctx();
    c->VarTable = static_cast<VarSlot *>(GlobalLock(t.table()));
    // Slots 0 to 9 count as used. Code that scans the table for array references relies on this
    // count, so the tests keep to these slots.
    c->VarTableUsed = 10;
  }
  void TearDown() override {
    for (HGLOBAL h : extraTables) GlobalFree(h);
    GlobalUnlock(t.table());
    // Cleared because the table is unlocked now and its address may no longer be used.
    c->VarTable = nullptr;
  }
  // A variable slot that takes the array in the cell, as the value-store paths do.
  void Hold(int slot, const StoredValue &cell) {
    // Only type and address are copied, then a holder is added for the slot. The creating cell's
    // holder remains, so a new array stored once has two.
    c->VarTable[slot].value.type = TF_ARRAY;
    c->VarTable[slot].value.ansi = cell.ansi;
    AddArrayHolder(c, reinterpret_cast<void *>(cell.ansi));
  }
  // Registers a further variable table as scope id.
  VarSlot *AddScope(uint16_t id, uint16_t capacity, uint16_t used) {
    // The memory is zeroed, so every cell starts undefined with type 0.
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(VarSlot) * capacity);
    extraTables.push_back(h);
    VarScope &s = c->Scopes[id];
    s.id = id;
    s.handle = h;
    s.capacity = capacity;
    s.used = used;
    // The table is returned locked. Tests unlock it through the scope's handle before calling code
    // that locks it itself, and lock it again to look at the result.
    return static_cast<VarSlot *>(GlobalLock(h));
  }
  TestContext t;
  BDS *c = nullptr;
  // Tables made by AddScope, freed in TearDown.
  std::vector<HGLOBAL> extraTables;
};

// For an array cell the ansi field holds the block's address, not a text.
ArrayHeader *Header(const StoredValue &cell) { return reinterpret_cast<ArrayHeader *>(cell.ansi); }

struct CreateCase {
  const char *name;
  uint32_t d[5];
  // How many of the sizes in d are looked at; sizes beyond it are ignored, even negative ones.
  int32_t count;
  uint8_t flags;
  // 1 for an array with dimensions, 0 for one without, -1 for a refusal with an error.
  int result;
  uint16_t error;
  uint8_t dimCount;
  // elements is the product of the sizes in use. capacity is the same unless a growable vector
  // gets spare room.
  uint32_t elements, capacity;
};

TEST_F(ArrayTest, CreationRules) {
  // Zeros at the end finish the list of sizes, so 3 4 0 0 0 has two dimensions. A later size after
  // a zero gives 1630 unless the first size is zero, which makes an array without dimensions. A
  // negative counted size gives 1628 even behind a zero. Growable vectors get 145 spare elements
  // at sizes 10 and 145, and 291 at size 146.
  const CreateCase cases[] = {
      {"single size 0", {0}, 1, 0, 0, 0, 0, 0, 0},
      {"sizes 0 and 5", {0, 5}, 2, 0, 0, 0, 0, 0, 0},
      {"sizes 3 0 2", {3, 0, 2}, 3, 0, -1, 1630, 0, 0, 0},
      {"sizes 3 4 0 0 0", {3, 4, 0, 0, 0}, 5, 0, 1, 0, 2, 12, 12},
      {"zero before the fifth", {5, 1, 1, 0, 9}, 5, 0, -1, 1630, 0, 0, 0},
      {"five dimensions", {2, 3, 4, 5, 6}, 5, 0, 1, 0, 5, 720, 720},
      {"sizes beyond the count are 0", {3, 7, 0x80000000u}, 1, 0, 1, 0, 1, 3, 3},
      {"no counted size", {3, 7}, 0, 0, 0, 0, 0, 0, 0},
      {"size -1", {0xFFFFFFFFu}, 1, 0, -1, 1628, 0, 0, 0},
      {"negative size after size 0", {0, 0x80000000u}, 2, 0, -1, 1628, 0, 0, 0},
      {"1,000,000 x 1,000", {1000000, 1000}, 2, 0, -1, 1644, 0, 0, 0},
      {"growable 10", {10}, 1, ARRAY_GROWABLE, 1, 0, 1, 10, 155},
      {"growable 145", {145}, 1, ARRAY_GROWABLE, 1, 0, 1, 145, 290},
      {"growable 146", {146}, 1, ARRAY_GROWABLE, 1, 0, 1, 146, 437},
      {"growable two dimensions", {10, 2}, 2, ARRAY_GROWABLE, 1, 0, 2, 20, 20},
      {"growable without dimensions", {0}, 1, ARRAY_GROWABLE, 0, 0, 0, 0, 0},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    c->ErrorNumber = 0;
    StoredValue cell{};
    // The cell is filled beforehand so that a refused creation can be seen to leave it untouched.
    cell.type = TF_INT;
    cell.i = 77;
    int r = CreateMyArray(c, &cell, k.d[0], k.d[1], k.d[2], k.d[3], k.d[4], k.flags, k.count);
    EXPECT_EQ(r, k.result);
    EXPECT_EQ(c->ErrorNumber, k.error);
    if (r < 0) {
      EXPECT_EQ(cell.type, TF_INT) << "the cell stays unchanged";
      EXPECT_EQ(cell.i, 77);
      continue;
    }
    // Result 0 comes here too: an array without dimensions still has a block and a header.
    ASSERT_EQ(cell.type, TF_ARRAY);
    ArrayHeader *a = Header(cell);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->dimCount, k.dimCount);
    EXPECT_EQ(a->flags, k.flags);
    EXPECT_EQ(a->count, k.elements);
    EXPECT_EQ(a->capacity, k.capacity);
    EXPECT_EQ(a->areaSize, k.capacity * 56);
    // The elements follow the 56-byte header in the same block, so one release frees both.
    EXPECT_EQ(reinterpret_cast<uint8_t *>(a->elements), reinterpret_cast<uint8_t *>(a) + 56);
    EXPECT_EQ(a->holders, 1u);
    EXPECT_EQ(LockCount(a), 1u);
    // Global memory may be rounded up, so the block can be larger than asked for but not smaller.
    EXPECT_GE(GlobalSize(GlobalHandle(a)), 56u + 56u * k.capacity);
    for (int d = 0; d < 5; ++d) EXPECT_EQ(a->dims[d], d < k.dimCount ? k.d[d] : 0u) << "dimension " << d;
    EXPECT_NE(a->stamp, 0u);
    // Runs to capacity and not to count: spare elements must be undefined as well, because growing
    // in place makes them visible.
    for (uint32_t i = 0; i < a->capacity; ++i) ASSERT_EQ(a->elements[i].type, 0u) << "element " << i;
    // Without dimensions the answer is 0, yet the cell's address is cleared all the same.
    EXPECT_EQ(FreeMyArray(c, &cell.ansi, 0), k.dimCount ? 1 : 0);
    EXPECT_EQ(cell.ansi, 0u);
  }
}

TEST_F(ArrayTest, HeaderIsReadAtFixedOffsets) {
  StoredValue cell{};
  // A 4 by 5 array gives different values for the sizes (4 and 5), the dimension count (2) and the
  // element count (20), so a shifted field is noticed. Five 4-byte sizes put the dimension count
  // at offset 20.
  ASSERT_EQ(CreateMyArray(c, &cell, 4, 5, 0, 0, 0, 0, 2), 1);
  const uint8_t *b = reinterpret_cast<const uint8_t *>(cell.ansi);
  uint32_t u;
  memcpy(&u, b + 0, 4);
  EXPECT_EQ(u, 4u);
  memcpy(&u, b + 4, 4);
  EXPECT_EQ(u, 5u);
  EXPECT_EQ(b[20], 2);
  uint64_t area;
  // memcpy reads the field without going through the header type, so the check depends on the byte
  // offset alone.
  memcpy(&area, b + 24, 8);
  EXPECT_EQ(area, cell.ansi + 56);
  memcpy(&u, b + 32, 4);
  EXPECT_EQ(u, 20u);
  memcpy(&u, b + 36, 4);
  EXPECT_EQ(u, 20u * 56);
  memcpy(&u, b + 40, 4);
  EXPECT_EQ(u, 20u);
  FreeMyArray(c, &cell.ansi, 1);
}

TEST_F(ArrayTest, StampsDiffer) {
  StoredValue a{}, b{};
  CreateMyArray(c, &a, 1, 0, 0, 0, 0, 0, 1);
  CreateMyArray(c, &b, 1, 0, 0, 0, 0, 0, 1);
  // Both arrays are alive and have the same shape, so only the stamp in the header sets them
  // apart.
  EXPECT_NE(Header(a)->stamp, Header(b)->stamp);
  FreeMyArray(c, &a.ansi, 1);
  FreeMyArray(c, &b.ansi, 1);
}

TEST_F(ArrayTest, LinearIndexIsRowMajor) {
  struct {
    uint32_t d[5];
    int32_t n;
    uint32_t sub[5];
    uint64_t index;
  } cases[] = {
      {{7}, 1, {6}, 6},
      {{2, 3}, 2, {1, 2}, 5},
      {{2, 3}, 2, {1, 0}, 3},
      {{3, 4, 5}, 3, {2, 3, 4}, 59},
      {{2, 2, 2, 2, 2}, 5, {1, 0, 1, 0, 1}, 21},
      {{0}, 1, {9}, 0},
  };
  for (auto &k : cases) {
    StoredValue cell{};
    CreateMyArray(c, &cell, k.d[0], k.d[1], k.d[2], k.d[3], k.d[4], 0, k.n);
    // The last subscript moves fastest. In a 3 by 4 by 5 array, (2, 3, 4) is (2 * 4 + 3) * 5 + 4 =
    // 59. An array without dimensions gives 0 for any subscript.
    EXPECT_EQ(ArrayLinearIndex(c, Header(cell), k.sub), k.index) << "dimensions " << k.n;
    FreeMyArray(c, &cell.ansi, 1);
  }
}

TEST_F(ArrayTest, TwoHoldersReleaseOneAtATime) {
  StoredValue made{};
  ASSERT_EQ(CreateMyArray(c, &made, 3, 0, 0, 0, 0, 0, 1), 1);
  Hold(1, made);
  Hold(2, made);
  ArrayHeader *a = Header(made);
  // One holder from the creation and one for each of the two slots.
  EXPECT_EQ(a->holders, 3u);
  EXPECT_EQ(FreeMyArray(c, &c->VarTable[1].value.ansi, 0), 1);
  EXPECT_EQ(c->VarTable[2].value.ansi, uint64_t(a)) << "the second variable keeps the array";
  EXPECT_EQ(a->holders, 2u);
  EXPECT_EQ(a->count, 3u);
  // The count is 2 here, and this release frees the block: the holder from the creation stands for
  // the block itself, so one variable plus that holder means the last variable is going.
  EXPECT_EQ(FreeMyArray(c, &c->VarTable[2].value.ansi, 0), 1);
  EXPECT_EQ(c->VarTable[2].value.ansi, 0u);
}

TEST_F(ArrayTest, HoldersAreNotLimitedByTheLockCount) {
  StoredValue made{};
  ASSERT_EQ(CreateMyArray(c, &made, 2, 0, 0, 0, 0, 0, 1), 1);
  ArrayHeader *a = Header(made);
  // More than the 255 that the lock count bits of a global block can show, so holders have to be
  // counted in the header.
  const int holders = 600;
  for (int i = 0; i < holders; ++i) AddArrayHolder(c, a);
  EXPECT_EQ(a->holders, uint32_t(holders + 1));
  EXPECT_EQ(LockCount(a), 1u) << "holders do not lock the block";
  // 599 releases take the count from 601 to 2, the last value at which the array stays alive.
  for (int i = 0; i < holders - 1; ++i) {
    // FreeMyArray may clear the field it is given, so each release gets a fresh one.
    uint64_t field = uint64_t(a);
    ASSERT_EQ(FreeMyArray(c, &field, 0), 1) << "release " << i;
    ASSERT_EQ(field, uint64_t(a)) << "release " << i << " only drops a holder";
  }
  EXPECT_EQ(a->holders, 2u);
  EXPECT_EQ(a->count, 2u) << "the array is still alive";
  uint64_t field = uint64_t(a);
  EXPECT_EQ(FreeMyArray(c, &field, 0), 1);
  EXPECT_EQ(field, 0u);
}

TEST_F(ArrayTest, ForceFreesWhateverTheHolders) {
  StoredValue made{};
  CreateMyArray(c, &made, 2, 0, 0, 0, 0, 0, 1);
  Hold(3, made);
  Hold(4, made);
  // A forced release does not stop at the given field: it also clears the address in the variables
  // that hold the array, so none is left pointing at freed memory.
  EXPECT_EQ(FreeMyArray(c, &made.ansi, 1), 1);
  EXPECT_EQ(made.ansi, 0u);
  for (int s : {3, 4}) {
    EXPECT_EQ(c->VarTable[s].value.type, TF_ARRAY) << "slot " << s << " keeps its flags";
    EXPECT_EQ(c->VarTable[s].value.ansi, 0u) << "slot " << s << " loses the address";
  }
}

TEST_F(ArrayTest, ReleaseOfNothing) {
  uint64_t field = 0;
  EXPECT_EQ(FreeMyArray(c, &field, 0), 0);
  // Readable memory that is no global block: the release has to recognise this, answer 0 and leave
  // the field alone, even when forced.
  void *page = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
  field = uint64_t(page);
  EXPECT_EQ(FreeMyArray(c, &field, 1), 0) << "an address of no memory block";
  EXPECT_EQ(field, uint64_t(page));
  VirtualFree(page, 0, MEM_RELEASE);
  StoredValue empty{};
  ASSERT_EQ(CreateMyArray(c, &empty, 0, 0, 0, 0, 0, 0, 1), 0);
  EXPECT_EQ(FreeMyArray(c, &empty.ansi, 0), 0) << "an array without dimensions frees to 0";
  EXPECT_EQ(empty.ansi, 0u);
}

TEST_F(ArrayTest, ReleaseFreesElementTexts) {
  uint64_t before = HeapFreeBytes(c);
  StoredValue made{};
  ASSERT_EQ(CreateMyArray(c, &made, 2, 2, 0, 0, 0, 0, 2), 1);
  ArrayHeader *a = Header(made);
  a->elements[0].type = TF_ANSI;
  a->elements[0].ansi = HeapString(c, "first element");
  // The texts sit in the first and the last element of the 2 by 2 array, with a number between
  // them, so a release that stops early would leave bytes behind.
  a->elements[3].type = TF_WIDE;
  a->elements[3].wide = HeapStringW(c, L"last element");
  a->elements[1].type = TF_INT;
  a->elements[1].i = 5;
  EXPECT_LT(HeapFreeBytes(c), before);
  EXPECT_EQ(FreeMyArray(c, &made.ansi, 0), 1);
  EXPECT_EQ(HeapFreeBytes(c), before);
}

TEST_F(ArrayTest, CopyElementValueForms) {
  // The source carries a number, a float and both text forms at once. The type argument alone
  // decides which of them is copied.
  StoredValue source{};
  source.i = -12;
  source.f = 2.75;
  source.ansi = HeapString(c, "text");
  source.wide = HeapStringW(c, L"wide");
  StoredValue e{};
  ASSERT_EQ(CopyElementValue(c, &e, &source, TF_INT, 0), 1);
  EXPECT_EQ(e.type, TF_INT);
  EXPECT_EQ(e.i, -12);
  ASSERT_EQ(CopyElementValue(c, &e, &source, TF_FLOAT, 0), 1);
  EXPECT_EQ(e.type, TF_FLOAT);
  EXPECT_EQ(e.f, 2.75);
  ASSERT_EQ(CopyElementValue(c, &e, &source, TF_ANSI, 0), 1);
  EXPECT_EQ(e.type, TF_ANSI);
  EXPECT_NE(e.ansi, source.ansi) << "a copy of its own";
  EXPECT_STREQ(HeapText(c, e.ansi), "text");
  ASSERT_EQ(CopyElementValue(c, &e, &source, TF_WIDE, 0), 1);
  EXPECT_EQ(e.type, TF_WIDE);
  EXPECT_NE(e.wide, source.wide);
  EXPECT_STREQ(HeapTextW(c, e.wide), L"wide");
  // Copying the wide text did not release the ANSI copy made before it, so both are freed here.
  VFree(c, e.ansi);
  VFree(c, e.wide);

  // Texts handed over by extenders are plain addresses.
  const char plain[] = "outside the heap";
  const wchar_t plainW[] = L"wide outside";
  // The last argument of CopyElementValue is 1 for these, which says that the fields are addresses
  // and not heap offsets. The copies land on the heap either way.
  StoredValue ext{};
  ext.ansi = uint64_t(plain);
  ext.wide = uint64_t(plainW);
  StoredValue f{};
  ASSERT_EQ(CopyElementValue(c, &f, &ext, TF_ANSI, 1), 1);
  EXPECT_STREQ(HeapText(c, f.ansi), plain);
  ASSERT_EQ(CopyElementValue(c, &f, &ext, TF_WIDE, 1), 1);
  EXPECT_STREQ(HeapTextW(c, f.wide), plainW);
  VFree(c, f.ansi);
  VFree(c, f.wide);

  StoredValue g{};
  g.i = 3;
  ASSERT_EQ(CopyElementValue(c, &g, &source, TF_ARRAY, 0), 1);
  EXPECT_EQ(g.type, TF_ARRAY) << "another type only sets the flags";
  EXPECT_EQ(g.i, 3);
}

TEST(ArrayHeap, CopyElementValueWhenTheHeapIsFull) {
  TestContext t(65536, 1 << 20);
  BDS *c = t.ctx();
  // The text is 2 MiB and the context was made with a limit of 1 MiB, so the copy cannot succeed.
  // The element's type must then be set only after the copy, or it would claim a text it lacks.
  std::string big(2 << 20, 'x');
  StoredValue source{};
  source.ansi = uint64_t(big.c_str());
  StoredValue e{};
  e.type = TF_INT;
  c->ErrorNumber = 0;
  EXPECT_EQ(CopyElementValue(c, &e, &source, TF_ANSI, 1), 0);
  EXPECT_EQ(c->ErrorNumber, 3096);
  EXPECT_EQ(e.type, TF_INT) << "the element stays unchanged";
  EXPECT_EQ(e.ansi, 0u);
}

TEST_F(ArrayTest, ReplacedBlockKeepsHoldersAndEveryReference) {
  StoredValue made{};
  ASSERT_EQ(CreateMyArray(c, &made, 3, 0, 0, 0, 0, 0, 1), 1);
  ArrayHeader *old = Header(made);
  Hold(1, made);
  Hold(5, made);
  // A variable of a function's table and a slot past that table's used count.
  VarSlot *other = AddScope(1, 20, 4);
  other[3].value.type = TF_ARRAY;
  other[3].value.ansi = uint64_t(old);
  other[6].value.type = TF_ARRAY;
  other[6].value.ansi = uint64_t(old);
  GlobalUnlock(c->Scopes[1].handle);
  c->VarTable[6].value.type = TF_ANSI;
  c->VarTable[6].value.ansi = uint64_t(old);  // not an array cell: left alone

  StoredValue grown{};
  ASSERT_EQ(CreateMyArray(c, &grown, 6, 0, 0, 0, 0, 0, 1), 1);
  ArrayHeader *nw = Header(grown);
  // The stamp identifies the array across a change of block, so whoever builds the new block
  // copies it over.
  nw->stamp = old->stamp;
  // References are moved first, while the old address still identifies them; then the new block
  // takes over the holder count, 3, and the old one goes. From here on, old is only compared as a
  // number.
  RepointArrayReferences(c, nw, old);
  ReplaceArrayBlock(nw, old);
  EXPECT_EQ(nw->holders, 3u);
  EXPECT_EQ(LockCount(nw), 1u);
  EXPECT_EQ(c->VarTable[1].value.ansi, uint64_t(nw));
  EXPECT_EQ(c->VarTable[5].value.ansi, uint64_t(nw));
  EXPECT_EQ(c->VarTable[6].value.ansi, uint64_t(old));
  other = static_cast<VarSlot *>(GlobalLock(c->Scopes[1].handle));
  EXPECT_EQ(other[3].value.ansi, uint64_t(nw));
  EXPECT_EQ(other[6].value.ansi, uint64_t(old)) << "beyond the table's used count";
  GlobalUnlock(c->Scopes[1].handle);
  // The slot held a made-up text value equal to the old address; clearing its type keeps later
  // steps from taking it for a text.
  c->VarTable[6].value.type = 0;
  // Both variables still release it one at a time.
  EXPECT_EQ(FreeMyArray(c, &c->VarTable[1].value.ansi, 0), 1);
  EXPECT_EQ(c->VarTable[5].value.ansi, uint64_t(nw));
  EXPECT_EQ(FreeMyArray(c, &c->VarTable[5].value.ansi, 0), 1);
}

TEST_F(ArrayTest, RepointReachesArgumentsOfRunningFunctions) {
  StoredValue made{}, grown{};
  CreateMyArray(c, &made, 1, 0, 0, 0, 0, 0, 1);
  CreateMyArray(c, &grown, 2, 0, 0, 0, 0, 0, 1);
  // idle has no argument cells, so the scan must pass over such a record and go on to the next.
  UdfRecord idle{}, running{};
  resultants cells[4]{};
  for (resultants &cell : cells) {
    cell.type = TF_ARRAY;
    cell.ansi = made.ansi;
  }
  // Arguments are counted from cell 1, so two parameters cover cells 1 and 2.
  running.parameterCount = 2;
  running.arguments = cells;
  c->UdfRecords[0] = &idle;
  c->UdfRecords[1] = &running;
  c->UdfCount = 2;
  RepointArrayReferences(c, Header(grown), Header(made));
  // Both records are local variables of this test, so the context must let go of them before it
  // ends.
  c->UdfCount = 0;
  c->UdfRecords[0] = c->UdfRecords[1] = nullptr;
  EXPECT_EQ(cells[1].ansi, grown.ansi);
  EXPECT_EQ(cells[2].ansi, grown.ansi);
  EXPECT_EQ(cells[0].ansi, made.ansi) << "cell 0 is not an argument";
  EXPECT_EQ(cells[3].ansi, made.ansi) << "beyond the parameter count";
  FreeMyArray(c, &made.ansi, 1);
  FreeMyArray(c, &grown.ansi, 1);
}

TEST_F(ArrayTest, RepointStopsAtTheFirstUnusedScope) {
  StoredValue made{}, grown{};
  CreateMyArray(c, &made, 1, 0, 0, 0, 0, 0, 1);
  CreateMyArray(c, &grown, 2, 0, 0, 0, 0, 0, 1);
  // Scope 3 is registered while scopes 1 and 2 are empty. Scopes therefore have to be filled
  // without gaps for their arrays to be found.
  VarSlot *third = AddScope(3, 10, 5);
  third[1].value.type = TF_ARRAY;
  third[1].value.ansi = made.ansi;
  RepointArrayReferences(c, Header(grown), Header(made));
  EXPECT_EQ(third[1].value.ansi, made.ansi) << "scope 2 is unused, so scope 3 is not scanned";
  GlobalUnlock(c->Scopes[3].handle);
  FreeMyArray(c, &made.ansi, 1);
  FreeMyArray(c, &grown.ansi, 1);
}

TEST_F(ArrayTest, BindToOwnerVariable) {
  // Taken before the variable gets its two texts, so equality later proves that both were freed by
  // the binding.
  uint64_t before = HeapFreeBytes(c);
  StoredValue made{};
  ASSERT_EQ(CreateMyArray(c, &made, 4, 0, 0, 0, 0, 0, 1), 1);
  ArrayHeader *a = Header(made);
  c->VarTable[2].value.type = TF_ANSI | TF_WIDE;
  c->VarTable[2].value.ansi = HeapString(c, "was a text");
  c->VarTable[2].value.wide = HeapStringW(c, L"was a text");
  resultants arg{};
  arg.type = TF_ARRAY;
  arg.ansi = made.ansi;
  // Slot and scope name the variable an argument came from; this is how a function that only gets
  // the argument cell finds it.
  arg.ownerSlot = 2;
  arg.ownerScope = c->CurrentScope;
  EXPECT_EQ(BindArrayToOwnerVariable(c, &arg), 1);
  EXPECT_EQ(c->VarTable[2].value.type, TF_ARRAY);
  EXPECT_EQ(c->VarTable[2].value.ansi, uint64_t(a));
  // The count goes from 1 to 3: binding adds a holder for the variable and one for the argument's
  // own reference.
  EXPECT_EQ(a->holders, 3u);
  EXPECT_EQ(HeapFreeBytes(c), before) << "the old texts are freed";
  // A variable that holds an array already is left as it is.
  EXPECT_EQ(BindArrayToOwnerVariable(c, &arg), 1);
  EXPECT_EQ(a->holders, 3u);
  // Dropping the argument's reference leaves the variable the only holder.
  EXPECT_EQ(FreeMyArray(c, &arg.ansi, 0), 1);
  EXPECT_EQ(c->VarTable[2].value.ansi, uint64_t(a));
  EXPECT_EQ(FreeMyArray(c, &c->VarTable[2].value.ansi, 0), 1);
}

TEST_F(ArrayTest, BindToAVariableOfAnotherTable) {
  StoredValue made{};
  CreateMyArray(c, &made, 4, 0, 0, 0, 0, 0, 1);
  VarSlot *other = AddScope(1, 10, 3);
  other[2].value.type = TF_INT;
  other[2].value.i = 9;
  // The table is unlocked first, so the binding has to lock the other scope's table itself to
  // write to it.
  GlobalUnlock(c->Scopes[1].handle);
  resultants arg{};
  arg.type = TF_ARRAY;
  arg.ansi = made.ansi;
  arg.ownerSlot = 2;
  arg.ownerScope = 1;
  EXPECT_EQ(BindArrayToOwnerVariable(c, &arg), 1);
  other = static_cast<VarSlot *>(GlobalLock(c->Scopes[1].handle));
  EXPECT_EQ(other[2].value.type, TF_ARRAY);
  EXPECT_EQ(other[2].value.ansi, made.ansi);
  GlobalUnlock(c->Scopes[1].handle);
  EXPECT_EQ(c->VarTable[2].value.type, 0u) << "the current table is untouched";

  c->ErrorNumber = 0;
  // No table is registered as scope 50, so the binding answers 0 with error 3815.
  arg.ownerScope = 50;
  EXPECT_EQ(BindArrayToOwnerVariable(c, &arg), 0);
  EXPECT_EQ(c->ErrorNumber, 3815);
  FreeMyArray(c, &made.ansi, 1);
}

TEST(SubscriptThenDot, Cases) {
  // Brackets may nest, and a bracket inside any of the three kinds of quotes does not count, nor
  // does a different quote mark in there. Blanks are allowed before the opening bracket but not
  // between the closing one and the dot. An unclosed bracket or quote gives 0.
  struct {
    const char *text;
    int result;
  } cases[] = {
      {"[1,2].name", 1},
      {"  \t[1, 2].name", 1},
      {"[a[1]].x", 1},
      {"[ 1 , 2 ].x", 1},
      {"[1] .x", 0},
      {"[1,2", 0},
      {"[\"]\"].x", 1},
      {"[\"]\"", 0},
      {"['a]'].x", 1},
      {"[`]`].x", 1},
      {"[\"'\"].x", 1},
      {"[1]x", 0},
      {"[1]", 0},
      {"[", 0},
      {"", 0},
      {"x[1].y", 0},
      {"[]].x", 0},
  };
  for (auto &k : cases) EXPECT_EQ(IsSubscriptThenDot(k.text), k.result) << k.text;
  EXPECT_EQ(IsSubscriptThenDot(nullptr), 0);
}

TEST_F(ArrayTest, ElementTextForTheVariableDisplay) {
  StoredValue made{};
  ASSERT_EQ(CreateMyArray(c, &made, 2, 3, 0, 0, 0, 0, 2), 1);
  ArrayHeader *a = Header(made);
  // In this 2 by 3 array, element 5 is (1, 2), element 1 is (0, 1) and element 2 is (0, 2).
  a->elements[5].type = TF_ANSI;
  a->elements[5].ansi = HeapString(c, "last");
  a->elements[1].type = TF_INT;
  a->elements[1].i = -42;
  a->elements[2].type = TF_WIDE;
  a->elements[2].wide = HeapStringW(c, L"wide only");
  // The cell is copied without adding a holder, so the slot's type is cleared at the end and the
  // array is released once, through made.
  c->VarTable[4].value = made;
  struct {
    const char *subscripts;
    int result;
    const char *text;
  } cases[] = {
      {"1, 2", 1, "last"},
      {"  1 ,\t2  ", 1, "last"},
      {"0,1", 1, "-42"},
      {"0,2", 1, ""},   // UTF-16 only
      {"0,0", 1, ""},   // undefined
      {"+1,2", 1, "last"},
      {"1,2,0", 0, ""},
      {"2,0", 0, ""},
      {"0,3", 0, ""},
      {"1,", 0, ""},
      {"1, ", 0, ""},
      {"a,1", 0, ""},
      {"1", 0, ""},
      {"1 2", 0, ""},
      {"-1,0", 0, ""},
      {"000000000000000000001,2", 0, ""},  // more than 20 characters
  };
  for (auto &k : cases) {
    char buf[64];
    // The filler shows that a refusal writes an empty text as well, and does not leave the buffer
    // as it was.
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(ArrayElementToText(c, 4, k.subscripts, buf, sizeof buf), k.result) << k.subscripts;
    EXPECT_STREQ(buf, k.text) << k.subscripts;
  }
  // Three bytes hold "la" and the terminator; a text that had to be cut still answers 1.
  char small[3];
  EXPECT_EQ(ArrayElementToText(c, 4, "1,2", small, sizeof small), 1);
  EXPECT_STREQ(small, "la");
  // With size 0 there is no room even for a terminator, so nothing may be written.
  char none[1] = {'z'};
  EXPECT_EQ(ArrayElementToText(c, 4, "1,2", none, 0), 0);
  EXPECT_EQ(none[0], 'z');
  c->VarTable[5].value.type = TF_INT;
  char buf[8];
  EXPECT_EQ(ArrayElementToText(c, 5, "0", buf, sizeof buf), 0) << "not an array";
  c->VarTable[5].value.type = 0;
  c->VarTable[4].value.type = 0;
  FreeMyArray(c, &made.ansi, 0);
}

TEST_F(ArrayTest, ElementTextOfAFloat) {
  StoredValue made{};
  ASSERT_EQ(CreateMyArray(c, &made, 1, 0, 0, 0, 0, 0, 1), 1);
  Header(made)->elements[0].type = TF_FLOAT;
  Header(made)->elements[0].f = 2.5;
  c->VarTable[4].value = made;
  char buf[32];
  // Measured after the array was made, so that only what the conversion of the float leaves on the
  // heap would count.
  uint64_t before = HeapFreeBytes(c);
  EXPECT_EQ(ArrayElementToText(c, 4, "0", buf, sizeof buf), 1);
  EXPECT_STREQ(buf, "2.5");
  EXPECT_EQ(HeapFreeBytes(c), before) << "no text left behind";
  c->VarTable[4].value.type = 0;
  FreeMyArray(c, &made.ansi, 0);
}

TEST_F(ArrayTest, ReleaseOfAMapFreesItsTable) {
  uint64_t before = HeapFreeBytes(c);
  StoredValue m{};
  ASSERT_EQ(CreateMap(c, 32, &m), 1);
  ArrayHeader *a = Header(m);
  for (int i = 0; i < 20; ++i) {
    std::string key = "key" + std::to_string(i);
    StoredValue *v = nullptr;
    // The lookup answers 0 for a key that is not there yet; only then is the key added.
    ASSERT_EQ(MapLookupString(c, a, key.c_str(), &v), 0);
    uint64_t k = HeapString(c, key.c_str());
    // The map takes over the key text it is given, so the test does not free it. The new entry's
    // value cell comes back through v.
    ASSERT_EQ(MapAddOwnedKey(c, a, &k, &v), 1);
    v->type = TF_ANSI;
    v->ansi = HeapString(c, "value");
  }
  EXPECT_EQ(a->count, 20u);
  // One release has to free the 20 keys, the 20 values and the map's table, since the free bytes
  // must return to the first figure.
  EXPECT_EQ(FreeMyArray(c, &m.ansi, 0), 1);
  EXPECT_EQ(HeapFreeBytes(c), before);
}

// ---- Shape, sort and search builtins ----

// An argument cell holding an array of integers 0, 1, ... (count - 1 sizes given), owned by nobody.
class ArrayBuiltinTest : public ArrayTest {
 protected:
  // Elements are numbered in storage order, so after a change the values tell where each element
  // came from.
  resultants Make(uint32_t d1, uint32_t d2 = 0, uint32_t d3 = 0, uint8_t flags = 0) {
    resultants cell{};
    InitTemp(&cell);
    int n = d3 ? 3 : d2 ? 2 : 1;
    EXPECT_GE(CreateMyArray(c, &cell, d1, d2, d3, 0, 0, flags, n), 0);
    ArrayHeader *a = CellArray(&cell);
    for (uint32_t i = 0; i < a->count; ++i) {
      a->elements[i].type = TF_INT;
      a->elements[i].i = int32_t(i);
    }
    return cell;
  }
  // Forced, so the block goes whatever the holder count is.
  void Free(resultants &cell) { FreeMyArray(c, &cell.ansi, 1); }
  static std::vector<int> Ints(const resultants &cell) {
    std::vector<int> v;
    const ArrayHeader *a = CellArray(&cell);
    // -99 stands for an undefined element; the numbered values are 0 or more, so the two cannot be
    // confused.
    for (uint32_t i = 0; i < a->count; ++i) v.push_back(a->elements[i].type ? a->elements[i].i : -99);
    return v;
  }
};

resultants IntValue(int32_t n) {
  resultants v;
  InitTempValue(&v, n);
  return v;
}

TEST_F(ArrayBuiltinTest, ArrInfoOfMapsReleasedArraysAndOtherValues) {
  StoredValue m{};
  ASSERT_EQ(CreateMap(c, 8, &m), 1);
  for (const char *key : {"a", "b", "c"}) {
    StoredValue *v = nullptr;
    uint64_t k = HeapString(c, key);
    ASSERT_EQ(MapAddOwnedKey(c, Header(m), &k, &v), 1);
    v->type = TF_INT;
  }
  resultants cell{};
  // Both cells now name the same map with no holder added, so it is freed once, through m.
  MoveStored(&cell, &m);
  c->ErrorNumber = 0;
  EXPECT_EQ(ArrInfo(c, &cell, -3), 1);
  EXPECT_EQ(ArrInfo(c, &cell, 6), 3) << "a map's entry count";
  EXPECT_EQ(c->ErrorNumber, 0);
  FreeMyArray(c, &m.ansi, 1);

  resultants released{};
  // An array type with address 0 is what a variable is left with after a forced release elsewhere.
  released.type = TF_ARRAY;
  EXPECT_EQ(ArrInfo(c, &released, 0), 0);
  EXPECT_EQ(c->ErrorNumber, 1637);
  // Every shape builtin refuses it before changing anything.
  struct {
    const char *name;
    std::function<int()> call;
    // ArrInitialize and ArraySwapElements report this state as 1710, the others as 1637.
    uint16_t error;
  } cases[] = {
      {"ArrayRedim", [&] { return ArrayRedim(c, &released, 3, 0, 0, 0, 0, 0, 2); }, 1637},
      {"ArrayInsert", [&] { return ArrayInsert(c, &released, 0, 0, nullptr, 0, 2); }, 1637},
      {"ArrayRemove", [&] { return ArrayRemove(c, &released, 0, 0, 0, 2); }, 1637},
      {"ArrayReverse", [&] { return ArrayReverse(c, &released, 0); }, 1637},
      {"ArrInitialize", [&] {
         resultants one = IntValue(1);
         return ArrInitialize(c, &released, &one, 0);
       }, 1710},
      {"ArraySwapElements", [&] { return ArraySwapElements(c, &released, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }, 1710},
  };
  for (auto &k : cases) {
    c->ErrorNumber = 0;
    EXPECT_EQ(k.call(), 0) << k.name;
    EXPECT_EQ(c->ErrorNumber, k.error) << k.name;
  }
}

TEST_F(ArrayBuiltinTest, MapsAreRefusedByEveryBuiltin) {
  StoredValue m{};
  ASSERT_EQ(CreateMap(c, 8, &m), 1);
  resultants cell{};
  MoveStored(&cell, &m);
  resultants one = IntValue(1);
  // The table compares every answer with 0. ArraySort answers 1 even when it refuses and
  // ArraySearch answers -1, so their results are shifted by one.
  struct {
    const char *name;
    std::function<int()> call;
  } cases[] = {
      {"ArrayInsert", [&] { return ArrayInsert(c, &cell, 0, 0, nullptr, 0, 2); }},
      {"ArrayRemove", [&] { return ArrayRemove(c, &cell, 0, 0, 0, 2); }},
      {"ArrayReverse", [&] { return ArrayReverse(c, &cell, 0); }},
      {"ArrInitialize", [&] { return ArrInitialize(c, &cell, &one, 0); }},
      {"ArraySwapElements", [&] { return ArraySwapElements(c, &cell, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }},
      {"ArraySort", [&] { return ArraySort(c, &cell, 0, -1, -1, -1) - 1; }},
      {"ArraySearch", [&] { return ArraySearch(c, &cell, &one, 0, -1, -1, -1) + 1; }},
  };
  for (auto &k : cases) {
    c->ErrorNumber = 0;
    EXPECT_EQ(k.call(), 0) << k.name;
    EXPECT_EQ(c->ErrorNumber, 1637) << k.name;
  }
  FreeMyArray(c, &m.ansi, 1);
}

TEST_F(ArrayBuiltinTest, SortAndSearchOfAValueThatIsNoArray) {
  resultants five = IntValue(5), result{};
  InitTemp(&result);
  c->ErrorNumber = 0;
  EXPECT_EQ(ArraySort(c, &five, 0, -1, -1, -1), 1) << "ArraySort answers 1 in every case";
  EXPECT_EQ(c->ErrorNumber, 1641);
  c->ErrorNumber = 0;
  // A value that is no array answers 0 here, the same as a match at position 0, so a caller has to
  // look at the error number.
  EXPECT_EQ(ArraySearch(c, &five, &five, 0, -1, -1, -1), 0);
  EXPECT_EQ(c->ErrorNumber, 1641);
  c->ErrorNumber = 0;
  ArrayLocate(c, &result, &five, &five, 0, 0, 0, 0, 0, 2);
  EXPECT_EQ(c->ErrorNumber, 1641);
  EXPECT_EQ(result.type, 0u) << "no result array";
}

TEST_F(ArrayBuiltinTest, InsertAndRemoveReplaceTheBlockForEveryHolder) {
  resultants cell = Make(10, 0, 0, ARRAY_GROWABLE);
  ArrayHeader *old = CellArray(&cell);
  const uint64_t stamp = old->stamp;
  StoredValue stored{};
  MoveStored(&stored, &cell);
  // Two variables hold the array besides the argument cell, and all three must name the new block
  // after each change.
  Hold(1, stored);
  Hold(4, stored);
  c->ErrorNumber = 0;
  // Inserts at position 2 without a value, so the new element is undefined and reads as -99.
  ASSERT_EQ(ArrayInsert(c, &cell, 2, 0, nullptr, 0, 2), 1);
  ArrayHeader *a = CellArray(&cell);
  EXPECT_EQ(c->VarTable[1].value.ansi, uint64_t(a));
  EXPECT_EQ(c->VarTable[4].value.ansi, uint64_t(a));
  EXPECT_EQ(a->holders, 3u);
  EXPECT_EQ(a->stamp, stamp);
  EXPECT_EQ(a->flags & ARRAY_GROWABLE, 0) << "no spare room after an insertion";
  // The block went from a capacity of 155 to exactly 10 + 1 elements.
  EXPECT_EQ(a->capacity, 11u);
  EXPECT_EQ(Ints(cell), (std::vector<int>{0, 1, -99, 2, 3, 4, 5, 6, 7, 8, 9}));
  ASSERT_EQ(ArrayRemove(c, &cell, 0, 1, 0, 3), 1);
  EXPECT_EQ(c->VarTable[1].value.ansi, cell.ansi);
  EXPECT_EQ(Ints(cell), (std::vector<int>{1, -99, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(CellArray(&cell)->holders, 3u);
  FreeMyArray(c, &c->VarTable[1].value.ansi, 0);
  FreeMyArray(c, &c->VarTable[4].value.ansi, 0);
  Free(cell);
}

TEST_F(ArrayBuiltinTest, RemovingReleasesTheRemovedTexts) {
  uint64_t before = HeapFreeBytes(c);
  resultants cell = Make(3, 2);
  ArrayHeader *a = CellArray(&cell);
  for (uint32_t i = 0; i < a->count; ++i) {
    a->elements[i].type = TF_ANSI;
    a->elements[i].ansi = HeapString(c, ("text " + std::to_string(i)).c_str());
  }
  // Takes out row 1, texts 2 and 3, which leaves 0, 1, 4, 5. The next removal takes column 0,
  // texts 0 and 4, and leaves 1 and 5.
  ASSERT_EQ(ArrayRemove(c, &cell, 1, 1, 0, 3), 1);
  // The removal puts a new block in place, so the header has to be read again from the cell.
  a = CellArray(&cell);
  ASSERT_EQ(a->count, 4u);
  EXPECT_STREQ(HeapText(c, a->elements[2].ansi), "text 4");
  ASSERT_EQ(ArrayRemove(c, &cell, 0, 2, 0, 3), 1);
  a = CellArray(&cell);
  ASSERT_EQ(a->count, 2u);
  EXPECT_STREQ(HeapText(c, a->elements[1].ansi), "text 5");
  Free(cell);
  EXPECT_EQ(HeapFreeBytes(c), before);
}

TEST_F(ArrayBuiltinTest, InitializeAndInsertTakeTheValuesForm) {
  resultants cell = Make(3);
  resultants wide{};
  InitTemp(&wide);
  wide.type = TF_WIDE;
  wide.wide = HeapStringW(c, L"w\u00e9");
  ASSERT_EQ(ArrInitialize(c, &cell, &wide, 0), 1);
  ArrayHeader *a = CellArray(&cell);
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a->elements[i].type, TF_WIDE);
    EXPECT_STREQ(HeapTextW(c, a->elements[i].wide), L"w\u00e9");
    EXPECT_NE(a->elements[i].wide, wide.wide) << "each element has its own copy";
  }
  struct {
    uint32_t type;
    uint32_t kind;
  } kinds[] = {{TF_INT | TF_ANSI, TF_INT}, {TF_INT | TF_WIDE, TF_INT}, {TF_FLOAT | TF_ANSI, TF_FLOAT},
               {TF_FLOAT | TF_INT, TF_INT}, {TF_ANSI, TF_ANSI}, {TF_ANSI | TF_WIDE, TF_WIDE}};
  for (auto &k : kinds) {
    resultants v{};
    InitTemp(&v);
    v.type = k.type;
    // All four forms are filled each time, so only the type flags can decide which one is used.
    v.i = 4;
    v.f = 2.5;
    v.ansi = HeapString(c, "a");
    v.wide = HeapStringW(c, L"w");
    ASSERT_EQ(ArrayInsert(c, &cell, 0, 1, &v, 0, 4), 1) << k.type;
    // Each round inserts at position 0, so the newest element is the first one.
    EXPECT_EQ(CellArray(&cell)->elements[0].type, k.kind) << k.type;
    // The insertion made its own copy, so these texts still belong to the test.
    VFree(c, v.ansi);
    VFree(c, v.wide);
  }
  c->ErrorNumber = 0;
  resultants variant{};
  InitTemp(&variant);
  variant.type = TF_VARIANT;
  EXPECT_EQ(ArrInitialize(c, &cell, &variant, 0), 0);
  EXPECT_EQ(c->ErrorNumber, 1671);
  VFree(c, wide.wide);
  Free(cell);
}

TEST_F(ArrayBuiltinTest, InitializeFromAnExtendersPlainAddresses) {
  resultants cell = Make(2);
  resultants v{};
  v.type = TF_ANSI;
  v.ansi = uint64_t("plain");
  // The last argument, 1, says that the value's text is a plain address and not a heap offset.
  ASSERT_EQ(ArrInitialize(c, &cell, &v, 1), 1);
  EXPECT_STREQ(HeapText(c, CellArray(&cell)->elements[1].ansi), "plain");
  Free(cell);
}

TEST(ArrayBuiltinHeap, FullHeapStopsTheCopies) {
  TestContext t(65536, 1 << 20);
  BDS *c = t.ctx();
  resultants cell{};
  // 40 copies of 40,000 characters need 1.6 million bytes, more than the 1 MiB heap gives, so the
  // copying must stop part of the way.
  ASSERT_EQ(CreateMyArray(c, &cell, 40, 0, 0, 0, 0, 0, 1), 1);
  ArrayHeader *a = CellArray(&cell);
  std::string text(40000, 'x');
  resultants onHeap{};
  onHeap.type = TF_ANSI;
  // Made before the heap is filled, because the insertion further down needs a text that already
  // lies on the heap.
  onHeap.ansi = HeapString(c, std::string(20000, 'y').c_str());
  resultants v{};
  v.type = TF_ANSI;
  v.ansi = uint64_t(text.c_str());
  c->ErrorNumber = 0;
  EXPECT_EQ(ArrInitialize(c, &cell, &v, 1), 0);
  EXPECT_EQ(c->ErrorNumber, 3096);
  // Counts the elements that got their copy. They must be a run from the start, and everything
  // after it still undefined.
  uint32_t set = 0;
  while (set < a->count && a->elements[set].type == TF_ANSI) ++set;
  EXPECT_GT(set, 0u);
  EXPECT_LT(set, a->count);
  for (uint32_t i = set; i < a->count; ++i) EXPECT_EQ(a->elements[i].type, 0u) << i;

  // An insertion puts the new array in place with the copies it could make.
  resultants row{};
  // The inserted row would need 30 copies of 20,000 characters from a heap that is nearly full.
  ASSERT_EQ(CreateMyArray(c, &row, 2, 30, 0, 0, 0, 0, 2), 1);
  c->ErrorNumber = 0;
  EXPECT_EQ(ArrayInsert(c, &row, 1, 1, &onHeap, 0, 4), 0);
  EXPECT_EQ(c->ErrorNumber, 3096);
  ArrayHeader *r = CellArray(&row);
  // The row was added although the call failed: the failure is told by the answer 0 and the error,
  // not by an unchanged array.
  EXPECT_EQ(r->dims[0], 3u);
  // Position 2 * 30 - 1 = 59 is the last element of the inserted row 1.
  EXPECT_EQ(r->elements[r->dims[1] * 2 - 1].type, 0u) << "the last inserted element stays undefined";
  FreeMyArray(c, &row.ansi, 1);
  FreeMyArray(c, &cell.ansi, 1);
}

TEST_F(ArrayBuiltinTest, InPlaceChangesBindTheArrayToAVariantOwner) {
  // The argument was made from the VARIANT a variable holds: afterwards the variable holds the array.
  struct {
    const char *name;
    std::function<int(resultants *)> call;
    std::vector<int> after;
  } cases[] = {
      {"ArrayReverse", [&](resultants *cell) { return ArrayReverse(c, cell, 0); }, {1, 0}},
      {"ArraySwapElements", [&](resultants *cell) { return ArraySwapElements(c, cell, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0); },
       {1, 0}},
      {"ArraySort", [&](resultants *cell) { return ArraySort(c, cell, 16, -1, -1, -1); }, {1, 0}},
      {"ArrayInsert", [&](resultants *cell) { return ArrayInsert(c, cell, 0, 1, nullptr, 0, 3); }, {-99, 0, 1}},
  };
  for (auto &k : cases) {
    resultants cell = Make(2);
    // The variable still holds a VARIANT while the argument cell holds an array. If the change did
    // not bind the array to the variable, the result would be lost with the argument.
    c->VarTable[3].value.type = TF_VARIANT;
    VariantInit(&c->VarTable[3].value.var);
    c->VarTable[3].value.var.vt = VT_I4;
    cell.ownerSlot = 3;
    cell.ownerScope = c->CurrentScope;
    c->ErrorNumber = 0;
    EXPECT_EQ(k.call(&cell), 1) << k.name;
    EXPECT_EQ(c->ErrorNumber, 0) << k.name;
    EXPECT_EQ(c->VarTable[3].value.type, TF_ARRAY) << k.name;
    EXPECT_EQ(c->VarTable[3].value.ansi, cell.ansi) << k.name;
    EXPECT_EQ(Ints(cell), k.after) << k.name;
    FreeMyArray(c, &c->VarTable[3].value.ansi, 0);
    FreeMyArray(c, &cell.ansi, 0);
    // Resets the slot completely, the VARIANT part included, before the next case fills it again.
    c->VarTable[3].value = StoredValue{};
  }
}

TEST_F(ArrayBuiltinTest, RedimKeepsElementsAtTheirSubscripts) {
  struct {
    uint32_t d1, d2;
    int32_t n1, n2;
    int count;
    uint32_t dims1, dims2;
    std::vector<int> after;
  } cases[] = {
      {2, 3, 3, 2, 3, 3, 2, {0, 1, 3, 4, -99, -99}},
      {4, 2, -1, 5, 3, 4, 5, {0, 1, -99, -99, -99, 2, 3, -99, -99, -99, 4, 5, -99, -99, -99, 6, 7, -99, -99, -99}},
      {3, 0, 3, 2, 3, 3, 2, {0, -99, 1, -99, 2, -99}},
  };
  for (auto &k : cases) {
    resultants cell = Make(k.d1, k.d2);
    c->ErrorNumber = 0;
    ASSERT_EQ(ArrayRedim(c, &cell, k.n1, k.n2, 0, 0, 0, 0, k.count), 1);
    const ArrayHeader *a = CellArray(&cell);
    EXPECT_EQ(a->dims[0], k.dims1);
    EXPECT_EQ(a->dims[1], k.dims2);
    EXPECT_EQ(Ints(cell), k.after) << k.d1 << " x " << k.d2;
    Free(cell);
  }
}

TEST_F(ArrayBuiltinTest, RedimOfAGrowableVector) {
  resultants cell = Make(10, 0, 0, ARRAY_GROWABLE);
  const ArrayHeader *block = CellArray(&cell);
  // 100 elements fit into the capacity of 155, so the block stays and only the size changes.
  ASSERT_EQ(ArrayRedim(c, &cell, 100, 0, 0, 0, 0, 0, 2), 1);
  EXPECT_EQ(CellArray(&cell), block) << "within the spare room";
  EXPECT_EQ(block->capacity, 155u);
  // 200 exceeds 155, so a new growable block is made, with 200 + 291 = 491 elements.
  ASSERT_EQ(ArrayRedim(c, &cell, 200, 0, 0, 0, 0, 0, 2), 1);
  EXPECT_EQ(CellArray(&cell)->capacity, 491u);
  EXPECT_EQ(CellArray(&cell)->flags & ARRAY_GROWABLE, ARRAY_GROWABLE);
  // Shrinking gives up the spare room and the growable flag together.
  ASSERT_EQ(ArrayRedim(c, &cell, 5, 0, 0, 0, 0, 0, 2), 1);
  EXPECT_EQ(CellArray(&cell)->flags & ARRAY_GROWABLE, 0);
  EXPECT_EQ(Ints(cell), (std::vector<int>{0, 1, 2, 3, 4}));
  Free(cell);
}

TEST_F(ArrayBuiltinTest, ReverseAlongEachDimension) {
  struct {
    int dimension;
    std::vector<int> order;
  } cases[] = {
      {0, {23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0}},
      {1, {12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
      {2, {8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3, 20, 21, 22, 23, 16, 17, 18, 19, 12, 13, 14, 15}},
      {3, {3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12, 19, 18, 17, 16, 23, 22, 21, 20}},
  };
  for (auto &k : cases) {
    // 2 blocks of 3 rows of 4. Dimension 0 reverses all 24 elements in a line, 1 exchanges the two
    // blocks, 2 reverses the rows inside each block and 3 the elements inside each row.
    resultants cell = Make(2, 3, 4);
    EXPECT_EQ(ArrayReverse(c, &cell, k.dimension), 1);
    EXPECT_EQ(Ints(cell), k.order) << "dimension " << k.dimension;
    Free(cell);
  }
}

TEST_F(ArrayBuiltinTest, SwapChecksOnlyThePosition) {
  resultants cell = Make(3, 3);
  c->ErrorNumber = 0;
  // Each subscript is not checked against its own size, only the resulting position. Position 5 is
  // swapped with (2, 2), position 8, and the 9s are ignored because the array has two dimensions.
  EXPECT_EQ(ArraySwapElements(c, &cell, 0, 5, 9, 9, 9, 2, 2, 0, 0, 0), 1) << "(0, 5) is position 5";
  EXPECT_EQ(Ints(cell), (std::vector<int>{0, 1, 2, 3, 4, 8, 6, 7, 5}));
  // (-1, 1) wraps to position 2^32 - 2, outside the array.
  EXPECT_EQ(ArraySwapElements(c, &cell, -1, 1, 0, 0, 0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(c->ErrorNumber, 1636);
  Free(cell);
}

TEST(ElementComparers, OrdinalOrder) {
  struct {
    const wchar_t *a, *b;
    int order;
  } cases[] = {{L"a", L"a", 0}, {L"a", L"b", -1}, {L"ab", L"a", 1}, {L"", L"a", -1},
               {L"Z", L"a", -1}, {L"\uffff", L"a", 1}, {L"10", L"9", -1}};
  // Texts are compared by code unit, with no regard to language: "Z" (90) comes before "a" (97),
  // and "10" before "9". The result is exactly -1, 0 or 1, and a prefix sorts before the longer
  // text.
  for (auto &k : cases) EXPECT_EQ(CompareOrdinalW(k.a, k.b), k.order) << k.a << " " << k.b;
}

TEST_F(ArrayBuiltinTest, ComparersOnCellsLeaveNoTextBehind) {
  uint64_t before = HeapFreeBytes(c);
  StoredValue ten{}, nine{}, abc{}, ABC{}, none{};
  ten.type = TF_INT;
  ten.i = 10;
  nine.type = TF_ANSI;
  nine.ansi = HeapString(c, "9");
  abc.type = TF_ANSI;
  abc.ansi = HeapString(c, "abc");
  ABC.type = TF_WIDE;
  ABC.wide = HeapStringW(c, L"ABC");
  // Taken once the cells own their texts, so a text made during a comparison and not freed would
  // show as a difference.
  const uint64_t held = HeapFreeBytes(c);
  constexpr uint32_t LT = KeywordId("<"), EQ = KeywordId("=="), GT = KeywordId(">");
  c->ErrorNumber = 0;
  // The same two cells compare in opposite ways: as numbers 10 is above 9, while as wide texts
  // "10" is below "9" because '1' comes before '9'.
  EXPECT_EQ(CompareElementsA(c, GT, &ten, &nine, 0, nullptr), 1) << "numbers numerically";
  EXPECT_EQ(CompareElementsW(c, LT, &ten, &nine, 0, &CompareOrdinalW), 1) << "texts in units";
  // The 1 asks for a comparison without regard to case; the same pair differs with 0. One cell is
  // ANSI and the other wide, so a conversion is needed too.
  EXPECT_EQ(CompareElementsA(c, EQ, &abc, &ABC, 1, nullptr), 1);
  EXPECT_EQ(CompareElementsA(c, EQ, &abc, &ABC, 0, nullptr), 0);
  EXPECT_EQ(CompareElementsW(c, GT, &abc, &ABC, 0, &CompareOrdinalW), 1);
  EXPECT_EQ(c->ErrorNumber, 0);
  EXPECT_EQ(HeapFreeBytes(c), held) << "conversions are freed, the cells' own texts kept";
  EXPECT_STREQ(HeapText(c, abc.ansi), "abc");
  for (auto compare : {0, 1}) {
    c->ErrorNumber = 0;
    // The undefined cell stands on the left in one call and on the right in the other; either side
    // must raise 1640.
    EXPECT_EQ(compare ? CompareElementsW(c, EQ, &none, &ten, 0, &CompareOrdinalW)
                      : CompareElementsA(c, EQ, &ten, &none, 0, nullptr),
              0);
    EXPECT_EQ(c->ErrorNumber, 1640);
  }
  VFree(c, nine.ansi);
  VFree(c, abc.ansi);
  VFree(c, ABC.wide);
  EXPECT_EQ(HeapFreeBytes(c), before);
}

TEST_F(ArrayBuiltinTest, SortKeepsAPendingErrorAndLeavesNoTextBehind) {
  resultants cell = Make(50);
  ArrayHeader *a = CellArray(&cell);
  for (uint32_t i = 0; i < a->count; ++i) {
    a->elements[i].type = TF_ANSI;
    // 37 and 50 have no common factor, so the texts are the numbers 0 to 49, each once, in mixed
    // order.
    a->elements[i].ansi = HeapString(c, std::to_string((i * 37) % 50).c_str());
  }
  const uint64_t before = HeapFreeBytes(c);
  c->ErrorNumber = 1234;
  EXPECT_EQ(ArraySort(c, &cell, 4, -1, -1, -1), 1);
  EXPECT_EQ(c->ErrorNumber, 1234) << "the pending error is put back";
  EXPECT_EQ(HeapFreeBytes(c), before);
  // Numeric order puts "2" before "10", so text i must be the number i. A plain text sort would
  // fail here.
  for (uint32_t i = 0; i < a->count; ++i) EXPECT_STREQ(HeapText(c, a->elements[i].ansi), std::to_string(i).c_str());
  c->ErrorNumber = 1234;
  EXPECT_EQ(ArraySort(c, &cell, 2, -1, -1, -1), 1);
  EXPECT_EQ(c->ErrorNumber, 1832) << "an error of its own replaces it";
  resultants sought{};
  InitTemp(&sought);
  sought.type = TF_ANSI;
  sought.ansi = HeapString(c, "17");
  c->ErrorNumber = 0;
  // Text "17" is still at index 17, so the refused sort in between did not disturb the order.
  EXPECT_EQ(ArraySearch(c, &cell, &sought, 4, -1, -1, -1), 17);
  EXPECT_EQ(ArraySearch(c, &cell, &sought, 0, -1, -1, -1), 17);
  VFree(c, sought.ansi);
  Free(cell);
}

TEST_F(ArrayBuiltinTest, SortedRowsAgreeWithTheComparison) {
  // Many rows with repeated keys: ascending and descending order of whole rows.
  resultants cell = Make(200, 2);
  ArrayHeader *a = CellArray(&cell);
  for (uint32_t r = 0; r < 200; ++r) {
    // Only 61 different keys for 200 rows, so there are many equal ones. Column 1 holds the row's
    // first position and identifies the row after sorting.
    a->elements[2 * r].i = int32_t((r * 7919) % 61);
    a->elements[2 * r + 1].i = int32_t(r);
  }
  for (int descending : {0, 1}) {
    // Set beforehand because a sort that takes any nonzero error number for a failed comparison
    // would stop at once.
    c->ErrorNumber = 77;
    ASSERT_EQ(SortArrayRows(c, CellArray(&cell), 0, 199, 0, 2, !descending, &CompareElementsA, nullptr), 1);
    EXPECT_EQ(c->ErrorNumber, 77) << "a pending error is no failed comparison";
    std::vector<int> seen(200, 0);
    for (uint32_t r = 0; r < 200; ++r) {
      int key = a->elements[2 * r].i, row = a->elements[2 * r + 1].i;
      // The key can be computed again from the row number, so a key that was separated from its
      // row is found.
      EXPECT_EQ(key, int((row * 7919) % 61)) << "rows move whole";
      ++seen[row];
      if (r) {
        int previous = a->elements[2 * (r - 1)].i;
        // Equal neighbours pass in both directions; the order among equal keys is left open.
        EXPECT_TRUE(descending ? previous >= key : previous <= key) << r;
      }
    }
    // Each of the 200 row numbers must turn up exactly once, so no row was lost or doubled by an
    // exchange.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 200);
  }
  Free(cell);
}

TEST_F(ArrayBuiltinTest, LocateStartsAtTheStartSubscripts) {
  resultants cell = Make(2, 3);
  resultants four = IntValue(4), result{};
  InitTemp(&result);
  ArrayLocate(c, &result, &cell, &four, 0, 0, 0, 0, 0, 2);
  // The value 4 is at position 4 of the 2 by 3 array, which is subscripts (1, 1). The result array
  // has one element for each dimension.
  EXPECT_EQ(Ints(result), (std::vector<int>{1, 1}));
  FreeMyArray(c, &result.ansi, 1);
  InitTemp(&result);
  // The search starts at (1, 2), position 5, behind the match. Finding nothing gives -1 in every
  // place.
  ArrayLocate(c, &result, &cell, &four, 1, 2, 0, 0, 0, 4);
  EXPECT_EQ(Ints(result), (std::vector<int>{-1, -1}));
  FreeMyArray(c, &result.ansi, 1);
  Free(cell);
}

TEST(VariantArrays, ArrInfoOfASafeArray) {
  TestContext t;
  BDS *c = t.ctx();
  // Each bound is a count followed by a lower bound. The second one starts at 1, so a size worked
  // out from the upper bound alone would be wrong.
  SAFEARRAYBOUND bounds[6] = {{2, 0}, {3, 1}, {4, 0}, {1, 0}, {1, 0}, {1, 0}};
  resultants cell{};
  InitTemp(&cell);
  cell.type = TF_VARIANT;
  cell.var.vt = VT_ARRAY | VT_I4;
  cell.var.parray = SafeArrayCreate(VT_I4, 2, bounds);
  ASSERT_NE(cell.var.parray, nullptr);
  struct {
    int32_t request, answer;
  } cases[] = {{-3, 0}, {-2, 1}, {-1, 1}, {0, 2}, {1, 3}, {2, 2}, {3, 0}, {6, 6}};
  c->ErrorNumber = 0;
  for (auto &k : cases) EXPECT_EQ(ArrInfo(c, &cell, k.request), k.answer) << k.request;
  EXPECT_EQ(c->ErrorNumber, 0);
  EXPECT_EQ(ArrInfo(c, &cell, 7), 0);
  EXPECT_EQ(c->ErrorNumber, 1642);
  // The cell only borrows the array, so the test destroys it, and does so before the pointer is
  // overwritten.
  SafeArrayDestroy(cell.var.parray);

  // This time all six bounds are used, one dimension more than script arrays can have.
  cell.var.parray = SafeArrayCreate(VT_I4, 6, bounds);
  ASSERT_NE(cell.var.parray, nullptr);
  c->ErrorNumber = 0;
  EXPECT_EQ(ArrInfo(c, &cell, -1), 0);
  EXPECT_EQ(c->ErrorNumber, 0) << "more than five dimensions: no error for request -1";
  EXPECT_EQ(ArrInfo(c, &cell, 0), 0);
  // Unlike request -1, which only asks a question and answers 0, request 0 reports the excess
  // dimensions as error 1726.
  EXPECT_EQ(c->ErrorNumber, 1726);
  SafeArrayDestroy(cell.var.parray);
}

}  // namespace
