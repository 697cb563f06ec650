/*
 * Reads and sets key states, waits for keys from a list and blocks the user's input. WaitForKey
 * and WaitForKeyEx turn key texts into codes through ParseWaitKey, which stores them in
 * ctx->WaitKeyList from position 1; WaitForListedKey then calls TestWaitKeys until one is pressed.
 * The list stays in ctx after a wait, so WaitForKeyEx can use it again when given an empty text.
 * The position found is the answer, and 0 means no key.
 */
#include "builtins/windows/keyboard.h"
#include "engine/error_numbers.h"
#include <cstring>
#include "builtins/data/strings_text.h"
#include "builtins/files/shortcuts.h"
#include "engine/message_pump.h"
#include "engine/process_state.h"

namespace {

// An entry of WaitKeyList holds the virtual key in its low byte and the modifiers in the top three
// bits: "^a" becomes 0x4000 | 0x41 = 0x4041.
constexpr uint16_t WAIT_ALT = 0x2000, WAIT_CTRL = 0x4000, WAIT_SHIFT = 0x8000, WAIT_MODIFIERS = 0xE000;
constexpr int WAIT_KEY_MAX = 100;
constexpr size_t BRACE_NAME_MAX = 2049;
constexpr DWORD WAIT_STEP_MS = 20;

bool Down(int key) { return ((GetKeyState(key) | GetAsyncKeyState(key)) & 0x8000) != 0; }

uint16_t HeldModifiers() {
  return uint16_t((Down(VK_SHIFT) ? WAIT_SHIFT : 0) | (Down(VK_CONTROL) ? WAIT_CTRL : 0) |
                  (Down(VK_MENU) ? WAIT_ALT : 0));
}

// The table code of an upper-cased name of two or more characters; 0 when it is none.
uint16_t HotkeyCode(const char *name) {
  for (int i = 0; i < HOTKEY_NAME_COUNT; ++i)
    if (strcmp(HotkeyNameTable[i].name, name) == 0) return HotkeyNameTable[i].code;
  return 0;
}

// This thread's copy of the key states lags behind while another thread has the focus: the state
// is read through the foreground thread's input.
bool ReadKeyboardState(BYTE keys[256]) {
  const DWORD self = GetCurrentThreadId();
  HWND front = GetForegroundWindow();
  const DWORD other = front ? GetWindowThreadProcessId(front, nullptr) : 0;
  const bool attached = other && other != self && AttachThreadInput(self, other, TRUE);
  const bool ok = GetKeyboardState(keys) != 0;
  if (attached) AttachThreadInput(self, other, FALSE);
  return ok;
}

void ClearWaitKeys(BDS *ctx) {
  ctx->WaitKeyCount = 0;
  memset(ctx->WaitKeyList, 0, sizeof ctx->WaitKeyList);
}

// Tests every 20 ms until a key comes, the time is up (limit 0: none) or the script is stopped.
int32_t WaitForListedKey(BDS *ctx, DWORD limitMs, bool limited) {
  DWORD start = GetTickCount();
  for (;;) {
    // The keys are tested before the clock, so even a very short limit gets one test.
    if (int found = TestWaitKeys(ctx)) return found;
    if (ctx->TerminateFlag) return 0;
    // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
    // 32 ms.
    if (limited && GetTickCount() - start >= limitMs) return 0;
    WaitWithMessages(ctx, WAIT_STEP_MS);
    if (ctx->TerminateFlag) return 0;
  }
}

}  // namespace

int32_t KeyToggle(BDS *ctx, int32_t set, int32_t key, int32_t state) {
  (void)ctx;
  BYTE keys[256];
  // Without a reading the key counts as off.
  if (!ReadKeyboardState(keys)) memset(keys, 0, sizeof keys);
  const BYTE vk = BYTE(key);
  int32_t previous = keys[vk] & 1;
  // The press flips the toggle, so it is sent only on a difference: previous 1 with state 0 sends
  // it, previous 1 with state 5 does not.
  if (set && previous != (state != 0)) {
    BYTE scan = BYTE(MapVirtualKeyA(vk, MAPVK_VK_TO_VSC));
    keybd_event(vk, scan, KEYEVENTF_EXTENDEDKEY, 0);
    keybd_event(vk, scan, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP, 0);
  }
  return previous;
}

int32_t IsKeyDown(BDS *ctx, int32_t request) {
  (void)ctx;
  const bool swapped = GetSystemMetrics(SM_SWAPBUTTON) != 0;
  const bool ctrl = Down(VK_CONTROL) || Down(VK_MBUTTON);
  // GetKeyState follows swapped buttons while GetAsyncKeyState reads the physical ones, so on a
  // swapped mouse the logical right button is found under VK_LBUTTON there.
  const bool shift = ((GetKeyState(VK_SHIFT) | GetAsyncKeyState(VK_SHIFT) | GetKeyState(VK_RBUTTON) |
                       GetAsyncKeyState(swapped ? VK_LBUTTON : VK_RBUTTON)) & 0x8000) != 0;
  switch (request) {
    case 1: return ctrl;
    case 2: return shift;
    case 0: return ctrl && shift;
    case 3: return ctrl || shift;
    default: return 0;
  }
}

int ParseWaitKey(BDS *ctx, int position, const char *text) {
  // Returns 0 without an error, which lets WaitForKeyEx pass over an empty item.
  if (position < 1 || position > WAIT_KEY_MAX || !text || !*text) return 0;
  uint16_t modifiers = 0, key = 0;
  bool fromTable = false;
  for (const char *p = text; *p && !key;) {
    char c = AnsiText::Upper(*p);
    if (c == '!') modifiers |= WAIT_ALT;
    else if (c == '^') modifiers |= WAIT_CTRL;
    else if (c == '+') modifiers |= WAIT_SHIFT;
    else if (c == '{') {
      char name[BRACE_NAME_MAX + 1];
      size_t n = 0;
      const char *q = p + 1;
      for (; *q && *q != '}'; ++q)
        if (n < BRACE_NAME_MAX) name[n++] = AnsiText::Upper(*q);
      name[n] = 0;
      // A single character in braces is a plain key, which is how "{!}" names the key of "!"
      // instead of Alt.
      if (n == 1) {
        key = static_cast<unsigned char>(name[0]);
        break;
      }
      if (n >= 2)
        if (uint16_t code = HotkeyCode(name)) {
          key = code;
          fromTable = true;
          break;
        }
      // Not a name: the characters after the brace are read as keys.
    } else {
      key = static_cast<unsigned char>(c);
      break;
    }
    ++p;
  }
  // Letters and digits are their own virtual key codes. Other characters are translated by the
  // keyboard layout; the shift state in the high byte is dropped, so modifiers come from the text
  // alone.
  if (key && !fromTable && !((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')))
    key = uint16_t(VkKeyScanA(char(key)) & 0xFF);
  ctx->WaitKeyList[position] = uint16_t(modifiers | key);
  if (!(key & 0xFF)) {
    ctx->ErrorNumber = ERR_WAIT_KEY_CODES;
    return 0;
  }
  return 1;
}

int TestWaitKeys(BDS *ctx) {
  const uint16_t held = HeldModifiers();
  const int count = int(ctx->WaitKeyCount > WAIT_KEY_MAX ? WAIT_KEY_MAX : ctx->WaitKeyCount);
  for (int i = 1; i <= count; ++i) {
    // The modifiers must match exactly: an entry 0x0041 is passed over while Ctrl is held. That
    // happens before GetAsyncKeyState is asked, whose pressed-since bit is cleared by reading.
    const uint16_t entry = ctx->WaitKeyList[i];
    if (!(entry & 0xFF) || (entry & WAIT_MODIFIERS) != held) continue;
    // Down now and pressed since the last query: a key held from before the wait does not count.
    if ((uint16_t(GetAsyncKeyState(entry & 0xFF)) & 0x8001) == 0x8001) return i;
  }
  return 0;
}

int32_t WaitForKey(BDS *ctx, resultants *args) {
  ClearWaitKeys(ctx);
  for (int k = 1; k <= 5; ++k) {
    const char *text = (args[k].type & TF_ANSI) ? HeapText(ctx, args[k].ansi) : nullptr;
    if (!text || !*text) break;
    if (ParseWaitKey(ctx, k, text)) ctx->WaitKeyCount = uint32_t(k);
    if (ctx->ErrorNumber) return 0;
  }
  return WaitForListedKey(ctx, 0, false);
}

int32_t WaitForKeyEx(BDS *ctx, const char *list, double timeout) {
  if (list && *list) {
    ClearWaitKeys(ctx);
    const char *p = list;
    for (int position = 1; position <= WAIT_KEY_MAX; ++position) {
      const char *end = strchr(p, '\t');
      size_t n = end ? size_t(end - p) : strlen(p);
      char item[BRACE_NAME_MAX + 8];
      if (n >= sizeof item) n = sizeof item - 1;
      memcpy(item, p, n);
      item[n] = 0;
      // An empty item keeps its position: "A", nothing and "B" fill 1 and 3, the count is 3 and B
      // answers 3.
      if (ParseWaitKey(ctx, position, item)) ctx->WaitKeyCount = uint32_t(position);
      if (ctx->ErrorNumber) return 0;
      if (!end) break;
      p = end + 1;
    }
  }
  if (timeout < -0.0001) return WaitForListedKey(ctx, 0, false);
  if (timeout < 0.0001) return TestWaitKeys(ctx);
  double whole = double(int64_t(timeout));
  // For 2.5 seconds whole is 2 and the rest 0.5, together 2000 + 500 = 2500 ms.
  DWORD limit = DWORD(int64_t(whole) * 1000 + int64_t((timeout - whole) * 1000));
  return WaitForListedKey(ctx, limit, true);
}

int32_t IgnoreInput(BDS *ctx, int32_t mode, int32_t count, resultants *result) {
  (void)count;
  (void)result;
  if (mode == -1) return int32_t(ctx->IgnoreInputState);
  if (mode != 0 && mode != 1) return -1;
  const OsFacts &os = Os();
  if (!(os.win98OrMe || os.nt5) || !ctx->BlockInputEntry) return -1;
  // A refused block (the caller lacks the right) is not reported as a block.
  if (!ctx->BlockInputEntry(mode)) return -1;
  int32_t previous = int32_t(ctx->IgnoreInputState);
  // Stored only after the system accepted the call, so a query reports the last accepted mode.
  ctx->IgnoreInputState = uint32_t(mode);
  return previous;
}
