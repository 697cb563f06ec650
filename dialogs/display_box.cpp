// Display: a text shown for some seconds in a box that closes by itself, at a key or at a click.
#include "builtins/windows/foreground.h"
#include "dialogs/dialogs.h"
#include "dialogs/prompt_frame.h"
#include "engine/callback_table.h"

namespace {

// The box uses a single timer id: SetTimer on a live id replaces its interval, so a new step or
// recheck never leaves an older one running beside it.
constexpr UINT_PTR DISPLAY_TIMER = 4;
constexpr int32_t STEP_MAX_MS = 30000, HELD_RECHECK_MS = 700, SECONDS_MAX = 3600, TEXT_MAX = 1280;

// Both texts live on the stack of Display for as long as the modal dialog runs; the dialog
// procedure reaches them through PromptState and must read them with the same Ch.
template <class Ch>
struct DisplayTexts {
  Ch title[PROMPT_TEXT_MAX + 1];
  Ch text[TEXT_MAX + 1];
};

int DrawTextOf(HDC dc, const char *t, RECT *r, UINT f) { return DrawTextA(dc, t, -1, r, f); }
int DrawTextOf(HDC dc, const wchar_t *t, RECT *r, UINT f) { return DrawTextW(dc, t, -1, r, f); }

// FitBox measures and Paint draws with these same flags, so the text fits the box made for it.
// Lines break only at line breaks in the text, and an ampersand is shown as it is.
constexpr UINT TEXT_FORMAT = DT_CENTER | DT_EXPANDTABS | DT_NOPREFIX;

// DisplayTimeLeft is in milliseconds and is reduced when a step starts, not when it ends. A time
// of 70 seconds gives timers of 30000, 30000 and 10000 ms; the count is already 0 while the last
// one runs, and its tick then goes to LastStep.
void NextStep(BDS *ctx, HWND dialog) {
  int32_t step = ctx->DisplayTimeLeft < STEP_MAX_MS ? ctx->DisplayTimeLeft : STEP_MAX_MS;
  SetTimer(dialog, DISPLAY_TIMER, UINT(step > 0 ? step : 1), nullptr);
  ctx->DisplayTimeLeft -= step;
}

// The last step: the box ends unless Alt or the left button is held, then it looks again later.
void LastStep(HWND dialog) {
  // The top bit of each key state tells that the key is down now. The recheck leaves
  // DisplayTimeLeft alone, so the next tick comes back here.
  if ((GetAsyncKeyState(VK_MENU) | GetAsyncKeyState(VK_LBUTTON)) & 0x8000) {
    SetTimer(dialog, DISPLAY_TIMER, HELD_RECHECK_MS, nullptr);
    return;
  }
  KillTimer(dialog, DISPLAY_TIMER);
  EndPromptDialog(dialog, 1);
}

// The hidden button holds the keyboard focus; the keys it gets go on to the box, so that any key
// ends it (Enter and Escape arrive as commands anyway).
LRESULT CALLBACK ButtonKeys(HWND button, UINT message, WPARAM wp, LPARAM lp) {
  auto old = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(button, GWLP_USERDATA));
  if (message == WM_KEYDOWN || message == WM_CHAR) return SendMessageW(GetParent(button), message, wp, lp);
  return CallWindowProcW(old, button, message, wp, lp);
}

void PassKeysToBox(HWND button) {
  if (!button) return;
  // The old procedure must be stored before ButtonKeys is installed, because ButtonKeys takes it
  // from the button's user data for each message it does not forward.
  SetWindowLongPtrW(button, GWLP_USERDATA, GetWindowLongPtrW(button, GWLP_WNDPROC));
  SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ButtonKeys));
}

// Null means that the font already in the device context stays. The stock font belongs to the
// system, so the callers only deselect it and never delete it.
HFONT TextFont(BDS *ctx) {
  return ctx->DefaultGuiFontFlag ? static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)) : nullptr;
}

// Sizes the box to its caption and text and centres it.
template <class Ch>
void FitBox(BDS *ctx, HWND dialog, const DisplayTexts<Ch> *texts) {
  HDC dc = GetDC(dialog);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  RECT caption{0, 0, 0, 0}, text{0, 0, 0, 0};
  // When the metrics can't be read, the caption counts as zero wide and the text alone sets the
  // width.
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    HFONT font = CreateFontIndirectW(&metrics.lfCaptionFont);
    HGDIOBJ old = SelectObject(dc, font);
    DrawTextOf(dc, texts->title, &caption, TEXT_FORMAT | DT_CALCRECT);
    // The caption font must leave the device context before it is deleted.
    SelectObject(dc, old);
    DeleteObject(font);
  }
  HFONT font = TextFont(ctx);
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  DrawTextOf(dc, texts->text, &text, TEXT_FORMAT | DT_CALCRECT);
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  if (old) SelectObject(dc, old);
  ReleaseDC(dialog, dc);
  int textWidth = text.right - text.left, captionWidth = caption.right - caption.left;
  // The wider of text and caption counts, plus a border and three average characters on each side:
  // 200 pixels of text with a border of 1 and characters of 6 give 200 + 2 * (1 + 18) = 238.
  int width = (textWidth > captionWidth ? textWidth : captionWidth) +
              2 * (GetSystemMetrics(SM_CXBORDER) + 3 * tm.tmAveCharWidth);
  // The two extra text lines are the blank space above and below; Paint starts one line down to
  // match.
  int height = 2 * (GetSystemMetrics(SM_CYBORDER) + tm.tmHeight) + GetSystemMetrics(SM_CYCAPTION) +
               (text.bottom - text.top);
  SetWindowPos(dialog, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  CenterWindow(dialog);
}

template <class Ch>
void Paint(BDS *ctx, HWND dialog, const DisplayTexts<Ch> *texts) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(dialog, &ps);
  HFONT font = TextFont(ctx);
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  TEXTMETRICW tm{};
  GetTextMetricsW(dc, &tm);
  RECT r;
  GetClientRect(dialog, &r);
  r.top += tm.tmHeight;
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, ctx->PrettyDialogs ? RGB(0, 0, 0) : GetSysColor(COLOR_WINDOWTEXT));
  DrawTextOf(dc, texts->text, &r, TEXT_FORMAT);
  if (old) SelectObject(dc, old);
  EndPaint(dialog, &ps);
}

template <class Ch>
INT_PTR DisplayProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
  // WM_INITDIALOG brings the context in lp and stores it in the window; messages that come earlier
  // find null there and take the branch below.
  BDS *ctx = message == WM_INITDIALOG ? reinterpret_cast<BDS *>(lp)
                                      : reinterpret_cast<BDS *>(Win<Ch>::GetLong(dialog, DWLP_USER));
  if (!ctx) {
    // The context is gone: nothing to show or wait for.
    if (message == WM_TIMER || message == WM_KEYDOWN || message == WM_CHAR || message == WM_COMMAND ||
        message == WM_LBUTTONUP)
      EndDialog(dialog, 1);
    return FALSE;
  }
  auto *texts = static_cast<const DisplayTexts<Ch> *>(ctx->PromptState);
  switch (message) {
    case WM_INITDIALOG:
      Win<Ch>::SetLong(dialog, DWLP_USER, lp);
      DlgPointLookup(dialog, lp);
      if (ctx->Sounds) PlaySystemSound(ctx, "SystemExclamation");
      // The timer starts before the hidden case returns, so that a hidden box also ends by itself.
      NextStep(ctx, dialog);
      Win<Ch>::SetText(dialog, texts->title);
      if (ctx->DisplayHidden) {
        ShowWindow(dialog, SW_HIDE);
        SetWindowPos(dialog, nullptr, 0, 0, 1, 1, SWP_NOZORDER | SWP_NOACTIVATE);
        return TRUE;
      }
      FitBox(ctx, dialog, texts);
      if (ctx->OwnWindowActivateMethod > 0) ForceForegroundA(ctx, dialog, 0);
      PassKeysToBox(GetDlgItem(dialog, IDOK));
      return TRUE;
    case WM_WINDOWPOSCHANGING:
      // The dialog manager shows a modal box when its loop starts; a hidden one stays hidden.
      if (ctx->DisplayHidden) reinterpret_cast<WINDOWPOS *>(lp)->flags &= ~SWP_SHOWWINDOW;
      return FALSE;
    case WM_PAINT:
      if (ctx->DisplayHidden) {
        ShowWindow(dialog, SW_HIDE);
        // Without this the update region would stay and WM_PAINT would keep coming.
        ValidateRect(dialog, nullptr);
      } else {
        Paint(ctx, dialog, texts);
      }
      return TRUE;
    case WM_TIMER:
      if (wp != DISPLAY_TIMER) return FALSE;
      // Here 0 means that the time ran out and 1 that the user closed the box; both lead to the
      // last step.
      if (ctx->DisplayTimeLeft > 1) NextStep(ctx, dialog);
      else LastStep(dialog);
      return TRUE;
    case WM_KEYDOWN:
    case WM_CHAR:
    case WM_COMMAND:
    case WM_LBUTTONUP:
      // The 1 becomes the answer of Display, and it also cuts off the remaining steps if LastStep
      // has to wait for a held key or button.
      ctx->DisplayTimeLeft = 1;
      LastStep(dialog);
      return TRUE;
  }
  return FALSE;
}

// A negative time runs the box hidden for its absolute value, so -5 waits 5 seconds unseen. Zero
// becomes 2 seconds, and the cap of an hour keeps the milliseconds at 3600000 or less.
template <class Ch>
int32_t Display(BDS *ctx, int32_t seconds, const Ch *title, const Ch *text) {
  bool hidden = seconds < 0;
  if (hidden) seconds = -seconds;
  if (seconds == 0) seconds = 2;
  if (seconds > SECONDS_MAX) seconds = SECONDS_MAX;
  ctx->DisplayTimeLeft = seconds * 1000;
  int previous = SuspendIgnoreInput(ctx, 1);
  DisplayTexts<Ch> texts;
  Win<Ch>::Copy(texts.title, title, PROMPT_TEXT_MAX + 1);
  Win<Ch>::Copy(texts.text, text, TEXT_MAX + 1);
  ForceForegroundA(ctx, ctx->ScriptWindow, 0);
  // The outer prompt's state is put back afterwards, so a prompt that was already up finds its own
  // texts again.
  void *outer = ctx->PromptState;
  ctx->PromptState = &texts;
  ctx->DisplayHidden = hidden;
  INT_PTR answer;
  // Each dialog procedure casts PromptState to the texts of its own character type, so the call
  // and the procedure must be chosen by the same Ch.
  if constexpr (sizeof(Ch) == 1)
    answer = MyDialogBoxParamA(ctx, LibraryInstance(), "TDISPLAY", ctx->HostWindow, CopyrightWndProc, LPARAM(ctx));
  else
    answer = MyDialogBoxParamW(ctx, LibraryInstance(), L"TDISPLAY", ctx->HostWindow, CopyrightWndProcW, LPARAM(ctx));
  ctx->DisplayHidden = 0;
  ctx->PromptState = outer;
  SuspendIgnoreInput(ctx, previous);
  // The box always ends with 1; the system answers 0 when the owner window is gone and -1 when
  // the dialog fails otherwise.
  return answer <= 0 ? 0 : ctx->DisplayTimeLeft;
}

}  // namespace

extern "C" INT_PTR CALLBACK CopyrightWndProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
  return DisplayProc<char>(dialog, message, wp, lp);
}
extern "C" INT_PTR CALLBACK CopyrightWndProcW(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
  return DisplayProc<wchar_t>(dialog, message, wp, lp);
}

int32_t DisplayA(BDS *ctx, int32_t seconds, const char *title, const char *text) {
  return Display(ctx, seconds, title, text);
}
int32_t DisplayW(BDS *ctx, int32_t seconds, const wchar_t *title, const wchar_t *text) {
  return Display(ctx, seconds, title, text);
}
