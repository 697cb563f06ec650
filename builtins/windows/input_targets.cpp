#include "builtins/windows/input_targets.h"
#include "builtins/windows/foreground.h"
#include "builtins/windows/window_lookup.h"
#include "engine/message_pump.h"
#include "engine/number_text.h"

namespace input_targets {

namespace {

constexpr uint16_t ERR_ACTIVATE_NOT_FOUND = 1045, ERR_CHILD_NOT_FOUND = 1368;

}  // namespace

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
