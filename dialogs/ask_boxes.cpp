// Pause and AskYesNo: capped message boxes with the question sound and the input block lifted.
#include "builtins/windows/foreground.h"
#include "dialogs/dialogs.h"
#include "dialogs/message_box_capped.h"
#include "dialogs/prompt_frame.h"
#include "engine/callback_table.h"
#include "engine/error_numbers.h"

namespace {

constexpr UINT PAUSE_STYLE = MB_OKCANCEL | MB_ICONEXCLAMATION | MB_SETFOREGROUND;
constexpr UINT YESNO_STYLE = MB_YESNOCANCEL | MB_ICONQUESTION | MB_SETFOREGROUND;

// The two overloads let the AskBox template reach the ANSI or the wide box by its character type.
int Capped(BDS *ctx, const char *text, const char *caption, UINT style) {
  return MessageBoxCappedA(ctx, ctx->HostWindow, text, caption, style);
}
int Capped(BDS *ctx, const wchar_t *text, const wchar_t *caption, UINT style) {
  return MessageBoxCappedW(ctx, ctx->HostWindow, text, caption, style);
}

// Shows the box; the input block stays lifted when the answer is Cancel and keepOnCancel is set.
template <class Ch>
int AskBox(BDS *ctx, const Ch *title, const Ch *text, UINT style, bool keepOnCancel) {
  ForceForegroundA(ctx, ctx->ScriptWindow, 0);
  // The earlier state of the input block is kept, so that a block which was already lifted stays
  // lifted afterwards.
  int previous = SuspendIgnoreInput(ctx, 1);
  Ch caption[PROMPT_TEXT_MAX + 1];
  Win<Ch>::Copy(caption, title, PROMPT_TEXT_MAX + 1);
  if (ctx->Sounds) PlaySystemSound(ctx, "SystemQuestion");
  static constexpr Ch empty[] = {0};
  int answer = Capped(ctx, text ? text : empty, caption, style);
  if (answer == IDCANCEL && !ctx->ErrorNumber) ctx->ErrorNumber = ERROR_CANCEL;   // or 1588 stays
  // Pause passes false and gets its earlier state back after Cancel too; AskYesNo passes true, so
  // its Cancel leaves the block lifted.
  if (answer != IDCANCEL || !keepOnCancel) SuspendIgnoreInput(ctx, previous);
  return answer;
}

template <class Ch>
int32_t AskYesNo(BDS *ctx, const Ch *title, const Ch *question) {
  int answer = AskBox(ctx, title, question, YESNO_STYLE, true);
  // No and Cancel both return 0. The script tells them apart by the error number, which AskBox
  // sets only for Cancel.
  return answer == IDCANCEL || answer == IDNO ? 0 : 1;
}

}  // namespace

// The answer is dropped here, so a Cancel reaches the script only through the error number.
void PauseA(BDS *ctx, const char *title, const char *text) { AskBox(ctx, title, text, PAUSE_STYLE, false); }
void PauseW(BDS *ctx, const wchar_t *title, const wchar_t *text) { AskBox(ctx, title, text, PAUSE_STYLE, false); }
int32_t AskYesNoA(BDS *ctx, const char *title, const char *question) { return AskYesNo(ctx, title, question); }
int32_t AskYesNoW(BDS *ctx, const wchar_t *title, const wchar_t *question) { return AskYesNo(ctx, title, question); }
