// ProcessDaBatBuffer: prepares and runs one script handed over by the host.
#include "engine/entry.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/message_pump.h"
#include "engine/process_state.h"
#include "engine/script_loading.h"
#include "engine/statement_loop.h"
#include <cstring>

namespace {

// Converts, normalises, expands and scrambles the host's script in place. The length of the
// prepared text, or -1 when it cannot run (a report has been made where one is due).
int64_t PrepareScript(BDS *ctx, HGLOBAL script) {
  char *text = static_cast<char *>(GlobalLock(script));
  if (!text) return -1;
  int64_t length = int64_t(strnlen(text, GlobalSize(script)));
  if (length >= 2 && HasUtf16Mark(text)) {
    size_t units = wcsnlen(reinterpret_cast<const wchar_t *>(text), GlobalSize(script) / sizeof(wchar_t));
    length = UnicodeBufferToAnsi(ctx, text, 2 * uint64_t(units));
    if (!length) {
      GlobalUnlock(script);
      return -1;
    }
  }
  NormalizeLineEnds(text);
  GlobalUnlock(script);
  if ((ctx->IncludeMode & 1) && length) {
    char failed[SOURCE_NAME_MAX + 1];
    HGLOBAL buffer = script;
    length = ExpandIncludes(ctx, &buffer, ctx->SourceFileName, nullptr, failed, 0);
    if (length < 1) {
      if (length == INCLUDE_NOT_READ) {
        lstrcpynA(ctx->DetailText, failed, SCRATCH_TEXT);
        ShowRunTimeError(ctx, nullptr, 0, ERR_INCLUDE_FAILED, SEVERITY_FATAL);
      } else {
        const ErrorNumber message = length == INCLUDE_TOO_DEEP ? ERR_INCLUDE_DEPTH : ERR_INCLUDE_MEMORY;
        ShowRunTimeError(ctx, nullptr, message, MSG_EXECUTION_ERROR, SEVERITY_FATAL);
      }
      return -1;
    }
  }
  text = static_cast<char *>(GlobalLock(script));
  if (!text) return -1;
  ScrambleBuffer(ctx, reinterpret_cast<uint8_t *>(text), uint64_t(length) + 1);
  GlobalUnlock(script);
  return length;
}

// What the host hands over with each script.
void TakeHostHandover(BDS *ctx, HWND window, ParentCallback callback, KeywordEntry *hostTable) {
  HWND parent = window ? GetParent(window) : nullptr;
  ctx->ScriptWindow = parent ? parent : window;
  ctx->HostKeywordTable = hostTable;
  ctx->HostCallback = callback;
  ctx->CurrentCursor = ctx->WaitCursor;
}

// Lets the host's windows repaint around the run and shows the run's cursor.
void SettleWithCursor(BDS *ctx, HCURSOR cursor) {
  ctx->CurrentCursor = cursor;
  WaitWithMessages(ctx, 20);
  PumpMessages(ctx);
  SetCursor(cursor);
}

}  // namespace

void ResetRunState(BDS *ctx) {
  ctx->TerminateFlag = ctx->UserBreakFlag = 0;
  ctx->ButtonNamesPending = ctx->ButtonNamesPendingW = 0;
  ctx->DebugStep = 0;
  // No structure is open: a run that stopped inside a loop leaves none for the next.
  ctx->FrameDepth = 0;
  ctx->Breakable = 0;
  ctx->ErrorMode = ERRORMODE_CANCEL;
  ctx->ExclusiveMode = 0;
  ctx->IfState = -1;
  ctx->StatementKind = ctx->ConditionFlag = 0;
  ctx->ErrorNumber = 0;
  ctx->LastErrorNumber = 0;
  ctx->CallDepth = ctx->UdfCallDepth = 0;
  ctx->ReportUserBreak = 1;
}

extern "C" int64_t ProcessDaBatBuffer(HWND window, HGLOBAL context, HGLOBAL script, ParentCallback callback,
                                     KeywordEntry *hostTable) {
  BDS *ctx = LockContext(context);
  if (!ctx) return 0;
  ctx->HostWindow = window;
  if (!script || PrepareScript(ctx, script) < 0) {
    UnlockContext(context);
    return 0;
  }
  ctx->VarTable = static_cast<VarSlot *>(GlobalLock(ctx->VarTableHandle));
  if (!ctx->VarTable) {
    UnlockContext(context);
    return 0;
  }
  ctx->HeapBase = ctx->HeapRegion;
  if (!ctx->HeapBase) {
    GlobalUnlock(ctx->VarTableHandle);
    ctx->VarTable = nullptr;
    UnlockContext(context);
    return 0;
  }
  TakeHostHandover(ctx, window, callback, hostTable);
  ResetRunState(ctx);
  SettleWithCursor(ctx, ctx->WaitCursor);
  resultants result = {};
  result.type = TF_INT;
  RunStatementLoop(ctx, script, 0, &result);
  ReleaseStatementValue(ctx, &result);
  SettleWithCursor(ctx, ctx->ArrowCursor);
  GlobalUnlock(ctx->VarTableHandle);
  ctx->VarTable = nullptr;
  UnlockContext(context);
  return 1;
}
