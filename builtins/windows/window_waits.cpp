/*
 * Answers whether a window or child window exists now, or holds the script until one appears or
 * goes away. Each wait loops over a look-up, a message pump and a quarter-second pause, and gives
 * up with 0 once ctx->TerminateFlag is set. A wait that succeeds leaves through Succeeded, which
 * adds the script's own WinWaitDelay.
 */
#include "builtins/windows/window_waits.h"
#include "builtins/windows/window_lookup.h"
#include "engine/message_pump.h"

namespace {

constexpr DWORD POLL_MS = 250, CLOSE_GRACE_MS = 1500;
constexpr int32_t POLLS_PER_SECOND = 4, LONGEST_TIMEOUT = 86400, NO_TIMEOUT = -1;

int32_t ClampTimeout(int32_t t) {
  if (t > LONGEST_TIMEOUT) return LONGEST_TIMEOUT;
  // Below -1 becomes 0, which still gives one look-up and one pause.
  if (t < NO_TIMEOUT) return 0;
  return t;
}

bool PollsLeft(int32_t polls, int32_t timeout) {
  // A timeout of 2 gives a limit of 8, so the eighth failed poll ends the wait.
  return timeout == NO_TIMEOUT || polls < POLLS_PER_SECOND * timeout;
}

int32_t Succeeded(BDS *ctx) {
  if (ctx->WinWaitDelay > 0) WaitWithMessages(ctx, DWORD(ctx->WinWaitDelay));
  return 1;
}

// Pumps and waits one poll interval: false when the script is being stopped.
bool PumpAndWait(BDS *ctx) {
  PumpMessages(ctx);
  if (ctx->TerminateFlag) return false;
  WaitWithMessages(ctx, POLL_MS);
  return !ctx->TerminateFlag;
}

}  // namespace

int32_t WinExistW(BDS *ctx, const wchar_t *name) { return FindWindowByNameW(ctx, name, 0) ? 1 : 0; }

int32_t WinExistChildW(BDS *ctx, const wchar_t *parent, const wchar_t *child) {
  return FindChildWindowW(ctx, parent, child, 0, nullptr) ? 1 : 0;
}

int32_t WinWaitExistW(BDS *ctx, const wchar_t *name, int32_t timeout) {
  if (!name || !*name) return 1;
  timeout = ClampTimeout(timeout);
  for (int32_t polls = 0;;) {
    if (PollTopLevelWindow(ctx, name)) return Succeeded(ctx);
    if (!PumpAndWait(ctx)) return 0;
    if (!PollsLeft(++polls, timeout)) return 0;
  }
}

int32_t WinWaitChildW(BDS *ctx, const wchar_t *parent, const wchar_t *child, int32_t timeout) {
  timeout = ClampTimeout(timeout);
  for (int32_t polls = 0;;) {
    HWND p = FindWindowByNameW(ctx, parent, 0);
    if (p && PollChildWindow(ctx, p, child)) return Succeeded(ctx);
    if (!PumpAndWait(ctx)) return 0;
    if (!PollsLeft(++polls, timeout)) return 0;
  }
}

int32_t WinWaitCloseW(BDS *ctx, const wchar_t *name, int32_t timeout) {
  timeout = ClampTimeout(timeout);
  // This delay comes before the first look-up and is not counted in the timeout.
  WaitWithMessages(ctx, CLOSE_GRACE_MS);
  if (ctx->TerminateFlag) return 0;
  bool seen = false;
  for (int32_t polls = 0;;) {
    PumpMessages(ctx);
    if (ctx->TerminateFlag) return 0;   // a stopped wait reports nothing, seen or not
    bool open = PollTopLevelWindow(ctx, name) != nullptr;
    seen = seen || open;
    WaitWithMessages(ctx, POLL_MS);
    if (ctx->TerminateFlag) return 0;
    // The count may reach the limit here: with a timeout of 1, polls 1 to 4 pass and the fifth
    // look-up is the last.
    if (timeout != NO_TIMEOUT && ++polls > POLLS_PER_SECOND * timeout) break;
    if (!open) break;
  }
  return seen ? Succeeded(ctx) : 0;
}
