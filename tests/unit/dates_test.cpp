// Date and time values: YmdHms parsing at each level, day numbers, differences, calendar arithmetic,
// picture formatting, the clock texts, the waits and the exported parser.
#include <gtest/gtest.h>
#include <clocale>
#include <cstring>
#include <string>
#include "builtins/data/dates.h"
#include "engine/string_heap.h"
#include "tests/unit/test_support.h"

namespace {

// Joins exactly six fields with single spaces and no zero padding, so a table can state a result
// as "2020 1 5 0 0 0". The array must hold at least six values.
std::string FieldText(const int32_t *f) {
  std::string s;
  for (int i = 0; i < 6; ++i) s += (i ? " " : "") + std::to_string(f[i]);
  return s;
}

// The outcome of a builtin that fills R: its text, or "#error".
class DatesTest : public ::testing::Test {
 protected:
  // Four-digit years are the starting state. Tests of the short form set the flag to 0 themselves,
  // and since gtest builds a new fixture for each test, the tables can rely on this value at their
  // start.
  void SetUp() override {
    c = t.ctx();
    c->FourDigitYear = 1;
  }
  // StopScript leaves TerminateFlag at 1 and no test body clears it, so it is reset here.
  void TearDown() override { c->TerminateFlag = 0; }
  // Gives a builtin an initialised result to fill. The error number is cleared last, so Outcome
  // and Wide see only an error raised by the call under test.
  resultants Fresh() {
    resultants r{};
    InitValue(c, &r, CELL_TEMP, 0);
    c->ErrorNumber = 0;
    return r;
  }
  // An error takes precedence over whatever the result holds, and a result that is not ANSI text
  // shows up as its type number. The text is taken into s before FreeValue releases the value,
  // which happens on the error path too.
  std::string Outcome(resultants &r) {
    std::string s;
    if (c->ErrorNumber) s = "#" + std::to_string(c->ErrorNumber);
    else if (r.type == TF_ANSI) s = HeapText(c, r.ansi);
    else s = "type " + std::to_string(r.type);
    FreeValue(c, &r, NO_SLOT, CELL_TEMP);
    return s;
  }
  // Runs one builtin from a fresh result to its text, so a single string comparison covers both
  // success and failure, such as "#1461".
  template <class F>
  std::string Text(F call) {
    resultants r = Fresh();
    call(&r);
    return Outcome(r);
  }
  // Reports the error and the wide text separately, unlike Text, so an error row can also demand
  // that no text is left behind. Both are read before the value is freed.
  std::string Wide(const char *ymdhms, const wchar_t *picture, std::wstring *out) {
    resultants r = Fresh();
    TimeFormat(c, &r, ymdhms, picture);
    std::string error = c->ErrorNumber ? "#" + std::to_string(c->ErrorNumber) : "";
    *out = r.type == TF_WIDE ? HeapTextW(c, r.wide) : L"";
    FreeValue(c, &r, NO_SLOT, CELL_TEMP);
    return error;
  }
  TestContext t;
  BDS *c = nullptr;
};

TEST(YmdHmsParse, LevelsAndTwoDigitYears) {
  // Level 0 accepts dates and years that the other levels refuse. Level 1 checks date and time,
  // level 2 the date but not the time, and level 3 the time but not month or day. At level 2 an
  // hour of 24 reads as 0 on the same day, while 23:60:99 passes unchanged. With twoDigit set,
  // years of one or two digits become 2000 to 2049 or 1950 to 1999, except at level 0. The digit
  // count decides, so "050" stays year 50. Expansion comes before the leap check: "00:02:29"
  // passes, "99:02:29" does not.
  struct Case {
    const char *text;
    int32_t level, twoDigit;
    const char *fields;  // null: invalid
  } cases[] = {
      {"2020:1:5", 1, 1, "2020 1 5 0 0 0"},
      {"2020:12:31:23:59:59", 1, 1, "2020 12 31 23 59 59"},
      {"2000:02:29", 1, 1, "2000 2 29 0 0 0"},
      {"2004:02:29", 2, 1, "2004 2 29 0 0 0"},
      {"1900:02:29", 1, 1, nullptr},
      {"1999:02:29", 2, 1, nullptr},
      {"1999:02:29", 3, 1, "1999 2 29 0 0 0"},
      {"1999:02:29", 0, 1, "1999 2 29 0 0 0"},
      {"00:02:29", 1, 1, "2000 2 29 0 0 0"},
      {"99:02:29", 1, 1, nullptr},
      {"99:02:28", 1, 1, "1999 2 28 0 0 0"},
      {"49:12:31", 1, 1, "2049 12 31 0 0 0"},
      {"50:01:01", 1, 1, "1950 1 1 0 0 0"},
      {"7:01:01", 1, 1, "2007 1 1 0 0 0"},
      {"050:01:01", 1, 1, "50 1 1 0 0 0"},
      {"49:01:01", 1, 0, "49 1 1 0 0 0"},
      {"49:01:01", 0, 1, "49 1 1 0 0 0"},
      {"2000:04:30", 1, 1, "2000 4 30 0 0 0"},
      {"2000:04:31", 1, 1, nullptr},
      {"2000:13:01", 1, 1, nullptr},
      {"2000:00:10", 2, 1, nullptr},
      {"2000:01:00", 1, 1, nullptr},
      {"2000:01:01:24:00:00", 2, 1, "2000 1 1 0 0 0"},
      {"2000:01:01:24:00:00", 1, 1, nullptr},
      {"2000:01:01:24:00:00", 3, 1, nullptr},
      {"2000:01:01:23:60:00", 1, 1, nullptr},
      {"2000:01:01:23:59:60", 3, 1, nullptr},
      {"2000:01:01:23:60:99", 2, 1, "2000 1 1 23 60 99"},
      {"0000:00:00:12:00:00", 3, 1, "0 0 0 12 0 0"},
      {"0000:00:00:12:00:00", 1, 1, nullptr},
      {"20201:01:01", 0, 1, "20201 1 1 0 0 0"},
      {"20201:01:01", 1, 1, nullptr},
      {"20201:01:01", 2, 1, nullptr},
      {"20201:01:01", 3, 1, nullptr},
      {"2000:01:01:00:00", 0, 0, nullptr},
      {"2000:01:01:00:00:00:00", 0, 0, nullptr},
      {"2000:01:01:", 0, 0, nullptr},
      {"2000:01:01:00:00:", 0, 0, "2000 1 1 0 0 0"},
      {"99999999999:01:01", 0, 0, nullptr},  // no 32-bit field holds it
      {"", 0, 0, nullptr},
      {"2000:1a:01", 0, 0, nullptr},
      {" 2000:01:01", 0, 0, nullptr},
  };
  for (const Case &k : cases) {
    int32_t f[6];
    int32_t valid = ParseYMDHMS(k.text, f, k.level, k.twoDigit);
    EXPECT_EQ(valid, k.fields ? 1 : 0) << k.text << " level " << k.level;
    // Fields are compared only when the parse succeeded and was meant to. This keeps a wrongly
    // accepted text from being compared with a null pointer, and unset fields from being read.
    if (valid && k.fields) {
      EXPECT_EQ(FieldText(f), k.fields) << k.text << " level " << k.level;
    }
  }
  // Invalid at every level: too few colons, an empty field, other separators.
  for (const char *bad : {"2020:01", "2020:01::05", "2020/01/05"})
    for (int32_t level = 0; level <= 3; ++level) {
      int32_t f[6];
      EXPECT_EQ(ParseYMDHMS(bad, f, level, 1), 0) << bad << " level " << level;
    }
}

TEST(YmdHmsParse, ClearsFieldsButNotForDoubleColons) {
  // The sevens show what the parser writes. A text without a time must zero the last three fields,
  // while a double colon must be refused before a field is touched. A null text is simply invalid.
  int32_t f[6] = {7, 7, 7, 7, 7, 7};
  ASSERT_EQ(ParseYMDHMS("2020:1:5", f, 1, 1), 1);
  EXPECT_EQ(FieldText(f), "2020 1 5 0 0 0");
  int32_t g[6] = {7, 7, 7, 7, 7, 7};
  EXPECT_EQ(ParseYMDHMS("2020::5", g, 0, 0), 0);
  EXPECT_EQ(FieldText(g), "7 7 7 7 7 7");
  EXPECT_EQ(ParseYMDHMS(nullptr, g, 0, 0), 0);
}

TEST(YmdHmsParse, ExportedFromTheLibrary) {
  // Calls the same parser through the DLL's export table, which checks the exported name and the
  // calling signature. Both lookups use ASSERT because calling through a null pointer would end
  // the whole test run.
  HMODULE lib = LoadLibraryA("KVRUN64I.dll");
  ASSERT_NE(lib, nullptr);
  using ParseFn = int32_t (*)(const char *, int32_t *, int32_t, int32_t);
  auto parse = reinterpret_cast<ParseFn>(GetProcAddress(lib, "ParseYMDHMS"));
  ASSERT_NE(parse, nullptr);
  int32_t f[6];
  EXPECT_EQ(parse("2020:1:5", f, 1, 1), 1);
  EXPECT_EQ(FieldText(f), "2020 1 5 0 0 0");
  EXPECT_EQ(parse("1999:02:29", f, 1, 1), 0);
  EXPECT_EQ(parse("20201:01:01", f, 0, 0), 1);
  FreeLibrary(lib);
}

TEST(DayNumbers, KnownDaysAndTheExactInverse) {
  // Day 1 is 0000-01-01 and year 0 counts as a leap year: 1 March is 1 + 31 + 29 = 61, and year 1
  // begins at 366 + 1 = 367.
  struct { int64_t y, m, d, n; } known[] = {
      {0, 1, 1, 1},         {0, 3, 1, 61},         {1, 1, 1, 367},         {1600, 2, 29, 584448},
      {1970, 1, 1, 719529}, {2000, 1, 1, 730486},  {2000, 3, 1, 730546},  {9999, 12, 31, 3652425},
  };
  for (auto k : known) {
    EXPECT_EQ(DayNumber(k.y, k.m, k.d), k.n) << k.y << "-" << k.m << "-" << k.d;
    int64_t y, m, d;
    DayNumberToDate(k.n, &y, &m, &d);
    // Packs the date into one number, for example 20000301, so one comparison covers year, month
    // and day.
    EXPECT_EQ(y * 10000 + m * 100 + d, k.y * 10000 + k.m * 100 + k.d) << k.n;
  }
  // Consecutive day numbers are consecutive calendar days.
  int64_t py, pm, pd;
  // The walk starts from day 1 and carries the previous date along, ending at 9999-12-31.
  DayNumberToDate(1, &py, &pm, &pd);
  for (int64_t n = 2; n <= 3652425; ++n) {
    int64_t y, m, d;
    DayNumberToDate(n, &y, &m, &d);
    // A step is right in three cases: the next day of the same month, the first of the next month
    // after a full month, or 1 January after 31 December. MonthLength is thereby checked against
    // the calendar as well.
    bool next = (y == py && m == pm && d == pd + 1) || (y == py && m == pm + 1 && d == 1 && pd == MonthLength(pm, py)) ||
                (y == py + 1 && m == 1 && d == 1 && pm == 12 && pd == 31);
    // ASSERT stops at the first wrong day. With EXPECT, one early slip could print millions of
    // failures.
    ASSERT_TRUE(next) << n << ": " << y << "-" << m << "-" << d;
    ASSERT_EQ(DayNumber(y, m, d), n);
    py = y, pm = m, pd = d;
  }
}

TEST(DayNumbers, WeekdaysFollowTheDayNumbers) {
  // Weekdays count from Sunday as 0 to Saturday as 6.
  EXPECT_EQ(WeekdayOf(2021, 3, 7), 0);
  EXPECT_EQ(WeekdayOf(2000, 1, 1), 6);
  EXPECT_EQ(WeekdayOf(1900, 1, 1), 1);
  EXPECT_EQ(WeekdayOf(2024, 2, 29), 4);
  // Each step is a whole week, so the expected weekday stays 6 from start to end: (1 + 5) % 7 = 6
  // and (8 + 5) % 7 = 6. The dates above cover other weekdays.
  for (int64_t n = 1; n <= 3652425; n += 7) {
    int64_t y, m, d;
    DayNumberToDate(n, &y, &m, &d);
    ASSERT_EQ(WeekdayOf(y, m, d), (n + 5) % 7) << y << "-" << m << "-" << d;
  }
}

TEST_F(DatesTest, JulianDayBuiltins) {
  // The time part has no influence on the day number, even when it is out of range. A bad date
  // gives 0 with error 1020, and 0 can't be mistaken for a day because the first valid day is 1.
  struct { const char *text; int32_t day; uint16_t error; } days[] = {
      {"2000:01:01", 730486, 0},           {"00:01:01", 730486, 0},     {"2000:01:01:24:00:00", 730486, 0},
      {"2000:01:01:23:61:00", 730486, 0},  {"1999:02:29", 0, 1020},     {"2000:01", 0, 1020},
      {"0000:01:01", 1, 0},
  };
  for (auto k : days) {
    // This builtin returns its value directly and does not go through Fresh, so the error of the
    // previous row must be cleared by hand.
    c->ErrorNumber = 0;
    EXPECT_EQ(TimeJulianDay(c, k.text), k.day) << k.text;
    EXPECT_EQ(c->ErrorNumber, k.error) << k.text;
  }
  EXPECT_EQ(Text([&](resultants *r) { TimeJulToYmd(c, r, 730486); }), "2000:01:01:00:00:00");
  EXPECT_EQ(Text([&](resultants *r) { TimeJulToYmd(c, r, 1); }), "0000:01:01:00:00:00");
  EXPECT_EQ(Text([&](resultants *r) { TimeJulToYmd(c, r, 730546); }), "2000:03:01:00:00:00");
  EXPECT_EQ(Text([&](resultants *r) { TimeJulToYmd(c, r, 0); }), "#1461");
  EXPECT_EQ(Text([&](resultants *r) { TimeJulToYmd(c, r, -5); }), "#1461");
  // The short form drops the century, so day 3652425 in year 9999 prints as "99".
  c->FourDigitYear = 0;
  EXPECT_EQ(Text([&](resultants *r) { TimeJulToYmd(c, r, 730486); }), "00:01:01:00:00:00");
  EXPECT_EQ(Text([&](resultants *r) { TimeJulToYmd(c, r, 3652425); }), "99:12:31:00:00:00");
}

TEST_F(DatesTest, DifferencesInDaysAndSeconds) {
  // With seconds at 0 only the dates count: 23:00 on 1 March minus 01:00 on 28 February is 1 day,
  // though 46 hours lie between. The seconds form stops at 22000 days in either direction, even
  // though 22001 * 86400 = 1900886400 would still fit in 32 bits. Error 1018 marks that limit,
  // 1017 an invalid operand.
  struct { const char *later, *earlier; int32_t seconds, answer; uint16_t error; } cases[] = {
      {"2000:01:01", "2000:03:01", 0, -60, 0},
      {"2000:03:01", "2000:01:01", 0, 60, 0},
      {"2001:03:01:23:00:00", "2001:02:28:01:00:00", 0, 1, 0},
      {"2000:01:02:00:00:00", "2000:01:01:23:59:59", 1, 1, 0},
      {"2000:01:01:00:00:00", "2000:01:02:00:00:01", 1, -86401, 0},
      {"2060:03:26", "2000:01:01", 1, 22000 * 86400, 0},       // 22000 days still fit
      {"2060:03:27", "2000:01:01", 1, 0, 1018},
      {"2000:01:01", "2060:03:27", 1, 0, 1018},
      {"2060:03:27", "2000:01:01", 0, 22001, 0},
      {"2000:01:01:24:00:00", "2000:01:01", 0, 0, 1017},
      {"2000:01:01", "1999:02:29", 1, 0, 1017},
      {"2000:01:01", "2000:01", 0, 0, 1017},
  };
  for (auto k : cases) {
    c->ErrorNumber = 0;
    EXPECT_EQ(TimeDiffDays(c, k.later, k.earlier, k.seconds), k.answer) << k.later << " - " << k.earlier;
    EXPECT_EQ(c->ErrorNumber, k.error) << k.later << " - " << k.earlier;
  }
}

// For TimeAdd and TimeSubtract, b is an amount in the same colon form as a date. For TimeDiff it
// is the earlier moment. An expected text starting with "#" is an error number.
struct ArithmeticCase {
  const char *a, *b, *expect;
};

TEST_F(DatesTest, TimeAddClampsAndCarries) {
  // Months and years are added first and the day is cut to the month's length, then days and time
  // are carried. So 2021:01:31 plus 0:1:1 goes to 28 February and then to 1 March. The parts of an
  // amount have no calendar range, so 14 months or 172800 seconds are valid, but each must fit in
  // 32 bits.
  ArithmeticCase cases[] = {
      {"2020:01:31", "0:1:0", "2020:02:29:00:00:00"},
      {"2021:01:31", "0:1:0", "2021:02:28:00:00:00"},
      {"2020:02:29", "1:0:0", "2021:02:28:00:00:00"},
      {"2020:02:29", "4:0:0", "2024:02:29:00:00:00"},
      {"2021:12:31:23:59:59", "0:0:0:0:0:1", "2022:01:01:00:00:00"},
      {"2021:01:01", "0:0:0:0:0:172800", "2021:01:03:00:00:00"},
      {"2021:11:15", "0:14:0", "2023:01:15:00:00:00"},
      {"2021:12:15", "0:12:0", "2022:12:15:00:00:00"},
      {"2021:01:01", "0:0:365", "2022:01:01:00:00:00"},
      {"2020:01:01", "0:0:366", "2021:01:01:00:00:00"},
      {"2021:01:31", "0:1:1", "2021:03:01:00:00:00"},
      {"2021:01:01:23:30:30", "0:0:0:0:29:30", "2021:01:02:00:00:00"},
      {"2000:01:01", "0:0:1000000", "4737:11:28:00:00:00"},
      {"2000:01:01", "0:0:0:1000000:0:0", "2114:01:29:16:00:00"},
      {"2000:01:01", "0:0:0:0:0:2000000000", "2063:05:18:03:33:20"},
      {"21:01:01", "0:0:1", "2021:01:02:00:00:00"},
      {"9999:12:31", "0:0:1", "10000:01:01:00:00:00"},
      {"2021:01:01:24:00:00", "0:0:1", "#1019"},
      {"2021:02:29", "0:0:1", "#1019"},
      {"2021:01:01", "0:1", "#1019"},
      {"2021:01:01", "0::1", "#1019"},
      {"2021:01:01", "0:-1:0", "#1019"},
      {"2021:01:01", "0:0:0:0:0:99999999999", "#1019"},
  };
  for (auto k : cases) EXPECT_EQ(Text([&](resultants *r) { TimeAdd(c, r, k.a, k.b); }), k.expect) << k.a << " + " << k.b;
  // Huge day counts finish at once and agree with the day numbers.
  int64_t y, m, d;
  // The expected date comes from the day number functions, which the DayNumbers tests check on
  // their own. The year has more than four digits here, so it is printed without padding.
  DayNumberToDate(DayNumber(2000, 1, 1) + 2000000000, &y, &m, &d);
  char expect[64];
  snprintf(expect, sizeof expect, "%lld:%02d:%02d:00:00:00", (long long)y, int(m), int(d));
  EXPECT_EQ(Text([&](resultants *r) { TimeAdd(c, r, "2000:01:01", "0:0:2000000000"); }), expect);
  c->FourDigitYear = 0;
  EXPECT_EQ(Text([&](resultants *r) { TimeAdd(c, r, "2021:01:01", "0:0:1"); }), "21:01:02:00:00:00");
  // Year 10000 keeps only its last two digits in the short form, hence "00".
  EXPECT_EQ(Text([&](resultants *r) { TimeAdd(c, r, "9999:12:31", "0:0:1"); }), "00:01:01:00:00:00");
}

TEST_F(DatesTest, TimeSubtractClampsAndBorrows) {
  // The earliest result is 0000:01:01. A step before it gives 1462, the same error as for an
  // invalid operand. Taking 3611 seconds from 00:00:10 goes 3601 seconds back past midnight, to
  // 22:59:59 on the day before. Years below 1000 are padded to four digits.
  ArithmeticCase cases[] = {
      {"2020:03:31", "0:1:0", "2020:02:29:00:00:00"},
      {"2021:03:31", "0:1:0", "2021:02:28:00:00:00"},
      {"2020:01:31", "0:2:0", "2019:11:30:00:00:00"},
      {"2021:01:01", "0:0:0:0:0:1", "2020:12:31:23:59:59"},
      {"2021:03:01", "0:0:1", "2021:02:28:00:00:00"},
      {"2020:03:01", "0:0:1", "2020:02:29:00:00:00"},
      {"2021:01:01", "0:13:0", "2019:12:01:00:00:00"},
      {"2021:01:01", "0:12:0", "2020:01:01:00:00:00"},
      {"2021:05:15", "0:4:0", "2021:01:15:00:00:00"},
      {"2000:01:01", "0:0:0:0:0:86400", "1999:12:31:00:00:00"},
      {"2000:01:01", "0:0:0:25:0:0", "1999:12:30:23:00:00"},
      {"2000:01:01:00:00:10", "0:0:0:0:0:3611", "1999:12:31:22:59:59"},
      {"2000:01:01", "0:0:700000", "0083:06:19:00:00:00"},
      {"2000:01:01", "0:0:0:1000000:0:0", "1885:12:02:08:00:00"},
      {"0000:01:02", "0:0:1", "0000:01:01:00:00:00"},
      {"0001:01:01", "2:0:0", "#1462"},
      {"0000:01:01", "0:0:1", "#1462"},
      {"2000:01:01", "0:0:2000000000", "#1462"},
      {"2021:01:01:24:00:00", "0:0:1", "#1462"},
      {"2021:01:01", "0:1", "#1462"},
  };
  for (auto k : cases)
    EXPECT_EQ(Text([&](resultants *r) { TimeSubtract(c, r, k.a, k.b); }), k.expect) << k.a << " - " << k.b;
  c->FourDigitYear = 0;
  EXPECT_EQ(Text([&](resultants *r) { TimeSubtract(c, r, "2000:01:01", "0:0:1"); }), "99:12:31:00:00:00");
}

TEST_F(DatesTest, TimeDiffBorrowsMonthLengths) {
  // The answers match moving the earlier moment forward by whole months, with the day cut to the
  // month's length, and then counting the rest. From 31 January one month leads to 28 February,
  // and one more day to 1 March. From 20 February 2001 at 09:30:45, 20 years and 3 months lead to
  // 20 May 2021, leaving 25 days and 22:29:15. A later operand that precedes the earlier one is an
  // error, not a negative result.
  ArithmeticCase cases[] = {
      {"2021:03:01", "2021:01:31", "0000:01:01:00:00:00"},
      {"2021:03:31", "2020:02:29", "0001:01:02:00:00:00"},
      {"2020:03:01", "2020:02:29", "0000:00:01:00:00:00"},
      {"2021:01:15", "2020:12:20", "0000:00:26:00:00:00"},
      {"2021:01:01:00:00:00", "2020:12:31:23:59:59", "0000:00:00:00:00:01"},
      {"2021:06:15:08:30:00", "2021:06:15:08:30:00", "0000:00:00:00:00:00"},
      {"2021:06:15:08:00:00", "2001:02:20:09:30:45", "0020:03:25:22:29:15"},
      {"2020:01:01", "2021:01:01", "#1462"},
      {"2021:01:01", "2021:01:01:00:00:01", "#1462"},
      {"2021:01:01", "2021:02:30", "#1462"},
  };
  for (auto k : cases)
    EXPECT_EQ(Text([&](resultants *r) { TimeDiff(c, r, k.a, k.b); }), k.expect) << k.a << " - " << k.b;
  c->FourDigitYear = 0;
  EXPECT_EQ(Text([&](resultants *r) { TimeDiff(c, r, "2021:03:01", "2021:01:31"); }), "00:01:01:00:00:00");
}

TEST_F(DatesTest, PicturesFollowTheUserLocale) {
  // The locale's own names, as the Windows locale functions give them.
  SYSTEMTIME st = {};
  st.wYear = 2021, st.wMonth = 3, st.wDay = 7, st.wDayOfWeek = 0;
  // Asks Windows for the names in the user's locale, so the expected day and month names hold
  // whatever language the machine uses. The buffer size is given in characters, not bytes.
  auto winDate = [&](const wchar_t *picture) {
    wchar_t text[100];
    GetDateFormatW(LOCALE_USER_DEFAULT, 0, &st, picture, text, 100);
    return std::wstring(text);
  };
  std::wstring sunday = winDate(L"dddd"), shortNames = winDate(L"ddd MMM"), march = winDate(L"MMMM");
  // Only the parts the picture uses are checked: hour 25 fails with "HH" but not with "yyyy", and
  // a zero date passes with "HH:mm". More than four equal letters act like four. Quoted text is
  // copied, a doubled quote inside it gives one quote, and outside it gives nothing. Percent signs
  // and letters with no meaning, such as Y or T, come out unchanged.
  struct { const char *when; const wchar_t *picture; std::wstring expect; const char *error; } cases[] = {
      {"2021:03:07:05:04:09", L"yyyy-MM-dd HH:mm:ss", L"2021-03-07 05:04:09", ""},
      {"2021:03:07:05:04:09", L"d/M/yy h:m:s t", L"7/3/21 5:4:9 AM", ""},
      {"2021:03:07:13:05:00", L"h:mm tt hh H", L"1:05 PM 01 13", ""},
      {"2021:03:07:00:05:00", L"hh:mm t H", L"12:05 AM 0", ""},
      {"2021:03:07", L"dddd", sunday, ""},
      {"2021:03:07", L"ddddd", sunday, ""},
      {"2021:03:07", L"ddd MMM", shortNames, ""},
      {"2021:03:07", L"MMMMM yyyyy", march + L" 2021", ""},
      {"2021:03:07", L"'Today is' dddd", L"Today is " + sunday, ""},
      {"2021:03:07", L"'It''s' yyyy", L"It's 2021", ""},
      {"2021:03:07", L"'100%' yyyy", L"100% 2021", ""},
      {"2021:03:07", L"50% ''y", L"50% 21", ""},
      {"2021:03:07", L"'dd MM'", L"dd MM", ""},
      {"2021:03:07", L"Y D S T \u00e9", L"Y D S T \u00e9", ""},
      {"2021:03:07", L"HH:mm", L"00:00", ""},
      {"0000:00:00:17:45:00", L"HH:mm", L"17:45", ""},
      {"2021:02:30", L"yyyy", L"", "#1020"},
      {"2021:03:07:25:00:00", L"HH", L"", "#1020"},
      {"2021:03:07:25:00:00", L"yyyy", L"2021", ""},
      {"2021:03:07", L"", L"", ""},
      {"2021:03:07:01:02:03", L"", L"", ""},
      {"2021", L"", L"", "#1020"},
  };
  for (auto &k : cases) {
    std::wstring out;
    EXPECT_EQ(Wide(k.when, k.picture, &out), k.error) << k.when;
    EXPECT_EQ(out, k.expect) << k.when;
  }
}

TEST_F(DatesTest, PictureLimitsAndLocaleRestored) {
  // Copied into a string at once, because a later setlocale call may overwrite the buffer behind
  // the returned pointer.
  std::string before = setlocale(LC_TIME, nullptr);
  std::wstring out;
  // The translated format may have 2049 characters, which with the terminator makes 2050. The 1025
  // percent signs double to 2050 characters and are one too many.
  EXPECT_EQ(Wide("2021:03:07", std::wstring(2049, L'x').c_str(), &out), "");
  EXPECT_EQ(out.size(), 2049u);
  EXPECT_EQ(Wide("2021:03:07", std::wstring(2050, L'x').c_str(), &out), "#3053");
  EXPECT_EQ(Wide("2021:03:07", std::wstring(1025, L'%').c_str(), &out), "#3053");  // each becomes %%
  std::wstring wide;
  // Each "yyyy " becomes the three characters "%Y ", so the format needs 1800, but each expands to
  // five characters of output, 3000 in all.
  for (int i = 0; i < 600; ++i) wide += L"yyyy ";  // fits as a format, not as a result
  EXPECT_EQ(Wide("2021:03:07", wide.c_str(), &out), "#3053");
  EXPECT_EQ(out, L"");
  // The locale must be back in place after the failed calls as well as the successful one.
  EXPECT_EQ(before, setlocale(LC_TIME, nullptr));
}

TEST(TimePictures, TranslationAndLetterKinds) {
  // The # flag of the Windows strftime family drops leading zeros, which is how "d" differs from
  // "dd". Three and four y's share one code, as do "t" and "tt". The two flags tell whether date
  // or time letters occurred outside quotes. An unclosed quote runs to the end of the picture.
  struct { const wchar_t *picture, *format; bool date, time; } cases[] = {
      {L"y yy yyy yyyy", L"%y %y %Y %Y", true, false},
      {L"M MM MMM MMMM", L"%#m %m %b %B", true, false},
      {L"d dd ddd dddd", L"%#d %d %a %A", true, false},
      {L"H HH h hh m mm s ss t tt", L"%#H %H %#I %I %#M %M %#S %S %p %p", false, true},
      {L"'yMd' %", L"yMd %%", false, false},
      {L"''''", L"", false, false},
      {L"'a''b'c", L"a'bc", false, false},
      {L"'open", L"open", false, false},
  };
  for (auto k : cases) {
    // Holds the longest accepted format, 2049 characters and the terminator.
    wchar_t format[2050];
    bool date, time;
    ASSERT_TRUE(TranslateTimePicture(k.picture, format, &date, &time));
    EXPECT_EQ(std::wstring(format), k.format);
    EXPECT_EQ(date, k.date);
    EXPECT_EQ(time, k.time);
  }
}

TEST_F(DatesTest, ClockTexts) {
  SYSTEMTIME before, after;
  // The clock is read before and after the call, since the hour or year may change in between.
  // Either reading is then accepted.
  GetLocalTime(&before);
  std::string ymd = Text([&](resultants *r) { TimeDate(c, r, 1); });
  GetLocalTime(&after);
  int32_t f[6];
  ASSERT_EQ(ParseYMDHMS(ymd.c_str(), f, 1, 0), 1) << ymd;
  // Four year digits, five pairs and five colons make 19 characters. The short year makes 17.
  EXPECT_EQ(ymd.size(), 19u);
  EXPECT_TRUE(f[0] == before.wYear || f[0] == after.wYear);
  EXPECT_TRUE(f[3] == before.wHour || f[3] == after.wHour);
  c->FourDigitYear = 0;
  ymd = Text([&](resultants *r) { TimeDate(c, r, 1); });
  EXPECT_EQ(ymd.size(), 17u) << ymd;
  c->FourDigitYear = 1;

  // Weekday, the locale's short date and its time.
  std::string full = Text([&](resultants *r) { TimeDate(c, r, 0); });
  SYSTEMTIME now;
  GetLocalTime(&now);
  char date[40];
  GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, date, sizeof date);
  // Cuts the name out of the joined list in steps of three: day 3 starts at offset 9, "Wed". The
  // weekday is English whatever the locale.
  EXPECT_EQ(full.substr(0, 4), std::string("SunMonTueWedThuFriSat").substr(3 * now.wDayOfWeek, 3) + " ") << full;
  EXPECT_NE(full.find(std::string(" ") + date + " "), std::string::npos) << full;

  char separator[8];
  // Reads the separator from the user's profile, so the test doesn't depend on a colon. The text
  // is four digit pairs with three separators between them, 11 characters.
  GetProfileStringA("intl", "sTime", ":", separator, sizeof separator);
  std::string exact = Text([&](resultants *r) { GetExactTime(c, r); });
  ASSERT_EQ(exact.size(), 11u) << exact;
  for (int i : {2, 5, 8}) EXPECT_EQ(exact[i], separator[0]) << exact;
  for (int i : {0, 1, 3, 4, 6, 7, 9, 10}) EXPECT_TRUE(isdigit(exact[i])) << exact;
}

TEST(ClockTexts, ProfileFormWithUsEnglishSettings) {
  char order[8], shortDate[32];
  GetProfileStringA("intl", "IDATE", "", order, sizeof order);
  GetProfileStringA("intl", "sShortDate", "", shortDate, sizeof shortDate);
  // The expected texts below are literal, so the test is skipped unless the profile matches them.
  // The empty defaults make a missing order or short date entry count as different.
  if (strcmp(order, "0") || GetProfileIntA("intl", "ITIME", 0) != 0 || strcmp(shortDate, "M/d/yyyy"))
    GTEST_SKIP() << "the profile does not hold the US English settings";
  SYSTEMTIME st = {};
  st.wYear = 2021, st.wMonth = 3, st.wDay = 7, st.wHour = 13, st.wMinute = 5, st.wSecond = 9;
  char out[100];
  ProfileTimeDate(st, "Sun", out, sizeof out);
  // Month and hour are padded with a space to two places, which explains the double spaces, while
  // day, minute and second take a zero. Hour 0 prints as 12 AM.
  EXPECT_STREQ(out, "Sun  3/07/2021  1:05:09 PM");
  st.wHour = 0;
  ProfileTimeDate(st, "Sun", out, sizeof out);
  EXPECT_STREQ(out, "Sun  3/07/2021 12:05:09 AM");
}

// Builds a clock reading for the wait table. The weekday and milliseconds stay 0.
SYSTEMTIME At(int y, int mo, int d, int h, int mi, int s) {
  SYSTEMTIME st = {};
  st.wYear = WORD(y), st.wMonth = WORD(mo), st.wDay = WORD(d), st.wHour = WORD(h), st.wMinute = WORD(mi);
  st.wSecond = WORD(s);
  return st;
}

TEST_F(DatesTest, WaitTargets) {
  // A date of all zeros means the next time the clock shows that time: today if it is still ahead
  // or exactly now, otherwise tomorrow, across month and year ends. A real date is returned as it
  // stands, whatever the current time. All six fields are required, and a null target means the
  // text is refused.
  struct { const char *text; SYSTEMTIME now; const char *target; } cases[] = {
      {"0000:00:00:12:00:00", At(2021, 3, 7, 10, 0, 0), "2021 3 7 12 0 0"},
      {"0000:00:00:12:00:00", At(2021, 3, 7, 13, 0, 0), "2021 3 8 12 0 0"},
      {"0000:00:00:12:00:00", At(2021, 3, 7, 12, 0, 0), "2021 3 7 12 0 0"},
      {"0000:00:00:12:00:00", At(2021, 3, 7, 12, 0, 1), "2021 3 8 12 0 0"},
      {"0000:00:00:12:00:00", At(2021, 12, 31, 13, 0, 0), "2022 1 1 12 0 0"},
      {"0000:00:00:00:00:00", At(2020, 2, 28, 0, 0, 1), "2020 2 29 0 0 0"},
      {"2021:3:7:1:2:3", At(2000, 1, 1, 0, 0, 0), "2021 3 7 1 2 3"},
      {"21:03:07:01:02:03", At(2000, 1, 1, 0, 0, 0), "2021 3 7 1 2 3"},
      {"2021:03:07", At(2021, 3, 7, 0, 0, 0), nullptr},
      {"2021:03:07:24:00:00", At(2021, 3, 7, 0, 0, 0), nullptr},
      {"0000:00:00:24:00:00", At(2021, 3, 7, 0, 0, 0), nullptr},
      {"0000:00:00:12:60:00", At(2021, 3, 7, 0, 0, 0), nullptr},
      {"2021:02:29:00:00:00", At(2021, 3, 7, 0, 0, 0), nullptr},
      {"2021:03::07:00:00", At(2021, 3, 7, 0, 0, 0), nullptr},
      {"", At(2021, 3, 7, 0, 0, 0), nullptr},
  };
  for (auto &k : cases) {
    int32_t target[6];
    int ok = TimeWaitTarget(c, k.text, k.now, target);
    EXPECT_EQ(ok, k.target ? 1 : 0) << k.text;
    if (ok && k.target) {
      EXPECT_EQ(FieldText(target), k.target) << k.text;
    }
  }
  c->ErrorNumber = 0;
  // The same short text that the table refuses makes the wait itself return 0 at once with error
  // 1022.
  EXPECT_EQ(TimeWait(c, "2021:03:07", 0), 0);
  EXPECT_EQ(c->ErrorNumber, 1022);
}

// Waits are measured with the tick count; the bounds are wide, since a loaded machine may be slow.
DWORD Elapsed(DWORD start) { return GetTickCount() - start; }

// A timer callback gets no pointer of its own, so the context to stop is passed through this
// global. It is null while no test expects a stop.
BDS *g_stopContext = nullptr;
// Removes its own timer, so it fires once. With no window, the callback runs only when the waiting
// thread dispatches messages, so the stop tests also need the waits to keep handling messages.
void CALLBACK StopScript(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (g_stopContext) g_stopContext->TerminateFlag = 1;
}

TEST_F(DatesTest, WaitsForADateTime) {
  DWORD start = GetTickCount();
  EXPECT_EQ(TimeWait(c, "2001:01:01:00:00:00", 0), 1);  // long past
  EXPECT_LT(Elapsed(start), 2000u);

  SYSTEMTIME now;
  GetLocalTime(&now);
  int64_t f[6] = {now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
  char text[YMDHMS_TEXT_SIZE], target[YMDHMS_TEXT_SIZE];
  FormatYmdHms(text, sizeof text, f, 1);
  ASSERT_EQ(TimeAddCore(c, text, "0:0:0:0:0:2", target, 1), 1);
  start = GetTickCount();
  EXPECT_EQ(TimeWait(c, target, 0), 1);
  DWORD spent = Elapsed(start);
  // The text has whole seconds only. Starting at 10:00:00.9, a target two seconds on is 10:00:02,
  // just 1.1 seconds away, so the lower bound lies well under 2000.
  EXPECT_GE(spent, 900u);
  EXPECT_LT(spent, 6000u);

  // A stop request ends a wait for a day far ahead.
  g_stopContext = c;
  SetTimer(nullptr, 0, 200, StopScript);
  start = GetTickCount();
  // A stopped wait returns 1 like a finished one. Only the elapsed time shows that it ended early.
  EXPECT_EQ(TimeWait(c, "2999:01:01:00:00:00", 0), 1);
  EXPECT_LT(Elapsed(start), 5000u);
  // Cleared before the fixture is destroyed, so a late timer message can't write through a
  // dangling pointer.
  g_stopContext = nullptr;
}

TEST_F(DatesTest, DelaysOnTheWaitableTimer) {
  // These are function pointers in the context. All three must be present, or the delays below
  // would not exercise the waitable timer.
  ASSERT_TRUE(c->CreateWaitableTimerWEntry && c->SetWaitableTimerEntry && c->CancelWaitableTimerEntry);
  // The lower bounds lie a little under the requested times because the tick count advances in
  // coarse steps of several milliseconds.
  struct { double seconds; DWORD least, most; } cases[] = {
      {0.25, 200, 3000},
      {0.0, 0, 1000},
      {-0.3, 250, 3000},  // a negative value waits its absolute value without the timer
  };
  for (auto k : cases) {
    DWORD start = GetTickCount();
    EXPECT_EQ(TimeDelay(c, k.seconds), 1) << k.seconds;
    DWORD spent = Elapsed(start);
    EXPECT_GE(spent, k.least) << k.seconds;
    EXPECT_LT(spent, k.most) << k.seconds;
  }
  EXPECT_EQ(WaitableTimerDelay(c, 500000), 1);  // 50 ms

  g_stopContext = c;
  SetTimer(nullptr, 0, 200, StopScript);
  DWORD start = GetTickCount();
  EXPECT_EQ(TimeDelay(c, 60.0), 1);
  EXPECT_LT(Elapsed(start), 5000u);
  g_stopContext = nullptr;
}

TEST_F(DatesTest, DelaysWithoutWaitableTimers) {
  auto saved = c->CreateWaitableTimerWEntry;
  c->CreateWaitableTimerWEntry = nullptr;
  // The interval is in units of 100 nanoseconds, so this asks for one second. Without the entry
  // point the function returns 0, while TimeDelay below still completes its wait another way.
  EXPECT_EQ(WaitableTimerDelay(c, 10000000), 0);
  DWORD start = GetTickCount();
  EXPECT_EQ(TimeDelay(c, 1.2), 1);
  DWORD spent = Elapsed(start);
  EXPECT_GE(spent, 1100u);
  EXPECT_LT(spent, 6000u);
  c->ErrorNumber = 0;
  EXPECT_EQ(TimeDelay(c, 1e12), 0);  // no interval holds that many seconds
  EXPECT_EQ(c->ErrorNumber, 1021);
  // Only EXPECT checks come before this line, so the entry is put back even when one of them
  // fails.
  c->CreateWaitableTimerWEntry = saved;
}

}  // namespace
