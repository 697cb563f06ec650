// The line-input prompt (LINEASK and PSWDASK).
#include "dialogs/dialogs.h"
#include "builtins/windows/foreground.h"
#include "engine/callback_table.h"
#include "engine/message_pump.h"
#include "engine/string_heap.h"
#include <cstring>
#include <initializer_list>

namespace {

constexpr int ANSWER_MAX = 2049;

// The prompt's texts live in the context while the dialog runs: title, prompt, default and answer.
char *TitleText(BDS *ctx) { return ctx->MessageBuffer1; }
char *PromptText(BDS *ctx) { return ctx->MessageBuffer2; }
char *AnswerText(BDS *ctx) { return ctx->WorkText1; }

bool StoreAnsi(BDS *ctx, resultants *r, const char *text) {
  size_t n = strlen(text) + 1;
  uint64_t off = VMalloc(ctx, n);
  if (!off) return false;
  memcpy(HeapText(ctx, off), text, n);
  r->type = TF_ANSI;
  r->ansi = off;
  return true;
}

bool StoreWide(BDS *ctx, resultants *r, const wchar_t *text) {
  size_t n = (wcslen(text) + 1) * sizeof(wchar_t);
  uint64_t off = VMalloc(ctx, n);
  if (!off) return false;
  memcpy(HeapTextW(ctx, off), text, n);
  r->type = TF_WIDE;
  r->wide = off;
  return true;
}

// Formats 2 and 3: four upper-case hexadecimal digits per UTF-16 unit, low byte first.
bool StoreHex(BDS *ctx, resultants *r, const wchar_t *text, size_t units) {
  static const char digits[] = "0123456789ABCDEF";
  uint64_t off = VMalloc(ctx, units * 4 + 1);
  if (!off) return false;
  char *p = HeapText(ctx, off);
  for (size_t i = 0; i < units; ++i) {
    unsigned lo = text[i] & 0xFF, hi = (text[i] >> 8) & 0xFF;
    *p++ = digits[lo >> 4];
    *p++ = digits[lo & 15];
    *p++ = digits[hi >> 4];
    *p++ = digits[hi & 15];
  }
  *p = 0;
  r->type = TF_ANSI;
  r->ansi = off;
  return true;
}

}  // namespace

extern "C" INT_PTR CALLBACK GetVarBoxProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
  auto *ctx = reinterpret_cast<BDS *>(GetWindowLongPtrA(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG: {
      ctx = reinterpret_cast<BDS *>(lp);
      SetWindowLongPtrA(dialog, DWLP_USER, lp);
      DlgPointLookup(dialog, lp);
      ApplyButtonNamesA(ctx, dialog);
      SetWindowTextA(dialog, TitleText(ctx));
      CenterWindow(dialog);
      if (ctx->Sounds) PlaySystemSound(ctx, "SystemQuestion");
      if (ctx->OwnWindowActivateMethod > 0) ForceForegroundA(ctx, dialog, 0);
      SetDlgItemTextA(dialog, 11, PromptText(ctx));
      SendDlgItemMessageA(dialog, 12, EM_LIMITTEXT, ANSWER_MAX, 0);
      SetDlgItemTextA(dialog, 12, AnswerText(ctx));
      if (ctx->DefaultGuiFontFlag == 2) {
        HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
        for (int id : {11, 12, 1, 2}) SendDlgItemMessageA(dialog, id, WM_SETFONT, WPARAM(font), FALSE);
      }
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        GetDlgItemTextA(dialog, 12, AnswerText(ctx), ANSWER_MAX + 1);
        DlgPointLookup(dialog, DLGPOINT_END);
        EndDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wp) == IDCANCEL) {
        DlgPointLookup(dialog, DLGPOINT_END);
        EndDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

void AskLineA(BDS *ctx, const char *title, const char *prompt, const char *defaultText, resultants *result,
              int password, int format) {
  if (format > 3) {
    ctx->ErrorNumber = 1764;
    return;
  }
  lstrcpynA(TitleText(ctx), title ? title : "", ANSWER_MAX + 1);
  lstrcpynA(PromptText(ctx), prompt ? prompt : "", ANSWER_MAX + 1);
  lstrcpynA(AnswerText(ctx), !password && defaultText ? defaultText : "", ANSWER_MAX + 1);
  int previous = SuspendIgnoreInput(ctx, 1);
  ForceForegroundA(ctx, ctx->ScriptWindow, 0);
  INT_PTR answer = MyDialogBoxParamA(ctx, LibraryInstance(), password ? "PSWDASK" : "LINEASK", ctx->HostWindow,
                                     GetVarBoxProc, reinterpret_cast<LPARAM>(ctx));
  SuspendIgnoreInput(ctx, previous);
  WaitWithMessages(ctx, 20);
  PumpMessages(ctx);
  SetCursor(ctx->CurrentCursor);
  if (answer <= 0) {
    ctx->ErrorNumber = 9999;
    return;
  }
  const char *text = AnswerText(ctx);
  bool stored;
  if (format == 0) {
    stored = StoreAnsi(ctx, result, text);
  } else {
    wchar_t wide[ANSWER_MAX + 1];
    int n = MultiByteToWideChar(ctx->CodePage, 0, text, -1, wide, ANSWER_MAX + 1);
    if (n <= 0) wide[0] = 0, n = 1;
    if (format == 1) stored = StoreWide(ctx, result, wide);
    else stored = size_t(n - 1) <= 639 && StoreHex(ctx, result, wide, size_t(n - 1));
  }
  if (!stored) ctx->ErrorNumber = 3096;
}
