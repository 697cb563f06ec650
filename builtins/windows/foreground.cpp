/*
 * Brings a window to the foreground, with stronger means than SetForegroundWindow when the
 * settings in ctx ask for them. WinActivateW and WinActiveChildW find the window by name and hand
 * it to ActivateWindow, which picks the window itself or, when it is disabled, one it owns.
 * ForceForeground then applies the configured method number. Method 5 also runs a short modal
 * dialog, whose DummyDlgProc calls back into the same helpers and ends on a timer.
 */
#include "builtins/windows/foreground.h"
#include "builtins/windows/window_lookup.h"
#include "engine/callback_table.h"
#include "engine/error_numbers.h"
#include "engine/message_pump.h"
#include "engine/process_state.h"

namespace {

constexpr UINT_PTR DUMMY_TIMER_ID = 4;
constexpr DWORD SETTLE_MS = 50, OWNED_SETTLE_MS = 25;

// True when window lies in the chain of parents and owners of w.
bool IsAncestorOrOwner(HWND window, HWND w) {
  // GetParent gives the parent of a child window and the owner of an owned top-level one, so one
  // walk covers both.
  for (HWND up = GetParent(w); up; up = GetParent(up))
    if (up == window) return true;
  return false;
}

// The first enabled, visible window of the z-order level that the disabled window owns.
HWND EnabledOwnedWindow(HWND window) {
  // The walk runs from the top of the z-order, so the uppermost match wins; null when nothing
  // qualifies.
  for (HWND w = GetWindow(window, GW_HWNDFIRST); w; w = GetWindow(w, GW_HWNDNEXT))
    if (w != window && IsWindowEnabled(w) && IsWindowVisible(w) && IsAncestorOrOwner(window, w)) return w;
  return nullptr;
}

void ClickBottomLeft(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  POINT saved;
  GetCursorPos(&saved);
  int x = r.left + 1, y = r.bottom - 1;
  SetCursorPos(x, y);
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  // Absolute mouse events run from 0 to 65535 over the screen: x 100 at width 1920 gives 100 *
  // 65535 / 1919, about 3415. The test keeps the divisor from being 0.
  DWORD ax = sw > 1 ? DWORD(MulDiv(x, 65535, sw - 1)) : 0, ay = sh > 1 ? DWORD(MulDiv(y, 65535, sh - 1)) : 0;
  mouse_event(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTDOWN, ax, ay, 0, 0);
  mouse_event(MOUSEEVENTF_ABSOLUTE | MOUSEEVENTF_LEFTUP, ax, ay, 0, 0);
  Sleep(0);
  SetCursorPos(saved.x, saved.y);
}

int ShowAndClick(BDS *ctx, HWND window, bool topmost) {
  ShowWindow(window, SW_SHOW);
  SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  // Topmost for the click alone, so that ordinary windows do not cover the corner; a window that
  // was topmost already keeps its style.
  if (!topmost) SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  int answer = SwitchToWindow(window);
  if (IsWindowVisible(window) && IsWindowEnabled(window) && !IsIconic(window)) ClickBottomLeft(window);
  if (!topmost) {
    SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    if (Os().nt62) SetWindowPos(window, HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  }
  PumpMessages(ctx);
  return answer;
}

int WithoutLockTimeout(HWND window) {
  DWORD timeout = 0;
  // Reading fills timeout through the pointer, whereas setting passes the value itself in that
  // argument, hence the cast below. After a failed read nothing is changed or put back.
  bool changed = SystemParametersInfoA(SPI_GETFOREGROUNDLOCKTIMEOUT, 0, &timeout, 0) && timeout != 0;
  if (changed) SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, nullptr, 0);
  int answer = SetForegroundWindow(window);
  if (changed)
    SystemParametersInfoA(SPI_SETFOREGROUNDLOCKTIMEOUT, 0, reinterpret_cast<void *>(uintptr_t(timeout)), 0);
  return answer;
}

// The foreground thread's input is attached for the one call, so that Windows lets it pass.
int AttachedToForeground(BDS *ctx, HWND window, bool withDummy) {
  HWND front = GetForegroundWindow();
  // DialogBoxParamA returns only once DummyDlgProc has ended the dialog, so the dialog is gone
  // before the attachment.
  if (withDummy && front != window)
    DialogBoxParamA(LibraryInstance(), "DUMMY", ctx->HostWindow, DummyDlgProc, reinterpret_cast<LPARAM>(ctx));
  if (!front) return SetForegroundWindow(window);
  DWORD self = GetCurrentThreadId(), other = GetWindowThreadProcessId(front, nullptr);
  // A thread cannot attach to itself. A successful attachment must be undone below, or both
  // threads would go on sharing their input state.
  BOOL attached = other != self && AttachThreadInput(self, other, TRUE);
  int answer = SetForegroundWindow(window);
  if (attached) AttachThreadInput(self, other, FALSE);
  return answer;
}

}  // namespace

int SwitchToWindow(HWND window) {
  using Fn = void(WINAPI *)(HWND, BOOL);
  static Fn fn = reinterpret_cast<Fn>(GetProcAddress(GetModuleHandleA("USER32.DLL"), "SwitchToThisWindow"));
  if (!fn) return 0;
  fn(window, TRUE);
  return 1;
}

int ForceForeground(BDS *ctx, HWND window, int which, int wide) {
  int method = which ? ctx->ActivateMethod : ctx->OwnWindowActivateMethod;
  // A negative method turns forcing off before a pump is requested or the window touched.
  if (method < 0) return 0;
  RequestPump(ctx);   // windows change their state: the statement's end pumps at once
  LONG_PTR exStyle = wide ? GetWindowLongPtrW(window, GWL_EXSTYLE) : GetWindowLongPtrA(window, GWL_EXSTYLE);
  bool topmost = (exStyle & WS_EX_TOPMOST) != 0;
  switch (method) {
    case 1: return ShowAndClick(ctx, window, topmost);
    case 2:
      ShowWindow(window, SW_MINIMIZE);
      return SwitchToWindow(window);
    case 3: return WithoutLockTimeout(window);
    case 4: return AttachedToForeground(ctx, window, false);
    case 5: return AttachedToForeground(ctx, window, true);
    default: return SetForegroundWindow(window);
  }
}

int ForceForegroundA(BDS *ctx, HWND window, int which) { return ForceForeground(ctx, window, which, 0); }
int ForceForegroundW(BDS *ctx, HWND window, int which) { return ForceForeground(ctx, window, which, 1); }

extern "C" INT_PTR CALLBACK DummyDlgProc(HWND dialog, UINT message, WPARAM, LPARAM lp) {
  switch (message) {
    case WM_INITDIALOG: {
      BDS *ctx = DlgPointLookup(dialog, lp);
      if (!ctx) ctx = reinterpret_cast<BDS *>(lp);
      // Kept for WM_TIMER, whose lp does not carry the context.
      SetWindowLongPtrA(dialog, DWLP_USER, lp);
      // This timer is what ends the dialog; for a period of 0 Windows uses its shortest one.
      ctx->DummyTimer = SetTimer(dialog, DUMMY_TIMER_ID, 0, nullptr);
      // Method 5 would open this dialog again from inside itself: use the plain call instead.
      if (ctx->OwnWindowActivateMethod >= 1) {
        if (ctx->OwnWindowActivateMethod == 5) AttachedToForeground(ctx, dialog, false);
        else ForceForeground(ctx, dialog, 0, 0);
      }
      return TRUE;
    }
    case WM_TIMER: {
      auto *ctx = reinterpret_cast<BDS *>(GetWindowLongPtrA(dialog, DWLP_USER));
      if (ctx && ctx->DummyTimer) {
        KillTimer(dialog, DUMMY_TIMER_ID);
        ctx->DummyTimer = 0;
      }
      DlgPointLookup(dialog, DLGPOINT_END);
      EndDialog(dialog, 1);
      return TRUE;
    }
  }
  return FALSE;
}

void ActivateWindow(BDS *ctx, HWND window) {
  RequestPump(ctx);
  if (IsWindowEnabled(window)) {
    SetForegroundWindow(window);
    // A window without children takes the focus itself: a null focus would leave keys nowhere.
    HWND top = GetTopWindow(window);
    SetFocus(top ? top : window);
    WaitWithMessages(ctx, SETTLE_MS);
    if (IsIconic(window)) {
      // Posted, so this thread does not wait for the window to restore itself. Forcing is skipped
      // for a window that was minimised.
      if (PostMessageW(window, WM_SYSCOMMAND, SC_RESTORE, 0) && ctx->WinActionDelay > 0)
        WaitWithMessages(ctx, DWORD(ctx->WinActionDelay));
      return;
    }
    // Method 0 would only repeat the SetForegroundWindow above.
    if (ctx->ActivateMethod != 0) ForceForeground(ctx, window, 1, 1);
    return;
  }
  HWND owned = EnabledOwnedWindow(window);
  if (!owned) return;   // nothing that could take the activation
  SetForegroundWindow(window);
  WaitWithMessages(ctx, OWNED_SETTLE_MS);
  HWND top = GetTopWindow(owned);
  SetForegroundWindow(top ? top : owned);
  WaitWithMessages(ctx, SETTLE_MS);
  if (ctx->ActivateMethod != 0) ForceForeground(ctx, owned, 1, 1);
}

int32_t WinActivateW(BDS *ctx, const wchar_t *name) {
  HWND w = FindWindowDefaultW(ctx, name);
  if (!w) {
    ctx->ErrorNumber = ERR_WINACTIVATE_NOT_FOUND;
    return 0;
  }
  ActivateWindow(ctx, w);
  return 1;
}

int32_t WinActiveChildW(BDS *ctx, const wchar_t *parent, const wchar_t *child) {
  HWND p = nullptr;
  HWND c = FindChildWindowW(ctx, parent, child, ctx->WindowRetries, &p);
  if (!c) {
    // p tells the two failures apart: it is set when the parent was found and only the child is
    // missing.
    ctx->ErrorNumber = p ? ERR_ACTIVATE_CHILD_NOT_FOUND : ERR_WINACTIVATE_NOT_FOUND;
    return 0;
  }
  if (!IsWindowEnabled(c)) return 0;
  ActivateWindow(ctx, p);
  SendMessageW(c, WM_CHILDACTIVATE, 0, 0);
  // The direct parent of an MDI child is the MDI client window, which takes WM_MDIACTIVATE with
  // the child in wParam.
  if (HWND up = GetParent(c)) SendMessageW(up, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(c), 0);
  SendMessageW(c, WM_CHILDACTIVATE, 0, 0);
  return 1;
}
