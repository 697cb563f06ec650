/*
 * Serves callers that hold ANSI names: activation is passed on to the Unicode forms, a child is
 * looked up in one pass, and SendInput is fetched at run time.
 */
#include "builtins/windows/input_targets.h"
#include "builtins/windows/foreground.h"
#include "builtins/data/string_primitives.h"
#include "builtins/windows/window_lookup.h"
#include "engine/message_pump.h"
#include "engine/number_text.h"

namespace input_targets {

int32_t WinActivate(BDS *ctx, const char *name) { return WinActivateW(ctx, AnsiToWide(ctx, name ? name : "").c_str()); }

int32_t WinActiveChild(BDS *ctx, const char *parent, const char *child) {
  return WinActiveChildW(ctx, AnsiToWide(ctx, parent ? parent : "").c_str(), AnsiToWide(ctx, child ? child : "").c_str());
}

HWND FindChildOnce(BDS *ctx, HWND parent, const char *child) {
  if (IsWindowIdA(ctx, child)) return WindowIdToHwnd(ctx, child, 0);
  // FoundWindow is shared through ctx and must be cleared, or a search without a match would
  // return an earlier find.
  ctx->FoundWindow = nullptr;
  xstrcpyA(ctx, ctx->TitlePattern, child, WINDOW_TITLE_UNITS);
  EnumChildWindows(parent, &WinEnumDaChild, reinterpret_cast<LPARAM>(ctx));
  return ctx->FoundWindow;
}

SendInputFn SendInputEntry() {
  // Looked up once; later calls return the same pointer, null included.
  static SendInputFn fn = reinterpret_cast<SendInputFn>(GetProcAddress(GetModuleHandleA("USER32.DLL"), "SendInput"));
  return fn;
}

}  // namespace input_targets
