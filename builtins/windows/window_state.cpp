/*
 * Reports and changes the title and show state of windows, closes them, and tells what kind of
 * program is behind them. The functions that change a window find it through Lookup, which stores
 * the caller's own error number when it is missing. The script's own window is changed directly
 * with ShowWindow, while minimising, maximising, restoring or closing another program's window
 * goes through a posted system command. A result of 1 after such a post means that the window was
 * found, not that it has obeyed.
 */
#include "builtins/windows/window_state.h"
#include "engine/error_numbers.h"
#include <cstring>
#include <initializer_list>
#include "builtins/data/string_primitives.h"
#include "builtins/data/strings_text.h"
#include "builtins/windows/window_lookup.h"
#include "engine/message_pump.h"
#include "engine/number_text.h"
#include "engine/process_state.h"

namespace {

constexpr LONG MESSAGE_TEXT_STYLE = 0x50020080, MESSAGE_TEXT_STYLE_WRAPPED = 0x50022080;

// The named window, or null with the error stored.
HWND Lookup(BDS *ctx, const wchar_t *name, uint16_t missing) {
  HWND w = FindWindowDefaultW(ctx, name);
  if (!w) ctx->ErrorNumber = missing;
  return w;
}

// R becomes the window's title, read into the wide output area ("" for no window).
void SetTitleResult(BDS *ctx, resultants *result, HWND w) {
  wchar_t *out = WideScratch(WIDE_OUTPUT);
  out[0] = 0;
  if (w) GetWindowTextW(w, out, WINDOW_TITLE_UNITS);
  SetResultText(ctx, result, out);
}

// Posts the system command and gives the window WinActionDelay to act on it.
void PostSystemCommand(BDS *ctx, HWND w, WPARAM command) {
  RequestPump(ctx);
  // Posting returns before the window has acted, hence the wait; a failed post skips it.
  if (PostMessageW(w, WM_SYSCOMMAND, command, 0) && ctx->WinActionDelay > 0)
    WaitWithMessages(ctx, DWORD(ctx->WinActionDelay));
}

}  // namespace

void WinNameW(BDS *ctx, resultants *result) { SetTitleResult(ctx, result, ctx->ScriptWindow); }

// No window may be in front while activation is changing; the result is then empty.
void WinGetActiveW(BDS *ctx, resultants *result) { SetTitleResult(ctx, result, GetForegroundWindow()); }

void FindWindowByClassW(BDS *ctx, resultants *result, const char *className) {
  // A null class would make FindWindowA match a window of any class, so it is replaced.
  SetTitleResult(ctx, result, FindWindowA(className ? className : "", nullptr));
}

// Visibility is tested first, so a window hidden while minimised gives -1, not 1. A missing window
// gives 0 and stores no error.
int32_t WinStateW(BDS *ctx, const wchar_t *name) {
  HWND w = FindWindowDefaultW(ctx, name);
  if (!w) return 0;
  if (!IsWindowVisible(w)) return -1;
  if (IsIconic(w)) return 1;
  if (IsZoomed(w)) return 3;
  return 2;
}

int32_t WinCloseW(BDS *ctx, const wchar_t *name) {
  HWND w = Lookup(ctx, name, ERR_WINCLOSE_NOT_FOUND);
  if (!w) return 0;
  // The script's own window is left open, yet the call still answers 1.
  if (w != ctx->ScriptWindow) PostSystemCommand(ctx, w, SC_CLOSE);
  return 1;
}

int32_t WinHideW(BDS *ctx, const wchar_t *name) {
  HWND w = Lookup(ctx, name, ERR_WINHIDE_NOT_FOUND);
  if (!w) return 0;
  RequestPump(ctx);
  ShowWindow(w, SW_HIDE);
  return 1;
}

namespace {

// WinIconize and WinZoom: a window already so is left; the script's own window is shown so at once,
// another one is sent the system command.
int32_t ShowWindowAs(BDS *ctx, const wchar_t *name, uint16_t notFound, BOOL(WINAPI *already)(HWND), int show,
                     WPARAM command) {
  HWND w = Lookup(ctx, name, notFound);
  if (!w) return 0;
  // Returns before anything is posted, so a window already in the wanted state costs no delay.
  if (already(w)) return 1;
  if (w == ctx->ScriptWindow) {
    RequestPump(ctx);
    ShowWindow(w, show);
  } else {
    PostSystemCommand(ctx, w, command);
  }
  return 1;
}

}  // namespace

int32_t WinIconizeW(BDS *ctx, const wchar_t *name) {
  return ShowWindowAs(ctx, name, ERR_WINICONIZE_NOT_FOUND, IsIconic, SW_SHOWMINNOACTIVE, SC_MINIMIZE);
}

int32_t WinZoomW(BDS *ctx, const wchar_t *name) {
  return ShowWindowAs(ctx, name, ERR_WINZOOM_NOT_FOUND, IsZoomed, SW_SHOWMAXIMIZED, SC_MAXIMIZE);
}

// A window hidden while maximised comes back maximised; a second call finds it visible and
// restores it.
int32_t WinShowW(BDS *ctx, const wchar_t *name) {
  HWND w = Lookup(ctx, name, ERR_WINSHOW_NOT_FOUND);
  if (!w) return 0;
  RequestPump(ctx);
  if (w == ctx->ScriptWindow) ShowWindow(w, SW_SHOWNOACTIVATE);
  else if (!IsWindowVisible(w)) ShowWindow(w, SW_SHOW);   // shown as it was: not restored
  else PostSystemCommand(ctx, w, SC_RESTORE);
  return 1;
}

int32_t WinTitleW(BDS *ctx, const wchar_t *name, const wchar_t *title) {
  HWND w = Lookup(ctx, name, ERR_WINTITLE_NOT_FOUND);
  if (!w) return 0;
  wchar_t *text = WideScratch(WIDE_OUTPUT);
  // The copy limits the title to WINDOW_TITLE_UNITS and turns null into an empty title.
  xstrcpyW(ctx, text, title ? title : L"", WINDOW_TITLE_UNITS);
  RequestPump(ctx);
  SetWindowTextW(w, text);
  return 1;
}

int32_t WinIsDosW(BDS *ctx, const wchar_t *name, HWND handle, int32_t quiet) {
  HWND w = handle ? handle : FindWindowDefaultW(ctx, name);
  // A handle given by the caller may belong to a window closed since, so it is tested too.
  if (!w || !IsWindow(w)) {
    if (!quiet) ctx->ErrorNumber = ERR_WINISDOS_NOT_FOUND;
    return 0;
  }
  char className[256] = "", module[MAX_PATH] = "";
  GetClassNameA(w, className, sizeof className);
  auto instance = reinterpret_cast<HMODULE>(GetWindowLongPtrA(w, GWLP_HINSTANCE));
  // If the module name cannot be read, module stays empty and the class name alone decides.
  if (instance) GetModuleFileNameA(instance, module, sizeof module);
  const char *slash = LastSlashA(module);
  const char *file = slash ? slash + 1 : module;
  for (const char *dos : {"winoa386.mod", "winoldap.mod"})
    if (!lstrcmpiA(file, dos)) return 1;
  for (const char *console : {"ConsoleWindowClass", "tty", "woa"})
    if (!lstrcmpiA(className, console)) return 1;
  return 0;
}

int32_t WinIsRuntimeApp(BDS *ctx, const wchar_t *name) {
  if (!Os().nt62) return 0;
  HWND w = Lookup(ctx, name, ERR_WINACTIVATE_NOT_FOUND);
  if (!w) return 0;
  using Fn = BOOL(WINAPI *)(HANDLE);
  // Looked up at run time because older USER32 versions lack the function, and a direct import
  // would keep the program from starting there.
  auto isImmersive = reinterpret_cast<Fn>(GetProcAddress(GetModuleHandleA("USER32.DLL"), "IsImmersiveProcess"));
  if (!isImmersive) return 0;
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (!pid || pid == DWORD(-1)) return 0;
  HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
  // A process that may not be opened counts as no runtime app, without an error.
  if (!process) return 0;
  int32_t answer = isImmersive(process) ? 1 : 0;
  CloseHandle(process);
  return answer;
}

void MsgTextGet(BDS *ctx, resultants *result, const char *name) {
  if (!name) name = "";
  // "#32770" is the system's dialog class; a name that is no window id is taken as the exact
  // dialog title.
  HWND box = IsWindowIdA(ctx, name) ? WindowIdToHwnd(ctx, name, 1) : FindWindowA("#32770", name);
  HWND text = nullptr;
  for (HWND c = box ? GetWindow(box, GW_CHILD) : nullptr; c; c = GetWindow(c, GW_HWNDNEXT)) {
    LONG style = LONG(GetWindowLongA(c, GWL_STYLE));
    // The whole style must be equal, so a control with one more style bit is passed over. The
    // first match among the direct children wins.
    if (style == MESSAGE_TEXT_STYLE || style == MESSAGE_TEXT_STYLE_WRAPPED) {
      text = c;
      break;
    }
  }
  int length = text ? GetWindowTextLengthA(text) : 0;
  char *out = NewResultText<char>(ctx, result, size_t(length));
  // The terminator goes where the copy really ended, as the text may have become shorter since its
  // length was read. The limit of GetWindowTextA includes the terminator, hence length + 1.
  if (out && length) out[GetWindowTextA(text, out, length + 1)] = 0;
}
