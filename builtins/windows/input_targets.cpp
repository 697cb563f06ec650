#include "builtins/windows/input_targets.h"
#include "builtins/windows/foreground.h"
#include "builtins/windows/window_lookup.h"
#include "engine/message_pump.h"
#include "engine/number_text.h"

namespace input_targets {

namespace {

constexpr uint16_t ERR_ACTIVATE_NOT_FOUND = 1045, ERR_CHILD_NOT_FOUND = 1368;

HWND TopmostChild(HWND window) {
  HWND child = GetTopWindow(window);
  return child ? child : window;
}

bool HasAncestorOrOwner(HWND w, HWND target) {
  for (HWND a = GetParent(w); a; a = GetParent(a))
    if (a == target) return true;
  for (HWND o = GetWindow(w, GW_OWNER); o; o = GetWindow(o, GW_OWNER))
    if (o == target) return true;
  return false;
}

}  // namespace

void ActivateWindow(BDS *ctx, HWND window) {
  RequestPump(ctx);
  if (IsWindowEnabled(window)) {
    SetForegroundWindow(window);
    SetFocus(TopmostChild(window));
    WaitWithMessages(ctx, 50);
    if (IsIconic(window)) {
      if (PostMessageA(window, WM_SYSCOMMAND, SC_RESTORE, 0) && ctx->WinActionDelay > 0)
        WaitWithMessages(ctx, DWORD(ctx->WinActionDelay));
      return;
    }
    if (ctx->ActivateMethod != 0) ForceForeground(ctx, window, 1, 0);
    return;
  }
  // A disabled window waits on a window of its own, such as a modal dialog: that one comes forward.
  for (HWND w = GetWindow(window, GW_HWNDFIRST); w; w = GetWindow(w, GW_HWNDNEXT)) {
    if (!IsWindowEnabled(w) || !IsWindowVisible(w) || !HasAncestorOrOwner(w, window)) continue;
    SetForegroundWindow(window);
    WaitWithMessages(ctx, 25);
    SetForegroundWindow(TopmostChild(w));
    WaitWithMessages(ctx, 50);
    if (ctx->ActivateMethod != 0) ForceForeground(ctx, w, 1, 0);
    return;
  }
}

int32_t WinActivate(BDS *ctx, const char *name) {
  HWND w = FindWindowDefault(ctx, name);
  if (!w) {
    ctx->ErrorNumber = ERR_ACTIVATE_NOT_FOUND;
    return 0;
  }
  ActivateWindow(ctx, w);
  return 1;
}

int32_t WinActiveChild(BDS *ctx, const char *parent, const char *child) {
  HWND p = nullptr;
  HWND c = FindChildWindow(ctx, parent, child, ctx->WindowRetries, &p);
  if (!p) {
    ctx->ErrorNumber = ERR_ACTIVATE_NOT_FOUND;
    return 0;
  }
  if (!c) {
    ctx->ErrorNumber = ERR_CHILD_NOT_FOUND;
    return 0;
  }
  if (!IsWindowEnabled(c)) return 0;
  ActivateWindow(ctx, p);
  SendMessageA(c, WM_CHILDACTIVATE, 0, 0);
  if (HWND up = GetParent(c)) SendMessageA(up, WM_MDIACTIVATE, reinterpret_cast<WPARAM>(c), 0);
  SendMessageA(c, WM_CHILDACTIVATE, 0, 0);
  return 1;
}

HWND FindChildOnce(BDS *ctx, HWND parent, const char *child) {
  if (IsWindowIdA(ctx, child)) return WindowIdToHwnd(ctx, child, 0);
  ctx->FoundWindow = nullptr;
  xstrcpyA(ctx, ctx->TitlePattern, child, WINDOW_TITLE_UNITS);
  EnumChildWindows(parent, &WinEnumDaChild, reinterpret_cast<LPARAM>(ctx));
  return ctx->FoundWindow;
}

SendInputFn SendInputEntry() {
  static SendInputFn fn = reinterpret_cast<SendInputFn>(GetProcAddress(GetModuleHandleA("USER32.DLL"), "SendInput"));
  return fn;
}

}  // namespace input_targets
