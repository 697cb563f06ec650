// Small services shared by every dialog of the library.
#include "dialogs/dialogs.h"
#include "builtins/system/sound.h"
#include "engine/message_pump.h"
#include "engine/messages.h"

// Wraps the system's modal dialogs so that RequestPump follows each one when a context is given,
// and supplies button captions, centering and sounds to dialogs. The wrappers return the system's
// answer unchanged and accept a null context. The caption routines need a context, because the
// pending names and their flags live there.
INT_PTR MyDialogBoxParamA(BDS *ctx, HINSTANCE module, const char *templateName, HWND owner, DLGPROC proc,
                          LPARAM parameter) {
  INT_PTR answer = DialogBoxParamA(module, templateName, owner, proc, parameter);
  if (ctx) RequestPump(ctx);
  return answer;
}

INT_PTR MyDialogBoxParamW(BDS *ctx, HINSTANCE module, const wchar_t *templateName, HWND owner, DLGPROC proc,
                          LPARAM parameter) {
  INT_PTR answer = DialogBoxParamW(module, templateName, owner, proc, parameter);
  if (ctx) RequestPump(ctx);
  return answer;
}

void ApplyButtonNamesA(BDS *ctx, HWND dialog) {
  for (int i = 0; i < 2; ++i) {
    char caption[40];
    // Pass 0 captions control 1 from name 0 or string 120, pass 1 captions control 2 from name 1
    // or string 121. An empty pending name falls back to the string.
    if (ctx->ButtonNamesPending && ctx->ButtonNamesA[i][0]) lstrcpynA(caption, ctx->ButtonNamesA[i], sizeof caption);
    else if (!LoadMyString(ctx, 120 + i, caption, sizeof caption)) caption[0] = 0;
    SetDlgItemTextA(dialog, i + 1, caption);
  }
  // One ButtonNames call names the buttons of the next dialog only, whichever form it takes.
  ctx->ButtonNamesPending = ctx->ButtonNamesPendingW = 0;
}

void ApplyButtonNamesW(BDS *ctx, HWND dialog) {
  for (int i = 0; i < 2; ++i) {
    wchar_t caption[40];
    if (ctx->ButtonNamesPendingW && ctx->ButtonNamesW[i][0]) lstrcpynW(caption, ctx->ButtonNamesW[i], 40);
    else if (LoadMyStringW(ctx, LibraryInstance(), 120 + i, caption, 40) <= 0) caption[0] = 0;
    SetDlgItemTextW(dialog, i + 1, caption);
  }
  ctx->ButtonNamesPending = ctx->ButtonNamesPendingW = 0;
}

void CenterWindow(HWND window) {
  RECT r;
  if (!GetWindowRect(window, &r)) return;
  int w = r.right - r.left, h = r.bottom - r.top;
  // Centers on the primary screen: a 400 pixel wide window on a 1024 pixel screen gets x = 312.
  MoveWindow(window, (GetSystemMetrics(SM_CXSCREEN) - w) / 2, (GetSystemMetrics(SM_CYSCREEN) - h) / 2, w, h, FALSE);
}

void PlaySystemSound(BDS *ctx, const char *eventName) {
  if (ctx) PlayWaveForm(ctx, eventName, PLAY_QUIET);
}

BOOL MyChooseColorA(BDS *ctx, CHOOSECOLORA *block) {
  BOOL answer = ChooseColorA(block);
  if (ctx) RequestPump(ctx);
  return answer;
}

BOOL MyChooseFontA(BDS *ctx, CHOOSEFONTA *block) {
  BOOL answer = ChooseFontA(block);
  if (ctx) RequestPump(ctx);
  return answer;
}
