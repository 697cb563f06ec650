// Array holders across statements: copies, function results and dropped variables leave the
// holder count where it belongs, so arrays are freed when the last holder goes.
#include <gtest/gtest.h>
#include "builtins/data/arrays.h"
#include "tests/unit/script_runner.h"

namespace {

uint32_t Holders(BDS *c, const char *name) {
  int slot = FindVarSlot(c, name);
  if (slot < 0) return 0;
  const ArrayHeader *a = CellArray(&c->VarTable[slot].value);
  return a ? a->holders : 0;
}

TEST(ArrayHolders, CopiesInALoopDoNotPileUp) {
  ScriptRunner r;
  ASSERT_EQ(r.Run("a = ArrDimension(5)\nn = 0\nWhile n < 50\n  b = a\n  n = n + 1\nEndWhile\n"), 1);
  BDS *c = r.ctx();
  EXPECT_EQ(c->ErrorNumber, 0);
  uint32_t both = Holders(c, "a");
  EXPECT_EQ(both, Holders(c, "b"));
  EXPECT_LE(both, 4u) << "the block itself and two variables";
}

TEST(ArrayHolders, ExpressionStatementsGiveTheirReferenceBack) {
  ScriptRunner r;
  ASSERT_EQ(r.Run("a = ArrDimension(5)\nn = 0\nWhile n < 50\n  a\n  n = n + 1\nEndWhile\n"), 1);
  EXPECT_LE(Holders(r.ctx(), "a"), 3u);
}

}  // namespace
