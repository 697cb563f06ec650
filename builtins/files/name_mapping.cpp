/*
 * Builds a new file path from a source name and a target mask. PrepareTargetMask turns a bare
 * directory into a wildcard mask, MapNameToMask settles the drive and directory from the mask or
 * the current directory, and MapNamePartToMask then adds the name and the extension. The output
 * buffer is filled strictly left to right by appends, so these steps cannot change places.
 * FileMapName hands the mapping to scripts, while FileNameEval1 separately runs a file list
 * through EvalPerFile to show each path.
 */
#include "builtins/files/name_mapping.h"
#include "builtins/data/strings_text.h"
#include "builtins/files/file_lists.h"
#include "builtins/files/locate.h"
#include "builtins/files/long_paths.h"
#include "engine/error_report.h"
#include "engine/keywords.h"
#include <cwchar>
#include <cwctype>
#include <string>

namespace {

// The prefix "\\?\" itself holds a question mark, so the search starts behind it; otherwise every
// prefixed path would count as a mask.
bool HasWildcardBehindPrefix(const wchar_t *text) {
  return wcspbrk(text + LongPathPrefixUnits(GetLongPathPrefixKind(text)), L"*?") != nullptr;
}

int AppendChar(BDS *ctx, LongPathBuffer *out, wchar_t c) {
  const wchar_t text[2] = {c, 0};
  return LongPathAppend(ctx, out, text, PLAIN_LIMIT_FILE);
}

// One part (name or extension) of the source through the mask's part; for the extension a dot is
// owed, written before the first character the part contributes.
int MapNamePartToMask(BDS *ctx, const wchar_t *source, const wchar_t *mask, LongPathBuffer *out, bool extension) {
  // Holding the dot back lets a source without an extension stay without one: "report" onto "*.*"
  // gives "report", not "report.".
  bool dotOwed = extension;
  auto payDot = [&]() {
    if (!dotOwed) return 1;
    dotOwed = false;
    return AppendChar(ctx, out, L'.');
  };
  const wchar_t *at = source;
  for (const wchar_t *m = mask; *m; ++m) {
    if (*m == L'*') {
      if (dotOwed && *source && !payDot()) return 0;
      if (!LongPathAppend(ctx, out, at, PLAIN_LIMIT_FILE)) return 0;
    } else if (*m == L'?') {
      if (dotOwed && !*at) continue;
      if (!payDot()) return 0;
      if (*at && !AppendChar(ctx, out, *at++)) return 0;
    } else {
      // A literal pays the dot even for an empty source, so "report" onto "*.bak" becomes
      // "report.bak". It also uses up one source character: "report" through "ab?" gives "abp",
      // the question mark picking the third letter.
      if (!payDot() || !AppendChar(ctx, out, *m)) return 0;
      if (*at) ++at;
    }
  }
  return 1;
}

// SplitLongPathW would take the last component of "C:\work" for a file name; the closing backslash
// makes all of it directory.
std::wstring WithTrailingBackslash(std::wstring text) {
  if (text.empty() || text.back() != L'\\') text += L'\\';
  return text;
}

int EvalPerFile(BDS *ctx, const wchar_t *path, const void *, void *, uint32_t, uint32_t) {
  const int bytes = WideCharToMultiByte(CP_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
  char *text = ctx->WorkText1;
  char *block = nullptr;
  // The byte count includes the terminator, so a path that exactly fills WorkText1 still fits
  // there; only a longer one needs a heap block.
  if (bytes > int(sizeof ctx->WorkText1)) {
    block = static_cast<char *>(HeapAlloc(GetProcessHeap(), 0, size_t(bytes)));
    if (!block) {
      ctx->ErrorNumber = ERR_PATH_NO_MEMORY;
      return 0;
    }
    text = block;
  }
  if (bytes <= 0 || !WideCharToMultiByte(CP_ACP, 0, path, -1, text, bytes, nullptr, nullptr)) text[0] = 0;
  ReportMessage(ctx, ctx->HostWindow, text, "FileNameEval1", MB_OK | MB_SETFOREGROUND);
  if (block) HeapFree(GetProcessHeap(), 0, block);
  return 1;
}

}  // namespace

int PrepareTargetMask(BDS *ctx, const wchar_t *target, LongPathBuffer *out) {
  if (!LongPathSet(ctx, out, target ? target : L"", PLAIN_LIMIT_FILE)) return 0;
  if (HasWildcardBehindPrefix(out->text)) return 1;
  const size_t units = wcslen(out->text);
  // After a separator or a drive colon no backslash is added: "C:\out\" becomes "C:\out\*.*", and
  // "D:" becomes "D:*.*", which still means the current directory of D. The test of units keeps an
  // empty text from being read before its start.
  if (units && (out->text[units - 1] == L'\\' || out->text[units - 1] == L':'))
    return LongPathAppend(ctx, out, L"*.*", PLAIN_LIMIT_FILE);
  // Only a directory that exists is extended; otherwise the last component stays as the literal
  // name of the target.
  if (units && DirectoryExistsW(ctx, out)) return LongPathAppend(ctx, out, L"\\*.*", PLAIN_LIMIT_FILE);
  return 1;
}

int MapNameToMask(BDS *ctx, const wchar_t *source, const wchar_t *mask, LongPathBuffer *out) {
  LongPathBuffer completed;
  if (HasWildcardBehindPrefix(mask ? mask : L"")) {
    if (!LongPathSet(ctx, &completed, mask, PLAIN_LIMIT_FILE)) return 0;
  } else if (!PrepareTargetMask(ctx, mask, &completed)) {
    return 0;
  }
  wchar_t sourceDrive[3], sourceName[SPLIT_PART], sourceExtension[SPLIT_PART];
  wchar_t maskDrive[3], maskName[SPLIT_PART], maskExtension[SPLIT_PART], currentDrive[3];
  LongPathBuffer sourceDirectory, maskDirectory, here, currentDirectory;
  if (!SplitLongPathW(ctx, source, sourceDrive, &sourceDirectory, sourceName, sourceExtension) ||
      !SplitLongPathW(ctx, completed.text, maskDrive, &maskDirectory, maskName, maskExtension) ||
      !LongPathCurrentDir(ctx, &here))
    return 0;
  const std::wstring current = WithTrailingBackslash(here.text);
  if (!SplitLongPathW(ctx, current.c_str(), currentDrive, &currentDirectory, nullptr, nullptr)) return 0;
  // Nothing has touched the output before this point, so a failure in the steps above leaves its
  // text as it was.
  if (!LongPathSet(ctx, out, L"", PLAIN_LIMIT_FILE)) return 0;
  const wchar_t *m = completed.text;
  // A network mask has no drive letter, so its directory part alone starts the result.
  if ((m[0] == L'\\' && m[1] == L'\\' && GetLongPathPrefixKind(m) != PREFIX_DRIVE) ||
      GetLongPathPrefixKind(m) == PREFIX_UNC) {
    if (!LongPathAppend(ctx, out, maskDirectory.text, PLAIN_LIMIT_FILE)) return 0;
  } else {
    const wchar_t *drive = maskDrive[0] ? maskDrive : currentDrive;
    if (!LongPathAppend(ctx, out, drive, PLAIN_LIMIT_FILE)) return 0;
    std::wstring directory;
    if (maskDirectory.text[0]) {
      directory = maskDirectory.text;
    } else if (drive[0] && towupper(drive[0]) != towupper(currentDrive[0])) {
      // "D:*.bak" names a drive but no directory, so with C: current the target is the current
      // directory of D. If that is "D:\data", the two units of the drive are skipped because they
      // were already appended, leaving "\data\".
      LongPathBuffer driveCurrent;
      if (!GetDriveCurrentDirW(ctx, drive[0], &driveCurrent)) return 0;
      const wchar_t *t = driveCurrent.text;
      directory = WithTrailingBackslash(t[0] && t[1] == L':' ? t + 2 : t);
    } else {
      directory = currentDirectory.text;
    }
    if (!LongPathAppend(ctx, out, directory.c_str(), PLAIN_LIMIT_FILE)) return 0;
  }
  return MapNamePartToMask(ctx, sourceName, maskName, out, false) &&
         MapNamePartToMask(ctx, sourceExtension, maskExtension, out, true);
}

int FileMapName(BDS *ctx, resultants *result, const wchar_t *name, const wchar_t *mask) {
  LongPathBuffer mapped;
  if (!MapNameToMask(ctx, name ? name : L"", mask ? mask : L"", &mapped)) {
    // This number replaces whichever one the failed step stored, and the result cell stays
    // untouched.
    ctx->ErrorNumber = ERR_MAP_NAME_FAILED;
    return 0;
  }
  return SetResultText<wchar_t>(ctx, result, mapped.text);
}

void FileNameEval1(BDS *ctx, const wchar_t *list) {
  std::wstring text(list ? list : L"");
  ForEachFileInList(ctx, text.data(), nullptr, nullptr, KeywordId("filenameeval1"), 0, &EvalPerFile, 0);
}
