/*
 * Shows a running script one statement at a time, in a dialog or, without dialogs, as a log entry.
 * StepDebugger and StepDebuggerEnd lend the upcoming text through ctx->StatementTextPointer for
 * the length of one RunDebugDialog call. FillStep builds the texts of the step and then keeps the
 * upcoming statement as the previous one of the next step, so it must run exactly once per step.
 * DebugProc turns the buttons into the answer: non-zero to go on, 0 to cancel.
 */
#include "host/debugger.h"
#include "engine/error_numbers.h"
#include "builtins/windows/foreground.h"
#include "dialogs/dialogs.h"
#include "engine/callback_table.h"
#include "engine/error_report.h"
#include "engine/message_pump.h"
#include "engine/messages.h"
#include "engine/variables.h"
#include "host/trace.h"
#include <cstdio>
#include <cstring>
#include <string>

namespace {

enum : int {
  ID_NEXT = 1, ID_CANCEL = 2, ID_RUN = 3, ID_SHOW_VAR = 4, ID_PREVIOUS = 10, ID_OUTCOME = 11, ID_ERROR = 12,
  ID_NEXT_STATEMENT = 13, ID_VARIABLE = 14, ID_LABEL = 201,
};
constexpr size_t STATEMENT_MAX = 2042;
// In DebugStep, this value makes the debugger stop at statements in skipped blocks too.
constexpr int32_t STEP_EVERY_STATEMENT = -1;

std::string Message(BDS *ctx, uint32_t id) {
  char text[512];
  if (!LoadMyString(ctx, id, text, sizeof text)) text[0] = 0;
  return text;
}

// The texts of one step: previous statement, outcome, error, next statement.
struct StepTexts {
  char previous[STATEMENT_MAX + 1];
  char outcome[1400];
  char error[200];
  char next[STATEMENT_MAX + 1];
};

void FillStep(BDS *ctx, StepTexts &t) {
  // The first step has no statement behind it, so a start message takes that place.
  if (!ctx->DebugStartedFlag) {
    lstrcpynA(ctx->PreviousStatementText, Message(ctx, MSG_DEBUG_INITIALIZED).c_str(),
              sizeof ctx->PreviousStatementText);
    ctx->DebugStartedFlag = 1;
  }
  CopyStatementText(t.previous, ctx->PreviousStatementText, sizeof t.previous);
  StatementOutcomeText(ctx, ctx->StatementKind, ctx->ConditionFlag, true, t.outcome, sizeof t.outcome);
  StatementErrorText(ctx, ctx->TraceErrorNumber, false, t.error, sizeof t.error);
  const char *next = ctx->StatementTextPointer ? ctx->StatementTextPointer : "";
  // The kept statement may be replaced only after it was copied to t.previous. With statements A
  // and B, the first step shows the start message and A, the second A and B.
  lstrcpynA(ctx->PreviousStatementText, next, int(STATEMENT_MAX + 1));
  CopyStatementText(t.next, ctx->PreviousStatementText, sizeof t.next);
}

// Without dialogs: the step as one log entry.
void LogStep(BDS *ctx) {
  StepTexts t;
  FillStep(ctx, t);
  std::string text = t.previous;
  text += "\r\n";
  text += t.outcome;
  if (t.error[0]) text += std::string("\r\n") + t.error;
  text += "\r\n" + Message(ctx, MSG_NEXT_LABEL) + "\r\n" + t.next;
  ReportMessage(ctx, nullptr, text.c_str(), "DEBUG", MB_OK);
}

// Null until WM_INITDIALOG has stored the pointer, which DebugProc checks for.
BDS *Context(HWND dialog) { return reinterpret_cast<BDS *>(GetWindowLongPtrA(dialog, DWLP_USER)); }

void KeepRect(BDS *ctx, HWND dialog) {
  GetWindowRect(dialog, &ctx->DebugDialogRect.rect);
  ctx->DebugDialogRect.valid = 1;
}

void PlaceWindow(BDS *ctx, HWND dialog) {
  if (ctx->DebugDialogRect.valid) {
    const RECT &r = ctx->DebugDialogRect.rect;
    SetWindowPos(dialog, HWND_TOPMOST, r.left, r.top, r.right - r.left, r.bottom - r.top, 0);
    return;
  }
  RECT r;
  GetWindowRect(dialog, &r);
  // The first window ends at 95 percent of the screen: on 1920 x 1080 that is 1824 and 1026, so a
  // window of 400 x 300 starts at 1424, 726.
  const int right = GetSystemMetrics(SM_CXSCREEN) * 95 / 100, bottom = GetSystemMetrics(SM_CYSCREEN) * 95 / 100;
  SetWindowPos(dialog, HWND_TOPMOST, right - (r.right - r.left), bottom - (r.bottom - r.top), 0, 0, SWP_NOSIZE);
}

// The variable name of the edit text: up to the first '=' or blank outside square brackets.
std::string VariableName(const char *text) {
  std::string name;
  // The depth keeps blanks and '=' inside an index: "a[i + 1] = 5" gives "a[i + 1]". A ']' without
  // an open bracket is taken as an ordinary character.
  int depth = 0;
  for (const char *p = text; *p; ++p) {
    if (*p == '[') ++depth;
    else if (*p == ']' && depth > 0) --depth;
    else if (depth == 0 && (*p == '=' || *p == ' ')) break;
    name += *p;
  }
  return name;
}

void ShowVariable(BDS *ctx, HWND dialog) {
  char text[300];
  GetDlgItemTextA(dialog, ID_VARIABLE, text, sizeof text);
  // The field also holds the last answer, such as x = "5"; cutting the name out of it lets the
  // same variable be asked for again without retyping.
  const std::string name = VariableName(text);
  std::string shown;
  std::string value(2050, '\0');
  // Looking up a variable may set an error number, which must not leak into the script being
  // debugged.
  const uint16_t kept = ctx->ErrorNumber;
  if (!name.empty() && GetVarAsText(ctx, name.c_str(), value.data(), value.size())) {
    // The value buffer is padded with zero bytes, so it is appended through c_str() to end at its
    // terminator.
    shown = name + " = \"" + value.c_str() + "\"";
  } else {
    shown = name + " " + Message(ctx, MSG_UNKNOWN_VARIABLE);
  }
  ctx->ErrorNumber = kept;
  SetDlgItemTextA(dialog, ID_VARIABLE, shown.c_str());
}

void InitDialog(HWND dialog, BDS *ctx) {
  SetWindowLongPtrA(dialog, DWLP_USER, reinterpret_cast<LONG_PTR>(ctx));
  SetDlgItemTextA(dialog, ID_NEXT, Message(ctx, MSG_NEXT).c_str());
  SetDlgItemTextA(dialog, ID_CANCEL, Message(ctx, MSG_CANCEL).c_str());
  SetDlgItemTextA(dialog, ID_RUN, Message(ctx, MSG_RUN).c_str());
  SetDlgItemTextA(dialog, ID_SHOW_VAR, Message(ctx, MSG_SHOW_VAR).c_str());
  SetDlgItemTextA(dialog, ID_LABEL, Message(ctx, MSG_NEXT_LABEL).c_str());
  PlaceWindow(ctx, dialog);
  // This must come before FillStep, which sets DebugStartedFlag and would hide that this is the
  // first step.
  if (!ctx->DebugStartedFlag && ctx->DebuggerText[0]) SetDlgItemTextA(dialog, ID_VARIABLE, ctx->DebuggerText);
  StepTexts t;
  FillStep(ctx, t);
  SetDlgItemTextA(dialog, ID_PREVIOUS, t.previous);
  SetDlgItemTextA(dialog, ID_OUTCOME, t.outcome);
  if (t.error[0]) MessageBeep(0);
  SetDlgItemTextA(dialog, ID_ERROR, t.error);
  SetDlgItemTextA(dialog, ID_NEXT_STATEMENT, t.next);
  if (ctx->OwnWindowActivateMethod >= 1) ForceForegroundA(ctx, dialog, 0);
}

}  // namespace

extern "C" INT_PTR CALLBACK DebugProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp) {
  if (message == WM_INITDIALOG) {
    InitDialog(dialog, reinterpret_cast<BDS *>(lp));
    return TRUE;
  }
  if (message != WM_COMMAND) return FALSE;
  BDS *ctx = Context(dialog);
  // Commands can arrive before WM_INITDIALOG has stored the context.
  if (!ctx) return FALSE;
  switch (LOWORD(wp)) {
    case ID_NEXT:
      KeepRect(ctx, dialog);
      EndDialog(dialog, 1);
      return TRUE;
    case ID_RUN:
      // Stepping is switched off, but the answer is still 1, so the statement shown is executed.
      ctx->DebugStep = 0;
      KeepRect(ctx, dialog);
      EndDialog(dialog, 1);
      return TRUE;
    // This identifier equals IDCANCEL, so the Esc key and the close box end here as well.
    case ID_CANCEL:
      ctx->ErrorNumber = ERROR_CANCEL;
      EndDialog(dialog, 0);
      return TRUE;
    case ID_SHOW_VAR:
      KeepRect(ctx, dialog);
      ShowVariable(ctx, dialog);
      return TRUE;
    default: return FALSE;
  }
}

int RunDebugDialog(BDS *ctx) {
  if (ctx->NoDialogMode) {
    // Nobody would click: the step goes to the log and the run goes on.
    LogStep(ctx);
    return 1;
  }
  const int lifted = SuspendIgnoreInput(ctx, 1);
  const INT_PTR answer =
      MyDialogBoxParamA(ctx, LibraryInstance(), "DEBUG", ctx->HostWindow, DebugProc, reinterpret_cast<LPARAM>(ctx));
  // The earlier state comes back only when the run goes on; after a cancel it stays lifted.
  if (answer != 0) SuspendIgnoreInput(ctx, lifted);
  WaitWithMessages(ctx, 20);
  PumpMessages(ctx);
  SetCursor(ctx->CurrentCursor);
  if (answer == 0) ctx->ErrorNumber = ERROR_CANCEL;
  return answer != 0 ? 1 : 0;
}

bool StepDebugger(BDS *ctx, const char *statement, bool skipped) {
  // Statements in a skipped block pass without a window unless every statement is to be shown.
  if (skipped && int32_t(ctx->DebugStep) != STEP_EVERY_STATEMENT) return true;
  const char *kept = ctx->StatementTextPointer;
  ctx->StatementTextPointer = statement;
  const int answer = RunDebugDialog(ctx);
  ctx->StatementTextPointer = kept;
  return answer != 0;
}

void StepDebuggerEnd(BDS *ctx) {
  // The end of a user-defined function is not the end of the job, so only the top level shows this
  // step.
  if (ctx->CurrentUdf != NO_SLOT) return;
  char end[600];
  snprintf(end, sizeof end, ";;;%s;;;", Message(ctx, MSG_END_OF_JOB).c_str());
  const char *kept = ctx->StatementTextPointer;
  ctx->StatementTextPointer = end;
  RunDebugDialog(ctx);
  // The pointer must be put back before the local text goes out of scope. The answer is not
  // needed, as no statement follows.
  ctx->StatementTextPointer = kept;
}
