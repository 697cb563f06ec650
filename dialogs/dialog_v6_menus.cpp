// The menus of the 6.2 dialogs: menu bar, menu items, context menus and their accelerators.
#include <algorithm>
#include <cstring>
#include <iterator>
#include <new>

#include "builtins/files/shortcuts.h"
#include "dialogs/dialog_v6.h"
#include "engine/error_numbers.h"
#include "engine/process_state.h"

namespace {

constexpr size_t SHOWN_MAX = 2049;      // the shown text of an item, in UTF-16 units
constexpr size_t KEY_NAME_MAX = 32;     // a braced key name and a system key name
constexpr size_t MENU_NAME_SIZE = 31;   // a name in the @dcmenunames text, with its end
// Bits 16 to 23 of the key data hold the scan code, so this bit can be combined with it without
// touching it.
constexpr LPARAM ANY_SIDE = LPARAM(1) << 25;   // key data bit: left and right keys alike

// The command id is the control's place in d->controls plus a base. Accelerators and menu items
// both carry it, so the controls must keep their order while menus exist.
int CommandOf(int index) { return index + MENU_ID_BASE; }


// The system's name of a virtual key, at most KEY_NAME_MAX - 1 units; 0 when it has none.
int KeyName(UINT vk, wchar_t (&name)[KEY_NAME_MAX]) {
  // Emptied first, so that the caller gets a terminated text also when the key has no scan code.
  name[0] = 0;
  const UINT scan = MapVirtualKeyW(vk, MAPVK_VK_TO_VSC);
  if (!scan) return 0;
  // The scan code goes into the third byte of the key data: 0x2A for Shift becomes 0x022A0000
  // together with the either-side bit.
  return GetKeyNameTextW(LPARAM(scan) << 16 | ANY_SIDE, name, int(KEY_NAME_MAX));
}

// Fills the shared table at the first call and returns it unchanged afterwards, so the names are
// those of the keyboard layout in use then. Places 0, 1 and 2 are Shift, Control and Alt;
// ParseMenuHotkey indexes the table by the same numbers.
const ModifierNames &Modifiers() {
  ModifierNames &t = ModifierNameTable;
  if (t.filled) return t;
  const UINT keys[3] = {VK_SHIFT, VK_CONTROL, VK_MENU};
  for (int i = 0; i < 3; ++i) {
    wchar_t name[KEY_NAME_MAX];
    int n = KeyName(keys[i], name);
    if (n > int(std::size(t.text[i])) - 2) n = int(std::size(t.text[i])) - 2;   // room for "+" and the end
    wmemcpy(t.text[i], name, size_t(n));
    t.text[i][n] = L'+';
    t.text[i][n + 1] = 0;
    // The length counts the plus sign: a key named Ctrl gives the text Ctrl+ and the length 5.
    t.length[i] = n + 1;
  }
  t.filled = true;
  return t;
}

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

// CharUpperW takes a value whose upper part is zero as a single character, not as a pointer, and
// hands the result back the same way.
wchar_t Upper(wchar_t c) { return wchar_t(reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(uintptr_t(c))))); }

// The position of the first item of the menu that matches (its fields of the mask read), or -1.
template <class Match>
int FirstItem(HMENU menu, UINT mask, Match match) {
  // A bad menu handle gives a count of -1, so the loop does not run and the answer is -1. An item
  // that can't be read is passed over.
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = mask;
    if (GetMenuItemInfoW(menu, UINT(i), TRUE, &info) && match(info)) return i;
  }
  return -1;
}

// Looks at this menu alone, not into its submenus. UpdateMenuItemStyle takes -1 as the sign that
// the item is hidden at present.
int PositionOfCommand(HMENU menu, int id) {
  return FirstItem(menu, MIIM_ID, [id](const MENUITEMINFOW &info) { return int(info.wID) == id; });
}

// Inserts the item into its holding menu at its value's place, with its submenu when it has one.
int InsertItem(ControlRecord *c, int index) {
  // Expects c->menu to be set and the item to be visible: with CS_INVISIBLE the final
  // ApplyMenuItemStyle would take the new item out again.
  const int position = MenuInsertPosition(c->menu, c->value);
  MENUITEMINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = MIIM_ID | MIIM_STRING | MIIM_DATA;
  info.wID = UINT(CommandOf(index));
  info.dwTypeData = const_cast<wchar_t *>(c->text.c_str());
  // The value travels with the system's item, since MenuInsertPosition reads it from there to find
  // the place of later items. The cast through intptr_t keeps the sign of negative values.
  info.dwItemData = ULONG_PTR(intptr_t(c->value));
  // An item shown again after being hidden gets its submenu back here, because RemoveMenu detaches
  // a submenu without destroying it.
  if (c->contextMenu && IsMenu(c->contextMenu)) {
    info.fMask |= MIIM_SUBMENU;
    info.hSubMenu = c->contextMenu;
  }
  if (!InsertMenuItemW(c->menu, UINT(position), TRUE, &info)) return 0;
  return ApplyMenuItemStyle(c->menu, position, c->value, c->style);
}

bool GetMenuRequest(BDS *ctx, DialogRecord *d, HWND, int index, uint32_t request, resultants *, resultants *result) {
  const ControlRecord *c = d->controls[size_t(index)];
  // c->text is the shown form once the item has been placed, with the key's name after a tab and
  // not the written key.
  if (request == REQ_TITLE && c->kind == KIND_MENUITEM) {
    DialogResultWide(ctx, result, c->text);
    return true;
  }
  if (request != REQ_MENUNAMES) return false;
  std::string names;
  if (!ListMenuItemNames(ctx, d, c, names)) {
    DialogResultAnsi(ctx, result, "");
    return true;
  }
  DialogResultAnsi(ctx, result, names.c_str());
  return true;
}

// False leaves the request to the caller. A value that can't be read as text is still handled,
// with the answer 0.
bool SetMenuRequest(BDS *ctx, DialogRecord *d, HWND dialog, int index, uint32_t request, resultants *value,
                    int32_t *answer) {
  if (request != REQ_TITLE) return false;
  std::wstring text;
  *answer = DialogValueWide(ctx, value, text) ? SetMenuItemText(ctx, d, dialog, index, text) : 0;
  return true;
}

void MenuCommand(DialogRecord *d, HWND dialog, int index, int) {
  if (d->events[EVENT_MENU_SELECT]) InvokeDialogCallback(d->ctx, d, dialog, EVENT_MENU_SELECT, index, nullptr);
}

}  // namespace

const KindHandlers MENUBAR_HANDLERS = {.get = GetMenuRequest};
const KindHandlers MENUITEM_HANDLERS = {.command = MenuCommand, .get = GetMenuRequest, .set = SetMenuRequest};

// True also before the popup exists: a menu item that names this control as its parent is enough.
// The subclass procedures use this to decide who answers WM_CONTEXTMENU.
bool ControlHasContextMenu(const DialogRecord *d, const ControlRecord *c) {
  if (c->contextMenu && IsMenu(c->contextMenu)) return true;
  for (const ControlRecord *item : d->controls)
    if (item->kind == KIND_MENUITEM && item->variable[0] && item->parentHash == c->nameHash &&
        _stricmp(item->variable, c->name) == 0)
      return true;
  return false;
}

bool FindControlByName(const DialogRecord *d, const char *name, int *index) {
  const uint32_t hash = HashControlName(name);
  // Entries are sorted by hash, then by index. Starting from index -1 lands on the first entry of
  // this hash, so among equal names the lowest index wins.
  auto at = std::lower_bound(d->byHash.begin(), d->byHash.end(), std::make_pair(hash, -1));
  for (; at != d->byHash.end() && at->first == hash; ++at) {
    // Different names can share a hash, so the name decides. HashControlName has to ignore case as
    // this comparison does, or a name in other case would not be found.
    if (_stricmp(d->controls[size_t(at->second)]->name, name) != 0) continue;
    if (index) *index = at->second;
    return true;
  }
  return false;
}

// The two tables run in parallel, and the low byte of a code is the virtual key. The comparison
// minds case, so the name must come in capitals; an unknown name gives 0, which ParseMenuHotkey
// refuses.
uint8_t LookupHotkeyNameW(const wchar_t *name) {
  for (int i = 0; i < HOTKEY_NAME_COUNT; ++i)
    if (wcscmp(HotkeyNameTableW.names[i], name) == 0) return uint8_t(HotkeyNameTable[i].code & 0xFF);
  return 0;
}

// Splits a written text into what the menu shows and an accelerator entry. With English key names
// &Save\^s becomes &Save, a tab and Ctrl+S, and the entry holds FCONTROL with key 0x53. Returns 0
// with ErrorNumber set when the text is refused; the text is replaced only at the end, so a
// refused one stays as written.
int ParseMenuHotkey(BDS *ctx, DialogRecord *d, int commandId, std::wstring &text) {
  auto refuse = [&] {
    ctx->ErrorNumber = ERROR_DIALOG_MENU_ACCELERATOR;
    return 0;
  };
  // The shown text never grows past SHOWN_MAX; what does not fit is left out.
  std::wstring shown;
  auto fits = [&](size_t n) { return shown.size() + n <= SHOWN_MAX; };
  const size_t n = text.size();
  size_t pos = 0;
  bool doubled = false, hotkey = false;
  try {
    shown.reserve(std::min(n, SHOWN_MAX) + 1);
    while (pos < n && shown.size() < SHOWN_MAX) {
      const wchar_t ch = text[pos];
      if (ch != L'\\') {
        shown += ch;
        ++pos;
        continue;
      }
      if (pos + 1 >= n) return refuse();   // a backslash that ends the text
      // A doubled backslash stands for one in the shown text: a\\b is shown as a\b and has no
      // hotkey.
      if (text[pos + 1] == L'\\') {
        shown += L'\\';
        pos += 2;
        doubled = true;
        continue;
      }
      // Windows sets what follows a tab in a menu text in a column of its own, where keys are
      // usually shown.
      shown += L'\t';
      ++pos;
      hotkey = true;
      break;
    }
    if (!hotkey) {
      if (doubled) text = shown;
      return 1;
    }
    // The entry holds a virtual key code and not a character, which FVIRTKEY tells the system.
    BYTE flags = FVIRTKEY;
    const ModifierNames &names = Modifiers();
    UINT vk = 0;
    for (;;) {
      while (pos < n && IsBlank(text[pos])) ++pos;
      if (pos >= n) return refuse();   // modifiers without a key, or no key at all
      const wchar_t ch = text[pos];
      int modifier = ch == L'+' ? 0 : ch == L'^' ? 1 : ch == L'!' ? 2 : -1;
      if (modifier >= 0) {
        flags |= modifier == 0 ? FSHIFT : modifier == 1 ? FCONTROL : FALT;
        // The flag is set even when the name no longer fits, so a very long text loses part of its
        // display but not its key.
        if (fits(size_t(names.length[modifier]))) shown.append(names.text[modifier], size_t(names.length[modifier]));
        ++pos;
        continue;
      }
      if (ch == L'{') {
        // The search starts after the opening brace, so {} has length 0 and is refused.
        const size_t close = text.find(L'}', pos + 1);
        if (close == std::wstring::npos) return refuse();
        const size_t length = close - pos - 1;
        if (length == 0 || length > KEY_NAME_MAX) return refuse();
        wchar_t name[KEY_NAME_MAX + 1];
        for (size_t i = 0; i < length; ++i) name[i] = Upper(text[pos + 1 + i]);
        name[length] = 0;
        // For letters and digits the capital's character code is also the virtual key: {a} gives
        // 0x41. Longer names such as {f5} are looked up as F5.
        vk = length == 1 ? UINT(name[0]) : LookupHotkeyNameW(name);
        pos = close + 1;
      } else {
        vk = UINT(Upper(ch));
        ++pos;
      }
      break;
    }
    while (pos < n && IsBlank(text[pos])) ++pos;
    // Catches text after the key, names missing from the table (0) and characters beyond the
    // one-byte range of virtual keys.
    if (pos < n || vk == 0 || vk > 0xFF) return refuse();   // the key must end the text
    wchar_t keyName[KEY_NAME_MAX];
    const int length = KeyName(vk, keyName);
    if (length <= 0) return refuse();
    // The subtraction can't wrap: the copy loop stops below SHOWN_MAX, the tab adds one unit at
    // most up to it, and modifier names are added only when they fit.
    shown.append(keyName, std::min(size_t(length), SHOWN_MAX - shown.size()));
    // One entry per item: the reader made room for as many as there are items.
    if (d->accelerators.size() >= d->menuItemCount) return refuse();
    d->accelerators.push_back(ACCEL{flags, WORD(vk), WORD(commandId)});
    text = shown;
  } catch (const std::bad_alloc &) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return 0;
  }
  return 1;
}

// Keeps items in ascending order of their values. The first greater value marks the place, so
// equal ones stay in order of insertion: adding 20 to 10, 20, 20, 30 gives position 3.
int MenuInsertPosition(HMENU menu, int32_t value) {
  const int at =
      FirstItem(menu, MIIM_DATA, [value](const MENUITEMINFOW &info) { return int32_t(intptr_t(info.dwItemData)) > value; });
  if (at >= 0) return at;
  const int count = GetMenuItemCount(menu);
  return count < 0 ? 0 : count;
}

// Hiding takes the item out of the menu, so positions found before this call may be stale after
// it.
int ApplyMenuItemStyle(HMENU menu, int position, int32_t value, uint32_t style) {
  if (style & CS_INVISIBLE) return RemoveMenu(menu, UINT(position), MF_BYPOSITION) ? 1 : 0;
  MENUITEMINFOW info = {};
  info.cbSize = sizeof info;
  // State and type are written as a whole, so a style bit that is absent now also clears its mark,
  // grey state or break.
  info.fMask = MIIM_STATE | MIIM_FTYPE | MIIM_DATA;
  if (style & (CS_MENUCHECK | CS_MENURADIO)) info.fState |= MFS_CHECKED;
  if (style & CS_DISABLED) info.fState |= MFS_GRAYED;
  if (style & CS_MENUBREAK) info.fType |= MFT_MENUBARBREAK;
  if (style & CS_MENURADIO) info.fType |= MFT_RADIOCHECK;
  if (style & CS_MENUSEP) info.fType |= MFT_SEPARATOR;
  info.dwItemData = ULONG_PTR(intptr_t(value));
  return SetMenuItemInfoW(menu, UINT(position), TRUE, &info) ? 1 : 0;
}

int CreateMenuBar(DialogRecord *d, int index, HWND dialog) {
  ControlRecord *c = d->controls[size_t(index)];
  // A bar that exists is kept, so items may ask for it in whatever order they are created.
  if (c->menu) return 1;
  HMENU bar = CreateMenu();
  if (!bar || !SetMenu(dialog, bar)) {
    // The window owns the menu only once SetMenu has succeeded; until then it has to be destroyed
    // here.
    if (bar) DestroyMenu(bar);
    return RefuseWithError(d->ctx, ERROR_DIALOG_MENU_FAILED, c->name);
  }
  c->menu = bar;
  return 1;
}

// Gives the popup of a control, or the dialog's own with parent -1, and makes it when its handle
// is missing or dead. It and CreateMenuItem call each other up the chain of parents.
int GetOrCreatePopupMenu(DialogRecord *d, int parent, HWND dialog, HMENU *out) {
  BDS *ctx = d->ctx;
  ControlRecord *p = parent >= 0 ? d->controls[size_t(parent)] : nullptr;
  HMENU &field = p ? p->contextMenu : d->contextMenu;
  if (field && IsMenu(field)) {
    *out = field;
    return 1;
  }
  // A parent item is placed before it can hold a submenu; an error of its own stands.
  if (p && p->kind == KIND_MENUITEM && !p->menu && !CreateMenuItem(d, parent, dialog))
    return ctx->ErrorNumber ? 0 : RefuseWithError(ctx, ERROR_DIALOG_MENU_FAILED, p->name);
  HMENU popup = CreatePopupMenu();
  if (!popup) return RefuseWithError(ctx, ERROR_DIALOG_MENU_FAILED, p ? p->name : nullptr);
  field = popup;
  // A hidden parent has no entry in its menu to attach to. InsertItem attaches the popup when the
  // parent is shown.
  if (p && p->kind == KIND_MENUITEM && !(p->style & CS_INVISIBLE)) {
    MENUITEMINFOW info = {};
    info.cbSize = sizeof info;
    info.fMask = MIIM_SUBMENU;
    info.hSubMenu = popup;
    if (!SetMenuItemInfoW(p->menu, UINT(CommandOf(parent)), FALSE, &info)) {
      DestroyMenu(popup);
      // The field must not keep the destroyed handle, or the next call would look at a dead menu.
      field = nullptr;
      return RefuseWithError(ctx, ERROR_DIALOG_MENU_FAILED, p->name);
    }
  }
  *out = popup;
  return 1;
}

// Places one item: finds or makes the holding menu, parses the text, then inserts. c->menu doubles
// as the sign that an item is placed, so a second call does nothing.
int CreateMenuItem(DialogRecord *d, int index, HWND dialog) {
  BDS *ctx = d->ctx;
  ControlRecord *c = d->controls[size_t(index)];
  if (c->menu) return 1;
  // With A under B and B under A, placing A asks for the popup of B, that places B, and that asks
  // for A again, which ends here instead of recursing without end.
  if (c->menuPlacing) return RefuseWithError(ctx, ERROR_DIALOG_MENU_PARENT, c->name);   // a chain of parents that comes back
  c->menuPlacing = true;
  // Clears the mark on each way out, including the early returns below.
  struct Done {
    ControlRecord *c;
    ~Done() { c->menuPlacing = false; }
  } done{c};
  HMENU holder = nullptr;
  bool underBar = false;
  if (c->variable[0]) {
    int parent = -1;
    if (!FindControlByName(d, c->variable, &parent)) return RefuseWithError(ctx, ERROR_DIALOG_MENU_PARENT_MISSING, c->variable);
    ControlRecord *p = d->controls[size_t(parent)];
    if (p->kind == KIND_MENUBAR) {
      if (!p->menu && !CreateMenuBar(d, parent, dialog)) return 0;
      holder = p->menu;
      underBar = true;
    } else if (!GetOrCreatePopupMenu(d, parent, dialog, &holder)) {
      return 0;
    }
  } else if (!GetOrCreatePopupMenu(d, -1, dialog, &holder)) {
    return 0;
  }
  const std::wstring written = c->text;
  if (!ParseMenuHotkey(ctx, d, CommandOf(index), c->text)) {
    // A bad key is reported with the text as written, other errors with the item's name.
    if (ctx->ErrorNumber == ERROR_DIALOG_MENU_ACCELERATOR) return RefuseWithError(ctx, ctx->ErrorNumber, written);
    return RefuseWithError(ctx, ctx->ErrorNumber, c->name);
  }
  // Set before InsertItem, which reads it, and taken back when that fails. A hidden item keeps it
  // too, so that UpdateMenuItemStyle knows where to insert it later.
  c->menu = holder;
  if (!(c->style & CS_INVISIBLE) && !InsertItem(c, index)) {
    c->menu = nullptr;
    return RefuseWithError(ctx, ERROR_DIALOG_MENU_FAILED, c->name);
  }
  // MenuBarHeight uses this count when the system can't measure the bar.
  if (underBar && (c->style & CS_MENUBREAK)) ++d->menuBarRows;
  return 1;
}

int SetMenuItemText(BDS *ctx, DialogRecord *d, HWND dialog, int index, const std::wstring &text) {
  ControlRecord *c = d->controls[size_t(index)];
  const int id = CommandOf(index);
  std::wstring keptText;
  std::vector<ACCEL> keptEntries;
  // Copies are made before anything changes, with the assignment to c->text last, so running out
  // of memory here leaves item and keys as they were.
  try {
    keptText = c->text;
    keptEntries = d->accelerators;
    c->text = text;
  } catch (const std::bad_alloc &) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return 0;
  }
  // The old entry goes first: otherwise the item could answer to two keys, or find no room for the
  // new one.
  d->accelerators.erase(std::remove_if(d->accelerators.begin(), d->accelerators.end(),
                                       [&](const ACCEL &a) { return a.cmd == id; }),
                        d->accelerators.end());
  if (!ParseMenuHotkey(ctx, d, id, c->text)) {
    // A refused text changes nothing: the item keeps its text and its key.
    const uint16_t error = ctx->ErrorNumber;
    c->text.swap(keptText);
    d->accelerators.swap(keptEntries);
    if (error == ERROR_DIALOG_MENU_ACCELERATOR) return RefuseWithError(ctx, error, text);
    return RefuseWithError(ctx, error, c->name);
  }
  // Also a key that changed with the count unchanged needs a new table.
  const bool same = keptEntries.size() == d->accelerators.size() &&
                    std::equal(keptEntries.begin(), keptEntries.end(), d->accelerators.begin(),
                               [](const ACCEL &a, const ACCEL &b) {
                                 return a.fVirt == b.fVirt && a.key == b.key && a.cmd == b.cmd;
                               });
  // The comparison minds order, and a parsed key is added at the end, so setting the same key
  // again may still rebuild the table.
  if (!same) BuildAcceleratorTable(d);
  MENUITEMINFOW info = {};
  info.cbSize = sizeof info;
  info.fMask = MIIM_STRING;
  info.dwTypeData = const_cast<wchar_t *>(c->text.c_str());
  // A hidden or unplaced item answers 0 here, yet keeps its new text and key; InsertItem uses the
  // text when the item is shown.
  const BOOL answer = c->menu ? SetMenuItemInfoW(c->menu, UINT(id), FALSE, &info) : FALSE;
  // Changes to a window's menu bar appear only after it is redrawn.
  if (d->hasMenuBar) DrawMenuBar(dialog);
  return answer ? 1 : 0;
}

int UpdateMenuItemStyle(HWND dialog, DialogRecord *d, ControlRecord *c, int index) {
  if (!c->menu) return 0;
  // Four cases: a present item takes its new style or is removed, an absent one is inserted if
  // visible, and an absent hidden one is left alone with the answer 1.
  const int position = PositionOfCommand(c->menu, CommandOf(index));
  int answer = 1;
  if (position >= 0) answer = ApplyMenuItemStyle(c->menu, position, c->value, c->style);
  else if (!(c->style & CS_INVISIBLE)) answer = InsertItem(c, index);
  if (d->hasMenuBar) DrawMenuBar(dialog);
  return answer;
}

int ShowControlContextMenu(DialogRecord *d, HWND dialog, HWND clicked, int x, int y) {
  if (x == -1 && y == -1) {
    // From the keyboard: the focus window's menu (the message's window while the focus is not in
    // the dialog, as when it is not active).
    HWND focus = GetFocus();
    if (focus && (focus == dialog || IsChild(dialog, focus))) clicked = focus;
    RECT r = {0, 0, 0, 0};
    if (clicked) GetWindowRect(clicked, &r);
    x = r.left;
    y = r.top;
  }
  HMENU menu = nullptr;
  if (clicked == dialog) {
    menu = d->contextMenu;
  } else if (clicked) {
    const int i = ControlIndexOfWindow(d, dialog, clicked);
    if (i >= 0) menu = d->controls[size_t(i)]->contextMenu;
    // A child window without a live menu of its own falls back to the dialog's menu.
    if (!(menu && IsMenu(menu)) && IsChild(dialog, clicked)) menu = d->contextMenu;
  }
  if (!menu || !IsMenu(menu)) return 0;
  // Without TPM_RETURNCMD the choice arrives at the dialog as WM_COMMAND; the answer only says
  // whether the menu was shown.
  return TrackPopupMenu(menu, TPM_RIGHTBUTTON, x, y, 0, dialog, nullptr) ? 1 : 0;
}

bool FindMenuOwner(const DialogRecord *d, HMENU menu, int *index) {
  // Controls without a context menu hold null, so a null menu would match the first of them.
  if (!menu) return false;
  for (size_t i = 0; i < d->controls.size(); ++i)
    if (d->controls[i]->contextMenu == menu) {
      *index = int(i);
      return true;
    }
  return false;
}

// Names come in the order of the controls, not of the menu positions, and hidden items are
// included because they keep their holding menu. No menu gives an empty list and success.
int ListMenuItemNames(BDS *, DialogRecord *d, const ControlRecord *c, std::string &out) {
  out.clear();
  HMENU menu = c->kind == KIND_MENUBAR ? c->menu : c->contextMenu;
  if (!menu) return 1;
  // Room for one name more than there are controls, each of at most 30 bytes and its separator.
  const size_t room = (d->controls.size() + 1) * MENU_NAME_SIZE;
  try {
    out.reserve(room);
    for (const ControlRecord *item : d->controls) {
      if (item->kind != KIND_MENUITEM || item->menu != menu) continue;
      const size_t length = strnlen(item->name, MENU_NAME_SIZE - 1);
      // The room includes one separator per name: with 3 controls it is (3 + 1) * 31 = 124 bytes.
      if (out.size() + length + 1 > room) break;
      if (!out.empty()) out += '\t';
      out.append(item->name, length);
    }
  } catch (const std::bad_alloc &) {
    d->ctx->ErrorNumber = ERR_HEAP_FULL;
    return 0;
  }
  return 1;
}

int MenuBarHeight(BDS *, DialogRecord *d, HWND dialog) {
  // The bar is laid out first, so that the measurement below sees its present rows.
  DrawMenuBar(dialog);
  using GetBarInfo = BOOL(WINAPI *)(HWND, LONG, LONG, PMENUBARINFO);
  // Looked up once at run time; without the function the estimate at the end is used.
  static const auto getBarInfo =
      reinterpret_cast<GetBarInfo>(reinterpret_cast<void *>(GetProcAddress(GetModuleHandleW(L"user32.dll"), "GetMenuBarInfo")));
  if (getBarInfo) {
    MENUBARINFO info = {};
    info.cbSize = sizeof info;
    if (getBarInfo(dialog, OBJID_MENU, 0, &info)) {
      const RECT &r = info.rcBar;
      // The top of the virtual screen is negative when a monitor stands above the primary one.
      const int top = GetSystemMetrics(SM_YVIRTUALSCREEN);
      // A bar of no height is not measured yet.
      if ((r.top >= 0 || r.bottom >= 0) && r.top >= top && r.bottom > r.top) return r.bottom - r.top;
    }
  }
  return GetSystemMetrics(SM_CYMENU) * (d->menuBarRows > 0 ? d->menuBarRows : 1);
}

// Each call adds the menu's height to the window again. True tells the caller that the bottom edge
// now lies below the primary screen: 1070 + 20 is beyond a height of 1080.
bool GrowWindowForMenu(DialogRecord *d, HWND dialog) {
  if (!GetMenu(dialog)) return false;
  d->menuHeight = MenuBarHeight(d->ctx, d, dialog);
  RECT r;
  GetWindowRect(dialog, &r);
  SetWindowPos(dialog, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + d->menuHeight,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  return r.bottom + d->menuHeight > GetSystemMetrics(SM_CYSCREEN);
}

void BuildAcceleratorTable(DialogRecord *d) {
  if (d->acceleratorTable) DestroyAcceleratorTable(d->acceleratorTable);
  // Null stands for no keys, which TranslateDialogAccelerator tests before it calls the system.
  d->acceleratorTable = nullptr;
  if (!d->accelerators.empty())
    d->acceleratorTable = CreateAcceleratorTableW(d->accelerators.data(), int(d->accelerators.size()));
}

// True means the key was turned into a command for the dialog and the message must not be
// dispatched as well.
bool TranslateDialogAccelerator(DialogRecord *d, HWND dialog, MSG *m) {
  return d->acceleratorTable && TranslateAcceleratorW(dialog, d->acceleratorTable, m);
}

void MenuPopupOpens(DialogRecord *d, HWND dialog, HMENU menu, bool windowMenu) {
  if (windowMenu || !d->events[EVENT_MENU_INIT]) return;
  int index = -1;
  // The script gets -1 for a menu that is no control's context menu, such as the dialog's own.
  if (!FindMenuOwner(d, menu, &index)) index = -1;
  InvokeDialogCallback(d->ctx, d, dialog, EVENT_MENU_INIT, index, nullptr);
}

void FreeDialogMenus(DialogRecord *d) {
  // A menu attached to another goes with it; what is left is freed on its own.
  auto free = [](HMENU &m) {
    // DestroyMenu takes submenus along, so a handle met later in the loop may already be dead;
    // IsMenu sorts those out.
    if (m && IsMenu(m)) DestroyMenu(m);
    m = nullptr;
  };
  for (ControlRecord *c : d->controls) {
    if (c->kind == KIND_MENUBAR) free(c->menu);
    free(c->contextMenu);
    // An item's menu is borrowed from its bar or parent, so it is cleared and not destroyed.
    if (c->kind == KIND_MENUITEM) c->menu = nullptr;
  }
  free(d->contextMenu);
  if (d->acceleratorTable) DestroyAcceleratorTable(d->acceleratorTable);
  d->acceleratorTable = nullptr;
}

LRESULT CALLBACK EditSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  DialogRecord *d = nullptr;
  const ControlRecord *c = SubclassedControl(w, &d);
  if (!c) return DefWindowProcW(w, m, wp, lp);
  // DefWindowProc passes the message up to the parent, so the dialog shows its menu in place of
  // the edit control's built-in one.
  if (m == WM_CONTEXTMENU && ControlHasContextMenu(d, c)) return DefWindowProcA(w, m, wp, lp);
  return CallWindowProcW(c->previousProc, w, m, wp, lp);
}
