// AskTextBox: several lines of text in a resizable box (ASKTEXTBOX_WRAP and ASKTEXTBOX_NOWRAP).
#include "dialogs/dialogs.h"
#include "engine/error_numbers.h"
#include "dialogs/prompt_frame.h"
#include "builtins/data/strings_text.h"
#include <initializer_list>
#include <new>

namespace {

// Bits of the flags argument, which can be combined.
constexpr int FLAG_NO_WRAP = 1, FLAG_CARET_AT_END = 2;
constexpr UINT MSG_CARET_TO_END = WM_USER + 1003;
constexpr int FALLBACK_ANSWER_MAX = 1280;

// What AskTextBox and its dialog procedure share through ctx->PromptState. answer is a movable
// block that TakeAnswer allocates and AskTextBox frees; when it is null after OK, the text is in
// fallback.
struct TextBoxState {
  wchar_t title[PROMPT_TEXT_MAX + 1];
  wchar_t prompt[PROMPT_TEXT_MAX + 1];
  wchar_t fallback[PROMPT_TEXT_MAX + 1];   // the default or the answer when no block of its own could be had
  const wchar_t *defaultText;
  int32_t flags;
  bool focused;
  HGLOBAL answer;
};

TextBoxState *StateOf(BDS *ctx) { return static_cast<TextBoxState *>(ctx->PromptState); }

void Layout(HWND dialog, int w, int h) {
  RECT prompt = ChildRect(dialog, 11), edit = ChildRect(dialog, 12);
  RECT ok = ChildRect(dialog, 1);
  // The spacing scales with the button height b. For a height of 300, a prompt of 20 and buttons
  // of 24, the edit gets 300 - 20 - 60 = 220 and the buttons' top is at 300 - 30 = 270.
  int p = prompt.bottom - prompt.top, b = ok.bottom - ok.top;
  MoveWindow(GetDlgItem(dialog, 11), prompt.left, prompt.top, w - 18, p, TRUE);
  MoveWindow(GetDlgItem(dialog, 12), edit.left, edit.top, w - 18, h - p - b * 5 / 2, TRUE);
  CentreButtonPair(dialog, w, h - b * 5 / 4);
}

// OK: the edit's text into a block of its own, else into the fallback area.
void TakeAnswer(TextBoxState *s, HWND dialog) {
  HWND edit = GetDlgItem(dialog, 12);
  int length = GetWindowTextLengthW(edit);
  // An empty edit takes no block and goes through the fallback below.
  s->answer = length > 0 ? GlobalAlloc(GMEM_MOVEABLE, (length + 1) * sizeof(wchar_t)) : nullptr;
  auto *text = s->answer ? static_cast<wchar_t *>(GlobalLock(s->answer)) : nullptr;
  if (text) {
    GetWindowTextW(edit, text, length + 1);
    GlobalUnlock(s->answer);
    return;
  }
  if (s->answer) GlobalFree(s->answer), s->answer = nullptr;
  // This also replaces a default text kept in the same area, which by now has been copied into the
  // edit. At most 1280 units of the answer fit on this path.
  GetWindowTextW(edit, s->fallback, FALLBACK_ANSWER_MAX + 1);
}

INT_PTR CALLBACK AskTextBoxProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
  BDS *ctx = message == WM_INITDIALOG ? reinterpret_cast<BDS *>(lp)
                                      : reinterpret_cast<BDS *>(GetWindowLongPtrW(dialog, DWLP_USER));
  if (!ctx) return FALSE;
  TextBoxState *s = StateOf(ctx);
  switch (message) {
    case WM_INITDIALOG: {
      StartPromptDialog<wchar_t>(ctx, dialog, s->title);
      SetDlgItemTextW(dialog, 11, s->prompt);
      SetDlgItemTextW(dialog, 12, s->defaultText);
      // Comes after StartPromptDialog, whose centring would otherwise override the placement.
      ApplyNextBoxPlacement(ctx, dialog);
      HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
      for (int id : {11, 12, 1, 2}) SendDlgItemMessageW(dialog, id, WM_SETFONT, WPARAM(font), FALSE);
      return TRUE;
    }
    case WM_SIZE:
      if (wp == SIZE_RESTORED || wp == SIZE_MAXIMIZED) Layout(dialog, LOWORD(lp), HIWORD(lp));
      return FALSE;
    case MSG_CARET_TO_END: {
      HWND edit = GetDlgItem(dialog, 12);
      int length = GetWindowTextLengthW(edit);
      // Equal start and end select nothing and put the caret behind the last character;
      // EM_SCROLLCARET then brings it into view.
      SendMessageW(edit, EM_SETSEL, length, length);
      SendMessageW(edit, EM_SCROLLCARET, 0, 0);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wp) == 12 && HIWORD(wp) == EN_SETFOCUS) {
        // Posted rather than sent, so it runs after the dialog manager has set the focus and
        // selected the whole text. The focused flag limits this to the first time, so the caret
        // stays where the user left it when the edit gets the focus again.
        if (!s->focused && (s->flags & FLAG_CARET_AT_END)) PostMessageW(dialog, MSG_CARET_TO_END, 0, 0);
        s->focused = true;
        return FALSE;
      }
      if (LOWORD(wp) == IDOK) {
        TakeAnswer(s, dialog);
        EndPromptDialog(dialog, 1);
        return TRUE;
      }
      if (LOWORD(wp) == IDCANCEL) {
        EndPromptDialog(dialog, 0);
        return TRUE;
      }
      break;
  }
  return FALSE;
}

}  // namespace

void AskTextBox(BDS *ctx, const wchar_t *title, const wchar_t *prompt, const wchar_t *defaultText, int32_t flags,
                int32_t, resultants *result) {
  auto *s = new (std::nothrow) TextBoxState{};
  if (!s) {
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return;
  }
  Win<wchar_t>::Copy(s->title, title, PROMPT_TEXT_MAX + 1);
  Win<wchar_t>::Copy(s->prompt, prompt, PROMPT_TEXT_MAX + 1);
  if (!defaultText) defaultText = L"";
  size_t units = wcslen(defaultText) + 1;
  // The default text gets a block of its own so that its length is not limited; without one it is
  // cut to PROMPT_TEXT_MAX units in the fallback area.
  HGLOBAL defaultBlock = GlobalAlloc(GMEM_MOVEABLE, units * sizeof(wchar_t));
  auto *copy = defaultBlock ? static_cast<wchar_t *>(GlobalLock(defaultBlock)) : nullptr;
  if (copy) {
    memcpy(copy, defaultText, units * sizeof(wchar_t));
    s->defaultText = copy;
  } else {
    Win<wchar_t>::Copy(s->fallback, defaultText, PROMPT_TEXT_MAX + 1);
    s->defaultText = s->fallback;
  }
  s->flags = flags;
  void *outer = ctx->PromptState;
  ctx->PromptState = s;
  INT_PTR answer = RunPrompt<wchar_t>(ctx, flags & FLAG_NO_WRAP ? "ASKTEXTBOX_NOWRAP" : "ASKTEXTBOX_WRAP",
                                      AskTextBoxProc);
  ctx->PromptState = outer;
  // The dialog reads the default text through s->defaultText, so the block may go only after
  // RunPrompt has returned.
  if (copy) GlobalUnlock(defaultBlock);
  if (defaultBlock) GlobalFree(defaultBlock);
  // A dialog that could not be opened answers -1 and is reported as a cancel too. In both cases
  // the result is left untouched.
  if (answer <= 0) {
    ctx->ErrorNumber = ERROR_CANCEL;
  } else if (s->answer) {
    auto *text = static_cast<const wchar_t *>(GlobalLock(s->answer));
    if (!text) ctx->ErrorNumber = ERR_NO_MEMORY;
    else if (!SetResultText(ctx, result, text)) ctx->ErrorNumber = ERR_HEAP_FULL;
    if (text) GlobalUnlock(s->answer);
  } else if (!SetResultText(ctx, result, s->fallback)) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
  }
  // Runs on every outcome once the dialog has closed, after SetResultText has read the locked
  // text.
  if (s->answer) GlobalFree(s->answer);
  delete s;
}
