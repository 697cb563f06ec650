/*
 * Takes file names apart, finds short names, makes temporary files, and measures, compares and
 * deletes files. FileSize and FileSizeEx share SumSizes, which walks the list with a callback that
 * adds each size into the result cell; SettleSizeResult then turns that cell into the final value.
 * The context's SizeFormat decides whether a cell's float field holds a double or the bits of a
 * 64-bit integer, so it must not change while a total builds up. FileDelete uses the same list
 * walk with its own callback.
 */
#include "builtins/files/file_info.h"
#include "engine/error_numbers.h"
#include "builtins/data/strings_text.h"
#include "builtins/files/file_attributes.h"
#include "builtins/files/file_lists.h"
#include "builtins/files/locate.h"
#include "builtins/files/long_paths.h"
#include "engine/error_report.h"
#include "engine/keywords.h"
#include "engine/number_text.h"
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint32_t LONG_LOCATE_AREA = 2050, TEMP_PATH_AREA = 2050;
constexpr double LARGEST_INTEGER_SIZE = 2147483645.0;
constexpr DWORD COMPARE_BLOCK = 1024;

// A size from 2 GiB up to 4 GiB comes out negative, as 3000000000 gives -1294967296; the full size
// is in the cell.
int32_t SizeAnswer(uint64_t size) { return size >> 32 ? SIZE_TOO_LARGE : int32_t(uint32_t(size)); }

uint64_t FoundSize(DWORD high, DWORD low) { return (uint64_t(high) << 32) | low; }

template <class Ch>
int32_t SizeByFind(BDS *ctx, const Ch *path, resultants *out) {
  StoreSizeInCell(ctx, out, 0);
  uint64_t size;
  if constexpr (sizeof(Ch) == 1) {
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(path ? path : "", &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    FindClose(search);
    size = FoundSize(found.nFileSizeHigh, found.nFileSizeLow);
  } else {
    LongPathBuffer name;
    if (!LongPathAppend(ctx, &name, path ? path : L"", PLAIN_LIMIT_FILE)) return 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW(name.text, &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    FindClose(search);
    size = FoundSize(found.nFileSizeHigh, found.nFileSizeLow);
  }
  StoreSizeInCell(ctx, out, size);
  return SizeAnswer(size);
}

// Adds each file's size to the result cell: as a 64-bit integer in format 1, else as a double.
template <int32_t (*Read)(BDS *, const wchar_t *, resultants *)>
int AddFileSize(BDS *ctx, const wchar_t *path, const void *, void *total, uint32_t, uint32_t) {
  // The answer of Read is cut to 32 bits and so ignored; the cell has the whole size, or 0 for a
  // file that could not be read.
  resultants cell{};
  Read(ctx, path, &cell);
  auto *sum = static_cast<resultants *>(total);
  // In format 1 the fields hold integer bits, which cannot be added as doubles, so the sum is
  // taken on the decoded integers.
  if (ctx->SizeFormat == 1) StoreSizeInCell(ctx, sum, SizeInCell(ctx, sum) + SizeInCell(ctx, &cell));
  else sum->f += cell.f;
  return 1;
}

int SumSizes(BDS *ctx, resultants *result, const wchar_t *list, int32_t format, FileListCallback step) {
  result->f = 0.0;
  result->type = TF_FLOAT;
  ctx->SizeFormat = uint32_t(format);
  // The walk writes terminators into the list while it runs, so it gets a copy.
  std::wstring text(list ? list : L"");
  ForEachFileInList(ctx, text.data(), nullptr, result, KeywordId("filesize"), 0, step, 1);
  // Later size calls must find the default format again, which is why SettleSizeResult takes the
  // format as an argument.
  ctx->SizeFormat = 0;
  if (ctx->ErrorNumber == ERR_LIST_NO_MATCH) ctx->ErrorNumber = 0;
  return SettleSizeResult(ctx, result, format);
}

// The failure goes into ok as well as into the answer, because ExpandFileItem ignores the answer
// for a file named outright, while a 0 within a wildcard item ends the walk.
int DeletePerFile(BDS *ctx, const wchar_t *path, const void *, void *ok, uint32_t, uint32_t) {
  if (DeleteFileW(path)) return 1;
  // Kept before FileExistW, whose own system calls can overwrite the last error.
  const DWORD code = GetLastError();
  *static_cast<int *>(ok) = 0;
  if (FileExistW(ctx, path, 0) != LOCATE_NOT_FOUND) {
    ctx->ErrorNumber = ERR_DELETE_FAILED;
    AddApiErrorInfo(ctx, code, "FileDelete");
  } else {
    ctx->ErrorNumber = ERR_DELETE_NOT_FOUND;
  }
  return 0;
}

// Shares reading only, so the open fails while another handle has write access to the file.
HANDLE OpenForReading(const wchar_t *path) {
  return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

// 1 when both files hold the same bytes.
bool SameContents(HANDLE a, HANDLE b) {
  char blockA[COMPARE_BLOCK], blockB[COMPARE_BLOCK];
  for (;;) {
    DWORD readA = 0, readB = 0;
    const BOOL okA = ReadFile(a, blockA, COMPARE_BLOCK, &readA, nullptr);
    const BOOL okB = ReadFile(b, blockB, COMPARE_BLOCK, &readB, nullptr);
    // A read error counts as a difference. Equal files of 1500 bytes pass with blocks of 1024 and
    // 476 and end at the empty third read.
    if (!okA || !okB || readA != readB || memcmp(blockA, blockB, readA) != 0) return false;
    if (readA == 0) return true;
  }
}

}  // namespace

uint64_t SizeInCell(const BDS *ctx, const resultants *cell) {
  if (ctx->SizeFormat != 1) return cell->f > 0 ? uint64_t(cell->f) : 0;
  uint64_t size;
  memcpy(&size, &cell->f, sizeof size);
  return size;
}

// The type is TF_FLOAT in both formats, so only SizeFormat tells what the field holds.
void StoreSizeInCell(const BDS *ctx, resultants *cell, uint64_t size) {
  if (ctx->SizeFormat == 1) memcpy(&cell->f, &size, sizeof size);
  else cell->f = double(size);
  cell->type = TF_FLOAT;
}

// Measures by moving to the end, then puts the position back, so a caller may be in the middle of
// reading. A failed move counts as size 0.
int32_t FileSizeByHandle(BDS *ctx, HANDLE file, resultants *out) {
  LARGE_INTEGER zero{}, here{}, end{};
  SetFilePointerEx(file, zero, &here, FILE_CURRENT);
  if (!SetFilePointerEx(file, zero, &end, FILE_END)) end.QuadPart = 0;
  SetFilePointerEx(file, here, nullptr, FILE_BEGIN);
  StoreSizeInCell(ctx, out, uint64_t(end.QuadPart));
  return SizeAnswer(uint64_t(end.QuadPart));
}

int32_t GetFileSizeByFindW(BDS *ctx, const wchar_t *path, resultants *out) { return SizeByFind(ctx, path, out); }
int32_t GetFileSizeByFindA(BDS *ctx, const char *path, resultants *out) { return SizeByFind(ctx, path, out); }

int32_t GetFileSizeByOpenW(BDS *ctx, const wchar_t *path, resultants *out) {
  StoreSizeInCell(ctx, out, 0);
  LongPathBuffer name;
  if (!LongPathAppend(ctx, &name, path ? path : L"", PLAIN_LIMIT_FILE)) return 0;
  HANDLE file = OpenForReading(name.text);
  if (file == INVALID_HANDLE_VALUE) return 0;
  const int32_t answer = FileSizeByHandle(ctx, file, out);
  CloseHandle(file);
  return answer;
}

// For "report.txt" the ids give "txt" or "report", and the last branch the whole name. The
// extension comes without its dot, so the dot is added here; with dotFlag "report" becomes
// "report.".
int FileBaseName(BDS *ctx, resultants *result, const wchar_t *path, int32_t id, int32_t dotFlag) {
  wchar_t drive[3], name[SPLIT_PART], extension[SPLIT_PART];
  LongPathBuffer directory;
  if (!SplitLongPathW(ctx, path, drive, &directory, name, extension)) return 0;
  std::wstring text;
  if (id == KeywordId("fileextension")) {
    text = extension;
  } else if (id == KeywordId("fileroot")) {
    text = name;
  } else if (id == KeywordId("filepath")) {
    text = std::wstring(drive) + directory.text;
  } else {
    text = name;
    if (*extension) text.append(L".").append(extension);
    else if (dotFlag) text += L'.';
  }
  return SetResultText<wchar_t>(ctx, result, text.c_str(), text.size());
}

int FileNameShort(BDS *ctx, resultants *result, const wchar_t *name) {
  LongPathBuffer path;
  if (!LongPathAppend(ctx, &path, name ? name : L"", PLAIN_LIMIT_FILE)) return 0;
  if (HasLongPathPrefix(path.text)) {
    if (LongPathFileExists(ctx, &path, 0) == LOCATE_NOT_FOUND) {
      ctx->ErrorNumber = ERR_SHORT_NAME_NOT_FOUND;
      return 0;
    }
  } else {
    wchar_t located[LONG_LOCATE_AREA];
    if (LocateFileW(ctx, located, path.text, LONG_LOCATE_AREA, 0) == LOCATE_NOT_FOUND) {
      ctx->ErrorNumber = ERR_SHORT_NAME_NOT_FOUND;
      return 0;
    }
    if (!LongPathSet(ctx, &path, located, PLAIN_LIMIT_FILE)) return 0;
  }
  std::vector<wchar_t> shortName(LONG_PATH_INLINE);
  DWORD units = GetShortPathNameW(path.text, shortName.data(), DWORD(shortName.size()));
  // When the buffer is too small, the answer is the size needed with the terminator; on success it
  // is the length without it.
  if (units >= shortName.size()) {
    shortName.resize(units + 1);
    units = GetShortPathNameW(path.text, shortName.data(), DWORD(shortName.size()));
  }
  // Without a short form the name itself is the answer, as for a volume without 8.3 names.
  if (units == 0 || units >= shortName.size()) return SetResultText<wchar_t>(ctx, result, path.text);
  return SetResultText<wchar_t>(ctx, result, shortName.data(), units);
}

int FileCreateTemp(BDS *ctx, resultants *result, const wchar_t *prefix) {
  wchar_t folder[TEMP_PATH_AREA];
  const DWORD units = GetTempPathW(TEMP_PATH_AREA, folder);
  if (units == 0 || units >= TEMP_PATH_AREA) {
    ctx->ErrorNumber = ERR_TEMP_PATH;
    return 0;
  }
  wchar_t name[TEMP_PATH_AREA + 16];
  // With 0 as the number the system picks a free name and creates the empty file, which stays on
  // disk for the caller.
  if (!GetTempFileNameW(folder, prefix ? prefix : L"", 0, name)) {
    ctx->ErrorNumber = ERR_TEMP_FILE;
    return 0;
  }
  return SetResultText<wchar_t>(ctx, result, name);
}

int FileSize(BDS *ctx, resultants *result, const wchar_t *list, int32_t format) {
  return SumSizes(ctx, result, list, format, &AddFileSize<&GetFileSizeByOpenW>);
}

int FileSizeEx(BDS *ctx, resultants *result, const wchar_t *list, int32_t format) {
  return SumSizes(ctx, result, list, format, &AddFileSize<&GetFileSizeByFindW>);
}

// Answers 0 for equal contents, 1 or -1 for equal lengths with other bytes, 2 or -2 for other
// lengths, 3 or -3 when only the first or only the second exists, and 4 when neither does. A file
// that cannot be opened for the comparison gives 0 too, with the error number set.
int FileCompare(BDS *ctx, const wchar_t *first, const wchar_t *second) {
  LongPathBuffer a, b;
  if (!LongPathAppend(ctx, &a, first ? first : L"", PLAIN_LIMIT_FILE) ||
      !LongPathAppend(ctx, &b, second ? second : L"", PLAIN_LIMIT_FILE))
    return 0;
  const bool hasFirst = LongPathExists(ctx, &a, 0) != LOCATE_NOT_FOUND;
  const bool hasSecond = LongPathExists(ctx, &b, 0) != LOCATE_NOT_FOUND;
  if (!hasFirst) return hasSecond ? -3 : 4;
  if (!hasSecond) return 3;
  resultants sizeA{}, sizeB{};
  const int32_t lengthA = GetFileSizeByOpenW(ctx, a.text, &sizeA);
  const int32_t lengthB = GetFileSizeByOpenW(ctx, b.text, &sizeB);
  const int s = CompareFileTimesW(ctx, a.text, b.text) == 1 ? 1 : -1;
  // Two files of 4 GiB or more both answer -16 and pass here, so SameContents decides, where
  // unequal lengths show as well.
  if (lengthA != lengthB) return 2 * s;
  HANDLE fileA = OpenForReading(a.text);
  if (fileA == INVALID_HANDLE_VALUE) {
    ctx->ErrorNumber = ERR_COMPARE_OPEN_FIRST;
    return 0;
  }
  HANDLE fileB = OpenForReading(b.text);
  if (fileB == INVALID_HANDLE_VALUE) {
    CloseHandle(fileA);
    ctx->ErrorNumber = ERR_COMPARE_OPEN_SECOND;
    return 0;
  }
  const bool same = SameContents(fileA, fileB);
  CloseHandle(fileA);
  CloseHandle(fileB);
  return same ? 0 : s;
}

int FileDelete(BDS *ctx, const wchar_t *list) {
  std::wstring text(list ? list : L"");
  int ok = 1;
  if (!ForEachFileInList(ctx, text.data(), nullptr, &ok, KeywordId("filedelete"), 0, &DeletePerFile, 1)) return 0;
  return ok;
}

int SettleSizeResult(BDS *ctx, resultants *result, int32_t format) {
  if (format == 1) {
    uint64_t total;
    memcpy(&total, &result->f, sizeof total);
    char digits[24];
    UInt64ToDecimal(total, digits, sizeof digits);
    return SetResultText<char>(ctx, result, digits);
  }
  // A total of 5000.0 becomes the integer 5000, while 3000000000.0 stays a float.
  if (std::fabs(result->f) <= LARGEST_INTEGER_SIZE) {
    result->i = int32_t(std::round(result->f));
    result->type = TF_INT;
  }
  return 1;
}
