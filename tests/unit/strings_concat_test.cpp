// StrCat reading its own arguments from the token stream.
#include "builtins/data/arrays.h"
#include "engine/tokenizer.h"
#include "engine/variables.h"
#include "tests/unit/strings_test_cells.h"

namespace {

// Drives StrCat through the tokenizer instead of handing it ready-made cells. Cat points the
// context at an argument list, reads the opening parenthesis and calls StrCat, which evaluates the
// arguments itself and leaves the closing parenthesis as current token. The tests then look at the
// result cell, the error number and the free bytes of the string heap.
uint64_t Word(BDS *c, uint64_t off) { return *reinterpret_cast<uint64_t *>(c->HeapBase + off); }
uint64_t FreeBytes(BDS *c) {
  uint64_t n = 0;
  for (uint64_t b = Word(c, 16); b != 0; b = Word(c, b + 16)) n += Word(c, b + 8);
  return n;
}

class Concat : public StringCells {
 protected:
  // Runs StrCat on the argument list, which begins with "(" as the evaluator hands it over.
  void Cat(const std::string &list) {
    // Kept in a member because c->prog points into its buffer, which must outlive the call.
    line = list;
    Reset();
    c->prog = line.c_str();
    get_token(c);
    StrCat(c, &result, args);
  }
  bool AtClose() { return c->token_type == TOKEN_KEYWORD && !strcmp(c->token, ")"); }
  std::string line;
};

TEST_F(Concat, JoinsTheTextsOfItsArguments) {
  struct {
    const char *list, *expect;
  } cases[] = {
      {"(\"a\", 1, 2.5)", "a12.5"},
      {"(\"x\")", "x"},
      {"(\"\", \"\")", ""},
      {"(1 + 2, \"b\" : \"c\")", "3bc"},
      {"((\"p\"), -4)", "p-4"},
  };
  for (auto &k : cases) {
    Cat(k.list);
    EXPECT_EQ(c->ErrorNumber, 0) << k.list;
    EXPECT_EQ(OutA(), k.expect) << k.list;
    EXPECT_TRUE(AtClose()) << "the closing parenthesis stays current: " << k.list;
  }
}

TEST_F(Concat, OneUnicodeArgumentMakesUnicodeText) {
  resultants w;
  InitValue(c, &w, CELL_TEMP, 0);
  w.wide = HeapWideFromAnsi(c, "\xe9t\xe9");
  w.type = TF_WIDE;
  AssignVarByName(c, "wide", &w);
  Cat("(\"a\", wide, 7)");
  EXPECT_EQ(c->ErrorNumber, 0);
  // The literal is split because 7 is a hex digit and would otherwise become part of the \xe9
  // escape.
  EXPECT_EQ(OutW(), L"a\xe9t\xe9" L"7");
}

TEST_F(Concat, SyntaxErrorsAndLimits) {
  // Block sizes include their tags, so this sum is the same however freed blocks merge.
  uint64_t before = FreeBytes(c);
  Cat("(\"a\" \"b\")");
  EXPECT_EQ(c->ErrorNumber, 2058);
  EXPECT_EQ(result.type, TF_INT);
  Cat("(\"a\", \"b\"");
  EXPECT_EQ(c->ErrorNumber, 2058) << "the line ends before the closing parenthesis";
  EXPECT_EQ(FreeBytes(c), before) << "the evaluated arguments are freed";

  std::string list = "(";
  for (int k = 0; k < 1024; ++k) list += "\"x\",";
  Cat(list + "\"y\")");
  EXPECT_EQ(c->ErrorNumber, 2058) << "a 1025th argument is refused";
  EXPECT_EQ(result.type, TF_INT);
  // The last character is the comma after the 1024th argument, so replacing it closes the list at
  // exactly the limit.
  list.back() = ')';
  Cat(list);
  EXPECT_EQ(c->ErrorNumber, 0);
  EXPECT_EQ(OutA(), std::string(1024, 'x'));
}

TEST_F(Concat, AnArrayIsNoText) {
  resultants a;
  InitValue(c, &a, CELL_TEMP, 0);
  ASSERT_EQ(CreateMyArray(c, &a, 2, 0, 0, 0, 0, 0, 1), 1);
  AssignVarByName(c, "arr", &a);
  Cat("(\"a\", arr)");
  EXPECT_EQ(c->ErrorNumber, 3056);
  EXPECT_EQ(result.type, TF_INT);
  // The variable still holds its array.
  int slot = FindVarSlot(c, "arr");
  // Stops the test before a negative slot could index VarTable.
  ASSERT_GE(slot, 0);
  EXPECT_NE(CellArray(&c->VarTable[slot].value), nullptr);
}

}  // namespace
