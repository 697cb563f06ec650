// Date-time text for people: pictures through the runtime's wide strftime, and the local clock.
#include <clocale>
#include "engine/error_numbers.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include "builtins/data/dates.h"
#include "builtins/data/strings_text.h"
#include "engine/messages.h"
#include "engine/string_heap.h"

namespace {

// Sizes the stack buffers of TimeFormat and is the limit TranslateTimePicture checks against, so a
// buffer passed to that function must have at least this many units.
constexpr size_t PICTURE_ROOM = 2050;  // units of the format and of the result, terminator included

// Format items of a run of a picture letter, by run length 1, 2, 3 and 4 or more.
struct PictureLetter {
  wchar_t letter;
  // Tells which of TranslateTimePicture's two flags the letter raises: the date one when true, the
  // time one when false.
  bool date;
  const wchar_t *items[4];
};
// The # flag is the Microsoft runtime's and drops the leading zero, so "M" gives 3 where "MM"
// gives 03.
const PictureLetter PICTURE_LETTERS[] = {
    {L'y', true, {L"%y", L"%y", L"%Y", L"%Y"}},
    {L'M', true, {L"%#m", L"%m", L"%b", L"%B"}},
    {L'd', true, {L"%#d", L"%d", L"%a", L"%A"}},
    {L'H', false, {L"%#H", L"%H", L"%H", L"%H"}},
    {L'h', false, {L"%#I", L"%I", L"%I", L"%I"}},
    {L'm', false, {L"%#M", L"%M", L"%M", L"%M"}},
    {L's', false, {L"%#S", L"%S", L"%S", L"%S"}},
    {L't', false, {L"%p", L"%p", L"%p", L"%p"}},
};

// A zero answer from SetValueText becomes ERR_HEAP_FULL here, so the callers need not check.
void StoreText(BDS *ctx, resultants *result, const char *text) {
  if (!SetValueText(ctx, result, text)) ctx->ErrorNumber = ERR_HEAP_FULL;
}

// One character of an [intl] setting of the system profile; the default when it is empty.
char ProfileChar(const char *key, const char *fallback) {
  // Only the first character is used, so it does no harm that a longer setting is cut to fit. The
  // API supplies the fallback for a missing key; the test below covers a key that exists but is
  // empty.
  char text[8];
  GetProfileStringA("intl", key, fallback, text, sizeof text);
  return text[0] ? text[0] : fallback[0];
}

}  // namespace

// Walks the picture once, turning runs of picture letters into strftime items and copying
// everything else literally. Letters inside quotes raise neither flag, and a quote left open runs
// to the end. Returns false when the format would outgrow PICTURE_ROOM; a null picture gives an
// empty format.
bool TranslateTimePicture(const wchar_t *picture, wchar_t *format, bool *dateLetters, bool *timeLetters) {
  size_t length = 0;
  *dateLetters = *timeLetters = false;
  format[0] = 0;
  auto put = [&](const wchar_t *text, size_t n) {
    // Using >= keeps one unit for the terminator, so the format holds at most 2049 units and is
    // terminated after each piece.
    if (length + n >= PICTURE_ROOM) return false;
    wmemcpy(format + length, text, n);
    length += n;
    format[length] = 0;
    return true;
  };
  // A literal percent sign is doubled, or wcsftime would take it as the start of an item.
  auto putChar = [&](wchar_t c) { return c == L'%' ? put(L"%%", 2) : put(&c, 1); };
  if (!picture) return true;
  bool quoted = false;
  for (const wchar_t *p = picture; *p;) {
    wchar_t c = *p;
    if (quoted) {
      // Must come before the test for a closing quote: in 'o''clock' the inner pair stands for one
      // quote and the text stays quoted.
      if (c == L'\'' && p[1] == L'\'') {
        if (!put(L"'", 1)) return false;
        p += 2;
      } else if (c == L'\'') {
        quoted = false;
        ++p;
      } else {
        if (!putChar(c)) return false;
        ++p;
      }
      continue;
    }
    if (c == L'\'') {
      // A pair of quotes outside quoted text is empty text.
      if (p[1] == L'\'') {
        p += 2;
      } else {
        quoted = true;
        ++p;
      }
      continue;
    }
    const PictureLetter *letter = nullptr;
    for (const PictureLetter &l : PICTURE_LETTERS)
      if (l.letter == c) letter = &l;
    if (!letter) {
      if (!putChar(c)) return false;
      ++p;
      continue;
    }
    size_t run = 0;
    while (p[run] == c) ++run;
    p += run;
    // Runs longer than four use the last item: "MMM" takes items[2], and "yyyyy" takes items[3],
    // the same as "yyyy".
    const wchar_t *item = letter->items[run < 4 ? run - 1 : 3];
    if (!put(item, wcslen(item))) return false;
    (letter->date ? *dateLetters : *timeLetters) = true;
  }
  return true;
}

// Day of the week in the Gregorian calendar, 0 for Sunday as tm_wday expects. For 2024-03-01, a is
// 2022 and b is 2024: 7 + 1 + 4 + 2022 + 506 - 20 + 5 = 2525, which leaves 5, a Friday.
int32_t WeekdayOf(int64_t y, int64_t m, int64_t d) {
  int64_t a = m < 3 ? y : y - 2, b = m < 3 ? y - 1 : y;
  // Divisions round down, so that January and February of year 0 (b = -1) come out right too.
  auto down = [](int64_t n, int64_t k) { return n >= 0 ? n / k : -((-n + k - 1) / k); };
  int64_t w = (23 * m / 9 + d + 4 + a + down(b, 4) - down(b, 100) + down(b, 400)) % 7;
  return int32_t(w < 0 ? w + 7 : w);
}

void TimeFormat(BDS *ctx, resultants *result, const char *ymdhms, const wchar_t *picture) {
  wchar_t format[PICTURE_ROOM];
  bool date, time;
  if (!TranslateTimePicture(picture, format, &date, &time)) {
    ctx->ErrorNumber = ERR_TEXT_TOO_LONG;
    return;
  }
  // Only the parts the picture shows are asked for, and f is read below under the same two flags.
  int32_t level = date && time ? YMD_CHECK_FULL : date ? YMD_CHECK_DATE : time ? YMD_CHECK_TIME : YMD_CHECK_NONE;
  int32_t f[6];
  if (!ParseYMDHMS(ymdhms, f, level, 1)) {
    ctx->ErrorNumber = ERR_TIME_BAD_VALUE;
    return;
  }
  // A picture without date letters still needs a valid date in tm, so 1900-01-01 stands in.
  int32_t year = date ? f[0] : 1900, month = date ? f[1] : 1, day = date ? f[2] : 1;
  struct tm t = {};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  if (time) {
    t.tm_hour = f[3];
    t.tm_min = f[4];
    t.tm_sec = f[5];
  }
  // wcsftime does not work out the weekday from the date; %a and %A read this field.
  t.tm_wday = WeekdayOf(year, month, day);

  // Month and weekday names come from the user's locale, for this call only.
  const char *current = setlocale(LC_TIME, nullptr);
  // The string setlocale returns may be overwritten by the next call, so it is copied before the
  // locale changes.
  char *saved = current ? strdup(current) : nullptr;
  if (!saved) {
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return;
  }
  setlocale(LC_TIME, "");
  wchar_t text[PICTURE_ROOM];
  size_t n = wcsftime(text, PICTURE_ROOM, format, &t);
  // The locale outlives this call, so it is restored before the result is examined.
  setlocale(LC_TIME, saved);
  free(saved);
  // Some runtimes fill the whole room without a terminator instead of answering 0.
  if (n == 0 || n >= PICTURE_ROOM) {
    text[0] = 0;
    // An empty format also yields 0 and is no error; its result is simply empty text.
    if (format[0]) ctx->ErrorNumber = ERR_TEXT_TOO_LONG;
  }
  SetResultText(ctx, result, text);
}

void ProfileTimeDate(const SYSTEMTIME &st, const char *weekday, char *out, size_t size) {
  int order = GetProfileIntA("intl", "IDATE", 0);
  int hours24 = GetProfileIntA("intl", "ITIME", 0);
  char dateSeparator = ProfileChar("SDATE", "/");
  char timeSeparator = ProfileChar("STIME", ":");
  char morning[5], afternoon[5], picture[80];
  GetProfileStringA("intl", "S1159", "AM", morning, sizeof morning);
  GetProfileStringA("intl", "S2359", "PM", afternoon, sizeof afternoon);
  GetProfileStringA("intl", "sShortDate", "M/d/yy", picture, sizeof picture);

  char year[16], date[64], time[32];
  // "M/d/yyyy" contains "yyy" and gives 2024, while "M/d/yy" gives 24.
  if (strstr(picture, "yyy")) snprintf(year, sizeof year, "%04d", st.wYear);
  else snprintf(year, sizeof year, "%02d", st.wYear % 100);
  if (order == 0)
    snprintf(date, sizeof date, "%2d%c%02d%c%s", st.wMonth, dateSeparator, st.wDay, dateSeparator, year);
  else if (order == 1)
    snprintf(date, sizeof date, "%2d%c%02d%c%s", st.wDay, dateSeparator, st.wMonth, dateSeparator, year);
  else
    snprintf(date, sizeof date, "%s%c%02d%c%02d", year, dateSeparator, st.wMonth, dateSeparator, st.wDay);
  // A copy is converted to the 12-hour clock (0 becomes 12, 13 becomes 1), because the choice
  // between morning and afternoon below still needs st.wHour.
  int hour = st.wHour;
  if (!hours24) {
    if (hour == 0 || hour == 12 || hour == 24) hour = 12;
    else if (hour > 12) hour -= 12;
  }
  snprintf(time, sizeof time, "%2d%c%02d%c%02d", hour, timeSeparator, st.wMinute, timeSeparator, st.wSecond);
  if (hours24)
    snprintf(out, size, "%s %s %s", weekday, date, time);
  else
    snprintf(out, size, "%s %s %s %s", weekday, date, time, st.wHour < 12 ? morning : afternoon);
}

// Mode 1 gives the FormatYmdHms form; other modes give weekday, date and time in the user's
// format, or through ProfileTimeDate when either system call fails. The clock is read once, so
// date and time belong to the same moment.
void TimeDate(BDS *ctx, resultants *result, int32_t mode) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  char text[256];
  if (mode == 1) {
    int64_t f[6] = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
    FormatYmdHms(text, sizeof text, f, ctx->FourDigitYear);
    StoreText(ctx, result, text);
    return;
  }
  // The names are seven of three bytes each, hence the 21; Wednesday, day 3, starts at offset 9.
  // The zeroed array terminates the three bytes copied, and weekday stays empty when the message
  // is missing or too short.
  char names[40] = "", weekday[4] = "";
  if (LoadMyString(ctx, MSG_WEEKDAYS, names, sizeof names) && strlen(names) >= 21u)
    memcpy(weekday, names + 3 * (st.wDayOfWeek % 7), 3);
  char date[40], time[40];
  if (GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, sizeof date) &&
      GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, sizeof time))
    snprintf(text, sizeof text, "%s %s %s", weekday, date, time);
  else
    ProfileTimeDate(st, weekday, text, sizeof text);
  StoreText(ctx, result, text);
}

void GetExactTime(BDS *ctx, resultants *result) {
  SYSTEMTIME st;
  GetLocalTime(&st);
  char separator = ProfileChar("sTime", ":");
  char text[32];
  // Milliseconds are cut to hundredths, not rounded: 987 gives 98, so the field stays at two
  // digits.
  snprintf(text, sizeof text, "%02d%c%02d%c%02d%c%02d", st.wHour, separator, st.wMinute, separator, st.wSecond,
           separator, st.wMilliseconds / 10);
  StoreText(ctx, result, text);
}
