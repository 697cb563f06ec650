// Expression evaluator: operators and precedence, comparisons, operands and calls, assignment of
// every form, element stores, pointers, and the exports a host reaches through the DLL.
#include <gtest/gtest.h>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>
#include "builtins/data/arrays.h"
#include "builtins/data/maps.h"
#include "engine/evaluator.h"
#include "engine/keywords.h"
#include "engine/math_errors.h"
#include "engine/scopes.h"
#include "engine/string_heap.h"
#include "engine/tokenizer.h"
#include "engine/user_functions.h"
#include "engine/variables.h"
#include "host/extenders.h"
#include "tests/unit/test_support.h"

namespace {

// Each check feeds one source line to the tokenizer and then to ProcessSubExpression, and compares
// a short text form of the outcome: integers bare, floats after "f:", ANSI and UTF-16 texts after
// "s:" and "w:", errors as "E" and their number. The Eval fixture holds one context per test, so
// variables stored by one line are there for the next and the order of lines matters. HostCalls
// adds a keyword table and a callback that leaves its arguments in a shared global. The last test
// does without the fixtures: it loads the DLL, sets up a context in numbered steps and drives it
// through the exports.
std::string Show(BDS *c, const StoredValue &v) {
  char b[64];
  // The type is a set of bits tested one after another, so a cell carrying several of them is
  // shown by the first that matches.
  if (v.type & TF_INT) return std::to_string(v.i);
  if (v.type & TF_FLOAT) {
    // %.15g drops trailing zeros, so 3.0 prints as "3"; the prefix is what tells it from the
    // integer 3 in an expected result.
    snprintf(b, sizeof b, "f:%.15g", v.f);
    return b;
  }
  // A text cell with a zero offset counts as the empty text and is not looked up in the heap.
  if (v.type & TF_ANSI) return std::string("s:") + (v.ansi ? HeapText(c, v.ansi) : "");
  if (v.type & TF_WIDE) {
    char n[256] = {};
    WideCharToMultiByte(CP_ACP, 0, v.wide ? HeapTextW(c, v.wide) : L"", -1, n, sizeof n, nullptr, nullptr);
    return std::string("w:") + n;
  }
  if (v.type & TF_ARRAY) return "array";
  snprintf(b, sizeof b, "type:%x", v.type);
  return b;
}

class Eval : public ::testing::Test {
 public:
  TestContext t;
  BDS *c = t.ctx();

  // Runs one statement as the statement executor does: first token read, assignment allowed. With
  // pointer, the statement began with '*' (skipped) and its name is read in define-name mode.
  // Tokens left over are reported as "+token".
  std::string Run(const char *line, bool pointer = false, resultants *out = nullptr) {
    return Evaluate(line, 1, pointer, out);
  }
  // Evaluates an expression where no assignment is allowed (a condition, an argument).
  std::string Value(const char *line) { return Evaluate(line, 0, false, nullptr); }

  // Returns the shown value, or "E" and the error number, whether the error came from the first
  // token or from the evaluation. The assign argument is passed on to the evaluator, and that
  // alone separates Run from Value.
  std::string Evaluate(const char *line, int assign, bool pointer, resultants *out) {
    // prog only points at the text, so line has to stay alive until the evaluation is over.
    c->prog = line;
    c->token_type = 0;
    // An error left by the line before would otherwise be reported as this line's result.
    c->ErrorNumber = 0;
    // The mode has to be set before the first token is read, because that token is the name it
    // applies to.
    if (pointer) c->DefineNameMode = 1;
    get_token(c);
    // On this early return *out is not written.
    if (c->ErrorNumber) return "E" + std::to_string(c->ErrorNumber);
    resultants r = {};
    r.type = TF_INT;
    ProcessSubExpression(c, &r, assign, pointer, nullptr);
    // The cast relies on resultants and StoredValue sharing their layout. The text is made here,
    // before FreeValue below gives up the value it is read from.
    std::string s = c->ErrorNumber ? "E" + std::to_string(c->ErrorNumber) : Show(c, *reinterpret_cast<StoredValue *>(&r));
    if (!c->ErrorNumber && c->token_type != TOKEN_END) s += std::string("+") + c->token;
    // With out the value is handed over unfreed, and releasing it becomes the caller's task.
    if (out) *out = r;
    else FreeValue(c, &r, NO_SLOT, CELL_TEMP);
    return s;
  }
  StoredValue *Slot(const char *name) {
    int slot = FindVarSlot(c, name);
    return slot < 0 ? nullptr : &c->VarTable[slot].value;
  }
  // A name can have a slot without ever having been assigned: after a refused "y += 1" this
  // returns "0" for y, not "absent".
  std::string Var(const char *name) {
    StoredValue *v = Slot(name);
    return v ? Show(c, *v) : "absent";
  }
  // The header is looked up anew on each call. Tests that make an array grow call this again and
  // do not keep the earlier pointer.
  ArrayHeader *Array(const char *name) {
    StoredValue *v = Slot(name);
    return v ? CellArray(v) : nullptr;
  }
  // A failed assertion leaves only RunAll; the calling test goes on. Testing the first letter is
  // enough, since the forms Show produces begin with a digit, a minus sign or a small letter.
  void RunAll(std::initializer_list<const char *> lines) {
    for (const char *l : lines) {
      std::string got = Run(l);
      ASSERT_NE(got[0], 'E') << l << " gave " << got;
    }
  }
};

struct Case {
  const char *text;
  const char *expect;
};

// The cases run in order on the fixture's one context, and a failure does not stop those after it.
// Being a free function, it needs Value to be public in Eval.
void ExpectValues(Eval &e, std::initializer_list<Case> cases, const char *what) {
  for (const Case &k : cases) EXPECT_EQ(e.Value(k.text), k.expect) << what << ": " << k.text;
}

// ---- Operators ----

TEST_F(Eval, IntegerArithmeticWrapsIn32Bits) {
  // Results are kept modulo 2^32: 12345678901 less 3 * 4294967296 is -539222987. Division cuts
  // toward zero and mod takes the sign of its left operand, so -7 mod 2 is -1 but 7 mod -2 is 1.
  // The lowest integer divided by -1 has no 32-bit answer and must wrap to itself; a plain x86
  // division would raise an exception there.
  ExpectValues(*this,
               {{"7 / 2", "3"}, {"-7 / 2", "-3"}, {"-7 mod 2", "-1"}, {"7 mod -2", "1"}, {"5 / 0", "E3062"},
                {"5 mod 0", "E3062"}, {"2147483647 + 1", "-2147483648"}, {"-2147483647 - 2", "2147483647"},
                {"65536 * 65536", "0"}, {"-2147483648 / -1", "-2147483648"}, {"-2147483648 mod -1", "0"},
                {"-2147483648 * -1", "-2147483648"}, {"12345678901", "-539222987"}},
               "integers");
}

TEST_F(Eval, IntegerPowerBySquaring) {
  // Squaring keeps exponents near two thousand million down to some 31 rounds, each wrapping to 32
  // bits. 2 ** 31 lands on the sign bit and 2 ** 32 leaves 0. A negative exponent is an error
  // between integers, while the float form 2.0 ** -1 gives 0.5.
  ExpectValues(*this,
               {{"2 ** 10", "1024"}, {"3 ** 0", "1"}, {"0 ** 0", "1"}, {"2 ** 31", "-2147483648"}, {"2 ** 32", "0"},
                {"2 ** -1", "E1351"}, {"(-1) ** 2147483647", "-1"}, {"2 ** 2000000000", "0"},
                {"3 ** 2000000001", "1897082883"}, {"7 ** 123456789", "-559192025"}},
               "power");
}

// Several results differ from C. Powers group from the left, so 2 ** 3 ** 2 is 8 ** 2 = 64, and a
// leading minus binds tighter, so -2 ** 2 is 4. "2 | 1 ^ 3" is (2 | 1) ^ 3 = 0, and "1 || 0 && 0"
// is (1 || 0) && 0 = 0. The colon joins after the sum but before the comparison: 1 : 2 + 3 is
// "15".
TEST_F(Eval, PrecedenceAndAssociativity) {
  // Shift counts are taken modulo 32, so 1 << 33 is 1 << 1 = 2. Right shifts keep the sign: -5 >>
  // 1 is -3 and -1 stays -1.
  ExpectValues(*this,
               {{"1 + 2 * 3", "7"},         {"(1 + 2) * 3", "9"},        {"10 - 4 - 3", "3"},
                {"100 / 10 / 5", "2"},      {"2 * 3 mod 4", "2"},        {"2 ** 3 ** 2", "64"},
                {"-2 ** 2", "4"},           {"1 << 4 + 1", "32"},        {"1 : 2 + 3", "s:15"},
                {"1 + 1 == 2", "1"},        {"3 & 1 == 1", "1"},         {"6 & 3 | 8", "10"},
                {"2 | 1 ^ 3", "0"},         {"1 || 0 && 0", "0"},        {"5 > 3 > 0", "1"},
                {"3 > 2 > 1", "0"},         {"!0 + 1", "2"},             {"~0", "-1"},
                {"-(-3)", "3"},             {"+4", "4"},                 {"-5 >> 1", "-3"},
                {"1 << 33", "2"},           {"-1 >> 40", "-1"},          {"8 >> 2 << 1", "4"},
                {"1 : 2 == 12", "1"},       {"(2 + 3", "E3065"},         {"2 +", "E3061"}},
               "precedence");
}

TEST_F(Eval, FloatOperators) {
  // One float operand makes the whole operation a float one. Overflow is an error but underflow
  // quietly gives 0. Bit operators refuse floats, with 3063 for two operands and 3064 for one,
  // whereas the logical operators accept them as true or false.
  ExpectValues(*this,
               {{"7.0 mod 2.5", "f:2"},   {"-7.5 mod 2", "f:-1.5"}, {"7.5 / 2", "f:3.75"},
                {"1.5 + 1", "f:2.5"},     {"1.5 * 2", "f:3"},       {"2.0 ** -1", "f:0.5"},
                {"1e200 * 1e200", "E1342"}, {"1e-200 * 1e-200", "f:0"}, {"5.0 / 0", "E3062"},
                {"5 / 0.0", "E3062"},     {"5.0 mod 0.0", "E3062"}, {"3 & 1.5", "E3063"},
                {"1.5 << 1", "E3063"},    {"(-8.0) ** 0.5", "E1341"}, {"0.0 ** -1", "E1344"},
                {"10.0 ** 400", "E1342"}, {"1.5 && 0", "0"},        {"0.0 || 0.5", "1"},
                {"-2.5", "f:-2.5"},       {"!0.0", "1"},            {"!2.5", "0"},
                {"~1.5", "E3064"},        {"1e308 + 1e308", "E1342"}}, "floats");
}

TEST_F(Eval, TextOperandsAndConcatenation) {
  // A text that reads as a number takes that number's type, so "3" + 4 is the integer 7 and "2.5"
  // * 2 a float. The colon works the other way and turns numbers into text.
  ExpectValues(*this,
               {{"\"3\" + 4", "7"}, {"\"2.5\" * 2", "f:5"}, {"\"abc\" + 1", "E3057"}, {"\" 42\" + 0", "42"},
                {"-\"5\"", "-5"}, {"\"a\" : 1 : 2.5", "s:a12.5"}, {"1 : 2", "s:12"}, {"\"\" : \"\"", "s:"},
                {"@crlf : \"x\"", "s:\r\nx"}, {"@true + 1", "2"}, {"@pi > 3.14", "1"}},
               "texts");
}

TEST_F(Eval, ComparisonModes) {
  // More than one of <, == and > can hold for the same pair: 1.0 and 1.000000001 differ by 1e-9,
  // which < sees, yet their texts under Decimals are the same, so == holds too. Digit texts such
  // as "12345678901" do not fit 32 bits, hence the comparison digit by digit.
  ExpectValues(*this,
               {// integer texts compare as numbers
                {"\"10\" > \"9\"", "1"}, {"\"10\" == 10", "1"}, {"\" 7\" < 8", "1"},
                // long digit texts digit by digit, blanks around them ignored
                {"\"12345678901\" > \"9\"", "1"}, {"\"-12345678901\" < \"9\"", "1"},
                {"\"12345678901\" == \"0012345678901\"", "1"}, {"12345678 < \"12345678901\"", "1"},
                {"\"99999999999 \" == \"99999999999\"", "1"}, {"\"-99999999999\" < \"-99999999998\"", "1"},
                {"\"00000000000\" == \"-0000000000\"", "1"},
                // floats: ordering by difference, equality by their text under Decimals
                {"1.0 == 1.000000001", "1"}, {"1.0 < 1.000000001", "1"}, {"1 == \"1.0\"", "1"},
                {"2.5 >= \"2.5\"", "1"}, {"1.5 != 1.25", "1"}, {"1 < 1.5", "1"}, {"2 == 2.0", "1"},
                {"3 > 2.5", "1"}, {"\"3\" > 2.5", "1"},
                // other texts by the locale's order
                {"\"abc\" < \"abd\"", "1"}, {"\"abc\" == \"ABC\"", "0"}, {"\"b\" > 1", "1"},
                {"1.5 == \"x\"", "0"}, {"\"a\" <> \"b\"", "1"},
                // integers
                {"2147483647 > -1", "1"}, {"-1 < 0", "1"}, {"3 <= 3", "1"}, {"3 >= 4", "0"}},
               "compare");
}

// Equality of texts is decided without the system's comparison where the answer is sure; these
// are the system's own answers, compared through the operators, in the English order and in two
// whose letters pair otherwise.
TEST_F(Eval, TextEqualityAgreesWithTheSystemsOrder) {
  // The pairs aim at places where different bytes may still compare equal, or letters pair by
  // language: hyphens, apostrophes, a control character, a soft hyphen, accented letters, the
  // Hungarian "ccs" for "cscs" and the Turkish I. The literal "a\xad" "b" is split because the hex
  // escape would otherwise take in the b.
  const std::pair<const char *, const char *> pairs[] = {
      {"abc", "abc"}, {"abc", "ABC"}, {"abc", "abd"}, {"abc", "abcd"}, {"", "a"}, {"co-op", "coop"},
      {"it's", "its"}, {"a b", "ab"}, {"x1", "x10"}, {"A.B", "a.b"}, {"\x82\xa0", "\x82\xa1"},
      {"\xe9t\xe9", "\xc9T\xc9"}, {"\xe9t\xe9", "\xe9t\xe9"}, {"ab\x01", "ab"}, {"a\xad" "b", "ab"},
      {"ccs", "cscs"}, {"I", "i"}};
  // The operators heed case, so the comparison without case is reached by calling CompareValues
  // directly. It leaves the truth of == in the left operand as an integer, which is why only the
  // right one is freed.
  auto ignoringCase = [&](const char *a, const char *b) {
    resultants l = {}, r = {};
    InitValue(c, &l, CELL_TEMP, 0);
    InitValue(c, &r, CELL_TEMP, 0);
    SetValueText(c, &l, a);
    SetValueText(c, &r, b);
    CompareValues(c, KeywordId("=="), &l, &r, 1, 1);
    FreeValue(c, &r, NO_SLOT, CELL_TEMP);
    return l.i;
  };
  auto check = [&](LCID order) {
    for (const auto &[a, b] : pairs) {
      // Builds source text such as "abc" == "ABC" with its quotes. None of the pairs holds a
      // double quote, so nothing needs doubling.
      auto compared = [&](const char *op) {
        std::string text = "\"";
        text += a;
        text += "\" ";
        text += op;
        text += " \"";
        text += b;
        text += "\"";
        return text;
      };
      // lstrcmpA follows the thread's locale, so this answer has to be taken while the order under
      // test is set.
      const int sign = lstrcmpA(a, b);
      for (const auto &[op, truth] : {std::pair{"==", sign == 0}, {"!=", sign != 0}, {"<", sign < 0}})
        EXPECT_EQ(Value(compared(op).c_str()), truth ? "1" : "0") << compared(op) << " in " << order;
      EXPECT_EQ(ignoringCase(a, b), lstrcmpiA(a, b) == 0) << a << " " << b << " in " << order;
    }
  };
  const LCID kept = GetThreadLocale();
  for (const LCID order : {kept, MAKELCID(MAKELANGID(LANG_HUNGARIAN, SUBLANG_DEFAULT), SORT_DEFAULT),
                           MAKELCID(MAKELANGID(LANG_TURKISH, SUBLANG_DEFAULT), SORT_DEFAULT)}) {
    SetThreadLocale(order);
    check(order);
  }
  // The locale belongs to the thread and would carry over into later tests. The checks above use
  // EXPECT, so a mismatch does not skip this line.
  SetThreadLocale(kept);
}

// What the shortcut relies on, on the system the tests run on: each printable ASCII character but
// '-' and '\'' makes a text unequal to the same text with another character, or without it.
TEST(TextOrder, EveryPlainCharacterWeighsApart) {
  // The system's word sort gives hyphen and apostrophe next to no weight, so "co-op" sorts beside
  // "coop"; they cannot prove two texts different.
  auto plain = [](int c) { return c != '-' && c != '\''; };
  for (int x = 0x20; x < 0x7F; ++x) {
    if (!plain(x)) continue;
    // The question marks are places to fill: x goes into the middle of one text and to the end of
    // the other, since an extra character must count in both positions.
    char with[] = "ab?cd", end[] = "abcd?";
    with[2] = end[4] = char(x);
    EXPECT_NE(lstrcmpA(with, "abcd"), 0) << x;
    EXPECT_NE(lstrcmpiA(end, "abcd"), 0) << x;
    for (int y = 0x20; y < 0x7F; ++y) {
      if (y == x || !plain(y)) continue;
      char other[] = "ab?cd";
      other[2] = char(y);
      EXPECT_NE(lstrcmpA(with, other), 0) << x << " " << y;
      // Letters that differ only in case, such as a and A, are equal to lstrcmpiA and have to be
      // left out here.
      if (tolower(x) != tolower(y)) {
        EXPECT_NE(lstrcmpiA(with, other), 0) << x << " " << y;
      }
    }
  }
}

TEST_F(Eval, ComparisonOfUtf16AndArrays) {
  // The UTF-16 values are put into the variables directly, as the literals in these lines give
  // ANSI texts. "n > 9" shows that digits in UTF-16 compare as numbers: 12 is above 9, while as
  // text "12" would come before "9".
  SetVarByName(c, "w", L"abc", 0, TF_WIDE);
  SetVarByName(c, "n", L"12", 0, TF_WIDE);
  RunAll({"arr[0] = 1"});
  ExpectValues(*this,
               {{"w == \"abc\"", "1"}, {"w < \"abd\"", "1"}, {"n > 9", "1"}, {"w : \"d\"", "w:abcd"},
                {"arr == 1", "E3057"}, {"arr + 1", "E3057"}},
               "utf16");
}

TEST_F(Eval, CompareValuesFromOtherCallers) {
  // Switch, Case and sorting pass their own flags.
  auto compare = [&](const char *a, const char *b, int ignoreCase) {
    resultants l = {}, r = {};
    InitValue(c, &l, CELL_TEMP, 0);
    InitValue(c, &r, CELL_TEMP, 0);
    SetValueText(c, &l, a);
    SetValueText(c, &r, b);
    // The order comes back as the return value, while the operator's truth replaces the left
    // operand. That is why l must be an integer afterwards and only r is freed.
    int order = CompareValues(c, KeywordId("=="), &l, &r, 1, ignoreCase);
    EXPECT_EQ(l.type, TF_INT);
    FreeValue(c, &r, NO_SLOT, CELL_TEMP);
    return order;
  };
  EXPECT_EQ(compare("abc", "ABC", 1), 0);
  EXPECT_NE(compare("abc", "ABC", 0), 0);
  EXPECT_LT(compare("9", "10", 0), 0);
  EXPECT_GT(compare("12345678901", "12345678900", 0), 0);
  EXPECT_EQ(CompareNumericStrings(c, "  +000123  ", "123"), 0);
  EXPECT_EQ(CompareNumericStrings(c, "-5", "3"), -1);
  // Below zero the longer number is the smaller one, so the result by length has to be turned
  // round for two negative texts.
  EXPECT_EQ(CompareNumericStrings(c, "-50", "-6"), -1);
  EXPECT_EQ(CompareNumericStrings(c, "0", "-0"), 0);
}

TEST_F(Eval, MathErrorHookRecords) {
  struct {
    int type;
    uint32_t pending;
    double retval;
  } cases[] = {{MATH_DOMAIN, 1341, 1.0}, {MATH_SINGULARITY, 1344, 1.0}, {MATH_OVERFLOW, 1342, 1.0},
               {MATH_TOTAL_LOSS, 1345, 1.0}, {MATH_PARTIAL_LOSS, 1343, 1.0}, {99, 1347, 1.0},
               {MATH_UNDERFLOW, 0, 0.0}};
  for (auto k : cases) {
    // Underflow is expected to record nothing, so the 1347 left by the case before it must be gone
    // or it would be taken for underflow's own.
    PendingFloatError() = 0;
    // The return value starts at 5.0, which no case expects, so both 1.0 and 0.0 prove that the
    // hook wrote it.
    MathErrorRecord r{k.type, "pow", 1, 2, 5.0};
    EXPECT_EQ(MathErrHook(&r), 1);
    EXPECT_EQ(PendingFloatError(), k.pending) << k.type;
    EXPECT_EQ(r.retval, k.retval) << k.type;
  }
  PendingFloatError() = 0;
}

TEST_F(Eval, ConditionWithSingleEqualsIsRefused) {
  // Both variables hold 1, so if "=" were taken as a comparison the condition would give 1 and not
  // an error.
  RunAll({"a = 1", "b = 1"});
  EXPECT_EQ(Value("a = b"), "E3069");
  EXPECT_EQ(Value("1 = 1"), "E3069");
  EXPECT_EQ(Value("a == b"), "1");
}

// ---- Operands and calls ----

TEST_F(Eval, VariablesAndLiterals) {
  RunAll({"x = 5", "s = 'it''s'", "f = 2.5"});
  ExpectValues(*this,
               {{"x", "5"}, {"s", "s:it's"}, {"f", "f:2.5"}, {"x * f", "f:12.5"}, {"nosuch", "E3052"},
                {")", "E3061"}, {"1.2.3", "E3338"}},
               "operands");
}

TEST_F(Eval, BuiltinCallSyntax) {
  // A built-in needs its parenthesis right after the name: "abs -3" is not read as a call.
  // Arguments are evaluated with assignment off, so "abs(x = 1)" fails just as a condition would.
  ExpectValues(*this,
               {{"abs(-3)", "3"}, {"abs( -3 ) + 1", "4"}, {"abs -3", "E3067"}, {"abs(1, 2)", "E3066"},
                {"abs(1", "E3066"}, {"abs(1 2)", "E3066"}, {"abs(x = 1)", "E3069"}, {"abs(abs(-2) * -3)", "6"}},
               "calls");
}

// Host functions reach the host's callback with the collected arguments.
struct HostCall {
  // op stays -1 until the callback runs, which lets a test prove that no call was made.
  int op = -1;
  uint32_t count = 0;
  std::vector<StoredValue> args;
};
// The callback is a plain function with no access to the fixture, so it leaves its record here.
// SetUp clears it for each test.
HostCall lastHostCall;

int32_t __cdecl HostCallback(HWND, HINSTANCE, uint32_t, int32_t op, void *answer, void *services, void *,
                             void *records, uint32_t count, void *) {
  lastHostCall.op = op;
  lastHostCall.count = count;
  auto *cells = static_cast<StoredValue *>(records);
  lastHostCall.args.assign(cells, cells + count);
  StoredValue reply = {};
  reply.type = TF_INT;
  // The reply has one decimal digit per argument, so it shows their number and order: 1, 2, 3
  // gives 1, then 12, then 123. An argument that is not an integer counts as 7.
  for (uint32_t i = 0; i < count; ++i) reply.i = reply.i * 10 + ((cells[i].type & TF_INT) ? cells[i].i : 7);
  using Answer = int32_t (*)(int32_t, int64_t, void *, const StoredValue *);
  // The result travels through the answer function, not through the return value: hostsum(1, 2)
  // yields 12 although the callback returns 0.
  reinterpret_cast<Answer>(answer)(0, 0, services, &reply);
  return 0;
}

class HostCalls : public Eval {
 protected:
  void SetUp() override {
    auto entry = [](const char *name, uint32_t kind, uint8_t required, uint8_t optional, uint64_t signature) {
      KeywordEntry e = {};
      e.kind = kind;
      e.required = required;
      e.optional = optional;
      e.signature = signature;
      strcpy(e.name, name);
      e.nameLength = uint16_t(strlen(name));
      return e;
    };
    // The context gets no length with the table, so the blank last entry has to stay last. For
    // hostconst the required count serves as its value, which makes hostconst + 1 equal 8. With
    // signature 0 the arguments arrive as integers; with 15, as in hostany, they keep their own
    // types.
    table = {entry("hostsum", KIND_BUILTIN, 1, 2, 0), entry("hostnone", KIND_BUILTIN, 0, 0, 0),
             entry("hostmany", KIND_BUILTIN, 10, 7, 0), entry("hostoff", KIND_BUILTIN | KIND_DISABLED, 1, 0, 0),
             entry("hoststmt", KIND_STATEMENT, 2, 0, 0), entry("hostany", KIND_BUILTIN, 1, 0, 15),
             entry("hostconst", KIND_CONSTANT, 7, 0, 0), KeywordEntry{}};
    // The context keeps only the address, so the vector must not be resized while a test runs.
    c->HostKeywordTable = table.data();
    c->HostCallback = &HostCallback;
    lastHostCall = {};
  }
  // The table is a member of the derived class and is destroyed before the context in Eval, so the
  // pointers are cleared first.
  void TearDown() override {
    c->HostKeywordTable = nullptr;
    c->HostCallback = nullptr;
  }
  std::vector<KeywordEntry> table;
};

TEST_F(HostCalls, ArgumentCountsAndSeparators) {
  // A count of -1 means the callback is not expected. An empty expect leaves the value unchecked,
  // as for hostnone(), where only the call matters. In the last case "4" becomes 4 and 2.6 is
  // rounded to 3, giving 43.
  struct {
    const char *text, *expect;
    int count;
  } cases[] = {
      {"hostsum(1)", "1", 1},           {"hostsum(1, 2)", "12", 2},      {"hostsum(1, 2, 3)", "123", 3},
      {"hostsum(1, 2, 3, 4)", "E3066", -1}, {"hostsum()", "E3061", -1},   {"hostsum(1; 2)", "E3068", -1},
      {"hostsum(1 . 2)", "E3054", -1},  {"hostnone()", "", 0},            {"hostnone(1)", "E3066", -1},
      {"hostmany(1)", "E3070", -1},     {"hostoff(1)", "E3472", -1},      {"hostsum", "E3067", -1},
      {"hostconst + 1", "8", -1},       {"hostsum(\"4\", 2.6)", "43", 2},
  };
  for (auto k : cases) {
    lastHostCall = {};
    std::string got = Value(k.text);
    if (*k.expect) {
      EXPECT_EQ(got, k.expect) << k.text;
    }
    if (k.count >= 0) {
      EXPECT_EQ(int(lastHostCall.count), k.count) << k.text;
    } else if (got[0] == 'E') {
      EXPECT_EQ(lastHostCall.op, -1) << k.text << ": no call after an error";
    }
  }
}

TEST_F(HostCalls, LogicalOperatorsEvaluateBothSides) {
  EXPECT_EQ(Value("0 && hostsum(5)"), "0");
  EXPECT_EQ(lastHostCall.count, 1u);
  // Without this reset the count of 1 from the first call would satisfy the second check even if
  // no call were made.
  lastHostCall = {};
  EXPECT_EQ(Value("1 || hostsum(6)"), "1");
  EXPECT_EQ(lastHostCall.count, 1u);
}

TEST_F(HostCalls, ArgumentsArriveAsCells) {
  RunAll({"x = 2"});
  EXPECT_EQ(Value("hostany(\"abc\" : x)"), "7");
  ASSERT_EQ(lastHostCall.args.size(), 1u);
  EXPECT_EQ(lastHostCall.args[0].type, TF_ANSI);
  // In the records handed to the host a text is an address; in a variable's cell the same field is
  // an offset from HeapBase.
  EXPECT_STREQ(reinterpret_cast<const char *>(lastHostCall.args[0].ansi), "abc2");
  EXPECT_EQ(Value("hostany(x)"), "2");
  EXPECT_EQ(Value("hostany(2.5)"), "7");
  EXPECT_EQ(lastHostCall.args[0].type, TF_FLOAT);
}

TEST_F(HostCalls, StatementFormTakesUnseparatedArguments) {
  // Blanks alone separate the two arguments. Since the count is fixed at two, a third value is
  // text left over on the line, not an argument too many.
  EXPECT_EQ(Run("hoststmt 4 5"), "45");
  EXPECT_EQ(lastHostCall.count, 2u);
  EXPECT_EQ(Run("hoststmt 4 5 6"), "E3074");
  EXPECT_EQ(Run("hoststmt 4"), "E3061");
}

TEST_F(HostCalls, ArrayArgumentKeepsItsHolders) {
  RunAll({"a[2] = 1"});
  uint32_t holders = Array("a")->holders;
  EXPECT_EQ(Value("hostany(a)"), "7");
  ASSERT_EQ(lastHostCall.args.size(), 1u);
  EXPECT_EQ(lastHostCall.args[0].type, TF_ARRAY);
  EXPECT_EQ(lastHostCall.args[0].ansi, uint64_t(Array("a")));
  EXPECT_EQ(Array("a")->holders, holders) << "references taken for the call are given back";
  EXPECT_EQ(Value("a[2]"), "1");
}

TEST_F(Eval, UserFunctionArgumentsFollowItsParameterCount) {
  // The record is filled in by hand with just a name and a parameter count. That is enough because
  // each call below ends in an error over its arguments.
  ASSERT_TRUE(AllocUdfRecord(c, 0));
  auto *f = static_cast<UdfRecord *>(c->UdfRecords[0]);
  *f = {};
  strcpy(f->name, "myf");
  f->nameLength = 3;
  f->parameterCount = 2;
  c->UdfCount = 1;
  // The function index does not notice changes made straight to the records, so it is discarded
  // after adding the function and again after removing it.
  InvalidateFunctionIndex(c);
  EXPECT_EQ(Value("myf(1)"), "E3068");
  EXPECT_EQ(Value("myf(1, 2, 3)"), "E3066");
  EXPECT_EQ(Value("myf 1, 2"), "E3067");
  c->UdfCount = 0;
  InvalidateFunctionIndex(c);
}

// ---- Assignment ----

TEST_F(Eval, AssignmentForms) {
  // The lines run in order and each starts from what the last one left: x goes 5, 7, -3, 12, 2, 2,
  // 16, 8, 8, 11, 10. A failed assignment does not keep the old value: after 1 / 0, x reads 0 and
  // not 10. "(x = 6)" is refused before x is touched.
  struct {
    const char *line, *result, *var, *value;
  } cases[] = {
      {"x = 5", "5", "x", "5"},        {"x += 2", "7", "x", "7"},      {"x -= 10", "-3", "x", "-3"},
      {"x *= -4", "12", "x", "12"},    {"x /= 5", "2", "x", "2"},      {"x mod= 3", "2", "x", "2"},
      {"x <<= 3", "16", "x", "16"},    {"x >>= 1", "8", "x", "8"},     {"x &= 12", "8", "x", "8"},
      {"x |= 3", "11", "x", "11"},     {"x ^= 1", "10", "x", "10"},    {"s = \"ab\"", "s:ab", "s", "s:ab"},
      {"s := 12", "s:ab12", "s", "s:ab12"}, {"y += 1", "E3052", "y", "0"}, {"x = 1 / 0", "E3062", "x", "0"},
      {"x = 5 )", "E3074", "x", "0"},  {"x = 3 + 2", "5", "x", "5"},  {"f = 1.5", "f:1.5", "f", "f:1.5"},
      {"f *= 2", "f:3", "f", "f:3"},   {"x == 5", "1", "x", "5"},     {"x", "5", "x", "5"},
      {"(x = 6)", "E3069", "x", "5"},  {"z = x = 2", "E3069", "z", "0"},
  };
  for (auto k : cases) {
    EXPECT_EQ(Run(k.line), k.result) << k.line;
    EXPECT_EQ(Var(k.var), k.value) << k.line;
  }
}

TEST_F(Eval, AssignmentRecordsItsTarget) {
  RunAll({"x = 1"});
  int slot = FindVarSlot(c, "x");
  EXPECT_EQ(c->LastAssignMark, uint32_t(slot));
  EXPECT_EQ(c->Scopes[0].mark, slot);
  EXPECT_EQ(c->AssignState, 0u) << "the assignment-allowed flag is restored";
}

TEST_F(Eval, ElementStoresCreateAndGrowArrays) {
  EXPECT_EQ(Run("a[3] = 1"), "1");
  ArrayHeader *h = Array("a");
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->dimCount, 1);
  // dims holds the number of elements, one more than the highest subscript: storing a[3] gives 4,
  // and a[400] later gives 401.
  EXPECT_EQ(h->dims[0], 4u);
  EXPECT_TRUE(h->flags & ARRAY_GROWABLE);
  EXPECT_EQ(Run("a[5] = 2"), "2");
  EXPECT_EQ(Array("a")->dims[0], 6u);
  EXPECT_EQ(Value("a[3] * 10 + a[5]"), "12");
  EXPECT_EQ(Run("a[1.6] = 3"), "3");
  EXPECT_EQ(Value("a[2]"), "3") << "float subscripts are rounded";
  EXPECT_EQ(Run("a[400] = 4"), "4");
  EXPECT_EQ(Array("a")->dims[0], 401u);
  EXPECT_EQ(Value("a[3] : a[400]"), "s:14") << "growth beyond the spare room keeps the elements";
  EXPECT_EQ(Run("a[3] += 5"), "6");
  // a[0] exists because the array grew around it but was never given a value, so a compound
  // assignment has nothing to add to.
  EXPECT_EQ(Run("a[0] += 5"), "E1640");

  EXPECT_EQ(Run("b[1, 2] = 7"), "7");
  ASSERT_NE(Array("b"), nullptr);
  EXPECT_EQ(Array("b")->dimCount, 2);
  EXPECT_EQ(Array("b")->dims[0], 2u);
  EXPECT_EQ(Array("b")->dims[1], 3u);
  // Only the first dimension has to grow, to 4; the second must stay 3 although this subscript is
  // 0.
  EXPECT_EQ(Run("b[3, 0] = 8"), "8");
  EXPECT_EQ(Array("b")->dims[0], 4u);
  EXPECT_EQ(Array("b")->dims[1], 3u);
  EXPECT_EQ(Value("b[1, 2]"), "7") << "elements keep their subscripts";
  EXPECT_EQ(Run("c[0, 0, 0, 0, 4] = 1"), "1");
  EXPECT_EQ(Array("c")->dimCount, 5);
  EXPECT_EQ(Run("d[0, 0, 0, 0, 0, 0] = 1"), "E1635");
}

TEST_F(Eval, ElementStoreErrors) {
  RunAll({"a[2] = 1", "b[0] = 1", "n = 5"});
  struct {
    const char *line, *expect;
  } cases[] = {
      {"a[1, 1] = 2", "E1635"}, {"a[\"x\"] = 2", "E1634"}, {"a[-1] = 2", "E1636"},
      {"a[0] = b", "E3647"},    {"n[0] = 1", "5+["},         {"e[0, \"k\"] = 1", "E1634"},
  };
  // n holds a plain 5, so "n[0] = 1" is no element store: the value is read and the bracket is
  // left over, giving "5+[" with no error.
  for (auto k : cases) EXPECT_EQ(Run(k.line), k.expect) << k.line;
  EXPECT_EQ(Array("a")->dims[0], 3u) << "a failed store leaves the array as it was";
}

TEST_F(Eval, ElementReads) {
  RunAll({"a[2] = 1", "b[1, 1] = 1", "m[\"k\"] = 2", "x = 1"});
  // Reads tell an element that exists but was never set (a[0], 1640) from one past the end (a[3],
  // 1636). A missing map key counts as the latter.
  ExpectValues(*this,
               {{"a[0]", "E1640"}, {"a[3]", "E1636"}, {"b[1]", "E1635"}, {"a[1, 2]", "E1633"},
                {"a[\"x\"]", "E1634"}, {"a[1", "E1633"}, {"a[1 + 1", "E1633"}, {"b[1, 1]", "1"}, {"m[\"k\"]", "2"}, {"m[\"zz\"]", "E1636"}, {"x[1]", "1+["}, {"a", "array"}},
               "reads");
}

TEST_F(Eval, MapsTakeTextKeys) {
  // The first store decides the kind: a text key makes a map, where an integer subscript would
  // make an ordinary array.
  EXPECT_EQ(Run("m[\"k\"] = 1"), "1");
  ASSERT_NE(Array("m"), nullptr);
  EXPECT_TRUE(Array("m")->flags & ARRAY_MAP);
  EXPECT_EQ(Run("m[1] = 2"), "2");
  EXPECT_EQ(Value("m[\"1\"] * 10 + m[\"k\"]"), "21") << "an integer key is its text";
  EXPECT_EQ(Run("m[\"k\"] := \"x\""), "s:1x");
  // Adding to a missing key is an error, and the code is 1640, while merely reading a missing key
  // gives 1636.
  EXPECT_EQ(Run("m[\"new\"] += 1"), "E1640");
  EXPECT_EQ(Run("m[1, 2] = 3"), "E1635");
}

TEST_F(Eval, ArraysAreSharedByReference) {
  RunAll({"a[1] = 1"});
  ArrayHeader *h = Array("a");
  // The checks below count from this figure, so they test the change in holders and not an
  // absolute number.
  uint32_t holders = h->holders;
  EXPECT_EQ(Run("c = a"), "array");
  EXPECT_EQ(Array("c"), h);
  EXPECT_EQ(h->holders, holders + 1);
  EXPECT_EQ(Run("c[0] = 9"), "9");
  EXPECT_EQ(Value("a[0]"), "9") << "both names reach one array";
  EXPECT_EQ(Run("a = a"), "array");
  EXPECT_EQ(Array("a"), h);
  EXPECT_EQ(h->holders, holders + 1) << "x = x stores nothing";
  // An array assigned to itself is still checked for text left over on the line, although nothing
  // is stored.
  EXPECT_EQ(Run("a = a 1"), "E3074");
  EXPECT_EQ(Run("c = 0"), "0");
  EXPECT_EQ(h->holders, holders);
  EXPECT_EQ(Value("a[1]"), "1") << "the array lives while a holds it";
  EXPECT_EQ(Run("a = 5"), "5");
  EXPECT_EQ(Var("a"), "5");
}

TEST_F(Eval, ValuesOfAssignmentsOwnTheirTexts) {
  // t must receive its own copy of the text; if it shared the one in s, the third line would
  // change or release it.
  RunAll({"s = \"abc\"", "t = s", "s = \"x\""});
  EXPECT_EQ(Var("t"), "s:abc");
  EXPECT_EQ(Var("s"), "s:x");
  // Both operands have to be read before the store replaces the text they come from.
  EXPECT_EQ(Run("s = s : s"), "s:xx");
}

// ---- Pointers ----

TEST_F(Eval, PointersReadAndWriteTheirVariables) {
  RunAll({"x = 5", "p = &x", "arr[1] = 3", "pa = &arr", "pp[0] = &x"});
  ASSERT_EQ(Var("p").substr(0, 11), "s:#VAR$PTR#");
  ExpectValues(*this,
               {{"*p + 1", "6"}, {"*pa[1]", "3"}, {"&5", "E3818"}, {"&(x + 0)", "E3818"}, {"*x", "E3064"}}, "read");
  // The second argument stands for the star, so this line means *p = 9, and the effect is looked
  // for in x, not in p.
  EXPECT_EQ(Run("p = 9", true), "9");
  EXPECT_EQ(Var("x"), "9");
  EXPECT_EQ(Run("p += 1", true), "10");
  EXPECT_EQ(Var("x"), "10");
  EXPECT_EQ(Run("pp[0] = 4", true), "4");
  EXPECT_EQ(Var("x"), "4");
  EXPECT_EQ(Run("pa[1] = 8", true), "8");
  EXPECT_EQ(Value("arr[1]"), "8");
  RunAll({"q = \"abc\"", "n = 1"});
  EXPECT_EQ(Run("q = 1", true), "E3813");
  EXPECT_EQ(Run("n = 1", true), "E3813");
  EXPECT_EQ(Run("arr = 1", true), "E3813") << "an array pointer target needs its subscript";
  char text[VAR_POINTER_MAX + 1];
  // Makes a well-formed pointer to a name that has no variable, to separate a dangling pointer
  // from a text that is no pointer at all.
  MakeVarPointerText(c, "nosuch", text);
  std::string line = std::string("g = \"") + text + "\"";
  RunAll({line.c_str()});
  EXPECT_EQ(Value("*g"), "E3817");
  EXPECT_EQ(Run("g = 1", true), "E3813");
  EXPECT_EQ(Run("np = &fresh").substr(0, 11), "s:#VAR$PTR#");
  EXPECT_EQ(Var("fresh"), "-1") << "a name first read after & is made an integer";
  EXPECT_EQ(Run("np = 3", true), "3");
  EXPECT_EQ(Var("fresh"), "3");
  EXPECT_EQ(Run("p", true), Var("p")) << "no assignment: the name's own value";
}

TEST_F(Eval, PointerIdentityIsChecked) {
  RunAll({"x = 5", "p = &x"});
  std::string text = Var("p").substr(2);
  std::string bad = text;
  // Whatever the character was, it is replaced by a different one: 0 becomes 1 and anything else
  // becomes 0.
  bad[30] = bad[30] == '0' ? '1' : '0';   // the table's serial number
  std::string line = "q = \"" + bad + "\"";
  RunAll({line.c_str()});
  EXPECT_EQ(Value("*q"), "E3814");
  EXPECT_EQ(Run("q = 1", true), "E3814");
  EXPECT_EQ(Var("x"), "5");
}

TEST_F(Eval, PointersIntoAnotherTable) {
  ASSERT_EQ(NewVarTable(c, 50), 1);
  VarScope &s = c->Scopes[1];
  HGLOBAL h = s.handle;
  // The serial is set by hand before &lv is evaluated, since the pointer text is checked against
  // it when the pointer is used.
  s.serial = 4242;
  s.used = 1;
  SavedVarTable saved;
  ASSERT_TRUE(SwitchVarTable(c, 1, &saved));
  EXPECT_EQ(c->CurrentScope, 1);
  RunAll({"lv = 11"});
  // The pointer is made while the second table is current and kept as a plain string, so it can be
  // used after the switch back.
  std::string ptr = Value("&lv").substr(2);
  ASSERT_TRUE(RestoreVarTable(c, &saved));
  EXPECT_EQ(c->CurrentScope, 0);
  EXPECT_EQ(FindVarSlot(c, "lv"), -1);

  std::string line = "q = \"" + ptr + "\"";
  RunAll({line.c_str(), "k = 3"});
  // One expression needs both tables: 11 comes from the other one through the pointer, and k = 3
  // from the current one.
  EXPECT_EQ(Value("*q + k"), "14");
  EXPECT_EQ(Run("q = k * 4", true), "12") << "the value is evaluated in the statement's table";
  EXPECT_EQ(c->CurrentScope, 0) << "the table is switched back";
  auto *other = static_cast<VarSlot *>(GlobalLock(h));
  // The used count was set to 1 beforehand, and lv took slot 1.
  EXPECT_EQ(other[1].value.i, 12);
  EXPECT_STREQ(other[1].name, "lv");
  GlobalUnlock(h);
  s.serial = 4243;   // the table was renewed
  EXPECT_EQ(Value("*q"), "E3814");
  FreeVarTable(c, 1);
}

// ---- Checks of the assignment syntax ----

TEST(SubscriptAssignment, RecognisesTheOperators) {
  // A longer operator must not be taken for a shorter one: <<= stores but << does not, and <=, !=
  // and == are comparisons that merely contain an equals sign. Brackets inside quotes do not close
  // the subscript, nested ones do count, and mod= is matched in any case.
  struct {
    const char *text;
    int expect;
  } cases[] = {{"[1] = 2", 1},       {"  [1]=2", 1},        {"[1] == 2", 0},    {"[1] += 2", 1},
               {"[1] <<= 2", 1},     {"[1] >>= 2", 1},      {"[1] << 2", 0},    {"[1] MoD= 2", 1},
               {"[1] mod 2", 0},     {"[a[1]] = 2", 1},     {"[\"]\"] = 2", 1}, {"['[' ] := 2", 1},
               {"[1] ** 2", 0},      {"[1] *= 2", 1},       {"[1", 0},          {"= 2", 0},
               {"[1] <= 2", 0},      {"[1] != 2", 0},       {"[1]", 0},         {"[1] |= 2", 1}};
  for (auto k : cases) EXPECT_EQ(IsSubscriptAssignment(k.text), k.expect) << k.text;
  constexpr uint16_t compound[] = {KeywordId("&="), KeywordId("*="),  KeywordId("+="),  KeywordId("-="),
                                   KeywordId("/="), KeywordId(":="),  KeywordId("<<="), KeywordId(">>="),
                                   KeywordId("^="), KeywordId("mod="), KeywordId("|=")};
  for (uint16_t id : compound) EXPECT_TRUE(IsCompoundAssignOperator(id)) << id;
  EXPECT_FALSE(IsCompoundAssignOperator(KeywordId("=")));
  EXPECT_FALSE(IsCompoundAssignOperator(KeywordId("==")));
}

// ---- The exports a host calls ----

TEST(EvaluatorExports, ThroughTheLibrary) {
  HMODULE lib = LoadLibraryA("KVRUN64I.dll");
  ASSERT_NE(lib, nullptr);
  using InitFn = int64_t (*)(HWND, HGLOBAL, uint64_t, int16_t, uint64_t, const char *, const char *);
  using TokenFn = int64_t (*)(BDS *);
  using StringTokenFn = int32_t (*)(BDS *);
  using FindVarFn = int (*)(BDS *, const char *, int);
  using EvalFn = void (*)(BDS *, resultants *, int, int, void *);
  auto init = reinterpret_cast<InitFn>(GetProcAddress(lib, "DoDaDllInit"));
  auto getToken = reinterpret_cast<TokenFn>(GetProcAddress(lib, "get_token"));
  auto putBack = reinterpret_cast<TokenFn>(GetProcAddress(lib, "putback"));
  auto stringToken = reinterpret_cast<StringTokenFn>(GetProcAddress(lib, "get_string_token"));
  auto findVar = reinterpret_cast<FindVarFn>(GetProcAddress(lib, "find_var"));
  auto evaluate = reinterpret_cast<EvalFn>(GetProcAddress(lib, "ProcessSubExpression"));
  ASSERT_TRUE(init && getToken && putBack && stringToken && findVar && evaluate);

  // The fourth argument of init selects the step. Step 0 returns the bytes a context needs, and
  // the caller allocates them zeroed; steps 1 to 3 then set up the context, its variable table and
  // its text heap.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, SIZE_T(init(nullptr, nullptr, 0x1300, 0, 0, nullptr, nullptr)));
  ASSERT_EQ(init(nullptr, h, 0, 1, uint64_t(GetModuleHandleA(nullptr)), "QOR export test", nullptr), 96);
  HGLOBAL table = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(VarSlot) * 100);
  ASSERT_EQ(init(nullptr, h, uint64_t(table), 2, 100, "Sec", "EXPORTTEST"), 1);
  // The library is given the descriptor's address, so it is static and keeps its storage beyond
  // this function.
  static TestHeapDescriptor d;
  d.base = static_cast<uint8_t *>(VirtualAlloc(nullptr, 16 << 20, MEM_RESERVE, PAGE_READWRITE));
  // Sixteen megabytes of address space are reserved but only the first one is backed by memory,
  // and committed must state exactly that much.
  VirtualAlloc(d.base, 1 << 20, MEM_COMMIT, PAGE_READWRITE);
  d.committed = 1 << 20;
  ASSERT_EQ(init(nullptr, h, uint64_t(d.base), 3, 1 << 20, nullptr, reinterpret_cast<char *>(&d)), 1);
  BDS *c = static_cast<BDS *>(GlobalLock(h));
  // The earlier step received only the handle. The evaluator works through VarTable, so the block
  // has to be locked and its address set before the first line runs.
  c->VarTable = static_cast<VarSlot *>(GlobalLock(table));

  auto run = [&](const char *line) {
    c->prog = line;
    c->token_type = 0;
    c->ErrorNumber = 0;
    getToken(c);
    resultants r = {};
    evaluate(c, &r, 1, 0, nullptr);
    return r;
  };
  resultants r = run("total = 6 * 7");
  EXPECT_EQ(c->ErrorNumber, 0);
  EXPECT_EQ(r.i, 42);
  int slot = findVar(c, "total", 0);
  ASSERT_GT(slot, 0);
  EXPECT_EQ(c->VarTable[slot].value.type, TF_INT);
  EXPECT_EQ(c->VarTable[slot].value.i, 42);
  r = run("word = \"a\" : total");
  slot = findVar(c, "word", 0);
  ASSERT_GT(slot, 0);
  // The library stores texts as offsets into its heap, so the address is formed by adding
  // HeapBase.
  EXPECT_STREQ(reinterpret_cast<char *>(c->HeapBase + c->VarTable[slot].value.ansi), "a42");
  run("total = total / 0");
  EXPECT_EQ(c->ErrorNumber, 3062);
  EXPECT_EQ(findVar(c, "never", 0), -1);
  // The two failures of find_var differ in their code: 3051 for a name with no entry, and 3052
  // further down for one that was entered but never assigned.
  EXPECT_EQ(c->ErrorNumber, 3051);

  c->prog = "abc + 1";
  c->token_type = 0;
  EXPECT_EQ(getToken(c), 0);
  EXPECT_EQ(c->token_type, TOKEN_VARIABLE);
  const char *after = c->prog;
  EXPECT_LT(putBack(c), 0);
  EXPECT_LT(c->prog, after);
  EXPECT_EQ(findVar(c, "abc", 0), -1) << "created by the tokenizer, never assigned";
  EXPECT_EQ(c->ErrorNumber, 3052);
  c->prog = "label rest";
  EXPECT_EQ(stringToken(c), -1);
  EXPECT_STREQ(c->token, "label");

  // The pointer is cleared before the block it refers to is unlocked, so the context does not
  // carry it into the closing step.
  c->VarTable = nullptr;
  GlobalUnlock(table);
  GlobalUnlock(h);
  uint64_t contexts = 0;
  // Step 99 ends the context and has to come before its memory is freed. It is given the address
  // of contexts as an integer.
  init(nullptr, h, 0, 99, uint64_t(&contexts), nullptr, nullptr);
  GlobalFree(table);
  GlobalFree(h);
  // With MEM_RELEASE the size must be 0, and the whole reservation goes at once, committed part
  // included.
  VirtualFree(d.base, 0, MEM_RELEASE);
}

}  // namespace
