// Variables: name folding, lookup errors, setting by name, DropWild and pointer texts.
#include <gtest/gtest.h>
#include "engine/string_heap.h"
#include "engine/variables.h"
#include "tests/unit/test_support.h"
#include <string>

namespace {

const StoredValue &Var(BDS *c, const char *name) {
  int slot = FindVarSlot(c, name);
  EXPECT_GE(slot, 0) << name;
  return c->VarTable[slot < 0 ? 0 : slot].value;
}

TEST(Variables, FoldingOfLongNames) {
  char a[31], b[31], c[31];
  FoldVarName("SHORTNAME", a);
  EXPECT_STREQ(a, "shortname");
  std::string base(30, 'a');
  FoldVarName((base + "bc").c_str(), b);
  EXPECT_EQ(strlen(b), 30u);
  EXPECT_EQ(BYTE(b[5]), BYTE('a' + 'b'));
  EXPECT_EQ(BYTE(b[6]), BYTE('a' + 'c'));
  FoldVarName((base + "cb").c_str(), c);
  EXPECT_STRNE(b, c) << "different characters beyond the 30th fold apart here";
  // Characters beyond position 30 wrap around to position 6 again after position 30.
  std::string wrap = base + std::string(26, 'b');
  FoldVarName(wrap.c_str(), c);
  EXPECT_EQ(BYTE(c[5]), BYTE('a' + 'b' + 'b'));
}

// ASCII names that fit take a one-pass fold; the others the locale's: both give the same forms.
TEST(Variables, FoldingOfShortNames) {
  const std::string thirty(30, 'Q'), thirtyLower(30, 'q');
  const struct {
    std::string name, folded;
  } cases[] = {
      {"MiXeD_09@Z", "mixed_09@z"},
      {"", ""},
      {thirty, thirtyLower},                       // exactly the field: no character beyond it
      {"\xC4RGER", "\xC4rger"},                    // a first character above ASCII stays as written
      {"x\xC4Y", "x\xE4y"},                        // later ones are lowered by the locale (1252)
  };
  for (const auto &c : cases) {
    char out[31];
    memset(out, 'X', sizeof out);
    FoldVarName(c.name.c_str(), out);
    EXPECT_EQ(std::string(out), c.folded) << c.name;
  }
}

TEST(Variables, FindVarErrors) {
  TestContext t;
  BDS *c = t.ctx();
  EXPECT_EQ(find_var(c, "nosuch", 0), -1);
  EXPECT_EQ(c->ErrorNumber, 3051);
  SetVarByName(c, "named", nullptr, 5, TF_INT);
  c->ErrorNumber = 0;
  EXPECT_GT(find_var(c, "NAMED", 0), 0);
  EXPECT_EQ(c->ErrorNumber, 0);
  // A slot made by the tokenizer but never assigned.
  int slot = c->VarTableUsed++;
  VarSlot &s = c->VarTable[slot];
  lstrcpyA(s.name, "unset");
  s.value.type = TF_UNINIT;
  EXPECT_EQ(find_var(c, "unset", 1), -1);
  EXPECT_EQ(c->ErrorNumber, 3052);
}

// A slot's own assignment is the assignment to the variable its name names: into the slot itself
// when the name is kept folded, else where the lookup of the name leads (a new variable here).
TEST(Variables, AssignInSlotAsByName) {
  TestContext t;
  BDS *c = t.ctx();
  SetVarByName(c, "loop", nullptr, 1, TF_INT);
  const int slot = FindVarSlot(c, "loop");
  resultants v = {};
  InitValue(c, &v, CELL_TEMP, 0);
  SetValueText(c, &v, "two");
  AssignVarInSlot(c, uint16_t(slot), &v);
  EXPECT_EQ(FindVarSlot(c, "loop"), slot);
  EXPECT_STREQ(HeapText(c, c->VarTable[slot].value.ansi), "two");
  EXPECT_NE(c->VarTable[slot].value.ansi, v.ansi) << "the variable has its own copy";
  FreeValue(c, &v, NO_SLOT, CELL_TEMP);
  // A name not in its folded form: the lookup of "Odd" finds no "odd", so it is made.
  const int odd = c->VarTableUsed++;
  lstrcpyA(c->VarTable[odd].name, "Odd");
  c->VarTable[odd].value.type = TF_INT;
  InitValue(c, &v, CELL_TEMP, 7);
  AssignVarInSlot(c, uint16_t(odd), &v);
  const int made = FindVarSlot(c, "odd");
  ASSERT_GT(made, 0);
  EXPECT_NE(made, odd);
  EXPECT_EQ(c->VarTable[made].value.i, 7);
}

TEST(Variables, SetVarByNameForms) {
  TestContext t;
  BDS *c = t.ctx();
  SetVarByName(c, "i", nullptr, 42, TF_INT);
  SetVarByName(c, "s", "text", 0, TF_ANSI);
  SetVarByName(c, "w", L"wide", 0, TF_WIDE);
  SetVarByName(c, "e", nullptr, 0, TF_ANSI);
  SetVarByName(c, "ignored", nullptr, 1, 0x20);
  EXPECT_EQ(Var(c, "i").i, 42);
  EXPECT_STREQ(HeapText(c, Var(c, "s").ansi), "text");
  EXPECT_STREQ(HeapTextW(c, Var(c, "w").wide), L"wide");
  EXPECT_STREQ(HeapText(c, Var(c, "e").ansi), "");
  EXPECT_EQ(FindVarSlot(c, "ignored"), -1);
  // Setting again replaces the value in the same slot.
  int slot = FindVarSlot(c, "s");
  SetVarByName(c, "S", nullptr, 7, TF_INT);
  EXPECT_EQ(FindVarSlot(c, "s"), slot);
  EXPECT_EQ(Var(c, "s").type, TF_INT);
  // A text that lies in the heap itself is copied, not shared.
  SetVarByName(c, "src", "in the heap", 0, TF_ANSI);
  SetVarByName(c, "copy", HeapText(c, Var(c, "src").ansi), 0, TF_ANSI);
  EXPECT_STREQ(HeapText(c, Var(c, "copy").ansi), "in the heap");
  EXPECT_NE(Var(c, "copy").ansi, Var(c, "src").ansi);
}

TEST(Variables, GetVarAsText) {
  TestContext t;
  BDS *c = t.ctx();
  SetVarByName(c, "n", nullptr, -12, TF_INT);
  SetVarByName(c, "s", "hello", 0, TF_ANSI);
  SetVarByName(c, "w", L"wide", 0, TF_WIDE);
  char buf[64];
  EXPECT_TRUE(GetVarAsText(c, "N", buf, sizeof buf));
  EXPECT_STREQ(buf, "-12");
  EXPECT_TRUE(GetVarAsText(c, "s", buf, 4));
  EXPECT_STREQ(buf, "hel") << "cut to the buffer";
  EXPECT_TRUE(GetVarAsText(c, "w", buf, sizeof buf));
  EXPECT_STREQ(buf, "wide");
  c->ErrorNumber = 77;
  EXPECT_FALSE(GetVarAsText(c, "missing", buf, sizeof buf));
  EXPECT_EQ(c->ErrorNumber, 0);
}

TEST(Variables, DropWild) {
  TestContext t;
  BDS *c = t.ctx();
  for (const char *n : {"tmp1", "TMP2", "tmpx", "keep", "tm"}) SetVarByName(c, n, nullptr, 1, TF_INT);
  EXPECT_EQ(DropWild(c, "tmp"), 0) << "no final *";
  EXPECT_EQ(DropWild(c, ""), 0);
  EXPECT_EQ(DropWild(c, "TMP*"), 3);
  EXPECT_EQ(FindVarSlot(c, "tmp1"), -1);
  EXPECT_GT(FindVarSlot(c, "keep"), 0);
  EXPECT_GT(FindVarSlot(c, "tm"), 0);
  // The variable being assigned is protected.
  int slot = FindVarSlot(c, "keep");
  c->LastAssignMark = uint32_t(slot);
  EXPECT_EQ(DropWild(c, "*"), 1) << "only tm goes";
  EXPECT_GT(FindVarSlot(c, "keep"), 0);
  EXPECT_EQ(c->VarTable[0].value.type, TF_UNINIT) << "the reserved slot stays";
}

TEST(Variables, PointerTexts) {
  TestContext t;
  BDS *c = t.ctx();
  char text[80], name[31];
  MakeVarPointerText(c, "x", text);
  EXPECT_EQ(strlen(text), 46u);
  VarPointer p;
  ASSERT_TRUE(ParseVarPointer(c, text, &p, name));
  EXPECT_STREQ(name, "x");
  EXPECT_EQ(p.scope, 0);
  EXPECT_EQ(p.handle, reinterpret_cast<uint64_t>(t.table()));
  std::string lower = text;
  lower.replace(0, 9, "#var$ptr#");
  EXPECT_FALSE(ParseVarPointer(c, lower.c_str(), &p, name));
  EXPECT_EQ(c->ErrorNumber, 3813);
  c->ErrorNumber = 0;
  EXPECT_FALSE(ParseVarPointer(c, "#VAR$PTR#short", &p, name));
  EXPECT_EQ(c->ErrorNumber, 3813);
  // A renewed scope entry makes old pointers invalid.
  c->Scopes[0].serial += 1;
  c->ErrorNumber = 0;
  EXPECT_FALSE(ParseVarPointer(c, text, &p, name));
  EXPECT_EQ(c->ErrorNumber, 3814);
}

}  // namespace
