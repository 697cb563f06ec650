// Variable scopes: making, switching, restoring and freeing the tables of user-defined functions.
#include <gtest/gtest.h>
#include "builtins/data/arrays.h"
#include "engine/scopes.h"
#include "engine/string_heap.h"
#include "engine/variables.h"
#include "tests/unit/test_support.h"
#include <string>
#include <vector>

namespace {

// Each test gets its own context in t, and the tables it makes are scopes of that context. A test
// may leave function tables behind at its end, because TearDown frees the whole function range
// while t is still alive.
class ScopesTest : public ::testing::Test {
 protected:
  TestContext t;
  // Members are initialised in declaration order, so t has to stay above c, which borrows its
  // pointer.
  BDS *c = t.ctx();
  void TearDown() override {
    for (uint16_t id = FIRST_FUNCTION_SCOPE; id <= LAST_FUNCTION_SCOPE; ++id) FreeVarTable(c, id);
  }
  std::string Var(const char *name) {
    char buf[256];
    return GetVarAsText(c, name, buf, sizeof buf) ? std::string(buf) : std::string("<none>");
  }
};

TEST_F(ScopesTest, NewTablesTakeTheFirstFreeScopeUpToOneHundred) {
  std::vector<uint16_t> ids;
  for (int i = 0; i < 100; ++i) ids.push_back(NewVarTable(c, 50));
  // Index 0 holds scope 1: scope 0 belongs to the host, and 0 is also the answer when no scope is
  // free.
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ids[i], i + 1);
  EXPECT_EQ(NewVarTable(c, 50), 0) << "a 101st table";
  // With scopes 1 to 100 taken, 37 is the one gap, so the next table can go nowhere else.
  ASSERT_EQ(FreeVarTable(c, 37), 1);
  EXPECT_EQ(c->Scopes[37].handle, nullptr);
  EXPECT_EQ(NewVarTable(c, 50), 37) << "a freed scope is taken again";
}

TEST_F(ScopesTest, NewTableEntryHasItsOwnIdentity) {
  // Read before the tables are made: the first takes this value as its serial, the second the
  // value plus 1, and the counter ends 2 higher.
  const uint32_t counter = c->SerialCounter;
  uint16_t a = NewVarTable(c, 20), b = NewVarTable(c, 30);
  ASSERT_TRUE(a && b);
  const VarScope &sa = c->Scopes[a], &sb = c->Scopes[b];
  EXPECT_EQ(sa.id, a);
  EXPECT_EQ(sa.serial, counter);
  EXPECT_EQ(sb.serial, counter + 1);
  EXPECT_EQ(c->SerialCounter, counter + 2);
  EXPECT_EQ(sa.capacity, 20);
  EXPECT_EQ(sa.used, 0);
  EXPECT_EQ(sa.mark, NO_SLOT);
  EXPECT_NE(sa.tick, 0u);
  EXPECT_GE(GlobalSize(sa.handle), 20 * sizeof(VarSlot));
  EXPECT_EQ(c->CurrentScope, 0) << "a new table is not made current";
}

// The memory of an ended function's table is used again by the next table of that scope: it
// starts empty all the same.
TEST_F(ScopesTest, NextTableOfAScopeStartsEmpty) {
  uint16_t id = NewVarTable(c, 30);
  SavedVarTable saved;
  ASSERT_EQ(SwitchVarTable(c, id, &saved), 1);
  // Slot 0 is kept out of use: a new table starts with count 0, and raising it to 1 makes the
  // variables begin at slot 1.
  c->VarTableUsed = 1;
  for (int i = 0; i < 20; ++i) SetVarByName(c, ("v" + std::to_string(i)).c_str(), nullptr, i, TF_INT);
  ASSERT_EQ(RestoreVarTable(c, &saved), 1);
  ASSERT_EQ(FreeVarTable(c, id), 1);
  // The same size, a smaller and a larger one than the 30 slots used before, so leftovers would
  // show whether the memory still fits or has to grow. Freeing at the end of a pass makes the same
  // id the first free scope again.
  for (uint16_t capacity : {uint16_t(30), uint16_t(10), uint16_t(60)}) {
    ASSERT_EQ(NewVarTable(c, capacity), id);
    const auto *table = static_cast<const VarSlot *>(GlobalLock(c->Scopes[id].handle));
    ASSERT_NE(table, nullptr);
    ASSERT_GE(GlobalSize(c->Scopes[id].handle), capacity * sizeof(VarSlot));
    for (int i = 0; i < capacity; ++i) {
      EXPECT_EQ(table[i].value.type, 0u) << capacity << " slot " << i;
      EXPECT_EQ(table[i].name[0], 0) << capacity << " slot " << i;
    }
    GlobalUnlock(c->Scopes[id].handle);
    ASSERT_EQ(FreeVarTable(c, id), 1);
  }
}

TEST_F(ScopesTest, FreeRefusesScopesOutsideTheFunctionRange) {
  EXPECT_EQ(FreeVarTable(c, 0), 0);
  EXPECT_EQ(FreeVarTable(c, 101), 0);
  EXPECT_NE(c->Scopes[0].handle, nullptr) << "the host's table stays";
}

TEST_F(ScopesTest, SwitchAndRestoreKeepEachTablesVariables) {
  SetVarByName(c, "x", "main", 0, TF_ANSI);
  const uint16_t mainUsed = c->VarTableUsed;
  const HGLOBAL mainHandle = c->VarTableHandle;
  uint16_t id = NewVarTable(c, 40);
  SavedVarTable saved;
  // saved describes the table being left, not the one entered; RestoreVarTable needs it to come
  // back.
  ASSERT_EQ(SwitchVarTable(c, id, &saved), 1);
  EXPECT_EQ(saved.scope, 0);
  EXPECT_EQ(saved.handle, mainHandle);
  EXPECT_EQ(c->CurrentScope, id);
  // The context holds its own copies of the entry's fields. The used count changes while a table
  // is current, so leaving the table has to write it back to the entry.
  EXPECT_EQ(c->VarTableHandle, c->Scopes[id].handle);
  EXPECT_EQ(c->VarTableCapacity, 40);
  EXPECT_EQ(c->CurrentSerial, c->Scopes[id].serial);
  EXPECT_EQ(c->CurrentTick, c->Scopes[id].tick);
  EXPECT_EQ(c->VarTableUsed, 0);
  EXPECT_EQ(c->Scopes[0].used, mainUsed) << "the count of the table left goes into its entry";
  EXPECT_EQ(Var("x"), "<none>");
  c->VarTableUsed = 1;
  SetVarByName(c, "x", "function", 0, TF_ANSI);
  SetVarByName(c, "y", nullptr, 7, TF_INT);
  const uint16_t functionUsed = c->VarTableUsed;

  ASSERT_EQ(RestoreVarTable(c, &saved), 1);
  EXPECT_EQ(c->CurrentScope, 0);
  EXPECT_EQ(c->VarTableHandle, mainHandle);
  EXPECT_EQ(c->VarTableUsed, mainUsed);
  EXPECT_EQ(c->Scopes[id].used, functionUsed);
  EXPECT_EQ(Var("x"), "main");
  EXPECT_EQ(Var("y"), "<none>");

  ASSERT_EQ(SwitchVarTable(c, id, &saved), 1);
  EXPECT_EQ(Var("x"), "function");
  EXPECT_EQ(Var("y"), "7");
  // Values are freed through c->VarTable, so this must come before the restore, while the
  // function's table is still the current one.
  for (int i = 1; i < c->VarTableUsed; ++i) FreeValue(c, &c->VarTable[i].value, uint16_t(i), CELL_SLOT);
  ASSERT_EQ(RestoreVarTable(c, &saved), 1);
}

TEST_F(ScopesTest, SwitchRefusesMissingScopesAndChangesNothing) {
  const HGLOBAL handle = c->VarTableHandle;
  VarSlot *table = c->VarTable;
  SavedVarTable saved;
  // 101 and 500 lie beyond the last scope; 5 is in range, but no table was made for it.
  for (uint16_t id : {uint16_t(101), uint16_t(500), uint16_t(5)}) {
    EXPECT_EQ(SwitchVarTable(c, id, &saved), 0) << id;
    EXPECT_EQ(c->CurrentScope, 0);
    EXPECT_EQ(c->VarTableHandle, handle);
    EXPECT_EQ(c->VarTable, table);
  }
}

TEST_F(ScopesTest, NestedSwitchesUnwindInOrder) {
  uint16_t a = NewVarTable(c, 10), b = NewVarTable(c, 10);
  SavedVarTable toA, toB, toMain;
  ASSERT_EQ(SwitchVarTable(c, a, &toA), 1);
  ASSERT_EQ(SwitchVarTable(c, b, &toB), 1);
  EXPECT_EQ(toB.scope, a);
  // The saves now form a chain: toA holds scope 0, toB holds a, toMain holds b. Restoring in
  // reverse gives b, a, 0.
  ASSERT_EQ(SwitchVarTable(c, 0, &toMain), 1) << "back to the host's table from a function's";
  EXPECT_EQ(c->CurrentScope, 0);
  EXPECT_EQ(toMain.scope, b);
  ASSERT_EQ(RestoreVarTable(c, &toMain), 1);
  EXPECT_EQ(c->CurrentScope, b);
  ASSERT_EQ(RestoreVarTable(c, &toB), 1);
  EXPECT_EQ(c->CurrentScope, a);
  ASSERT_EQ(RestoreVarTable(c, &toA), 1);
  EXPECT_EQ(c->CurrentScope, 0);
  EXPECT_NE(c->VarTable, nullptr);
}

// A pointer names its table by scope, handle, serial and tick: once the function's table is gone
// and its scope is used again, the old pointer is refused.
TEST_F(ScopesTest, PointerIntoAnEndedTableIsRefused) {
  uint16_t id = NewVarTable(c, 10);
  SavedVarTable saved;
  ASSERT_EQ(SwitchVarTable(c, id, &saved), 1);
  c->VarTableUsed = 1;
  SetVarByName(c, "v", nullptr, 1, TF_INT);
  char pointer[VAR_POINTER_MAX + 1];
  MakeVarPointerText(c, "v", pointer);
  ASSERT_EQ(RestoreVarTable(c, &saved), 1);
  VarPointer p;
  char name[VARNAMESIZE + 1];
  EXPECT_EQ(ParseVarPointer(c, pointer, &p, name), 1);
  FreeVarTable(c, id);
  EXPECT_EQ(ParseVarPointer(c, pointer, &p, name), 0);
  EXPECT_EQ(c->ErrorNumber, 3814);
  // Cleared so that the second 3814 can come from the second refusal alone.
  c->ErrorNumber = 0;
  // The same scope number comes back, so the number by itself cannot tell the new table from the
  // old.
  ASSERT_EQ(NewVarTable(c, 10), id);
  EXPECT_EQ(ParseVarPointer(c, pointer, &p, name), 0) << "the renewed entry has another serial";
  EXPECT_EQ(c->ErrorNumber, 3814);
}

// The pointer services reach another scope's table and leave the current one as it was.
TEST_F(ScopesTest, PointerServicesReachAnotherTable) {
  uint16_t id = NewVarTable(c, 10);
  SavedVarTable saved;
  ASSERT_EQ(SwitchVarTable(c, id, &saved), 1);
  c->VarTableUsed = 1;
  char pointer[VAR_POINTER_MAX + 1];
  MakeVarPointerText(c, "target", pointer);
  ASSERT_EQ(RestoreVarTable(c, &saved), 1);

  resultants value;
  InitValue(c, &value, CELL_TEMP, 0);
  ASSERT_EQ(SetValueText(c, &value, "through the pointer"), 1);
  // Called with scope 0 current: the value has to land in the pointer's table without a lasting
  // switch, which the next two checks confirm.
  EXPECT_EQ(SetViaPointer(c, pointer, &value), 1);
  EXPECT_EQ(c->CurrentScope, 0);
  EXPECT_EQ(Var("target"), "<none>") << "the variable lives in the other table";
  resultants read;
  InitValue(c, &read, CELL_TEMP, 0);
  GetViaPointer(c, &read, pointer);
  ASSERT_EQ(c->ErrorNumber, 0);
  EXPECT_STREQ(HeapText(c, read.ansi), "through the pointer");
  EXPECT_EQ(read.ownerScope, id);
  FreeValue(c, &read, NO_SLOT, CELL_TEMP);
  EXPECT_EQ(IsArrayPointer(c, pointer), 0);
  EXPECT_EQ(IsArrayPointer(c, "#VAR$PTR# not one"), 0);
  EXPECT_EQ(c->ErrorNumber, 0);

  ASSERT_EQ(SwitchVarTable(c, id, &saved), 1);
  // Slots are numbered within a table, so the search needs the function's table current. The
  // number is used again after a later switch, as no variable is added in between.
  int slot = FindVarSlot(c, "target");
  ASSERT_GE(slot, 0);
  // The text has to be freed before the array takes over the slot, or its memory would lose its
  // owner.
  FreeValue(c, &c->VarTable[slot].value, uint16_t(slot), CELL_SLOT);
  CreateMyArray(c, &c->VarTable[slot].value, 3, 0, 0, 0, 0, 0, 1);
  ASSERT_EQ(RestoreVarTable(c, &saved), 1);
  EXPECT_EQ(IsArrayPointer(c, pointer), 1);
  EXPECT_EQ(c->CurrentScope, 0);
  ASSERT_EQ(SwitchVarTable(c, id, &saved), 1);
  FreeValue(c, &c->VarTable[slot].value, uint16_t(slot), CELL_SLOT);
  ASSERT_EQ(RestoreVarTable(c, &saved), 1);
  FreeValue(c, &value, NO_SLOT, CELL_TEMP);
}

}  // namespace
