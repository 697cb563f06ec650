// The argument records of protocol-2 and -3 extenders: plain values, array copies and their errors,
// and the write-back of changed elements.
#include <gtest/gtest.h>
#include <cstring>
#include "builtins/data/arrays.h"
#include "engine/string_heap.h"
#include "host/extender_args.h"
#include "tests/unit/test_support.h"

namespace {

// The cells and records start zeroed, and a type of 0 marks the first unused entry. An array made
// by MakeArray belongs to the test, which must free it with FreeMyArray.
class ExtenderArgs : public ::testing::Test {
 protected:
  TestContext t;
  // Initialised from t, so it must stay declared after it.
  BDS *c = t.ctx();
  StoredValue cells[16] = {};
  ExtenderArgRecord records[16] = {};
  StoredValue MakeArray(uint32_t d1, uint32_t d2 = 0) {
    StoredValue a = {};
    EXPECT_EQ(CreateMyArray(c, &a, d1, d2, 0, 0, 0, 0, d2 ? 2 : 1), 1);
    return a;
  }
};

TEST_F(ExtenderArgs, PlainValuesKeepTheirTypes) {
  const char *text = "abc";
  // Both flags are set and the two numbers differ, so the test shows that each is carried over by
  // itself.
  cells[0] = {{}, 2.5, 7, TF_FLOAT | TF_INT, 0, 0};
  cells[1].type = TF_ANSI;
  cells[1].ansi = reinterpret_cast<uint64_t>(text);
  ASSERT_EQ(CellsToExtArgs(c, cells, records), 1);
  EXPECT_EQ(records[0].type, uint32_t(TF_FLOAT | TF_INT));
  EXPECT_EQ(records[0].f, 2.5);
  EXPECT_EQ(records[0].i, 7);
  EXPECT_EQ(records[1].type, uint32_t(TF_ANSI));
  // Compares addresses: the text is passed on without being copied.
  EXPECT_EQ(reinterpret_cast<const char *>(records[1].pointer), text);
  EXPECT_EQ(records[2].type, 0u);
}

TEST_F(ExtenderArgs, ArrayCopyAndWriteBack) {
  // 2 by 3 gives elements 0 to 5 in one flat block; 4 and 5 are the last two.
  cells[0] = MakeArray(2, 3);
  ArrayHeader *a = CellArray(&cells[0]);
  a->elements[4].type = TF_INT;
  a->elements[4].i = 5;
  a->elements[5].type = TF_WIDE;
  a->elements[5].wide = HeapStringW(c, L"wide");
  ASSERT_EQ(CellsToExtArgs(c, cells, records), 1);
  // A reference onto the same record, so the later check of block sees what CopyBackExtArgs
  // changed.
  const auto &form = reinterpret_cast<const ExtenderArrayForm &>(records[0]);
  EXPECT_EQ(records[0].type, uint32_t(TF_ARRAY));
  EXPECT_EQ(form.dims[0], 2);
  EXPECT_EQ(form.dims[1], 3);
  EXPECT_EQ(form.dimCount, 2);
  auto *copy = reinterpret_cast<ExtenderArgRecord *>(form.block);
  EXPECT_EQ(copy[4].i, 5);
  ASSERT_EQ(copy[5].type, uint32_t(TF_ANSI));   // UTF-16 elements go as ANSI heap texts
  EXPECT_STREQ(HeapText(c, copy[5].pointer), "wide");
  // These writes stand in for the extender changing its copy during the call.
  copy[4].i = 6;
  copy[0].type = TF_FLOAT;
  copy[0].f = 1.5;
  CopyBackExtArgs(c, cells, records);
  EXPECT_EQ(a->elements[4].i, 6);
  EXPECT_EQ(a->elements[0].type, uint32_t(TF_FLOAT));
  EXPECT_EQ(a->elements[0].f, 1.5);
  // The extender left this element alone, yet it is read as ANSI text now, since that is the form
  // its copy had.
  EXPECT_STREQ(HeapText(c, a->elements[5].ansi), "wide");
  EXPECT_EQ(form.block, 0u);   // freed
  FreeMyArray(c, &cells[0].ansi, 1);
}

// An array whose shape changed during the call is not written back.
TEST_F(ExtenderArgs, ReshapedArrayIsNotWrittenBack) {
  cells[0] = MakeArray(3);
  ASSERT_EQ(CellsToExtArgs(c, cells, records), 1);
  auto *copy = reinterpret_cast<ExtenderArgRecord *>(reinterpret_cast<ExtenderArrayForm &>(records[0]).block);
  copy[0] = {0, 9, TF_INT, 0};
  StoredValue other = MakeArray(4);
  // Puts an array of 4 elements where the copy was made from 3; the changed value 9 must then not
  // arrive in it.
  std::swap(cells[0], other);
  CopyBackExtArgs(c, cells, records);
  EXPECT_EQ(CellArray(&cells[0])->elements[0].i, 0);
  FreeMyArray(c, &cells[0].ansi, 1);
  // After the swap this holds the first array, so both need freeing.
  FreeMyArray(c, &other.ansi, 1);
}

TEST_F(ExtenderArgs, ArrayErrors) {
  struct Case {
    uint32_t d1;
    bool embedded;
    uint16_t error;
  } cases[] = {{70000, false, 1730}, {2, true, 3647}};
  for (const Case &k : cases) {
    memset(cells, 0, sizeof cells);
    cells[0] = MakeArray(k.d1);
    StoredValue inner = {};
    if (k.embedded) {
      inner = MakeArray(1);
      CellArray(&cells[0])->elements[1] = inner;
    }
    // Keeps the number of the case before from passing for this one's.
    c->ErrorNumber = 0;
    EXPECT_EQ(CellsToExtArgs(c, cells, records), 0);
    EXPECT_EQ(c->ErrorNumber, k.error);
    // Needed after a failed conversion too.
    FreeExtArgs(records);
    // The element is cleared first, so the outer array no longer refers to the inner one when each
    // is freed.
    if (k.embedded) CellArray(&cells[0])->elements[1] = StoredValue{}, FreeMyArray(c, &inner.ansi, 1);
    FreeMyArray(c, &cells[0].ansi, 1);
  }
}

}  // namespace
