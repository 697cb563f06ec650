// Array storage: creation rules, holders and release, element positions, block replacement,
// binding to the owning variable, subscript-then-dot and element texts.
#include <gtest/gtest.h>
#include "builtins/data/arrays.h"
#include "builtins/data/maps.h"
#include "engine/string_heap.h"
#include "engine/user_functions.h"
#include "tests/unit/test_support.h"
#include <cstring>
#include <string>
#include <vector>

namespace {

uint64_t HeapStringW(BDS *c, const wchar_t *s) {
  size_t bytes = (wcslen(s) + 1) * sizeof(wchar_t);
  uint64_t off = VMalloc(c, bytes);
  memcpy(c->HeapBase + off, s, bytes);
  return off;
}

uint32_t LockCount(const void *header) { return GlobalFlags(GlobalHandle(header)) & GMEM_LOCKCOUNT; }

// A context whose host table is current, as during a run.
class ArrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    c = t.ctx();
    c->VarTable = static_cast<VarSlot *>(GlobalLock(t.table()));
    c->VarTableUsed = 10;
  }
  void TearDown() override {
    for (HGLOBAL h : extraTables) GlobalFree(h);
    GlobalUnlock(t.table());
    c->VarTable = nullptr;
  }
  // A variable slot that takes the array in the cell, as the value-store paths do.
  void Hold(int slot, const StoredValue &cell) {
    c->VarTable[slot].value.type = TF_ARRAY;
    c->VarTable[slot].value.ansi = cell.ansi;
    AddArrayHolder(c, reinterpret_cast<void *>(cell.ansi));
  }
  // Registers a further variable table as scope id.
  VarSlot *AddScope(uint16_t id, uint16_t capacity, uint16_t used) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(VarSlot) * capacity);
    extraTables.push_back(h);
    VarScope &s = c->Scopes[id];
    s.id = id;
    s.handle = h;
    s.capacity = capacity;
    s.used = used;
    return static_cast<VarSlot *>(GlobalLock(h));
  }
  TestContext t;
  BDS *c = nullptr;
  std::vector<HGLOBAL> extraTables;
};

ArrayHeader *Header(const StoredValue &cell) { return reinterpret_cast<ArrayHeader *>(cell.ansi); }

struct CreateCase {
  const char *name;
  uint32_t d[5];
  int32_t count;
  uint8_t flags;
  int result;
  uint16_t error;
  uint8_t dimCount;
  uint32_t elements, capacity;
};

TEST_F(ArrayTest, CreationRules) {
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
    ASSERT_EQ(cell.type, TF_ARRAY);
    ArrayHeader *a = Header(cell);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->dimCount, k.dimCount);
    EXPECT_EQ(a->flags, k.flags);
    EXPECT_EQ(a->count, k.elements);
    EXPECT_EQ(a->capacity, k.capacity);
    EXPECT_EQ(a->areaSize, k.capacity * 56);
    EXPECT_EQ(reinterpret_cast<uint8_t *>(a->elements), reinterpret_cast<uint8_t *>(a) + 56);
    EXPECT_EQ(a->holders, 1u);
    EXPECT_EQ(LockCount(a), 1u);
    EXPECT_GE(GlobalSize(GlobalHandle(a)), 56u + 56u * k.capacity);
    for (int d = 0; d < 5; ++d) EXPECT_EQ(a->dims[d], d < k.dimCount ? k.d[d] : 0u) << "dimension " << d;
    EXPECT_NE(a->stamp, 0u);
    for (uint32_t i = 0; i < a->capacity; ++i) ASSERT_EQ(a->elements[i].type, 0u) << "element " << i;
    EXPECT_EQ(FreeMyArray(c, &cell.ansi, 0), k.dimCount ? 1 : 0);
    EXPECT_EQ(cell.ansi, 0u);
  }
}

TEST_F(ArrayTest, HeaderIsReadAtFixedOffsets) {
  StoredValue cell{};
  ASSERT_EQ(CreateMyArray(c, &cell, 4, 5, 0, 0, 0, 0, 2), 1);
  const uint8_t *b = reinterpret_cast<const uint8_t *>(cell.ansi);
  uint32_t u;
  memcpy(&u, b + 0, 4);
  EXPECT_EQ(u, 4u);
  memcpy(&u, b + 4, 4);
  EXPECT_EQ(u, 5u);
  EXPECT_EQ(b[20], 2);
  uint64_t area;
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
  EXPECT_EQ(a->holders, 3u);
  EXPECT_EQ(FreeMyArray(c, &c->VarTable[1].value.ansi, 0), 1);
  EXPECT_EQ(c->VarTable[2].value.ansi, uint64_t(a)) << "the second variable keeps the array";
  EXPECT_EQ(a->holders, 2u);
  EXPECT_EQ(a->count, 3u);
  EXPECT_EQ(FreeMyArray(c, &c->VarTable[2].value.ansi, 0), 1);
  EXPECT_EQ(c->VarTable[2].value.ansi, 0u);
}

TEST_F(ArrayTest, HoldersAreNotLimitedByTheLockCount) {
  StoredValue made{};
  ASSERT_EQ(CreateMyArray(c, &made, 2, 0, 0, 0, 0, 0, 1), 1);
  ArrayHeader *a = Header(made);
  const int holders = 600;
  for (int i = 0; i < holders; ++i) AddArrayHolder(c, a);
  EXPECT_EQ(a->holders, uint32_t(holders + 1));
  EXPECT_EQ(LockCount(a), 1u) << "holders do not lock the block";
  for (int i = 0; i < holders - 1; ++i) {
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
  a->elements[3].type = TF_WIDE;
  a->elements[3].wide = HeapStringW(c, L"last element");
  a->elements[1].type = TF_INT;
  a->elements[1].i = 5;
  EXPECT_LT(HeapFreeBytes(c), before);
  EXPECT_EQ(FreeMyArray(c, &made.ansi, 0), 1);
  EXPECT_EQ(HeapFreeBytes(c), before);
}

TEST_F(ArrayTest, CopyElementValueForms) {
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
  VFree(c, e.ansi);
  VFree(c, e.wide);

  // Texts handed over by extenders are plain addresses.
  const char plain[] = "outside the heap";
  const wchar_t plainW[] = L"wide outside";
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
  nw->stamp = old->stamp;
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
  UdfRecord idle{}, running{};
  resultants cells[4]{};
  for (resultants &cell : cells) {
    cell.type = TF_ARRAY;
    cell.ansi = made.ansi;
  }
  running.parameterCount = 2;
  running.arguments = cells;
  c->UdfRecords[0] = &idle;
  c->UdfRecords[1] = &running;
  c->UdfCount = 2;
  RepointArrayReferences(c, Header(grown), Header(made));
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
  arg.ownerSlot = 2;
  arg.ownerScope = c->CurrentScope;
  EXPECT_EQ(BindArrayToOwnerVariable(c, &arg), 1);
  EXPECT_EQ(c->VarTable[2].value.type, TF_ARRAY);
  EXPECT_EQ(c->VarTable[2].value.ansi, uint64_t(a));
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
  arg.ownerScope = 50;
  EXPECT_EQ(BindArrayToOwnerVariable(c, &arg), 0);
  EXPECT_EQ(c->ErrorNumber, 3815);
  FreeMyArray(c, &made.ansi, 1);
}

TEST(SubscriptThenDot, Cases) {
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
  a->elements[5].type = TF_ANSI;
  a->elements[5].ansi = HeapString(c, "last");
  a->elements[1].type = TF_INT;
  a->elements[1].i = -42;
  a->elements[2].type = TF_WIDE;
  a->elements[2].wide = HeapStringW(c, L"wide only");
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
    memset(buf, 'z', sizeof buf);
    EXPECT_EQ(ArrayElementToText(c, 4, k.subscripts, buf, sizeof buf), k.result) << k.subscripts;
    EXPECT_STREQ(buf, k.text) << k.subscripts;
  }
  char small[3];
  EXPECT_EQ(ArrayElementToText(c, 4, "1,2", small, sizeof small), 1);
  EXPECT_STREQ(small, "la");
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
    ASSERT_EQ(MapLookupString(c, a, key.c_str(), &v), 0);
    uint64_t k = HeapString(c, key.c_str());
    ASSERT_EQ(MapAddOwnedKey(c, a, &k, &v), 1);
    v->type = TF_ANSI;
    v->ansi = HeapString(c, "value");
  }
  EXPECT_EQ(a->count, 20u);
  EXPECT_EQ(FreeMyArray(c, &m.ansi, 0), 1);
  EXPECT_EQ(HeapFreeBytes(c), before);
}

}  // namespace
