/*
 * Runs the library's modal prompts and does the work their dialog procedures share. RunPrompt
 * lifts the input block and opens the dialog; the procedure then calls StartPromptDialog on
 * WM_INITDIALOG and must close through EndPromptDialog, so that the window registered at the start
 * is unregistered. The placement for the next box lives in the context and is cleared on use.
 */
#include "dialogs/prompt_frame.h"
#include "builtins/windows/foreground.h"
#include "dialogs/dialogs.h"
#include "engine/callback_table.h"
#include "engine/message_pump.h"
#include "engine/string_heap.h"

INT_PTR Win<char>::Box(BDS *ctx, const char *name, DLGPROC proc) {
  return MyDialogBoxParamA(ctx, LibraryInstance(), name, ctx->HostWindow, proc, reinterpret_cast<LPARAM>(ctx));
}

INT_PTR Win<wchar_t>::Box(BDS *ctx, const char *name, DLGPROC proc) {
  // The template name has to fit into 64 units with its terminator.
  wchar_t wide[64];
  MultiByteToWideChar(CP_ACP, 0, name, -1, wide, 64);
  return MyDialogBoxParamW(ctx, LibraryInstance(), wide, ctx->HostWindow, proc, reinterpret_cast<LPARAM>(ctx));
}

template <class Ch>
INT_PTR RunPrompt(BDS *ctx, const char *templateName, DLGPROC proc, bool keepSuspendedOnCancel) {
  int previous = SuspendIgnoreInput(ctx, 1);
  ForceForegroundA(ctx, ctx->ScriptWindow, 0);
  INT_PTR answer = Win<Ch>::Box(ctx, templateName, proc);
  // Only the value 0 counts as a cancel here; a failure of -1 restores the previous input state
  // regardless of the flag.
  if (answer != 0 || !keepSuspendedOnCancel) SuspendIgnoreInput(ctx, previous);
  WaitWithMessages(ctx, 20);
  PumpMessages(ctx);
  SetCursor(ctx->CurrentCursor);
  return answer;
}
template INT_PTR RunPrompt<char>(BDS *, const char *, DLGPROC, bool);
template INT_PTR RunPrompt<wchar_t>(BDS *, const char *, DLGPROC, bool);

template <class Ch>
void StartPromptDialog(BDS *ctx, HWND dialog, const Ch *title) {
  // Stored before anything else, because later messages find the context only here.
  Win<Ch>::SetLong(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(ctx));
  DlgPointLookup(dialog, reinterpret_cast<intptr_t>(ctx));
  if constexpr (sizeof(Ch) == 1) ApplyButtonNamesA(ctx, dialog);
  else ApplyButtonNamesW(ctx, dialog);
  Win<Ch>::SetText(dialog, title);
  CenterWindow(dialog);
  if (ctx->Sounds) PlaySystemSound(ctx, "SystemQuestion");
  if (ctx->OwnWindowActivateMethod > 0) ForceForegroundA(ctx, dialog, 0);
}
template void StartPromptDialog<char>(BDS *, HWND, const char *);
template void StartPromptDialog<wchar_t>(BDS *, HWND, const wchar_t *);

void EndPromptDialog(HWND dialog, INT_PTR answer) {
  DlgPointLookup(dialog, DLGPOINT_END);
  EndDialog(dialog, answer);
}

void ApplyNextBoxPlacement(BDS *ctx, HWND dialog) {
  int32_t *p = ctx->AskTextBoxPlacement;
  if (p[2] >= 1 && p[3] >= 1) {
    int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
    int left = MulDiv(p[0], cx, 1000), top = MulDiv(p[1], cy, 1000);
    // The third and fourth values are edges, not sizes: on a screen 1920 wide, 250 and 750 give
    // left 480 and width 960.
    MoveWindow(dialog, left, top, MulDiv(p[2], cx, 1000) - left, MulDiv(p[3], cy, 1000) - top, TRUE);
  }
  for (int i = 0; i < 4; ++i) p[i] = 0;
}

RECT ChildRect(HWND dialog, int id) {
  RECT r;
  GetWindowRect(GetDlgItem(dialog, id), &r);
  // A RECT is laid out as two points, so both corners are converted from screen to dialog
  // coordinates in one call.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&r), 2);
  return r;
}

void CentreButtonPair(HWND dialog, int width, int top) {
  RECT ok = ChildRect(dialog, 1), cancel = ChildRect(dialog, 2);
  int okWidth = ok.right - ok.left, cancelWidth = cancel.right - cancel.left, gap = cancel.left - ok.right;
  // With buttons of 80, a gap of 20 and a width of 400, the pair takes 180 and starts at 110.
  int height = ok.bottom - ok.top, left = (width - (okWidth + gap + cancelWidth)) / 2;
  MoveWindow(GetDlgItem(dialog, 1), left, top, okWidth, height, TRUE);
  MoveWindow(GetDlgItem(dialog, 2), left + okWidth + gap, top, cancelWidth, height, TRUE);
}
