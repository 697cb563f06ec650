// Menu files: indented title lines make popups and items, the code lines under an item are the
// script it runs. LoadStandardMenu builds a Windows menu and the hot-key table from a file;
// ParseStandardMenu cuts a selected item's code out of the same file; MenuSelectProcessing gives
// the status text of a highlighted entry; HotKeyCheck turns a key message into a menu command.
#pragma once
#include "engine/context.h"
#include <string>

// One per menu file, owned by the host. The library keeps the file's full write time and size
// beside the path, so that a change within the two seconds of the DOS time is seen too.
struct MenuFileRecord {
  uint16_t dosDate;         // the file's last write when it was loaded
  uint16_t dosTime;
  char fileName[260];       // set by the host; replaced by the resolved path
  uint8_t writeTime[8];     // FILETIME of the last write when it was loaded
  uint8_t fileSize[8];
  uint8_t reserved[4];
  uint16_t lastId;          // last command id given to an item of this file
  uint16_t menuIndex;       // set by the host: low byte + 'A' is the help variables' letter
};
static_assert(sizeof(MenuFileRecord) == 288, "the host's record layout");
static_assert(offsetof(MenuFileRecord, fileName) == 4 && offsetof(MenuFileRecord, lastId) == 284 &&
                  offsetof(MenuFileRecord, menuIndex) == 286,
              "the host's record layout");

constexpr int MENU_HOTKEYS_MAX = 100;
struct MenuHotKey {
  uint16_t code;   // key code: character or 0x1000 + virtual key, 0x2000 Alt, 0x4000 Ctrl, 0x8000 Shift
  uint16_t id;     // command id
};
// Owned by the host: the first 32 bytes are the host's own.
struct MenuHotKeyTable {
  uint8_t host[32];
  int32_t count;
  MenuHotKey entries[MENU_HOTKEYS_MAX];
};
static_assert(offsetof(MenuHotKeyTable, count) == 32 && offsetof(MenuHotKeyTable, entries) == 36,
              "the host's table layout");

enum : uint16_t { HOTKEY_VIRTUAL = 0x1000, HOTKEY_ALT = 0x2000, HOTKEY_CTRL = 0x4000, HOTKEY_SHIFT = 0x8000 };

// ---- The line rules both readers share ----

constexpr size_t MENU_LINE_MAX = 2052;   // bytes of a line that are looked at
// Copies the line at offset (at most MENU_LINE_MAX bytes and a NUL) into buffer, which holds
// MENU_LINE_MAX + 1 bytes; answers the offset of the next line. A longer line is consumed whole.
size_t ReadMenuLine(const char *text, size_t offset, size_t length, char *buffer);
// Classes of a line: skipped (empty, blank, comment), code, or a title of level 0 to 3.
enum : int { MENU_LINE_SKIP = -2, MENU_LINE_CODE = -1 };
int MenuLineClass(const char *line);

// Reads a menu file whole into a movable block (unlocked) and brings it into its prepared form:
// decoded, ANSI, LF line ends, #include lines spliced in. Errors are shown in boxes with the
// given message numbers; null after one.
struct MenuReadErrors {
  uint16_t noMemory, noLock, readFailed;
};
HGLOBAL ReadMenuText(BDS *ctx, HWND owner, const char *caption, HANDLE file, const char *path,
                     const MenuReadErrors &errors);
// A message's text in a box (or the error log in no-dialog mode); an id without a text shows
// "Undefined error code -> " and the id.
void MenuErrorBox(BDS *ctx, const char *caption, HWND owner, uint32_t id);
// The file's write time as DOS date and time, its full time and size, for the change test.
struct MenuFileStamp {
  uint16_t dosDate = 0, dosTime = 0;
  uint8_t writeTime[8] = {}, fileSize[8] = {};
};
MenuFileStamp MenuFileStampOf(HANDLE file);

// The shown text and hot-key code of an item title's text (after its indentation and marks). The
// text after '\' is the notation; the shown text holds it in words (Ctrl+O), after a TAB unless
// noTab. code is 0 and notation empty when there is none.
struct MenuItemText {
  std::string shown;
  std::string notation;
  uint16_t code = 0;
};
MenuItemText FormatMenuHotKey(const char *text, bool noTab);
// The key code of a notation such as "^O" or "+{F1}".
uint16_t MenuHotKeyCode(const char *notation);

// ---- Exports ----

// Builds a menu from the record's file: menu 0 a new popup menu, 1 a new menu bar, else an existing
// menu to append to. The menu handle, or 0 after an error box.
extern "C" uint64_t LoadStandardMenu(HGLOBAL context, HWND owner, uint16_t firstId, uint16_t lastId,
                                     MenuFileRecord *record, const char *caption, MenuHotKeyTable *hotKeys,
                                     uint64_t menu);
// The code of the item with the command id (or the start-up code with startup set) in a new
// movable block, unlocked and the caller's; MENU_FILE_CHANGED when the file changed since it was
// loaded (after the box that says so); 0 after an error box.
constexpr uint64_t MENU_FILE_CHANGED = ~0ull;
extern "C" uint64_t ParseStandardMenu(HGLOBAL context, HWND owner, uint16_t id, uint32_t startup, uint16_t firstId,
                                      uint64_t reserved, MenuFileRecord *record, const char *caption);
// The status text of a WM_MENUSELECT selection into buffer: -1 when the context cannot be locked,
// 0 when the menu closed, 1 a help or system text, 2 a system-menu entry's own text, 3 a popup's
// own text, 4 the text of an entry outside the file's ids, 5 nothing (id 0).
extern "C" int32_t MenuSelectProcessing(HGLOBAL context, HWND window, uint64_t selection, HMENU menu,
                                        uint16_t firstId, uint16_t lastId, char *buffer, uint16_t size,
                                        MenuFileRecord *record, uint32_t useGivenMenu);
// 1 when the key message (WM_KEYDOWN: a virtual key; else a character) is a hot key of the table;
// its command is then posted to the window (when enabled).
extern "C" int32_t HotKeyCheck(HGLOBAL context, HWND window, uint16_t message, uint16_t key, MenuHotKeyTable *table);

// The quoted text of an entry and the suffix " menu item" (by command), or of a popup found by its
// handle among the submenus and " popup menu" (0 and an empty buffer when none has it).
int GetMenuItemText(BDS *ctx, HWND window, uint32_t idOrPopup, bool popup, bool systemMenu, char *buffer,
                    uint16_t size, HMENU menu, bool useGivenMenu);
