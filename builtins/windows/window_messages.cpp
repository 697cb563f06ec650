/*
 * Sends texts to windows, changes or queries their topmost state, waits for a program to become
 * idle and picks menu items by name. Menu paths take one of two ways: SendMenusTo searches the
 * window's Win32 menu and posts the command, while SendMenusToExCom walks the command bars of a
 * running automation server. Both compare or look up visible names, so no command number is
 * needed. Lookup failures of windows and menu items are reported in ErrorNumber, whereas other
 * failures mostly show as a result of 0.
 */
#include "builtins/windows/window_messages.h"
#include "engine/error_numbers.h"
#include "builtins/windows/send_keys.h"
#include <oleauto.h>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>
#include "builtins/windows/foreground.h"
#include "builtins/windows/window_lookup.h"
#include "builtins/windows/window_programs.h"
#include "builtins/windows/window_state.h"
#include "engine/message_pump.h"
#include "engine/number_text.h"
#include "engine/process_state.h"
#include "engine/text_calls.h"

#undef SendMessage

namespace {

constexpr int MENU_DEPTH = 10, PATH_BYTES = 2050, COMMAND_BAR_LEVEL = 200;
constexpr DWORD IDLE_STEP_MS = 100;
const char SIXTEEN_BIT_PROGRAM[] = "(16-bit application)";

struct Ansi : TextCalls<char> {
  using Ch = char;
  static const Ch *Empty() { return ""; }
};
struct Wide : TextCalls<wchar_t> {
  using Ch = wchar_t;
  static const Ch *Empty() { return L""; }
};

// The handle a window argument names: a window id (0 when no such window) or a decimal number.
bool WindowArgument(BDS *ctx, const char *text, HWND *w) {
  if (!text) text = "";
  // The id of a window that is gone counts as a proper argument with a null handle. The caller
  // then answers 0 instead of raising ERR_BAD_WINDOW.
  if (IsWindowIdA(ctx, text)) {
    *w = WindowIdToHwnd(ctx, text, 1);
    return true;
  }
  if (!IsIntegerTextA(text) || !strpbrk(text, "0123456789")) return false;   // blanks alone are no number
  *w = reinterpret_cast<HWND>(intptr_t(TextToIntA(text)));
  return true;
}

template <class T>
int32_t SendTextMessage(BDS *ctx, const char *window, int32_t message, int32_t wparam,
                        const typename T::Ch *text) {
  using Ch = typename T::Ch;
  HWND w = nullptr;
  if (!WindowArgument(ctx, window, &w)) {
    ctx->ErrorNumber = ERR_BAD_WINDOW;
    return 0;
  }
  // The broadcast handle and -1 belong to no window and would fail IsWindow, so they are let
  // through by value. As decimal text, "65535" names the broadcast handle.
  if (w != HWND_BROADCAST && w != reinterpret_cast<HWND>(intptr_t(-1)) && !IsWindow(w)) return 0;
  if (!text) text = T::Empty();
  // Counts the terminator and the character size: "abc" takes 4 bytes as ANSI and 8 as UTF-16.
  size_t bytes = (T::Len(text) + 1) * sizeof(Ch);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
  void *copy = block ? GlobalLock(block) : nullptr;
  if (!copy) {
    if (block) GlobalFree(block);
    return 0;
  }
  memcpy(copy, text, bytes);
  RequestPump(ctx);
  // The receiver gets a pointer to the copy, which therefore stays locked until the call has
  // returned. The first message parameter is cut to 16 bits: 65537 arrives as 1 and -1 as 65535.
  LRESULT answer = T::Send(w, UINT(message), WPARAM(uint32_t(wparam) & 0xFFFF), reinterpret_cast<LPARAM>(copy));
  GlobalUnlock(block);
  GlobalFree(block);
  return int32_t(answer);
}

// Keeps letters and digits (double-byte characters whole), up to the first stop character.
std::string LettersAndDigits(const char *text, char stop, size_t limit) {
  // Menu texts and script paths both go through this filter, so the "&" of a shortcut, blanks and
  // dots do not matter: "Save &As..." becomes "SaveAs".
  std::string kept;
  for (const char *p = text; *p && *p != stop && size_t(p - text) < limit;) {
    // A double-byte character is taken whole, because its second byte may have the value of the
    // stop character or of some punctuation.
    if (IsDBCSLeadByte(BYTE(*p)) && p[1]) {
      kept.append(p, 2);
      p += 2;
      continue;
    }
    if (IsCharAlphaNumericA(*p)) kept += *p;
    ++p;
  }
  return kept;
}

int32_t WalkMenu(HMENU menu, const std::string &above, const std::string &wanted, int depth) {
  // Bounds the recursion: the menu bar is level 1, and menus below level 10 are not searched.
  if (depth > MENU_DEPTH) return -1;
  int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    char text[PATH_BYTES];
    // An item without text, such as a bitmap, then adds nothing to the path.
    text[0] = 0;
    GetMenuStringA(menu, UINT(i), text, sizeof text, MF_BYPOSITION);
    // The path is the run of texts from the menu bar down, without a separator: "&File" and "Save
    // &As...", TAB, "F12" compare as "FileSaveAs". The TAB stops the filter before the shortcut
    // key.
    std::string joined = above + text;
    // A submenu is searched but is no answer itself. The first match in menu order wins, and -1
    // lets the search go on with the next item.
    if (HMENU sub = GetSubMenu(menu, i)) {
      int32_t id = WalkMenu(sub, joined, wanted, depth + 1);
      if (id != -1) return id;
      continue;
    }
    // A separator has no text of its own: it would answer for its submenu's name.
    if (GetMenuState(menu, UINT(i), MF_BYPOSITION) & MF_SEPARATOR) continue;
    // Compared without regard to case.
    if (lstrcmpiA(LettersAndDigits(joined.c_str(), '\t', joined.size()).c_str(), wanted.c_str()) == 0)
      return int32_t(GetMenuItemID(menu, i));
  }
  return -1;
}

// The named window without retries, or null with the error.
HWND NamedWindowOnce(BDS *ctx, const wchar_t *name, uint16_t missing) {
  HWND w = FindWindowByNameW(ctx, name, 0);
  if (!w) ctx->ErrorNumber = missing;
  return w;
}

// A property (or with method a call) of the object by name; null on any failure.
IDispatch *Invoke(IDispatch *object, const wchar_t *name, const wchar_t *argument, bool method) {
  // Accepting null lets the callers chain property reads and test just the last result.
  if (!object) return nullptr;
  DISPID id;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  if (FAILED(object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) return nullptr;
  VARIANT arg, answer;
  VariantInit(&arg);
  VariantInit(&answer);
  DISPPARAMS params = {nullptr, nullptr, 0, 0};
  if (argument) {
    arg.vt = VT_BSTR;
    // The variant owns the string, and VariantClear below frees it whether the call succeeded or
    // not.
    arg.bstrVal = SysAllocString(argument);
    params.rgvarg = &arg;
    params.cArgs = 1;
  }
  HRESULT hr = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, method ? DISPATCH_METHOD : DISPATCH_PROPERTYGET,
                              &params, &answer, nullptr, nullptr);
  VariantClear(&arg);
  IDispatch *result = nullptr;
  if (SUCCEEDED(hr)) {
    // A method has no object to hand back, so success is shown by the object itself. The added
    // reference lets the caller release it like any other result.
    if (method) result = object, object->AddRef();
    else if ((answer.vt == VT_DISPATCH || answer.vt == VT_UNKNOWN) && answer.punkVal)
      answer.punkVal->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&result));
  }
  // QueryInterface gave the result a reference of its own, so it outlives the cleared answer.
  VariantClear(&answer);
  return result;
}

// Holds one interface and releases it when replaced or at the end.
struct DispatchHolder {
  IDispatch *p = nullptr;
  ~DispatchHolder() { Reset(nullptr); }
  // Takes over the caller's reference without adding one. The argument is worked out before the
  // old interface is released, so the new one may be derived from it.
  void Reset(IDispatch *next) {
    if (p) p->Release();
    p = next;
  }
};

std::vector<std::wstring> CommandBarLevels(const char *path) {
  std::vector<std::wstring> levels;
  int units = MultiByteToWideChar(CP_ACP, 0, path, -1, nullptr, 0);
  std::wstring wide(units > 0 ? size_t(units) : 1, L'\0');
  if (units > 0) MultiByteToWideChar(CP_ACP, 0, path, -1, wide.data(), units);
  // The converted length includes the terminator, which is dropped here.
  wide.resize(wcslen(wide.c_str()));
  size_t start = 0;
  // The "<=" makes a path that ends in a bar yield a last empty level: "File|" gives "File" and
  // "". "File | Save As" gives "File" and "Save As", as blanks and tabs around a name are trimmed.
  while (start <= wide.size()) {
    size_t bar = wide.find(L'|', start);
    if (bar == std::wstring::npos) bar = wide.size();
    std::wstring level = wide.substr(start, bar - start);
    size_t a = level.find_first_not_of(L" \t"), b = level.find_last_not_of(L" \t");
    level = a == std::wstring::npos ? L"" : level.substr(a, b - a + 1);
    if (level.size() > COMMAND_BAR_LEVEL) level.resize(COMMAND_BAR_LEVEL);
    levels.push_back(level);
    start = bar + 1;
  }
  return levels;
}

int ExecuteCommandBarItem(const char *progId, const char *path) {
  wchar_t id[256];
  if (!MultiByteToWideChar(CP_ACP, 0, progId, -1, id, 256)) return 0;
  CLSID clsid;
  if (FAILED(CLSIDFromProgID(id, &clsid))) return 0;
  IUnknown *running = nullptr;
  // Attaches to an instance that is already running; none is started.
  if (FAILED(GetActiveObject(clsid, nullptr, &running)) || !running) return 0;
  DispatchHolder server, bar, controls, control;
  running->QueryInterface(IID_IDispatch, reinterpret_cast<void **>(&server.p));
  running->Release();
  DispatchHolder bars;
  bars.Reset(Invoke(server.p, L"CommandBars", nullptr, false));
  bar.Reset(Invoke(bars.p, L"ActiveMenuBar", nullptr, false));
  bool first = true;
  for (const std::wstring &level : CommandBarLevels(path)) {
    // The first level is looked up on the active menu bar, each further one on the command bar
    // that the previous control opens.
    if (!first) bar.Reset(Invoke(control.p, L"CommandBar", nullptr, false));
    first = false;
    controls.Reset(Invoke(bar.p, L"Controls", nullptr, false));
    control.Reset(Invoke(controls.p, L"Item", level.c_str(), false));
    // A missing level ends the walk before anything is executed. A failure further up, such as a
    // server without command bars, also arrives here as null.
    if (!control.p) return 0;
  }
  DispatchHolder done;
  done.Reset(Invoke(control.p, L"Execute", nullptr, true));
  return done.p ? 1 : 0;
}

}  // namespace

int32_t SendMessageA(BDS *ctx, const char *window, int32_t message, int32_t wparam, const char *text) {
  return SendTextMessage<Ansi>(ctx, window, message, wparam, text);
}
int32_t SendMessageW(BDS *ctx, const char *window, int32_t message, int32_t wparam, const wchar_t *text) {
  return SendTextMessage<Wide>(ctx, window, message, wparam, text);
}

int32_t WindowOnTopW(BDS *ctx, const wchar_t *name, int32_t mode, int32_t retry) {
  // With retry the lookup repeats WindowRetries times, otherwise it looks once.
  HWND w = retry ? FindWindowDefaultW(ctx, name) : FindWindowByNameW(ctx, name, 0);
  if (!w) {
    ctx->ErrorNumber = ERR_TERMINATEAPP_WINDOW;
    return 0;
  }
  constexpr UINT KEEP = SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE;
  switch (mode) {
    case 1: RequestPump(ctx); return SetWindowPos(w, HWND_TOPMOST, 0, 0, 0, 0, KEEP) ? 1 : 0;
    case 0: {
      RequestPump(ctx);
      BOOL done = SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, KEEP);
      // On such systems the request is made twice, and the answer of the second call counts.
      if (Os().nt62) done = SetWindowPos(w, HWND_NOTOPMOST, 0, 0, 0, 0, KEEP);
      return done ? 1 : 0;
    }
    // Mode -1 changes nothing and reports whether the window is topmost.
    case -1: return (GetWindowLongPtrW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) ? 1 : 0;
    default: return 0;
  }
}

int32_t WinWaitReadyW(BDS *ctx, const wchar_t *name, int32_t milliseconds) {
  HWND w = NamedWindowOnce(ctx, name, ERR_TERMINATEAPP_WINDOW);
  if (!w) return 0;
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  // These are the rights that WaitForInputIdle needs. The wait concerns the window's process as a
  // whole, not the one window.
  HANDLE process = pid ? OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid) : nullptr;
  if (!process) return 0;
  // A negative count turns into a huge one, and -1 is INFINITE.
  DWORD wait = WaitForInputIdle(process, DWORD(milliseconds));
  CloseHandle(process);
  // A timeout and a failed wait, as for a process without a message queue, both give 0.
  return wait == 0 ? 1 : 0;
}
int32_t FindMenuItemByPath(BDS *, const char *path, HMENU menu) {
  // The path is read up to the first backslash and filtered like the menu texts: "File Save As"
  // becomes "FileSaveAs".
  std::string wanted = LettersAndDigits(path ? path : "", '\\', PATH_BYTES);
  return WalkMenu(menu, "", wanted, 1);
}

int32_t SendMenusTo(BDS *ctx, const char *name, const char *path) {
  HWND w = FindWindowByName(ctx, name, 0);
  if (!w) {
    ctx->ErrorNumber = ERR_WINACTIVATE_NOT_FOUND;
    return 0;
  }
  if (ctx->SendKeyWaitIdle) TrackInputWindow(ctx, w);
  // Activated before the menu is read, so the window has come to the front even when the item
  // turns out to be missing.
  ActivateWindow(ctx, w);
  HMENU bar = GetMenu(w);
  if (!bar || GetMenuItemCount(bar) <= 0) {
    ctx->ErrorNumber = ERR_MENU_NOT_ACCESSIBLE;
    return 0;
  }
  int32_t id = FindMenuItemByPath(ctx, path, bar);
  if (id == -1) {
    ctx->ErrorNumber = ERR_MENU_ITEM_NOT_FOUND;
    return 0;
  }
  // Posted, not sent: a command that opens a modal dialog would otherwise hold the script until
  // the dialog closes.
  if (!PostMessageA(w, WM_COMMAND, WPARAM(uint32_t(id)), 0)) {
    ctx->ErrorNumber = ERR_MENU_POST_FAILED;
    return 0;
  }
  if (ctx->WinActionDelay > 0) WaitWithMessages(ctx, DWORD(ctx->WinActionDelay));
  return 1;
}

int32_t SendMenusToEx(BDS *ctx, const char *name, const char *path, const char *progId, int32_t mode, int32_t) {
  // Mode 0 uses the Win32 menu and ignores progId. Mode 1 goes through automation, and any other
  // mode returns 0 without an error.
  if (mode == 0) return SendMenusTo(ctx, name, path);
  if (mode != 1) return 0;
  // In mode 1 the name serves just to activate a window; the item is found through progId, so an
  // empty name skips the step.
  if (name && *name) {
    HWND w = FindWindowDefault(ctx, name);
    if (!w) {
      ctx->ErrorNumber = ERR_WINACTIVATE_NOT_FOUND;
      return 0;
    }
    ActivateWindow(ctx, w);
  }
  if (!SendMenusToExCom(ctx, progId, path)) {
    ctx->ErrorNumber = ERR_MENU_ITEM_NOT_FOUND;
    return 0;
  }
  return 1;
}

int SendMenusToExCom(BDS *, const char *progId, const char *path) {
  if (!progId || !*progId || !path || !*path) return 0;
  HRESULT init = CoInitialize(nullptr);
  // The interfaces are held inside this call and are released by its end, as they must be before
  // CoUninitialize.
  int done = ExecuteCommandBarItem(progId, path);
  // Each successful CoInitialize needs its counterpart, also when COM was already initialised on
  // the thread. A failed one, as with another threading model, must not be balanced.
  if (SUCCEEDED(init)) CoUninitialize();
  return done;
}
