#include "engine/message_pump.h"
#include "engine/statement_loop.h"
#include "engine/host_calls.h"
#include "host/request_numbers.h"

namespace {

constexpr uint32_t PUMP_SUSPENDED = 2;      // PumpOptions: a dialog has disabled the window
constexpr uint32_t BREAK_IGNORED = 8;       // TerminationOptions: Ctrl+Break does not stop the script

bool KeyDown(int key) { return (GetKeyState(key) & 0x8000) || (GetAsyncKeyState(key) & 0x8000); }

void HostPumpEvent(BDS *ctx) {
  if (ctx->HostHooks & HOOK_BIT_PUMP) CallHostHook(ctx, HOOK_STATEMENT, "1", "", "", "", "");
}

// Dispatches waiting messages until none is left or TerminateFlag is set; answers how many.
int DispatchWaiting(BDS *ctx, DWORD pause) {
  int dispatched = 0;
  MSG m;
  while (!ctx->TerminateFlag && PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    // A control's message goes to the dialog that holds it.
    HWND dialog = m.hwnd;
    if (dialog && (GetWindowLongA(dialog, GWL_STYLE) & WS_TABSTOP)) dialog = GetParent(dialog);
    if (!dialog || !IsWindow(dialog) || !IsDialogMessageA(dialog, &m)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
    ++dispatched;
    CheckUserBreak(ctx);
    Sleep(pause);
  }
  return dispatched;
}

}  // namespace

void CheckUserBreak(BDS *ctx) {
  if (KeyDown(VK_CONTROL) && KeyDown(VK_CANCEL) && !(ctx->TerminationOptions & BREAK_IGNORED)) {
    ctx->TerminateFlag = 1;
    ctx->UserBreakFlag = 1;
  }
  HostPumpEvent(ctx);
}

void PumpMessages(BDS *ctx) {
  if (ctx->PumpOptions & PUMP_SUSPENDED) return;
  if (!DispatchWaiting(ctx, 20)) CheckUserBreak(ctx);
  if (!ctx->ExclusiveMode) Sleep(0);
}

void PumpMessagesFast(BDS *ctx) {
  if (ctx->PumpOptions & PUMP_SUSPENDED) return;
  if (!DispatchWaiting(ctx, 0)) CheckUserBreak(ctx);
}

void PumpBetweenStatements(BDS *ctx) {
  if (!ctx->PumpNow && GetTickCount64() < ctx->PumpDueTick) {
    if (!(ctx->PumpOptions & PUMP_SUSPENDED)) HostPumpEvent(ctx);
    return;
  }
  // Cleared first: a request made by a message handled now gets the next statement's pump.
  ctx->PumpNow = 0;
  if (ctx->ExclusiveMode) PumpMessagesFast(ctx);
  else PumpMessages(ctx);
  ctx->PumpDueTick = GetTickCount64() + 1;
}

void WaitWithMessages(BDS *ctx, DWORD ms) {
  if (ms) {
    const DWORD start = GetTickCount();
    DWORD left = ms;
    while (MsgWaitForMultipleObjects(0, nullptr, FALSE, left, QS_ALLINPUT) != WAIT_TIMEOUT) {
      PumpMessages(ctx);
      DWORD spent = GetTickCount() - start;   // unsigned: right across a wrap of the counter
      if (ctx->TerminateFlag || spent >= ms) break;
      left = ms - spent;
    }
  }
  Sleep(0);
  RequestPump(ctx);
}
