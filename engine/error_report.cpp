/*
 * Reports script run-time errors in a dialog or, in no-dialog mode, in the error log, and tells
 * the caller whether the script goes on. ShowRunTimeError fills the text fields of the context,
 * then ErrorMsgProc and InitErrorDialog show them, so those fields and BrowserFound must be set
 * before the dialog opens. Extra details gather beforehand in the MoreErrorInfo block, which the
 * dialog offers behind a button that stays disabled while there is no block. From the same dialog
 * the user can open a traceback window, or leave for the support page, which is opened once the
 * dialog has closed.
 */
#include "engine/error_report.h"
#include "engine/builtin_calls.h"
#include "engine/callback_table.h"
#include "engine/dialog_calls.h"
#include "engine/error_numbers.h"
#include "engine/host_calls.h"
#include "engine/message_pump.h"
#include "engine/messages.h"
#include "engine/script_loading.h"
#include "engine/user_functions.h"
#include <commctrl.h>
#include <shellapi.h>
#include <cstdio>
#include <cstring>

namespace {

constexpr int MORE_INFO_SIZE = 1025;
// Longest text kept in the block, without its terminator; the terminator then sits at index 1023
// at the latest, inside the 1025 bytes allocated.
constexpr int MORE_INFO_MAX = 1023;
const char MORE_INFO_SEPARATOR[] = "\n\n----------------------------------------\n\xA0\n";

// Adds one entry to the log: time and script window title, caption, text, and an <HR> line as the
// divider between entries. A null or empty caption or text is left out.
void AppendLog(BDS *ctx, const char *text, const char *caption) {
  // Readers may follow the log while it is written, and its owner may hold it open to be deleted
  // when it closes; a second writer is still refused.
  HANDLE f = CreateFileA(ctx->ErrorLogPath, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  // A log that cannot be opened drops the entry silently; the caller gets no sign of it.
  if (f == INVALID_HANDLE_VALUE) return;
  // OPEN_ALWAYS keeps an existing file's contents but starts at offset 0, so without this move the
  // entry would overwrite the oldest ones.
  SetFilePointer(f, 0, nullptr, FILE_END);
  SYSTEMTIME t;
  GetLocalTime(&t);
  char title[501] = {};
  if (ctx->ScriptWindow) GetWindowTextA(ctx->ScriptWindow, title, sizeof title);
  char head[700];
  // The result serves as the byte count for WriteFile, so head must never be cut: the title has at
  // most 500 characters and the rest of the line takes 24, well below 700.
  int n = snprintf(head, sizeof head, "%02d/%02d/%02d  %02d:%02d:%02d  %s\r\n\r\n", t.wMonth, t.wDay, t.wYear % 100,
                   t.wHour, t.wMinute, t.wSecond, title);
  DWORD w;
  WriteFile(f, head, n, &w, nullptr);
  if (caption && *caption) {
    WriteFile(f, caption, DWORD(strlen(caption)), &w, nullptr);
    WriteFile(f, "\r\n", 2, &w, nullptr);
  }
  WriteFile(f, "\r\n", 2, &w, nullptr);
  if (text && *text) {
    WriteFile(f, text, DWORD(strlen(text)), &w, nullptr);
    WriteFile(f, "\r\n", 2, &w, nullptr);
  }
  WriteFile(f, "\r\n<HR>\r\n\r\n", 10, &w, nullptr);
  CloseHandle(f);
}

}  // namespace

int ReportMessage(BDS *ctx, HWND owner, const char *text, const char *caption, UINT style) {
  // Here no box appears, so an empty text or caption leaves the last recorded one in place. The
  // answer 2 has the value of IDCANCEL, which makes ShowRunTimeError stop the script, as nobody
  // can choose to continue.
  if (ctx && ctx->NoDialogMode) {
    if (text && *text) lstrcpynA(ctx->LastMessageText, text, SCRATCH_TEXT);
    if (caption && *caption) lstrcpynA(ctx->LastMessageCaption, caption, SCRATCH_TEXT);
    if (ctx->ErrorLogPath[0]) AppendLog(ctx, text, caption);
    return 2;
  }
  if (ctx && ctx->ScriptWindow) ForceForegroundA(ctx, ctx->ScriptWindow, 0);
  // The former setting is kept and put back after the box, so that nested calls, such as a box
  // opened from the error dialog, do not end the outer suspension. Without a context there is
  // nothing to suspend, and -1 is never used.
  int previous = ctx ? SuspendIgnoreInput(ctx, 1) : -1;
  int answer = MyMessageBoxA(ctx, owner, text, caption, style);
  if (ctx) SuspendIgnoreInput(ctx, previous);
  return answer;
}

// Adds a text to the block in MoreErrorInfo, which is created on the first call and belongs to the
// context until FreeMoreErrorInfo. Later texts follow a separator; whatever goes beyond 1023
// characters is dropped.
void AddMoreErrorInfoA(BDS *ctx, const char *text) {
  if (!ctx || !text) return;
  bool fresh = !ctx->MoreErrorInfo;
  if (fresh) {
    ctx->MoreErrorInfo = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, MORE_INFO_SIZE);
    if (!ctx->MoreErrorInfo) return;
  }
  char *p = static_cast<char *>(GlobalLock(ctx->MoreErrorInfo));
  if (!p) return;
  // The limit passed for the separator counts its terminator: with 1000 characters present it is
  // 24, so 23 more fit and the total is 1023. A full block gives 1, which writes just the
  // terminator.
  if (fresh) p[0] = 0;
  else lstrcpynA(p + strlen(p), MORE_INFO_SEPARATOR, int(MORE_INFO_MAX + 1 - strlen(p)));
  // Append, cutting the whole at MORE_INFO_MAX characters without splitting a double-byte pair.
  size_t len = strlen(p);
  const char *s = text;
  while (*s) {
    const char *next = CharNextA(s);
    size_t n = size_t(next - s);
    if (len + n > MORE_INFO_MAX) break;
    memcpy(p + len, s, n);
    len += n;
    s = next;
  }
  // The copy loop has overwritten the old terminator, and memcpy adds none.
  p[len] = 0;
  GlobalUnlock(ctx->MoreErrorInfo);
}

// Converts to the ANSI code page and hands over to AddMoreErrorInfoA, which does the cutting. The
// buffer allows two bytes for each of 1025 characters.
void AddMoreErrorInfoW(BDS *ctx, const wchar_t *text) {
  if (!text) return;
  char buf[MORE_INFO_SIZE * 2];
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, buf, sizeof buf, nullptr, nullptr);
  // After a failed conversion the buffer's contents cannot be relied on, so an empty text is
  // passed on.
  if (n <= 0) buf[0] = 0;
  buf[sizeof buf - 1] = 0;
  AddMoreErrorInfoA(ctx, buf);
}

// Adds a system error code to the extra information; code 0 means no error and adds nothing. With
// the built-in wording, code 5 and operation "Open" give "Open error:", a blank line and "System
// error code 5".
void AddApiErrorInfo(BDS *ctx, DWORD code, const char *operation) {
  if (!code) return;
  char fmt[256], msg[300], all[600];
  if (!LoadMyString(ctx, MSG_SYSTEM_ERROR_CODE, fmt, sizeof fmt)) lstrcpyA(fmt, "System error code %d");
  // The loaded message is itself the printf format, so its wording must hold no conversion other
  // than a single one for an int.
  snprintf(msg, sizeof msg, fmt, int(code));
  snprintf(all, sizeof all, "%s error:\n\n     %s", operation ? operation : "", msg);
  AddMoreErrorInfoA(ctx, all);
}

// Unlike AddApiErrorInfo, this records a code of 0 too. The settings value holds just the latest
// call, for example "5 (Open)". Codes from 0x80000000 up print as negative numbers, since long has
// 32 bits on Windows.
void LogApiError(BDS *ctx, DWORD code, const char *operation, int alsoAppend) {
  char value[400];
  snprintf(value, sizeof value, "%ld (%s)", long(code), operation ? operation : "");
  WriteSettingsIni(ctx, "KVRUN64I", "LastError", value);
  if (alsoAppend) {
    char all[400];
    snprintf(all, sizeof all, "%s error:\n\n    %ld", operation ? operation : "", long(code));
    AddMoreErrorInfoA(ctx, all);
  }
}

void FreeMoreErrorInfo(BDS *ctx) {
  if (ctx->MoreErrorInfo) GlobalFree(ctx->MoreErrorInfo);
  // The null handle makes the next AddMoreErrorInfoA start a new block without a separator, and
  // keeps the dialog's button disabled until then.
  ctx->MoreErrorInfo = nullptr;
}

namespace {

constexpr int TEXT_SIZE = SCRATCH_TEXT;
constexpr int BROWSER_SIZE = 260;

// Dialog controls of ERRORMSG and ERRORMSGB.
enum : int {
  // Control numbers need to be unique only within one dialog: IDC_STACK_LIST is in the STACKINFO
  // template, so it can share 101 with IDC_SOURCE_FILE.
  IDC_ERROR_LABEL = 100, IDC_SOURCE_FILE = 101, IDC_ERROR_TEXT = 102, IDC_LINE_INFO = 110,
  IDC_FILE_INFO = 111, IDC_DETAIL = 120, IDC_VERSION = 130, IDC_MORE_INFO = 131, IDC_TRACEBACK = 132,
  IDC_STACK_LIST = 101,
};

// A message that cannot be loaded becomes an empty text, so callers can append to the buffer or
// show it without a check.
void Message(BDS *ctx, uint32_t id, char *buf, uint32_t size) {
  if (!LoadMyString(ctx, id, buf, size)) buf[0] = 0;
}

// Appends to a bounded text.
void Append(char *buf, size_t size, const char *text) {
  size_t len = strlen(buf);
  if (len + 1 < size) lstrcpynA(buf + len, text, int(size - len));
}

// Shortens the text with "..." in its middle until it fits the control's width. Halves of the
// text lose a character each in turn; a text that cannot be made to fit stays as it was.
void FitTextToControl(HWND control, char *text, size_t size) {
  RECT r;
  if (!control || !GetClientRect(control, &r)) return;
  HDC dc = GetDC(control);
  if (!dc) return;
  // Text is measured in the control's own font, because a fresh device context has the system font
  // selected and would give other widths.
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(control, WM_GETFONT, 0, 0)));
  auto width = [&](const char *s, int n) {
    SIZE e = {};
    GetTextExtentPoint32A(dc, s, n, &e);
    return e.cx;
  };
  int len = int(strlen(text));
  if (width(text, len) > r.right) {
    char head[TEXT_SIZE], tail[TEXT_SIZE];
    // For "abcdefgh" the halves are "abcd" and "efgh"; the loop tries "abcd...efgh", "abc...efgh",
    // "abc...fgh" and so on. An odd length gives the extra character to the head.
    int headLen = (len + 1) / 2;
    lstrcpynA(head, text, headLen + 1);
    lstrcpynA(tail, text + headLen, sizeof tail);
    const char *tailStart = tail;
    bool trimHead = true;
    for (;;) {
      // The head is used up without a fit; text has not been touched so far and stays whole.
      if (headLen == 0) break;
      char joined[TEXT_SIZE * 2 + 4];
      snprintf(joined, sizeof joined, "%.*s...%s", headLen, head, tailStart);
      if (width(joined, int(strlen(joined))) <= r.right) {
        lstrcpynA(text, joined, int(size));
        break;
      }
      // CharPrevA and CharNextA step over double-byte characters as a unit, so trimming does not
      // leave half of one at the cut.
      if (trimHead || !*tailStart) headLen = int(CharPrevA(head, head + headLen) - head);
      else tailStart = CharNextA(tailStart);
      trimHead = !trimHead;
    }
  }
  // The old font must be selected again before the device context is released; the control still
  // owns its font.
  SelectObject(dc, old);
  ReleaseDC(control, dc);
}

// " of Routine "name"" style tail naming the current user function.
void AppendRoutine(BDS *ctx, char *buf, size_t size, const UdfRecord *udf) {
  char word[64];
  Message(ctx, MSG_ROUTINE, word, sizeof word);
  Append(buf, size, word);
  Append(buf, size, " \"");
  Append(buf, size, udf->name);
  Append(buf, size, "\"");
}

// Fills two fields of the dialog with line, file and routine, and keeps line and file in
// ErrorLineText and ErrorSourceText. The flag from GetSourceLineInfo sets the arrangement: other
// than -1, the line is given within the file and the routine goes to the second field; at -1, the
// line is given within the routine and the file goes second. Without a current line both fields
// are blank.
void SetLineAndFileInfo(BDS *ctx, HWND dialog) {
  char file[SOURCE_NAME_MAX + 1] = {};
  int32_t flag = -1;
  int line = 0;
  if (ctx->LineOffset >= 0 && ctx->LastLineScript) {
    int64_t inFunction = 0;
    line = GetSourceLineInfo(ctx, ctx->LastLineScript, uint64_t(ctx->LineOffset), file, sizeof file, nullptr, 0,
                             &inFunction, &flag, ctx->LastLineFunction, ctx->LastLineFunction != NO_SLOT);
  }
  // Cleared first, so that the line of an earlier error does not remain when this one has none.
  ctx->ErrorLineText[0] = 0;
  if (line) snprintf(ctx->ErrorLineText, sizeof ctx->ErrorLineText, "%d", line);
  lstrcpynA(ctx->ErrorSourceText, file, sizeof ctx->ErrorSourceText);
  const UdfRecord *udf = CurrentFunction(ctx);
  char of[64], in[64];
  Message(ctx, MSG_WORD_OF, of, sizeof of);
  Message(ctx, MSG_WORD_IN, in, sizeof in);

  char text[TEXT_SIZE] = {};
  if (line) {
    Message(ctx, flag == 0 ? MSG_NEAR_LINE : MSG_ON_LINE, text, sizeof text);
    Append(text, sizeof text, " ");
    Append(text, sizeof text, ctx->ErrorLineText);
    if (flag != -1 && file[0]) {
      Append(text, sizeof text, " ");
      Append(text, sizeof text, of);
      Append(text, sizeof text, " ");
      Append(text, sizeof text, file);
      FitTextToControl(GetDlgItem(dialog, IDC_LINE_INFO), text, sizeof text);
    } else if (flag == -1 && udf) {
      Append(text, sizeof text, " ");
      Append(text, sizeof text, of);
      Append(text, sizeof text, " ");
      AppendRoutine(ctx, text, sizeof text, udf);
    }
  } else if (file[0]) {
    snprintf(text, sizeof text, "%s %s", in, file);
    FitTextToControl(GetDlgItem(dialog, IDC_LINE_INFO), text, sizeof text);
  }
  SetDlgItemTextA(dialog, IDC_LINE_INFO, text);

  // The buffer is used again for the second field and must be emptied, or the first field's text
  // would show twice when neither case applies.
  text[0] = 0;
  if (flag == -1 && file[0]) {
    snprintf(text, sizeof text, "%s %s", in, file);
    FitTextToControl(GetDlgItem(dialog, IDC_FILE_INFO), text, sizeof text);
  } else if (flag != -1 && udf) {
    snprintf(text, sizeof text, "%s ", in);
    AppendRoutine(ctx, text, sizeof text, udf);
  }
  SetDlgItemTextA(dialog, IDC_FILE_INFO, text);
}

void InitErrorDialog(BDS *ctx, HWND dialog) {
  DlgPointLookup(dialog, reinterpret_cast<intptr_t>(ctx));
  // The presence of an IDCANCEL button tells the two templates apart. With it, OK is captioned as
  // continue and Cancel as exit; without it there is no choice to offer and the usual button names
  // apply.
  bool withContinue = GetDlgItem(dialog, IDCANCEL) != nullptr;
  char label[256], text[TEXT_SIZE], title[501] = {};
  Message(ctx, MSG_ERROR_LABEL, label, sizeof label);
  if (ctx->ScriptWindow) GetWindowTextA(ctx->ScriptWindow, title, sizeof title);
  snprintf(text, sizeof text, "%s  %s", label, title);
  SetWindowTextA(dialog, text);
  SetDlgItemTextA(dialog, IDC_ERROR_LABEL, label);
  SetDlgItemTextA(dialog, IDC_SOURCE_FILE, ctx->SourceFileName);
  SetDlgItemTextA(dialog, IDC_ERROR_TEXT, ctx->ErrorText);
  SetLineAndFileInfo(ctx, dialog);
  SetDlgItemTextA(dialog, IDC_DETAIL, ctx->DetailText);
  char version[128];
  Message(ctx, MSG_VERSION_LABEL, text, 256);
  Message(ctx, MSG_VERSION, version, sizeof version);
  Append(text, sizeof text, " ");
  Append(text, sizeof text, version);
  SetDlgItemTextA(dialog, IDC_VERSION, text);
  static const struct { int control; uint32_t message; } captions[] = {
      {IDC_MORE_INFO, MSG_MORE_ERROR_INFO}, {IDC_TRACEBACK, MSG_TRACEBACK}, {ID_SUPPORT_PAGE, MSG_SUPPORT_PAGE}};
  for (auto c : captions) {
    Message(ctx, c.message, text, sizeof text);
    SetDlgItemTextA(dialog, c.control, text);
  }
  if (withContinue) {
    Message(ctx, MSG_CONTINUE, text, sizeof text);
    SetDlgItemTextA(dialog, IDOK, text);
    Message(ctx, MSG_EXIT, text, sizeof text);
    SetDlgItemTextA(dialog, IDCANCEL, text);
  } else {
    ApplyButtonNamesA(ctx, dialog);
  }
  // BrowserFound comes from ShowRunTimeError, which looks for a browser before it opens this
  // dialog.
  if (!ctx->BrowserFound) ShowWindow(GetDlgItem(dialog, ID_SUPPORT_PAGE), SW_HIDE);
  if (!ctx->MoreErrorInfo) EnableWindow(GetDlgItem(dialog, IDC_MORE_INFO), FALSE);
  CenterWindow(dialog);
  if (ctx->OwnWindowActivateMethod > 0) ForceForegroundA(ctx, dialog, 0);
  SetFocus(GetDlgItem(dialog, IDOK));
}

void ShowMoreErrorInfo(BDS *ctx, HWND dialog) {
  if (!ctx->MoreErrorInfo) return;
  const char *info = static_cast<const char *>(GlobalLock(ctx->MoreErrorInfo));
  if (!info) return;
  char text[1025], caption[256];
  // A copy is shown, so the block is unlocked before the message box starts its own message loop
  // and is not held while the user reads.
  lstrcpynA(text, info, sizeof text);
  GlobalUnlock(ctx->MoreErrorInfo);
  Message(ctx, MSG_MORE_ERROR_INFO_CAPTION, caption, sizeof caption);
  MyMessageBoxA(ctx, dialog, text, caption, MB_ICONEXCLAMATION | MB_SETFOREGROUND);
}

void ShowTraceback(BDS *ctx, HWND dialog) {
  // The list-view class has to be registered before the dialog is created, since a template naming
  // an unknown control class fails to open.
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&icc);
  int previous = SuspendIgnoreInput(ctx, 1);
  if (ctx->ScriptWindow) ForceForegroundA(ctx, ctx->ScriptWindow, 0);
  MyDialogBoxParamA(ctx, LibraryInstance(), "STACKINFO", ctx->HostWindow, TracebackDlgProc,
                    reinterpret_cast<LPARAM>(ctx));
  // The traceback brought the script's window forward, so the error dialog, still open and
  // waiting, is raised again.
  ForceForegroundA(ctx, dialog, 0);
  SuspendIgnoreInput(ctx, previous);
}

// Width of a "W" in the dialog's font, the unit for the traceback's columns; 16 pixels stand in
// when it cannot be measured. At 10 pixels the "Type" column starts 140 wide.
int LetterWidth(HWND dialog) {
  HDC dc = GetDC(dialog);
  if (!dc) return 16;
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(dialog, WM_GETFONT, 0, 0)));
  SIZE e = {};
  BOOL ok = GetTextExtentPoint32A(dc, "W", 1, &e);
  SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  return ok && e.cx > 0 ? int(e.cx) : 16;
}

void InitTraceback(BDS *ctx, HWND dialog) {
  char text[TEXT_SIZE];
  Message(ctx, MSG_TRACEBACK_CAPTION, text, sizeof text);
  SetWindowTextA(dialog, text);
  HWND list = GetDlgItem(dialog, IDC_STACK_LIST);
  int w = LetterWidth(dialog);
  static const struct { const char *title; int letters; } columns[] = {
      {"#", 3}, {"Type", 14}, {"Line#", 6}, {"Error Line", 32}, {"Source File", 256}};
  // The bound must follow the table above, and the width calls below refer to columns by their
  // index, so a column added or moved needs changes in all three places.
  for (int i = 0; i < 5; ++i) {
    LVCOLUMNA c = {};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    c.pszText = const_cast<char *>(columns[i].title);
    c.cx = columns[i].letters * w;
    c.iSubItem = i;
    SendMessageA(list, LVM_INSERTCOLUMNA, WPARAM(i), reinterpret_cast<LPARAM>(&c));
  }
  // Rows go in before the widths are set, because LVSCW_AUTOSIZE measures the items present. The
  // last column uses the header variant, which stretches it over the remaining width of the list.
  AddTracebackRows(ctx, list);
  SendMessageA(list, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE);
  SendMessageA(list, LVM_SETCOLUMNWIDTH, 3, LVSCW_AUTOSIZE);
  SendMessageA(list, LVM_SETCOLUMNWIDTH, 4, LVSCW_AUTOSIZE_USEHEADER);
  ApplyButtonNamesA(ctx, dialog);
  CenterWindow(dialog);
  if (ctx->Sounds) PlaySystemSound(ctx, "SystemAsterisk");
  if (ctx->OwnWindowActivateMethod >= 1) ForceForegroundA(ctx, dialog, 0);
  SetFocus(GetDlgItem(dialog, IDOK));
}

// Reads the default value of a key under HKEY_CLASSES_ROOT. A missing key, an empty value and one
// too long for the buffer all count as not found.
bool ReadClassCommand(const char *key, char *out, LONG size) {
  LONG len = size;
  out[0] = 0;
  return RegQueryValueA(HKEY_CLASSES_ROOT, key, out, &len) == ERROR_SUCCESS && out[0];
}

// The folder for the temporary internet shortcut, with its backslash.
void ShortcutFolder(char *out, DWORD size) {
  out[0] = 0;
  const char *names[] = {"TMP", "TEMP", "HOMEPATH"};
  bool found = false;
  for (const char *n : names) {
    DWORD got = GetEnvironmentVariableA(n, out, size);
    // On success the call returns the length without the terminator, and for a short buffer the
    // size needed, so a result of size or more means nothing usable was stored. A variable that is
    // missing or empty gives 0, and the next name is tried.
    if (got && got < size) {
      found = true;
      break;
    }
  }
  if (!found && !GetWindowsDirectoryA(out, size)) out[0] = 0;
  size_t len = strlen(out);
  if (len && out[len - 1] != '\\' && len + 1 < size) lstrcatA(out, "\\");
}

// Last resort of OpenWebPage: writes a temporary internet shortcut, has the shell open it, and
// waits for the started process to end. It answers 1 only if the shell handed back a process to
// wait for.
int OpenThroughShortcut(BDS *ctx, const char *address) {
  // The folder takes at most 259 characters with its backslash and the file name 12, so with the
  // terminator 272 of the 280 bytes are used.
  char path[MAX_PATH + 20];
  ShortcutFolder(path, MAX_PATH);
  lstrcatA(path, "$PLMTEMP.URL");
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return 0;
  DWORD w;
  const char head[] = "[InternetShortcut]\r\nURL=";
  WriteFile(f, head, DWORD(sizeof head - 1), &w, nullptr);
  WriteFile(f, address, DWORD(strlen(address)), &w, nullptr);
  // The file was opened without sharing, so it must be closed before the shell can read it.
  CloseHandle(f);
  SHELLEXECUTEINFOA info = {};
  info.cbSize = sizeof info;
  // The first flag asks for the process handle, which this function then has to close; the second
  // keeps the shell from showing its own error box.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.hwnd = ctx->HostWindow;
  info.lpFile = path;
  info.nShow = SW_SHOW;
  int answer = 0;
  if (ShellExecuteExA(&info) && info.hProcess) {
    // The wait runs in slices of 20 ms with messages pumped in between, so windows of this thread
    // keep responding, and TerminateFlag can end it early.
    WaitForInputIdle(info.hProcess, DWORD(ctx->InputIdleTimeout));
    while (WaitForSingleObject(info.hProcess, 20) == WAIT_TIMEOUT && !ctx->TerminateFlag) PumpMessages(ctx);
    CloseHandle(info.hProcess);
    answer = 1;
  }
  // Deleted only after the wait, because the started program may still be reading the shortcut.
  DeleteFileA(path);
  return answer;
}

}  // namespace

int ShowRunTimeError(BDS *ctx, HWND owner, uint32_t messageId, uint32_t errorNumber, int severity) {
  if (!owner) owner = ctx->HostWindow;
  // Recorded ahead of the early return, so a minor error passed over under ERRORMODE_OFF can still
  // be looked up, although ErrorNumber is cleared.
  ctx->LastErrorNumber = errorNumber;
  if (ctx->ErrorMode == ERRORMODE_OFF && severity == SEVERITY_MINOR) {
    ctx->ErrorNumber = 0;
    return 1;
  }
  // Numbers up to 99 load nothing and leave DetailText and ErrorText as the caller prepared them.
  if (messageId > 99) Message(ctx, messageId, ctx->DetailText, SCRATCH_TEXT);
  if (errorNumber > 99) {
    char message[TEXT_SIZE];
    Message(ctx, errorNumber, message, sizeof message);
    snprintf(ctx->ErrorText, SCRATCH_TEXT, "%u:  %s", errorNumber, message);
  }
  // Under ERRORMODE_CANCEL even a minor error gets the template for fatal ones, as the script
  // stops whatever the user answers.
  bool fatalBox = ctx->ErrorMode == ERRORMODE_CANCEL || severity == SEVERITY_FATAL;
  const char *templateName = fatalBox ? "ERRORMSG" : "ERRORMSGB";
  UINT style = fatalBox ? MB_ICONHAND | MB_SETFOREGROUND : MB_ICONEXCLAMATION | MB_OKCANCEL | MB_SETFOREGROUND;
  INT_PTR answer;
  if (!ctx->NoDialogMode) {
    int previous = SuspendIgnoreInput(ctx, 1);
    if (ctx->Sounds) PlaySystemSound(ctx, "SystemHand");
    if (ctx->ScriptWindow) ForceForegroundA(ctx, ctx->ScriptWindow, 0);
    char browser[BROWSER_SIZE] = {};
    ctx->BrowserFound = 0;
    if (ctx->SupportPageOption) ctx->BrowserFound = uint32_t(FindBrowserCommand(ctx, browser, sizeof browser));
    answer = MyDialogBoxParamA(ctx, LibraryInstance(), templateName, owner, ErrorMsgProc,
                               reinterpret_cast<LPARAM>(ctx));
    // The page is opened after the dialog has closed but before input handling is restored, since
    // the fallback through a shortcut may wait for the browser to end.
    if (answer == ID_SUPPORT_PAGE) OpenWebPage(ctx, browser, ctx->SupportPageAddress);
    SuspendIgnoreInput(ctx, previous);
  } else {
    answer = ReportMessage(ctx, owner, ctx->DetailText, ctx->ErrorText, style);
  }
  // Asking for the support page counts as stopping. ErrorNumber keeps its value on this path and
  // is cleared only when the script goes on.
  if (ctx->ErrorMode == ERRORMODE_CANCEL || answer == IDCANCEL || answer == ID_SUPPORT_PAGE ||
      severity == SEVERITY_FATAL)
    return 0;
  ctx->ErrorNumber = 0;
  return 1;
}

// Runs the error dialog. Buttons for more information and traceback open further windows and leave
// it up; other command ids close it and become the answer that ShowRunTimeError examines.
extern "C" INT_PTR CALLBACK ErrorMsgProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
  auto *ctx = reinterpret_cast<BDS *>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      // Stored before anything else, since later messages find the context here; until then it is
      // null and commands are ignored.
      SetWindowLongPtrA(dialog, DWLP_USER, lp);
      InitErrorDialog(reinterpret_cast<BDS *>(lp), dialog);
      return FALSE;   // the focus is set
    case WM_COMMAND: {
      int id = LOWORD(wp);
      // The detail control sends notifications as WM_COMMAND as well, for instance when its text
      // is set, and these must not close the dialog.
      if (!ctx || id == IDC_DETAIL) return FALSE;
      if (id == IDC_MORE_INFO) ShowMoreErrorInfo(ctx, dialog);
      else if (id == IDC_TRACEBACK) ShowTraceback(ctx, dialog);
      else EndDialog(dialog, id);
      return TRUE;
    }
  }
  return FALSE;
}

// The context is needed just while the list is being filled, so it is taken from the parameter and
// not stored. A command from the list is ignored; one from another control closes the window.
extern "C" INT_PTR CALLBACK TracebackDlgProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
  switch (message) {
    case WM_INITDIALOG:
      InitTraceback(reinterpret_cast<BDS *>(lp), dialog);
      // InitTraceback has already set the focus; TRUE would let the dialog manager move it.
      return FALSE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDC_STACK_LIST) return FALSE;
      EndDialog(dialog, 1);
      return TRUE;
  }
  return FALSE;
}

// Tries the sources in order and stops at the first hit: a handler for internet shortcuts, the
// http command, the class registered for .htm, a command directly under .htm, and the Extensions
// section of win.ini. With the first, buf stays empty, and OpenWebPage then skips its attempt with
// a named browser.
int FindBrowserCommand(BDS *, char *buf, uint32_t size) {
  if (!buf || !size) return 0;
  buf[0] = 0;
  char command[1024];
  if (ReadClassCommand("InternetShortcut\\shell\\open\\command", command, sizeof command) && strlen(command) > 1)
    return 1;
  bool found = ReadClassCommand("http\\shell\\open\\command", command, sizeof command);
  if (!found) {
    char cls[201];
    // The value of .htm names a class, which leads to the command: "htmlfile" gives the key
    // "htmlfile\shell\open\command".
    if (ReadClassCommand(".htm", cls, sizeof cls)) {
      char key[300];
      snprintf(key, sizeof key, "%s\\shell\\open\\command", cls);
      found = ReadClassCommand(key, command, sizeof command);
    }
  }
  if (!found) found = ReadClassCommand(".htm\\shell\\open\\command", command, sizeof command);
  if (!found) found = GetProfileStringA("Extensions", "htm", "", command, sizeof command) > 0;
  if (!found) return 0;
  if (char *blank = strchr(command, ' ')) *blank = 0;
  lstrcpynA(buf, command, int(size));
  return 1;
}

// Goes from the simplest way to the most roundabout: the shell opens the address itself, then the
// given browser with the address as its parameter, then a temporary shortcut. ShellExecuteA
// reports success by a value above 32; 31, for example, means that no program is associated.
int OpenWebPage(BDS *ctx, const char *browser, const char *address) {
  if (!address || !*address) return 0;
  if (INT_PTR(ShellExecuteA(ctx->HostWindow, nullptr, address, nullptr, nullptr, SW_SHOW)) > 32) return 1;
  if (browser && *browser && INT_PTR(ShellExecuteA(ctx->HostWindow, nullptr, browser, address, nullptr, SW_SHOW)) > 32)
    return 1;
  return OpenThroughShortcut(ctx, address);
}
