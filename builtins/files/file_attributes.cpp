/*
 * Reads and changes the attributes and times of files and directories, and turns the times into
 * text. The builtins that take a list go through WalkList, which lets the file-list engine call a
 * PerFile step and gathers the outcome in one int that a failing step sets to 0. GetFileTimesW and
 * GetFileTimesA leave the time they find in LastFileTime and the two DOS fields of the context,
 * where the comparison and the text functions pick it up, so a successful read has to come first.
 * FileTimeOption in the context chooses which of the three file times they read and
 * FileTimeSetPerFile writes; FileTimeGetEx takes the field as an argument instead.
 */
#include "builtins/files/file_attributes.h"
#include "engine/error_numbers.h"
#include "builtins/data/dates.h"
#include "builtins/data/string_primitives.h"
#include "builtins/data/strings_text.h"
#include "builtins/files/file_info.h"
#include "builtins/files/file_lists.h"
#include "builtins/files/long_paths.h"
#include "engine/keywords.h"
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Index i here and in ATTRIBUTE_LETTERS means the same attribute, and FileAttrGet relies on the
// same order in its own text, so the three must change together.
constexpr DWORD ATTRIBUTE_BITS[4] = {FILE_ATTRIBUTE_READONLY, FILE_ATTRIBUTE_ARCHIVE, FILE_ATTRIBUTE_SYSTEM,
                                     FILE_ATTRIBUTE_HIDDEN};
constexpr char ATTRIBUTE_LETTERS[] = "RASH";

bool IsDirectoryBuiltin(uint32_t id) {
  return id == KeywordId("dirattrget") || id == KeywordId("dirattrgetex") || id == KeywordId("dirattrset") ||
         id == KeywordId("dirattrsetex");
}

// The attributes of a file (or, for the directory builtins, a directory); INVALID_FILE_ATTRIBUTES
// with the error when there is no such entry.
DWORD ReadAttributes(BDS *ctx, const wchar_t *name, uint32_t id, uint16_t fileError, uint16_t dirError) {
  LongPathBuffer path;
  if (!LongPathAppend(ctx, &path, name ? name : L"", PLAIN_LIMIT_FILE)) return INVALID_FILE_ATTRIBUTES;
  DWORD bits = GetFileAttributesW(path.text);
  const bool wantDirectory = IsDirectoryBuiltin(id);
  // An entry of the wrong kind counts as missing: a file builtin given a directory fails with
  // fileError, and a directory builtin given a file with dirError.
  if (bits == INVALID_FILE_ATTRIBUTES || bool(bits & FILE_ATTRIBUTE_DIRECTORY) != wantDirectory) {
    ctx->ErrorNumber = wantDirectory ? dirError : fileError;
    return INVALID_FILE_ATTRIBUTES;
  }
  return bits;
}

// Failure is told twice: the return value goes to the engine, while the int behind ok is what
// WalkList gives back to the builtin. That pointer must therefore be the int from WalkList.
int WriteAttributes(BDS *ctx, const wchar_t *path, DWORD bits, uint32_t id, void *ok) {
  if (SetFileAttributesW(path, bits)) return 1;
  ctx->ErrorNumber = IsDirectoryBuiltin(id) ? ERR_ATTR_SET_DIR : ERR_ATTR_SET;
  *static_cast<int *>(ok) = 0;
  return 0;
}

// Answers 0 when the walk itself fails, and otherwise ok, which stays 1 unless a step cleared it.
// One failed file is thus enough to make the builtin answer 0.
int WalkList(BDS *ctx, const wchar_t *list, const void *argA, uint32_t id, FileListCallback step) {
  std::wstring text(list ? list : L"");   // the engine writes into the list while it walks
  int ok = 1;
  if (!ForEachFileInList(ctx, text.data(), argA, &ok, id, 0, step, 0)) return 0;
  return ok;
}

void StoreLastFileTime(BDS *ctx, const FILETIME &utc) {
  FILETIME local;
  SYSTEMTIME st{};
  // A failed conversion leaves an all-zero SYSTEMTIME, and a wYear of 0 is the mark for "no valid
  // time" that the readers of LastFileTime test.
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) st = SYSTEMTIME{};
  ctx->LastFileTime = st;
  WORD date, time;
  // The year test comes first because local has a value only when the conversions worked. DOS
  // dates begin in 1980, so an older time keeps its SYSTEMTIME but gets the default DOS form.
  if (st.wYear && FileTimeToDosDateTime(&local, &date, &time)) {
    ctx->LastFileDosDate = date;
    ctx->LastFileDosTime = time;
  } else {
    // 33 is 1 << 5 for January plus day 1, with 0 in the year bits for 1980.
    ctx->LastFileDosDate = DOS_DATE_1980;
    ctx->LastFileDosTime = 0;
  }
}

// A template so that the wide and the ANSI find data share one choice. The result refers into
// found, which must outlive its use.
template <class FindData>
const FILETIME &ChosenTime(const BDS *ctx, const FindData &found) {
  switch (ctx->FileTimeOption) {
    case 1: return found.ftCreationTime;
    case 3: return found.ftLastAccessTime;
    default: return found.ftLastWriteTime;
  }
}

// Formats into a buffer of full length first and then cuts to the caller's size; lstrcpynA ends
// the text within size. The callers turn away a size of 0 beforehand.
void FormatFields(BDS *ctx, const SYSTEMTIME &st, char *out, uint32_t size) {
  const int64_t fields[6] = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
  char text[YMDHMS_TEXT_SIZE];
  FormatYmdHms(text, sizeof text, fields, ctx->FourDigitYear);
  lstrcpynA(out, text, int(size));
}

// The line of the [intl] profile settings, from the DOS form of the last file time.
void ProfileInfoLine(BDS *ctx, char *out, uint32_t size) {
  char separator[8], timeSeparator[8], am[32], pm[32], shortDate[80];
  const int order = GetProfileIntA("intl", "iDate", 0);
  const int clock24 = GetProfileIntA("intl", "iTime", 0);
  GetProfileStringA("intl", "sDate", "/", separator, sizeof separator);
  GetProfileStringA("intl", "sTime", ":", timeSeparator, sizeof timeSeparator);
  GetProfileStringA("intl", "s1159", "AM", am, sizeof am);
  GetProfileStringA("intl", "s2359", "PM", pm, sizeof pm);
  GetProfileStringA("intl", "sShortDate", "M/d/yy", shortDate, sizeof shortDate);
  const unsigned date = ctx->LastFileDosDate, time = ctx->LastFileDosTime;
  // The DOS date holds year - 1980 from bit 9, the month from bit 5 and the day below; the time
  // holds the hour from bit 11 and the minute from bit 5. Date 22629 and time 29632 give 5 March
  // 2024, 14:30, which with the default settings becomes " 3/05/24   2:30PM".
  const unsigned month = (date >> 5) & 15, day = date & 31, hour = time >> 11, minute = (time >> 5) & 63;
  char year[8], datePart[64], timePart[32];
  // Four year digits when the short date pattern has at least three y in a row. Otherwise the
  // century is dropped: 2024 is stored as 44, and (44 + 80) % 100 gives 24.
  if (strstr(shortDate, "yyy")) snprintf(year, sizeof year, "%04u", (date >> 9) + 1980);
  else snprintf(year, sizeof year, "%02u", ((date >> 9) + 80) % 100);
  // The defaults above stand in for a missing entry; an entry that exists but is empty still needs
  // a fallback here.
  const char sep = separator[0] ? separator[0] : '/', tsep = timeSeparator[0] ? timeSeparator[0] : ':';
  if (order == 0) snprintf(datePart, sizeof datePart, "%2u%c%02u%c%s", month, sep, day, sep, year);
  else if (order == 1) snprintf(datePart, sizeof datePart, "%2u%c%02u%c%s", day, sep, month, sep, year);
  else snprintf(datePart, sizeof datePart, "%s%c%02u%c%02u", year, sep, month, sep, day);
  if (clock24 == 0) {
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const unsigned shown = hour == 0 || hour == 12 ? 12 : hour > 12 ? hour - 12 : hour;
    snprintf(timePart, sizeof timePart, "%2u%c%02u", shown, tsep, minute);
    snprintf(out, size, "%s  %s%s", datePart, timePart, hour < 12 ? am : pm);
  } else {
    snprintf(timePart, sizeof timePart, "%2u%c%02u", hour, tsep, minute);
    snprintf(out, size, "%s  %s", datePart, timePart);
  }
}

}  // namespace

int FileAttrGet(BDS *ctx, resultants *result, const wchar_t *name, int32_t id) {
  const DWORD bits = ReadAttributes(ctx, name, uint32_t(id), ERR_ATTR_FILE_NOT_FOUND, ERR_ATTR_DIR_NOT_FOUND);
  if (bits == INVALID_FILE_ATTRIBUTES) return 0;
  // Starts with the full text and blanks what is not set: bits 0x21, read-only and archive, give
  // "RA--".
  wchar_t text[5] = L"RASH";
  for (int i = 0; i < 4; ++i)
    if (!(bits & ATTRIBUTE_BITS[i])) text[i] = L'-';
  return SetResultText<wchar_t>(ctx, result, text, 4);
}

int FileAttrGetEx(BDS *ctx, const wchar_t *name, int32_t id) {
  const DWORD bits = ReadAttributes(ctx, name, uint32_t(id), ERR_ATTR_FILE_NOT_FOUND, ERR_ATTR_DIR_NOT_FOUND);
  return bits == INVALID_FILE_ATTRIBUTES ? 0 : int(bits);
}

int FileAttrSetPerFile(BDS *ctx, const wchar_t *path, const void *letters, void *ok, uint32_t id, uint32_t) {
  // Both errors passed are the "set" ones, so a missing file is reported as a failed change and
  // not as a failed lookup.
  DWORD bits = ReadAttributes(ctx, path, id, ERR_ATTR_SET, ERR_ATTR_SET_DIR);
  if (bits == INVALID_FILE_ATTRIBUTES) {
    *static_cast<int *>(ok) = 0;
    return 0;
  }
  // The directory bit is a fact about the entry and not something SetFileAttributesW can change,
  // so it is taken out before the write.
  bits &= ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
  // Starts from the present attributes, so those without a letter keep their state. The letters
  // apply from left to right: "Rr" ends with read-only cleared.
  for (const char *p = static_cast<const char *>(letters); p && *p; p = CharNextSafeA(p)) {
    for (int i = 0; i < 4; ++i) {
      if (*p == ATTRIBUTE_LETTERS[i]) bits |= ATTRIBUTE_BITS[i];
      else if (*p == ATTRIBUTE_LETTERS[i] + ('a' - 'A')) bits &= ~ATTRIBUTE_BITS[i];
    }
  }
  return WriteAttributes(ctx, path, bits, id, ok);
}

int FileAttrSetExPerFile(BDS *ctx, const wchar_t *path, const void *args, void *ok, uint32_t id, uint32_t) {
  DWORD bits = ReadAttributes(ctx, path, id, ERR_ATTR_SET, ERR_ATTR_SET_DIR);
  if (bits == INVALID_FILE_ATTRIBUTES) {
    *static_cast<int *>(ok) = 0;
    return 0;
  }
  const auto *a = static_cast<const AttrSetExArgs *>(args);
  const DWORD mask = a->mask & ~DWORD(FILE_ATTRIBUTE_DIRECTORY);   // never set or cleared here
  bits &= ~DWORD(FILE_ATTRIBUTE_DIRECTORY);
  // With present bits 0x21 and mask 0x01, mode 1 leaves 0x21, mode -1 gives 0x20 and mode 0 gives
  // 0x01.
  if (a->mode == 1) bits |= mask;
  else if (a->mode == -1) bits &= ~mask;
  else bits = mask;
  return WriteAttributes(ctx, path, bits, id, ok);
}

int FileAttrSet(BDS *ctx, const wchar_t *list, const char *letters, int32_t id) {
  return WalkList(ctx, list, letters ? letters : "", uint32_t(id), &FileAttrSetPerFile);
}

int FileAttrSetEx(BDS *ctx, const wchar_t *list, int32_t mask, int32_t mode, int32_t id) {
  if (mode < -1 || mode > 1) {
    ctx->ErrorNumber = ERR_INVALID_MODE;
    return 0;
  }
  // Lives on the stack and is handed on by address, which holds because the walk ends before this
  // function returns.
  const AttrSetExArgs args{uint32_t(mask), mode};
  return WalkList(ctx, list, &args, uint32_t(id), &FileAttrSetExPerFile);
}

int GetFileTimesW(BDS *ctx, const wchar_t *path) {
  LongPathBuffer name;
  if (!LongPathAppend(ctx, &name, path ? path : L"", PLAIN_LIMIT_FILE)) return 0;
  WIN32_FIND_DATAW found;
  // Takes the times from the directory entry without opening the file, so a file that another
  // program has locked can still be read. A name with wildcards yields its first match. On failure
  // the context keeps the time of an earlier call.
  HANDLE search = FindFirstFileW(name.text, &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  FindClose(search);
  StoreLastFileTime(ctx, ChosenTime(ctx, found));
  return 1;
}

int GetFileTimesA(BDS *ctx, const char *path) {
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA(path ? path : "", &found);
  if (search == INVALID_HANDLE_VALUE) return 0;
  FindClose(search);
  StoreLastFileTime(ctx, ChosenTime(ctx, found));
  return 1;
}

namespace {

struct FileTimeReading {
  SYSTEMTIME st;
  uint16_t date, time;
};

// Both reads go through the same context fields, so the first result is copied out before the
// second read replaces it. Afterwards the context holds the time of the file read last.
template <class Ch>
int CompareFileTimes(BDS *ctx, const Ch *first, const Ch *second) {
  auto read = [ctx](const Ch *path, FileTimeReading &r) {
    int found;
    if constexpr (sizeof(Ch) == 1) found = GetFileTimesA(ctx, path);
    else found = GetFileTimesW(ctx, path);
    r = {ctx->LastFileTime, ctx->LastFileDosDate, ctx->LastFileDosTime};
    return found;
  };
  FileTimeReading a, b;
  if (!read(first, a)) return -1;
  if (!read(second, b)) return -2;
  if (a.date != b.date) return a.date < b.date ? 0 : 1;
  if (a.time != b.time) return a.time < b.time ? 0 : 1;
  // DOS times count in steps of two seconds, so files with equal DOS forms are told apart by the
  // seconds and milliseconds of the full time. Equal times fall through to 1, "not older".
  if (a.st.wYear && b.st.wYear) {
    if (a.st.wSecond != b.st.wSecond) return a.st.wSecond < b.st.wSecond ? 0 : 1;
    if (a.st.wMilliseconds < b.st.wMilliseconds) return 0;
  }
  return 1;
}

}  // namespace

int CompareFileTimesW(BDS *ctx, const wchar_t *first, const wchar_t *second) {
  return CompareFileTimes(ctx, first, second);
}
int CompareFileTimesA(BDS *ctx, const char *first, const char *second) {
  return CompareFileTimes(ctx, first, second);
}

int FileTimeToYmdHms(BDS *ctx, const FILETIME *time, char *out, uint32_t size) {
  if (!size) return 0;
  FILETIME local;
  SYSTEMTIME st{};
  // A time that cannot be converted is formatted from zeros, and the answer is still 1.
  if (!FileTimeToLocalFileTime(time, &local) || !FileTimeToSystemTime(&local, &st)) st = SYSTEMTIME{};
  FormatFields(ctx, st, out, size);
  return 1;
}

void LastFileTimeToYmdHms(BDS *ctx, char *out, uint32_t size) {
  if (!size) return;
  SYSTEMTIME st = ctx->LastFileTime;
  if (!st.wYear) {
    const unsigned date = ctx->LastFileDosDate, time = ctx->LastFileDosTime;
    st = SYSTEMTIME{};
    st.wYear = WORD((date >> 9) + 1980);
    st.wMonth = WORD((date >> 5) & 15);
    st.wDay = WORD(date & 31);
    st.wHour = WORD(time >> 11);
    st.wMinute = WORD((time >> 5) & 63);
    // The DOS form stores half the seconds: a stored 15 means 30.
    st.wSecond = WORD((time & 31) * 2);
  }
  FormatFields(ctx, st, out, size);
}

int FormatFileInfoLineW(BDS *ctx, const wchar_t *path, char *out, uint32_t size, int withSize) {
  if (!size) return 0;
  out[0] = 0;
  if (!GetFileTimesW(ctx, path)) {
    ctx->ErrorNumber = ERR_TIME_FILE_NOT_FOUND;
    return 0;
  }
  const SYSTEMTIME st = ctx->LastFileTime;
  char date[128], time[128];
  // The locale form needs a valid SYSTEMTIME; without one, or when either format call fails, the
  // line is built from the DOS fields.
  if (st.wYear && GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, sizeof date) &&
      GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, time, sizeof time))
    snprintf(out, size, "%s  %s", date, time);
  else ProfileInfoLine(ctx, out, size);
  if (withSize) {
    resultants cell{};
    // The size is needed as a plain number here, so the format the script has chosen is set aside
    // for both calls and put back afterwards.
    const uint32_t format = ctx->SizeFormat;
    ctx->SizeFormat = 1;
    GetFileSizeByOpenW(ctx, path, &cell);
    const uint64_t bytes = SizeInCell(ctx, &cell);
    ctx->SizeFormat = format;
    const size_t used = strlen(out);
    // The text in out is terminated and shorter than size, so there is room for at least the
    // terminator; a size text that does not fit is cut.
    snprintf(out + used, size - used, "   %llu bytes", static_cast<unsigned long long>(bytes));
  }
  return 1;
}

int FileTimeGet(BDS *ctx, resultants *result, const wchar_t *name, int32_t mode) {
  if (mode == 0) {
    if (!FormatFileInfoLineW(ctx, name, ctx->WorkText1, sizeof ctx->WorkText1, 0)) return 0;
    return SetResultText<char>(ctx, result, ctx->WorkText1);
  }
  if (!GetFileTimesW(ctx, name)) {
    ctx->ErrorNumber = ERR_TIME_FILE_NOT_FOUND;
    return 0;
  }
  if (mode == 2) {
    // Date 22629 and time 29632 give 1483043776. From the year 2044 the top bit of the date is set
    // and the integer turns negative.
    result->i = int32_t((uint32_t(ctx->LastFileDosDate) << 16) | ctx->LastFileDosTime);
    result->type = TF_INT;
    return 1;
  }
  char text[YMDHMS_TEXT_SIZE];
  LastFileTimeToYmdHms(ctx, text, sizeof text);
  return SetResultText<char>(ctx, result, text);
}

int FileTimeGetEx(BDS *ctx, resultants *result, const wchar_t *name, int32_t field) {
  LongPathBuffer path;
  if (!name || !*name) {
    ctx->ErrorNumber = ERR_TIME_FILE_NOT_FOUND;
    return 0;
  }
  if (!LongPathAppend(ctx, &path, name, PLAIN_LIMIT_FILE)) return 0;
  // FindFirstFileW would answer for the first match, so wildcards are refused. The search starts
  // behind the long-path prefix, whose own "?" would otherwise count as one.
  if (wcspbrk(path.text + LongPathPrefixUnits(GetLongPathPrefixKind(path.text)), L"*?")) {
    ctx->ErrorNumber = ERR_TIME_FILE_NOT_FOUND;
    return 0;
  }
  if (field < 1 || field > 3) {
    ctx->ErrorNumber = ERR_TIME_FIELD;
    return 0;
  }
  const size_t units = wcslen(path.text);
  // FindFirstFileW does not accept a trailing separator, so it is cut from a directory name. "C:\"
  // is left whole, because "C:" alone would mean the current directory of that drive.
  const bool driveRoot = units == 3 && path.text[1] == L':';
  if (units && !driveRoot && (path.text[units - 1] == L'\\' || path.text[units - 1] == L'/'))
    path.text[units - 1] = 0;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(path.text, &found);
  if (search == INVALID_HANDLE_VALUE) {
    ctx->ErrorNumber = ERR_TIME_FILE_NOT_FOUND;
    return 0;
  }
  FindClose(search);
  const FILETIME &time = field == 1 ? found.ftCreationTime : field == 3 ? found.ftLastAccessTime
                                                                        : found.ftLastWriteTime;
  FileTimeToYmdHms(ctx, &time, ctx->WorkText1, sizeof ctx->WorkText1);
  return SetResultText<char>(ctx, result, ctx->WorkText1);
}

int FileTimeSetPerFile(BDS *ctx, const wchar_t *path, const void *ymdhms, void *ok, uint32_t, uint32_t) {
  int32_t fields[6];
  if (!ParseYMDHMS(static_cast<const char *>(ymdhms), fields, YMD_CHECK_FULL, 1)) {
    ctx->ErrorNumber = ERR_DIFF_BAD_VALUE;
    *static_cast<int *>(ok) = 0;
    return 0;
  }
  SYSTEMTIME st{};
  st.wYear = WORD(fields[0]);
  st.wMonth = WORD(fields[1]);
  st.wDay = WORD(fields[2]);
  st.wHour = WORD(fields[3]);
  st.wMinute = WORD(fields[4]);
  st.wSecond = WORD(fields[5]);
  FILETIME local, utc;
  // The range is tested on the int, because the WORD cast above would turn a year of 67536 into
  // 2000. The text is taken as local time and converted to the UTC that the file system stores.
  if (fields[0] > 30827 || !SystemTimeToFileTime(&st, &local) || !LocalFileTimeToFileTime(&local, &utc)) {
    ctx->ErrorNumber = ERR_TIME_INVALID;
    *static_cast<int *>(ok) = 0;
    return 0;
  }
  HANDLE file = CreateFileW(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    ctx->ErrorNumber = ERR_TIME_FILE_NOT_OPENED;
    *static_cast<int *>(ok) = 0;
    return 0;
  }
  switch (ctx->FileTimeOption) {
    case 1: SetFileTime(file, &utc, nullptr, nullptr); break;
    case 3: SetFileTime(file, nullptr, &utc, nullptr); break;
    default: SetFileTime(file, nullptr, nullptr, &utc); break;
  }
  CloseHandle(file);
  return 1;
}

int FileTimeSet(BDS *ctx, const wchar_t *list, const char *ymdhms) {
  return WalkList(ctx, list, ymdhms ? ymdhms : "", KeywordId("filetimeset"), &FileTimeSetPerFile);
}

int FileTimeSetEx(BDS *ctx, const wchar_t *list, const char *ymdhms, int32_t field) {
  if (field < 1 || field > 3) {
    ctx->ErrorNumber = ERR_TIME_FIELD;
    return 0;
  }
  // FileTimeSetPerFile learns the field through the context, so the option is set around the walk.
  // It ends as 0, which the choices here treat as last written.
  ctx->FileTimeOption = uint32_t(field);
  const int done = FileTimeSet(ctx, list, ymdhms);
  ctx->FileTimeOption = 0;
  return done;
}

int FileTimeTouch(BDS *ctx, const wchar_t *list) {
  SYSTEMTIME now;
  // The clock is read once for the whole list, so the files get the same time, to the second.
  // Local time is right here, since FileTimeSetPerFile converts it to UTC.
  GetLocalTime(&now);
  char text[YMDHMS_TEXT_SIZE];
  snprintf(text, sizeof text, "%04d:%02d:%02d:%02d:%02d:%02d", now.wYear, now.wMonth, now.wDay, now.wHour,
           now.wMinute, now.wSecond);
  return FileTimeSet(ctx, list, text);
}
