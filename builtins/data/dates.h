// Date and time values: YmdHms texts ("YYYY:MM:DD:HH:MM:SS" or "YYYY:MM:DD"), day numbers,
// calendar arithmetic, picture formatting, the clock and the waits.
#pragma once
#include "engine/context.h"

// Validation levels of ParseYMDHMS.
enum : int32_t {
  YMD_CHECK_NONE = 0,   // digits, colons and the colon count only
  YMD_CHECK_FULL = 1,   // date and time
  YMD_CHECK_DATE = 2,   // the date; hour 24 is taken as 0, the time is not checked
  YMD_CHECK_TIME = 3,   // the time only
};
// Room for any text the cores below write.
constexpr int YMDHMS_TEXT_SIZE = 64;

// Parses text into year, month, day, hour, minute, second (fields[6], missing time fields 0);
// twoDigit turns a year of at most two characters into 19yy/20yy. 1 valid, 0 not.
extern "C" int32_t ParseYMDHMS(const char *text, int32_t *fields, int32_t level, int32_t twoDigit);

bool IsLeapYear(int64_t year);
int32_t MonthLength(int64_t month, int64_t year);
// Days of the proleptic Gregorian calendar, 0000:01:01 being day 1; and the inverse.
int64_t DayNumber(int64_t year, int64_t month, int64_t day);
void DayNumberToDate(int64_t dayNumber, int64_t *year, int64_t *month, int64_t *day);
// "%04d:%02d:%02d:%02d:%02d:%02d", the year cut to its last two characters when fourDigit is 0.
void FormatYmdHms(char *out, size_t size, const int64_t fields[6], uint32_t fourDigit);

int32_t TimeJulianDay(BDS *ctx, const char *ymdhms);
void TimeJulToYmd(BDS *ctx, resultants *result, int32_t dayNumber);
// Days (seconds 0) or seconds (seconds 1) from earlier to later.
int32_t TimeDiffDays(BDS *ctx, const char *later, const char *earlier, int32_t seconds);

// The calendar arithmetic: the result text into out (YMDHMS_TEXT_SIZE bytes); 1, or 0 on failure
// (no error stored: the callers store their own).
int TimeAddCore(BDS *ctx, const char *base, const char *interval, char *out, uint32_t fourDigit);
int TimeSubtractCore(BDS *ctx, const char *base, const char *interval, char *out, uint32_t fourDigit);
int TimeDiffCore(BDS *ctx, const char *later, const char *earlier, char *out, uint32_t fourDigit);
void TimeAdd(BDS *ctx, resultants *result, const char *base, const char *interval);
void TimeSubtract(BDS *ctx, resultants *result, const char *base, const char *interval);
void TimeDiff(BDS *ctx, resultants *result, const char *later, const char *earlier);

// The date-time shaped by a picture ("dddd, MMMM d, yyyy h:mm t"); R becomes a Unicode string.
void TimeFormat(BDS *ctx, resultants *result, const char *ymdhms, const wchar_t *picture);
// Translates a picture into a wide strftime format of at most 2049 units and tells which kinds of
// letters it used; false when the format does not fit.
bool TranslateTimePicture(const wchar_t *picture, wchar_t *format, bool *dateLetters, bool *timeLetters);
// 0 Sunday to 6 Saturday.
int32_t WeekdayOf(int64_t year, int64_t month, int64_t day);

// The local clock as text: mode 0 weekday, date and time in the user's format, mode 1 YmdHms.
void TimeDate(BDS *ctx, resultants *result, int32_t mode);
// The weekday, date and time of st by the [intl] settings of the system profile (the form used
// when the locale functions fail); weekday is its three-letter abbreviation.
void ProfileTimeDate(const SYSTEMTIME &st, const char *weekday, char *out, size_t size);
// "HH:MM:SS:CC" of the local clock with the [intl] time separator.
void GetExactTime(BDS *ctx, resultants *result);

// Waits until the date-time (utc: compared with the UTC clock); 1 when it has come or the script
// is being stopped, 0 with 1022 for a bad text.
int32_t TimeWait(BDS *ctx, const char *ymdhms, int32_t utc);
// The date-time TimeWait waits for when the clock shows now: a time of day alone
// ("0000:00:00:HH:MM:SS") is today or, once passed, tomorrow. 1, or 0 for a bad text.
int TimeWaitTarget(BDS *ctx, const char *ymdhms, const SYSTEMTIME &now, int32_t target[6]);
// Waits seconds (fractions included; a negative value waits its absolute value without the
// waitable timer). 1, or 0 with 1021 when the fallback cannot compute its target.
int32_t TimeDelay(BDS *ctx, double seconds);
// Sleeps duration (100 ns units) on a waitable timer while pumping messages; 1 when the timer fired.
int WaitableTimerDelay(BDS *ctx, int64_t duration);
