#include "engine/error_report.h"
#include "engine/callback_table.h"
#include "engine/messages.h"
#include "dialogs/dialogs.h"
#include <cstdio>
#include <cstring>

namespace {

constexpr int MORE_INFO_SIZE = 1025;
constexpr int MORE_INFO_MAX = 1023;
const char MORE_INFO_SEPARATOR[] = "\n\n----------------------------------------\n\xA0\n";

void AppendLog(BDS *ctx, const char *text, const char *caption) {
  HANDLE f = CreateFileA(ctx->ErrorLogPath, GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  SetFilePointer(f, 0, nullptr, FILE_END);
  SYSTEMTIME t;
  GetLocalTime(&t);
  char title[501] = {};
  if (ctx->ScriptWindow) GetWindowTextA(ctx->ScriptWindow, title, sizeof title);
  char head[700];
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
  if (ctx && ctx->NoDialogMode) {
    if (text && *text) lstrcpynA(ctx->LastMessageText, text, SCRATCH_TEXT);
    if (caption && *caption) lstrcpynA(ctx->LastMessageCaption, caption, SCRATCH_TEXT);
    if (ctx->ErrorLogPath[0]) AppendLog(ctx, text, caption);
    return 2;
  }
  if (ctx && ctx->ScriptWindow) SetForegroundWindow(ctx->ScriptWindow);
  int previous = ctx ? SuspendIgnoreInput(ctx, 1) : -1;
  int answer = MyMessageBoxA(ctx, owner, text, caption, style);
  if (ctx) SuspendIgnoreInput(ctx, previous);
  return answer;
}

void AddMoreErrorInfoA(BDS *ctx, const char *text) {
  if (!ctx || !text) return;
  bool fresh = !ctx->MoreErrorInfo;
  if (fresh) {
    ctx->MoreErrorInfo = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, MORE_INFO_SIZE);
    if (!ctx->MoreErrorInfo) return;
  }
  char *p = static_cast<char *>(GlobalLock(ctx->MoreErrorInfo));
  if (!p) return;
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
  p[len] = 0;
  GlobalUnlock(ctx->MoreErrorInfo);
}

void AddMoreErrorInfoW(BDS *ctx, const wchar_t *text) {
  if (!text) return;
  char buf[MORE_INFO_SIZE * 2];
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, buf, sizeof buf, nullptr, nullptr);
  if (n <= 0) buf[0] = 0;
  buf[sizeof buf - 1] = 0;
  AddMoreErrorInfoA(ctx, buf);
}

void AddApiErrorInfo(BDS *ctx, DWORD code, const char *operation) {
  if (!code) return;
  char fmt[256], msg[300], all[600];
  if (!LoadMyString(ctx, 9515, fmt, sizeof fmt)) lstrcpyA(fmt, "System error code %d");
  snprintf(msg, sizeof msg, fmt, int(code));
  snprintf(all, sizeof all, "%s error:\n\n     %s", operation ? operation : "", msg);
  AddMoreErrorInfoA(ctx, all);
}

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
  ctx->MoreErrorInfo = nullptr;
}
