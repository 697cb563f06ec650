/*
 * Walks a list of file names and masks and calls a callback with the path of each file, and
 * decides whether a name fits a mask. ForEachFileInList cuts the list into items, and
 * ExpandFileItem either passes a named file on or lets ExpandWildcardItem search for a mask and
 * pass on each match. The context's FileMaskMode selects the matching: the system's matcher, no
 * check beyond the search, or the comparison of name and extension parts done here. A callback's 0
 * ends the walk within a wildcard item, but not after an existing file named outright.
 */
#include "builtins/files/file_lists.h"
#include "engine/error_numbers.h"
#include "builtins/data/wildcards.h"
#include "builtins/files/locate.h"
#include "builtins/files/long_paths.h"
#include <cstring>
#include <cwchar>
#include <string>

namespace {

constexpr size_t MAX_ITEM = 32766;   // characters an item must stay below
constexpr size_t MASK_COPY = 280;    // the ANSI masks and names are read from copies of this size

// Name and extension parts of a path's last component.
void SplitNameParts(BDS *ctx, const wchar_t *path, wchar_t *name, wchar_t *extension) {
  SplitLongPathW(ctx, path, nullptr, nullptr, name, extension);
}
void SplitNameParts(BDS *, const char *path, char *name, char *extension) {
  char copy[MASK_COPY];
  lstrcpynA(copy, path, sizeof copy);
  SplitPathA(copy, nullptr, nullptr, name, extension);
}

int32_t Wild(BDS *ctx, const wchar_t *text, const wchar_t *pattern) { return WildMatchW(ctx, text, pattern); }
int32_t Wild(BDS *ctx, const char *text, const char *pattern) { return WildMatchA(ctx, text, pattern); }

template <class Ch>
size_t Units(const Ch *t) {
  size_t n = 0;
  while (t[n]) ++n;
  return n;
}
template <class Ch>
bool HasWildcard(const Ch *t) {
  for (; *t; ++t)
    if (*t == Ch('*') || *t == Ch('?')) return true;
  return false;
}
template <class Ch>
bool IsStar(const Ch *t) {
  return t[0] == Ch('*') && !t[1];
}

// The system's path-pattern matcher, loaded for each match: -1 when it cannot be had.
int SystemMatch(const wchar_t *name, const wchar_t *mask) {
  // The module is released again before the return, so the function pointer must not be kept. On
  // -1 the caller falls back on its own matching.
  HMODULE m = LoadLibraryA("SHLWAPI.DLL");
  if (!m) return -1;
  using Fn = BOOL(WINAPI *)(LPCWSTR, LPCWSTR);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(m, "PathMatchSpecW")));
  int answer = fn ? (fn(name, mask) ? 1 : 0) : -1;
  FreeLibrary(m);
  return answer;
}
int SystemMatch(const char *name, const char *mask) {
  HMODULE m = LoadLibraryA("SHLWAPI.DLL");
  if (!m) return -1;
  using Fn = BOOL(WINAPI *)(LPCSTR, LPCSTR);
  auto fn = reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(m, "PathMatchSpecA")));
  int answer = fn ? (fn(name, mask) ? 1 : 0) : -1;
  FreeLibrary(m);
  return answer;
}

template <class Ch>
int IsMatchAllMask(BDS *ctx, const Ch *mask) {
  if (!mask) return 0;
  Ch name[SPLIT_PART], extension[SPLIT_PART];
  SplitNameParts(ctx, mask, name, extension);
  if (!IsStar(name)) return 0;
  if (IsStar(extension)) return 1;
  const size_t n = Units(mask);
  // The mask "*" matches everything, but "*." does not: its extension part is empty as well, so
  // only the dot at its end tells them apart. "*.*" was accepted above and "*.txt" fails here.
  return !extension[0] && !(n && mask[n - 1] == Ch('.'));
}

// A part of the file matches the mask's part whole; an empty part of the file always does.
template <class Ch>
bool PartMatches(BDS *ctx, const Ch *part, const Ch *maskPart) {
  if (!part[0]) return true;
  // Wild answers how many units matched, so a match of 3 units in "html" is refused.
  return size_t(Wild(ctx, part, maskPart)) == Units(part);
}

template <class Ch>
int MatchFileSpec(BDS *ctx, const Ch *name, const Ch *mask) {
  if (!name || !mask) return 0;
  if (ctx->FileMaskMode == MASK_MODE_SYSTEM) {
    int answer = SystemMatch(name, mask);
    if (answer >= 0) return answer;
  }
  // A mask without wildcards accepts each name, because the walks ask only about entries that a
  // search for that same mask has found.
  if (!HasWildcard(mask)) return 1;
  Ch fileName[SPLIT_PART], fileExtension[SPLIT_PART], maskName[SPLIT_PART], maskExtension[SPLIT_PART];
  SplitNameParts(ctx, name, fileName, fileExtension);
  SplitNameParts(ctx, mask, maskName, maskExtension);
  return PartMatches(ctx, fileName, maskName) && PartMatches(ctx, fileExtension, maskExtension);
}

bool IsSeparator(BDS *ctx, wchar_t c) { return c == ctx->ListDelimiterW || c == L'\t' || c == L'|'; }

// The path made full in place, unless it carries the long-path prefix.
int MakeFull(BDS *ctx, LongPathBuffer *path) {
  if (HasLongPathPrefix(path->text)) return 1;
  std::wstring full;
  if (!FullPathOf(ctx, path->text, full)) {
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return 0;
  }
  return LongPathSet(ctx, path, full.c_str(), PLAIN_LIMIT_FILE);
}

int ExpandWildcardItem(BDS *ctx, LongPathBuffer *item, const void *argA, void *argB, uint32_t id, uint32_t flags,
                       FileListCallback callback, int tolerateMissing) {
  // The directory part; appending through a buffer brings back the prefix a long one needs.
  wchar_t drive[3];
  LongPathBuffer directory, base;
  if (!SplitLongPathW(ctx, item->text, drive, &directory, nullptr, nullptr)) return 0;
  const int kind = GetLongPathPrefixKind(item->text);
  // The prefix goes in front before the parts, since the base is put together again from drive and
  // directory.
  if (kind == PREFIX_DRIVE && !LongPathAppend(ctx, &base, L"\\\\?\\", PLAIN_LIMIT_FILE)) return 0;
  if (!LongPathAppend(ctx, &base, drive, PLAIN_LIMIT_FILE) ||
      !LongPathAppend(ctx, &base, directory.text, PLAIN_LIMIT_FILE))
    return 0;
  const size_t baseUnits = wcslen(base.text);
  // Names are appended directly to the base. An empty base stays empty, and MakeFull then
  // completes the bare name.
  if (baseUnits && base.text[baseUnits - 1] != L'\\' && !LongPathAppend(ctx, &base, L"\\", PLAIN_LIMIT_FILE))
    return 0;
  const bool all = IsMatchAllMaskW(ctx, item->text) || ctx->FileMaskMode == MASK_MODE_ALL;

  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(item->text, &entry);
  bool matched = false;
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      if (!all && !MatchFileSpecW(ctx, entry.cFileName, item->text)) continue;
      matched = true;
      LongPathBuffer path;
      if (!LongPathAppend(ctx, &path, base.text, PLAIN_LIMIT_FILE) ||
          !LongPathAppend(ctx, &path, entry.cFileName, PLAIN_LIMIT_FILE) || !MakeFull(ctx, &path) ||
          !callback(ctx, path.text, argA, argB, id, flags)) {
        // The search handle is closed on this way out too, whether a path could not be built or
        // the callback answered 0.
        FindClose(search);
        return 0;
      }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  // Entries that the search returned but the mask refused match nothing either.
  if (matched || tolerateMissing) return 1;
  ctx->ErrorNumber = ERR_LIST_NO_MATCH;
  return 0;
}

}  // namespace

int IsMatchAllMaskW(BDS *ctx, const wchar_t *mask) { return IsMatchAllMask(ctx, mask); }
int IsMatchAllMaskA(BDS *ctx, const char *mask) { return IsMatchAllMask(ctx, mask); }
int MatchFileSpecW(BDS *ctx, const wchar_t *name, const wchar_t *mask) { return MatchFileSpec(ctx, name, mask); }
int MatchFileSpecA(BDS *ctx, const char *name, const char *mask) { return MatchFileSpec(ctx, name, mask); }

int ExpandFileItem(BDS *ctx, LongPathBuffer *item, const void *argA, void *argB, uint32_t id, uint32_t flags,
                   FileListCallback callback, int tolerateMissing) {
  // The prefix "\\?\" has a question mark of its own, so the test starts behind it; otherwise each
  // long path would count as a mask.
  const bool wild = HasWildcard(item->text + LongPathPrefixUnits(GetLongPathPrefixKind(item->text)));
  if (wild && !(flags & LIST_NO_WILDCARDS))
    return ExpandWildcardItem(ctx, item, argA, argB, id, flags, callback, tolerateMissing);
  // With LIST_NO_WILDCARDS alone a mask is an error; with LIST_LITERAL_WILDCARDS as well it goes
  // on below as a plain name.
  if (wild && !(flags & LIST_LITERAL_WILDCARDS)) {
    ctx->ErrorNumber = ERR_LIST_NO_WILDCARDS;
    return 0;
  }
  if (!MakeFull(ctx, item)) return 0;
  if (LongPathExists(ctx, item, 0) == LOCATE_NOT_FOUND) {
    // A tolerated missing file is skipped without a call, so the callback cannot count or report
    // it.
    if (tolerateMissing) return 1;
    // The callback reports its own "not found".
    return callback(ctx, item->text, argA, argB, id, flags) ? 1 : 0;
  }
  // A failure on one named file does not stop the rest of the list; its error stays.
  callback(ctx, item->text, argA, argB, id, flags);
  return 1;
}

int ForEachFileInList(BDS *ctx, wchar_t *list, const void *argA, void *argB, uint32_t id, uint32_t flags,
                      FileListCallback callback, int tolerateMissing) {
  if (!list) return 0;
  wchar_t *p = list;
  while (*p && IsSeparator(ctx, *p)) ++p;
  // A list that is empty or has only separators answers 0 and sets no error.
  if (!*p) return 0;
  while (*p) {
    wchar_t *end = p;
    while (*end && !IsSeparator(ctx, *end)) {
      // Stops before the item reaches the limit, so the longest one accepted has 32765 characters.
      if (size_t(end - p) + 1 >= MAX_ITEM) {
        ctx->ErrorNumber = ERR_LIST_ITEM_TOO_LONG;
        return 0;
      }
      ++end;
    }
    // The item is ended in place by overwriting its separator, so the list must be writable. The
    // separator is put back before the answer is tested, which leaves the list unchanged even when
    // the walk stops.
    const wchar_t separator = *end;
    *end = 0;
    int goOn;
    {
      LongPathBuffer item;
      goOn = LongPathAppend(ctx, &item, p, PLAIN_LIMIT_FILE) &&
             ExpandFileItem(ctx, &item, argA, argB, id, flags, callback, tolerateMissing);
    }
    *end = separator;
    if (!goOn) return 0;
    // Runs of separators are skipped, so "a||b" gives two items and an empty one never reaches the
    // callback.
    p = end;
    while (*p && IsSeparator(ctx, *p)) ++p;
  }
  return 1;
}
