// Menus at work: the selected item's code, status texts, hot keys.
#include "builtins/data/strings_text.h"
#include "engine/call.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/message_pump.h"
#include "engine/messages.h"
#include "engine/number_text.h"
#include "engine/variables.h"
#include "host/host_entry.h"
#include "host/menus.h"
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Serves a menu that is already built: it cuts out the code of a selected item, gives the text for
// a highlighted entry and turns keys into commands. ParseStandardMenu reads the file again and
// walks its lines with FindItemCode, which must count the items just as MenuLoader numbered them.
// MenuSelectProcessing prefers the help variables set at loading and falls back on the entry's own
// text through GetMenuItemText. HotKeyCheck forms a key code and looks it up in the table filled
// at loading.
constexpr size_t NOT_FOUND = ~size_t(0);   // a code start or end not met yet

std::string Message(BDS *ctx, uint32_t id) {
  char text[1024];
  if (!LoadMyString(ctx, id, text, sizeof text)) text[0] = 0;
  return text;
}

// Where the wanted code lies in the prepared text; a line that breaks the structure (or the end
// of the text before the item) leaves `bad` with the line for the 527 box.
struct CodeSpan {
  // The code runs from start up to, but not including, end. Both are byte offsets into the
  // prepared text.
  size_t start = NOT_FOUND, end = NOT_FOUND;
  bool none = false;   // the start-up code was asked for and there is none
  bool invalid = false;
  std::string bad;
};

CodeSpan FindStartupCode(const char *text, size_t length) {
  CodeSpan span;
  char line[MENU_LINE_MAX + 1] = "";
  for (size_t at = 0; at < length;) {
    const size_t here = at;
    at = ReadMenuLine(text, at, length, line);
    const int kind = MenuLineClass(line);
    if (kind == MENU_LINE_SKIP) continue;
    if (kind == MENU_LINE_CODE) {
      // The code starts at its first code line, so comments before it are left out, while those
      // between or after code lines stay in. For "x=1", LF, "&File" the start is 0 and the end 4.
      if (span.start == NOT_FOUND) span.start = here;
      continue;
    }
    // Without start-up code the first title must be of level 0. Once code was found, a title of
    // any level simply ends it.
    if (kind != 0 && span.start == NOT_FOUND) {
      span.invalid = true;
      span.bad = line;
      return span;
    }
    if (span.start == NOT_FOUND) span.none = true;
    else span.end = here;
    return span;
  }
  if (span.start == NOT_FOUND) span.none = true;
  else span.end = length;
  return span;
}

// The code of the item whose number (from first, in file order) is id.
CodeSpan FindItemCode(const char *text, size_t length, uint16_t id, uint16_t first) {
  enum class State { BeforeFirstTitle, AfterTitle, InCode } state = State::BeforeFirstTitle;
  CodeSpan span;
  int level = 0;
  // Wider than a command id, so a count that passes 65535 does not wrap round and match a small
  // id.
  uint32_t number = first;
  char line[MENU_LINE_MAX + 1] = "";
  auto invalid = [&span, &line] {
    span.invalid = true;
    span.bad = line;
    return span;
  };
  for (size_t at = 0; at < length;) {
    const size_t here = at;
    at = ReadMenuLine(text, at, length, line);
    const int kind = MenuLineClass(line);
    if (kind == MENU_LINE_SKIP) continue;
    switch (state) {
      case State::BeforeFirstTitle:
        if (kind == MENU_LINE_CODE) continue;
        if (kind != 0) return invalid();
        state = State::AfterTitle;
        level = 0;
        break;
      case State::AfterTitle:
        if (kind == MENU_LINE_CODE) {
          // A title counts as an item when code follows it, so popup titles get no number. With
          // first 100, a popup "&File" holding "&New" and "&Open", each with code, gives 100 to
          // "&New" and 101 to "&Open".
          if (number == id) span.start = here;
          ++number;
          state = State::InCode;
        } else if (kind == level + 1) {
          level = kind;
        } else {
          return invalid();
        }
        break;
      case State::InCode:
        if (kind == MENU_LINE_CODE) continue;
        // This comes before the test for a finished span, so a wrongly indented title right after
        // the wanted code is still reported. Lines further down are not checked.
        if (kind > level) return invalid();
        if (span.start != NOT_FOUND) {
          span.end = here;
          return span;
        }
        level = kind;
        state = State::AfterTitle;
        break;
    }
  }
  if (span.start != NOT_FOUND) {
    span.end = length;
  } else if (state == State::AfterTitle && number == id) {
    // The last title of the file is an item without code.
    span.start = span.end = length;
  } else {
    return invalid();
  }
  return span;
}

bool SameStamp(const MenuFileRecord &r, const MenuFileStamp &s) {
  return r.dosDate == s.dosDate && r.dosTime == s.dosTime && memcmp(r.writeTime, s.writeTime, sizeof s.writeTime) == 0 &&
         memcmp(r.fileSize, s.fileSize, sizeof s.fileSize) == 0;
}

// The destination must already end in a NUL. The source is cut to fit, and nothing is written when
// there is no room for at least one more character.
void AppendMenuText(char *destination, const char *source, size_t size) {
  const size_t n = strlen(destination);
  if (n + 1 < size) lstrcpynA(destination + n, source, int(size - n));
}

// The entry text quoted: cut at its TAB, trailing blanks removed.
std::string QuotedEntryText(const char *text) {
  std::string s = text;
  const size_t tab = s.find('\t');
  if (tab != std::string::npos) s.resize(tab);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return "\"" + s + "\"";
}

// Depth-first search for the submenu with the handle's low 32 bits: its parent and position.
bool FindPopup(HMENU menu, uint32_t handle, HMENU *parent, int *position) {
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    HMENU sub = GetSubMenu(menu, i);
    if (!sub) continue;
    if (uint32_t(uintptr_t(sub)) == handle) {
      *parent = menu;
      *position = i;
      return true;
    }
    if (FindPopup(sub, handle, parent, position)) return true;
  }
  return false;
}

// Works in place, since the output never gets ahead of the input. A doubled '&' is removed whole,
// too.
void RemoveAmpersands(char *text) {
  char *out = text;
  for (const char *p = text; *p;) {
    if (*p == '&') {
      ++p;
      continue;
    }
    if (IsDBCSLeadByte(BYTE(*p)) && p[1]) *out++ = *p++;
    *out++ = *p++;
  }
  *out = 0;
}

// The help variable's text, when it is set.
bool HelpText(BDS *ctx, char kind, char letter, const char *number, char *buffer, uint16_t size) {
  char name[VARNAMESIZE + 1];
  // For item 105 of the file with letter A this gives %MA105, the name AppendMenuEntry used.
  snprintf(name, sizeof name, "%%%c%c%s", kind, letter, number);
  // The error number is put back so that looking for a help text that does not exist leaves no
  // trace in the context.
  const uint16_t kept = ctx->ErrorNumber;
  const bool found = GetVarAsText(ctx, name, buffer, size) != 0;
  ctx->ErrorNumber = kept;
  if (!found) buffer[0] = 0;
  return found;
}

}  // namespace

int GetMenuItemText(BDS *ctx, HWND window, uint32_t idOrPopup, bool popup, bool systemMenu, char *buffer,
                    uint16_t size, HMENU menu, bool useGivenMenu) {
  if (!buffer || !size) return 0;
  buffer[0] = 0;
  // A given menu takes precedence over the window's menus. GetSystemMenu with FALSE answers the
  // window's current system menu; TRUE would reset it.
  HMENU searched = useGivenMenu ? menu : systemMenu ? GetSystemMenu(window, FALSE) : GetMenu(window);
  char text[600] = "";
  std::string result;
  if (popup) {
    HMENU parent = nullptr;
    int position = 0;
    if (!searched || !FindPopup(searched, idOrPopup, &parent, &position)) return 0;
    GetMenuStringA(parent, UINT(position), text, sizeof text, MF_BYPOSITION);
    result = QuotedEntryText(text);
    const std::string suffix = Message(ctx, MSG_POPUP_MENU_SUFFIX);
    if (suffix.empty() || suffix[0] != ' ') result += ' ';
    result += suffix;
  } else {
    const std::string suffix = Message(ctx, MSG_MENU_ITEM_SUFFIX);
    // For an entry without text the answer is just the suffix, without quotes, and still 1. Only a
    // popup that is not found answers 0.
    if (searched && GetMenuStringA(searched, idOrPopup, text, sizeof text, MF_BYCOMMAND) > 0) {
      result = QuotedEntryText(text);
      if (suffix.empty() || suffix[0] != ' ') result += ' ';
    }
    result += suffix;
  }
  buffer[0] = 0;
  AppendMenuText(buffer, result.c_str(), size);
  RemoveAmpersands(buffer);
  return 1;
}

extern "C" uint64_t ParseStandardMenu(HGLOBAL context, HWND owner, uint16_t id, uint32_t startup, uint16_t firstId,
                                      uint64_t, MenuFileRecord *record, const char *caption) {
  HostEntry entry(context);
  BDS *ctx = entry.ctx();
  if (!ctx || !record) return 0;
  if (!caption) caption = "";
  HANDLE file = CreateFileA(record->fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // A missing file is silent when start-up code is asked for.
    if (!startup) MenuErrorBox(ctx, caption, owner, ERR_MENU_REOPEN);
    return 0;
  }
  // Ids depend on the order of the items, so after a change the same id could run another item's
  // code. The test comes before the reading, on the handle that is then read.
  if (!SameStamp(*record, MenuFileStampOf(file))) {
    CloseHandle(file);
    MenuErrorBox(ctx, caption, owner, MSG_MENU_RELOAD);
    return MENU_FILE_CHANGED;
  }
  HGLOBAL block = ReadMenuText(ctx, owner, caption, file, record->fileName,
                               {ERR_MENU_SCAN_MEMORY, ERR_MENU_SCAN_LOCK, ERR_MENU_SCAN_READ});
  CloseHandle(file);
  if (!block) return 0;
  char *text = static_cast<char *>(GlobalLock(block));
  if (!text) {
    GlobalFree(block);
    MenuErrorBox(ctx, caption, owner, ERR_MENU_SCAN_LOCK);
    return 0;
  }
  const size_t length = strlen(text);
  const CodeSpan span = startup ? FindStartupCode(text, length) : FindItemCode(text, length, id, firstId);
  // A file without start-up code answers 0 without a box. The offending line is a copy in the
  // span, so it can be shown after the block is freed.
  if (span.none || span.invalid) {
    GlobalUnlock(block);
    GlobalFree(block);
    if (span.invalid) ReportMessage(ctx, owner, span.bad.c_str(), Message(ctx, MSG_MENU_INVALID).c_str(), MB_SETFOREGROUND);
    return 0;
  }
  // The file's own block becomes the result. The ranges may overlap, hence memmove; the NUL fits
  // because the code is no longer than the text and the block has a byte beyond it.
  memmove(text, text + span.start, span.end - span.start);
  text[span.end - span.start] = 0;
  GlobalUnlock(block);
  ParseDataA(ctx, "");
  return reinterpret_cast<uint64_t>(block);
}

extern "C" int32_t MenuSelectProcessing(HGLOBAL context, HWND window, uint64_t selection, HMENU menu,
                                        uint16_t firstId, uint16_t lastId, char *buffer, uint16_t size,
                                        MenuFileRecord *record, uint32_t useGivenMenu) {
  HostEntry entry(context);
  BDS *ctx = entry.ctx();
  if (!ctx) return -1;
  if (!buffer || !size) return 0;
  buffer[0] = 0;
  const uint16_t id = uint16_t(selection & 0xFFFF), flags = uint16_t(selection >> 16 & 0xFFFF);
  // Windows sends these flags when a menu closes. This must come first, because they also contain
  // the system-menu and popup bits tested below.
  if (flags == 0xFFFF && id == 0) return 0;
  const char letter = char('A' + (record ? record->menuIndex & 0xFF : 0));
  const bool given = useGivenMenu != 0;
  // For a popup the id in the selection is not used; `menu` is taken as the popup's own handle.
  // Its low 32 bits suffice, as FindPopup and the help variable's name use no more.
  const uint32_t popupHandle = uint32_t(uintptr_t(menu));
  if (flags & MF_SYSMENU) {
    if (flags & MF_POPUP) {
      GetMenuItemText(ctx, window, popupHandle, true, true, buffer, size, menu, given);
      return 2;
    }
    if (id == 0) return 5;
    char text[300];
    // System commands are 16 apart, so bits 4 to 8 give the message: SC_SIZE (0xF000) gives 0,
    // SC_CLOSE (0xF060) gives 6.
    if (LoadMyString(ctx, MSG_SYSTEM_MENU_FIRST + ((id >> 4) & 31), text, sizeof text) && text[0]) {
      AppendMenuText(buffer, text, size);
      return 1;
    }
    GetMenuItemText(ctx, window, id, false, true, buffer, size, menu, given);
    return 2;
  }
  if (flags & MF_POPUP) {
    char number[16];
    IntToTextA(int32_t(popupHandle), number, 10);
    if (HelpText(ctx, 'P', letter, number, buffer, size)) return 1;
    GetMenuItemText(ctx, window, popupHandle, true, false, buffer, size, menu, given);
    return 3;
  }
  if (id < firstId || id > lastId) {
    if (id == 0) return 5;
    GetMenuItemText(ctx, window, id, false, false, buffer, size, menu, given);
    return 4;
  }
  char number[16];
  snprintf(number, sizeof number, "%u", unsigned(id));
  // The answer is 1 for an id in the range even when there is no help text and the entry's own
  // text is used.
  if (!HelpText(ctx, 'M', letter, number, buffer, size))
    GetMenuItemText(ctx, window, id, false, false, buffer, size, menu, given);
  return 1;
}

extern "C" int32_t HotKeyCheck(HGLOBAL context, HWND window, uint16_t message, uint16_t key, MenuHotKeyTable *table) {
  // The context is locked by hand here, so a return after this point must unlock it first.
  BDS *ctx = LockContext(context);
  if (!ctx) return 0;
  // Either state is enough: the one that goes with the message being handled, or the one at this
  // moment.
  auto down = [](int vk) { return (GetKeyState(vk) & 0x8000) || (GetAsyncKeyState(vk) & 0x8000); };
  uint16_t code;
  if (message == WM_KEYDOWN) {
    if (key == VK_SHIFT || key == VK_CONTROL || key == VK_MENU) {
      UnlockContext(context);
      return 0;
    }
    code = uint16_t((key & 0xFF) | HOTKEY_VIRTUAL);
  } else {
    char c = char(key & 0xFF);
    // With Ctrl held, a letter arrives as a control character: Ctrl+O is 15, and 15 | 64 is 'O'.
    // With the Ctrl bit the code becomes 0x404F, as MenuHotKeyCode gives for "^O". The key-down
    // message of the same key gives 0x504F and does not match.
    if (down(VK_CONTROL) && key >= 1 && key <= 26) c = char(key | 64);
    code = uint8_t(AnsiText::Upper(c));
  }
  if (down(VK_SHIFT)) code |= HOTKEY_SHIFT;
  if (down(VK_CONTROL)) code |= HOTKEY_CTRL;
  if (down(VK_MENU)) code |= HOTKEY_ALT;
  int32_t answer = 0;
  // The count lies in the host's memory, so it is held to the size of the array, and a negative
  // one counts as empty.
  const int count = table && table->count > 0 ? (table->count < MENU_HOTKEYS_MAX ? table->count : MENU_HOTKEYS_MAX) : 0;
  for (int i = 0; i < count; ++i) {
    if (table->entries[i].code != code) continue;
    // The key counts as a hot key even when the window is disabled and no command is posted. The
    // first entry with the code wins, so of two items with the same key the one loaded earlier
    // runs.
    answer = 1;
    if (IsWindowEnabled(window) && PostMessageA(window, WM_COMMAND, table->entries[i].id, 0) &&
        ctx->WinActionDelay > 0)
      WaitWithMessages(ctx, DWORD(ctx->WinActionDelay));
    break;
  }
  UnlockContext(context);
  return answer;
}
