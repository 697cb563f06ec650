#include "engine/message_pump.h"

namespace {
void DispatchWaiting() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}
}  // namespace

void PumpMessagesFast(BDS *) { DispatchWaiting(); }

void PumpMessages(BDS *) { DispatchWaiting(); }

void WaitWithMessages(BDS *ctx, DWORD ms) {
  DWORD start = GetTickCount();
  for (;;) {
    DispatchWaiting();
    if (ctx && ctx->TerminateFlag) return;
    DWORD spent = GetTickCount() - start;
    if (spent >= ms) return;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, ms - spent, QS_ALLINPUT);
  }
}
