// Tokenizer: token classes, literals, names, errors, variable creation and putback.
#include <gtest/gtest.h>
#include "engine/keywords.h"
#include "engine/tokenizer.h"
#include "engine/variables.h"
#include "tests/unit/test_support.h"
#include <string>
#include <vector>

namespace {

// Runs short source lines through get_token and checks the tokens, error numbers, scan position
// and variable table entries left in the context. Scan points prog at a line and gathers tokens
// until the end or an error, and Show joins them into one string so that a whole line is compared
// at once. A test keeps one context throughout, so names read by an earlier scan are still in the
// table for later ones.
struct Tok {
  int cls;
  std::string text;
};

// All tokens of a line, or the error number that stopped the scan (as class -error).
std::vector<Tok> Scan(BDS *c, const char *line) {
  std::vector<Tok> out;
  c->prog = line;
  // The class of the token before an ampersand decides whether it is unary, so the class left by
  // an earlier line must not carry over.
  c->token_type = 0;
  c->ErrorNumber = 0;
  // The bound stops a scan that never reaches TOKEN_END; tokens past the fiftieth would be dropped
  // without notice.
  for (int i = 0; i < 50; ++i) {
    int64_t r = get_token(c);
    // 0 and 1 are both good results, 1 marking a unary ampersand, so only larger values are taken
    // as error numbers.
    if (r > 1) {
      out.push_back({-int(r), ""});
      break;
    }
    if (c->token_type == TOKEN_END) break;
    out.push_back({c->token_type, c->token});
  }
  return out;
}

std::string Show(const std::vector<Tok> &v) {
  std::string s;
  for (auto &t : v) s += std::to_string(t.cls) + ":" + t.text + " ";
  return s;
}

TEST(Tokenizer, ClassesAndLiterals) {
  TestContext t;
  BDS *c = t.ctx();
  // Expected text is "class:token " per token, with the trailing space Show adds. Doubled quotes
  // collapse, so 'it''s' gives 4:it's, and a number splits where it can't go on: 1d5 gives 3:1 and
  // 2:d5.
  struct { const char *line, *expect; } cases[] = {
      {"x = 12 + 3.5", "2:x 1:= 3:12 1:+ 5:3.5 "},
      {"5. .5", "5:5. 5:.5 "},
      {"5.x", "5:5. 2:x "},
      {"1d5", "3:1 2:d5 "},
      {"1e5 2E-3 7e+1", "5:1e5 5:2E-3 5:7e+1 "},
      {"'it''s' \"a\"\"b\" `q`", "4:it's 4:a\"b 4:q "},
      {"\"unclosed", "4:unclosed "},
      {"a ; comment", "2:a "},
      {"StrLen(\"x\")", "1:StrLen 1:( 4:x 1:) "},
      {"a>=b<>c", "2:a 1:>= 2:b 1:<> 2:c "},
      {"x mod= 3", "2:x 1:mod= 3:3 "},
      {"$\"text", "6:$\" 2:text "},
      {"@TRUE", "1:@TRUE "},
      {"12abc", "3:12 2:abc "},
  };
  for (auto k : cases) EXPECT_EQ(Show(Scan(c, k.line)), k.expect) << k.line;
}

TEST(Tokenizer, NumberAndItemErrors) {
  TestContext t;
  BDS *c = t.ctx();
  struct { const char *line; int error; } cases[] = {
      {"1.2.3", 3338}, {"1e5e2", 3339}, {"1e+x", 3054}, {".", 3054}, {".x", 3054}, {"a # b", 3054},
  };
  for (auto k : cases) {
    auto v = Scan(c, k.line);
    // back() on an empty vector is undefined, so the test stops here if nothing was scanned.
    ASSERT_FALSE(v.empty()) << k.line;
    EXPECT_EQ(v.back().cls, -k.error) << k.line;
    EXPECT_EQ(c->ErrorNumber, k.error) << k.line;
  }
}

TEST(Tokenizer, NameLengthLimits) {
  TestContext t;
  BDS *c = t.ctx();
  std::string n30(30, 'v'), n31(31, 'v');
  EXPECT_EQ(Show(Scan(c, n30.c_str())), "2:" + n30 + " ");
  EXPECT_EQ(Scan(c, n31.c_str()).back().cls, -3055);
  // In this mode the stored name gets a prefix built from CurrentUdf in hex: 10 gives "?0a__",
  // five characters. The limit of 30 covers the prefix too, so 25 letters fit and 26 make 31.
  c->PersistentNameMode = 1;
  c->CurrentUdf = 10;
  std::string n25(25, 'p'), n26(26, 'p');
  EXPECT_EQ(Show(Scan(c, "cnt")), "2:?0a__cnt ");
  EXPECT_EQ(Scan(c, n25.c_str()).back().cls, 2);
  EXPECT_EQ(Scan(c, n26.c_str()).back().cls, -3055);
  c->PersistentNameMode = 0;
}

TEST(Tokenizer, UnaryAmpersand) {
  TestContext t;
  BDS *c = t.ctx();
  // Returns the result of the token at the zero-based index, so index 1 is the ampersand that
  // follows a one-token start.
  auto flagBefore = [&](const char *line, int index) {
    c->prog = line;
    c->token_type = 0;
    int64_t r = 0;
    for (int i = 0; i <= index; ++i) r = get_token(c);
    return r;
  };
  EXPECT_EQ(flagBefore("a&b", 1), 0) << "after a name: binary";
  EXPECT_EQ(flagBefore("=&x", 1), 1) << "after an operator: unary";
  EXPECT_EQ(flagBefore("(&x", 1), 1);
  EXPECT_EQ(flagBefore("@true&x", 1), 0) << "after a constant: binary";
  EXPECT_EQ(flagBefore(")&x", 1), 0) << "after a closing parenthesis: binary";
  EXPECT_EQ(flagBefore("=&&x", 1), 0) << "&& is no unary ampersand";
}

TEST(Tokenizer, ReadingANameCreatesTheVariable) {
  TestContext t;
  BDS *c = t.ctx();
  uint16_t used = c->VarTableUsed;
  Scan(c, "NewName");
  int slot = FindVarSlot(c, "newname");
  ASSERT_GT(slot, 0);
  EXPECT_EQ(c->VarTable[slot].value.type, TF_UNINIT);
  EXPECT_EQ(c->VarTable[slot].value.i, -1);
  EXPECT_EQ(c->VarTableUsed, used + 1);
  Scan(c, "newname NEWNAME");
  EXPECT_EQ(c->VarTableUsed, used + 1) << "found, not made again";
  // After a unary ampersand the new variable is the integer -1.
  Scan(c, "=&fresh");
  slot = FindVarSlot(c, "fresh");
  ASSERT_GT(slot, 0);
  EXPECT_EQ(c->VarTable[slot].value.type, TF_INT);
  // Define-name mode parks the name in the reserved slot and makes nothing.
  used = c->VarTableUsed;
  // The mode lasts for one name: get_token clears it again. Slot 0 receives the name with the high
  // bit set on its first letter, 'p' 0x70 becoming 0xF0, and a search by name does not find it
  // there.
  c->prog = "parked";
  c->DefineNameMode = 1;
  get_token(c);
  EXPECT_EQ(c->VarTableUsed, used);
  EXPECT_EQ(c->DefineNameMode, 0u);
  EXPECT_EQ(BYTE(c->VarTable[0].name[0]), BYTE('p' | 0x80));
  EXPECT_EQ(FindVarSlot(c, "parked"), -1);
}

TEST(Tokenizer, FullTableIsRefused) {
  TestContext t(1 << 20, 64 << 20, 4);
  BDS *c = t.ctx();
  Scan(c, "a b");
  EXPECT_EQ(c->VarTableUsed, 3) << "capacity 4 holds slots 0 to 2";
  auto v = Scan(c, "d");
  EXPECT_EQ(v.back().cls, -3097);
  EXPECT_EQ(c->VarTableUsed, 3);
}

TEST(Tokenizer, PutbackReturnsToTheTokenStart) {
  TestContext t;
  BDS *c = t.ctx();
  const char *line = "x = 'it''s' + StrLen";
  c->prog = line;
  for (int i = 0; i < 3; ++i) get_token(c);
  EXPECT_STREQ(c->token, "it's");
  int64_t step = putback(c);
  EXPECT_EQ(c->prog, line + 4);
  // The step counts source characters, not token characters: 'it''s' takes seven in the line
  // though its text has four.
  EXPECT_EQ(step, -7);
  get_token(c);
  EXPECT_STREQ(c->token, "it's");
  get_token(c);
  get_token(c);
  putback(c);
  EXPECT_STREQ(c->prog, "StrLen");
}

TEST(Tokenizer, StringTokens) {
  TestContext t;
  BDS *c = t.ctx();
  c->prog = "  my_label rest";
  // A word answers -1, a delimiter its character code, the end of the text 0, and a failure its
  // error number.
  EXPECT_EQ(get_string_token(c), -1);
  EXPECT_STREQ(c->token, "my_label");
  EXPECT_EQ(c->delim_type, STRING_WORD_ID);
  EXPECT_EQ(c->token_type, TOKEN_STRING);
  c->prog = "  ; c";
  EXPECT_EQ(get_string_token(c), ';');
  c->prog = "";
  EXPECT_EQ(get_string_token(c), 0);
  c->prog = "+x";
  EXPECT_EQ(get_string_token(c), 3054);
  // prog points into this string's buffer, so the string has to live until the call is done.
  std::string longWord(2051, 'w');
  c->prog = longWord.c_str();
  EXPECT_EQ(get_string_token(c), 3053);
}

}  // namespace
