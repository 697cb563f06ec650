#include "builtins/windows/send_keys.h"
#include <cstring>
#include <iterator>
#include "builtins/windows/input_targets.h"
#include "builtins/windows/keyboard.h"
#include "builtins/windows/window_programs.h"
#include "builtins/windows/window_state.h"
#include "engine/callback_table.h"
#include "engine/error_numbers.h"
#include "engine/message_pump.h"
#include "engine/number_text.h"
#include "engine/process_state.h"

namespace {

constexpr double DELAY_MAX_SECONDS = 86400;
constexpr size_t TITLE_SIZE = 80;

// Modifier set of a token.
enum : uint16_t {
  MOD_SHIFT_KEY = 0x1, MOD_CTRL_KEY = 0x2, MOD_ALT_KEY = 0x4, MOD_LALT = 0x8, MOD_RALT = 0x10,
  MOD_LCTRL = 0x20, MOD_RCTRL = 0x40, MOD_LSHIFT = 0x80, MOD_RSHIFT = 0x100, MOD_LWIN = 0x200,
  MOD_RWIN = 0x400, MOD_APPS = 0x800,
};
constexpr uint16_t MOD_ANY_ALT = MOD_ALT_KEY | MOD_LALT | MOD_RALT;

struct KeyName {
  char name[10];
  uint8_t vk;
  uint16_t held;   // a held modifier: its bit, else 0
};

// Names in braces, compared without regard to case.
constexpr KeyName SendKeyNameTable[] = {
    {"BACKSPACE", 0x08, 0}, {"BS", 0x08, 0},     {"CANCEL", 0x03, 0},  {"CAPSLOCK", 0x14, 0}, {"CLEAR", 0x0C, 0},
    {"DELETE", 0x2E, 0},    {"DEL", 0x2E, 0},    {"DOWN", 0x28, 0},    {"END", 0x23, 0},      {"ENTER", 0x0D, 0},
    {"ESCAPE", 0x1B, 0},    {"ESC", 0x1B, 0},    {"HELP", 0x2F, 0},    {"HOME", 0x24, 0},     {"INSERT", 0x2D, 0},
    {"INS", 0x2D, 0},       {"LEFT", 0x25, 0},   {"NUMLOCK", 0x90, 0}, {"PAUSE", 0x13, 0},    {"PGDN", 0x22, 0},
    {"PGUP", 0x21, 0},      {"PRTSC", 0x2C, 0},  {"RIGHT", 0x27, 0},   {"TAB", 0x09, 0},      {"UP", 0x26, 0},
    {"F1", 0x70, 0},        {"F2", 0x71, 0},     {"F3", 0x72, 0},      {"F4", 0x73, 0},       {"F5", 0x74, 0},
    {"F6", 0x75, 0},        {"F7", 0x76, 0},     {"F8", 0x77, 0},      {"F9", 0x78, 0},       {"F10", 0x79, 0},
    {"F11", 0x7A, 0},       {"F12", 0x7B, 0},    {"F13", 0x7C, 0},     {"F14", 0x7D, 0},      {"F15", 0x7E, 0},
    {"F16", 0x7F, 0},       {"SPACE", 0x20, 0},  {"SP", 0x20, 0},      {"SHIFT", 0x10, 0},    {"CTRL", 0x11, 0},
    {"MENU", 0x12, 0},      {"ALT", 0x12, 0},    {"NUMPAD0", 0x60, 0}, {"NUMPAD1", 0x61, 0},  {"NUMPAD2", 0x62, 0},
    {"NUMPAD3", 0x63, 0},   {"NUMPAD4", 0x64, 0}, {"NUMPAD5", 0x65, 0}, {"NUMPAD6", 0x66, 0}, {"NUMPAD7", 0x67, 0},
    {"NUMPAD8", 0x68, 0},   {"NUMPAD9", 0x69, 0}, {"NUMPAD*", 0x6A, 0}, {"NUMPAD+", 0x6B, 0}, {"NUMPAD-", 0x6D, 0},
    {"NUMPAD.", 0x6E, 0},   {"NUMPAD/", 0x6F, 0}, {"NUMPAD~", 0x00, 0}, {"LALT", 0xA4, 0},    {"RALT", 0xA5, 0},
    {"LCONTROL", 0xA2, 0},  {"RCONTROL", 0xA3, 0}, {"LSHIFT", 0xA0, 0}, {"RSHIFT", 0xA1, 0},  {"LWIN", 0x5B, 0},
    {"RWIN", 0x5C, 0},      {"APPS", 0x5D, 0},
    {"*LALT", 0, MOD_LALT},     {"*RALT", 0, MOD_RALT},   {"*LCONTROL", 0, MOD_LCTRL}, {"*RCONTROL", 0, MOD_RCTRL},
    {"*LSHIFT", 0, MOD_LSHIFT}, {"*RSHIFT", 0, MOD_RSHIFT}, {"*LWIN", 0, MOD_LWIN},   {"*RWIN", 0, MOD_RWIN},
    {"*APPS", 0, MOD_APPS},
};
static_assert(std::size(SendKeyNameTable) == 81);

// Modifier keys in the order they go down; they come up in the opposite order, the key between
// the Alt keys and the others.
struct ModifierKey {
  uint16_t bit;
  uint8_t vk;
};
constexpr ModifierKey DownOrder[] = {
    {MOD_SHIFT_KEY, VK_SHIFT}, {MOD_LSHIFT, VK_LSHIFT}, {MOD_RSHIFT, VK_RSHIFT}, {MOD_CTRL_KEY, VK_CONTROL},
    {MOD_LCTRL, VK_LCONTROL},  {MOD_RCTRL, VK_RCONTROL}, {MOD_LWIN, VK_LWIN},     {MOD_RWIN, VK_RWIN},
    {MOD_APPS, VK_APPS},       {MOD_ALT_KEY, VK_MENU},   {MOD_LALT, VK_LMENU},    {MOD_RALT, VK_RMENU},
};
constexpr int ALT_KEYS = 3;   // the last three of DownOrder

const KeyName *FindKeyName(const char *name, size_t length) {
  if (length >= sizeof SendKeyNameTable[0].name) return nullptr;
  for (const KeyName &k : SendKeyNameTable)
    if (strlen(k.name) == length && CompareStringA(LOCALE_SYSTEM_DEFAULT, NORM_IGNORECASE, k.name, int(length), name,
                                                   int(length)) == CSTR_EQUAL)
      return &k;
  return nullptr;
}

bool NonExtended(int key) {
  return (key >= 0x08 && key <= 0x20) || (key >= 0x30 && key <= 0x5A) || (key >= 0x70 && key <= 0x87) ||
         (key >= 0xBA && key <= 0xC0) || (key >= 0xDB && key <= 0xDE);
}

void PumpTwice(BDS *ctx) {
  PumpMessages(ctx);
  PumpMessages(ctx);
}

constexpr int32_t REPEAT_PUMP_KEYS = 16;

// The repeat count of a brace token, from the text after its blank up to the closing brace:
// leading blanks, a sign, the digits up to the first other character (0 when none). false for a
// count that does not fit 32 bits: the token is refused rather than wrapped to another count.
bool RepeatCount(const char *p, const char *end, int32_t *count) {
  while (p < end && *p == ' ') ++p;
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) negative = *p++ == '-';
  int64_t n = 0;
  for (; p < end && *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + (*p - '0');
    if (n > int64_t(INT32_MAX) + (negative ? 1 : 0)) return false;
  }
  *count = int32_t(negative ? -n : n);
  return true;
}

// The key count times with its modifiers; shiftState is the layout's shift state of the key.
int PressKey(BDS *ctx, int vk, uint16_t shiftState, uint16_t modifiers, int32_t count) {
  if (count < 1) return 0;
  const uint16_t set = uint16_t(modifiers | (shiftState & (MOD_SHIFT_KEY | MOD_CTRL_KEY | MOD_ALT_KEY)));
  // Alt combinations must reach the system while IgnoreInput blocks the user.
  int lifted = -1;
  if (Os().nt5 && ((set & MOD_ANY_ALT) || (shiftState & 0x1C))) lifted = SuspendIgnoreInput(ctx, 1);
  for (int32_t n = 0; n < count && !ctx->TerminateFlag; ++n) {
    // A long run of one key must let a stop request in: the pump tests Ctrl+Break and runs the
    // host's windows, which may end the script.
    if (n && n % REPEAT_PUMP_KEYS == 0) {
      if (ctx->SendKeyNoPump) CheckUserBreak(ctx);
      else PumpMessagesFast(ctx);
      if (ctx->TerminateFlag) break;
    }
    for (const ModifierKey &m : DownOrder)
      if (set & m.bit) SendKeyEvent(ctx, m.vk, 1);
    SendKeyEvent(ctx, vk, 1);
    const int last = int(std::size(DownOrder)) - 1;
    for (int i = last; i > last - ALT_KEYS; --i)
      if (set & DownOrder[i].bit) SendKeyEvent(ctx, DownOrder[i].vk, 0);
    SendKeyEvent(ctx, vk, 0);
    for (int i = last - ALT_KEYS; i >= 0; --i)
      if (set & DownOrder[i].bit) SendKeyEvent(ctx, DownOrder[i].vk, 0);
  }
  if (lifted != -1) SuspendIgnoreInput(ctx, lifted);
  return 0;
}

// A character through the keyboard layout. One that no key produces is left out.
int PressChar(BDS *ctx, char c, uint16_t modifiers, int32_t count) {
  SHORT scan = VkKeyScanA(c);
  if (scan == -1) return 0;
  return PressKey(ctx, scan & 0xFF, uint16_t((scan >> 8) & 0xFF), modifiers, count);
}

bool SameOwnProcess(HWND w) {
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  return pid == GetCurrentProcessId();
}

// Follows the foreground window from token to token.
void TrackForeground(BDS *ctx) {
  HWND front = GetForegroundWindow();
  if (!front) {
    ctx->SendKeyIdleFlag = ctx->SendKeyNoPump = 0;
    return;
  }
  TrackInputWindow(ctx, front);
}

}  // namespace

void SendKeyEvent(BDS *ctx, int key, int down) {
  DWORD flags = 0;
  if (key == 0) {
    key = VK_RETURN;
    flags = KEYEVENTF_EXTENDEDKEY;
  } else if (!NonExtended(key)) {
    flags = KEYEVENTF_EXTENDEDKEY;
  }
  if (!down) flags |= KEYEVENTF_KEYUP;
  const WORD scan = WORD(MapVirtualKeyA(UINT(key), MAPVK_VK_TO_VSC) & 0xFF);
  input_targets::SendInputFn sendInput = ctx->UseSendInput ? input_targets::SendInputEntry() : nullptr;
  if (sendInput) {
    INPUT in = {};
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = WORD(key);
    in.ki.wScan = scan;
    in.ki.dwFlags = flags;
    sendInput(1, &in, sizeof in);
  } else {
    keybd_event(BYTE(key), BYTE(scan), flags, 0);
  }
  if (!ctx->SendKeyNoPump) PumpTwice(ctx);
}

int SendKeyToken(BDS *ctx, const char **position, uint16_t modifiers) {
  const char *p = *position;
  if (!*p) return 0;
  const char c = *p;
  if (c == '!' || c == '+' || c == '^') {
    *position = p + 1;
    const uint16_t add = c == '!' ? MOD_ALT_KEY : c == '+' ? MOD_SHIFT_KEY : MOD_CTRL_KEY;
    int answer = SendKeyToken(ctx, position, uint16_t(modifiers | add));
    if (!ctx->SendKeyNoPump) PumpTwice(ctx);
    return answer;
  }
  if (c == '~') {
    *position = p + 1;
    return PressKey(ctx, VK_RETURN, 0, modifiers, 1);
  }
  if (c != '{') {
    *position = p + 1;
    return PressChar(ctx, c, modifiers, 1);
  }
  // "{{}" and "{}}": the brace itself.
  if (p[1] && p[2] == '}') {
    *position = p + 3;
    return PressChar(ctx, p[1], modifiers, 1);
  }
  const char *content = p + 1, *close = strchr(content, '}');
  if (!close) return -1;
  *position = close + 1;
  const char *blank = static_cast<const char *>(memchr(content, ' ', size_t(close - content)));
  const size_t length = size_t((blank ? blank : close) - content);
  int32_t count = 1;
  if (blank && !RepeatCount(blank + 1, close, &count)) return -1;
  if (length == 1) return PressChar(ctx, content[0], modifiers, count);
  const KeyName *k = FindKeyName(content, length);
  if (!k) return -1;
  if (k->held) return SendKeyToken(ctx, position, uint16_t(modifiers | k->held));
  return PressKey(ctx, k->vk, 0, modifiers, count);
}
// A console window stops the pumping and the pauses; another program's window is waited for until
// it takes input (the script's own windows need no wait: this thread pumps them itself).
void TrackInputWindow(BDS *ctx, HWND front) {
  char title[TITLE_SIZE] = "";
  GetWindowTextA(front, title, int(TITLE_SIZE));
  if (front == ctx->SendKeyLastWindow && strcmp(title, ctx->SendKeyLastTitle) == 0) {
    if (ctx->SendKeyIdleFlag) WaitWindowInputIdle(ctx, front);
    return;
  }
  ctx->SendKeyLastWindow = front;
  memcpy(ctx->SendKeyLastTitle, title, TITLE_SIZE);
  ctx->SendKeyIdleFlag = ctx->SendKeyNoPump = 0;
  if (WinIsDosW(ctx, nullptr, front, 1)) {
    if (ctx->SendKeyConsoleMode) ctx->SendKeyNoPump = 1;
  } else if (ctx->SendKeyWaitIdle && !SameOwnProcess(front)) {
    char exe[MAX_PATH];
    if (GetWindowExeName(ctx, front, exe, sizeof exe) > 0 && strcmp(exe, "(16-bit application)") != 0)
      ctx->SendKeyIdleFlag = 1;
  }
  if (ctx->SendKeyIdleFlag) WaitWindowInputIdle(ctx, front);
}

int WaitWindowInputIdle(BDS *ctx, HWND window) {
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  if (!pid) return 0;
  for (;;) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE, FALSE, pid);
    if (!process) return 0;
    DWORD answer = WaitForInputIdle(process, 100);
    CloseHandle(process);
    if (answer == 0) return 1;
    if (answer != WAIT_TIMEOUT) return 0;
    PumpMessages(ctx);
    if (ctx->TerminateFlag) return 0;
    pid = 0;
    GetWindowThreadProcessId(window, &pid);
    if (!pid) return 0;
  }
}

int32_t SendKey(BDS *ctx, const char *keys, double delay, int32_t given) {
  DWORD pause;
  if (given) {
    if (!(delay >= 0 && delay <= DELAY_MAX_SECONDS)) {
      ctx->ErrorNumber = ERR_TIME_BAD_VALUE;
      return 0;
    }
    pause = DWORD(delay * 1000);
  } else {
    pause = ctx->SendKeyDelay > 0 ? DWORD(ctx->SendKeyDelay) : 0;
  }
  RequestPump(ctx);
  // Typed characters must not come out in the other case, nor keypad keys as cursor keys.
  HWND front = GetForegroundWindow();
  const int numWasOn = front && WinIsDosW(ctx, nullptr, front, 1) ? KeyToggle(ctx, 1, VK_NUMLOCK, 0) : 0;
  const int capsWasOn = KeyToggle(ctx, 1, VK_CAPITAL, 0);
  int answer = 0;
  const char *p = keys ? keys : "";
  while (*p && answer == 0 && !ctx->TerminateFlag) {
    if (ctx->SendKeyWaitIdle || ctx->SendKeyConsoleMode) TrackForeground(ctx);
    if (ctx->SendKeyNoPump) {
      answer = SendKeyToken(ctx, &p, 0);
      continue;
    }
    PumpTwice(ctx);
    answer = SendKeyToken(ctx, &p, 0);
    PumpTwice(ctx);
    if (pause) WaitWithMessages(ctx, pause);
  }
  if (ctx->SendKeyNoPump) PumpTwice(ctx);
  if (numWasOn) KeyToggle(ctx, 1, VK_NUMLOCK, 1);
  if (capsWasOn) KeyToggle(ctx, 1, VK_CAPITAL, 1);
  return answer;
}

int32_t SendKeysTo(BDS *ctx, const char *window, const char *keys, double delay, int32_t given) {
  if (window && *window) {
    input_targets::WinActivate(ctx, window);
    if (ctx->ErrorNumber) return 0;
  }
  return SendKey(ctx, keys, delay, given);
}

int32_t SendKeysChild(BDS *ctx, const char *parent, const char *child, const char *keys, double delay,
                      int32_t given) {
  input_targets::WinActiveChild(ctx, parent, child);
  if (ctx->ErrorNumber) return 0;
  return SendKey(ctx, keys, delay, given);
}
