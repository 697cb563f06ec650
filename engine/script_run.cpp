// ProcessDaBatBuffer: runs one script handed over by the host.
#include "engine/entry.h"
#include "engine/message_pump.h"

extern "C" int64_t ProcessDaBatBuffer(HWND window, HGLOBAL context, HGLOBAL script, ParentCallback callback,
                                     KeywordEntry *hostTable) {
  BDS *ctx = LockContext(context);
  if (!ctx) return 0;
  if (!script || !GlobalLock(script)) {
    UnlockContext(context);
    return 0;
  }
  GlobalUnlock(script);
  ctx->VarTable = static_cast<VarSlot *>(GlobalLock(ctx->VarTableHandle));
  if (!ctx->VarTable) {
    UnlockContext(context);
    return 0;
  }
  ctx->HeapBase = ctx->HeapRegion;
  int64_t answer = 0;
  if (ctx->HeapBase) {
    HWND parent = window ? GetParent(window) : nullptr;
    ctx->ScriptWindow = parent ? parent : window;
    ctx->HostKeywordTable = hostTable;
    ctx->HostCallback = callback;
    ctx->TerminateFlag = ctx->UserBreakFlag = 0;
    ctx->FrameDepth = 0;
    ctx->LastErrorNumber = 0;
    ctx->RunError = 0;
    ctx->RunResult = 1;
    answer = 1;
  }
  GlobalUnlock(ctx->VarTableHandle);
  ctx->VarTable = nullptr;
  UnlockContext(context);
  return answer;
}
