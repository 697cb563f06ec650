/*
 * Does calendar arithmetic on YmdHms texts: day numbers, differences in days or seconds, and
 * adding or subtracting intervals field by field. Texts are split by ParseYMDHMS into six
 * integers, the arithmetic runs in 64 bits so that large interval counts cannot overflow, and
 * FormatYmdHms writes the text results. The Core functions report failure only by returning 0;
 * their wrappers choose the error number and store the text. MonthLength sets the end of a month
 * for both the checks and the carries.
 */
#include "builtins/data/dates.h"
#include "engine/error_numbers.h"
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include "engine/values.h"

namespace {

// 400 times 365 days plus 97 leap days; the Gregorian calendar repeats exactly after this many.
constexpr int64_t DAYS_PER_400_YEARS = 146097;
// 22000 days are 1,900,800,000 seconds, which with the rest of a day still fit in the 32-bit
// result of TimeDiffDays.
constexpr int32_t DIFF_SECONDS_DAY_LIMIT = 22001;

// Indexes in the order of the text's fields, so the number of colons passed is the index of the
// field being read.
enum { YEAR, MONTH, DAY, HOUR, MINUTE, SECOND };

void StoreText(BDS *ctx, resultants *result, const char *text) {
  if (!SetValueText(ctx, result, text)) ctx->ErrorNumber = ERR_HEAP_FULL;
}

// A date-time for arithmetic: fully valid, hour 24 refused.
bool ReadDateTime(const char *text, int64_t out[6]) {
  int32_t f[6];
  if (!ParseYMDHMS(text, f, YMD_CHECK_FULL, 1)) return false;
  for (int i = 0; i < 6; ++i) out[i] = f[i];
  return true;
}

// An interval: counts of any size, only the form is checked; seconds of a day or more become days.
bool ReadInterval(const char *text, int64_t out[6]) {
  int32_t f[6];
  if (!ParseYMDHMS(text, f, YMD_CHECK_NONE, 0)) return false;
  for (int i = 0; i < 6; ++i) out[i] = f[i];
  if (out[SECOND] >= 86400) {
    out[DAY] += out[SECOND] / 86400;
    out[SECOND] %= 86400;
  }
  return true;
}

}  // namespace

extern "C" int32_t ParseYMDHMS(const char *text, int32_t *fields, int32_t level, int32_t twoDigit) {
  if (!text || !fields || strstr(text, "::")) return 0;
  for (int i = 0; i < 6; ++i) fields[i] = 0;
  int colons = 0, yearChars = 0;
  for (const char *p = text; *p && colons < 6; ++p) {
    if (*p == ':') {
      ++colons;
      continue;
    }
    if (*p < '0' || *p > '9') return 0;
    if (colons == 0) ++yearChars;
    int64_t value = int64_t(fields[colons]) * 10 + (*p - '0');
    if (value > INT32_MAX) return 0;  // a field the integers cannot hold is no count either
    fields[colons] = int32_t(value);
  }
  if (colons != 2 && colons != 5) return 0;
  if (level == YMD_CHECK_NONE) return 1;

  int32_t *f = fields;
  if (yearChars > 4) return 0;
  // The typed length decides, not the value: 49 becomes 2049 and 50 becomes 1950, but 0049 stays
  // the year 49.
  if (twoDigit && yearChars <= 2) f[YEAR] += f[YEAR] < 50 ? 2000 : 1900;
  if (level != YMD_CHECK_TIME) {
    if (f[MONTH] < 1 || f[MONTH] > 12 || f[DAY] == 0 || f[DAY] > MonthLength(f[MONTH], f[YEAR])) return 0;
  }
  if (level == YMD_CHECK_DATE) {
    if (f[HOUR] == 24) f[HOUR] = 0;
  } else if (f[HOUR] > 23 || f[MINUTE] > 59 || f[SECOND] > 59) {
    return 0;
  }
  return 1;
}

bool IsLeapYear(int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int32_t MonthLength(int64_t month, int64_t year) {
  static const int32_t LENGTHS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : LENGTHS[month - 1];
}

int64_t DayNumber(int64_t y, int64_t m, int64_t d) {
  int64_t a = (m + 9) / 12;  // 1 for March to December: the year is counted from March
  // Starting the year in March puts the leap day at its end, and the 400 added years keep Y
  // positive for year 0. (153 * M + 2) / 5 gives the days before month M: 31 for April (M 1), 61
  // for May (M 2).
  int64_t Y = y + 399 + a, M = m + 9 - 12 * a;
  return 365 * Y + Y / 4 - Y / 100 + Y / 400 + (153 * M + 2) / 5 + d - 146037;
}

void DayNumberToDate(int64_t n, int64_t *year, int64_t *month, int64_t *day) {
  // Days since the March 1 that begins the shifted year 0 (400 years before 0000:03:01).
  int64_t z = n + 146036;
  // Rounds down for negative z as well, so doe stays within 0 to 146096.
  int64_t era = (z >= 0 ? z : z - (DAYS_PER_400_YEARS - 1)) / DAYS_PER_400_YEARS;
  int64_t doe = z - era * DAYS_PER_400_YEARS;
  // Takes out the leap days before dividing by 365; the last term keeps the final day of the
  // cycle, a February 29, in year 399 instead of 400.
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Day number 1 gives doy 306 and mp 10, hence January 1 of year 0.
  int64_t mp = (5 * doy + 2) / 153;  // March 0 to February 11
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = era * 400 + yoe - 400 + (*month <= 2 ? 1 : 0);
}

void FormatYmdHms(char *out, size_t size, const int64_t f[6], uint32_t fourDigit) {
  char year[24];
  snprintf(year, sizeof year, "%04" PRId64, f[YEAR]);
  size_t n = strlen(year);
  const char *shown = !fourDigit && n > 2 ? year + n - 2 : year;
  snprintf(out, size, "%s:%02d:%02d:%02d:%02d:%02d", shown, int(f[MONTH]), int(f[DAY]), int(f[HOUR]),
           int(f[MINUTE]), int(f[SECOND]));
}

int32_t TimeJulianDay(BDS *ctx, const char *ymdhms) {
  int32_t f[6];
  if (!ParseYMDHMS(ymdhms, f, YMD_CHECK_DATE, 1)) {
    ctx->ErrorNumber = ERR_TIME_BAD_VALUE;
    return 0;
  }
  return int32_t(DayNumber(f[YEAR], f[MONTH], f[DAY]));
}

void TimeJulToYmd(BDS *ctx, resultants *result, int32_t dayNumber) {
  if (dayNumber < 1) {
    ctx->ErrorNumber = ERR_BAD_JULIAN_DATE;
    return;
  }
  int64_t f[6] = {};
  DayNumberToDate(dayNumber, &f[YEAR], &f[MONTH], &f[DAY]);
  char text[YMDHMS_TEXT_SIZE];
  FormatYmdHms(text, sizeof text, f, ctx->FourDigitYear);
  StoreText(ctx, result, text);
}

int32_t TimeDiffDays(BDS *ctx, const char *later, const char *earlier, int32_t seconds) {
  int64_t a[6], b[6];
  if (!ReadDateTime(later, a) || !ReadDateTime(earlier, b)) {
    ctx->ErrorNumber = ERR_DIFF_BAD_VALUE;
    return 0;
  }
  int64_t days = DayNumber(a[YEAR], a[MONTH], a[DAY]) - DayNumber(b[YEAR], b[MONTH], b[DAY]);
  // The time of day plays no part in a count of days: 23:00 to 01:00 the next day is 1.
  if (!seconds) return int32_t(days);
  if (days >= DIFF_SECONDS_DAY_LIMIT || days <= -DIFF_SECONDS_DAY_LIMIT) {
    ctx->ErrorNumber = ERR_DIFF_RANGE;
    return 0;
  }
  int64_t ofDay = (a[HOUR] - b[HOUR]) * 3600 + (a[MINUTE] - b[MINUTE]) * 60 + (a[SECOND] - b[SECOND]);
  return int32_t(days * 86400 + ofDay);
}

int TimeAddCore(BDS *, const char *baseText, const char *intervalText, char *out, uint32_t fourDigit) {
  int64_t b[6], iv[6];
  if (!ReadDateTime(baseText, b) || !ReadInterval(intervalText, iv)) return 0;
  int64_t r[6];
  r[MONTH] = b[MONTH] + iv[MONTH];
  r[YEAR] = b[YEAR] + iv[YEAR];
  if (r[MONTH] > 12) {
    // Month 24 gives one year and month 12, month 25 two years and month 1.
    int64_t years = (r[MONTH] - 13) / 12 + 1;
    r[YEAR] += years;
    r[MONTH] -= 12 * years;
  }
  // An end-of-month date stays at the end of a shorter month.
  int64_t day = b[DAY] < MonthLength(r[MONTH], r[YEAR]) ? b[DAY] : MonthLength(r[MONTH], r[YEAR]);
  // Years and months are settled before days are added: 2024:01:31 plus one month is 2024:02:29,
  // and the interval's days count on from there.
  r[DAY] = day + iv[DAY];
  r[SECOND] = b[SECOND] + iv[SECOND];
  r[MINUTE] = b[MINUTE] + iv[MINUTE] + r[SECOND] / 60;
  r[SECOND] %= 60;
  r[HOUR] = b[HOUR] + iv[HOUR] + r[MINUTE] / 60;
  r[MINUTE] %= 60;
  r[DAY] += r[HOUR] / 24;
  r[HOUR] %= 24;
  // Whole 400-year cycles first: the calendar repeats after them, and large counts stay quick.
  if (r[DAY] > DAYS_PER_400_YEARS) {
    // Subtracting 1 first keeps the remaining day at 1 or more: day 146098 becomes day 1, 400
    // years later.
    int64_t cycles = (r[DAY] - 1) / DAYS_PER_400_YEARS;
    r[DAY] -= cycles * DAYS_PER_400_YEARS;
    r[YEAR] += cycles * 400;
  }
  while (r[DAY] > MonthLength(r[MONTH], r[YEAR])) {
    r[DAY] -= MonthLength(r[MONTH], r[YEAR]);
    if (++r[MONTH] > 12) {
      r[MONTH] = 1;
      ++r[YEAR];
    }
  }
  FormatYmdHms(out, YMDHMS_TEXT_SIZE, r, fourDigit);
  return 1;
}

int TimeSubtractCore(BDS *, const char *baseText, const char *intervalText, char *out, uint32_t fourDigit) {
  int64_t b[6], iv[6];
  if (!ReadDateTime(baseText, b) || !ReadInterval(intervalText, iv)) return 0;
  int64_t r[6];
  r[MONTH] = b[MONTH] - iv[MONTH];
  r[YEAR] = b[YEAR] - iv[YEAR];
  if (r[MONTH] < 1) {
    // Month 0 becomes December of the year before, and month -12 December two years before.
    int64_t years = -r[MONTH] / 12 + 1;
    r[YEAR] -= years;
    r[MONTH] += 12 * years;
  }
  int64_t day = b[DAY] < MonthLength(r[MONTH], r[YEAR]) ? b[DAY] : MonthLength(r[MONTH], r[YEAR]);
  r[DAY] = day - iv[DAY];
  r[SECOND] = b[SECOND] - iv[SECOND];
  r[MINUTE] = b[MINUTE] - iv[MINUTE];
  r[HOUR] = b[HOUR] - iv[HOUR];
  auto borrow = [](int64_t &field, int64_t &larger, int64_t unit) {
    if (field >= 0) return;
    // Rounds the units to borrow up: -61 seconds borrow 2 minutes and leave 59.
    int64_t n = (-field + unit - 1) / unit;
    field += n * unit;
    larger -= n;
  };
  // Smallest unit first, since a borrow can make the next larger field negative.
  borrow(r[SECOND], r[MINUTE], 60);
  borrow(r[MINUTE], r[HOUR], 60);
  borrow(r[HOUR], r[DAY], 24);
  if (r[DAY] < 1) {
    int64_t cycles = (-r[DAY]) / DAYS_PER_400_YEARS;
    r[DAY] += cycles * DAYS_PER_400_YEARS;
    r[YEAR] -= cycles * 400;
  }
  for (;;) {
    if (r[MONTH] > 12) {
      r[MONTH] -= 12;
      ++r[YEAR];
    } else if (r[MONTH] < 1) {
      r[MONTH] += 12;
      --r[YEAR];
    } else if (r[DAY] > MonthLength(r[MONTH], r[YEAR])) {
      r[DAY] -= MonthLength(r[MONTH], r[YEAR]);
      ++r[MONTH];
    } else if (r[DAY] < 1) {
      if (--r[MONTH] < 1) {
        r[MONTH] = 12;
        --r[YEAR];
      }
      // The month stepped back into lends its length: 2024:03:01 less one day is day 0, then
      // February 0 + 29.
      r[DAY] += MonthLength(r[MONTH], r[YEAR]);
    } else {
      break;
    }
  }
  // A year below 0 is a failure, which the caller reports.
  if (r[YEAR] < 0) return 0;
  FormatYmdHms(out, YMDHMS_TEXT_SIZE, r, fourDigit);
  return 1;
}

int TimeDiffCore(BDS *, const char *laterText, const char *earlierText, char *out, uint32_t fourDigit) {
  int64_t a[6], b[6], r[6];
  if (!ReadDateTime(laterText, a) || !ReadDateTime(earlierText, b)) return 0;
  for (int i = 0; i < 6; ++i) r[i] = a[i] - b[i];
  if (r[SECOND] < 0) {
    r[SECOND] += 60;
    --r[MINUTE];
  }
  if (r[MINUTE] < 0) {
    r[MINUTE] += 60;
    --r[HOUR];
  }
  if (r[HOUR] < 0) {
    r[HOUR] += 24;
    --r[DAY];
  }
  // The month before the later date's month lends its length (at least the earlier day).
  int64_t lendingMonth = a[MONTH] == 1 ? 12 : a[MONTH] - 1;
  int64_t lent = MonthLength(lendingMonth, b[YEAR]);
  // Without this, 2024:03:01 less 2024:01:31 would add 29 to -30 and have to borrow twice; with 31
  // it gives one month and one day.
  if (b[DAY] > lent) lent = b[DAY];
  for (;;) {
    if (r[MONTH] < 0) {
      r[MONTH] += 12;
      --r[YEAR];
    } else if (r[DAY] < 0) {
      --r[MONTH];
      r[DAY] += lent;
    } else {
      break;
    }
  }
  // A later date that in fact precedes the earlier one ends with a negative year through the
  // borrows.
  if (r[YEAR] < 0) return 0;
  FormatYmdHms(out, YMDHMS_TEXT_SIZE, r, fourDigit);
  return 1;
}

void TimeAdd(BDS *ctx, resultants *result, const char *base, const char *interval) {
  char text[YMDHMS_TEXT_SIZE];
  if (!TimeAddCore(ctx, base, interval, text, ctx->FourDigitYear)) ctx->ErrorNumber = ERR_CANNOT_ADD;
  else StoreText(ctx, result, text);
}

void TimeSubtract(BDS *ctx, resultants *result, const char *base, const char *interval) {
  char text[YMDHMS_TEXT_SIZE];
  if (!TimeSubtractCore(ctx, base, interval, text, ctx->FourDigitYear)) ctx->ErrorNumber = ERR_CANNOT_SUBTRACT;
  else StoreText(ctx, result, text);
}

void TimeDiff(BDS *ctx, resultants *result, const char *later, const char *earlier) {
  char text[YMDHMS_TEXT_SIZE];
  if (!TimeDiffCore(ctx, later, earlier, text, ctx->FourDigitYear)) ctx->ErrorNumber = ERR_CANNOT_SUBTRACT;
  else StoreText(ctx, result, text);
}
