/*
 * Holds wide paths in a buffer that starts on an inline array and moves to the process heap when
 * needed, and answers questions about such paths. LongPathAppendN is the central step: it puts a
 * long-path prefix in front when the text passes the caller's plain limit, and later functions
 * choose their way by that prefix. Prefixed paths go straight to the system, plain ones first
 * through the resolving and locating functions. The long-name functions locate a path, look up its
 * components one by one and join the names found. A buffer must be initialised before use, which
 * its constructor does.
 */
#include "builtins/files/long_paths.h"
#include "engine/error_numbers.h"
#include "builtins/data/string_primitives.h"
#include "builtins/files/locate.h"
#include "engine/number_text.h"
#include <cstring>
#include <cwchar>
#include <string>

namespace {

constexpr wchar_t DRIVE_PREFIX[] = L"\\\\?\\";
constexpr wchar_t UNC_PREFIX[] = L"\\\\?\\UNC\\";
// The length of UNC_PREFIX without its NUL: 2 backslashes, the question mark, a backslash, 3
// letters and a backslash.
constexpr size_t UNC_PREFIX_UNITS = 8;
constexpr uint32_t WORK_AREA = 2050;

bool IsSep(wchar_t c) { return c == L'\\' || c == L'/'; }
bool HasWildcard(const wchar_t *t) { return wcspbrk(t, L"*?") != nullptr; }
wchar_t Upper(wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c; }

// Ownership is told by the pointer alone: a text other than the inline array is taken for a
// process heap block that the buffer must free.
bool IsHeapText(const LongPathBuffer *b) { return b->text != b->inlineText; }

// A directory search that only asks whether there is a first entry, and what it is.
bool FindEntry(const wchar_t *pattern, WIN32_FIND_DATAW *data) {
  HANDLE h = FindFirstFileW(pattern, data);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  return true;
}

bool HasRoot(const wchar_t *root) {
  UINT type = GetDriveTypeW(root);
  return type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
}

// Entry with the directory attribute, or (for a share root, which no search of its own name
// finds) any entry of the text followed by "\*.*".
bool SearchDirectory(const wchar_t *path, bool serverPath) {
  WIN32_FIND_DATAW data;
  if (FindEntry(path, &data) && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
  if (!serverPath) return false;
  std::wstring all = std::wstring(path) + L"\\*.*";
  return FindEntry(all.c_str(), &data);
}

}  // namespace

LongPathBuffer::LongPathBuffer() { LongPathInit(this); }
LongPathBuffer::~LongPathBuffer() { LongPathFree(this); }

// Overwrites the pointer without freeing, so a buffer that may own a heap block has to go through
// LongPathFree instead.
void LongPathInit(LongPathBuffer *buffer) {
  buffer->text = buffer->inlineText;
  buffer->inlineText[0] = 0;
  buffer->capacity = LONG_PATH_INLINE;
}

// Leaves the buffer empty and usable again, so a second call frees nothing.
void LongPathFree(LongPathBuffer *buffer) {
  if (IsHeapText(buffer)) HeapFree(GetProcessHeap(), 0, buffer->text);
  LongPathInit(buffer);
}

// Makes room without keeping the text: a new block starts zeroed and the old content is not
// copied. A count below the inline size returns at once and leaves the buffer as it is. The old
// block is freed only after the new one exists, so a failure changes nothing but the error number.
int LongPathReserve(BDS *ctx, uint32_t count, LongPathBuffer *buffer) {
  if (count < LONG_PATH_INLINE) return 1;
  if (count > LONG_PATH_MAX) {
    ctx->ErrorNumber = ERR_PATH_TOO_LONG;
    return 0;
  }
  auto *block = static_cast<wchar_t *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, (count + 1) * sizeof(wchar_t)));
  if (!block) {
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return 0;
  }
  if (IsHeapText(buffer)) HeapFree(GetProcessHeap(), 0, buffer->text);
  buffer->inlineText[0] = 0;
  buffer->text = block;
  buffer->capacity = count + 1;
  return 1;
}

int LongPathAppendN(BDS *ctx, LongPathBuffer *buffer, const wchar_t *text, size_t units, uint32_t plainLimit) {
  if (!text || !units) return 1;
  const size_t current = wcslen(buffer->text);
  // Counts both texts and one NUL.
  size_t need = current + units + 1;
  // The text whose start decides the prefix: the current one, or the appended one into an empty
  // buffer.
  const wchar_t *deciding = current ? buffer->text : text;
  bool prefix = false;
  // A text that already carries the prefix does not get a second one. The room added is that of
  // the longer UNC form, whichever prefix is chosen below.
  if (need > plainLimit && !(wcsncmp(deciding, DRIVE_PREFIX, 4) == 0 && (current || units >= 4))) {
    prefix = true;
    need += UNC_PREFIX_UNITS;
  }
  if (need <= LONG_PATH_INLINE && !prefix) {
    wmemcpy(buffer->text + current, text, units);
    buffer->text[current + units] = 0;
    return 1;
  }
  if (need > LONG_PATH_MAX) {
    ctx->ErrorNumber = ERR_PATH_TOO_LONG;
    return 0;
  }
  // Some spare room is added, but the block never exceeds LONG_PATH_MAX.
  size_t size = need + LONG_PATH_INLINE < LONG_PATH_MAX ? need + LONG_PATH_INLINE : LONG_PATH_MAX;
  auto *block = static_cast<wchar_t *>(HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, size * sizeof(wchar_t)));
  if (!block) {
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return 0;
  }
  size_t n = 0, skip = 0;   // skip: leading units of the deciding text that the prefix replaces
  if (prefix) {
    const size_t decidingUnits = current ? current : units;
    // "C:\a" becomes "\\?\C:\a". For "\\srv\share" the two leading backslashes are skipped, giving
    // "\\?\UNC\srv\share". A text of neither form, such as a relative one or one starting with
    // "\\.", gets no prefix and only moves to the heap.
    if (decidingUnits >= 2 && deciding[1] == L':') {
      wmemcpy(block, DRIVE_PREFIX, 4);
      n = 4;
    } else if (decidingUnits >= 3 && deciding[0] == L'\\' && deciding[1] == L'\\' && deciding[2] != L'.') {
      wmemcpy(block, UNC_PREFIX, UNC_PREFIX_UNITS);
      n = UNC_PREFIX_UNITS;
      skip = 2;
    }
  }
  if (current) {
    wmemcpy(block + n, buffer->text + skip, current - skip);
    n += current - skip;
    // The skipped units belonged to the current text, so the appended one is copied whole.
    skip = 0;
  }
  wmemcpy(block + n, text + skip, units - skip);
  n += units - skip;
  block[n] = 0;
  // Freed only now because the copy above still reads the old text; the failures before this point
  // leave the buffer unchanged.
  if (IsHeapText(buffer)) HeapFree(GetProcessHeap(), 0, buffer->text);
  buffer->inlineText[0] = 0;
  buffer->text = block;
  buffer->capacity = uint32_t(size);
  return 1;
}

int LongPathAppend(BDS *ctx, LongPathBuffer *buffer, const wchar_t *text, uint32_t plainLimit) {
  return text ? LongPathAppendN(ctx, buffer, text, wcslen(text), plainLimit) : 1;
}

// The buffer is emptied first, so text must not point at its start, and a failed append leaves it
// empty. A heap block already owned is kept until an append replaces it.
int LongPathSet(BDS *ctx, LongPathBuffer *buffer, const wchar_t *text, uint32_t plainLimit) {
  buffer->text[0] = 0;
  return LongPathAppend(ctx, buffer, text, plainLimit);
}

int HasLongPathPrefix(const wchar_t *text) { return text && wcsncmp(text, DRIVE_PREFIX, 4) == 0; }

// "UNC" is compared without regard to case. Whatever else follows the prefix counts as
// PREFIX_DRIVE, even when it is not a drive letter.
int GetLongPathPrefixKind(const wchar_t *text) {
  if (!HasLongPathPrefix(text)) return PREFIX_NONE;
  if (_wcsnicmp(text + 4, L"UNC\\", 4) == 0) return PREFIX_UNC;
  return PREFIX_DRIVE;
}

size_t LongPathPrefixUnits(int kind) { return kind == PREFIX_UNC ? UNC_PREFIX_UNITS : kind == PREFIX_DRIVE ? 4 : 0; }

int LongPathCurrentDir(BDS *ctx, LongPathBuffer *buffer) {
  buffer->text[0] = 0;
  DWORD n = GetCurrentDirectoryW(buffer->capacity, buffer->text);
  // A buffer too small answers the size needed, NUL included, so an answer at or above the
  // capacity means nothing usable was read. If the directory has grown again by the second read,
  // the text is emptied and the answer is still 1; only a failed reservation gives 0.
  if (n >= buffer->capacity) {
    if (!LongPathReserve(ctx, n, buffer)) return 0;
    n = GetCurrentDirectoryW(buffer->capacity, buffer->text);
    if (n >= buffer->capacity) buffer->text[0] = 0;
  }
  return 1;
}

int LongPathFileExists(BDS *, const LongPathBuffer *buffer, int openTest) {
  if (!PathIsPresent(buffer->text)) return LOCATE_NOT_FOUND;
  if (!openTest) return LOCATE_FOUND;
  HANDLE f = CreateFileW(buffer->text, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (f != INVALID_HANDLE_VALUE) {
    CloseHandle(f);
    return LOCATE_FOUND;
  }
  // Any failure but a sharing violation still answers found, because presence was proved above. A
  // directory, which this open refuses, is therefore found here, unlike in the open test of
  // LocateFileW.
  return GetLastError() == ERROR_SHARING_VIOLATION ? LOCATE_IN_USE : LOCATE_FOUND;
}

// A prefixed path is checked exactly as written; a plain one gets the full search, including PATH
// for a bare name.
int LongPathExists(BDS *ctx, const LongPathBuffer *buffer, int openTest) {
  if (HasLongPathPrefix(buffer->text)) return LongPathFileExists(ctx, buffer, openTest);
  wchar_t found[280];
  return LocateFileW(ctx, found, buffer->text, 280, openTest);
}

// "\\?\C:\a\b.txt" gives "C:", "\a\", "b" and "txt". Only the drive prefix is removed; a UNC
// prefix stays in the directory part. The answer is 0 when the directory buffer cannot grow, and
// name and extension are then not written.
int SplitLongPathW(BDS *ctx, const wchar_t *path, wchar_t *drive, LongPathBuffer *directory, wchar_t *name,
                   wchar_t *extension) {
  if (!path) path = L"";
  if (GetLongPathPrefixKind(path) == PREFIX_DRIVE) path += 4;
  if (drive) drive[0] = 0;
  if (path[0] && path[1] == L':') {
    if (drive) drive[0] = path[0], drive[1] = path[1], drive[2] = 0;
    path += 2;
  }
  const wchar_t *base = path;
  for (const wchar_t *p = path; *p; ++p)
    if (IsSep(*p)) base = p + 1;
  if (directory) {
    directory->text[0] = 0;
    if (!LongPathAppendN(ctx, directory, path, size_t(base - path), PLAIN_LIMIT_FILE)) return 0;
  }
  const wchar_t *dot = wcsrchr(base, L'.');
  const wchar_t *end = base + wcslen(base);
  auto put = [](wchar_t *out, const wchar_t *from, const wchar_t *to) {
    if (!out) return;
    size_t n = size_t(to - from) < SPLIT_PART - 1 ? size_t(to - from) : SPLIT_PART - 1;
    wmemcpy(out, from, n);
    out[n] = 0;
  };
  put(name, base, dot ? dot : end);
  put(extension, dot ? dot + 1 : end, end);
  return 1;
}

int DirectoryExistsPrefixedW(BDS *, const LongPathBuffer *buffer) {
  const int kind = GetLongPathPrefixKind(buffer->text);
  std::wstring path = buffer->text;
  const size_t start = LongPathPrefixUnits(kind);
  // The search starts behind the prefix, whose own question mark would otherwise count as a
  // wildcard.
  if (HasWildcard(path.c_str() + start)) return 0;
  if (kind == PREFIX_DRIVE) {
    const size_t rest = path.size() - start;
    // A bare drive is a directory when its root exists, whatever its first entry is.
    if (rest == 2 && path[start + 1] == L':') {
      wchar_t root[4] = {Upper(path[start]), L':', L'\\', 0};
      return HasRoot(root);
    }
    // A directory search fails on a name that ends in a backslash, so "\\?\C:\data\" is searched
    // without it.
    if (path.size() > start + 1 && path.back() == L'\\') path.pop_back();
  }
  return SearchDirectory(path.c_str(), kind == PREFIX_UNC);
}

int DirectoryExistsW(BDS *ctx, const LongPathBuffer *buffer) {
  const wchar_t *text = buffer->text;
  if (HasLongPathPrefix(text)) return DirectoryExistsPrefixedW(ctx, buffer);
  if (HasWildcard(text)) return 0;
  const size_t units = wcslen(text);
  // Two closing backslashes are refused before resolution; a single one is accepted and dropped
  // below.
  if (units >= 2 && text[units - 1] == L'\\' && text[units - 2] == L'\\') return 0;
  const bool serverPath = text[0] == L'\\' && text[1] == L'\\';
  std::wstring full(WORK_AREA, L'\0');
  if (!GetFullPathW(ctx, text, full.data(), WORK_AREA)) return 0;
  full.resize(wcslen(full.c_str()));
  // The length up to which a closing separator stays. "C:\" has 3 units and is kept, while "C:\a\"
  // has 5, more than 4, and becomes "C:\a".
  const size_t root = full.size() > 1 && full[1] == L':' ? 4 : full[0] == L'\\' ? 2 : 1;
  if (full.size() > root && IsSep(full.back())) full.pop_back();
  wchar_t cur[WORK_AREA];
  // ".", "\" and ".." remain only when GetFullPathW gave the name back unresolved, so they are
  // judged by the current directory instead.
  if (full == L".") return 1;
  if (full == L"\\") {
    GetCurDirW(cur, WORK_AREA);
    if (wcslen(cur) < 3) return 0;
    wchar_t rootText[4] = {Upper(cur[0]), cur[1], cur[2], 0};
    return HasRoot(rootText);
  }
  // This happens at a drive's root, where ".." would climb too high: "C:\" has 3 units, so the
  // answer is 0.
  if (full == L"..") return wcslen(GetCurDirW(cur, WORK_AREA)) > 3;
  // A root has no directory entry of its own that a search could find, so the drive type decides.
  if (full.size() == 3 && full[1] == L':' && full[2] == L'\\') {
    wchar_t rootText[4] = {Upper(full[0]), L':', L'\\', 0};
    return HasRoot(rootText);
  }
  return SearchDirectory(full.c_str(), serverPath);
}

namespace {

const char *Step(const char *p) { return AnsiCharNext(p); }
const wchar_t *Step(const wchar_t *p) { return *p ? p + 1 : p; }

// The long-name walk of both forms over a writable copy of the located full path: the drive, or
// the server and share, as written; each further component as the directory search names it.
template <class Ch, class Find, class Put>
bool WalkLongName(Ch *path, size_t prefixUnits, bool unc, Find find, Put put) {
  Ch *rest = path + prefixUnits;
  Ch *walk = rest;
  // Finds where the walk begins: behind "C:\", or behind the backslash after the share. Servers,
  // shares and drives have no entry to look up, so this part is copied as written.
  if (rest[0] && rest[1] == Ch(':')) {
    walk = rest + (rest[2] == Ch('\\') ? 3 : 2);
  } else if (unc || (rest[0] == Ch('\\') && rest[1] == Ch('\\'))) {
    Ch *server = unc ? rest : rest + 2;
    Ch *share = server;
    while (*share && *share != Ch('\\')) share = const_cast<Ch *>(Step(share));
    if (*share) {
      ++share;
      while (*share && *share != Ch('\\')) share = const_cast<Ch *>(Step(share));
    }
    walk = *share ? share + 1 : share;
  }
  if (!put(path, size_t(walk - path))) return false;
  Ch name[MAX_PATH];
  // Each backslash is briefly replaced by a NUL so that find sees the path up to that component.
  // For "C:\PROGRA~1\A~1.TXT" the root "C:\" is put first, then the long name found for
  // "C:\PROGRA~1" and a backslash. The last component has no backslash behind it, so the caller
  // must add it.
  for (Ch *p = walk; *p; p = const_cast<Ch *>(Step(p))) {
    if (*p != Ch('\\')) continue;
    *p = 0;
    bool found = find(path, name);
    *p = Ch('\\');
    if (!found) return false;
    const Ch sep[2] = {Ch('\\'), 0};
    // A count of 0 tells put to take the text up to its NUL.
    if (!put(name, 0) || !put(sep, 0)) return false;
  }
  return true;
}

// The name needs room for MAX_PATH units, the size of cFileName, since the copy is not bounded.
bool FindNameW(const wchar_t *path, wchar_t *name) {
  WIN32_FIND_DATAW data;
  if (!FindEntry(path, &data)) return false;
  wcscpy(name, data.cFileName);
  return true;
}

bool FindNameA(const char *path, char *name) {
  WIN32_FIND_DATAA data;
  HANDLE h = FindFirstFileA(path, &data);
  if (h == INVALID_HANDLE_VALUE) return false;
  FindClose(h);
  strcpy(name, data.cFileName);
  return true;
}

}  // namespace

int ExpandLongFileNameW(BDS *ctx, const LongPathBuffer *input, LongPathBuffer *output) {
  const int kind = GetLongPathPrefixKind(input->text);
  LongPathBuffer path;
  if (kind == PREFIX_NONE) {
    wchar_t located[WORK_AREA];
    if (!LocateFileW(ctx, located, input->text, WORK_AREA, 0)) {
      ctx->ErrorNumber = ERR_LONG_NAME_NOT_FOUND;
      return 0;
    }
    if (!LongPathAppend(ctx, &path, located, PLAIN_LIMIT_FILE)) return 0;
  } else if (!LongPathAppend(ctx, &path, input->text, PLAIN_LIMIT_FILE)) {
    return 0;
  }
  wchar_t last[MAX_PATH];
  // The last component is looked up before the walk, which also ends the work early for a path
  // that does not exist.
  if (!FindNameW(path.text, last)) {
    ctx->ErrorNumber = ERR_LONG_NAME_NOT_FOUND;
    return 0;
  }
  LongPathBuffer result;
  // Keeps the error number set by a failed append from being replaced by the not-found one below.
  bool appendFailed = false;
  auto put = [&](const wchar_t *text, size_t units) {
    if (!units) units = wcslen(text);
    if (LongPathAppendN(ctx, &result, text, units, PLAIN_LIMIT_FILE)) return true;
    appendFailed = true;
    return false;
  };
  // The kind is read again from path, because the append above may have added a prefix that input
  // did not have.
  const int pathKind = GetLongPathPrefixKind(path.text);
  if (!WalkLongName(path.text, LongPathPrefixUnits(pathKind), pathKind == PREFIX_UNC, FindNameW, put) ||
      !put(last, 0)) {
    if (!appendFailed) ctx->ErrorNumber = ERR_LONG_NAME_NOT_FOUND;
    return 0;
  }
  // The output is touched only once the whole name is built, so an earlier failure leaves it as it
  // was.
  output->text[0] = 0;
  if (!LongPathAppend(ctx, output, result.text, PLAIN_LIMIT_FILE)) return 0;
  return int(wcslen(output->text));
}

// The answer is the full length of the long name, even when output is null or too small to hold
// all of it.
int LongFileNameW(BDS *ctx, const wchar_t *input, wchar_t *output, uint32_t outputSize) {
  LongPathBuffer in, out;
  if (!LongPathAppend(ctx, &in, input, PLAIN_LIMIT_FILE)) return 0;
  int n = ExpandLongFileNameW(ctx, &in, &out);
  if (n && output && outputSize) xstrcpyW(ctx, output, out.text, outputSize);
  return n;
}

// Both work texts of the context are overwritten. LocateFileA empties the first before reading its
// name, so input must not start there.
int ExpandLongFileNameA(BDS *ctx, const char *input, char *output, uint32_t outputSize) {
  char *path = ctx->WorkText1;
  if (!LocateFileA(ctx, path, input, SCRATCH_TEXT, 0)) {
    ctx->ErrorNumber = ERR_LONG_NAME_NOT_FOUND;
    return 0;
  }
  char last[MAX_PATH];
  if (!FindNameA(path, last)) {
    ctx->ErrorNumber = ERR_LONG_NAME_NOT_FOUND;
    return 0;
  }
  // The partial paths are searched in a copy, the located path staying in the first work text.
  char *walk = ctx->WorkText2;
  xstrcpyA(ctx, walk, path, SCRATCH_TEXT);
  char result[MAX_PATH] = {};
  auto put = [&](const char *text, size_t units) {
    if (units) {
      // The root part is a stretch of a longer text, so it is copied to get its own NUL before it
      // is joined.
      std::string piece(text, units);
      xstrcatA(ctx, result, piece.c_str(), sizeof result);
    } else {
      xstrcatA(ctx, result, text, sizeof result);
    }
    return true;
  };
  if (!WalkLongName(walk, 0, false, FindNameA, put)) {
    ctx->ErrorNumber = ERR_LONG_NAME_NOT_FOUND;
    return 0;
  }
  put(last, 0);
  const size_t n = strlen(result);
  // The name is copied only when it fits with its NUL. Otherwise output is left alone, and the
  // returned length, being at least outputSize, tells the caller so.
  if (output && n < outputSize) strcpy(output, result);
  return int(n);
}
