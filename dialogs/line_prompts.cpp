// The line-input prompt (LINEASK and PSWDASK) in its ANSI and UTF-16 forms.
#include "dialogs/dialogs.h"
#include "engine/error_numbers.h"
#include "dialogs/prompt_frame.h"
#include "builtins/data/strings_text.h"
#include "engine/string_heap.h"
#include <cstring>
#include <initializer_list>

namespace {

constexpr size_t HEX_UNITS_MAX = 639;   // the ANSI prompt's bound for the hexadecimal formats

// The prompt's texts while its dialog is up (the context points at them).
template <class Ch>
struct LineTexts {
  Ch title[PROMPT_TEXT_MAX + 1];
  Ch prompt[PROMPT_TEXT_MAX + 1];
  Ch answer[PROMPT_TEXT_MAX + 1];   // the default, then the answer
};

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
  SetTextOffset(*r, off, TF_ANSI);
  return true;
}

// Sets up the box from the texts in PromptState, and on OK writes the answer back over the default
// there. The dialog ends with 1 for OK and 0 for Cancel, which AskLine tells apart.
template <class Ch>
INT_PTR LineBox(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
  auto *ctx = reinterpret_cast<BDS *>(Win<Ch>::GetLong(dialog, DWLP_USER));
  if (message == WM_INITDIALOG) {
    ctx = reinterpret_cast<BDS *>(lp);
    auto *texts = static_cast<LineTexts<Ch> *>(ctx->PromptState);
    StartPromptDialog<Ch>(ctx, dialog, texts->title);
    Win<Ch>::SetItemText(dialog, 11, texts->prompt);
    // Typing stops at PROMPT_TEXT_MAX units, so a typed answer and its terminator fit the answer
    // field.
    Win<Ch>::ItemMessage(dialog, 12, EM_LIMITTEXT, PROMPT_TEXT_MAX, 0);
    Win<Ch>::SetItemText(dialog, 12, texts->answer);
    if (ctx->DialogFontMode == 2 || ctx->WideDialogFlag) {
      HGDIOBJ font = GetStockObject(DEFAULT_GUI_FONT);
      for (int id : {11, 12, 1, 2}) Win<Ch>::ItemMessage(dialog, id, WM_SETFONT, WPARAM(font), FALSE);
    }
    return TRUE;
  }
  if (message != WM_COMMAND || !ctx) return FALSE;
  if (LOWORD(wp) == IDOK) {
    auto *texts = static_cast<LineTexts<Ch> *>(ctx->PromptState);
    // The text has to be fetched before the dialog ends, while the edit box still exists.
    Win<Ch>::ItemText(dialog, 12, texts->answer, PROMPT_TEXT_MAX + 1);
    EndPromptDialog(dialog, 1);
    return TRUE;
  }
  if (LOWORD(wp) == IDCANCEL) {
    EndPromptDialog(dialog, 0);
    return TRUE;
  }
  return FALSE;
}

// The answer in the chosen format; false when the heap is full (or, from the ANSI prompt, when a
// hexadecimal answer is longer than its bound).
bool StoreAnswer(BDS *ctx, resultants *r, const char *answer, int format) {
  if (format == 0) return SetResultText(ctx, r, answer);
  wchar_t wide[PROMPT_TEXT_MAX + 1];
  int n = MultiByteToWideChar(ctx->CodePage, 0, answer, -1, wide, PROMPT_TEXT_MAX + 1);
  // The count from the conversion includes the terminator. A failed conversion is therefore made
  // an empty text with a count of 1, which leaves n - 1 = 0 units below.
  if (n <= 0) wide[0] = 0, n = 1;
  if (format == 1) return SetResultText(ctx, r, wide);
  // The length is tested before anything is allocated: 639 units pass, 640 give false.
  return size_t(n - 1) <= HEX_UNITS_MAX && StoreHex(ctx, r, wide, size_t(n - 1));
}
bool StoreAnswer(BDS *ctx, resultants *r, const wchar_t *answer, int format) {
  if (format == 1) return SetResultText(ctx, r, answer);
  if (format != 0) return StoreHex(ctx, r, answer, wcslen(answer));
  // Leaves room for two bytes for each UTF-16 unit and the terminator. If the conversion fails,
  // for instance because the code page needs more, the answer becomes empty.
  char ansi[PROMPT_TEXT_MAX * 2 + 1];
  if (WideCharToMultiByte(ctx->CodePage, 0, answer, -1, ansi, sizeof ansi, nullptr, nullptr) <= 0) ansi[0] = 0;
  return SetResultText(ctx, r, ansi);
}

template <class Ch>
void AskLine(BDS *ctx, const Ch *title, const Ch *prompt, const Ch *defaultText, resultants *result, int password,
             int format) {
  // A format above 3 is refused before the box is shown, and the result is not touched.
  if (format > 3) {
    ctx->ErrorNumber = ERROR_INVALID_FORMAT;
    return;
  }
  LineTexts<Ch> held;
  auto *texts = &held;
  Win<Ch>::Copy(texts->title, title, PROMPT_TEXT_MAX + 1);
  Win<Ch>::Copy(texts->prompt, prompt, PROMPT_TEXT_MAX + 1);
  // A password prompt starts without the caller's default.
  Win<Ch>::Copy(texts->answer, password ? nullptr : defaultText, PROMPT_TEXT_MAX + 1);
  void *outer = ctx->PromptState;
  uint32_t wasWide = ctx->WideDialogFlag;
  ctx->PromptState = texts;
  // GetVarBoxProc looks at this flag for each message to pick the character type, so it has to be
  // set before the dialog starts and stay set until it has ended. Both the flag and PromptState
  // then get their earlier values back for a prompt further out.
  if constexpr (sizeof(Ch) == 2) ctx->WideDialogFlag = 1;
  INT_PTR answer = RunPrompt<Ch>(ctx, password ? "PSWDASK" : "LINEASK", GetVarBoxProc);
  ctx->WideDialogFlag = wasWide;
  ctx->PromptState = outer;
  // Zero from Cancel and a negative answer from a dialog that failed are both reported as a
  // cancel, and nothing is stored in the result.
  if (answer <= 0) ctx->ErrorNumber = ERROR_CANCEL;
  else if (!StoreAnswer(ctx, result, texts->answer, format)) ctx->ErrorNumber = ERR_HEAP_FULL;
}

}  // namespace

// Both forms of the prompt: WideDialogFlag tells which one is up.
extern "C" INT_PTR CALLBACK GetVarBoxProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
  // Before WM_INITDIALOG the stored context can still be null; the message then goes to the char
  // form, which answers FALSE without touching any texts.
  auto *ctx = reinterpret_cast<BDS *>(message == WM_INITDIALOG ? lp : GetWindowLongPtrW(dialog, DWLP_USER));
  if (ctx && ctx->WideDialogFlag) return LineBox<wchar_t>(dialog, message, wp, lp);
  return LineBox<char>(dialog, message, wp, lp);
}

// The character type of the arguments picks the form of AskLine, and with it the layout of the
// texts and the StoreAnswer overload.
void AskLineA(BDS *ctx, const char *title, const char *prompt, const char *defaultText, resultants *result,
              int password, int format) {
  AskLine(ctx, title, prompt, defaultText, result, password, format);
}

void AskLineW(BDS *ctx, const wchar_t *title, const wchar_t *prompt, const wchar_t *defaultText,
              resultants *result, int password, int format) {
  AskLine(ctx, title, prompt, defaultText, result, password, format);
}
