#include "host/trace.h"
#include "engine/inline_builtins.h"
#include <cstdio>
#include <cstring>
#include <cwchar>
#include "builtins/windows/foreground.h"
#include "builtins/windows/system_version.h"
#include "builtins/windows/window_lookup.h"
#include "dialogs/dialogs.h"
#include "dialogs/message_box_capped.h"
#include "engine/callback_table.h"
#include "engine/error_handling.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/message_pump.h"
#include "engine/messages.h"
#include "engine/process_state.h"

namespace {

constexpr UINT STYLE_FOREGROUND = MB_SETFOREGROUND;
constexpr int BUTTON_NAME_UNITS = 25;       // 24 and the terminator
constexpr int TITLE_COPY_UNITS = SCRATCH_TEXT;
constexpr UINT LOGOFF_REASON = 0x80040001;  // planned application maintenance

const char *AnsiArg(BuiltinCall &c, int k) {
  const char *t = k <= c.argCount ? HeapText(c.ctx, c.args[k].ansi) : nullptr;
  return t ? t : "";
}
const wchar_t *WideArg(BuiltinCall &c, int k) {
  const wchar_t *t = k <= c.argCount ? HeapTextW(c.ctx, c.args[k].wide) : nullptr;
  return t ? t : L"";
}

void SetInt(BuiltinCall &c, int32_t n) {
  c.result->i = n;
  c.result->type = TF_INT;
}

// Swaps in a new value and answers the old one.
template <class Field>
void Exchange(BuiltinCall &c, Field &field, Field value) {
  SetInt(c, int32_t(field));
  field = value;
}

// An ANSI copy of argument k in a Unicode call (its own text in an ANSI one), freed with the guard.
struct AnsiCopy {
  BDS *ctx;
  uint64_t off = 0;
  const char *text = "";
  AnsiCopy(BuiltinCall &c, int k) : ctx(c.ctx) {
    if (!c.unicode) {
      text = AnsiArg(c, k);
      return;
    }
    off = HeapAnsiFromWide(ctx, WideArg(c, k));
    if (off) text = HeapText(ctx, off);
  }
  ~AnsiCopy() {
    if (off) VFree(ctx, off);
  }
};

// The message box of Message and Terminate (title and text from argument titleArg on): the
// script's window first, a blocked input lifted while it shows.
int ShowBox(BuiltinCall &c, int titleArg, const char *sound) {
  BDS *ctx = c.ctx;
  if (ctx->ScriptWindow) ForceForegroundA(ctx, ctx->ScriptWindow, 0);
  int previous = SuspendIgnoreInput(ctx, 1);
  if (ctx->Sounds) PlaySystemSound(ctx, sound);
  int answer;
  if (c.unicode) {
    wchar_t title[TITLE_COPY_UNITS];
    lstrcpynW(title, WideArg(c, titleArg), TITLE_COPY_UNITS);
    answer = MessageBoxCappedW(ctx, ctx->HostWindow, WideArg(c, titleArg + 1), title, STYLE_FOREGROUND);
  } else {
    char title[TITLE_COPY_UNITS];
    lstrcpynA(title, AnsiArg(c, titleArg), TITLE_COPY_UNITS);
    answer = MessageBoxCappedA(ctx, ctx->HostWindow, AnsiArg(c, titleArg + 1), title, STYLE_FOREGROUND);
  }
  SuspendIgnoreInput(ctx, previous);
  return answer;
}

}  // namespace

// ---- Values ----

void InlineAbs(BuiltinCall &c) {
  int32_t n = c.args[1].i;
  // Negation on 32 bits: -2147483648 stays itself.
  c.result->i = n < 0 ? int32_t(0u - uint32_t(n)) : n;
}

// The router has already rounded a float or numeric text to an integer.
void InlineInt(BuiltinCall &c) { c.result->i = c.args[1].i; }

void InlineChar2Num(BuiltinCall &c) {
  const auto *t = reinterpret_cast<const unsigned char *>(AnsiArg(c, 1));
  int32_t n = t[0];
  if (n && Os().dbcs && IsDBCSLeadByte(t[0])) n = n * 256 + t[1];
  c.result->i = n;
}

void InlineNum2Char(BuiltinCall &c) {
  uint64_t off = VMalloc(c.ctx, 3);
  if (!off) {
    c.ctx->ErrorNumber = ERR_HEAP_FULL;
    return;
  }
  char *t = HeapText(c.ctx, off);
  auto hi = char((c.args[1].i >> 8) & 0xFF), lo = char(c.args[1].i & 0xFF);
  if (Os().dbcs && IsDBCSLeadByte(BYTE(hi))) {
    t[0] = hi, t[1] = lo, t[2] = 0;
  } else {
    t[0] = lo, t[1] = 0;
  }
  SetTextOffset(*c.result, off, TF_ANSI);
}

// A failed conversion is the answer, never an error.
void InlineIsFloat(BuiltinCall &c) {
  resultants *v = &c.args[1];
  c.result->i = ConvertToAnsi(c.ctx, v) && ConvertToFloat(c.ctx, v) ? 1 : 0;
  c.ctx->ErrorNumber = 0;
}

void InlineIsInt(BuiltinCall &c) {
  resultants *v = &c.args[1];
  c.result->i = ConvertToAnsi(c.ctx, v) && ConvertToInteger(c.ctx, v, 0) ? 1 : 0;
  c.ctx->ErrorNumber = 0;
}

void InlineStrByteCount(BuiltinCall &c) {
  BDS *ctx = c.ctx;
  resultants *text = &c.args[1];
  int32_t request = c.args[2].i;
  if (request < -1 || request > 1) {
    ctx->ErrorNumber = ERR_BAD_REQUEST;
    return;
  }
  // -1 counts the call's own form; 0 asks for ANSI bytes, 1 for UTF-16 bytes.
  bool wide = request == -1 ? c.unicode != 0 : request == 1;
  if (wide && !c.unicode && !ConvertToUnicode(ctx, text)) {
    if (!ctx->ErrorNumber) ctx->ErrorNumber = ERROR_NOT_UNICODE;
    return;
  }
  if (!wide && c.unicode && !ConvertToAnsi(ctx, text)) {
    if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_NOT_STRING;
    return;
  }
  if (wide) {
    const wchar_t *w = HeapTextW(ctx, text->wide);
    c.result->i = w ? int32_t(2 * wcslen(w)) : 0;
  } else {
    const char *a = HeapText(ctx, text->ansi);
    c.result->i = a ? int32_t(strlen(a)) : 0;
  }
}

int32_t StrCmpAnsi(BDS *, const char *a, const char *b) { return lstrcmpA(a ? a : "", b ? b : ""); }
int32_t StrICmpAnsi(BDS *, const char *a, const char *b) { return lstrcmpiA(a ? a : "", b ? b : ""); }

// ---- Settings and script control ----

void InlineDecimals(BuiltinCall &c) {
  int32_t n = c.args[1].i;
  Exchange(c, c.ctx->Decimals, n > 8 ? 8 : n < -3 ? -1 : n);
}

void InlineErrorMode(BuiltinCall &c) {
  int32_t mode = c.args[1].i;
  Exchange(c, c.ctx->ErrorMode, mode == ERRORMODE_OFF || mode == ERRORMODE_CANCEL ? mode : ERRORMODE_NOTIFY);
  if (TraceWritesNow(c.ctx)) TraceStatement(c.ctx, TRACE_ENTRY_ERRORMODE, 0);
}

void InlineExclusive(BuiltinCall &c) { Exchange(c, c.ctx->ExclusiveMode, uint32_t(c.args[1].i != 0)); }

void InlineSounds(BuiltinCall &c) { Exchange(c, c.ctx->Sounds, uint32_t(c.args[1].i != 0)); }

void InlineDebug(BuiltinCall &c) {
  int32_t mode = c.args[1].i;
  Exchange(c, c.ctx->DebugStep, uint32_t(mode > 0 ? 1 : mode == 0 ? 0 : -1));
  if (c.argCount >= 2) lstrcpynA(c.ctx->DebuggerText, AnsiArg(c, 2), sizeof c.ctx->DebuggerText);
}

void InlineDebugData(BuiltinCall &c) {
  BDS *ctx = c.ctx;
  const char *caption = AnsiArg(c, 1), *text = AnsiArg(c, 2);
  if (ctx->NoDialogMode) {
    ReportMessage(ctx, nullptr, text, caption, STYLE_FOREGROUND);
    return;
  }
  char head[64];
  if (!LoadMyString(ctx, MSG_DEBUGDATA, head, sizeof head)) head[0] = 0;
  OutputDebugStringA(head);
  OutputDebugStringA(caption);
  OutputDebugStringA(" ");
  OutputDebugStringA(text);
  OutputDebugStringA("\r\n");
}

void InlineLastError(BuiltinCall &c) {
  BDS *ctx = c.ctx;
  uint32_t n = ctx->LastErrorNumber;
  // The errors that wrap another number answer the wrapped one.
  if (StandsForInnerError(n)) n = ctx->InnerErrorNumber;
  ctx->LastErrorNumber = ctx->InnerErrorNumber = 0;
  SetInt(c, int32_t(n));
}

void InlineDllLastError(BuiltinCall &c) { SetInt(c, int32_t(c.ctx->DllLastError)); }

void InlineButtonNames(BuiltinCall &c) {
  BDS *ctx = c.ctx;
  for (int i = 0; i < 2; ++i) lstrcpynW(ctx->ButtonNamesW[i], WideArg(c, i + 1), BUTTON_NAME_UNITS);
  ctx->ButtonNamesPendingW = 1;
  if (ConvertToAnsi(ctx, &c.args[1]) && ConvertToAnsi(ctx, &c.args[2])) {
    for (int i = 0; i < 2; ++i) lstrcpynA(ctx->ButtonNamesA[i], AnsiArg(c, i + 1), BUTTON_NAME_UNITS);
    ctx->ButtonNamesPending = 1;
  }
  // A text without an ANSI form only leaves the ANSI names as they were; a full heap stays an error.
  if (ctx->ErrorNumber != ERR_HEAP_FULL) ctx->ErrorNumber = 0;
  SetInt(c, 1);
}

// A break or a stop request ends the pumping at once: the count may be large.
void InlineYields(BuiltinCall &c) {
  for (int32_t i = 0; i < c.args[1].i && !c.ctx->TerminateFlag; ++i) PumpMessages(c.ctx);
  SetInt(c, 1);
}

// Message (title, text). Without dialogs the message goes to the log: a box there would wait for a
// click that never comes.
void InlineMessage(BuiltinCall &c) {
  BDS *ctx = c.ctx;
  if (ctx->NoDialogMode) {
    AnsiCopy title(c, 1), text(c, 2);
    ReportMessage(ctx, ctx->HostWindow, text.text, title.text, STYLE_FOREGROUND);
    SetInt(c, 1);
    return;
  }
  SetInt(c, ShowBox(c, 1, "SystemAsterisk") != 0);
}

// Terminate (condition, title, message): a true condition ends the script (9012, no error report),
// after showing the message unless both texts are empty.
void InlineTerminate(BuiltinCall &c) {
  BDS *ctx = c.ctx;
  SetInt(c, 1);
  if (!c.args[1].i) return;
  bool empty = c.unicode ? !*WideArg(c, 2) && !*WideArg(c, 3) : !*AnsiArg(c, 2) && !*AnsiArg(c, 3);
  if (!empty) {
    if (ctx->NoDialogMode) {
      AnsiCopy title(c, 2), text(c, 3);
      ReportMessage(ctx, ctx->HostWindow, text.text, title.text, STYLE_FOREGROUND);
    } else {
      ShowBox(c, 2, "SystemHand");
    }
  }
  ctx->ErrorNumber = ERROR_STOP_QUIET;
  SetInt(c, 0);
}

void InlineRunExit(BuiltinCall &c) { c.ctx->ErrorNumber = ERROR_RUNEXIT; }

ExitWindowsFunction &EndSessionEntry() {
  static ExitWindowsFunction entry = &ExitWindowsEx;
  return entry;
}

// Logs the user off; on success the script ends after this statement like after a user break,
// without the user-break report.
void InlineEndSession(BuiltinCall &c) {
  BDS *ctx = c.ctx;
  BOOL done = EndSessionEntry()(EWX_LOGOFF, LOGOFF_REASON);
  if (done) {
    ctx->TerminateFlag = ctx->UserBreakFlag = 1;
    ctx->ReportUserBreak = 0;
  }
  SetInt(c, done);
}

// ---- System information ----

void InlineDosVersion(BuiltinCall &c) { SetInt(c, int32_t(c.args[1].i ? Os().major : Os().minor)); }

void InlineWinVersion(BuiltinCall &c) {
  BDS *ctx = c.ctx;
  int32_t level = c.args[1].i;
  OSVERSIONINFOA v = {};
  v.dwOSVersionInfoSize = sizeof v;
  GetVersionExA(&v);
  char text[sizeof v.szCSDVersion + 40];
  switch (level) {
    case 0: SetInt(c, int32_t(v.dwMinorVersion)); return;
    case 1: SetInt(c, int32_t(v.dwMajorVersion)); return;
    case 2: SetInt(c, int32_t(v.dwBuildNumber)); return;
    case 3: {
      const char *p = v.szCSDVersion;
      while (*p == ' ') ++p;
      lstrcpynA(text, p, sizeof text);
      break;
    }
    case 4: SetInt(c, GetPlatformCode()); return;
    case 5:
      snprintf(text, sizeof text, "%d-%d-%d", int(v.dwPlatformId), int(v.dwMajorVersion), int(v.dwMinorVersion));
      break;
    case 6: case 7: case 8: case 9: WinVersionExLevel(ctx, c.result, level); return;
    case 10: SetInt(c, 2); return;
    case 11: WinVersionReleaseId(ctx, c.result); return;
    default: ctx->ErrorNumber = ERROR_WINVERSION_LEVEL; return;
  }
  if (!SetValueText(ctx, c.result, text) && !ctx->ErrorNumber) ctx->ErrorNumber = ERR_HEAP_FULL;
}

void InlineWinConfig(BuiltinCall &c) { SetInt(c, 45); }

namespace {

// The colours of the display: NUMCOLORS up to 16, else planes x 2 ^ bits per pixel.
int32_t DisplayColours() {
  HDC dc = CreateICA("DISPLAY", nullptr, nullptr, nullptr);
  if (!dc) return 0;
  int colours = GetDeviceCaps(dc, NUMCOLORS);
  int32_t n = colours;
  if (colours > 16 || colours < 0) {
    int bits = GetDeviceCaps(dc, BITSPIXEL), planes = GetDeviceCaps(dc, PLANES);
    n = bits >= 31 ? INT32_MAX : int32_t(int64_t(planes) << (bits > 0 ? bits : 0));
  }
  DeleteDC(dc);
  return n;
}

}  // namespace

void InlineWinMetrics(BuiltinCall &c) {
  int32_t code = c.args[1].i;
  auto setFloat = [&c](double f) {
    c.result->f = f;
    c.result->type = TF_FLOAT;
  };
  switch (code) {
    case -7: SetInt(c, 0); return;   // a 64-bit process never runs under WOW64
    case -6: setFloat(LOWORD(GetDialogBaseUnits()) * 0.25); return;
    case -5: setFloat(HIWORD(GetDialogBaseUnits()) * 0.125); return;
    case -4: SetInt(c, GetPlatformCode()); return;
    case -3: SetInt(c, 5); return;
    case -2: SetInt(c, 3); return;
    case -1: SetInt(c, DisplayColours()); return;
    case SM_SHOWSOUNDS: {
      BOOL on = FALSE;
      SetInt(c, SystemParametersInfoA(SPI_GETSHOWSOUNDS, 0, &on, 0) ? int32_t(on) : 0);
      return;
    }
    default:
      if (code < -7) c.ctx->ErrorNumber = ERROR_WINMETRICS_CODE;
      else SetInt(c, GetSystemMetrics(code & 0xFFFF));
  }
}

void InlineGetTickCount(BuiltinCall &c) { SetInt(c, int32_t(GetTickCount())); }

void InlineIconArrange(BuiltinCall &c) {
  ArrangeIconicWindows(GetDesktopWindow());
  SetInt(c, 0);
}

void InlineDllHwnd(BuiltinCall &c) {
  HWND w = FindWindowDefaultW(c.ctx, WideArg(c, 1));
  SetInt(c, int32_t(reinterpret_cast<uintptr_t>(w)));
}

void InlineDllHinst(BuiltinCall &c) {
  HWND w = FindWindowDefaultW(c.ctx, WideArg(c, 1));
  SetInt(c, w ? int32_t(GetWindowLongPtrA(w, GWLP_HINSTANCE)) : 0);
}
