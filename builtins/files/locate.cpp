/*
 * Resolves names to full paths and finds files by name, using one set of templates for ANSI and
 * wide texts behind thin exported functions. ResolveFullPath joins a name to the current directory
 * that applies and hands drive paths to Normalize. LocateFile sends a bare name through the
 * current directory, PATH and the system's search; a name with a drive or directory, or a bare one
 * not found, is resolved and checked for presence. The strings grow on the heap, so the outer
 * layer catches bad_alloc and turns it into a return value. Resolution depends on the process's
 * current directory and environment, which are read afresh.
 */
#include "builtins/files/locate.h"
#include "engine/error_numbers.h"
#include "builtins/data/string_primitives.h"
#include "builtins/files/long_paths.h"
#include "engine/number_text.h"
#include "engine/text_calls.h"
#include <cwchar>
#include <new>
#include <vector>

namespace {

// The system calls and character steps of each text form.
template <class Ch>
struct Sys;

template <>
struct Sys<char> : TextCalls<char> {
  // Steps over a whole double-byte character, so the loops built on it never take a trail byte for
  // a separator or a dot.
  static const char *Next(const char *p) { return AnsiCharNext(p); }
  static DWORD CurrentDir(DWORD n, char *b) { return GetCurrentDirectoryA(n, b); }
  static DWORD Env(const char *name, char *b, DWORD n) { return GetEnvironmentVariableA(name, b, n); }
  static UINT DriveType(const char *root) { return GetDriveTypeA(root); }
  // The null path asks for the system's own search order, and the null extension means nothing is
  // appended to the name.
  static DWORD Search(const char *name, DWORD n, char *b) {
    char *part;
    return SearchPathA(nullptr, name, nullptr, n, b, &part);
  }
  static void Copy(BDS *ctx, char *d, const char *s, size_t n) { xstrcpyA(ctx, d, s, n); }
  static constexpr const char *PathVariable = "PATH";
};

template <>
struct Sys<wchar_t> : TextCalls<wchar_t> {
  // Stays on the NUL, so a loop cannot step past the end of the text.
  static const wchar_t *Next(const wchar_t *p) { return *p ? p + 1 : p; }
  static DWORD CurrentDir(DWORD n, wchar_t *b) { return GetCurrentDirectoryW(n, b); }
  static DWORD Env(const wchar_t *name, wchar_t *b, DWORD n) { return GetEnvironmentVariableW(name, b, n); }
  static UINT DriveType(const wchar_t *root) { return GetDriveTypeW(root); }
  static DWORD Search(const wchar_t *name, DWORD n, wchar_t *b) {
    wchar_t *part;
    return SearchPathW(nullptr, name, nullptr, n, b, &part);
  }
  static void Copy(BDS *ctx, wchar_t *d, const wchar_t *s, size_t n) { xstrcpyW(ctx, d, s, n); }
  static constexpr const wchar_t *PathVariable = L"PATH";
};

template <class Ch>
bool IsSep(Ch c) {
  return c == Ch('\\') || c == Ch('/');
}
// Whether the last character is a separator; a double-byte character whose trail byte is a
// backslash is not one.
template <class Ch>
bool EndsInSep(const std::basic_string<Ch> &s) {
  const Ch *last = nullptr;
  for (const Ch *p = s.c_str(); *p; p = Sys<Ch>::Next(p)) last = p;
  return last && IsSep(*last);
}
template <class Ch>
Ch UpperLetter(Ch c) {
  return c >= Ch('a') && c <= Ch('z') ? Ch(c - 'a' + 'A') : c;
}
template <class Ch>
bool IsLetter(Ch c) {
  c = UpperLetter(c);
  return c >= Ch('A') && c <= Ch('Z');
}

// A text that the system writes into a buffer it sizes by its answer.
template <class Ch, class Read>
std::basic_string<Ch> ReadSized(Read read) {
  std::basic_string<Ch> s(MAX_PATH, Ch(0));
  // The value can grow between two reads, so a retry may again be too small. After three reads the
  // result is empty, the same answer as for a failure or an unset variable.
  for (int tries = 0; tries < 3; ++tries) {
    // A successful read answers the length without the NUL, a buffer too small the size needed
    // with it. A value of 300 characters answers 301 to the first buffer of 260; the string then
    // becomes 301 long, and the second read answers 300, which is below the size and becomes the
    // length.
    DWORD n = read(DWORD(s.size()), s.data());
    if (n == 0) return {};
    if (n < s.size()) {
      s.resize(n);
      return s;
    }
    s.assign(n, Ch(0));
  }
  return {};
}

template <class Ch>
std::basic_string<Ch> CurrentDirectory() {
  return ReadSized<Ch>([](DWORD n, Ch *b) { return Sys<Ch>::CurrentDir(n, b); });
}

template <class Ch>
bool HasRootDirectory(Ch letter) {
  const Ch root[] = {UpperLetter(letter), Ch(':'), Ch('\\'), Ch(0)};
  UINT type = Sys<Ch>::DriveType(root);
  return type != DRIVE_UNKNOWN && type != DRIVE_NO_ROOT_DIR;
}

// The drive's current directory: the process's own when it lies on that drive, else the
// environment's record for the drive, else the letter and a colon.
template <class Ch>
std::basic_string<Ch> DriveCurrentDir(Ch letter) {
  letter = UpperLetter(letter);
  std::basic_string<Ch> cur = CurrentDirectory<Ch>();
  // A current directory on a share begins with a backslash and belongs to no drive letter, so it
  // is passed over here.
  if (!cur.empty() && cur[0] != Ch('\\') && UpperLetter(cur[0]) == letter) return cur;
  const Ch name[] = {Ch('='), letter, Ch(':'), Ch(0)};
  std::basic_string<Ch> env = ReadSized<Ch>([&](DWORD n, Ch *b) { return Sys<Ch>::Env(name, b, n); });
  if (!env.empty()) return env;
  return {letter, Ch(':')};
}

// Removes "." and ".." components behind the first component (a drive or a share is kept);
// false when a ".." would climb above the root.
template <class Ch>
bool Normalize(std::basic_string<Ch> &path) {
  std::vector<size_t> starts;   // where each kept component's separator begins in out
  const Ch *p = path.c_str();
  // The first component (drive) stays.
  while (*p && !IsSep(*p)) p = Sys<Ch>::Next(p);
  std::basic_string<Ch> out(path.c_str(), p);
  // Traced for "C:\a\.\b\..\c": out starts as "C:", "a" records start 2 and gives "C:\a", "." adds
  // nothing, "b" records start 4, ".." cuts out back to 4, and "c" gives "C:\a\c".
  while (*p) {
    Ch sep = *p++;
    const Ch *begin = p;
    while (*p && !IsSep(*p)) p = Sys<Ch>::Next(p);
    size_t len = size_t(p - begin);
    if (len == 1 && begin[0] == Ch('.')) continue;
    if (len == 2 && begin[0] == Ch('.') && begin[1] == Ch('.')) {
      // With no component left to remove the path stands at its root. Only out has been edited so
      // far, so path is unchanged on this return.
      if (starts.empty()) return false;
      out.resize(starts.back());
      starts.pop_back();
      continue;
    }
    // An empty component is recorded like a named one, which is why a trailing separator survives:
    // "C:\a\" comes out as it went in.
    starts.push_back(out.size());
    out.push_back(sep);
    out.append(begin, len);
  }
  path = std::move(out);
  return true;
}

// 1, or 0 when a drive's current directory could not be read (not in this form: the strings
// grow as needed). out is the name itself when it cannot be resolved.
template <class Ch>
int ResolveFullPathIn(const Ch *name, std::basic_string<Ch> &out) {
  out.clear();
  if (!name || !*name) return 1;
  // From here on out holds the name as given, so each early return below hands back the unresolved
  // name with the answer 1.
  out = name;
  if (name[0] == Ch('\\') && name[1] == Ch('\\')) return 1;
  std::basic_string<Ch> cur = CurrentDirectory<Ch>();
  if (name[1] != Ch(':') && cur.size() >= 3 && cur[0] == Ch('\\') && cur[1] == Ch('\\')) {
    // Current directory on a share: not normalised.
    if (!EndsInSep(cur)) cur.push_back(Ch('\\'));
    // A rooted name keeps only the server and share. With "\\srv\share\dir\" the search finds the
    // backslashes at 5 and 11, the first 12 units are kept, and "\x" becomes "\\srv\share\x". The
    // separator added above makes this work when the directory is the bare share.
    if (name[0] == Ch('\\')) {
      size_t server = cur.find(Ch('\\'), 2);
      size_t share = server == std::basic_string<Ch>::npos ? server : cur.find(Ch('\\'), server + 1);
      if (share == std::basic_string<Ch>::npos || share == server + 1) return 1;
      out = cur.substr(0, share + 1) + (name + 1);
    } else {
      out = cur + name;
    }
    return 1;
  }
  Ch drive;
  const Ch *rest;
  if (name[1] == Ch(':')) {
    if (!HasRootDirectory(name[0])) return 1;
    drive = name[0];   // kept as written
    rest = name + 2;
  } else {
    if (cur.empty()) return 1;
    drive = cur[0];
    rest = name;
  }
  std::basic_string<Ch> full{drive, Ch(':')};
  if (IsSep(rest[0])) {   // "/" roots a name as "\" does
    full += rest;
  } else {
    std::basic_string<Ch> dir = DriveCurrentDir(drive);
    // Only a directory of the form "X:" plus a rest can be joined, since the next step drops its
    // first two units and keeps the drive letter from above. For "d:x.txt" with "D:\work" the
    // result is "d:\work\x.txt".
    if (dir.size() < 2 || !IsLetter(dir[0]) || dir[1] != Ch(':')) return 1;
    full.append(dir, 2, std::basic_string<Ch>::npos);
    // A drive whose current directory is unknown ("X:") counts as at its root.
    if (*rest && !EndsInSep(full)) full.push_back(Ch('\\'));
    full += rest;
  }
  if (!Normalize(full)) return 1;   // climbs above the root
  // "C:\a\.." shrinks to "C:", which would mean the drive's current directory, so the backslash of
  // the root is put back.
  if (full.size() == 2) full.push_back(Ch('\\'));
  out = std::move(full);
  return 1;
}

// No exception leaves the library: a string that cannot grow fails the resolution.
template <class Ch>
int ResolveFullPath(const Ch *name, std::basic_string<Ch> &out) {
  try {
    return ResolveFullPathIn(name, out);
  } catch (const std::bad_alloc &) {
    out.clear();
    return 0;
  }
}

// "C:\dir\file.tar.gz" gives "C:", "\dir\", "file.tar" and "gz". The dot is looked for only behind
// the last separator, so a dot in a directory name does not count. A null path is split like an
// empty one.
template <class Ch>
void SplitPath(const Ch *path, Ch *drive, Ch *directory, Ch *name, Ch *extension) {
  auto put = [](Ch *out, const Ch *from, const Ch *to) {
    if (!out) return;
    size_t n = size_t(to - from);
    if (n > SPLIT_PART - 1) n = SPLIT_PART - 1;
    for (size_t k = 0; k < n; ++k) out[k] = from[k];
    out[n] = 0;
  };
  static const Ch none[1] = {0};
  if (!path) path = none;
  const Ch *p = path;
  if (p[0] && p[1] == Ch(':')) {
    if (drive) drive[0] = p[0], drive[1] = p[1], drive[2] = 0;
    p += 2;
  } else if (drive) {
    drive[0] = 0;
  }
  const Ch *lastSep = nullptr;
  for (const Ch *q = p; *q; q = Sys<Ch>::Next(q))
    if (IsSep(*q)) lastSep = q;
  const Ch *base = lastSep ? lastSep + 1 : p;
  put(directory, p, base);
  const Ch *dot = nullptr, *end = base;
  for (; *end; end = Sys<Ch>::Next(end))
    if (*end == Ch('.')) dot = end;
  put(name, base, dot ? dot : end);
  if (dot) put(extension, dot + 1, end);
  else put(extension, end, end);
}

template <class Ch>
bool IsBlankName(const Ch *name) {
  for (const Ch *p = name; *p; ++p)
    if (*p != Ch(' ') && *p != Ch('\t')) return false;
  return true;
}

// The error code is read directly after the failed call, before another call can replace it.
// Directories count as present too.
template <class Ch>
bool IsPresent(const Ch *path) {
  if (Sys<Ch>::Attributes(path) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD e = GetLastError();
  return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
}

template <class Ch>
bool IsFile(const Ch *path) {
  DWORD a = Sys<Ch>::Attributes(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// The full form of a candidate, when it is a file that fits the result area.
template <class Ch>
bool FoundFile(const std::basic_string<Ch> &candidate, std::basic_string<Ch> &found) {
  ResolveFullPath(candidate.c_str(), found);
  // The limit leaves room for the NUL: 259 characters pass, 260 do not.
  return found.size() < LOCATE_RESULT_AREA && IsFile(found.c_str());
}

// The current directory, then each directory of PATH in order.
template <class Ch>
bool SearchCurrentAndPath(const Ch *name, std::basic_string<Ch> &found) {
  // FoundFile resolves its candidate, so a bare name and a relative PATH entry both go by the
  // current directory. After a failure found may still hold a rejected candidate, and the caller
  // has to overwrite it.
  if (FoundFile(std::basic_string<Ch>(name), found)) return true;
  std::basic_string<Ch> path =
      ReadSized<Ch>([](DWORD n, Ch *b) { return Sys<Ch>::Env(Sys<Ch>::PathVariable, b, n); });
  size_t at = 0;
  while (at < path.size()) {
    size_t end = path.find(Ch(';'), at);
    if (end == std::basic_string<Ch>::npos) end = path.size();
    std::basic_string<Ch> dir = path.substr(at, end - at);
    at = end + 1;
    // Without this an empty entry, as in "C:\a;;D:\b", would become a lone backslash and search
    // the root of the current drive.
    if (dir.empty()) continue;
    if (!EndsInSep(dir)) dir.push_back(Ch('\\'));
    if (FoundFile(dir + name, found)) return true;
  }
  return false;
}

template <class Ch>
int LocateFileIn(BDS *ctx, Ch *out, const Ch *name, uint32_t size, int openTest) {
  if (!out || size < 1) return LOCATE_NOT_FOUND;
  // Emptied before name is read, so a not-found answer leaves an empty text. For the same reason
  // name must not start at out.
  out[0] = 0;
  if (!name || !*name || IsBlankName(name)) return LOCATE_NOT_FOUND;
  Ch drive[3], directory[SPLIT_PART];
  SplitPath<Ch>(name, drive, directory, nullptr, nullptr);
  std::basic_string<Ch> found;
  bool ok = false;
  if (!drive[0] && !directory[0]) {
    ok = SearchCurrentAndPath(name, found);
    if (!ok) {
      Ch area[LOCATE_RESULT_AREA];
      DWORD n = Sys<Ch>::Search(name, LOCATE_RESULT_AREA, area);
      // The search answers the copied length, or the size it needs when the area is too small, so
      // only 1 to 259 is a hit.
      ok = n > 0 && n < LOCATE_RESULT_AREA;
      if (ok) found = area;
    }
  }
  // A bare name also arrives here when both searches failed. FoundFile takes files only, while
  // IsPresent accepts directories, so a directory of that name in the current directory is still
  // located.
  if (!ok) {
    ResolveFullPath(name, found);
    if (found.size() >= LOCATE_RESULT_AREA || !IsPresent(found.c_str())) return LOCATE_NOT_FOUND;
  }
  int answer = LOCATE_FOUND;
  if (openTest) {
    HANDLE f = Sys<Ch>::OpenRead(found.c_str());
    if (f == INVALID_HANDLE_VALUE) {
      // A sharing violation proves that the file exists and is held open elsewhere. Any other
      // refusal turns the answer into not found, with out still empty because the copy comes last.
      if (GetLastError() != ERROR_SHARING_VIOLATION) return LOCATE_NOT_FOUND;
      answer = LOCATE_IN_USE;
    } else {
      CloseHandle(f);
    }
  }
  Sys<Ch>::Copy(ctx, out, found.c_str(), size);
  return answer;
}

template <class Ch>
int LocateFile(BDS *ctx, Ch *out, const Ch *name, uint32_t size, int openTest) {
  try {
    return LocateFileIn(ctx, out, name, size, openTest);
  } catch (const std::bad_alloc &) {
    if (out && size) out[0] = 0;
    return LOCATE_NOT_FOUND;
  }
}

template <class Ch>
Ch *GetCurDir(Ch *buffer, uint32_t size) {
  if (!buffer || !size) return buffer;
  buffer[0] = 0;
  std::basic_string<Ch> cur;
  try {
    cur = CurrentDirectory<Ch>();
  } catch (const std::bad_alloc &) {
    return buffer;
  }
  // One unit is kept for the NUL: "C:\work" into a buffer of 5 gives "C:\w".
  size_t n = cur.size() < size ? cur.size() : size - 1;
  for (size_t k = 0; k < n; ++k) buffer[k] = cur[k];
  buffer[n] = 0;
  return buffer;
}

}  // namespace

char *GetCurDirA(char *buffer, uint32_t size) { return GetCurDir(buffer, size); }
wchar_t *GetCurDirW(wchar_t *buffer, uint32_t size) { return GetCurDir(buffer, size); }

int PathIsPresent(const char *path) { return IsPresent(path); }
int PathIsPresent(const wchar_t *path) { return IsPresent(path); }

char *GetDriveCurrentDirA(BDS *ctx, char letter, char *out, uint32_t size) {
  if (!out || !size) return out;
  try {
    xstrcpyA(ctx, out, DriveCurrentDir(letter).c_str(), size);
  } catch (const std::bad_alloc &) {
    // When memory runs out the answer falls back to the letter and colon, built without the heap.
    const char bare[] = {letter, ':', 0};
    xstrcpyA(ctx, out, bare, size);
  }
  return out;
}

int GetDriveCurrentDirW(BDS *ctx, wchar_t letter, LongPathBuffer *out) {
  try {
    return LongPathSet(ctx, out, DriveCurrentDir(letter).c_str(), PLAIN_LIMIT_FILE);
  } catch (const std::bad_alloc &) {
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return 0;
  }
}

// The context is not used. The answer 0 means the string could not grow, and out is then empty.
int FullPathOf(BDS *, const char *name, std::string &out) { return ResolveFullPath(name, out); }
int FullPathOf(BDS *, const wchar_t *name, std::wstring &out) { return ResolveFullPath(name, out); }

int GetFullPathA(BDS *ctx, const char *name, char *out, uint32_t size) {
  if (!out || !size) return 1;
  std::string full;
  ResolveFullPath(name, full);
  xstrcpyA(ctx, out, full.c_str(), size);
  return 1;
}

int GetFullPathW(BDS *ctx, const wchar_t *name, wchar_t *out, uint32_t size) {
  if (!out || !size) return 1;
  std::wstring full;
  int ok = ResolveFullPath(name, full);
  xstrcpyW(ctx, out, full.c_str(), size);
  return ok;
}

void SplitPathA(const char *path, char *drive, char *directory, char *name, char *extension) {
  SplitPath(path, drive, directory, name, extension);
}
void SplitPathW(const wchar_t *path, wchar_t *drive, wchar_t *directory, wchar_t *name, wchar_t *extension) {
  SplitPath(path, drive, directory, name, extension);
}

int LocateFileA(BDS *ctx, char *out, const char *name, uint32_t size, int openTest) {
  return LocateFile(ctx, out, name, size, openTest);
}
int LocateFileW(BDS *ctx, wchar_t *out, const wchar_t *name, uint32_t size, int openTest) {
  return LocateFile(ctx, out, name, size, openTest);
}

int FileExistA(BDS *ctx, const char *name, int openTest) {
  // Located paths stay below LOCATE_RESULT_AREA, so 280 characters hold them; the text itself is
  // dropped and only the answer is used.
  char found[280];
  return LocateFileA(ctx, found, name, sizeof found, openTest);
}

int FileExistW(BDS *ctx, const wchar_t *name, int openTest) {
  LongPathBuffer path;
  // The append may put a long-path prefix before a name over the limit, and LongPathExists then
  // chooses its check by that prefix.
  if (!LongPathAppend(ctx, &path, name, PLAIN_LIMIT_FILE)) return LOCATE_NOT_FOUND;
  return LongPathExists(ctx, &path, openTest);
}
