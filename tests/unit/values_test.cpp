// Value cells: making, freeing and copying cells, and adding integer, float and text forms,
// including cells that hold a VARIANT.
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "builtins/data/arrays.h"
#include "com/com_values.h"
#include "engine/string_heap.h"
#include "engine/values.h"
#include "tests/unit/test_support.h"

namespace {

// Exercises value cells from making to freeing, with a TestContext of its own for each test. The
// helpers start from an initialised temporary and give it one form by setting a member and its
// type flag together; the tests then convert, copy and free it. A cell may hold several forms of
// one value at once, so the checks read the type flags, the heap handles and c->ErrorNumber as
// well as the value. A copy mode packs the source kind into its low four bits and the target kind
// into the next four, with option bits above them.
resultants Temp(BDS *c) {
  resultants r;
  memset(&r, 0xCD, sizeof r);
  InitValue(c, &r, CELL_TEMP, 0);
  return r;
}

// Builds on Temp because the cell must be initialised before a text is set. The check is EXPECT,
// since ASSERT cannot be used in a function that returns a value.
resultants TextTemp(BDS *c, const char *text) {
  resultants r = Temp(c);
  EXPECT_EQ(SetValueText(c, &r, text), 1);
  return r;
}

// The type is replaced, not added to: InitValue left TF_INT set, and with that flag kept the cell
// would also claim the integer 0 as its value.
resultants FloatTemp(BDS *c, double f) {
  resultants r = Temp(c);
  r.f = f;
  r.type = TF_FLOAT;
  return r;
}

// Fills the wide form by hand, so the cell has no ANSI text for a conversion to fall back on.
resultants WideTemp(BDS *c, const wchar_t *text) {
  resultants r = Temp(c);
  // Two bytes for each UTF-16 unit, terminator included: L" 99" takes 2 * (3 + 1) = 8 bytes.
  size_t bytes = 2 * (wcslen(text) + 1);
  r.wide = VMalloc(c, bytes);
  memcpy(HeapTextW(c, r.wide), text, bytes);
  r.type = TF_WIDE;
  return r;
}

// The VARIANT is copied member by member, so a BSTR in it is not duplicated. The cell takes it
// over, and freeing the cell releases it; the caller must not clear v as well.
resultants VariantTemp(BDS *c, const VARIANT &v) {
  resultants r = Temp(c);
  r.var = v;
  r.type = TF_VARIANT;
  return r;
}

VARIANT Bstr(const wchar_t *text) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(text);
  return v;
}

// Uses up the heap (it cannot grow past its reservation).
void FillHeap(BDS *c) {
  // Each size is asked for until the heap refuses it, then halved, so smaller blocks fill the gaps
  // that larger ones leave. After the round of 8 bytes even a short text finds no room. The blocks
  // are never given back.
  for (uint64_t size = 65536; size >= 8; size /= 2)
    while (VMalloc(c, size)) {
    }
}

TEST(ValueCells, InitMakesAnInteger) {
  TestContext t;
  BDS *c = t.ctx();
  resultants r;
  // The 0xCD fill makes a member that InitValue forgets show up as garbage instead of passing as a
  // zero.
  memset(&r, 0xCD, sizeof r);
  EXPECT_EQ(InitValue(c, &r, CELL_TEMP, 42), 1);
  EXPECT_EQ(r.type, TF_INT);
  EXPECT_EQ(r.i, 42);
  EXPECT_EQ(r.f, 0.0);
  EXPECT_EQ(r.ansi, 0u);
  EXPECT_EQ(r.wide, 0u);
  EXPECT_EQ(r.var.vt, VT_EMPTY);
  EXPECT_EQ(r.element, 0u);
  EXPECT_EQ(r.ownerSlot, NO_SLOT);
  EXPECT_EQ(r.ownerScope, NO_SCOPE);

  // A stored cell is 56 bytes: nothing past it is touched.
  struct {
    StoredValue v;
    // Guard bytes right behind the cell: writing a CELL_SLOT as if it had the owner members of a
    // temporary would overwrite them.
    uint8_t after[24];
  } slot;
  memset(&slot, 0xCD, sizeof slot);
  EXPECT_EQ(InitValue(c, &slot.v, CELL_SLOT | 0x100, 7), 1);
  EXPECT_EQ(slot.v.var.vt, 0xCDCD);  // kept by mode 0x100
  EXPECT_EQ(slot.v.i, 7);
  for (uint8_t b : slot.after) EXPECT_EQ(b, 0xCD);

  // None of these codes is a cell kind, and each function must answer 0. In the copy mode the bad
  // code sits in the source bits while the target is a valid CELL_TEMP, so it is the source kind
  // that gets refused.
  for (uint32_t bad : {0u, 4u, 15u}) {
    EXPECT_EQ(InitValue(c, &r, bad, 1), 0) << bad;
    EXPECT_EQ(FreeValue(c, &r, NO_SLOT, bad), 0) << bad;
    EXPECT_EQ(CopyValue(c, &r, &r, 0, bad | CELL_TEMP << 4), 0) << bad;
  }
}

TEST(ValueCells, IntegerToTextAndBackKeepsBothForms) {
  TestContext t;
  BDS *c = t.ctx();
  resultants r = Temp(c);
  r.i = -1234;
  ASSERT_EQ(ConvertToAnsi(c, &r), 1);
  EXPECT_EQ(r.type, TF_INT | TF_ANSI);
  EXPECT_STREQ(HeapText(c, r.ansi), "-1234");
  // The integer form is already there, so the conversion succeeds without changing the type.
  // Freeing then drops the text and its handle but leaves the number usable.
  ASSERT_EQ(ConvertToInteger(c, &r, 0), 1);
  EXPECT_EQ(r.type, TF_INT | TF_ANSI);
  EXPECT_EQ(FreeValue(c, &r, NO_SLOT, CELL_TEMP), 1);
  EXPECT_EQ(r.type, TF_INT);
  EXPECT_EQ(r.ansi, 0u);
  EXPECT_EQ(r.i, -1234);
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. The largest double below 0.5 must
// give 0, though adding 0.5 and cutting would give 1. The range ends at 2147483645 either way and
// is tested before rounding: 2147483645.4 is refused although it would round to a number within
// it.
TEST(ValueCells, FloatToInteger) {
  TestContext t;
  BDS *c = t.ctx();
  struct Case {
    double f;
    // allow is passed on as the last argument of ConvertToInteger. With 0 a float is refused even
    // when it is whole, as the case 2.0 shows.
    int allow, ok;
    int32_t value;
  } cases[] = {{2.5, 1, 1, 3},       {-2.5, 1, 1, -3},           {2.4999, 1, 1, 2},
               {0.49999999999999994, 1, 1, 0},                    {2147483645.0, 1, 1, 2147483645},
               {-2147483645.0, 1, 1, -2147483645},                {2147483646.0, 1, 0, 0},
               {2147483645.4, 1, 0, 0}, {-2147483646.0, 1, 0, 0}, {2.0, 0, 0, 0}};
  for (const Case &k : cases) {
    resultants r = FloatTemp(c, k.f);
    EXPECT_EQ(ConvertToInteger(c, &r, k.allow), k.ok) << k.f;
    if (k.ok) {
      EXPECT_EQ(r.i, k.value) << k.f;
      EXPECT_EQ(r.type, TF_INT) << k.f;  // the float form gives way to the integer
    } else {
      EXPECT_EQ(r.type, TF_FLOAT) << k.f;
    }
  }
}

TEST(ValueCells, PendingFloatErrorIsMovedByIntegerConversions) {
  TestContext t;
  BDS *c = t.ctx();
  c->ErrorNumber = 0;
  // The error is planted before the conversion. 1.0 would convert without trouble, so the 0
  // returned comes from the pending error alone, which must end up in c->ErrorNumber and be
  // cleared.
  PendingFloatError() = 1342;
  resultants r = FloatTemp(c, 1.0);
  EXPECT_EQ(ConvertToInteger(c, &r, 1), 0);
  EXPECT_EQ(c->ErrorNumber, 1342);
  EXPECT_EQ(PendingFloatError(), 0u);

  c->ErrorNumber = 0;
  PendingFloatError() = 1342;
  resultants s = FloatTemp(c, 1.0);
  int64_t n = 0;
  EXPECT_EQ(ConvertToInt64(c, &s, &n, 1), 0);
  EXPECT_EQ(c->ErrorNumber, 1342);
  EXPECT_EQ(PendingFloatError(), 0u);
  // The conversion has already moved the error, so nothing is pending and the answer is 0.
  EXPECT_EQ(MovePendingFloatError(c), 0);
}

// Leading spaces and one sign are accepted; trailing spaces, tabs, a second sign, hexadecimal and
// decimal points are not. Too many digits are no error: the value wraps to 32 bits. 12345678901
// less 2 * 4294967296 is 3755744309, which read as a signed number is -539222987.
TEST(ValueCells, TextToInteger) {
  TestContext t;
  BDS *c = t.ctx();
  struct Case {
    const char *text;
    int ok;
    int32_t value;
  } cases[] = {{" 42", 1, 42},  {"42", 1, 42},     {"-7", 1, -7},    {"+7", 1, 7},  {"   -0", 1, 0},
               {"42 ", 0, 0},   {"4 2", 0, 0},     {"", 0, 0},       {" ", 0, 0},   {"-", 0, 0},
               {"-+7", 0, 0},   {"+-7", 0, 0},     {"--7", 0, 0},    {"\t7", 0, 0}, {"7\t", 0, 0},
               {"0x10", 0, 0},  {"1.0", 0, 0},     {"2147483648", 1, INT32_MIN},
               {"12345678901", 1, -539222987}};
  for (const Case &k : cases) {
    resultants r = TextTemp(c, k.text);
    EXPECT_EQ(ConvertToInteger(c, &r, 1), k.ok) << "'" << k.text << "'";
    if (k.ok) {
      EXPECT_EQ(r.i, k.value) << k.text;
      // Unlike a float, a text stays beside the integer made from it; a refused text leaves the
      // type as it was.
      EXPECT_EQ(r.type, TF_ANSI | TF_INT);
    } else {
      EXPECT_EQ(r.type, TF_ANSI) << k.text;
    }
    FreeValue(c, &r, NO_SLOT, CELL_TEMP);
  }
  resultants w = WideTemp(c, L" 99");
  ASSERT_EQ(ConvertToInteger(c, &w, 0), 1);
  EXPECT_EQ(w.i, 99);
  // The wide text is read by way of an ANSI form, which the cell keeps, so three flags are set.
  EXPECT_EQ(w.type, TF_WIDE | TF_ANSI | TF_INT);
  resultants none = Temp(c);
  none.type = TF_UNINIT;
  EXPECT_EQ(ConvertToInteger(c, &none, 1), 0);
}

// Text must be a number to its last character: "1.5 " and "1d5" fail, as does 1e999, which is
// beyond the range of a double. Failure is told by the return value, with c->ErrorNumber left at
// 0.
TEST(ValueCells, ToFloat) {
  TestContext t;
  BDS *c = t.ctx();
  struct Case {
    const char *text;
    int ok;
    double value;
  } cases[] = {{"1.5", 1, 1.5}, {" 2", 1, 2.0}, {"-1e3", 1, -1000.0}, {"1.5 ", 0, 0}, {"1d5", 0, 0},
               {"abc", 0, 0},   {"", 0, 0},     {"1e999", 0, 0}};
  for (const Case &k : cases) {
    c->ErrorNumber = 0;
    resultants r = TextTemp(c, k.text);
    EXPECT_EQ(ConvertToFloat(c, &r), k.ok) << k.text;
    EXPECT_EQ(c->ErrorNumber, 0) << k.text;  // the reader's 1342 is not left behind
    if (k.ok) {
      // Exact comparison works because 1.5, 2 and -1000 have exact binary forms.
      EXPECT_EQ(r.f, k.value);
      EXPECT_EQ(r.type, TF_ANSI | TF_FLOAT);
    }
    FreeValue(c, &r, NO_SLOT, CELL_TEMP);
  }
  resultants i = Temp(c);
  // Written as a difference because 2147483648 does not fit an int, so negating it would not give
  // an int constant.
  i.i = -2147483647 - 1;
  ASSERT_EQ(ConvertToFloat(c, &i), 1);
  EXPECT_EQ(i.f, -2147483648.0);
  EXPECT_EQ(i.type, TF_INT | TF_FLOAT);
  resultants w = WideTemp(c, L"0.25");
  ASSERT_EQ(ConvertToFloat(c, &w), 1);
  EXPECT_EQ(w.f, 0.25);
}

TEST(ValueCells, ToTexts) {
  TestContext t;
  BDS *c = t.ctx();
  c->Decimals = -1;
  resultants f = FloatTemp(c, 3.25);
  ASSERT_EQ(ConvertToAnsi(c, &f), 1);
  EXPECT_STREQ(HeapText(c, f.ansi), "3.25");
  EXPECT_EQ(f.type, TF_FLOAT | TF_ANSI);
  // The cell now has a float and an ANSI form, and the wide text must agree with both.
  ASSERT_EQ(ConvertToUnicode(c, &f), 1);
  EXPECT_STREQ(HeapTextW(c, f.wide), L"3.25");

  resultants i = Temp(c);
  i.i = 42;
  ASSERT_EQ(ConvertToUnicode(c, &i), 1);
  EXPECT_STREQ(HeapTextW(c, i.wide), L"42");
  EXPECT_EQ(i.type, TF_INT | TF_WIDE);  // no ANSI form on the way

  resultants w = WideTemp(c, L"h\u00e9llo");
  ASSERT_EQ(ConvertToAnsi(c, &w), 1);
  EXPECT_EQ(w.type, TF_WIDE | TF_ANSI);
  wchar_t back[16];
  // The byte for the accented letter depends on the system's ANSI code page, so the text is
  // converted back and compared as wide text. Length -1 takes the terminator along, which ends
  // back properly.
  MultiByteToWideChar(CP_ACP, 0, HeapText(c, w.ansi), -1, back, 16);
  EXPECT_STREQ(back, L"h\u00e9llo");

  resultants a = TextTemp(c, "abc");
  ASSERT_EQ(ConvertToUnicode(c, &a), 1);
  EXPECT_STREQ(HeapTextW(c, a.wide), L"abc");

  c->ErrorNumber = 0;
  // NaN has no text form: the conversion fails with error 1599 instead of writing some word for
  // it.
  resultants nan = FloatTemp(c, std::nan(""));
  EXPECT_EQ(ConvertToAnsi(c, &nan), 0);
  EXPECT_EQ(c->ErrorNumber, 1599);

  resultants undefined = Temp(c);
  // With no flag set the cell has no form to convert from, so each conversion must refuse it.
  undefined.type = 0;
  EXPECT_EQ(ConvertToAnsi(c, &undefined), 0);
  EXPECT_EQ(ConvertToUnicode(c, &undefined), 0);
  EXPECT_EQ(ConvertToFloat(c, &undefined), 0);
}

// ConvertToInt64 hands its result out through a pointer and must leave the cell alone, unlike
// ConvertToInteger, which stores the number in it. Floats are accepted up to 2^53 - 1 either way;
// from 2^53 on, doubles can no longer tell neighbouring integers apart.
TEST(ValueCells, Int64) {
  TestContext t;
  BDS *c = t.ctx();
  struct Case {
    const char *text;
    int ok;
    int64_t value;
  } cases[] = {{"9223372036854775807", 1, INT64_MAX}, {" -9223372036854775808", 1, INT64_MIN},
               {"123", 1, 123}, {"-+1", 0, 0}, {"12 ", 0, 0}, {"", 0, 0}};
  for (const Case &k : cases) {
    resultants r = TextTemp(c, k.text);
    // A marker in a member that the type does not claim: if the conversion used the cell as
    // scratch space, 77 would be gone.
    r.i = 77;
    int64_t n = -1;
    EXPECT_EQ(ConvertToInt64(c, &r, &n, 0), k.ok) << k.text;
    if (k.ok) {
      EXPECT_EQ(n, k.value) << k.text;
    }
    EXPECT_EQ(r.type, TF_ANSI);  // the cell gains no form
    EXPECT_EQ(r.i, 77);
  }
  resultants both = TextTemp(c, "5");
  both.i = 5;
  both.type |= TF_INT;
  int64_t n = 0;
  ASSERT_EQ(ConvertToInt64(c, &both, &n, 0), 1);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(both.i, 5);  // the integer form stays what it was

  resultants w = WideTemp(c, L"-5000000000");
  ASSERT_EQ(ConvertToInt64(c, &w, &n, 0), 1);
  EXPECT_EQ(n, -5000000000LL);
  // No ANSI form is added here, where ConvertToInteger on a wide text would add one.
  EXPECT_EQ(w.type, TF_WIDE);

  struct FloatCase {
    double f;
    int allow, ok;
    int64_t value;
  } floats[] = {{2.5, 1, 1, 3},
                {-2.5, 1, 1, -3},
                {9007199254740991.0, 1, 1, 9007199254740991LL},
                {-9007199254740991.0, 1, 1, -9007199254740991LL},
                {9007199254740992.0, 1, 0, 0},
                {1.0, 0, 0, 0}};
  for (const FloatCase &k : floats) {
    resultants r = FloatTemp(c, k.f);
    int64_t m = 0;
    EXPECT_EQ(ConvertToInt64(c, &r, &m, k.allow), k.ok) << k.f;
    if (k.ok) {
      EXPECT_EQ(m, k.value);
    }
  }
  resultants i = Temp(c);
  i.i = -9;
  ASSERT_EQ(ConvertToInt64(c, &i, &n, 0), 1);
  EXPECT_EQ(n, -9);
}

TEST(ValueCells, CopyRecordsTheOwner) {
  TestContext t;
  BDS *c = t.ctx();
  // The current scope, 4, differs from the 3 in the key below, so the recorded owner shows which
  // of the two was used.
  c->CurrentScope = 4;
  StoredValue slot = {};
  slot.type = TF_INT;
  slot.i = 11;
  resultants r = Temp(c);
  // The key holds the slot number, 7, in its low 16 bits and the scope, 3, above them. Without
  // 0x100 the scope part is ignored in favour of c->CurrentScope.
  ASSERT_EQ(CopyValue(c, &slot, &r, 7 | 3u << 16, CELL_SLOT | CELL_TEMP << 4), 1);
  EXPECT_EQ(r.i, 11);
  EXPECT_EQ(r.ownerSlot, 7);
  EXPECT_EQ(r.ownerScope, 4);  // the current table
  EXPECT_EQ(r.element, 0u);
  ASSERT_EQ(CopyValue(c, &slot, &r, 7 | 3u << 16, CELL_SLOT | CELL_TEMP << 4 | 0x100), 1);
  EXPECT_EQ(r.ownerScope, 3);  // the table of the key

  StoredValue element = slot;
  ASSERT_EQ(CopyValue(c, &element, &r, 0, CELL_ELEMENT | CELL_TEMP << 4), 1);
  // An element has no slot number, so the copy records the address of the source cell and marks
  // the slot as ELEMENT_SLOT.
  EXPECT_EQ(r.element, reinterpret_cast<uint64_t>(&element));
  EXPECT_EQ(r.ownerSlot, ELEMENT_SLOT);
  EXPECT_EQ(r.ownerScope, NO_SCOPE);

  resultants other = Temp(c);
  // Between temporaries the recorded owner travels along and the key, here 99, is not used.
  ASSERT_EQ(CopyValue(c, &r, &other, 99, CELL_TEMP | CELL_TEMP << 4), 1);
  EXPECT_EQ(other.element, r.element);
  EXPECT_EQ(other.ownerSlot, ELEMENT_SLOT);

  struct {
    StoredValue v;
    uint8_t after[24];
  } target;
  memset(&target, 0xCD, sizeof target);
  ASSERT_EQ(CopyValue(c, &r, &target.v, 0, CELL_TEMP | CELL_SLOT << 4), 1);
  EXPECT_EQ(target.v.i, 11);
  for (uint8_t b : target.after) EXPECT_EQ(b, 0xCD);
}

// Mode 0x21 copies a slot to a temporary and shares the text handles; adding 0x200 duplicates both
// texts. Freeing own must therefore leave the slot's texts readable, while shared still holds the
// slot's handles and is not freed.
TEST(ValueCells, CopyWithOwnTexts) {
  TestContext t;
  BDS *c = t.ctx();
  StoredValue slot = {};
  ASSERT_EQ(SetValueText(c, &slot, "hello"), 1);
  ASSERT_EQ(ConvertToUnicode(c, &slot), 1);
  resultants shared = Temp(c), own = Temp(c);
  ASSERT_EQ(CopyValue(c, &slot, &shared, 1, 0x21), 1);
  EXPECT_EQ(shared.ansi, slot.ansi);
  ASSERT_EQ(CopyValue(c, &slot, &own, 1, 0x221), 1);
  EXPECT_NE(own.ansi, slot.ansi);
  EXPECT_NE(own.wide, slot.wide);
  EXPECT_STREQ(HeapText(c, own.ansi), "hello");
  EXPECT_STREQ(HeapTextW(c, own.wide), L"hello");
  FreeValue(c, &own, NO_SLOT, CELL_TEMP);
  EXPECT_STREQ(HeapText(c, slot.ansi), "hello");
  EXPECT_STREQ(HeapTextW(c, slot.wide), L"hello");
}

TEST(ValueCells, FullHeap) {
  // Both sizes are 65536, so the heap has no room to grow. The slot gets its texts before
  // FillHeap, as nothing can be allocated afterwards.
  TestContext t(65536, 65536);
  BDS *c = t.ctx();
  StoredValue slot = {};
  ASSERT_EQ(SetValueText(c, &slot, "some text"), 1);
  ASSERT_EQ(ConvertToUnicode(c, &slot), 1);
  FillHeap(c);

  c->ErrorNumber = 0;
  resultants r = Temp(c);
  EXPECT_EQ(SetValueText(c, &r, "x"), 0);
  EXPECT_EQ(c->ErrorNumber, 0);  // no error number of its own

  resultants copy = Temp(c);
  // The copy needs new text blocks and cannot get them. It must fail with 3096 and drop the
  // handles and flags it would otherwise share with the slot.
  EXPECT_EQ(CopyValue(c, &slot, &copy, 1, 0x221), 0);
  EXPECT_EQ(c->ErrorNumber, 3096);
  EXPECT_EQ(copy.ansi, 0u);
  EXPECT_EQ(copy.wide, 0u);  // not the slot's text, which freeing the copy would free
  EXPECT_EQ(copy.type & (TF_ANSI | TF_WIDE), 0u);

  c->ErrorNumber = 0;
  resultants i = Temp(c);
  EXPECT_EQ(ConvertToAnsi(c, &i), 0);
  EXPECT_EQ(c->ErrorNumber, 3096);
  c->ErrorNumber = 0;
  EXPECT_EQ(ConvertToUnicode(c, &i), 0);
  EXPECT_EQ(c->ErrorNumber, 3096);
  EXPECT_EQ(i.type, TF_INT);
  EXPECT_STREQ(HeapText(c, slot.ansi), "some text");
}

// holders counts the cells that hold the array. Copy option 0x800 adds one: made counts 1,
// variable makes 2 and read makes 3; freeing read goes back to 2.
TEST(ValueCells, ArrayHolders) {
  TestContext t;
  BDS *c = t.ctx();
  resultants made = Temp(c);
  ASSERT_EQ(CreateMyArray(c, &made, 3, 0, 0, 0, 0, 0, 1), 1);
  ArrayHeader *a = CellArray(&made);
  ASSERT_NE(a, nullptr);
  StoredValue variable = {};
  ASSERT_EQ(CopyValue(c, &made, &variable, 0, 0x812), 1);
  EXPECT_EQ(a->holders, 2u);
  resultants read = Temp(c);
  ASSERT_EQ(CopyValue(c, &variable, &read, 1, 0x821), 1);
  EXPECT_EQ(a->holders, 3u);
  ASSERT_EQ(FreeValue(c, &read, NO_SLOT, CELL_TEMP), 1);
  EXPECT_EQ(a->holders, 2u);
  EXPECT_EQ(read.type & TF_ARRAY, 0u);
  resultants kept = Temp(c);
  // Copied without 0x800, kept is not counted, so it has to be freed with 0x200, which leaves the
  // array and its count alone. A plain free would take away a holder that was never added.
  ASSERT_EQ(CopyValue(c, &variable, &kept, 1, 0x21), 1);
  ASSERT_EQ(FreeValue(c, &kept, NO_SLOT, CELL_TEMP | 0x200), 1);
  EXPECT_EQ(kept.type, TF_ARRAY);  // left alone
  EXPECT_EQ(a->holders, 2u);
  ASSERT_EQ(FreeValue(c, &variable, 1, CELL_SLOT), 1);
  EXPECT_EQ(variable.type, 0u);
  EXPECT_EQ(variable.ansi, 0u);
}

TEST(ValueCells, TemporaryReadFromVariantVariableShares) {
  TestContext t;
  BDS *c = t.ctx();
  StoredValue variable = {};
  variable.var = Bstr(L"hello");
  variable.type = TF_VARIANT;
  BSTR held = variable.var.bstrVal;

  resultants read = Temp(c);
  ASSERT_EQ(CopyValue(c, &variable, &read, 5, 0x221), 1);
  ASSERT_EQ(ConvertToAnsi(c, &read), 1);
  EXPECT_STREQ(HeapText(c, read.ansi), "hello");
  ASSERT_EQ(FreeValue(c, &read, NO_SLOT, CELL_TEMP), 1);
  // read still names slot 5 as its owner, so freeing it gives back its text but leaves the shared
  // BSTR to the variable.
  EXPECT_EQ(read.type, TF_VARIANT);
  EXPECT_EQ(variable.var.vt, VT_BSTR);
  EXPECT_EQ(variable.var.bstrVal, held);
  EXPECT_STREQ(variable.var.bstrVal, L"hello");

  // With its own copy the temporary holds a string of its own.
  resultants own = Temp(c);
  // Option 0x400, on top of the 0x200 for texts, duplicates the VARIANT content.
  ASSERT_EQ(CopyValue(c, &variable, &own, 5, 0x621), 1);
  EXPECT_NE(own.var.bstrVal, held);
  EXPECT_STREQ(own.var.bstrVal, L"hello");
  // With no owner slot recorded, FreeValue treats the VARIANT as the temporary's own and clears
  // it.
  own.ownerSlot = NO_SLOT;
  ASSERT_EQ(FreeValue(c, &own, NO_SLOT, CELL_TEMP), 1);
  EXPECT_EQ(own.var.vt, VT_EMPTY);
  EXPECT_EQ(own.type, 0u);
  EXPECT_STREQ(variable.var.bstrVal, L"hello");

  ASSERT_EQ(FreeValue(c, &variable, 5, CELL_SLOT | 0x100), 1);
  EXPECT_EQ(variable.var.vt, VT_BSTR);  // mode 0x100 leaves the COM content
  ASSERT_EQ(FreeValue(c, &variable, 5, CELL_SLOT), 1);
  EXPECT_EQ(variable.var.vt, VT_EMPTY);
  EXPECT_EQ(variable.type, 0u);
}

TEST(ValueCells, VariantConversions) {
  TestContext t;
  BDS *c = t.ctx();
  c->Decimals = -1;
  // Sets the type tag first and then lets the caller fill the matching union member. The VARIANT
  // is returned by plain copy, so a table entry keeps exactly what was set.
  auto make = [](VARTYPE vt, auto set) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    set(v);
    return v;
  };
  struct TextCase {
    VARIANT v;
    // A VT_R4 is written with the precision of a single: 0.1f gives "0.1", not the longer digits
    // of its double value. VT_CY counts ten-thousandths, so 123456 is 12.3456, and VT_DATE 0 is
    // midnight on 30 December 1899.
    const char *text;
  } texts[] = {
      {make(VT_I4, [](VARIANT &v) { v.lVal = 42; }), "42"},
      {make(VT_R8, [](VARIANT &v) { v.dblVal = 2.5; }), "2.5"},
      {make(VT_R4, [](VARIANT &v) { v.fltVal = 0.1f; }), "0.1"},
      {make(VT_R4, [](VARIANT &v) { v.fltVal = -0.1234567f; }), "-0.123457"},
      {make(VT_NULL, [](VARIANT &) {}), ""},
      {make(VT_DATE, [](VARIANT &v) { v.date = 0; }), "1899:12:30:00:00:00"},
      {make(VT_CY, [](VARIANT &v) { v.cyVal.int64 = 123456; }), "12.3456"},
      {Bstr(L"text"), "text"},
  };
  for (TextCase &k : texts) {
    c->ErrorNumber = 0;
    resultants r = VariantTemp(c, k.v);
    ASSERT_EQ(ConvertToAnsi(c, &r), 1) << k.text;
    EXPECT_STREQ(HeapText(c, r.ansi), k.text);
    EXPECT_EQ(r.type & (TF_VARIANT | TF_ANSI), TF_VARIANT | TF_ANSI) << k.text;  // the VARIANT stays
    ASSERT_EQ(ConvertToUnicode(c, &r), 1) << k.text;
    // Widening byte by byte is right here because the expected texts are plain ASCII.
    std::wstring wide(k.text, k.text + strlen(k.text));
    EXPECT_EQ(std::wstring(HeapTextW(c, r.wide)), wide);
    EXPECT_EQ(c->ErrorNumber, 0);
    FreeValue(c, &r, NO_SLOT, CELL_TEMP);
    EXPECT_EQ(r.var.vt, VT_EMPTY);
  }

  struct IntCase {
    VARIANT v;
    // allow matters for fractions: 2.5 needs it, while the currency 50000, which is 5.0000, passes
    // without it and 55000, which is 5.5, does not. Values outside 32 bits fail either way, and
    // strings follow the rules for cell texts.
    int allow, ok;
    int32_t value;
  } ints[] = {
      {make(VT_I4, [](VARIANT &v) { v.lVal = 7; }), 0, 1, 7},
      {make(VT_R8, [](VARIANT &v) { v.dblVal = 2.5; }), 0, 0, 0},
      {make(VT_R8, [](VARIANT &v) { v.dblVal = 2.5; }), 1, 1, 3},
      {make(VT_R8, [](VARIANT &v) { v.dblVal = 3e9; }), 1, 0, 0},
      {make(VT_CY, [](VARIANT &v) { v.cyVal.int64 = 50000; }), 0, 1, 5},
      {make(VT_CY, [](VARIANT &v) { v.cyVal.int64 = 55000; }), 0, 0, 0},
      {make(VT_I8, [](VARIANT &v) { v.llVal = 1LL << 40; }), 0, 0, 0},
      {make(VT_I8, [](VARIANT &v) { v.llVal = -12; }), 0, 1, -12},
      {make(VT_BOOL, [](VARIANT &v) { v.boolVal = VARIANT_TRUE; }), 0, 1, -1},
      {Bstr(L" 42"), 0, 1, 42},
      {Bstr(L"4 2"), 0, 0, 0},
      {Bstr(L"-+7"), 0, 0, 0},
  };
  for (IntCase &k : ints) {
    c->ErrorNumber = 0;
    resultants r = VariantTemp(c, k.v);
    EXPECT_EQ(ConvertToInteger(c, &r, k.allow), k.ok) << k.v.vt << " " << k.value;
    if (k.ok) {
      EXPECT_EQ(r.i, k.value);
    }
    EXPECT_EQ(c->ErrorNumber, 0) << k.v.vt;
    EXPECT_NE(r.type & TF_VARIANT, 0u);
    FreeValue(c, &r, NO_SLOT, CELL_TEMP);
  }

  resultants b = VariantTemp(c, Bstr(L"2.5"));
  ASSERT_EQ(ConvertToFloat(c, &b), 1);
  EXPECT_EQ(b.f, 2.5);
  FreeValue(c, &b, NO_SLOT, CELL_TEMP);
  resultants bad = VariantTemp(c, Bstr(L"x"));
  EXPECT_EQ(ConvertToFloat(c, &bad), 0);
  FreeValue(c, &bad, NO_SLOT, CELL_TEMP);
  c->ErrorNumber = 0;
  resultants flag = VariantTemp(c, make(VT_BOOL, [](VARIANT &v) { v.boolVal = VARIANT_TRUE; }));
  ASSERT_EQ(ConvertToFloat(c, &flag), 1);
  EXPECT_EQ(flag.f, -1.0);
  // Made empty first and retagged afterwards; with a null pointer there is no object to release.
  resultants object = VariantTemp(c, make(VT_EMPTY, [](VARIANT &) {}));
  object.var.vt = VT_DISPATCH;  // a null interface: nothing to convert it into
  object.var.pdispVal = nullptr;
  c->ErrorNumber = 0;
  EXPECT_EQ(ConvertToFloat(c, &object), 0);
  EXPECT_EQ(c->ErrorNumber, 0);

  int64_t n = 0;
  resultants big = VariantTemp(c, make(VT_I8, [](VARIANT &v) { v.llVal = 1LL << 40; }));
  ASSERT_EQ(ConvertToInt64(c, &big, &n, 0), 1);
  EXPECT_EQ(n, 1LL << 40);
  resultants digits = VariantTemp(c, Bstr(L"123456789012"));
  ASSERT_EQ(ConvertToInt64(c, &digits, &n, 0), 1);
  EXPECT_EQ(n, 123456789012LL);
  EXPECT_STREQ(digits.var.bstrVal, L"123456789012");  // the cell's VARIANT is not changed
  FreeValue(c, &digits, NO_SLOT, CELL_TEMP);
}

TEST(ValueCells, ByReferenceStorageIsReleased) {
  TestContext t;
  BDS *c = t.ctx();
  // A by-reference VARIANT owns its storage: freeing the cell gives the string back as well.
  BSTR *storage = static_cast<BSTR *>(CoTaskMemAlloc(24));
  *storage = SysAllocString(L"inner");
  resultants r = Temp(c);
  r.var.vt = VT_BYREF | VT_BSTR;
  r.var.pbstrVal = storage;
  r.type = TF_VARIANT;
  // A string behind a reference counts as a string too, not just a plain VT_BSTR.
  EXPECT_EQ(IsVariantString(&r), 1);
  ASSERT_EQ(ConvertToAnsi(c, &r), 1);
  EXPECT_STREQ(HeapText(c, r.ansi), "inner");
  resultants copy = Temp(c);
  ASSERT_EQ(CopyValue(c, &r, &copy, 0, 0x622), 1);
  // The copy stays by reference, with storage and a string of its own.
  EXPECT_EQ(copy.var.vt, VT_BYREF | VT_BSTR);
  // Storage and string must both be new: the two cells are freed one after the other, and shared
  // memory would be released twice.
  EXPECT_NE(copy.var.pbstrVal, storage);
  EXPECT_NE(*copy.var.pbstrVal, *storage);
  EXPECT_STREQ(*copy.var.pbstrVal, L"inner");
  FreeValue(c, &copy, NO_SLOT, CELL_TEMP);
  FreeValue(c, &r, NO_SLOT, CELL_TEMP);
  EXPECT_EQ(r.var.vt, VT_EMPTY);
  EXPECT_EQ(r.type, 0u);
}

}  // namespace
