/*
 * Copies, moves, appends and renames lists of files, with a prompt before an existing file is
 * replaced. A builtin first completes its target to a mask, then lets the file-list engine call a
 * PerFile step, which uses MapNameToMask to turn a source name and the mask into the target path
 * and then does the work. CopyAnswer in the context carries the overwrite decision from the dialog
 * to ConfirmOverwrite and on to later files, so it has to be set before a walk that may ask.
 * Appending also needs the context's copy buffer, taken before the walk and given back after it.
 */
#include "builtins/files/file_copy.h"
#include "builtins/data/string_primitives.h"
#include "builtins/files/file_attributes.h"
#include "builtins/files/file_lists.h"
#include "builtins/files/locate.h"
#include "builtins/files/long_paths.h"
#include "builtins/data/strings_text.h"
#include "builtins/windows/foreground.h"
#include "dialogs/dialogs.h"
#include "engine/callback_table.h"
#include "engine/error_handling.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/keywords.h"
#include "engine/message_pump.h"
#include "engine/messages.h"
#include "engine/no_throw.h"
#include <cstdio>
#include <cwchar>
#include <string>

namespace {

// Worked out at compile time and compared with the id that the engine hands to CopyMovePerFile,
// which serves five builtins with one function.
constexpr uint16_t ID_APPEND = KeywordId("fileappend"), ID_COPY = KeywordId("filecopy"),
                   ID_COPY_ATTR = KeywordId("filecopyattr"), ID_MOVE = KeywordId("filemove"),
                   ID_MOVE_ATTR = KeywordId("filemoveattr"), ID_RENAME = KeywordId("filerename"),
                   ID_EVAL1 = KeywordId("filenameeval1"), ID_EVAL2 = KeywordId("filenameeval2");
// SCRATCH_CHUNK is the read size when no block can be allocated and WorkText1 or WorkText2 serves
// as the buffer, so neither may be smaller than this.
constexpr uint32_t COPY_CHUNK = 28672, SCRATCH_CHUNK = 1281;
constexpr DWORD NO_ATTRIBUTES = INVALID_FILE_ATTRIBUTES;

// The search starts behind the long-path prefix, because the "?" in "\\?\" is not a wildcard.
bool IsWild(const wchar_t *t) { return wcspbrk(t + LongPathPrefixUnits(GetLongPathPrefixKind(t)), L"*?") != nullptr; }

// A plain name stays; a name ending in "\" or ":" or naming a directory gets "*.*".
int CompleteMask(BDS *ctx, const wchar_t *target, LongPathBuffer *out) {
  if (!LongPathSet(ctx, out, target, PLAIN_LIMIT_FILE)) return 0;
  // A mask with wildcards is taken as complete, which lets a mask that has been through here once
  // pass again unchanged.
  if (IsWild(out->text)) return 1;
  const size_t n = wcslen(out->text);
  if (n && (out->text[n - 1] == L'\\' || out->text[n - 1] == L':')) return LongPathAppend(ctx, out, L"*.*", PLAIN_LIMIT_FILE);
  // Depends on the disk: "C:\out" becomes "C:\out\*.*" if that directory exists and otherwise
  // stays the name of a file.
  if (n && DirectoryExistsW(ctx, out)) return LongPathAppend(ctx, out, L"\\*.*", PLAIN_LIMIT_FILE);
  return 1;
}

// One part of the name: "*" takes the rest of the source, "?" one character, others themselves.
int MapNamePartToMask(BDS *ctx, const wchar_t *source, const wchar_t *mask, LongPathBuffer *out, bool extension) {
  // The extension comes without its dot, so the dot is owed until something is written behind it.
  // "README" under "*.*" therefore stays "README" and gets no trailing dot.
  bool dotOwed = extension;
  const wchar_t *s = source;
  auto payDot = [&]() {
    if (!dotOwed) return 1;
    dotOwed = false;
    return LongPathAppend(ctx, out, L".", PLAIN_LIMIT_FILE);
  };
  // Source "report" gives "report_old" under "*_old", and "rex" under "r?x": the r replaces the r,
  // "?" takes the e, and the x ends the name.
  for (const wchar_t *m = mask; *m; ++m) {
    if (*m == L'*') {
      if (dotOwed && *source && !payDot()) return 0;
      if (!LongPathAppend(ctx, out, s, PLAIN_LIMIT_FILE)) return 0;
    } else if (*m == L'?') {
      // Past the end of the source "?" stands for nothing, and it does not bring a dot with it
      // either.
      if (dotOwed && !*s) continue;
      if (!payDot()) return 0;
      if (*s && !LongPathAppendN(ctx, out, s++, 1, PLAIN_LIMIT_FILE)) return 0;
    } else {
      if (!payDot() || !LongPathAppendN(ctx, out, m, 1, PLAIN_LIMIT_FILE)) return 0;
      // A literal character takes the place of one source character, so a "*" after it goes on
      // from the next: "a*" turns "report" into "aeport".
      if (*s) ++s;
    }
  }
  return 1;
}

// A "\\?\C:\" path also begins with two backslashes but names a drive, so that prefix kind is
// excluded.
bool IsServerPath(const wchar_t *t) {
  return (t[0] == L'\\' && t[1] == L'\\' && GetLongPathPrefixKind(t) != PREFIX_DRIVE) || GetLongPathPrefixKind(t) == PREFIX_UNC;
}

wchar_t UpperW(wchar_t c) { return c >= L'a' && c <= L'z' ? wchar_t(c - L'a' + L'A') : c; }

// Answers 0 when the file cannot be opened, which CheckCopySpace then counts as an empty file.
// Reading and writing are shared so that a file in use can still be measured.
int64_t FileSizeByOpen(BDS *ctx, const wchar_t *path) {
  LongPathBuffer p;
  if (!LongPathSet(ctx, &p, path, PLAIN_LIMIT_FILE)) return 0;
  HANDLE h = CreateFileW(p.text, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return 0;
  LARGE_INTEGER size = {};
  GetFileSizeEx(h, &size);
  CloseHandle(h);
  return size.QuadPart;
}

// The letters R, A, S, H set and r, a, s, h clear their attribute on one file; later letters win.
int SetAttributeLetters(BDS *ctx, const wchar_t *path, const char *letters) {
  LongPathBuffer p;
  if (!LongPathSet(ctx, &p, path, PLAIN_LIMIT_FILE)) return 0;
  DWORD a = GetFileAttributesW(p.text);
  if (a == NO_ATTRIBUTES || (a & FILE_ATTRIBUTE_DIRECTORY)) {
    ctx->ErrorNumber = ERR_ATTR_SET;
    return 0;
  }
  static const struct { char letter; DWORD bit; } bits[] = {
      {'R', FILE_ATTRIBUTE_READONLY}, {'A', FILE_ATTRIBUTE_ARCHIVE}, {'S', FILE_ATTRIBUTE_SYSTEM}, {'H', FILE_ATTRIBUTE_HIDDEN}};
  // CharNextExA steps over both bytes of a double-byte character, so its second byte is not
  // mistaken for an attribute letter.
  for (const char *c = letters; *c; c = CharNextExA(CP_ACP, c, 0))
    for (auto b : bits) {
      if (*c == b.letter) a |= b.bit;
      else if (*c == b.letter + ('a' - 'A')) a &= ~b.bit;
    }
  if (!SetFileAttributesW(p.text, a)) {
    ctx->ErrorNumber = ERR_ATTR_SET;
    return 0;
  }
  return 1;
}

// 1 when the target's volume has room for the copy (or cannot tell), 0 when it has too little.
int CheckCopySpace(BDS *ctx, const wchar_t *source, const LongPathBuffer *target, bool appending) {
  const int64_t sourceSize = FileSizeByOpen(ctx, source);
  int64_t needed = sourceSize;
  // Replacing a file frees its old space, so only the growth counts, and a target at least as
  // large as the source needs no check. An append needs room for the whole source.
  if (!appending && LongPathExists(ctx, target, 0)) {
    const int64_t targetSize = FileSizeByOpen(ctx, target->text);
    if (targetSize >= sourceSize) return 1;
    needed = sourceSize - targetSize;
  }
  const wchar_t *t = target->text;
  std::wstring root;
  // Skips the four characters of "\\?\" so that the drive letter comes first.
  if (GetLongPathPrefixKind(t) == PREFIX_DRIVE) t += 4;
  if (t[0] && t[1] == L':') {
    root = {UpperW(t[0]), L':', L'\\'};
  } else if (IsServerPath(target->text)) {
    root = target->text;
    // Cuts the file name and keeps the last backslash, which GetDiskFreeSpaceW requires for a
    // share.
    root.erase(root.rfind(L'\\') + 1);
  } else {
    std::wstring full;
    FullPathOf(ctx, target->text, full);
    // A relative target is resolved to find its drive. If that yields no drive letter, the space
    // cannot be judged and the copy goes ahead.
    if (full.size() < 2 || full[1] != L':') return 1;
    root = {UpperW(full[0]), L':', L'\\'};
  }
  DWORD sectors, bytes, freeClusters, total;
  if (!GetDiskFreeSpaceW(root.c_str(), &sectors, &bytes, &freeClusters, &total)) return 1;
  const int64_t cluster = int64_t(sectors) * bytes;
  if (cluster <= 0) return 1;
  // Rounds up to whole clusters: 6000 more bytes on clusters of 4096 need (6000 + 4095) / 4096 =
  // 2.
  return int64_t(freeClusters) >= (needed + cluster - 1) / cluster;
}

// The setting comes from the context; bits that are no share flags are dropped before it reaches
// CreateFileW.
int ShareMode(int32_t setting) { return setting & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE); }

// Writes the file's bytes to a port device in chunks.
int FileCopyPortW(BDS *ctx, const wchar_t *source, const wchar_t *port) {
  LogApiError(ctx, 0, "", 0);
  // The comma sets the error number first, and the value returned is the 0 behind it. The same
  // form is used further down.
  if (!source || !*source) return ctx->ErrorNumber = ERR_PORT_FILE, 0;
  if (!port || !*port) return ctx->ErrorNumber = ERR_PORT_ACCESS, 0;
  LongPathBuffer s;
  if (!LongPathSet(ctx, &s, source, PLAIN_LIMIT_FILE)) return 0;
  HANDLE in = CreateFileW(s.text, GENERIC_READ, ShareMode(ctx->FileReadShareMode), nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    LogApiError(ctx, GetLastError(), "CreateFile (1)", 1);
    return ctx->ErrorNumber = ERR_PORT_FILE, 0;
  }
  HANDLE out = CreateFileW(port, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    LogApiError(ctx, GetLastError(), "CreateFile (2)", 1);
    CloseHandle(in);
    return ctx->ErrorNumber = ERR_PORT_ACCESS, 0;
  }
  LARGE_INTEGER size = {};
  GetFileSizeEx(in, &size);
  // Stays 0 for an empty file, which writes nothing and sets no error here; CopyOneFile then
  // reports ERR_COPY_FAILED.
  int answer = 0;
  if (size.QuadPart > 0) {
    const DWORD chunk = size.QuadPart < COPY_CHUNK ? DWORD(size.QuadPart) : COPY_CHUNK;
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, chunk);
    uint8_t *buffer = block ? static_cast<uint8_t *>(GlobalLock(block)) : nullptr;
    // Without a block the copy still runs, in smaller pieces through the context's scratch text.
    DWORD room = buffer ? chunk : SCRATCH_CHUNK;
    if (!buffer) buffer = reinterpret_cast<uint8_t *>(ctx->WorkText1);
    answer = 1;
    for (;;) {
      DWORD got = 0, put = 0;
      if (!ReadFile(in, buffer, room, &got, nullptr)) {
        LogApiError(ctx, GetLastError(), "ReadFile", 0);
        ctx->ErrorNumber = ERR_PORT_READ;
        answer = 0;
        break;
      }
      if (!got) break;
      // A write that takes fewer bytes than were read counts as a failure, since the rest would be
      // lost.
      if (!WriteFile(out, buffer, got, &put, nullptr) || put != got) {
        LogApiError(ctx, GetLastError(), "WriteFile", 0);
        ctx->ErrorNumber = ERR_PORT_WRITE;
        answer = 0;
        break;
      }
    }
    if (block) {
      GlobalUnlock(block);
      GlobalFree(block);
    }
  }
  CloseHandle(out);
  CloseHandle(in);
  return answer;
}

// The error numbers by which copy and move differ for the same outcome, passed in so that
// CheckBeforeReplace can serve both.
struct CopyErrors {
  uint16_t from, space, failed;
};

// The shared steps of copy and move up to the replace decision: -1 stop, 0 leave, 1 go on.
int CheckBeforeReplace(BDS *ctx, const wchar_t *source, const LongPathBuffer *target, const CopyErrors &e) {
  if (!FileExistW(ctx, source, 0)) return ctx->ErrorNumber = e.from, -1;
  const int confirm = ConfirmOverwrite(ctx, source, target->text);
  // CopyAnswer stays at cancelled, so a later file in the same walk gets -1 from ConfirmOverwrite
  // without another prompt.
  if (confirm == -1) return ctx->ErrorNumber = ERROR_CANCEL, -1;
  if (confirm == -2) return ctx->ErrorNumber = e.from, -1;
  if (!CheckCopySpace(ctx, source, target, false)) return ctx->ErrorNumber = e.space, -1;
  return confirm;
}

int CopyOneFile(BDS *ctx, const wchar_t *source, const LongPathBuffer *target) {
  const int go = CheckBeforeReplace(ctx, source, target, {ERR_COPY_FROM, ERR_COPY_SPACE, ERR_COPY_FAILED});
  // A file the user chose to leave (0) counts as done and answers 1; a stop (-1) answers 0, with
  // the error already set.
  if (go <= 0) return go == 0;
  const wchar_t *port = nullptr;
  // The pointer in port leads into the text of target and is valid as long as that buffer is.
  if (IsPortDeviceName(ctx, target->text, &port)) {
    if (FileCopyPortW(ctx, source, port)) return 1;
    ctx->ErrorNumber = ERR_COPY_FAILED;
    return 0;
  }
  LongPathBuffer s;
  if (!LongPathSet(ctx, &s, source, PLAIN_LIMIT_FILE)) return 0;
  // FALSE lets CopyFileW replace an existing file, since that was decided in CheckBeforeReplace.
  if (CopyFileW(s.text, target->text, FALSE)) return 1;
  // Fetched right after the failed call, before another API call can change it.
  const DWORD code = GetLastError();
  LogApiError(ctx, code, "CopyFile", 0);
  AddApiErrorInfo(ctx, code, "CopyFile");
  ctx->ErrorNumber = ERR_COPY_FAILED;
  return 0;
}

int MoveOneFile(BDS *ctx, const wchar_t *source, const LongPathBuffer *target) {
  const int go = CheckBeforeReplace(ctx, source, target, {ERR_MOVE_FROM, ERR_MOVE_SPACE, ERR_MOVE_FAILED});
  if (go <= 0) return go == 0;
  LongPathBuffer s;
  if (!LongPathSet(ctx, &s, source, PLAIN_LIMIT_FILE)) return 0;
  // Moving a file onto itself would delete it first.
  std::wstring fullSource, fullTarget;
  FullPathOf(ctx, s.text, fullSource);
  FullPathOf(ctx, target->text, fullTarget);
  // MoveFileW does not replace an existing file, so the target has to go first. The comparison
  // ignores case, so a move that changes only the case of a name leaves the file in place for
  // MoveFileW to rename. A target that did not exist makes the delete fail without consequence.
  if (lstrcmpiW(fullSource.c_str(), fullTarget.c_str()) != 0) DeleteFileW(target->text);
  if (MoveFileW(s.text, target->text)) return 1;
  const DWORD code = GetLastError();
  LogApiError(ctx, code, "FileMove", 0);
  AddApiErrorInfo(ctx, code, "FileMove");
  ctx->ErrorNumber = ERR_MOVE_FAILED;
  return 0;
}

// Works without a prompt, since the target keeps its content. Needs the buffer from
// TakeCopyBuffer, which FileCopy takes before the walk.
int AppendOneFile(BDS *ctx, const wchar_t *source, const LongPathBuffer *target) {
  if (!FileExistW(ctx, source, 0)) return ctx->ErrorNumber = ERR_APPEND_FROM, 0;
  if (!CheckCopySpace(ctx, source, target, true)) return ctx->ErrorNumber = ERR_APPEND_SPACE, 0;
  LongPathBuffer s;
  if (!LongPathSet(ctx, &s, source, PLAIN_LIMIT_FILE)) return 0;
  // Sharing reads only makes the open for writing below fail when source and target are the same
  // file, so an append cannot go on reading its own output.
  HANDLE in = CreateFileW(s.text, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (in == INVALID_HANDLE_VALUE) {
    LogApiError(ctx, GetLastError(), "FileAppend: open existing", 0);
    return ctx->ErrorNumber = ERR_APPEND_FROM, 0;
  }
  HANDLE out = CreateFileW(target->text, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) {
    LogApiError(ctx, GetLastError(), "FileAppend: open new", 0);
    CloseHandle(in);
    return ctx->ErrorNumber = ERR_APPEND_TO, 0;
  }
  // OPEN_ALWAYS creates a missing target and opens an existing one at its start; without this step
  // the old content would be overwritten.
  SetFilePointer(out, 0, nullptr, FILE_END);
  int answer = 1;
  for (;;) {
    DWORD got = 0, put = 0;
    if (!ReadFile(in, ctx->CopyBuffer, ctx->CopyBufferSize, &got, nullptr)) {
      LogApiError(ctx, GetLastError(), "FileAppend: read existing", 0);
      ctx->ErrorNumber = ERR_APPEND_IO;
      answer = 0;
      break;
    }
    if (!got) break;
    if (!WriteFile(out, ctx->CopyBuffer, got, &put, nullptr) || put != got) {
      LogApiError(ctx, GetLastError(), "FileAppend: write new", 0);
      ctx->ErrorNumber = ERR_APPEND_IO;
      answer = 0;
      break;
    }
  }
  CloseHandle(out);
  CloseHandle(in);
  return answer;
}

// argA is the completed mask and argB the resultants of FileCopy, not a plain int as in
// RenamePerFile; the caller and the step must agree on this.
int CopyMovePerFile(BDS *ctx, const wchar_t *path, const void *argA, void *argB, uint32_t id, uint32_t) {
  auto *result = static_cast<resultants *>(argB);
  LongPathBuffer target;
  if (!MapNameToMask(ctx, path, static_cast<const wchar_t *>(argA), &target)) {
    result->i = 0;
    return 0;
  }
  int done;
  if (id == ID_APPEND) done = AppendOneFile(ctx, path, &target);
  else if (id == ID_COPY || id == ID_COPY_ATTR) done = CopyOneFile(ctx, path, &target);
  else if (id == ID_MOVE || id == ID_MOVE_ATTR) done = MoveOneFile(ctx, path, &target);
  else done = 0;
  if (done && (id == ID_COPY_ATTR || id == ID_MOVE_ATTR) && !ctx->ErrorNumber && ctx->CopyAttributeText[0] &&
      LongPathExists(ctx, &target, 0)) {
    SetAttributeLetters(ctx, target.text, ctx->CopyAttributeText);
    // Setting the attributes is an extra: if it fails, the finished copy or move still counts and
    // its error is dropped.
    ctx->ErrorNumber = 0;
  }
  return done;
}

// When memory cannot be allocated or locked, WorkText2 becomes the buffer. CopyBufferHandle is
// then null, which tells FreeCopyBuffer that there is nothing to free.
void TakeCopyBuffer(BDS *ctx) {
  ctx->CopyBufferHandle = GlobalAlloc(GMEM_MOVEABLE, COPY_CHUNK);
  ctx->CopyBuffer = ctx->CopyBufferHandle ? static_cast<uint8_t *>(GlobalLock(ctx->CopyBufferHandle)) : nullptr;
  if (ctx->CopyBuffer) {
    ctx->CopyBufferSize = COPY_CHUNK;
    return;
  }
  if (ctx->CopyBufferHandle) GlobalFree(ctx->CopyBufferHandle);
  ctx->CopyBufferHandle = nullptr;
  ctx->CopyBuffer = reinterpret_cast<uint8_t *>(ctx->WorkText2);
  ctx->CopyBufferSize = SCRATCH_CHUNK;
}

// The pointer and size are cleared as well, so nothing can write through them once the block is
// gone.
void FreeCopyBuffer(BDS *ctx) {
  if (ctx->CopyBufferHandle) {
    GlobalUnlock(ctx->CopyBufferHandle);
    GlobalFree(ctx->CopyBufferHandle);
  }
  ctx->CopyBufferHandle = nullptr;
  ctx->CopyBuffer = nullptr;
  ctx->CopyBufferSize = 0;
}

// MoveFileW refuses an existing target, so a rename does not replace a file and needs no prompt.
int RenamePerFile(BDS *ctx, const wchar_t *path, const void *argA, void *argB, uint32_t, uint32_t) {
  auto *result = static_cast<int *>(argB);
  LongPathBuffer target, source;
  if (!MapNameToMask(ctx, path, static_cast<const wchar_t *>(argA), &target) ||
      !LongPathSet(ctx, &source, path, PLAIN_LIMIT_FILE)) {
    *result = 0;
    return 0;
  }
  if (MoveFileW(source.text, target.text)) return 1;
  const DWORD code = GetLastError();
  LogApiError(ctx, code, "FileRename", 0);
  AddApiErrorInfo(ctx, code, "FileRename");
  ctx->ErrorNumber = ERR_RENAME_FAILED;
  *result = 0;
  return 0;
}

// Shows a path (ANSI, system code page) in a message box with the given title.
int ShowPathBox(BDS *ctx, const wchar_t *path, const char *title) {
  // With -1 as the length, the count includes the terminator; 0 means the conversion failed, and
  // the box then shows an empty text.
  const int need = WideCharToMultiByte(CP_ACP, 0, path, -1, nullptr, 0, nullptr, nullptr);
  char *text = ctx->WorkText1;
  HGLOBAL block = nullptr;
  if (need > SCRATCH_TEXT) {
    block = GlobalAlloc(GMEM_FIXED, size_t(need));
    if (!block) return ctx->ErrorNumber = ERR_NO_MEMORY, 0;
    text = static_cast<char *>(block);
  }
  WideCharToMultiByte(CP_ACP, 0, path, -1, text, need > 0 ? need : 1, nullptr, nullptr);
  if (need <= 0) text[0] = 0;
  ReportMessage(ctx, ctx->HostWindow, text, title, MB_OK | MB_SETFOREGROUND);
  if (block) GlobalFree(block);
  return 1;
}

// Shows the path as the file-list engine delivers it, without touching the file.
int Eval1PerFile(BDS *ctx, const wchar_t *path, const void *, void *, uint32_t, uint32_t) {
  return ShowPathBox(ctx, path, "FileNameEval1");
}

// A trial run of a copy: maps the name and asks the same question, but then reports the decision
// instead of acting on it. Both Eval steps get a null argB and must leave it alone.
int Eval2PerFile(BDS *ctx, const wchar_t *path, const void *argA, void *, uint32_t, uint32_t) {
  LongPathBuffer target;
  if (!MapNameToMask(ctx, path, static_cast<const wchar_t *>(argA), &target)) return 0;
  const char *title;
  switch (ConfirmOverwrite(ctx, path, target.text)) {
    case 1: title = "FileNameEval2 File OverWritten"; break;
    case 0: title = "FileNameEval2 File Untouched"; break;
    case -2: title = "FileNameEval2 Source does not exist"; break;
    default: title = "FileNameEval2 User Selected Cancel"; break;
  }
  return ShowPathBox(ctx, target.text, title);
}

// The name shown in the prompt: the full path, or only name and extension when it is too long.
std::wstring PromptName(BDS *ctx, const wchar_t *path) {
  std::wstring full;
  FullPathOf(ctx, path, full);
  if (full.size() < 260) return full;
  wchar_t name[SPLIT_PART], ext[SPLIT_PART];
  SplitLongPathW(ctx, full.c_str(), nullptr, nullptr, name, ext);
  std::wstring shortName = name;
  // SplitLongPathW gives the extension without its dot.
  if (ext[0]) shortName += std::wstring(L".") + ext;
  return shortName;
}

// What the prompt shows, kept while it is up.
struct PromptTexts {
  BDS *ctx;
  std::wstring source, target;
  std::wstring sourceInfo, targetInfo;
};

// Control 0 stands for the dialog itself and sets its title. A text that cannot be loaded leaves
// the place empty.
void SetMessageText(BDS *ctx, HWND dialog, int control, uint32_t message) {
  wchar_t text[128];
  if (LoadMyStringW(ctx, LibraryInstance(), message, text, 128) <= 0) text[0] = 0;
  if (control) SetDlgItemTextW(dialog, control, text);
  else SetWindowTextW(dialog, text);
}

// FitPathToWindowW writes into the text it gets, so it works on a copy. c_str() is read up to the
// terminator written there, while the size of the string stays the old one.
void SetFittedName(BDS *ctx, HWND dialog, int control, const std::wstring &name) {
  std::wstring text = name;
  text.push_back(L'\0');
  FitPathToWindowW(ctx, GetDlgItem(dialog, control), text.data());
  SetDlgItemTextW(dialog, control, text.c_str());
}

void InitOverwriteDialog(BDS *ctx, HWND dialog, const PromptTexts &t) {
  CenterWindow(dialog);
  SetFittedName(ctx, dialog, IDC_WARN_SOURCE_NAME, t.source);
  SetFittedName(ctx, dialog, IDC_WARN_TARGET_NAME, t.target);
  SetDlgItemTextW(dialog, IDC_WARN_SOURCE_INFO, t.sourceInfo.c_str());
  SetDlgItemTextW(dialog, IDC_WARN_TARGET_INFO, t.targetInfo.c_str());
  // Pairs each control with the message it shows, so a new button needs a row here and a case in
  // AnswerOfButton.
  static const struct { int control; uint32_t message; } texts[] = {
      {IDC_WARN_REPLACE, MSG_REPLACE_FILE},    {IDC_WARN_WITH, MSG_WITH_FILE},
      {IDOK, MSG_OVERWRITE},                   {IDC_WARN_ALL, MSG_OVERWRITE_ALL},
      {IDC_WARN_NEWER, MSG_USE_NEWER},         {IDC_WARN_NEWER_ALL, MSG_USE_NEWER_ALL},
      {IDC_WARN_OLDER, MSG_USE_OLDER},         {IDC_WARN_OLDER_ALL, MSG_USE_OLDER_ALL},
      {IDC_WARN_SKIP, MSG_SKIP},               {IDCANCEL, MSG_CANCEL},
      {0, MSG_CONFIRM_REPLACE}};
  for (auto x : texts) SetMessageText(ctx, dialog, x.control, x.message);
  if (ctx->Sounds) PlaySystemSound(ctx, "SystemExclamation");
  if (ctx->OwnWindowActivateMethod >= 1) ForceForegroundA(ctx, dialog, 0);
}

// -1 means that the command is no answer and the dialog stays open. OverwriteProcW tests for a
// negative value, so an answer constant must not be negative.
int32_t AnswerOfButton(WPARAM command) {
  switch (LOWORD(command)) {
    case IDOK: return ANSWER_REPLACE;
    case IDCANCEL: return ANSWER_CANCELLED;
    case IDC_WARN_ALL: return ANSWER_REPLACE_ALL;
    case IDC_WARN_OLDER: return ANSWER_IF_OLDER;
    case IDC_WARN_SKIP: return ANSWER_SKIP;
    case IDC_WARN_NEWER: return ANSWER_IF_NOT_OLDER;
    case IDC_WARN_OLDER_ALL: return ANSWER_OLDER_ALL;
    case IDC_WARN_NEWER_ALL: return ANSWER_NOT_OLDER_ALL;
    default: return -1;
  }
}

}  // namespace

int PrepareTargetMask(BDS *ctx, const wchar_t *target, LongPathBuffer *out) {
  return CompleteMask(ctx, target ? target : L"", out);
}

// Drive, directory, name and extension are settled one after the other and appended to out.
// "C:\data\report.txt" under "D:\out\*.bak" gives "D:\out\report.bak". What the mask leaves open
// comes from the current directory and not from the source: with "C:\work" current, "*.bak" gives
// "C:\work\report.bak".
int MapNameToMask(BDS *ctx, const wchar_t *source, const wchar_t *mask, LongPathBuffer *out) {
  LongPathBuffer m, maskDir, current, currentDir, sourceDir;
  if (!CompleteMask(ctx, mask ? mask : L"", &m)) return 0;
  wchar_t maskDrive[3], maskName[SPLIT_PART], maskExt[SPLIT_PART];
  wchar_t sourceName[SPLIT_PART], sourceExt[SPLIT_PART], currentDrive[3];
  if (!SplitLongPathW(ctx, source ? source : L"", nullptr, &sourceDir, sourceName, sourceExt) ||
      !SplitLongPathW(ctx, m.text, maskDrive, &maskDir, maskName, maskExt) || !LongPathCurrentDir(ctx, &current))
    return 0;
  const size_t cn = wcslen(current.text);
  // Without the trailing backslash the split below would take the last directory for a file name.
  if ((!cn || current.text[cn - 1] != L'\\') && !LongPathAppend(ctx, &current, L"\\", PLAIN_LIMIT_FILE)) return 0;
  if (!SplitLongPathW(ctx, current.text, currentDrive, &currentDir, nullptr, nullptr)) return 0;
  out->text[0] = 0;
  // A server path has no drive to put in front; maskDir alone supplies the start of the target.
  if (IsServerPath(m.text)) {
    if (!LongPathAppend(ctx, out, maskDir.text, PLAIN_LIMIT_FILE)) return 0;
  } else {
    const wchar_t *drive = maskDrive[0] ? maskDrive : currentDrive;
    if (!LongPathAppend(ctx, out, drive, PLAIN_LIMIT_FILE)) return 0;
    if (maskDir.text[0]) {
      if (!LongPathAppend(ctx, out, maskDir.text, PLAIN_LIMIT_FILE)) return 0;
    } else if (drive[0] && UpperW(drive[0]) != UpperW(currentDrive[0])) {
      LongPathBuffer driveDir, dirPart;
      if (!GetDriveCurrentDirW(ctx, drive[0], &driveDir)) return 0;
      const size_t dn = wcslen(driveDir.text);
      if ((!dn || driveDir.text[dn - 1] != L'\\') && !LongPathAppend(ctx, &driveDir, L"\\", PLAIN_LIMIT_FILE)) return 0;
      if (!SplitLongPathW(ctx, driveDir.text, nullptr, &dirPart, nullptr, nullptr) ||
          !LongPathAppend(ctx, out, dirPart.text, PLAIN_LIMIT_FILE))
        return 0;
    } else if (!LongPathAppend(ctx, out, currentDir.text, PLAIN_LIMIT_FILE)) {
      return 0;
    }
  }
  return MapNamePartToMask(ctx, sourceName, maskName, out, false) &&
         MapNamePartToMask(ctx, sourceExt, maskExt, out, true);
}

// Answers 1 to replace, 0 to leave the file, -1 when cancelled and -2 when the source is missing.
// Answers for the whole list are settled before the prompt; the others hold for one file, and the
// next one is asked about again.
int ConfirmOverwrite(BDS *ctx, const wchar_t *source, const wchar_t *target) {
  // Comes before the times are read, so a copy without warning costs no lookups here and also does
  // not notice a missing source; CheckBeforeReplace tests for that first.
  if (ctx->CopyAnswer == ANSWER_REPLACE_ALL) return 1;
  if (ctx->CopyAnswer == ANSWER_CANCELLED) return -1;
  const int times = CompareFileTimesW(ctx, source, target);
  if (times == -1) return -2;
  // No target exists, so there is nothing to ask about.
  if (times == -2) return 1;
  if (ctx->CopyAnswer == ANSWER_NOT_OLDER_ALL) return times == 1;
  if (ctx->CopyAnswer == ANSWER_OLDER_ALL) return times == 0;

  PromptTexts t{ctx, PromptName(ctx, source), PromptName(ctx, target), {}, {}};
  char info[SCRATCH_TEXT];
  // Fetching the two info lines can set an error, which must not look like a failure of the copy,
  // so the number from before is put back.
  const uint16_t pending = ctx->ErrorNumber;
  FormatFileInfoLineW(ctx, source, info, sizeof info, 1);
  t.sourceInfo = AnsiToWide(ctx, info);
  FormatFileInfoLineW(ctx, target, info, sizeof info, 1);
  t.targetInfo = AnsiToWide(ctx, info);
  ctx->ErrorNumber = pending;
  if (ctx->NoDialogMode) {
    // Nobody can answer in the background: as when the dialog cannot be shown.
    ctx->CopyAnswer = ANSWER_CANCELLED;
  } else {
    const int previous = SuspendIgnoreInput(ctx, 1);
    if (ctx->ScriptWindow) ForceForegroundA(ctx, ctx->ScriptWindow, 0);
    // Hands over the address of a local, which holds because the call returns only after the
    // dialog has ended.
    const INT_PTR shown = MyDialogBoxParamW(ctx, LibraryInstance(), L"FILEWARN", ctx->HostWindow, OverwriteProcW,
                                            reinterpret_cast<LPARAM>(&t));
    // -1 means the dialog could not be created. Taking that as cancelled keeps a file from being
    // replaced without consent.
    if (shown == -1) ctx->CopyAnswer = ANSWER_CANCELLED;
    SuspendIgnoreInput(ctx, previous);
    PumpMessages(ctx);
    if (ctx->CurrentCursor) SetCursor(ctx->CurrentCursor);
  }
  // times is 1 when the source is not older than the target, so the two "not older" answers
  // replace on 1 and the two "older" ones on 0. Skip lands in the default and leaves the file.
  switch (ctx->CopyAnswer) {
    case ANSWER_REPLACE:
    case ANSWER_REPLACE_ALL: return 1;
    case ANSWER_CANCELLED: return -1;
    case ANSWER_IF_NOT_OLDER:
    case ANSWER_NOT_OLDER_ALL: return times == 1;
    case ANSWER_IF_OLDER:
    case ANSWER_OLDER_ALL: return times == 0;
    default: return 0;
  }
}

// Passes the user's choice to ConfirmOverwrite through CopyAnswer. Until a button that has an
// answer is pressed, messages other than the first are left to the dialog manager.
extern "C" INT_PTR CALLBACK OverwriteProcW(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_INITDIALOG) {
    auto *t = reinterpret_cast<PromptTexts *>(lp);
    // lp arrives with this message alone, so it is stored for the button click later.
    SetWindowLongPtrW(dialog, DWLP_USER, lp);
    DlgPointLookup(dialog, reinterpret_cast<intptr_t>(t->ctx));
    // Its names are laid out in strings; no exception may unwind into the dialog manager.
    NoThrow(t->ctx, 0, [&] {
      InitOverwriteDialog(t->ctx, dialog, *t);
      return 0;
    });
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  const int32_t answer = AnswerOfButton(wp);
  if (answer < 0) return FALSE;
  // A dialog without an owner has no entry in the window/context table.
  auto *t = reinterpret_cast<PromptTexts *>(GetWindowLongPtrW(dialog, DWLP_USER));
  BDS *ctx = t ? t->ctx : DlgPointLookup(dialog, DLGPOINT_LOOKUP_SILENT);
  if (ctx) ctx->CopyAnswer = answer;
  DlgPointLookup(dialog, DLGPOINT_END);
  EndDialog(dialog, answer);
  return TRUE;
}

// Shortens a text in place by cutting around its middle, so that the drive and the file name
// survive longest. Answers 1 when it changed the text, and 0 when the text fits already, cannot be
// made to fit or cannot be measured.
int FitPathToWindowW(BDS *, HWND window, wchar_t *text) {
  RECT r;
  if (!window || !text || !GetClientRect(window, &r)) return 0;
  HDC dc = GetDC(window);
  if (!dc) return 0;
  // The width depends on the font, so the control's own one is selected for measuring, and the old
  // one is put back before the DC is released.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(window, WM_GETFONT, 0, 0)));
  auto width = [&](const std::wstring &s) {
    SIZE e = {};
    GetTextExtentPoint32W(dc, s.c_str(), int(s.size()), &e);
    return e.cx;
  };
  int answer = 0;
  std::wstring all = text;
  if (width(all) > r.right) {
    // "abcdefgh" splits into "abcd" and "efgh" and is tried as "abc...efgh", "abc...fgh",
    // "ab...fgh" and so on, until the width fits.
    std::wstring head = all.substr(0, (all.size() + 1) / 2), tail = all.substr((all.size() + 1) / 2);
    bool cutHead = true;
    while (!head.empty()) {
      if (cutHead) head.pop_back();
      else if (!tail.empty()) tail.erase(0, 1);
      cutHead = !cutHead;
      const std::wstring shortened = head + L"..." + tail;
      if (width(shortened) <= r.right) {
        wcscpy(text, shortened.c_str());
        answer = 1;
        break;
      }
    }
  }
  SelectObject(dc, old);
  ReleaseDC(window, dc);
  return answer;
}

// Judges the last part of the path by form alone, ignoring case: COM1 to COM9, LPT1 to LPT9, and
// USB with three digits. "C:\work\lpt1" is a port; "COM10" and "COM1.txt" are not. On a match,
// name points into path.
int IsPortDeviceName(BDS *, const wchar_t *path, const wchar_t **name) {
  if (!path) return 0;
  const wchar_t *base = path;
  for (const wchar_t *p = path; *p; ++p)
    if (*p == L'\\' || *p == L'/' || *p == L':') base = p + 1;
  const size_t n = wcslen(base);
  auto is = [&](const wchar_t *prefix) { return _wcsnicmp(base, prefix, 3) == 0; };
  auto digit = [](wchar_t c, wchar_t low) { return c >= low && c <= L'9'; };
  const bool port = (n == 4 && (is(L"COM") || is(L"LPT")) && digit(base[3], L'1')) ||
                    (n == 6 && is(L"USB") && digit(base[3], L'0') && digit(base[4], L'0') && digit(base[5], L'0'));
  if (port && name) *name = base;
  return port;
}

int FileCopy(BDS *ctx, uint32_t id, const wchar_t *list, const wchar_t *target, int32_t warning) {
  // A prompt cannot be answered in this mode, so a call that asks for one is refused before a file
  // is touched.
  if (warning && ctx->NoDialogMode) {
    ctx->ErrorNumber = ERR_COPY_WARNING_BACKGROUND;
    return 0;
  }
  LongPathBuffer mask;
  if (!PrepareTargetMask(ctx, target, &mask)) return 0;
  resultants result = {};
  result.i = 1;
  // Replaces whatever answer an earlier call left behind. Without warning it begins as "replace
  // all", so ConfirmOverwrite answers at once.
  ctx->CopyAnswer = warning ? ANSWER_ASK : ANSWER_REPLACE_ALL;
  if (id == ID_APPEND) TakeCopyBuffer(ctx);
  // The engine writes into the list during the walk, so it gets a copy.
  std::wstring files = list ? list : L"";
  ForEachFileInList(ctx, files.data(), mask.text, &result, id, 0, &CopyMovePerFile, 0);
  if (id == ID_APPEND) FreeCopyBuffer(ctx);
  return result.i;
}

int FileCopyAttr(BDS *ctx, uint32_t id, const wchar_t *list, const wchar_t *target, int32_t warning,
                 const char *attributes) {
  // At most eight letters and the terminator are kept. The text must be in place before FileCopy
  // runs, because CopyMovePerFile reads it from the context; it is emptied again afterwards.
  lstrcpynA(ctx->CopyAttributeText, attributes ? attributes : "", 9);
  const int answer = FileCopy(ctx, id, list, target, warning);
  ctx->CopyAttributeText[0] = 0;
  return answer;
}

int FileRename(BDS *ctx, const wchar_t *list, const wchar_t *target) {
  LongPathBuffer mask;
  if (!PrepareTargetMask(ctx, target, &mask)) return 0;
  int result = 1;
  std::wstring files = list ? list : L"";
  ForEachFileInList(ctx, files.data(), mask.text, &result, ID_RENAME, 0, &RenamePerFile, 0);
  return result;
}

int FileMapName(BDS *ctx, resultants *result, const wchar_t *name, const wchar_t *mask) {
  LongPathBuffer out;
  if (!MapNameToMask(ctx, name, mask, &out)) {
    // Replaces whatever error the mapping set, so the script sees one number for each way it can
    // fail.
    ctx->ErrorNumber = ERR_MAP_NAME;
    return 0;
  }
  return SetResultText<wchar_t>(ctx, result, out.text);
}

void FileNameEval1(BDS *ctx, const wchar_t *list) {
  std::wstring files = list ? list : L"";
  ForEachFileInList(ctx, files.data(), nullptr, nullptr, ID_EVAL1, 0, &Eval1PerFile, 0);
}

void FileNameEval2(BDS *ctx, const wchar_t *list, const wchar_t *target) {
  LongPathBuffer mask;
  if (!PrepareTargetMask(ctx, target, &mask)) return;
  // Without this an answer left by an earlier copy, such as "replace all", would settle the trial
  // run with no prompt.
  ctx->CopyAnswer = ANSWER_ASK;
  std::wstring files = list ? list : L"";
  ForEachFileInList(ctx, files.data(), mask.text, nullptr, ID_EVAL2, 0, &Eval2PerFile, 0);
}
