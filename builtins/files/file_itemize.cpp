/*
 * Lists the files or directories that a list of masks selects, as one joined text or as an array
 * with a row of details per entry. Both builtins run ForEachMaskItem over the list and
 * SelectEntries over each item's search, and pass a lambda that collects what is kept. The text is
 * built while the search runs; the array needs its row count first, so the entries are gathered in
 * a block and the rows filled afterwards. ItemDirectory supplies the directory that goes in front
 * of the names.
 */
#include "builtins/files/file_itemize.h"
#include "engine/error_numbers.h"
#include "builtins/data/arrays.h"
#include "builtins/data/strings_text.h"
#include "builtins/files/file_attributes.h"
#include "builtins/files/file_lists.h"
#include "builtins/files/growing_block.h"
#include "builtins/files/locate.h"
#include "builtins/files/long_paths.h"
#include "engine/number_text.h"
#include "host/extenders.h"
#include <cstring>
#include <cwchar>
#include <string>

namespace {

constexpr uint32_t INFO_COLUMNS = 7;
constexpr int64_t LARGEST_INT = 2147483647;

bool IsItemSeparator(BDS *ctx, wchar_t c) { return c == ctx->ListDelimiterW || c == L'\t' || c == L'|'; }
bool IsPathSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Calls take(item, units, ordinal) for each item of the list, empty ones included; stops at the
// first 0 it answers.
template <class Take>
int ForEachMaskItem(BDS *ctx, const wchar_t *list, Take &&take) {
  // Empty items count too, so in "a||b" the item b has ordinal 2; NthItem counts the same way and
  // must stay in step.
  uint32_t ordinal = 0;
  for (const wchar_t *p = list;; ++ordinal) {
    const wchar_t *end = p;
    while (*end && !IsItemSeparator(ctx, *end)) ++end;
    if (!take(p, size_t(end - p), ordinal)) return 0;
    if (!*end) return 1;
    p = end + 1;
  }
}

// Calls take(entry) for each entry of the item's search that the builtin keeps: files or
// directories, never "." and "..", hidden and system ones only with the setting, and, unless the
// mask matches everything, the names the mask accepts. 1, or 0 when take stopped the walk.
template <class Take>
int SelectEntries(BDS *ctx, const wchar_t *item, size_t units, int32_t kind, Take &&take) {
  if (!units) return 1;
  LongPathBuffer mask;
  if (!LongPathAppendN(ctx, &mask, item, units, PLAIN_LIMIT_FILE)) return 0;
  const bool all = IsMatchAllMaskW(ctx, mask.text) || ctx->FileMaskMode == MASK_MODE_ALL;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(mask.text, &entry);
  // A mask that finds nothing is no error; the walk goes on with the next item.
  if (search == INVALID_HANDLE_VALUE) return 1;
  int goOn = 1;
  do {
    const DWORD attributes = entry.dwFileAttributes;
    const bool directory = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // In this loop continue jumps to the condition below, so a skipped entry still moves the
    // search forward.
    if (directory != (kind == ITEMIZE_DIRECTORIES)) continue;
    if (directory && (!wcscmp(entry.cFileName, L".") || !wcscmp(entry.cFileName, L".."))) continue;
    if ((attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) && !ctx->ShowHiddenFiles) continue;
    // The system's search also matches short 8.3 names, so "*.htm" can bring up "page.html"; the
    // long name is checked again here.
    if (!all && !MatchFileSpecW(ctx, entry.cFileName, mask.text)) continue;
    goOn = take(entry);
  } while (goOn && FindNextFileW(search, &entry));
  FindClose(search);
  return goOn;
}

uint64_t EntrySize(const WIN32_FIND_DATAW &e) { return (uint64_t(e.nFileSizeHigh) << 32) | e.nFileSizeLow; }

// ---- The item builtins ----

int FromHost(BDS *ctx, resultants *result, int32_t kind, int32_t withPath) {
  // A host without this function is no error: the result is then the empty text. The function gets
  // "1" for directories and "0" for files.
  const int32_t id = FindHostFunction(ctx, withPath ? "itemizenull2" : "itemizenull");
  if (id < 0) return SetResultText<wchar_t>(ctx, result, L"");
  if (!CallExternalFunction(ctx, id, result, kind == ITEMIZE_DIRECTORIES ? "1" : "0", "", "", "", "", nullptr, 5))
    return 0;
  // The list path gives wide text, so an answer in ANSI only is converted to match it.
  if ((result->type & TF_ANSI) && !(result->type & TF_WIDE) && !ConvertToUnicode(ctx, result)) {
    if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_HEAP_FULL;
    return 0;
  }
  return 1;
}

// ---- The array builtins ----

struct FoundEntry {
  WIN32_FIND_DATAW data;
  uint32_t item;   // ordinal of the mask item that found it
};

void SetInt(StoredValue &v, int32_t n) {
  v.type = TF_INT;
  v.i = n;
}

void SetFloat(StoredValue &v, double f) {
  v.type = TF_FLOAT;
  v.f = f;
}

template <class Ch>
bool SetText(BDS *ctx, StoredValue &v, const Ch *text, size_t units) {
  // The text is made in a temporary cell, whose type and pointers then pass to the array cell; the
  // temporary must not be freed.
  resultants cell{};
  if (!SetResultText<Ch>(ctx, &cell, text, units)) return false;
  v.type = cell.type;
  v.ansi = cell.ansi;
  v.wide = cell.wide;
  return true;
}
template <class Ch>
bool SetText(BDS *ctx, StoredValue &v, const Ch *text) {
  size_t n = 0;
  while (text[n]) ++n;
  return SetText(ctx, v, text, n);
}

// A size: an integer while it fits, else its decimal text (with flag 1) or a float.
bool SetSize(BDS *ctx, StoredValue &v, uint64_t size, double asFloat, int32_t flags) {
  // 2147483647 is stored as an integer; 2147483648 becomes the text "2147483648" with the flag and
  // a float without it.
  if (size <= uint64_t(LARGEST_INT)) {
    SetInt(v, int32_t(size));
    return true;
  }
  if (!(flags & INFO_LARGE_AS_TEXT)) {
    SetFloat(v, asFloat);
    return true;
  }
  char text[24];
  UInt64ToDecimal(size, text, sizeof text);
  return SetText<char>(ctx, v, text);
}

// Fills one entry's row; false with 3096 when a text cannot be stored.
bool FillEntryRow(BDS *ctx, StoredValue *row, const WIN32_FIND_DATAW &e, const std::wstring &directory,
                  int32_t flags) {
  std::wstring name = directory + e.cFileName;
  if (!SetText<wchar_t>(ctx, row[0], name.c_str(), name.size())) return false;
  const uint64_t size = EntrySize(e);
  if (!SetSize(ctx, row[1], size, double(size), flags)) return false;
  const FILETIME *times[3] = {&e.ftLastWriteTime, &e.ftLastAccessTime, &e.ftCreationTime};
  for (int k = 0; k < 3; ++k) {
    char text[40];
    FileTimeToYmdHms(ctx, times[k], text, sizeof text);
    if (!SetText<char>(ctx, row[2 + k], text)) return false;
  }
  const DWORD a = e.dwFileAttributes;
  // Each letter has a fixed place, so a read-only hidden file gives "R--H", and 3 in the attribute
  // column.
  char letters[5] = "----";
  if (a & FILE_ATTRIBUTE_READONLY) letters[0] = 'R';
  if (a & FILE_ATTRIBUTE_ARCHIVE) letters[1] = 'A';
  if (a & FILE_ATTRIBUTE_SYSTEM) letters[2] = 'S';
  if (a & FILE_ATTRIBUTE_HIDDEN) letters[3] = 'H';
  if (!SetText<char>(ctx, row[5], letters)) return false;
  SetInt(row[6], int32_t(a));
  return true;
}

// Where the mask item of that ordinal starts in the list, and its length.
const wchar_t *NthItem(BDS *ctx, const wchar_t *list, uint32_t ordinal, size_t *units) {
  const wchar_t *p = list;
  for (; ordinal; --ordinal) {
    while (*p && !IsItemSeparator(ctx, *p)) ++p;
    if (*p) ++p;
  }
  const wchar_t *end = p;
  while (*end && !IsItemSeparator(ctx, *end)) ++end;
  *units = size_t(end - p);
  return p;
}

}  // namespace

// An item with a long-path prefix keeps its own text up to the last separator. One with a
// separator or drive has that part made full, so "sub\*.txt" hands "sub\" to FullPathOf, and a
// bare mask takes the current directory. If FullPathOf fails, the directory is empty but the
// answer is still 1.
int ItemDirectory(BDS *ctx, const wchar_t *item, size_t units, std::wstring &out) {
  out.clear();
  const std::wstring text(item, units);
  const size_t prefix = LongPathPrefixUnits(GetLongPathPrefixKind(text.c_str()));
  size_t last = std::wstring::npos;
  // The search starts behind the prefix, whose own backslashes are no directory separators.
  for (size_t k = prefix; k < units; ++k)
    if (IsPathSeparator(text[k])) last = k;
  if (prefix) {
    if (last != std::wstring::npos) out.assign(text, 0, last + 1);
  } else if (last != std::wstring::npos || (units >= 2 && text[1] == L':')) {
    const std::wstring part = last != std::wstring::npos ? text.substr(0, last + 1) : text.substr(0, 2);
    if (!FullPathOf(ctx, part.c_str(), out)) out.clear();
  } else {
    LongPathBuffer current;
    if (!LongPathCurrentDir(ctx, &current)) return 0;
    out = current.text;
  }
  // Callers append names directly, so a directory that is not empty must end in a separator.
  if (!out.empty() && !IsPathSeparator(out.back())) out += L'\\';
  return 1;
}

int FileItemize(BDS *ctx, resultants *result, const wchar_t *list, int32_t kind, int32_t withPath) {
  if (!list || !*list) return FromHost(ctx, result, kind, withPath);
  GrowingBlock<wchar_t> out(32768, 1048576, 300);
  if (!out.Reserve(1)) return ctx->ErrorNumber = ERR_ITEMIZE_NO_MEMORY, 0;
  // An error that was there on entry must not stop the walk; only a number that differs from this
  // one does.
  const uint16_t before = ctx->ErrorNumber;
  const wchar_t delimiter = ctx->ListDelimiterW;
  bool paths = withPath != 0;
  std::wstring directory;
  int done = ForEachMaskItem(ctx, list, [&](const wchar_t *item, size_t units, uint32_t) {
    if (paths && units) {
      if (!ItemDirectory(ctx, item, units, directory)) return 0;
      // Without a directory, the rest of the list gives bare names as well.
      if (directory.empty()) paths = false;
    }
    return SelectEntries(ctx, item, units, kind, [&](const WIN32_FIND_DATAW &e) {
      const size_t nameUnits = wcslen(e.cFileName);
      if ((paths && !out.Append(directory.c_str(), directory.size())) || !out.Append(e.cFileName, nameUnits) ||
          !out.Append(&delimiter, 1)) {
        ctx->ErrorNumber = ERR_ITEMIZE_NO_MEMORY;
        return 0;
      }
      return ctx->ErrorNumber == before ? 1 : 0;
    });
  });
  if (!done) return 0;
  // Each name was added with a delimiter behind it, so "a.txt" and "b.txt" use 12 units and 11
  // remain. With nothing found the count stays 0.
  if (out.used) --out.used;   // the last delimiter
  return SetResultText<wchar_t>(ctx, result, out.data, out.used);
}

int FileInfoToArray(BDS *ctx, resultants *result, const wchar_t *list, int32_t flags, int32_t kind) {
  // Here an empty list does not ask the host; it gives an array with the totals row alone.
  if (!list) list = L"";
  GrowingBlock<FoundEntry> found(100, 32000, 0);
  if (!found.Reserve(1)) return ctx->ErrorNumber = ERR_ITEMIZE_NO_MEMORY, 0;
  uint64_t total = 0;
  double totalFloat = 0.0;
  const uint16_t before = ctx->ErrorNumber;
  int done = ForEachMaskItem(ctx, list, [&](const wchar_t *item, size_t units, uint32_t ordinal) {
    return SelectEntries(ctx, item, units, kind, [&](const WIN32_FIND_DATAW &e) {
      const FoundEntry entry{e, ordinal};
      if (!found.Append(&entry, 1)) {
        ctx->ErrorNumber = ERR_ITEMIZE_NO_MEMORY;
        return 0;
      }
      total += EntrySize(e);
      totalFloat += double(EntrySize(e));
      return ctx->ErrorNumber == before ? 1 : 0;
    });
  });
  if (!done) return 0;

  const size_t count = found.used;
  if (CreateMyArray(ctx, result, uint32_t(count + 1), INFO_COLUMNS, 0, 0, 0, 0, 2) < 0) return 0;
  ArrayHeader *a = CellArray(result);
  // The cells are written directly from here on, so their memory is probed first.
  if (!a || !a->elements || ProbeWritable(a->elements, size_t(a->count) * ARRAY_CELL_SIZE)) {
    ctx->ErrorNumber = ERR_ARRAY_ACCESS;
    return 0;
  }
  StoredValue *row = a->elements;
  SetInt(row[0], int32_t(count));
  if (!SetSize(ctx, row[1], total, totalFloat, flags)) return 0;
  for (uint32_t k = 2; k < INFO_COLUMNS; ++k) SetInt(row[k], 0);

  std::wstring directory;
  // No item has this ordinal, so the first entry builds its directory. Entries lie in item order,
  // so later ones build it again only when the item changes.
  uint32_t directoryOf = uint32_t(-1);
  for (size_t n = 0; n < count; ++n) {
    const FoundEntry &entry = found.data[n];
    if ((flags & INFO_FULL_PATHS) && entry.item != directoryOf) {
      size_t units;
      const wchar_t *item = NthItem(ctx, list, entry.item, &units);
      if (!ItemDirectory(ctx, item, units, directory)) return 0;
      directoryOf = entry.item;
    }
    static const std::wstring none;
    // Cells lie row after row and row 0 has the totals, so the first entry fills cells 7 to 13 and
    // the second starts at 14.
    if (!FillEntryRow(ctx, row + (n + 1) * INFO_COLUMNS, entry.data, flags & INFO_FULL_PATHS ? directory : none,
                      flags))
      return 0;
  }
  return 1;
}
