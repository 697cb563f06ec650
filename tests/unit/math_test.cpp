// Floating-point builtins with their math errors, Average/Max/Min over the token stream, Random.
#include <gtest/gtest.h>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include "builtins/data/math.h"
#include "engine/keywords.h"
#include "engine/string_heap.h"
#include "engine/tokenizer.h"
#include "tests/unit/test_support.h"

namespace {

// Calls the floating-point, random and aggregate builtins directly and compares the result and the
// context's ErrorNumber with tables of cases. Builtins are selected by their index in
// KeywordSourceList, which is looked up here by name; an unknown name fails the test and gives -1.
// ErrorNumber stays set between calls, so it is zeroed before a call whose error is checked. The
// aggregates parse their own arguments, so their runner first puts the context into the state that
// follows an opening parenthesis.
int32_t KeywordIdOf(const char *name) {
  for (size_t i = 0; i < std::size(KeywordSourceList); ++i)
    if (KeywordSourceList[i].kind == KIND_BUILTIN && !strcmp(KeywordSourceList[i].name, name)) return int32_t(i);
  ADD_FAILURE() << "no builtin " << name;
  return -1;
}

class MathTest : public ::testing::Test {
 protected:
  void SetUp() override { c = t.ctx(); }
  TestContext t;
  BDS *c = nullptr;
};

TEST_F(MathTest, FloatFunctionsAndTheirErrors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char *name;
    double x, expect;
    uint16_t error;
  } cases[] = {
      // A failing function yields 1.0, as the math-error hook substitutes it.
      {"sqrt", -1.0, 1.0, 1341},
      {"exp", 1000.0, 1.0, 1342},
      {"loge", 0.0, 1.0, 1344},
      {"acos", 2.0, 1.0, 1341},
      {"asin", -1.5, 1.0, 1341},
      {"loge", -1.0, 1.0, 1341},
      {"log10", 0.0, 1.0, 1344},
      {"cosh", 1000.0, 1.0, 1342},
      {"sinh", -1000.0, 1.0, 1342},
      {"exp", -1000.0, 0.0, 0},  // underflow is no error
      {"sqrt", 6.25, 2.5, 0},
      {"exp", 0.0, 1.0, 0},
      {"loge", 1.0, 0.0, 0},
      {"log10", 1000.0, 3.0, 0},
      {"fabs", -2.5, 2.5, 0},
      {"fabs", 3.0, 3.0, 0},
      {"ceiling", 1.2, 2.0, 0},
      {"ceiling", -1.2, -1.0, 0},
      {"floor", -1.2, -2.0, 0},
      {"floor", 1.8, 1.0, 0},
      {"sin", 0.0, 0.0, 0},
      {"cos", 0.0, 1.0, 0},
      {"tan", 0.0, 0.0, 0},
      {"atan", 1.0, std::atan(1.0), 0},
      {"tanh", 1000.0, 1.0, 0},
      {"acos", 1.0, 0.0, 0},
  };
  for (const Case &k : cases) {
    resultants r{};
    InitValue(c, &r, CELL_TEMP, 0);
    c->ErrorNumber = 0;
    FloatMathFunction(c, KeywordIdOf(k.name), &r, k.x);
    EXPECT_EQ(r.type, uint32_t(TF_FLOAT)) << k.name << "(" << k.x << ")";
    EXPECT_DOUBLE_EQ(r.f, k.expect) << k.name << "(" << k.x << ")";
    EXPECT_EQ(c->ErrorNumber, k.error) << k.name << "(" << k.x << ")";
    // The builtin must use up the pending error as it turns it into ErrorNumber, or the next
    // function would report it again.
    EXPECT_EQ(PendingFloatError(), 0u) << k.name;
  }
  // A NaN argument gives a NaN result, which the builtin reports.
  for (const char *name : {"sin", "floor", "sqrt"}) {
    resultants r{};
    c->ErrorNumber = 0;
    FloatMathFunction(c, KeywordIdOf(name), &r, nan);
    EXPECT_TRUE(std::isnan(r.f)) << name;
    EXPECT_EQ(c->ErrorNumber, 1599) << name;
  }
  // An error left pending by someone else does not leak into a clean call.
  PendingFloatError() = 1342;
  resultants r{};
  c->ErrorNumber = 0;
  FloatMathFunction(c, KeywordIdOf("sqrt"), &r, 4.0);
  // The square root of 4 raises nothing, so a number here could only be the 1342 planted above.
  EXPECT_EQ(c->ErrorNumber, 0);
  EXPECT_EQ(r.f, 2.0);
}

// The runtime's generator: s = s * 214013 + 2531011, bits 16 to 30.
struct Generator {
  uint32_t s;
  uint32_t Next() {
    s = s * 214013u + 2531011u;
    // Keeps 15 bits, so a draw lies between 0 and 32767. From seed 12345 the state becomes
    // 2644521496 and the first draw is 7584.
    return (s >> 16) & 0x7FFF;
  }
};

TEST_F(MathTest, RandomDrawsThreeValuesOfTheRuntimeGenerator) {
  EXPECT_EQ(Random(c, 0), 0);
  EXPECT_EQ(Random(c, -5), 0);
  for (int32_t max : {1, 6, 1000, 1000000, 2147483647}) {
    // Seeds the runtime's generator like the model, so both start each maximum in step.
    srand(12345);
    Generator g{12345};
    for (int i = 0; i < 50; ++i) {
      // Declarators are evaluated from left to right, so r1 is the first draw. Random must use
      // exactly three draws per call, or the two sequences drift apart.
      uint64_t r1 = g.Next(), r2 = g.Next(), r3 = g.Next();
      // Joins the draws into 45 bits with r1 lowest. The maximum itself can be drawn, and the sum
      // is formed in 64 bits because 2147483647 + 1 does not fit int32_t. For a maximum of 1 only
      // the low bit of r1 counts: 7584 gives 0.
      uint64_t expect = (r3 << 30 | r2 << 15 | r1) % (uint64_t(max) + 1);
      ASSERT_EQ(Random(c, max), int32_t(expect)) << max << " draw " << i;
    }
  }
  bool seen[2] = {};
  for (int i = 0; i < 200; ++i) {
    int32_t v = Random(c, 1);
    ASSERT_TRUE(v == 0 || v == 1);
    seen[v] = true;
  }
  EXPECT_TRUE(seen[0] && seen[1]);
}

// Runs an aggregate on the text after its opening parenthesis, as the evaluator hands it over.
struct Aggregate {
  std::string outcome;  // "int 5", "float 1.5" or "#error"
  std::string rest;     // the line after the closing parenthesis
};

Aggregate RunAggregate(BDS *c, const char *name, const char *afterParenthesis) {
  // The context keeps a pointer into the caller's text, which must therefore outlive the call.
  c->prog = afterParenthesis;
  c->token_type = TOKEN_KEYWORD;
  c->delim_type = KeywordId("(");
  strcpy(c->token, "(");
  c->ErrorNumber = 0;
  resultants r{};
  InitValue(c, &r, CELL_TEMP, 0);
  // One function serves all three aggregates and tells them apart by the keyword id.
  Average(c, &r, nullptr, KeywordIdOf(name));
  Aggregate a;
  // Checked before the type, because a failed call may leave a result that means nothing.
  if (c->ErrorNumber) {
    a.outcome = "#" + std::to_string(c->ErrorNumber);
  } else if (r.type == TF_INT) {
    a.outcome = "int " + std::to_string(r.i);
    // The closing parenthesis must be the current token on return, already read from the text, so
    // the evaluator can go on behind it.
    EXPECT_EQ(c->delim_type, KeywordId(")")) << name << "(" << afterParenthesis;
  } else if (r.type == TF_FLOAT) {
    char text[64];
    snprintf(text, sizeof text, "float %.15g", r.f);
    a.outcome = text;
    EXPECT_EQ(c->delim_type, KeywordId(")")) << name << "(" << afterParenthesis;
  } else {
    a.outcome = "type " + std::to_string(r.type);
  }
  a.rest = c->prog;
  FreeValue(c, &r, NO_SLOT, CELL_TEMP);
  return a;
}

TEST_F(MathTest, AverageMaxMinReadTheirOwnArguments) {
  // Average gives a float even for whole numbers, while max and min can give an int, also from
  // numeric text such as "2". The 1e306 cases show the limits of the search: max yields no less
  // than -1e305 and min no more than 1e305, so a lone argument beyond that is not returned.
  struct { const char *name, *text, *outcome; } cases[] = {
      {"average", "1, 2)", "float 1.5"},
      {"average", "2, 4)", "float 3"},
      {"average", "7)", "float 7"},
      {"average", "1 + 2, 3 * 3)", "float 6"},
      {"max", "1, 5, 3)", "int 5"},
      {"max", "1, 5.0)", "float 5"},
      {"max", "-3, -7)", "int -3"},
      {"max", "-1e306)", "float -1e+305"},
      {"min", "3, \"2\")", "int 2"},
      {"min", "3, \"2.5\")", "float 2.5"},
      {"min", "4, 9, 4)", "int 4"},
      {"min", "1e306)", "float 1e+305"},
      {"max", "1, \"x\")", "#3057"},
      {"average", "\"abc\")", "#3057"},
      {"max", "1 2)", "#2060"},
      {"average", "1; 2)", "#2060"},
      {"min", "1, 2", "#2060"},
  };
  for (auto k : cases)
    EXPECT_EQ(RunAggregate(c, k.name, k.text).outcome, k.outcome) << k.name << "(" << k.text;
  EXPECT_EQ(RunAggregate(c, "max", "1, 2) + 7").rest, " + 7");
}

}  // namespace
