// Keyword table contents, the first-byte index, the keyword lookup and disabling keywords by name.
#include <gtest/gtest.h>
#include <climits>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>
#include "engine/keywords.h"
#include "engine/user_functions.h"
#include "host/extenders.h"
#include "host/host_services.h"
#include "tests/unit/test_support.h"

namespace {

// Checks the global keyword table, the first-byte index built over it, the lookup that turns
// script text into an id, and the switching off of keywords by name. The table tests read
// KeywordTable directly. The lookup tests go through Find, which puts text in a context and reads
// the id back from delim_type, and FunctionLookup adds script, extender and host names to that
// context. KeywordTable is shared by every context in the process, so a test that disables a
// keyword has to enable it again: several checks compare the kind with the flag included.
int IdOf(const char *name) {
  for (int i = 0; i < NKEYTOKENS; ++i)
    if ((KeywordTable[i].kind & ~KIND_DISABLED) != KIND_UNUSED && !strcmp(KeywordTable[i].name, name)) return i;
  return -1;
}

// Strips the disabled flag, so that a comparison with a KIND_ value holds for a disabled keyword
// too.
uint32_t Kind(int id) { return KeywordTable[id].kind & ~uint32_t(KIND_DISABLED); }

// Positions count from 1, required arguments first and the optional ones after them. An entry with
// 1 required and 2 optional arguments gives three codes, such as "1 0 1" for addextender, and one
// without arguments gives an empty text.
std::string Codes(const KeywordEntry &e) {
  std::string s;
  for (int n = 1; n <= e.required + e.optional; ++n) {
    if (n > 1) s += ' ';
    s += std::to_string(SignatureCode(e.signature, n));
  }
  return s;
}

TEST(KeywordTable, KnownIds) {
  struct {
    const char *name;
    int id;
  } cases[] = {
      {"!", 0},          {"(", 5},          {")", 6},          {",", 12},          {":", 17},
      {"::", 18},        {"=", 25},         {"?ddeserver", 31}, {"?getviapointer", 32}, {"?oleobject", 34},
      {"?setviapointer", 35}, {"[", 241},   {"]", 242},        {"^=", 244},        {"abs", 246},
      {"call", 344},     {"chrunicodetostring", 355}, {"clipappend", 356}, {"for", 496}, {"foreach", 497},
      {"ignoreinput", 508}, {"inidelete", 509}, {"intcontrol", 519}, {"iskeydown", 523}, {"isnumber", 525},
      {"strbytecount", 666}, {"strcat", 667}, {"strlen", 684}, {"switch", 695}, {"uacprotecteddirectory", 721},
      {"while", 728},    {"yields", 775},   {"|", 776},        {"||", 778},        {"~", 779},
  };
  for (auto &c : cases) EXPECT_EQ(IdOf(c.name), c.id) << c.name;
  // KeywordId works at compile time, so a moved id stops the build here, before a test runs.
  static_assert(KeywordId("abs") == 246 && KeywordId("strlen") == 684 && KeywordId("?oleobject") == 34 &&
                KeywordId("intcontrol") == 519);
}

// The id of a keyword is its position in the table, so inserting or removing a record shifts every
// later id.
TEST(KeywordTable, SortedWithIdsEqualToPositions) {
  for (int i = 0; i < NKEYTOKENS; ++i) {
    const KeywordEntry &e = KeywordTable[i];
    EXPECT_EQ(e.id, uint32_t(i));
    EXPECT_EQ(e.nameLength, strlen(e.name)) << i;
    if (Kind(i) != KIND_CONSTANT) {
      EXPECT_EQ(e.reserved, 0) << i;
    }
    // The stored names carry no capitals. The lookup matches "StrLen(a)" against "strlen", so a
    // capital in the table would break that match.
    for (int k = 0; k < e.nameLength; ++k) EXPECT_FALSE(e.name[k] >= 'A' && e.name[k] <= 'Z') << e.name;
    if (i > 0) {
      const KeywordEntry &p = KeywordTable[i - 1];
      // Compares the bytes both names have; when these are equal the shorter name must come first.
      // "|" stands before "||": one byte compared, equal, and 1 < 2. Two equal names fail the
      // check, since neither length is smaller.
      int c = memcmp(p.name, e.name, std::min(p.nameLength, e.nameLength));
      EXPECT_TRUE(c < 0 || (c == 0 && p.nameLength < e.nameLength)) << p.name << " before " << e.name;
    }
  }
}

// The two unused records still hold a first letter, which keeps each letter's records in one
// unbroken run for the first-byte index: the run of 'a' starts at 245, one before abs.
TEST(KeywordTable, TwoUnusedPositionsKeepTheirLetters) {
  std::vector<int> unused;
  for (int i = 0; i < NKEYTOKENS; ++i)
    if (Kind(i) == KIND_UNUSED) unused.push_back(i);
  ASSERT_EQ(unused, (std::vector<int>{245, 524}));
  EXPECT_EQ(KeywordTable[245].name[0], 'a');
  EXPECT_EQ(KeywordTable[524].name[0], 'i');
}

TEST(KeywordTable, KindCounts) {
  std::map<uint32_t, int> count;
  for (int i = 0; i < NKEYTOKENS; ++i) ++count[Kind(i)];
  // The counts add up to 780, the ids 0 to 779. The whole map is compared, so a record of an
  // unlisted kind fails as well.
  std::map<uint32_t, int> expected = {{KIND_OPERATOR, 29}, {KIND_UNARY, 6},     {KIND_COMPARISON, 7},
                                      {KIND_CONSTANT, 205}, {KIND_STRUCTURE, 22}, {KIND_IMMEDIATE, 5},
                                      {KIND_VARIABLE, 9},  {KIND_BUILTIN, 495},  {KIND_UNUSED, 2}};
  EXPECT_EQ(count, expected);
  // Joined in table order, so this checks both which operators are unary and their byte order.
  std::string unary;
  for (int i = 0; i < NKEYTOKENS; ++i)
    if (Kind(i) == KIND_UNARY) unary += KeywordTable[i].name;
  EXPECT_EQ(unary, "!&*+-~");
}

// Argument positions per signature code over all static records of a fixed count.
TEST(KeywordTable, ArgumentCodeCounts) {
  std::map<uint32_t, int> count;
  for (auto &e : KeywordTable)
    if (e.kind != KIND_CONSTANT && e.required != ANY_ARGUMENTS)
      for (int n = 1; n <= e.required + e.optional; ++n) ++count[SignatureCode(e.signature, n)];
  // Codes missing here, such as 4, must not occur at all: counting one would add a key and make
  // the maps differ.
  std::map<uint32_t, int> expected = {{0, 484}, {1, 237}, {2, 24}, {3, 16},  {5, 33},
                                      {6, 72},  {7, 190}, {8, 25}, {15, 48}};
  EXPECT_EQ(count, expected);
}

TEST(KeywordTable, ArgumentRows) {
  struct {
    const char *name;
    int required, optional;
    const char *codes;
  } cases[] = {
      {"abs", 1, 0, "0"},
      {"addextender", 1, 2, "1 0 1"},
      {"arraylocate", 2, 5, "3 15 0 0 0 0 0"},
      {"arrayswapelements", 11, 0, "3 0 0 0 0 0 0 0 0 0 0"},
      {"clipget", 0, 0, ""},
      {"filedigestgetkey", 3, 3, "0 1 0 1 1 0"},
      {"inideletepvt", 3, 0, "1 1 1"},
      {"iniwritepvt", 4, 0, "1 1 1 1"},
      {"mapcreate", 0, 3, "1 1 1"},
      {"objectclrnew", 1, 15, "5 15 15 15 15 15 15 15 15 15 15 15 15 15 15 15"},
      {"regunloadhive", 2, 0, "0 7"},
      {"runwithlogon", 9, 0, "7 7 7 0 0 7 7 7 0"},
      {"strinsert", 2, 3, "5 5 5 0 0"},
      {"?setviapointer", 2, 0, "1 15"},
      {"if", 0, 0, ""},
  };
  for (auto &c : cases) {
    int id = IdOf(c.name);
    // IdOf gives -1 for a missing name, so the test has to stop before that is used as an index.
    ASSERT_GE(id, 0) << c.name;
    const KeywordEntry &e = KeywordTable[id];
    EXPECT_EQ(e.required, c.required) << c.name;
    EXPECT_EQ(e.optional, c.optional) << c.name;
    EXPECT_EQ(Codes(e), c.codes) << c.name;
  }
  // Each argument takes four bits of the signature, the first one in the lowest. The final 5 is
  // the code of argument 1, and the fifteen F digits are the code 15 of arguments 2 to 16.
  EXPECT_EQ(KeywordTable[IdOf("objectclrnew")].signature, 0xFFFFFFFFFFFFFFF5ull);
}

TEST(KeywordTable, AnyArgumentBuiltinsAndLargestCount) {
  std::set<std::string> any;
  int largest = 0;
  for (auto &e : KeywordTable) {
    if (e.kind == KIND_CONSTANT) continue;
    if (e.required == ANY_ARGUMENTS) any.insert(e.name);
    else largest = std::max(largest, e.required + e.optional);
  }
  EXPECT_EQ(any, (std::set<std::string>{"?oleobject", "average", "dllcall", "dllcallcdecl", "getobject", "max", "min",
                                        "objectget", "objecttype", "strcat", "winclosenot"}));
  // Sixteen codes of four bits fill the 64-bit signature, so a fixed-count entry has no room for a
  // seventeenth argument.
  EXPECT_EQ(largest, 16);
}

// A constant's 32-bit value is either the integer itself or a code that points into the float or
// string table. Values from 0x80000000 up appear negative because the field is signed: 0x80000003
// is -2147483645, the value of @regusers.
TEST(KeywordTable, ConstantValues) {
  struct {
    const char *name;
    int32_t value;
  } cases[] = {{"@true", 1},          {"@false", 0},           {"@hidden", -1},           {"@regclasses", INT_MIN},
               {"@regusers", -2147483645}, {"@wholesection", 692837}, {"@aboveicons", 1000000001},
               {"@csincheader", 268435456}, {"@dpoclientsize", 1007}, {"@retnoexit", -2},
               {"@pi", FLOAT_CONSTANT(0)}, {"@lightmps", FLOAT_CONSTANT(19)}, {"@crlf", STRING_CONSTANT(0)},
               {"@lf", STRING_CONSTANT(3)}};
  for (auto &c : cases) {
    int id = IdOf(c.name);
    ASSERT_GE(id, 0) << c.name;
    EXPECT_EQ(Kind(id), KIND_CONSTANT) << c.name;
    EXPECT_EQ(KeywordConstantValue(KeywordTable[id]), c.value) << c.name;
  }
  // Sorts each constant by its value alone. The three counts add up to 205, the number of
  // KIND_CONSTANT records in KindCounts.
  int integers = 0, floats = 0, strings = 0;
  for (auto &e : KeywordTable) {
    if (e.kind != KIND_CONSTANT) continue;
    int32_t v = KeywordConstantValue(e);
    if (IsFloatConstantCode(v)) ++floats;
    else if (IsStringConstantCode(v)) ++strings;
    else ++integers;
  }
  EXPECT_EQ(integers, 181);
  EXPECT_EQ(floats, 20);
  EXPECT_EQ(strings, 4);
}

TEST(KeywordTable, FloatAndStringConstantTables) {
  struct {
    const char *name;
    double value;
  } floats[] = {{"@pi", 3.141592653589793}, {"@e", 2.718281828459045}, {"@deg2rad", 0.017453292519943},
                {"@avogadro", 6.02252e23},  {"@faraday", 96487.0},     {"@lightmps", 186272.0}};
  for (auto &f : floats)
    EXPECT_EQ(FloatConstantValue(KeywordConstantValue(KeywordTable[IdOf(f.name)])), f.value) << f.name;
  // The twenty float constants have the codes 0 to 19, @lightmps being the last. A code past them
  // gives 0.0, and a string code past the four texts gives an empty text.
  EXPECT_EQ(FloatConstantValue(FLOAT_CONSTANT(20)), 0.0);
  EXPECT_EQ(FloatConstantValue(FLOAT_CONSTANT(31)), 0.0);
  EXPECT_STREQ(StringConstantText(STRING_CONSTANT(0)), "\r\n");
  EXPECT_STREQ(StringConstantText(KeywordConstantValue(KeywordTable[IdOf("@tab")])), "\t");
  EXPECT_STREQ(StringConstantText(KeywordConstantValue(KeywordTable[IdOf("@cr")])), "\r");
  EXPECT_STREQ(StringConstantText(STRING_CONSTANT(3)), "\n");
  EXPECT_STREQ(StringConstantText(STRING_CONSTANT(4)), "");
}

// ---- Lookup ----

class Lookup : public ::testing::Test {
 protected:
  TestContext t;
  // Has to stay below t: members are initialised in the order of their declaration, and this one
  // calls t.
  BDS *c = t.ctx();
  // Looks the text up; the id, or -1 when nothing matched (delim_type must then stay as it was).
  int Find(const char *text, int wordMode) {
    c->prog = text;
    // A marker that is no keyword or function id, so a failed lookup that still writes delim_type
    // is noticed.
    c->delim_type = 54321;
    int r = LookupKeyword(c, wordMode);
    EXPECT_EQ(c->prog, text) << "the scan pointer stays";
    if (!r) {
      EXPECT_EQ(c->delim_type, 54321) << text;
      return -1;
    }
    return c->delim_type;
  }
};

// Entry q[ch] is the position of the first record whose name starts with ch, and q[ch + 1] is
// where that run ends. A byte that starts no name has two equal entries and so an empty run.
TEST_F(Lookup, QuickLookCoversEachFirstByte) {
  // Any lookup will do here; it makes sure the index is built before the test reads it.
  Find("abs", 1);
  ASSERT_TRUE(QuickLookBuilt());
  const uint32_t *q = QuickLookIndex(0);
  EXPECT_EQ(memcmp(q, QuickLookIndex(1), QUICKLOOK_SIZE * sizeof *q), 0);
  EXPECT_EQ(q[0], 0u);
  EXPECT_EQ(q['a'], 245u);
  EXPECT_EQ(q['b'], uint32_t(KeywordId("beep")));
  // The extra entry after byte 127 closes the last run, so that q[ch + 1] can be read for every ch
  // in the loop below.
  EXPECT_EQ(q[128], uint32_t(NKEYTOKENS));
  for (int ch = 0; ch < 128; ++ch)
    for (uint32_t i = q[ch]; i < q[ch + 1]; ++i) EXPECT_EQ(uint8_t(KeywordTable[i].name[0]), ch) << i;
}

// The names "b", "a", "c" break the order at position 1, and the report names the record found out
// of place. The messages are read back from the context, with NoDialogMode set.
TEST_F(Lookup, BrokenTableIsReportedWhileBuilding) {
  c->NoDialogMode = 1;
  KeywordEntry table[3] = {};
  const char *names[] = {"b", "a", "c"};
  for (int i = 0; i < 3; ++i) {
    table[i].id = uint32_t(i);
    strcpy(table[i].name, names[i]);
    table[i].nameLength = 1;
  }
  uint32_t q[QUICKLOOK_SIZE], copy[QUICKLOOK_SIZE];
  BuildQuickLook(c, table, 3, q, copy);
  EXPECT_STREQ(c->LastMessageCaption, "FSOP782");
  EXPECT_STREQ(c->LastMessageText, "a");
  EXPECT_EQ(q['c'], 2u) << "building goes on";
  // Bytes after the last name get the size of the full keyword table, even though only three
  // records were passed in.
  EXPECT_EQ(q['d'], uint32_t(NKEYTOKENS));
  // The names become "0", "a", "c", which are in order again, so the id 7 at position 1 is the
  // only thing left to report.
  table[1].id = 7;
  table[0].name[0] = '0';
  BuildQuickLook(c, table, 3, q, copy);
  EXPECT_STREQ(c->LastMessageCaption, "FNP983");
  EXPECT_EQ(memcmp(q, copy, sizeof q), 0);
}

// In word mode a name must end where the word ends, so "iff" does not match if. Otherwise the
// longest matching start wins without such a boundary: "<<= 1" gives <<= rather than <<, and
// "?oleobjectxyz" still gives ?oleobject. The name mod= also wins over mod, but only when the
// equals sign follows directly.
TEST_F(Lookup, StaticKeywords) {
  struct {
    const char *text;
    int wordMode;
    int id;   // -1: none
  } cases[] = {
      {"IF x", 1, KeywordId("if")},
      {"If(", 1, KeywordId("if")},
      {"if", 1, KeywordId("if")},
      {"iff", 1, -1},
      {"mod=3", 1, KeywordId("mod=")},
      {"mod =3", 1, KeywordId("mod")},
      {"MOD= 1", 1, KeywordId("mod=")},
      {"by 2", 1, KeywordId("by")},
      {"bye", 1, -1},
      {"StrLen(a)", 1, KeywordId("strlen")},
      {"@TRUE", 1, KeywordId("@true")},
      {"@pi*2", 1, KeywordId("@pi")},
      {"@nothing", 1, -1},
      {"_abs", 1, -1},
      {"abcdefghijklmnopqrstuvwxyz1234", 1, -1},
      {"\xC9t\xE9", 1, -1},
      {"<<= 1", 0, KeywordId("<<=")},
      {"<<1", 0, KeywordId("<<")},
      {"<>", 0, KeywordId("<>")},
      {"!=", 0, KeywordId("!=")},
      {"!x", 0, KeywordId("!")},
      {"**=", 0, KeywordId("**")},
      {"*=", 0, KeywordId("*=")},
      {"||", 0, KeywordId("||")},
      {"|x", 0, KeywordId("|")},
      {"~1", 0, KeywordId("~")},
      {"-1", 0, KeywordId("-")},
      {"?oleobjectxyz", 0, KeywordId("?oleobject")},
      {"?MakePointer(x)", 0, KeywordId("?makepointer")},
      {"?", 0, -1},
      {"#", 0, -1},
      {"a (unused)", 0, -1},
      {"iskeydown (unused)", 0, KeywordId("iskeydown")},   // the unused record never matches
      {"", 0, -1},
  };
  for (auto &k : cases) EXPECT_EQ(Find(k.text, k.wordMode), k.id) << k.text;
}

// A point directly after the word wins over a keyword of the same name, so "strlen.x" is an object
// expression while "strlen .x", with a blank between, is the builtin. The word may have up to 30
// characters.
TEST_F(Lookup, WordBeforePointIsObjectExpression) {
  struct {
    const char *text;
    int id;
  } cases[] = {
      {"strlen.x", KeywordId("?oleobject")},
      {"obj.Items.Count", KeywordId("?oleobject")},
      {"@x.y", KeywordId("?oleobject")},
      {"abcdefghijklmnopqrstuvwxyz1234.x", KeywordId("?oleobject")},   // 30 characters
      {"abcdefghijklmnopqrstuvwxyz12345.x", -1},                        // 31
      {"strlen .x", KeywordId("strlen")},
      {"a@b.c", -1},
  };
  for (auto &k : cases) EXPECT_EQ(Find(k.text, 1), k.id) << k.text;
}

TEST_F(Lookup, SubscriptThenPointOnArrayVariable) {
  c->VarTable = static_cast<VarSlot *>(GlobalLock(c->VarTableHandle));
  ASSERT_NE(c->VarTable, nullptr);
  // Slot 0 is left alone, so VarTableUsed is set to 4 below for three variables. The first two are
  // arrays of different kinds; the third is a plain integer, for which a subscript and a point
  // make no object expression.
  VarSlot &array = c->VarTable[1], &variant = c->VarTable[2], &text = c->VarTable[3];
  strcpy(array.name, "arr");
  array.value.type = TF_ARRAY;
  strcpy(variant.name, "sa");
  variant.value.type = TF_VARIANT;
  variant.value.var.vt = VT_ARRAY | VT_VARIANT;
  strcpy(text.name, "s");
  text.value.type = TF_INT;
  c->VarTableUsed = 4;
  struct {
    const char *text;
    int id;
  } cases[] = {
      {"arr[1].x", KeywordId("?oleobject")},
      {"ARR[1,2].x", KeywordId("?oleobject")},
      {"sa[0].x", KeywordId("?oleobject")},
      {"arr[1] .x", -1},
      {"arr[1]", -1},
      {"s[1].x", -1},
      {"nothere[1].x", -1},
  };
  for (auto &k : cases) EXPECT_EQ(Find(k.text, 1), k.id) << k.text;
  // Puts the table back as it was while the memory is still locked, because the pointer may not be
  // used after GlobalUnlock.
  memset(&c->VarTable[1], 0, 3 * sizeof(VarSlot));
  c->VarTableUsed = 1;
  GlobalUnlock(c->VarTableHandle);
  c->VarTable = nullptr;
}

TEST_F(Lookup, InternalDebugWordShowsTheLetterRange) {
  c->NoDialogMode = 1;
  // With this debug word set, the lookup shows the bounds of the index run it searches and still
  // returns its normal result. The last text shown is the end of the run, which is the position of
  // the first name in b.
  c->DebugWords[0] = 12;
  EXPECT_EQ(Find("abs(1)", 1), KeywordId("abs"));
  EXPECT_STREQ(c->LastMessageText, std::to_string(KeywordId("beep")).c_str()) << "end of the a range";
  EXPECT_STREQ(c->LastMessageCaption, "X'n'Y are:") << "both boxes carry the caption";
  c->DebugWords[0] = 0;
}

// ---- Functions of the script, the extenders and the host ----

class FunctionLookup : public Lookup {
 protected:
  // Storage behind the context's UdfRecords pointers. It gets its full size at once and must not
  // be resized, or those pointers would dangle.
  std::vector<UdfRecord> udfs = std::vector<UdfRecord>(UDF_MAX);
  std::vector<KeywordEntry> host;

  // Replaces the first records and the count. After a shorter list the pointers beyond the count
  // remain until TearDown clears them.
  void DefineUdfs(std::initializer_list<const char *> names) {
    int i = 0;
    for (const char *n : names) {
      udfs[i] = {};
      strcpy(udfs[i].name, n);
      udfs[i].nameLength = uint16_t(strlen(n));
      c->UdfRecords[i] = &udfs[i];
      ++i;
    }
    c->UdfCount = i;
    // Records are grouped in blocks of 16 and this is the index of the last block in use: 5 names
    // give 0, 17 would give 1, and none gives -1.
    c->UdfHighestBlock = i ? (i - 1) / 16 : -1;
  }
  // The id stays zero; a function's id comes from its position in its table plus the start value
  // of that table.
  static KeywordEntry Entry(const char *name, uint32_t kind = KIND_BUILTIN) {
    KeywordEntry e = {};
    e.kind = kind;
    strcpy(e.name, name);
    e.nameLength = uint16_t(strlen(name));
    return e;
  }
  void SetExtenders(std::initializer_list<const char *> names) {
    int i = 0;
    for (const char *n : names) ExtenderRows(c)[i++] = Entry(n);
    c->nNextExtEntry = i;
  }
  void SetHost(std::initializer_list<const char *> names) {
    host.clear();
    // Room for eight records keeps the vector at one address from call to call while the table is
    // small. The tests of a table changed in place depend on that.
    host.reserve(8);
    for (const char *n : names) host.push_back(Entry(n));
    // An empty name ends the host's table, as no count is passed with it.
    host.push_back(KeywordEntry{});
    c->HostKeywordTable = host.data();
  }
  // The vectors of this class are destroyed before the context held by the base class, so the
  // context must let go of them first.
  void TearDown() override {
    DefineUdfs({});
    memset(c->UdfRecords, 0, sizeof c->UdfRecords);
    c->nNextExtEntry = 0;
    c->HostKeywordTable = nullptr;
  }
};

TEST_F(FunctionLookup, OrderOfTheTables) {
  // The id is the start of the table plus the position in this list, so shared, the third name, is
  // UDFSTART + 2.
  DefineUdfs({"myfunc", "strlen", "shared", "?q", "?qq"});
  SetExtenders({"extfunc", "shared", "both"});
  SetHost({"hostfunc", "both", "shared", "myfunc2", "hostfunc"});
  struct {
    const char *text;
    int wordMode;
    int id;
  } cases[] = {
      {"myfunc(1)", 1, UDFSTART + 0},
      {"MyFunc", 1, UDFSTART + 0},
      {"myfuncx", 1, -1},
      {"myfunc_", 1, -1},
      {"strlen(x)", 1, KeywordId("strlen")},   // a builtin's name never reaches the script's function
      {"shared()", 1, UDFSTART + 2},           // script before extender and host
      {"both", 1, ADDONSTART + 2},             // extender before host
      {"extfunc", 1, ADDONSTART + 0},
      {"hostfunc(", 1, PARENTSTART + 0},       // the first of two equal names
      {"myfunc2", 1, PARENTSTART + 3},
      {"?qqz", 0, UDFSTART + 4},               // operator text: longest name, no boundary
      {"?qz", 0, UDFSTART + 3},
      {"nothing", 1, -1},
  };
  for (auto &k : cases) EXPECT_EQ(Find(k.text, k.wordMode), k.id) << k.text;
}

// In "ab-cd" the name ab-c is followed by another word character and fails, so the search falls
// back to ab, which the minus sign ends properly.
TEST_F(FunctionLookup, WordModeNamesWithAndWithoutOtherCharacters) {
  // Tables of plain word names are searched at the word's length only; a table with another
  // character in a name is searched at every length, so the longer name still wins.
  struct {
    std::initializer_list<const char *> names;
    const char *text;
    int id;
  } cases[] = {
      {{"ab", "abc"}, "ab-c", PARENTSTART},
      {{"ab", "abc"}, "abc+1", PARENTSTART + 1},
      {{"ab", "abc"}, "abcd", -1},
      {{"ab", "ab-c"}, "ab-c(1)", PARENTSTART + 1},
      {{"ab", "ab-c"}, "ab-d", PARENTSTART},
      {{"ab", "ab-c"}, "ab-cd", PARENTSTART},
  };
  for (auto &k : cases) {
    SetHost(k.names);
    InvalidateFunctionIndex(c);   // the same vector holds the next names in place
    EXPECT_EQ(Find(k.text, 1), k.id) << k.text;
  }
}

// Text looked up outside word mode is compared with the extenders' names but not with the host's.
TEST_F(FunctionLookup, HostFunctionsOnlyForWords) {
  SetHost({"#hostop"});
  EXPECT_EQ(Find("#hostop", 0), -1);
  SetExtenders({"#extop"});
  EXPECT_EQ(Find("#extop", 0), ADDONSTART);
}

TEST_F(FunctionLookup, HostTableWithEmptyFirstRecordIsAbsent) {
  SetHost({});
  EXPECT_EQ(Find("anything", 1), -1);
  // The vector has not moved, so the lookup must notice by itself that a table found empty at this
  // address now has a name.
  SetHost({"anything"});
  EXPECT_EQ(Find("anything", 1), PARENTSTART);
}

TEST_F(FunctionLookup, IndexFollowsChangedTables) {
  DefineUdfs({"first"});
  EXPECT_EQ(Find("first", 1), UDFSTART);
  // A higher count is enough for the lookup to see the new function; no call to drop the index is
  // needed.
  DefineUdfs({"first", "second"});
  EXPECT_EQ(Find("second", 1), UDFSTART + 1);
  // A removal moves the later records down; the remover drops the index.
  DefineUdfs({"second", "third"});
  // The count is 2 before and after, so nothing in it shows that the records have changed.
  InvalidateFunctionIndex(c);
  EXPECT_EQ(Find("first", 1), -1);
  EXPECT_EQ(Find("third", 1), UDFSTART + 1);

  SetExtenders({"ea", "eb"});
  EXPECT_EQ(Find("eb", 1), ADDONSTART + 1);
  SetExtenders({"eb", "ea"});
  // Swapping two rows leaves the count alone, so this number has to change for the index to be
  // built again.
  ++ExtenderTableGeneration;
  EXPECT_EQ(Find("eb", 1), ADDONSTART);

  SetHost({"ha"});
  EXPECT_EQ(Find("hb", 1), -1);
  // The new record goes in front of the terminator. The reserved room keeps the vector from
  // moving, which the next line verifies.
  host.insert(host.end() - 1, Entry("hb"));   // grown in place: only the terminator moved
  ASSERT_EQ(c->HostKeywordTable, host.data());
  c->HostKeywordTable = host.data();
  EXPECT_EQ(Find("hb", 1), PARENTSTART + 1);
  // Here the table itself is at another address, and names known only from the former one must be
  // gone.
  std::vector<KeywordEntry> other = {Entry("hc"), KeywordEntry{}};
  c->HostKeywordTable = other.data();
  EXPECT_EQ(Find("hb", 1), -1);
  EXPECT_EQ(Find("hc", 1), PARENTSTART);
}

TEST_F(FunctionLookup, ManyHostFunctions) {
  host.clear();
  char name[16];
  for (int i = 0; i < 1200; ++i) {
    snprintf(name, sizeof name, "h%d", i);
    host.push_back(Entry(name));
  }
  host.push_back(KeywordEntry{});
  // Set only after the last push_back, because a growing vector may move its records.
  c->HostKeywordTable = host.data();
  EXPECT_EQ(Find("h0", 1), PARENTSTART);
  // Position 998 is the last one that gets an id; the records from h999 on exist in the table but
  // are not found.
  EXPECT_EQ(Find("h998", 1), PARENTSTART + 998);
  EXPECT_EQ(Find("h999", 1), -1) << "ids end at 1998";
}

// ---- Disabling keywords by name ----

TEST(DisabledKeywords, NamesInTableOrder) {
  const int close = KeywordId("winclose"), activate = KeywordId("winactivate"), abs = KeywordId("abs");
  // The names are matched in one walk through the table, so a name that stands before the previous
  // match is missed. A result of 0 means that some name was not found, not that nothing changed:
  // winclose is disabled all the same.
  EXPECT_EQ(SetKeywordsDisabled("winclose|winactivate", '|', true), 0) << "winactivate stands before winclose";
  EXPECT_TRUE(KeywordTable[close].kind & KIND_DISABLED);
  EXPECT_FALSE(KeywordTable[activate].kind & KIND_DISABLED);
  EXPECT_EQ(SetKeywordsDisabled("winclose", '|', false), 1);
  EXPECT_EQ(KeywordTable[close].kind, uint32_t(KIND_BUILTIN));

  EXPECT_EQ(SetKeywordsDisabled("||abs|||winactivate|", '|', true), 1) << "runs of separators count as one";
  EXPECT_TRUE(KeywordTable[abs].kind & KIND_DISABLED);
  EXPECT_TRUE(KeywordTable[activate].kind & KIND_DISABLED);
  EXPECT_EQ(SetKeywordsDisabled("abs winactivate", ' ', false), 1);
  EXPECT_EQ(KeywordTable[abs].kind, uint32_t(KIND_BUILTIN));
  EXPECT_EQ(KeywordTable[activate].kind, uint32_t(KIND_BUILTIN));

  EXPECT_EQ(SetKeywordsDisabled("Abs", '|', true), 0) << "names are compared case-sensitively";
  // Two of the four names match nothing, so the result is 0, yet abs and winclose between and
  // after them are disabled.
  EXPECT_EQ(SetKeywordsDisabled("abcdefghijklmnopqrstuvwxyz12345|abs|nosuch|winclose", '|', true), 0);
  EXPECT_TRUE(KeywordTable[abs].kind & KIND_DISABLED);
  EXPECT_TRUE(KeywordTable[close].kind & KIND_DISABLED) << "a missing name does not stop the rest";
  EXPECT_EQ(SetKeywordsDisabled("abs|winclose", '|', false), 1);
  EXPECT_EQ(SetKeywordsDisabled("a (unused)", '|', true), 0);
  EXPECT_EQ(SetKeywordsDisabled("", '|', true), 0);
  // Without a separator character the call gives 0 and changes nothing, even for a name that
  // exists.
  EXPECT_EQ(SetKeywordsDisabled("abs", 0, true), 0);
  // Every keyword must be enabled again at the end, as the table outlives this test.
  for (int i = 0; i < NKEYTOKENS; ++i) EXPECT_FALSE(KeywordTable[i].kind & KIND_DISABLED) << i;
}

TEST(DisabledKeywords, ThroughDllServicesForEveryContext) {
  TestContext a, b;
  const int id = KeywordId("strlen");
  a.ctx()->ErrorNumber = 1234;
  // Request 24 takes the names, a text holding the separator, and a number that is 0 to disable
  // and 1 to enable. It leaves the context's error number alone, which the 1234 set above shows.
  EXPECT_EQ(DLLServices(a.handle(), 24, (void *)"strlen", (void *)"|", 0, 0), 1);
  EXPECT_EQ(a.ctx()->ErrorNumber, 1234);
  EXPECT_TRUE(KeywordTable[id].kind & KIND_DISABLED);
  // Disabled through context a, the keyword shows as disabled in the shared table, and context b
  // can enable it again.
  BDS *other = b.ctx();
  other->prog = "StrLen(x)";
  ASSERT_EQ(LookupKeyword(other, 1), 1) << "a disabled keyword is still found; the evaluator refuses it";
  EXPECT_EQ(other->delim_type, id);
  EXPECT_EQ(DLLServices(b.handle(), 24, (void *)"strlen", (void *)"|", 1, 0), 1);
  // An empty separator or a null list of names gives 0 and leaves the keyword as it was.
  EXPECT_EQ(DLLServices(b.handle(), 24, (void *)"strlen", (void *)"", 1, 0), 0);
  EXPECT_EQ(DLLServices(b.handle(), 24, nullptr, (void *)"|", 1, 0), 0);
  EXPECT_EQ(KeywordTable[id].kind, uint32_t(KIND_BUILTIN));
}

}  // namespace
