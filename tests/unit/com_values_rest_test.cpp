// The COM pieces behind constants objects, SAFEARRAY elements and enumeration, called directly:
// the constants tree (order, duplicates, copies), element access and growth on arrays made here,
// and the walk of SAFEARRAYs and collections.
#include <gtest/gtest.h>
#include <ole2.h>
#include <cstring>
#include "com/com_objects.h"
#include "com/enumeration.h"
#include "com/type_constants.h"
#include "com/variant_arrays.h"
#include "builtins/data/arrays.h"
#include "engine/error_numbers.h"
#include "engine/string_heap.h"
#include "tests/tools/qortestcom/qortestcom.h"
#include "tests/unit/test_support.h"

namespace {

// Calls the engine's COM helpers directly on one context, with OLE started before a test and shut
// down after it. LongArray builds a cell whose longs count up from 1 in storage order, so the
// value Element reads back tells which storage place was reached. The tests hand such cells, or an
// object of the test server, to the shape, element, constants and enumeration functions, and check
// the results along with c->ErrorNumber. The tests free their cells themselves, before OLE is shut
// down.
struct ComFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_TRUE(SUCCEEDED(OleInitialize(nullptr)));
    c = t.ctx();
    c->ErrorNumber = 0;
  }
  void TearDown() override { OleUninitialize(); }
  // A VARIANT value cell owning a SAFEARRAY of longs 1, 2, 3 ... with the given COM bounds.
  resultants LongArray(UINT dims, const SAFEARRAYBOUND *bounds) {
    resultants cell;
    InitTemp(&cell);
    SAFEARRAY *psa = SafeArrayCreate(VT_I4, dims, const_cast<SAFEARRAYBOUND *>(bounds));
    LONG *data = nullptr;
    SafeArrayAccessData(psa, reinterpret_cast<void **>(&data));
    ULONG total = 1;
    // A bound of 0 elements makes the total 0, so the loop below writes nothing for an empty
    // array.
    for (UINT k = 0; k < dims; ++k) total *= bounds[k].cElements;
    // Storage runs COM's first dimension fastest: with 2 by 3 elements, data[1] is the second
    // element of dimension 1 and holds 2.
    for (ULONG i = 0; i < total; ++i) data[i] = LONG(i + 1);
    SafeArrayUnaccessData(psa);
    cell.var.vt = VT_ARRAY | VT_I4;
    cell.var.parray = psa;
    cell.type = TF_VARIANT;
    return cell;
  }
  int32_t Element(resultants *array, std::initializer_list<uint32_t> subscripts) {
    resultants out;
    InitTemp(&out);
    uint32_t s[5] = {};
    int n = 0;
    for (uint32_t v : subscripts) s[n++] = v;
    // A failure comes back as -1000000 minus the error number, far from the small values stored
    // here, so one comparison covers both outcomes. The error number stays set, and the caller
    // clears it before the next check.
    if (!GetSafeArrayElement(c, array, n, s, &out)) return -1000000 - c->ErrorNumber;
    const int32_t v = out.var.lVal;
    FreeComValue(out.type, &out);
    return v;
  }
  TestContext t;
  BDS *c = nullptr;
};

TEST_F(ComFixture, ConstantsOfTheTestLibraryAreSortedFoundWithoutCaseAndCopiedDeeply) {
  IDispatch *server = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_QorTestServer, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                         reinterpret_cast<void **>(&server))));
  resultants object, constants;
  InitTemp(&object);
  InitTemp(&constants);
  ASSERT_EQ(MakeObjectValue(c, server, 1, &object), 1);
  // The test gives up its own reference here, so from now on the object cell has to keep the
  // server alive.
  server->Release();
  ObjectConstantsGet(c, &constants, &object);
  ASSERT_EQ(c->ErrorNumber, 0);
  const ConstantsHolder *holder = ObjectOfCell(&constants)->constants;
  ASSERT_NE(holder, nullptr);
  EXPECT_EQ(holder->count, 6u) << "the two enumerations' constants";
  const struct {
    const char *name;
    int32_t value;
  } cases[] = {{"qtOne", qtOne}, {"QTBIG", qtBig}, {"qtnegative", qtNegative}, {"QtGreen", qtGreen}};
  for (const auto &k : cases) {
    const CConstant *found = FindConstant(holder, k.name);
    ASSERT_NE(found, nullptr) << k.name;
    EXPECT_EQ(found->value.lVal, k.value) << k.name;
  }
  // An unknown name gives a null pointer.
  EXPECT_EQ(FindConstant(holder, "qtNone"), nullptr);
  ConstantsHolder *copy = CopyConstants(holder);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->count, holder->count);
  const CConstant *a = FindConstant(holder, "qtRed"), *b = FindConstant(copy, "qtRed");
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b) << "a copy has nodes of its own";
  EXPECT_EQ(b->value.lVal, qtRed);
  // The copy goes first and the original is read again below, so freeing one must leave the
  // other's nodes intact.
  FreeConstants(copy);
  // The array lists the names in ascending order without regard to case.
  resultants list;
  InitTemp(&list);
  ObjectConstToArray(c, &list, &constants);
  ASSERT_EQ(c->ErrorNumber, 0);
  const ArrayHeader *array = reinterpret_cast<const ArrayHeader *>(list.ansi);
  // Six constants and a leading row that holds their count make 7 rows of 2 columns.
  ASSERT_EQ(array->dims[0], 7u);
  ASSERT_EQ(array->dims[1], 2u);
  EXPECT_EQ(array->elements[0].i, 6);
  // With two columns, row r begins at element 2 * r. Row 0 is the count and row 1 has no name
  // before it, so the first comparison is of elements 2 and 4. A strict "less than" also rules out
  // a name listed twice.
  for (uint32_t row = 2; row <= 6; ++row) {
    const char *before = HeapText(c, array->elements[2 * (row - 1)].ansi);
    const char *name = HeapText(c, array->elements[2 * row].ansi);
    EXPECT_LT(lstrcmpiA(before, name), 0) << before << " before " << name;
  }
  FreeValue(c, &list, NO_SLOT, CELL_TEMP);
  FreeComValue(constants.type, &constants);
  FreeComValue(object.type, &object);
}

TEST_F(ComFixture, ElementsAreReachedWithScriptSubscriptsOverTheLowerBounds) {
  // COM dimension 1 has 2 elements from 1, dimension 2 has 3 from 0: script shape [3, 2].
  const SAFEARRAYBOUND bounds[2] = {{2, 1}, {3, 0}};
  resultants a = LongArray(2, bounds);
  SafeArrayShapeInfo shape;
  ASSERT_EQ(GetSafeArrayShape(c, &a, &shape), 1);
  EXPECT_EQ(shape.dims, 2u);
  // Script sizes run in the reverse of COM's order, so sizes[0] comes from COM dimension 2, and
  // lower[1] below from dimension 1.
  EXPECT_EQ(shape.sizes[0], 3u);
  EXPECT_EQ(shape.sizes[1], 2u);
  EXPECT_EQ(shape.lower[1], 1);
  EXPECT_EQ(Element(&a, {0, 0}), 1);
  EXPECT_EQ(Element(&a, {0, 1}), 2) << "the last subscript runs fastest";
  // Two steps of the first subscript skip 2 * 2 elements and the last adds 1, which is data[5],
  // holding 6.
  EXPECT_EQ(Element(&a, {2, 1}), 6);
  EXPECT_EQ(Element(&a, {3, 0}), -1000000 - ERR_SUBSCRIPT);
  // Cleared so that the next check sees the number of its own failure.
  c->ErrorNumber = 0;
  EXPECT_EQ(Element(&a, {1}), -1000000 - ERR_DIMENSION_COUNT);
  c->ErrorNumber = 0;
  FreeComValue(a.type, &a);
}

TEST_F(ComFixture, GrowthKeepsEveryElementAtItsSubscripts) {
  const SAFEARRAYBOUND one[1] = {{3, 0}};
  resultants a = LongArray(1, one);
  resultants value;
  InitTempValue(&value, 50);
  // In place: one dimension, one subscript.
  uint32_t five[1] = {5};
  // Subscript 5 lies past the 3 elements, so the array grows to 6, and the gap at 3 and 4 is
  // filled with zeros.
  ASSERT_EQ(SetSafeArrayElement(c, &a, 1, five, &value), 1);
  EXPECT_EQ(Element(&a, {5}), 50);
  EXPECT_EQ(Element(&a, {2}), 3);
  EXPECT_EQ(Element(&a, {4}), 0);
  // A second dimension: the old elements keep their first subscript with second subscript 0.
  uint32_t two[2] = {1, 2};
  // The shape becomes [6, 3]: the first size stays, and the new one just reaches subscript 2.
  ASSERT_EQ(SetSafeArrayElement(c, &a, 2, two, &value), 1);
  SafeArrayShapeInfo shape;
  ASSERT_EQ(GetSafeArrayShape(c, &a, &shape), 1);
  EXPECT_EQ(shape.dims, 2u);
  EXPECT_EQ(shape.sizes[0], 6u);
  EXPECT_EQ(shape.sizes[1], 3u);
  for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(Element(&a, {i, 0}), int32_t(i + 1)) << i;
  EXPECT_EQ(Element(&a, {1, 2}), 50);
  EXPECT_EQ(Element(&a, {5, 0}), 50);
  // Fewer subscripts than dimensions are refused.
  EXPECT_EQ(SetSafeArrayElement(c, &a, 1, five, &value), 0);
  EXPECT_EQ(c->ErrorNumber, ERR_DIMENSION_COUNT);
  FreeComValue(a.type, &a);
}

TEST_F(ComFixture, SafeArraysAreWalkedInStorageOrderAndAnEmptyOneGivesNothing) {
  const SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
  resultants a = LongArray(2, bounds);
  int64_t position = 0;
  resultants item;
  InitTemp(&item);
  int32_t seen[4] = {};
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(EnumeratorNext(c, &a, &item, &position), 1) << k;
    seen[k] = item.var.lVal;
  }
  EXPECT_EQ(seen[0], 1);
  EXPECT_EQ(seen[3], 4);
  // The end of the walk is told by the answer 0 alone, with no error set.
  EXPECT_EQ(EnumeratorNext(c, &a, &item, &position), 0);
  EXPECT_EQ(c->ErrorNumber, 0);
  EXPECT_EQ(position, 0) << "the walk starts over";
  FreeComValue(item.type, &item);
  FreeComValue(a.type, &a);
  const SAFEARRAYBOUND none[1] = {{0, 0}};
  resultants empty = LongArray(1, none);
  InitTemp(&item);
  EXPECT_EQ(EnumeratorNext(c, &empty, &item, &position), 0);
  EXPECT_EQ(c->ErrorNumber, 0) << "an empty array is no error";
  // Without a place to keep the position the call is an error, even for an array with nothing to
  // walk.
  EXPECT_EQ(EnumeratorNext(c, &empty, &item, nullptr), 0);
  EXPECT_EQ(c->ErrorNumber, ERR_ENUMERATION) << "no position";
  FreeComValue(empty.type, &empty);
}

}  // namespace
