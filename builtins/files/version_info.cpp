/*
 * Answers queries about a file's version resource and installs files through the system's version
 * functions. A query runs from the W or A entry point into the FileVerInfo template, which finds
 * the file, reads its whole version block and lets ReadItem choose between fixed figures, strings
 * and the language list. Overloads of InfoSize, ReadInfo, Query and FindVersionFile on the
 * character type let that one template serve both. InstallFile is separate: it validates its
 * arguments, asks the system where the file belongs, compares file times where no version exists,
 * and then installs.
 */
#include "builtins/files/version_info.h"
#include "engine/error_numbers.h"
#include "builtins/data/string_primitives.h"
#include "builtins/data/strings_text.h"
#include "builtins/files/directories.h"
#include "builtins/files/file_attributes.h"
#include "builtins/files/locate.h"
#include "builtins/files/long_paths.h"
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr int MAX_LANGUAGES = 25;
constexpr DWORD INSTALL_AREA = 260;
// Tried in this order when no language is given; the first table that holds the item wins.
constexpr const char *FALLBACK_LANGUAGES[] = {"040904E4", "040904B0", "000004E4", "04090000", "00000000", "000004B0"};

template <class Ch>
using Text = std::basic_string<Ch>;

// Meant for ASCII literals and formatted numbers only: each byte becomes one character, without a
// code-page conversion.
template <class Ch>
Text<Ch> Widen(const char *ascii) {
  Text<Ch> t;
  while (*ascii) t += Ch(static_cast<unsigned char>(*ascii++));
  return t;
}

// The version functions in the worker's form.
DWORD InfoSize(const wchar_t *file) {
  DWORD unused;
  return GetFileVersionInfoSizeW(file, &unused);
}
DWORD InfoSize(const char *file) {
  DWORD unused;
  return GetFileVersionInfoSizeA(file, &unused);
}
BOOL ReadInfo(const wchar_t *file, DWORD size, void *block) { return GetFileVersionInfoW(file, 0, size, block); }
BOOL ReadInfo(const char *file, DWORD size, void *block) { return GetFileVersionInfoA(file, 0, size, block); }
BOOL Query(void *block, const wchar_t *path, void **value, UINT *length) {
  return VerQueryValueW(block, path, value, length);
}
BOOL Query(void *block, const char *path, void **value, UINT *length) {
  return VerQueryValueA(block, path, value, length);
}

// The full name of an existing file, or false.
bool FindVersionFile(BDS *ctx, const wchar_t *file, Text<wchar_t> &found) {
  LongPathBuffer name;
  if (!file || !*file || !LongPathAppend(ctx, &name, file, PLAIN_LIMIT_FILE)) return false;
  // A name that carries the long-path prefix is only checked for existence and used as it stands;
  // other names go through LocateFileW.
  if (HasLongPathPrefix(name.text)) {
    if (LongPathFileExists(ctx, &name, 0) == LOCATE_NOT_FOUND) return false;
    found = name.text;
    return true;
  }
  found.assign(LONG_PATH_MAX, 0);
  if (LocateFileW(ctx, found.data(), file, LONG_PATH_MAX, 0) == LOCATE_NOT_FOUND) return false;
  // The string was sized as a buffer, so it is cut back to the text; otherwise its length would
  // include the unused zeros.
  found.resize(wcslen(found.c_str()));
  return true;
}
bool FindVersionFile(BDS *ctx, const char *file, Text<char> &found) {
  if (!file || !*file) return false;
  found.assign(LONG_PATH_MAX, 0);
  if (LocateFileA(ctx, found.data(), file, LONG_PATH_MAX, 0) == LOCATE_NOT_FOUND) return false;
  found.resize(strlen(found.c_str()));
  return true;
}

template <class Ch>
bool IsEmpty(const Ch *t) {
  return !t || !*t;
}

// A figure of the fixed information by its item name; false for a name it does not have.
template <class Ch>
bool FixedItem(const VS_FIXEDFILEINFO &info, const Ch *item, Text<Ch> &out) {
  struct Figure {
    const char *name;
    DWORD high, low;   // the two words of a version; low unused for a plain number
    bool version;
  };
  const Figure figures[] = {
      {"#FileVersion", info.dwFileVersionMS, info.dwFileVersionLS, true},
      {"#ProductVersion", info.dwProductVersionMS, info.dwProductVersionLS, true},
      {"#FileFlagsMask", info.dwFileFlagsMask, 0, false},
      {"#FileFlags", info.dwFileFlags, 0, false},
      {"#FileOS", info.dwFileOS, 0, false},
      {"#FileType", info.dwFileType, 0, false},
      {"#FileSubtype", info.dwFileSubtype, 0, false},
  };
  const Text<Ch> name(item);
  for (const Figure &f : figures) {
    // Equal lengths are required before the loop below, which indexes both names with the same k.
    if (Widen<Ch>(f.name).size() != name.size()) continue;
    bool same = true;
    for (size_t k = 0; k < name.size() && same; ++k) {
      // Only ASCII letters are folded, so the match ignores case without depending on the locale.
      const Ch c = name[k] >= 'a' && name[k] <= 'z' ? Ch(name[k] - 32) : name[k];
      const char d = f.name[k] >= 'a' && f.name[k] <= 'z' ? char(f.name[k] - 32) : f.name[k];
      same = c == Ch(d);
    }
    if (!same) continue;
    // A version is printed from its four words: high 0x000A0001 and low 0x00020003 give
    // "10,1,2,3". Plain figures are printed as signed numbers, so one with the top bit set comes
    // out negative.
    char text[48];
    if (f.version)
      snprintf(text, sizeof text, "%d,%d,%d,%d", int(HIWORD(f.high)), int(LOWORD(f.high)), int(HIWORD(f.low)),
               int(LOWORD(f.low)));
    else
      snprintf(text, sizeof text, "%d", int32_t(f.high));
    out = Widen<Ch>(text);
    return true;
  }
  return false;
}

// A string of a table: the text of the length the query reported, or false.
template <class Ch>
bool StringItem(void *block, const Text<Ch> &language, const Ch *item, Text<Ch> &out) {
  // Builds a path such as "\StringFileInfo\040904B0\CompanyName".
  const Text<Ch> path = Widen<Ch>("\\StringFileInfo\\") + language + Widen<Ch>("\\") + item;
  void *value = nullptr;
  UINT length = 0;
  if (!Query(block, path.c_str(), &value, &length) || !value) return false;
  // The value points into the version block, so it is copied out before the block is freed. The
  // loop stops at the reported length or at the first NUL, whichever comes first, as the length
  // can include the terminator.
  const Ch *text = static_cast<const Ch *>(value);
  size_t n = 0;
  while (n < length && text[n]) ++n;
  out.assign(text, n);
  // An item that exists with an empty text also counts as found, which ends the search through the
  // fallback languages.
  return true;
}

template <class Ch>
Text<Ch> Languages(void *block) {
  void *value = nullptr;
  UINT length = 0;
  Text<Ch> out;
  if (!Query(block, Widen<Ch>("\\VarFileInfo\\Translation").c_str(), &value, &length) || !value) return out;
  const WORD *pairs = static_cast<const WORD *>(value);
  // The length is in bytes, and each entry is a pair of 16-bit words, language and code page.
  const UINT count = length / 4;
  for (UINT k = 0; k < count && k < UINT(MAX_LANGUAGES); ++k) {
    char text[16];
    // The pair 0x0409, 0x04B0 becomes "040904b0", the form the language argument takes, so an
    // entry of the list can be passed back to ask for a string.
    snprintf(text, sizeof text, "%04x%04x\t", pairs[2 * k], pairs[2 * k + 1]);
    out += Widen<Ch>(text);
  }
  // Every entry was added with a TAB behind it; the last one is removed.
  if (!out.empty()) out.pop_back();
  return out;
}

// The answer from a read version block.
template <class Ch>
Text<Ch> ReadItem(void *block, const Ch *language, const Ch *item) {
  Text<Ch> out;
  if (!IsEmpty(item) && item[0] == Ch('#')) {
    void *value = nullptr;
    UINT length = 0;
    if (!Query(block, Widen<Ch>("\\").c_str(), &value, &length) || !value || length < sizeof(VS_FIXEDFILEINFO))
      return out;
    // A "#" name that is not among the fixed figures falls through and is looked up as an ordinary
    // string.
    if (FixedItem(*static_cast<const VS_FIXEDFILEINFO *>(value), item, out)) return out;
  }
  if (!IsEmpty(language)) {
    // A language without an item leaves the answer empty.
    if (!IsEmpty(item)) StringItem(block, Text<Ch>(language), item, out);
  } else if (!IsEmpty(item)) {
    for (const char *fallback : FALLBACK_LANGUAGES)
      if (StringItem(block, Widen<Ch>(fallback), item, out)) break;
  } else {
    out = Languages<Ch>(block);
  }
  return out;
}

template <class Ch>
int FileVerInfo(BDS *ctx, resultants *result, const Ch *file, const Ch *language, const Ch *item) {
  Text<Ch> path;
  if (!FindVersionFile(ctx, file, path)) return ctx->ErrorNumber = ERR_VERINFO_NOT_FOUND, 0;
  const DWORD size = InfoSize(path.c_str());
  // A file without version information is an answer and not an error: the text "NONE" is returned
  // and no error is set.
  if (!size) return SetResultText<Ch>(ctx, result, Widen<Ch>("NONE").c_str());
  HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE, size + (sizeof(Ch) == 1 ? 1 : 2));
  // Movable memory has no usable address until it is locked. A failed lock still leaves a handle
  // to free.
  void *block = handle ? GlobalLock(handle) : nullptr;
  if (!block) {
    if (handle) GlobalFree(handle);
    return ctx->ErrorNumber = ERR_VERINFO_NO_MEMORY, 0;
  }
  // The answer is a string of its own, so the block can be unlocked and freed before the result is
  // set.
  const Text<Ch> answer = ReadInfo(path.c_str(), size, block) ? ReadItem(block, language, item) : Widen<Ch>("NONE");
  GlobalUnlock(handle);
  GlobalFree(handle);
  return SetResultText<Ch>(ctx, result, answer.c_str(), answer.size());
}

}  // namespace

int FileVerInfoW(BDS *ctx, resultants *result, const wchar_t *file, const wchar_t *language, const wchar_t *item) {
  return FileVerInfo(ctx, result, file, language, item);
}
int FileVerInfoA(BDS *ctx, resultants *result, const char *file, const char *language, const char *item) {
  return FileVerInfo(ctx, result, file, language, item);
}

int InstallFile(BDS *ctx, resultants *result, const char *source, const char *targetName, const char *targetDir,
                int32_t deleteOld, int32_t flags) {
  char located[MAX_PATH + 1];
  if (IsEmpty(source) || LocateFileA(ctx, located, source, sizeof located, 0) == LOCATE_NOT_FOUND)
    return ctx->ErrorNumber = ERR_INSTALL_SOURCE, 0;
  char full[MAX_PATH + 1];
  char *namePart = nullptr;
  const DWORD fullUnits = GetFullPathNameA(located, sizeof full, full, &namePart);
  // A count of at least the buffer size is the size that would have been needed, not a success.
  // The name part is null when the path ends in a backslash and so names no file.
  if (!fullUnits || fullUnits >= sizeof full || !namePart) return ctx->ErrorNumber = ERR_INSTALL_SOURCE, 0;
  // The version functions take writable texts.
  std::string sourceName = namePart;
  // The directory keeps its trailing backslash: "C:\src\a.dll" splits into "C:\src\" and "a.dll".
  std::string sourceDir(full, size_t(namePart - full));

  std::string target = targetName ? targetName : "";
  // The target must be a bare file name, since the directory is passed separately.
  if (target.find_first_of("\\/:") != std::string::npos) return ctx->ErrorNumber = ERR_INSTALL_TARGET_NAME, 0;
  if (target.empty()) target = sourceName;
  if (IsEmpty(targetDir) || !DirExistW(ctx, AnsiToWide(ctx, targetDir).c_str()))
    return ctx->ErrorNumber = ERR_INSTALL_TARGET_DIR, 0;

  char windowsDir[MAX_PATH + 1] = {};
  GetWindowsDirectoryA(windowsDir, sizeof windowsDir);
  char currentDir[INSTALL_AREA] = {}, proposedDir[INSTALL_AREA] = {};
  // In and out values: the buffer sizes going in, the lengths of the texts coming back.
  UINT currentUnits = INSTALL_AREA, proposedUnits = INSTALL_AREA;
  const bool shared = flags & 1, force = flags & 2;
  std::string directory = targetDir;
  const DWORD found = VerFindFileA(shared ? VFFF_ISSHAREDFILE : 0, target.data(), windowsDir, directory.data(),
                                   currentDir, &currentUnits, proposedDir, &proposedUnits);
  if (found & VFF_BUFFTOOSMALL) return ctx->ErrorNumber = ERR_INSTALL_BUFFER, 0;
  const bool current = currentDir[0] != 0;
  // A file that is not shared goes to the caller's directory. A shared one replaces the copy
  // already in place, or goes where the system proposes when there is none.
  std::string destination = !shared ? directory : current ? currentDir : proposedDir;

  char temporary[INSTALL_AREA] = {};
  // VerInstallFileA compares versions itself, so file times are consulted only for a source
  // without version information, and only when a copy exists and the installation is not forced.
  if (current && !force && !InfoSize(full)) {
    std::string currentFile = currentDir;
    // The directory is known to be non-empty here, which back() requires.
    if (currentFile.back() != '\\') currentFile += '\\';
    currentFile += target;
    // A source older than the copy in place is not installed.
    if (CompareFileTimesA(ctx, full, currentFile.c_str()) == 0) {
      char text[16];
      // Same form as the normal result, with the system's "source is older" bit and no temporary
      // file name after the bar.
      snprintf(text, sizeof text, "%lu|", (unsigned long)VIF_SRCOLD);
      return SetResultText<char>(ctx, result, text);
    }
  }
  UINT temporaryUnits = INSTALL_AREA;
  // The system deletes old copies elsewhere by default, so the flag is set when deletion was not
  // asked for.
  const DWORD installFlags = (force ? VIFF_FORCEINSTALL : 0) | (deleteOld ? 0 : VIFF_DONTDELETEOLD);
  const DWORD bits = VerInstallFileA(installFlags, sourceName.data(), target.data(), sourceDir.data(),
                                     destination.data(), currentDir, temporary, &temporaryUnits);
  // A refusal by the system is not stored as an error: the caller finds it in the bits before the
  // bar, and the name of a temporary file left behind follows the bar.
  std::string text = std::to_string((unsigned long)bits) + "|" + temporary;
  return SetResultText<char>(ctx, result, text.c_str());
}
