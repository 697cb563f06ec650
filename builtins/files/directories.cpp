/*
 * Carries out the directory builtins through Win32 calls, reporting failure as 0, in many cases
 * with a number in the context. The current directory belongs to the whole process, so making,
 * removing and renaming hold a KeepCurrentDirectory while they switch drives, whereas DirChangeW
 * leaves its change in place. The list builtins hand a copy of their list to ForEachFileInList
 * with a per-file routine as callback. DirSize clears the result, DirSizeWalk adds to it
 * recursively, and SettleSizeResult finishes it.
 */
#include "builtins/files/directories.h"
#include "engine/error_numbers.h"
#include "builtins/files/disks.h"
#include "builtins/data/strings_text.h"
#include "builtins/files/file_info.h"
#include "builtins/files/file_lists.h"
#include "builtins/files/locate.h"
#include "builtins/files/long_paths.h"
#include "engine/error_report.h"
#include "engine/keywords.h"
#include "engine/number_text.h"
#include <cmath>
#include <cstring>
#include <cwchar>
#include <string>

namespace {

constexpr size_t SCRATCH_UNITS = 2050;

bool IsSlash(wchar_t c) { return c == L'\\' || c == L'/'; }
// An empty string stops at the first test. That the first character is a letter is not checked
// here; LogDiskW refuses others.
bool HasDrive(const wchar_t *p) { return p[0] && p[1] == L':'; }

std::wstring CurrentDirectory(BDS *ctx) {
  LongPathBuffer here;
  LongPathCurrentDir(ctx, &here);
  return here.text;
}

void RememberDriveDirectory(const std::wstring &directory) {
  if (directory.empty()) return;
  // Windows looks up a drive's own current directory in a variable such as "=C:", and
  // SetCurrentDirectoryW does not write it. Without this, a later "C:name" would resolve against
  // an outdated directory.
  const wchar_t name[4] = {L'=', directory[0], L':', 0};
  SetEnvironmentVariableW(name, directory.c_str());
}

// The current directory found on entry comes back on every way out.
struct KeepCurrentDirectory {
  BDS *ctx;
  std::wstring saved;
  // The directory is read here, so the object must be declared before any drive change.
  explicit KeepCurrentDirectory(BDS *c) : ctx(c), saved(CurrentDirectory(c)) {}
  ~KeepCurrentDirectory() {
    if (!saved.empty()) SetCurrentDirectoryW(saved.c_str());
  }
};

int DirMakePerFile(BDS *ctx, const wchar_t *path, const void *, void *, uint32_t, uint32_t) {
  KeepCurrentDirectory keep(ctx);
  LongPathBuffer name;
  if (!LongPathAppend(ctx, &name, path, PLAIN_LIMIT_DIRECTORY)) return 0;
  const int kind = GetLongPathPrefixKind(name.text);
  const wchar_t *rest = name.text + LongPathPrefixUnits(kind);
  if (HasDrive(rest)) {
    // Besides checking that the drive is online, this makes its remembered directory current,
    // which a name such as "D:new" is relative to.
    if (!LogDiskW(ctx, rest[0])) return 0;
    rest += 2;
  }
  // A bare root has nothing to create, and DirCreateW would refuse its closing slash.
  if (IsSlash(rest[0]) && !rest[1]) return 1;
  const size_t units = wcslen(name.text);
  // DirCreateW refuses a name that ends in a slash, so "C:\a\b\" goes on as "C:\a\b".
  if (units && IsSlash(name.text[units - 1])) name.text[units - 1] = 0;
  if (DirCreateW(ctx, name.text, kind)) return 1;
  ctx->ErrorNumber = ERR_DIR_NOT_CREATED;
  return 0;
}

// The drive change enters the drive's remembered directory, which may be the directory to remove
// or lie inside it, and a directory the process is in cannot be removed: the process moves to the
// target's parent first, and the drive remembers that instead of a directory about to go.
void LeaveDirectoryToRemove(BDS *ctx, const std::wstring &name, int kind) {
  const std::wstring here = CurrentDirectory(ctx);
  // Without the prefix the full name begins with the drive letter, which the length tests below
  // count on.
  const std::wstring plain = kind == PREFIX_DRIVE ? name.substr(LongPathPrefixUnits(kind)) : name;
  // With no buffer the call returns the size including the final null; the second call returns the
  // length without it.
  const DWORD units = GetFullPathNameW(plain.c_str(), 0, nullptr, nullptr);
  if (!units) return;
  std::wstring full(units, L'\0');
  full.resize(GetFullPathNameW(plain.c_str(), units, &full[0], nullptr));
  while (full.size() > 3 && IsSlash(full.back())) full.pop_back();
  // The process is affected only if its directory equals the target or begins with it, ignoring
  // case.
  if (here.size() < full.size() || _wcsnicmp(here.c_str(), full.c_str(), full.size()) != 0) return;
  // The next character must be a slash: "C:\data2" begins with "C:\data" but does not lie inside
  // it.
  if (here.size() > full.size() && !IsSlash(here[full.size()])) return;
  const size_t slash = full.find_last_of(L"\\/");
  if (slash == std::wstring::npos) return;
  std::wstring parent = full.substr(0, slash);
  // The parent of "C:\data" comes out as "C:", which would mean the drive's current directory
  // instead of its root.
  if (parent.size() == 2 && parent[1] == L':') parent += L'\\';
  if (SetCurrentDirectoryW(parent.c_str())) RememberDriveDirectory(CurrentDirectory(ctx));
}

int DirRemovePerFile(BDS *ctx, const wchar_t *path, const void *, void *, uint32_t, uint32_t) {
  KeepCurrentDirectory keep(ctx);
  const int kind = GetLongPathPrefixKind(path);
  const wchar_t *rest = path + LongPathPrefixUnits(kind);
  std::wstring name(path);
  const bool driveChanged = HasDrive(rest);
  if (driveChanged) {
    if (!LogDiskW(ctx, rest[0])) return 0;
    // The drive is current now, so "D:old" becomes "old". A prefixed name must stay complete,
    // because the system does not resolve it against a current directory.
    if (kind == PREFIX_NONE) name.erase(0, 2);
  }
  if (!name.empty() && IsSlash(name.back())) name.pop_back();
  // Only a move made by the drive change is undone. If the caller was already in the directory,
  // the process stays there and the removal fails.
  if (driveChanged && CurrentDirectory(ctx) != keep.saved) LeaveDirectoryToRemove(ctx, name, kind);
  LongPathBuffer buffer;
  if (!LongPathAppend(ctx, &buffer, name.c_str(), PLAIN_LIMIT_FILE)) return 0;
  if (RemoveDirectoryW(buffer.text)) return 1;
  // The error code is read before keep's destructor makes another system call.
  AddApiErrorInfo(ctx, GetLastError(), "DirRemove");
  ctx->ErrorNumber = ERR_DIR_NOT_REMOVED;
  return 0;
}

// With clusters of 4096, 4097 bytes count as 8192 and an empty file as 0. A cluster size of 0
// turns rounding off.
uint64_t RoundToCluster(uint64_t size, uint32_t cluster) {
  return cluster ? (size + cluster - 1) / cluster * cluster : size;
}

}  // namespace

int DirChangeW(BDS *ctx, const wchar_t *directory) {
  std::wstring a(directory ? directory : L"");
  if (a.size() >= SCRATCH_UNITS) a.resize(SCRATCH_UNITS - 1);
  bool fromCurrent = false;
  if (HasDrive(a.c_str())) {
    if (!LogDiskW(ctx, a[0])) return 0;
    // For "D:" alone LogDiskW has already entered the remembered directory; "D:\Work" is cut to
    // "\Work" and set once more, so the common path below also records it.
    if (a.size() == 2) {
      const std::wstring here = CurrentDirectory(ctx);
      a = here.size() > 2 ? here.substr(2) : L"\\";
      fromCurrent = true;
    } else {
      a.erase(0, 2);
    }
  }
  // The length test keeps the root "\" from becoming empty.
  if (!fromCurrent && a.size() > 2 && IsSlash(a.back())) a.pop_back();
  if (!SetCurrentDirectoryW(a.c_str())) {
    ctx->ErrorNumber = ERR_DIR_NOT_CHANGED;
    return 0;
  }
  RememberDriveDirectory(CurrentDirectory(ctx));
  return 1;
}

int DirExistW(BDS *ctx, const wchar_t *path) {
  LongPathBuffer buffer;
  if (!LongPathAppend(ctx, &buffer, path ? path : L"", PLAIN_LIMIT_FILE)) return 0;
  return DirectoryExistsW(ctx, &buffer);
}

// Builds the path one level at a time in a buffer, and creates each level that does not exist yet.
// Levels made before a failure remain.
int DirCreateW(BDS *ctx, const wchar_t *path, int prefixKind) {
  if (!path || !*path) return 0;
  const size_t units = wcslen(path);
  if (IsSlash(path[units - 1])) return 0;
  LongPathBuffer built;
  size_t start = 0;   // where the walk begins; everything before it goes into the buffer at once
  // For "\\srv\data\x" and from 2 this gives 10, the slash behind "data". An empty server or share
  // gives -1.
  auto serverShareEnd = [&](size_t from) -> long {
    // from: the first character of the server; the position just past the share, or -1.
    const wchar_t *server = path + from;
    const wchar_t *slash = wcspbrk(server, L"\\/");
    if (!slash || slash == server || !slash[1] || IsSlash(slash[1])) return -1;
    const wchar_t *shareEnd = wcspbrk(slash + 1, L"\\/");
    return long(shareEnd ? shareEnd - path : long(units));
  };
  if (prefixKind == PREFIX_DRIVE) {
    // A prefixed drive path has its letter at index 4, the colon at 5 and the root slash at 6, so
    // the first level starts at 7.
    if (units < 7 || path[5] != L':' || !IsSlash(path[6])) return 0;
    start = 7;
  } else if (prefixKind == PREFIX_UNC || (path[0] == L'\\' && path[1] == L'\\')) {
    const long end = serverShareEnd(prefixKind == PREFIX_UNC ? 8 : 2);
    if (end < 0) return 0;
    // A share cannot be created as a directory, only tested.
    if (size_t(end) == units) return DirExistW(ctx, path);
    start = size_t(end) + 1;
  } else if (IsSlash(path[0])) {
    start = 1;
  }
  if (start && !LongPathAppendN(ctx, &built, path, start, PLAIN_LIMIT_DIRECTORY)) return 0;
  size_t from = start;
  while (from <= units) {
    size_t to = from;
    while (to < units && !IsSlash(path[to])) ++to;
    // Two slashes in a row are refused. The look ahead stays in bounds, since at worst it meets
    // the final null.
    if (to < units && IsSlash(path[to + 1])) return 0;
    if (!LongPathAppendN(ctx, &built, path + from, to - from, PLAIN_LIMIT_DIRECTORY)) return 0;
    // At this point the buffer ends in the level's name; its slash is added only after the level
    // exists.
    if (!DirectoryExistsW(ctx, &built) && !CreateDirectoryW(built.text, nullptr)) {
      AddApiErrorInfo(ctx, GetLastError(), "DirCreate");
      return 0;
    }
    if (to >= units) break;
    if (!LongPathAppendN(ctx, &built, path + to, 1, PLAIN_LIMIT_DIRECTORY)) return 0;
    from = to + 1;
  }
  return 1;
}

int DirGetW(BDS *ctx, resultants *result) {
  std::wstring here = CurrentDirectory(ctx);
  // "C:\Work" gains a closing backslash, while "C:\" already has one.
  if (here.size() > 3) here += L'\\';
  return SetResultText<wchar_t>(ctx, result, here.c_str(), here.size());
}

int DirHomeW(BDS *ctx, resultants *result) {
  std::wstring name(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(ctx->HostInstance, name.data(), DWORD(name.size()));
    // A result equal to the buffer size means the name was cut, so the buffer doubles and the call
    // is repeated. A failed call returns 0 and leads to an empty result.
    if (n < name.size()) {
      name.resize(n);
      break;
    }
    name.resize(name.size() * 2);
  }
  const size_t slash = name.find_last_of(L"\\/");
  // The last slash is kept, so a file name can be appended directly.
  name.resize(slash == std::wstring::npos ? 0 : slash + 1);
  return SetResultText<wchar_t>(ctx, result, name.c_str(), name.size());
}

int DirMake(BDS *ctx, const wchar_t *list) {
  // The list routine takes a writable pointer, so it works on a copy and a null list becomes an
  // empty one.
  std::wstring text(list ? list : L"");
  return ForEachFileInList(ctx, text.data(), nullptr, nullptr, KeywordId("dirmake"), LIST_NO_WILDCARDS,
                           &DirMakePerFile, 0);
}

int DirRemove(BDS *ctx, const wchar_t *list) {
  std::wstring text(list ? list : L"");
  return ForEachFileInList(ctx, text.data(), nullptr, nullptr, KeywordId("dirremove"), LIST_NO_WILDCARDS,
                           &DirRemovePerFile, 1);
}

int DirRename(BDS *ctx, const wchar_t *from, const wchar_t *to) {
  KeepCurrentDirectory keep(ctx);
  LongPathBuffer a, b;
  if (!LongPathAppend(ctx, &a, from ? from : L"", PLAIN_LIMIT_FILE) ||
      !LongPathAppend(ctx, &b, to ? to : L"", PLAIN_LIMIT_FILE))
    return 0;
  const int kindA = GetLongPathPrefixKind(a.text), kindB = GetLongPathPrefixKind(b.text);
  const wchar_t *restA = a.text + LongPathPrefixUnits(kindA), *restB = b.text + LongPathPrefixUnits(kindB);
  // Two different drives are refused before anything changes; the test needs a drive letter on
  // both sides.
  if (HasDrive(restA) && HasDrive(restB) && towupper(restA[0]) != towupper(restB[0])) {
    ctx->ErrorNumber = ERR_DIR_RENAME_FAILED;
    return 0;
  }
  if (wcschr(restA, L'\t')) {
    ctx->ErrorNumber = ERR_RENAME_FROM_ILLEGAL;
    return 0;
  }
  if (wcschr(restB, L'\t')) {
    ctx->ErrorNumber = ERR_RENAME_TO_ILLEGAL;
    return 0;
  }
  if (HasDrive(restA) && !LogDiskW(ctx, restA[0])) return 0;
  // After LogDiskW the drive is current, so "C:old" can be given as "old". Prefixed names are
  // passed whole.
  const wchar_t *oldName = kindA == PREFIX_NONE && HasDrive(a.text) ? a.text + 2 : a.text;
  const wchar_t *newName = kindB == PREFIX_NONE && HasDrive(b.text) ? b.text + 2 : b.text;
  if (MoveFileW(oldName, newName)) return 1;
  AddApiErrorInfo(ctx, GetLastError(), "DirRename");
  ctx->ErrorNumber = ERR_DIR_RENAME_FAILED;
  return 0;
}

// Returns 0 for network paths and on failure, which DirSize takes as no rounding.
int GetClusterSizeW(BDS *ctx, const wchar_t *path) {
  if (!path || GetLongPathPrefixKind(path) == PREFIX_UNC || (path[0] == L'\\' && path[1] == L'\\')) return 0;
  std::wstring root;
  if (HasLongPathPrefix(path)) {
    wchar_t drive[3];
    LongPathBuffer directory;
    if (!SplitLongPathW(ctx, path, drive, &directory, nullptr, nullptr) || !drive[0]) return 0;
    root = std::wstring(drive) + L"\\";
  } else {
    std::wstring full;
    FullPathOf(ctx, path, full);
    // The first three characters of a full path such as "C:\Work" are the root "C:\".
    root = full.substr(0, 3);
  }
  DWORD sectors, bytes, freeClusters, clusters;
  if (!GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &freeClusters, &clusters)) return 0;
  // For example, 8 sectors of 512 bytes make 4096.
  return int(sectors * bytes);
}

// Adds to what the result already holds, so the caller must clear it first; each recursion shares
// that one sum.
int DirSizeWalk(BDS *ctx, resultants *result, const wchar_t *directory, uint32_t clusterSize, int32_t format) {
  LongPathBuffer pattern;
  const size_t units = wcslen(directory);
  const wchar_t *slash = units && directory[units - 1] == L'\\' ? L"" : L"\\";
  if (!LongPathAppend(ctx, &pattern, directory, PLAIN_LIMIT_FILE) ||
      !LongPathAppend(ctx, &pattern, slash, PLAIN_LIMIT_FILE) ||
      !LongPathAppend(ctx, &pattern, L"*.*", PLAIN_LIMIT_FILE))
    return 0;
  WIN32_FIND_DATAW entry;
  HANDLE search = FindFirstFileW(pattern.text, &entry);
  // A directory that cannot be searched adds nothing and does not stop the walk.
  if (search == INVALID_HANDLE_VALUE) return 1;
  do {
    if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
      const uint64_t size =
          RoundToCluster((uint64_t(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow, clusterSize);
      if (format == 1) {
        // In format 1 the double field only stores the bits of an integer, so they are copied in
        // and out. The sum stays exact beyond 2^53, where a double would start to round.
        uint64_t total;
        memcpy(&total, &result->f, sizeof total);
        total += size;
        memcpy(&result->f, &total, sizeof total);
      } else {
        result->f += double(size);
      }
      continue;
    }
    if (entry.cFileName[0] == L'.') continue;
    LongPathBuffer below;
    if (!LongPathAppend(ctx, &below, directory, PLAIN_LIMIT_FILE) ||
        !LongPathAppend(ctx, &below, slash, PLAIN_LIMIT_FILE) ||
        !LongPathAppend(ctx, &below, entry.cFileName, PLAIN_LIMIT_FILE) ||
        !DirSizeWalk(ctx, result, below.text, clusterSize, format))
      break;
  } while (FindNextFileW(search, &entry));
  FindClose(search);
  return 1;
}

int DirSize(BDS *ctx, resultants *result, const wchar_t *directory, int32_t flags, int32_t format) {
  if (!DirExistW(ctx, directory)) {
    ctx->ErrorNumber = ERR_DIR_SIZE_NOT_FOUND;
    return 0;
  }
  const uint32_t cluster = flags & 1 ? uint32_t(GetClusterSizeW(ctx, directory)) : 0;
  // 0.0 has all bits clear, so it is also the integer 0 that format 1 starts from.
  result->f = 0.0;
  result->type = TF_FLOAT;
  DirSizeWalk(ctx, result, directory, cluster, format);
  return SettleSizeResult(ctx, result, format);
}
