#include "builtins/files/locate.h"
#include <cstdlib>
#include <cstring>

namespace {

constexpr DWORD RESULT_AREA = 260;

bool IsBlankName(const char *name) {
  for (const char *p = name; *p; ++p)
    if (*p != ' ' && *p != '\t') return false;
  return true;
}

// No drive and no directory part.
bool IsBareName(const char *name) {
  if (name[0] && name[1] == ':') return false;
  for (const char *p = name; *p; p = CharNextA(p))
    if (*p == '\\' || *p == '/') return false;
  return true;
}

// Present, or present but refusing us (a denial still proves it exists).
bool IsPresent(const char *path) {
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return true;
  DWORD e = GetLastError();
  return e == ERROR_ACCESS_DENIED || e == ERROR_SHARING_VIOLATION || e == ERROR_LOCK_VIOLATION;
}

bool IsFile(const char *path) {
  DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool FullPath(const char *name, char *out) {
  DWORD n = GetFullPathNameA(name, RESULT_AREA, out, nullptr);
  return n > 0 && n < RESULT_AREA;
}

// The current directory, then each directory of PATH in order.
bool SearchCurrentAndPath(const char *name, char *out) {
  if (FullPath(name, out) && IsFile(out)) return true;
  DWORD need = GetEnvironmentVariableA("PATH", nullptr, 0);
  if (!need) return false;
  char *path = static_cast<char *>(malloc(need));
  if (!path) return false;
  bool found = false;
  if (GetEnvironmentVariableA("PATH", path, need) < need) {
    for (char *dir = strtok(path, ";"); dir && !found; dir = strtok(nullptr, ";")) {
      if (!*dir) continue;
      char candidate[RESULT_AREA * 2];
      size_t len = strlen(dir);
      const char *sep = (dir[len - 1] == '\\' || dir[len - 1] == '/') ? "" : "\\";
      if (len + strlen(sep) + strlen(name) >= RESULT_AREA) continue;
      strcpy(candidate, dir);
      strcat(candidate, sep);
      strcat(candidate, name);
      found = FullPath(candidate, out) && IsFile(out);
    }
  }
  free(path);
  return found;
}

}  // namespace

int LocateFileA(BDS *, char *out, const char *name, uint32_t size, int openTest) {
  if (!out || size < 1) return LOCATE_NOT_FOUND;
  out[0] = 0;
  if (!name || !*name || IsBlankName(name)) return LOCATE_NOT_FOUND;
  char found[RESULT_AREA] = {};
  bool ok = false;
  if (IsBareName(name)) {
    ok = SearchCurrentAndPath(name, found);
    char *part;
    if (!ok) {
      DWORD n = SearchPathA(nullptr, name, nullptr, RESULT_AREA, found, &part);
      ok = n > 0 && n < RESULT_AREA;
    }
  }
  if (!ok) {
    if (!FullPath(name, found) || !IsPresent(found)) return LOCATE_NOT_FOUND;
  }
  int answer = LOCATE_FOUND;
  if (openTest) {
    HANDLE f = CreateFileA(found, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    if (f == INVALID_HANDLE_VALUE) {
      if (GetLastError() != ERROR_SHARING_VIOLATION) return LOCATE_NOT_FOUND;
      answer = LOCATE_IN_USE;
    } else {
      CloseHandle(f);
    }
  }
  lstrcpynA(out, found, int(size));
  return answer;
}
