// Number and text conversions: integer and float text, integer tests, 64-bit decimals, bounded
// copies and memory probes.
#include <gtest/gtest.h>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include "engine/number_text.h"
#include "tests/unit/test_support.h"

namespace {

// Converts numbers to text and back and compares the results with exact texts and values, mostly
// at the limits where rounding, wrapping or cutting sets in. For floats the context carries the
// settings: Decimals picks the written form, and ErrorNumber tells some refusals apart, so it is
// cleared before a call whose error is checked. The integer functions come in ANSI and wide pairs
// that are run over the same tables. The last tests cover bounded copies, which must end within a
// given size, and probes that answer from the access rights of memory pages.
std::string FloatText(BDS *c, int decimals, double x) {
  c->Decimals = decimals;
  char buffer[64];
  // The filling makes a missing terminating zero visible as trailing x's.
  memset(buffer, 'x', sizeof buffer);
  c->ErrorNumber = 0;
  EXPECT_EQ(FloatToText(c, &x, buffer), 1) << x;
  EXPECT_EQ(c->ErrorNumber, 0);
  return buffer;
}

// Comparing bits tells -0.0 from 0.0, which == treats as equal, and allows no rounding difference
// at all.
uint64_t Bits(double x) {
  uint64_t b;
  memcpy(&b, &x, sizeof b);
  return b;
}

TEST(FloatToText, ByDecimals) {
  TestContext t;
  struct Case {
    // From 0 up this is a fixed number of decimals. -1 writes up to eight, drops trailing zeros
    // but keeps one decimal, and uses an exponent below 0.0001 and from 1e9 on. -2 writes six
    // significant digits, and -3 always writes an exponent with six decimals.
    int decimals;
    double value;
    const char *text;
  } cases[] = {
      {-1, 3.0, "3.0"},
      {-1, 3.25, "3.25"},
      {-1, 0.00001, "1.00000000e-005"},
      {-1, 1e10, "1.00000000e+010"},
      {-1, 0.0, "0.0"},
      {-1, -0.0, "0.0"},
      {-1, -2.5, "-2.5"},
      {-1, 0.1, "0.1"},
      {-1, 1.0 / 3, "0.33333333"},
      {-1, 2.0 / 3, "0.66666667"},
      {-1, 0.0001, "0.0001"},
      {-1, 999999999.0, "999999999.0"},
      {-1, 1000000000.0, "1.00000000e+009"},
      {-1, 123456789.123456789, "123456789.12345679"},
      {-1, 9.999999999, "10.0"},
      {-1, 99999999999.9, "1.00000000e+011"},
      {-1, DBL_MAX, "1.79769313e+308"},
      {-1, -5e-324, "-4.94065646e-324"},
      {-1, 1e100, "1.00000000e+100"},
      {2, 3.14159, "3.14"},
      {2, 3.0, "3.00"},
      {2, 0.125, "0.13"},    // exactly half: away from zero
      {2, -0.125, "-0.13"},
      {2, 0.375, "0.38"},
      {2, 1.005, "1.00"},    // 1.00499999999999989...
      {2, 1e10, "1.00e+010"},
      {2, 0.00001, "0.00"},
      {1, 0.25, "0.3"},
      {1, 0.35, "0.3"},      // 0.34999999999999997...
      {8, 1.0, "1.00000000"},
      {8, 0.00001, "0.00001000"},
      {0, 2.5, "3"},
      {0, -2.5, "-3"},
      {0, 0.4, "0"},
      {0, -0.4, "0"},
      {0, 0.49999999999999994, "0"},
      {0, 2147483647.0, "2147483647"},
      {0, -2147483646.6, "-2147483647"},
      {0, 3e9, "3.e+009"},
      {-2, 3.0, "3"},
      {-2, 0.0, "0"},
      {-2, 1e10, "1e+010"},
      {-2, 0.0001, "0.0001"},
      {-2, 0.00001, "1e-005"},
      {-2, 123456.5, "123457"},
      {-2, 1234567.0, "1.23457e+006"},
      {-2, 999999.5, "1e+006"},
      {-2, 100000.0, "100000"},
      {-2, -0.5, "-0.5"},
      {-3, 3.0, "3.000000e+000"},
      {-3, 0.0, "0.000000e+000"},
      {-3, -1234.5, "-1.234500e+003"},
      {-3, 1e-300, "1.000000e-300"},
  };
  // Rounding has to work on the exact value. 0.49999999999999994 + 0.5 is 1.0 in double
  // arithmetic, so adding a half and cutting would give "1" where "0" is right. A result that
  // rounds to zero also loses its sign: -0.4 gives "0".
  for (const Case &k : cases)
    EXPECT_EQ(FloatText(t.ctx(), k.decimals, k.value), k.text) << "decimals " << k.decimals << " value " << k.value;
}

TEST(FloatToText, NanIsRefusedInfinityIsWritten) {
  TestContext t;
  BDS *c = t.ctx();
  double nan = std::nan(""), inf = HUGE_VAL;
  char buffer[64] = "x";
  c->ErrorNumber = 0;
  // Called directly, because the FloatText helper expects success and no error.
  EXPECT_EQ(FloatToText(c, &nan, buffer), 0);
  EXPECT_EQ(c->ErrorNumber, 1599);
  EXPECT_EQ(FloatText(c, -1, inf), "1.#INF");
  EXPECT_EQ(FloatText(c, 2, -inf), "-1.#INF");
}

// FloatToText is given no buffer size, so its callers rely on this limit: 31 characters and the
// terminating zero take 32 bytes.
TEST(FloatToText, EveryDecimalsFitsIn31Characters) {
  TestContext t;
  const double values[] = {-DBL_MAX, -5e-324, -999999999.0, -999999999.99999999, -0.00010001, -2147483647.5,
                           -123456789.87654321, -1e-5, -0.99999999999};
  for (int d = -3; d <= 8; ++d)
    for (double v : values) EXPECT_LE(FloatText(t.ctx(), d, v).size(), 31u) << d << " " << v;
}

// Such a value is not moved to the nearest valid one: 40 taken as 8 would give "3.25000000", and
// -9 taken as -2 would give "3".
TEST(FloatToText, OutOfRangeDecimalsActsAsDefault) {
  TestContext t;
  EXPECT_EQ(FloatText(t.ctx(), 40, 3.25), "3.25");
  EXPECT_EQ(FloatText(t.ctx(), -9, 3.0), "3.0");
}

// Blanks and tabs may come before the number, and digits may be absent on one side of the dot. The
// result must be the nearest double, down to the last bit.
TEST(TextToFloat, AcceptsWholeDecimalTexts) {
  TestContext t;
  struct Case {
    const char *text;
    double value;
  } cases[] = {
      {"1.5", 1.5},
      {" \t1.5", 1.5},
      {"+.5", 0.5},
      {"5.", 5.0},
      {"-0", -0.0},
      {"1e5", 1e5},
      {"1E+5", 1e5},
      {"25e-1", 2.5},
      {"0.1", 0.1},
      {"0.000123", 0.000123},
      {"123456789012345678901234567890", 1.2345678901234568e29},
      {"2.2250738585072011e-308", 2.2250738585072011e-308},
      {"2.2250738585072014e-308", DBL_MIN},
      {"1.7976931348623157e308", DBL_MAX},
      {"4.9406564584124654e-324", 5e-324},
      {"2.4703282292062328e-324", 5e-324},     // just above half the smallest denormal
      {"2.4703282292062327e-324", 0.0},
      {"1e-999", 0.0},                          // underflow is accepted as 0
      {"9007199254740993", 9007199254740992.0},  // a tie goes to even
      {"9007199254740993.0000000001", 9007199254740994.0},
      {"9007199254740995", 9007199254740996.0},
      {"1000000000000000000000000", 1e24},
      {"0.30000000000000004", 0.30000000000000004},
      {"3.141592653589793238462643383279", 3.141592653589793},
  };
  for (const Case &k : cases) {
    // A start value that no row expects shows that the result was really written, also where it is
    // 0.
    double out = -1;
    t.ctx()->ErrorNumber = 0;
    EXPECT_EQ(TextToFloat(t.ctx(), k.text, &out), 1) << k.text;
    EXPECT_EQ(Bits(out), Bits(k.value)) << k.text << " read as " << out;
    EXPECT_EQ(t.ctx()->ErrorNumber, 0) << k.text;
  }
}

// The deciding digit comes after 900 zeros, so a reader that stops at a fixed number of digits
// must still notice a later one that is not zero. Without that digit the tie goes to the even
// neighbour, ...992.
TEST(TextToFloat, LongDigitTextsStillRoundCorrectly) {
  TestContext t;
  // 2^53 + 1 followed by many zeros then a 1: just above the tie, so it rounds up.
  std::string text = "9007199254740993." + std::string(900, '0') + "1";
  double out = 0;
  ASSERT_EQ(TextToFloat(t.ctx(), text.c_str(), &out), 1);
  EXPECT_EQ(out, 9007199254740994.0);
  std::string tie = "9007199254740993." + std::string(900, '0');
  ASSERT_EQ(TextToFloat(t.ctx(), tie.c_str(), &out), 1);
  EXPECT_EQ(out, 9007199254740992.0);
  std::string big = "1" + std::string(300, '0');
  ASSERT_EQ(TextToFloat(t.ctx(), big.c_str(), &out), 1);
  EXPECT_EQ(out, 1e300);
}

// There are two kinds of refusal: a malformed text leaves ErrorNumber at 0, and a number too large
// for a double stores 1342. A trailing blank is malformed, although leading ones are accepted.
TEST(TextToFloat, RefusesOtherTexts) {
  TestContext t;
  struct Case {
    const char *text;
    int error;
  } cases[] = {
      {"", 0}, {"1.5 ", 0}, {"1d5", 0}, {"1D5", 0}, {".", 0}, {"-", 0}, {"1e", 0}, {"1e+", 0}, {"e5", 0},
      {"0x10", 0}, {"inf", 0}, {"nan", 0}, {"1,5", 0}, {"--1", 0},
      {"1e999", 1342}, {"-1e999", 1342}, {"1.7976931348623159e308", 1342},
  };
  for (const Case &k : cases) {
    double out = 7;
    t.ctx()->ErrorNumber = 0;
    EXPECT_EQ(TextToFloat(t.ctx(), k.text, &out), 0) << k.text;
    EXPECT_EQ(t.ctx()->ErrorNumber, k.error) << k.text;
  }
}

// The values cannot be expected back exactly, since the default form is rounded: 1/3 is written as
// 0.33333333. The tolerance is relative because the values reach from 1e-5 to 6e23.
TEST(FloatText, ReadsBackWhatItWrites) {
  TestContext t;
  BDS *c = t.ctx();
  const double values[] = {1.0 / 3, 12345.678, 1e-5, 6.02214076e23, -42.125};
  for (double v : values) {
    std::string text = FloatText(c, -1, v);
    double back = 0;
    ASSERT_EQ(TextToFloat(c, text.c_str(), &back), 1) << text;
    EXPECT_NEAR(back, v, std::fabs(v) * 1e-8) << text;
  }
}

// A negative number is a minus sign and its magnitude in every radix, so -255 gives "-FF" and not
// its two's complement. The smallest integers are the hard case, because their magnitude does not
// fit the signed type.
TEST(IntegerText, WritesInEveryRadix) {
  struct Case {
    int32_t value;
    int radix;
    const char *text;
  } cases[] = {{-255, 16, "-FF"}, {0, 2, "0"}, {INT_MIN, 10, "-2147483648"}, {INT_MIN, 16, "-80000000"},
               {35, 36, "Z"}, {5, 2, "101"}, {INT_MAX, 10, "2147483647"}, {-1, 8, "-1"}};
  for (const Case &k : cases) {
    char a[40];
    wchar_t w[40];
    IntToTextA(k.value, a, k.radix);
    IntToTextW(k.value, w, k.radix);
    EXPECT_STREQ(a, k.text) << k.value << " radix " << k.radix;
    std::wstring wide(k.text, k.text + strlen(k.text));
    EXPECT_EQ(std::wstring(w), wide);
  }
  // The longest text here is INT64_MIN in radix 2: a sign, 64 digits and the terminating zero, 66
  // bytes.
  char a[80];
  Int64ToTextA(INT64_MIN, a, 10);
  EXPECT_STREQ(a, "-9223372036854775808");
  Int64ToTextA(INT64_MAX, a, 36);
  EXPECT_STREQ(a, "1Y2P0IJ32E8E7");
  Int64ToTextA(INT64_MIN, a, 2);
  EXPECT_STREQ(a, ("-1" + std::string(63, '0')).c_str());
  wchar_t w[80];
  Int64ToTextW(-4294967296LL, w, 16);
  EXPECT_STREQ(w, L"-100000000");
}

// Reading stops at the first character that does not belong to the number, and no digits at all
// give 0. Too large a number wraps: 4294967297 is 2^32 + 1 and gives 1.
TEST(IntegerText, ReadsLeadingIntegers) {
  struct Case {
    const char *text;
    int32_t value;
  } cases[] = {{"  -12abc", -12}, {"+", 0}, {"", 0}, {"abc", 0}, {"--5", 0}, {"+7", 7}, {"\t7", 7},
               {"2147483647", INT_MAX}, {"2147483648", INT_MIN}, {"4294967297", 1}, {"-2147483648", INT_MIN}};
  for (const Case &k : cases) {
    EXPECT_EQ(TextToIntA(k.text), k.value) << k.text;
    std::wstring w(k.text, k.text + strlen(k.text));
    EXPECT_EQ(TextToIntW(w.c_str()), k.value) << k.text;
  }
  EXPECT_EQ(TextToInt64A(" -9223372036854775808"), INT64_MIN);
  EXPECT_EQ(TextToInt64A("9223372036854775808"), INT64_MIN);  // wraps
  EXPECT_EQ(TextToInt64W(L"12345678901x"), 12345678901LL);
}

// Digits are not required: an empty text, blanks or a lone sign pass both checks, so a caller that
// needs a number must test for that itself. Blanks may surround the number but not follow its
// sign.
TEST(IntegerText, IntegerAndHexChecks) {
  struct Case {
    const char *text;
    int integer, hex;
  } cases[] = {{"", 1, 1},     {"  ", 1, 1},    {"+", 1, 1},       {" 12 ", 1, 1}, {"\t-3\t", 1, 1},
               {"1 2", 0, 0},  {"12a", 0, 1},   {"+-1", 0, 0},     {"ff", 0, 1},   {"0x10", 0, 0},
               {"AbCdEf", 0, 1}, {"g", 0, 0},   {"- 1", 0, 0}};
  for (const Case &k : cases) {
    std::wstring w(k.text, k.text + strlen(k.text));
    EXPECT_EQ(IsIntegerTextA(k.text), k.integer) << k.text;
    EXPECT_EQ(IsIntegerTextW(w.c_str()), k.integer) << k.text;
    EXPECT_EQ(IsHexTextA(k.text), k.hex) << k.text;
    EXPECT_EQ(IsHexTextW(w.c_str()), k.hex) << k.text;
  }
}

// A radix outside 2 to 36 gives -1, and a character that is no digit of the radix gives -2, which
// includes signs and blanks. The codes overlap with real results: "FFFFFFFF" in radix 16 is also
// -1.
TEST(IntegerText, RadixTexts) {
  struct Case {
    const char *text;
    int radix;
    int32_t value;
  } cases[] = {{"ff", 16, 255}, {"FF", 16, 255}, {"-1", 16, -2}, {"1", 37, -1}, {"1", 1, -1}, {"", 10, 0},
               {"zz", 36, 1295}, {"12", 2, -2}, {" 1", 10, -2}, {"100000000", 16, 0}, {"FFFFFFFF", 16, -1},
               {"777", 8, 511}};
  for (const Case &k : cases) {
    std::wstring w(k.text, k.text + strlen(k.text));
    EXPECT_EQ(RadixTextToIntA(k.text, k.radix), k.value) << k.text << " radix " << k.radix;
    EXPECT_EQ(RadixTextToIntW(w.c_str(), k.radix), k.value) << k.text << " radix " << k.radix;
  }
}

// The result is kept modulo 2^32: 10^10 less twice 4294967296 is 1410065408. An exponent of 0
// gives 1, even for base 0.
TEST(IntegerText, IntPowerWraps) {
  struct Case {
    uint32_t base, exponent, value;
  } cases[] = {{2, 0, 1}, {0, 0, 1}, {7, 1, 7}, {2, 10, 1024}, {2, 32, 0}, {3, 3, 27}, {10, 9, 1000000000},
               {10, 10, 1410065408}};
  for (const Case &k : cases) EXPECT_EQ(IntPower(k.base, k.exponent), k.value) << k.base << "^" << k.exponent;
}

// The size includes the terminating zero, so 5 leaves room for the first four digits. A cut number
// still answers 1; only size 0 answers 0, and then the buffer is untouched.
TEST(Decimal64, WritesAndCuts) {
  char buffer[32];
  EXPECT_EQ(UInt64ToDecimal(UINT64_MAX, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "18446744073709551615");
  EXPECT_EQ(UInt64ToDecimal(UINT64_MAX, buffer, 5), 1);
  EXPECT_STREQ(buffer, "1844");
  EXPECT_EQ(UInt64ToDecimal(0, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "0");
  EXPECT_EQ(UInt64ToDecimal(10000000000000000000ull, buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "10000000000000000000");
  EXPECT_EQ(UInt64ToDecimal(42, buffer, 1), 1);
  EXPECT_STREQ(buffer, "");
  strcpy(buffer, "keep");
  EXPECT_EQ(UInt64ToDecimal(42, buffer, 0), 0);
  EXPECT_STREQ(buffer, "keep");
}

// Twenty digits can exceed 64 bits and then wrap: 99999999999999999999 less five times 2^64 is
// 7766279631452241919. Refused texts give 0 as well, so the result alone does not tell them from a
// real zero.
TEST(Decimal64, ReadsAtMostTwentyDigits) {
  struct Case {
    const char *text;
    uint64_t value;
  } cases[] = {{"18446744073709551615", UINT64_MAX}, {"18446744073709551616", 0},
               {"99999999999999999999", 7766279631452241919ull},
               {"123", 123}, {"", 0}, {"00000000000000000001", 1},
               {"000000000000000000001", 0},  // 21 digits: refused
               {"12a", 0}, {"-1", 0}, {"1 ", 0}};
  for (const Case &k : cases) EXPECT_EQ(DecimalToUInt64(k.text), k.value) << k.text;
  EXPECT_EQ(DecimalToUInt64(std::string(400, '9').c_str()), 0u);
}

TEST(BoundedCopy, CopiesAndAppendsWithinSize) {
  TestContext t;
  BDS *c = t.ctx();
  c->ErrorNumber = 0;
  char a[16];
  xstrcpyA(c, a, "abcdef", 4);
  EXPECT_STREQ(a, "abc");
  xstrcpyA(c, a, "abcdef", 1);
  EXPECT_STREQ(a, "");
  xstrcpyA(c, a, "ab", sizeof a);
  EXPECT_STREQ(a, "ab");
  // For appending, the size is that of the whole buffer and not of the space left: of six bytes
  // "ab" uses two and the zero one, so three characters are added.
  xstrcatA(c, a, "cdef", 6);
  EXPECT_STREQ(a, "abcde");
  xstrcatA(c, a, "xyz", 6);
  EXPECT_STREQ(a, "abcde");  // already full
  xstrcatA(c, a, "xyz", 4);
  EXPECT_STREQ(a, "abcde");  // longer than the size: unchanged
  EXPECT_EQ(c->ErrorNumber, 0);

  wchar_t w[16];
  xstrcpyW(c, w, L"abcdef", 4);
  EXPECT_STREQ(w, L"abc");
  // Sizes of the wide functions count characters, not bytes: 7 holds six of them and the zero.
  xstrcatW(c, w, L"defgh", 7);
  EXPECT_STREQ(w, L"abcdef");
  EXPECT_EQ(c->ErrorNumber, 0);
}

// A null on either side stores 3098, and a target that exists keeps its text.
TEST(BoundedCopy, NullPointersStore3098) {
  TestContext t;
  BDS *c = t.ctx();
  char a[8] = "keep";
  wchar_t w[8] = L"keep";
  void (*ansi[])(BDS *, char *, const char *, size_t) = {xstrcpyA, xstrcatA};
  void (*wide[])(BDS *, wchar_t *, const wchar_t *, size_t) = {xstrcpyW, xstrcatW};
  for (auto f : ansi) {
    c->ErrorNumber = 0;
    f(c, a, nullptr, sizeof a);
    EXPECT_EQ(c->ErrorNumber, 3098);
    EXPECT_STREQ(a, "keep");
    c->ErrorNumber = 0;
    f(c, nullptr, "x", 8);
    EXPECT_EQ(c->ErrorNumber, 3098);
  }
  for (auto f : wide) {
    c->ErrorNumber = 0;
    f(c, w, nullptr, 8);
    EXPECT_EQ(c->ErrorNumber, 3098);
    EXPECT_STREQ(w, L"keep");
  }
}

TEST(BoundedCopy, NeverSplitsADoubleByteCharacter) {
  if (!IsValidCodePage(932)) GTEST_SKIP() << "no double-byte code page";
  TestContext t;
  BDS *c = t.ctx();
  // The literal is split because a hex escape takes every hex digit that follows, so "cd" would
  // become part of it.
  const char source[] = "ab\x82\xa0" "cd";  // a two-byte character at the third byte
  char a[16];
  // Size 4 has room for three bytes, and the third would be half a character, so only "ab" is
  // copied. One more byte lets the whole pair in.
  BoundedCopyA(c, a, source, 4, 932);
  EXPECT_STREQ(a, "ab");
  BoundedCopyA(c, a, source, 5, 932);
  EXPECT_STREQ(a, "ab\x82\xa0");
  // A trail byte that looks like a lead byte is not taken for one.
  const char pairs[] = "\x82\x82\x82\x82";
  BoundedCopyA(c, a, pairs, 4, 932);
  EXPECT_STREQ(a, "\x82\x82");
  strcpy(a, "x");
  // Appending obeys the same rule: after "x" and "b" one byte is free, too little for the pair.
  BoundedAppendA(c, a, source + 1, 4, 932);
  EXPECT_STREQ(a, "xb");
}

// The probes answer 0 when the whole range can be accessed and 1 when any part cannot. An empty
// range gives 0 even at a null pointer.
TEST(MemoryProbe, AnswersByPageAccess) {
  char local[64] = {};
  EXPECT_EQ(ProbeReadable(local, sizeof local), 0);
  EXPECT_EQ(ProbeWritable(local, sizeof local), 0);
  EXPECT_EQ(ProbeReadable(nullptr, 4), 1);
  EXPECT_EQ(ProbeReadable(nullptr, 0), 0);

  SYSTEM_INFO si;
  GetSystemInfo(&si);
  size_t page = si.dwPageSize;
  // Three pages are reserved in one block so that they are neighbours; the first becomes writable,
  // the second read-only, and the third stays without memory. Ranges across their borders show
  // that a probe looks beyond the page it starts in.
  char *block = static_cast<char *>(VirtualAlloc(nullptr, 3 * page, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(block, nullptr);
  ASSERT_NE(VirtualAlloc(block, page, MEM_COMMIT, PAGE_READWRITE), nullptr);
  ASSERT_NE(VirtualAlloc(block + page, page, MEM_COMMIT, PAGE_READONLY), nullptr);
  EXPECT_EQ(ProbeWritable(block, page), 0);
  EXPECT_EQ(ProbeReadable(block, 2 * page), 0);
  EXPECT_EQ(ProbeWritable(block + page - 4, 8), 1);   // runs into the read-only page
  EXPECT_EQ(ProbeReadable(block + page, page), 0);
  EXPECT_EQ(ProbeReadable(block + 2 * page - 1, 2), 1);  // runs into the reserved page
  EXPECT_EQ(ProbeReadable(block + 2 * page, 1), 1);
  VirtualFree(block, 0, MEM_RELEASE);
  // The address is only probed here, as the release above has taken its memory away.
  EXPECT_EQ(ProbeReadable(block, 1), 1);
}

}  // namespace
