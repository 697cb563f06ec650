// The list kinds of the 6.x dialogs: item boxes (list boxes), drop lists (owner-drawn combo boxes)
// and the request, event and saving handling they share with the file list.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "dialogs/dialog_v6.h"
#include "engine/error_numbers.h"
#include "engine/variables.h"

namespace {

// The answer picks the CB_ or the LB_ form of each message: the two families have different
// numbers, so a message of the wrong family would not be understood by the control.
bool IsCombo(uint32_t kind) { return kind == KIND_DROPLISTBOX; }

// An item box made while IntControl 33 was set lets the user pick several items.
bool IsExtended(HWND list, uint32_t kind) {
  // Read from the window's own style and not from the setting, so a box keeps the mode it was made
  // with when the setting changes later.
  return kind == KIND_ITEMBOX && (GetWindowLongW(list, GWL_STYLE) & LBS_EXTENDEDSEL) != 0;
}

// The low two bits hold the combo type as a number: 1 simple, 2 drop-down with an edit, 3 list
// only. They must be compared as a whole, since 3 also contains the bit of 2.
bool IsListOnly(HWND combo) { return (GetWindowLongW(combo, GWL_STYLE) & 3) == CBS_DROPDOWNLIST; }

// Measured on a screen DC, so no window is needed. The metrics start zeroed: a failed call gives
// 0, which MeasureListItem ignores.
int TextHeight(HFONT font) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  TEXTMETRICW tm = {};
  GetTextMetricsW(dc, &tm);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return tm.tmHeight;
}

// The fallback is a stock object, which nobody has to delete.
HFONT FontOf(const ControlRecord *c) { return c->font ? c->font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }

// The list filled from the variable's tab-separated value; a variable that does not exist says so
// in the list and is made as an empty string.
bool FillFromVariable(DialogRecord *d, int index, HWND dialog, uint32_t kind) {
  // Runs while the control is being created: c->window is not set yet, so the list is found by its
  // id in the dialog.
  BDS *ctx = d->ctx;
  ControlRecord *c = d->controls[size_t(index)];
  const int id = index + CONTROL_ID_BASE;
  std::wstring text;
  if (VariableToDisplayText(ctx, c->variable, text)) {
    if (FillListFromTabText(ctx, dialog, id, kind, text.c_str())) return true;
    ctx->ErrorNumber = ERR_ARRAY_NO_MEMORY;
    DialogError(ctx, ERR_ARRAY_NO_MEMORY, nullptr, nullptr);
    return false;
  }
  // The tabs make this three items: "Error:", the variable's name and "not defined.".
  const std::wstring name = AnsiToWide(ctx, c->variable);
  const std::wstring lines = L"Error:\t" + name + L"\tnot defined.";
  FillListFromTabText(ctx, dialog, id, kind, lines.c_str());
  SetVarByName(ctx, c->variable, L"", 0, TF_WIDE);
  return true;
}

// Only boxes with extended selection get this procedure. WM_TIMER is answered here and does not
// reach the list's own procedure, so nothing the list would do on a timer happens.
LRESULT CALLBACK ItemListSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  DialogRecord *d = nullptr;
  const ControlRecord *c = SubclassedControl(w, &d);
  // Without a record there is no previous procedure to pass the message to, so the system default
  // takes it.
  if (!c) return DefWindowProcW(w, m, wp, lp);
  if (m == WM_TIMER) return 1;
  return CallWindowProcW(c->previousProc, w, m, wp, lp);
}

// On the drop list's edit: the control is the parent's.
LRESULT CALLBACK DropListSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  DialogRecord *d = nullptr;
  // The edit is a child window the combo box made for itself; the control record belongs to the
  // combo, hence the lookup by the parent.
  const ControlRecord *c = SubclassedControl(w, &d, GetParent(w));
  if (!c) return DefWindowProcW(w, m, wp, lp);
  // Its own context menu is the dialog's to show: the message travels up.
  if (m == WM_CONTEXTMENU && ControlHasContextMenu(d, c)) return DefWindowProcW(w, m, wp, lp);
  return CallWindowProcW(c->previousProc, w, m, wp, lp);
}

bool Enabled(const DialogRecord *d, int32_t event) { return d->events[event] != 0; }

void ItemBoxCommand(DialogRecord *d, HWND dialog, int index, int code) {
  // Every other notification becomes -1, and the test for event >= 0 has to come before the event
  // serves as an index into d->events.
  const int32_t event = code == LBN_SELCHANGE ? EVENT_ITEMBOX_SELECT : code == LBN_DBLCLK ? EVENT_ITEMBOX_DBLCLICK : -1;
  if (event >= 0 && Enabled(d, event)) InvokeDialogCallback(d->ctx, d, dialog, event, index, nullptr);
}

void DropListCommand(DialogRecord *d, HWND dialog, int index, int code) {
  ControlRecord *c = d->controls[size_t(index)];
  const bool listOnly = IsListOnly(c->window);
  uint32_t state = 0;
  // One pick can send both CBN_SELENDOK and CBN_SELCHANGE. Taking just one of them for each style
  // keeps a single pick from running the callback twice.
  if ((code == CBN_SELCHANGE && listOnly) || (code == CBN_SELENDOK && !listOnly)) state = STATE_DROP_SELECTED;
  else if (code == CBN_EDITCHANGE) state = STATE_DROP_TYPED;
  if (!state) return;
  // Kept also without the event: the selection request answers what the user did last.
  c->state = state;
  if (Enabled(d, EVENT_DROPLIST_CHANGE)) InvokeDialogCallback(d->ctx, d, dialog, EVENT_DROPLIST_CHANGE, index, nullptr);
}

// Uses the record's font and not the window, because Windows asks for the item height while the
// control is still being created. The height is only ever raised: a proposed 16 stays 16 for a
// text height of 13 and becomes 20 for one of 20.
bool MeasureListItem(DialogRecord *d, HWND, int index, MEASUREITEMSTRUCT *item) {
  const int height = TextHeight(FontOf(d->controls[size_t(index)]));
  if (height > 0 && UINT(height) > item->itemHeight) item->itemHeight = UINT(height);
  return true;
}

bool DrawDropListItem(DialogRecord *d, HWND, int index, const DRAWITEMSTRUCT *item, LRESULT *answer) {
  *answer = 0;
  // An item number of -1 means the combo box has no item to draw, so there is no text to ask for.
  if (int(item->itemID) == -1) return true;
  const ControlRecord *c = d->controls[size_t(index)];
  HDC dc = item->hDC;
  COLORREF text, back;
  if (item->itemState & ODS_SELECTED) {
    text = GetSysColor(COLOR_HIGHLIGHTTEXT);
    back = GetSysColor(COLOR_HIGHLIGHT);
  } else {
    // The control's own colours apply to unselected items only, and a disabled item is grey even
    // when the control has a text colour.
    back = c->backColor != CLR_INVALID ? c->backColor : GetSysColor(COLOR_WINDOW);
    text = (item->itemState & ODS_DISABLED) ? GetSysColor(COLOR_GRAYTEXT)
           : c->textColor != CLR_INVALID   ? c->textColor
                                           : GetSysColor(COLOR_WINDOWTEXT);
  }
  const COLORREF oldText = SetTextColor(dc, text), oldBack = SetBkColor(dc, back);
  // CBS_NOINTEGRALHEIGHT lets the list end below its last item. That strip belongs to no item, so
  // it is filled along with the last one: with the item's bottom at 48 and a client height of 60,
  // rows 48 to 59 get the background brush.
  if (c->backBrush && item->hwndItem) {
    const LRESULT count = SendMessageW(item->hwndItem, CB_GETCOUNT, 0, 0);
    RECT client;
    HWND list = WindowFromDC(dc);
    if (count > 0 && item->itemID == UINT(count - 1) && list && GetClientRect(list, &client) && client.bottom > item->rcItem.bottom) {
      RECT below = {item->rcItem.left, item->rcItem.bottom, item->rcItem.right, client.bottom};
      FillRect(dc, &below, c->backBrush);
    }
  }
  const LRESULT n = SendMessageW(item->hwndItem, CB_GETLBTEXTLEN, item->itemID, 0);
  try {
    // The buffer is kept in the dialog record and only grows here, so drawing many items does not
    // allocate each time. The extra character is for the terminating null, which the reported
    // length leaves out.
    if (n >= 0 && d->work.size() < size_t(n) + 1) d->work.resize(size_t(n) + 1);
  } catch (const std::bad_alloc &) {
    d->ctx->ErrorNumber = ERR_ARRAY_NO_MEMORY;
    // This early return has to put the DC's colours back as the normal end does, since the DC
    // belongs to the caller.
    SetTextColor(dc, oldText);
    SetBkColor(dc, oldBack);
    return true;
  }
  int length = 0;
  if (n >= 0 && !d->work.empty()) {
    LRESULT got = SendMessageW(item->hwndItem, CB_GETLBTEXT, item->itemID, reinterpret_cast<LPARAM>(d->work.data()));
    // Limited to the length asked for beforehand; an error from the control counts as an empty
    // text.
    length = got < 0 ? 0 : int(std::min(got, n));
  }
  TEXTMETRICW tm = {};
  GetTextMetricsW(dc, &tm);
  const RECT &r = item->rcItem;
  // Half the base width, rounded down to an even number: a baseX of 7 gives 3 and then 2, a baseX
  // of 8 gives 4.
  const int x = r.left + ((d->baseX / 2) & ~1);
  const int y = r.top + ((r.bottom - r.top) - tm.tmHeight) / 2;
  // ETO_OPAQUE fills the whole item rectangle with the background colour, so no separate erase is
  // needed, and an item with no text still gets its background.
  ExtTextOutW(dc, x, y, ETO_OPAQUE | ETO_CLIPPED, &r, length ? d->work.data() : L"", UINT(length), nullptr);
  SetTextColor(dc, oldText);
  SetBkColor(dc, oldBack);
  // Comes after the text output, whose opaque fill would wipe the focus frame out.
  if (item->itemState & ODS_FOCUS) DrawFocusRect(dc, &r);
  *answer = 1;
  return true;
}

// All items joined by tabs.
std::wstring Contents(HWND w, bool combo) {
  std::wstring all, item;
  const LRESULT count = SendMessageW(w, combo ? CB_GETCOUNT : LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i) {
    // The tab is added before the item is read, so an unreadable item leaves an empty field and
    // the later ones keep their places.
    if (i) all += L'\t';
    if (ListItemText(w, combo, int(i), item)) all += item;
  }
  return all;
}

// False means that the control does not know the request or has no window. A selection that cannot
// be read still counts as answered: the error is reported and the result is an empty string.
bool GetListRequest(BDS *ctx, DialogRecord *d, HWND, int index, uint32_t request, resultants *, resultants *result) {
  const ControlRecord *c = d->controls[size_t(index)];
  HWND w = c->window;
  const bool combo = IsCombo(c->kind);
  if (!w) return false;
  switch (request) {
    case REQ_CONTENTS: DialogResultWide(ctx, result, Contents(w, combo)); return true;
    case REQ_SELECT: {
      std::wstring text;
      if (combo) {
        const LRESULT sel = SendMessageW(w, CB_GETCURSEL, 0, 0);
        // After typing, the edit's text is the answer even if the list still has a selected item.
        // The edit also serves when no item is selected or its text cannot be read.
        if (c->state == STATE_DROP_TYPED || sel < 0 || !ListItemText(w, true, int(sel), text)) text = ControlWindowText(w);
      } else if (!ListSelectionText(ctx, w, IsExtended(w, c->kind), text)) {
        DialogError(ctx, ctx->ErrorNumber, nullptr, nullptr);
        DialogResultAnsi(ctx, result, "");
        return true;
      }
      DialogResultWide(ctx, result, text);
      return true;
    }
    case REQ_SCROLL: {
      if (combo) return false;
      // Scripts count lines from 1, the list box from 0: a top index of 4 is answered as 5.
      DialogResultWide(ctx, result, std::to_wstring(SendMessageW(w, LB_GETTOPINDEX, 0, 0) + 1));
      return true;
    }
    default: return false;
  }
}

// The return value says whether the request is known, *answer whether it worked. A value that
// cannot be converted therefore returns true with *answer still 0.
bool SetListRequest(BDS *ctx, DialogRecord *d, HWND dialog, int index, uint32_t request, resultants *value,
                    int32_t *answer) {
  ControlRecord *c = d->controls[size_t(index)];
  HWND w = c->window;
  const bool combo = IsCombo(c->kind);
  const int id = index + CONTROL_ID_BASE;
  if (!w) return false;
  *answer = 0;
  std::wstring text;
  switch (request) {
    case REQ_CONTENTS:
      if (!DialogValueWide(ctx, value, text)) return true;
      if (c->kind == KIND_FILELISTBOX) *answer = SetFileListContents(ctx, d, dialog, index, text);
      else *answer = FillListFromTabText(ctx, dialog, id, c->kind, text.c_str());
      return true;
    case REQ_SELECT:
      if (!DialogValueWide(ctx, value, text)) return true;
      if (combo) {
        LRESULT at = -1;
        if (!text.empty()) {
          // Only a whole item matches, in any case. A missing text is added, and the index that
          // comes back is the place sorting gave it, so it can be selected directly. An empty text
          // leaves at as -1, which clears the selection.
          at = SendMessageW(w, CB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(text.c_str()));
          if (at < 0) at = SendMessageW(w, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        }
        SendMessageW(w, CB_SETCURSEL, WPARAM(at < 0 ? -1 : at), 0);
        // Selecting by message sends no notification, so the state is set by hand; a leftover
        // STATE_DROP_TYPED would make the next selection request read the edit instead of the
        // item.
        c->state = STATE_DROP_SELECTED;
        *answer = 1;
        return true;
      }
      *answer = SelectListItemsFromText(ctx, dialog, id, c->kind, text.c_str());
      // The file-name edit follows as if the user had picked the entry.
      if (c->kind == KIND_FILELISTBOX && c->linkB != LINK_NONE)
        SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, LBN_SELCHANGE), reinterpret_cast<LPARAM>(w));
      return true;
    case REQ_SCROLL: {
      if (combo) return false;
      int32_t line = 0;
      if (!DialogValueInteger(ctx, value, &line)) return true;
      const LRESULT count = SendMessageW(w, LB_GETCOUNT, 0, 0);
      if (line < 1 || line > count) line = int32_t(count);
      *answer = SendMessageW(w, LB_SETTOPINDEX, WPARAM(line > 0 ? line - 1 : 0), 0) == LB_ERR ? 0 : 1;
      return true;
    }
    case REQ_ADDITEM: {
      if (!DialogValueWide(ctx, value, text)) return true;
      // Unlike a fill from tab-separated text, which keeps the order given, this puts the item at
      // its sorted place.
      const LRESULT at = SendMessageW(w, combo ? CB_ADDSTRING : LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
      *answer = at >= 0 ? 1 : 0;
      return true;
    }
    case REQ_REMITEM: {
      if (!DialogValueWide(ctx, value, text)) return true;
      // Matches whole items in any case and removes the first one found; further duplicates stay.
      const LRESULT at =
          SendMessageW(w, combo ? CB_FINDSTRINGEXACT : LB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(text.c_str()));
      if (at >= 0) SendMessageW(w, combo ? CB_DELETESTRING : LB_DELETESTRING, WPARAM(at), 0);
      *answer = at >= 0 ? 1 : 0;
      return true;
    }
    default: return false;
  }
}

int SaveItemBox(BDS *ctx, DialogRecord *d, HWND, int index) {
  SaveItemBoxSelection(ctx, d, d->controls[size_t(index)]);
  return 1;
}

int SaveDropList(BDS *ctx, DialogRecord *d, HWND, int index) {
  const ControlRecord *c = d->controls[size_t(index)];
  if (!c->window) return 1;
  try {
    // The window text and not the selected item, so a typed text that is not in the list is saved
    // too.
    const std::wstring text = ControlWindowText(c->window);
    SetVarByName(ctx, c->variable, text.c_str(), 0, TF_WIDE);
  } catch (const std::bad_alloc &) {
    ctx->ErrorNumber = ERR_ARRAY_NO_MEMORY;
  }
  return 1;
}

// Unlike the two savers above, this one can answer 0: when a directory was entered, a new mask was
// applied or a required file is not selected.
int SaveFileList(BDS *ctx, DialogRecord *d, HWND dialog, int index) {
  return SaveFileListSelection(ctx, dialog, index + CONTROL_ID_BASE, d, d->controls[size_t(index)]);
}

}  // namespace

// The text arrives through a buffer sized by a first message; the terminator is then set at the
// smaller of the two lengths, in case they differ. On failure out keeps its old value, so callers
// have to check the result.
bool ListItemText(HWND w, bool combo, int item, std::wstring &out) {
  LRESULT n = SendMessageW(w, combo ? CB_GETLBTEXTLEN : LB_GETTEXTLEN, WPARAM(item), 0);
  if (n < 0) return false;
  std::vector<wchar_t> buffer(size_t(n) + 1, L'\0');
  LRESULT got = SendMessageW(w, combo ? CB_GETLBTEXT : LB_GETTEXT, WPARAM(item), reinterpret_cast<LPARAM>(buffer.data()));
  if (got < 0) return false;
  buffer[std::min(size_t(got), size_t(n))] = 0;
  out = buffer.data();
  return true;
}

const KindHandlers ITEMBOX_HANDLERS = {
    .command = ItemBoxCommand,
    .measure = MeasureListItem,
    .get = GetListRequest,
    .set = SetListRequest,
    .save = SaveItemBox,
};

const KindHandlers DROPLISTBOX_HANDLERS = {
    .command = DropListCommand,
    .measure = MeasureListItem,
    .draw = DrawDropListItem,
    .get = GetListRequest,
    .set = SetListRequest,
    .save = SaveDropList,
};

// No measure or draw entry: CreateFileListBox asks for no owner-draw style, so Windows sizes and
// paints these items itself.
const KindHandlers FILELISTBOX_HANDLERS = {
    .command = FileListCommand,
    .get = GetListRequest,
    .set = SetListRequest,
    .save = SaveFileList,
};

int CreateItemListBox(DialogRecord *d, int index, HWND dialog) {
  ControlRecord *c = d->controls[size_t(index)];
  // A window already recorded makes a repeated call succeed without doing anything. The field is
  // set last, so a creation that fails on the way is not taken for a finished one.
  if (c->window) return 1;
  const bool extended = d->ctx->ListMultiSelect != 0;
  DWORD style = WS_CHILD | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_SORT | (c->insideGroup ? 0 : WS_GROUP);
  if (extended) style |= LBS_EXTENDEDSEL;
  HWND w = MakeWindow(d, index, dialog, style, WS_EX_CLIENTEDGE, L"Items");
  if (!w) return 0;
  if (!FillFromVariable(d, index, dialog, KIND_ITEMBOX)) return 0;
  // Has to follow the fill, because the preset text is looked up among the items.
  SelectListItemsFromText(d->ctx, dialog, index + CONTROL_ID_BASE, KIND_ITEMBOX, c->text.c_str());
  DefaultColours(d, c);
  if (extended) SubclassControl(d, c, w, ItemListSubclassProc);
  c->window = w;
  return 1;
}

int CreateDropListBox(DialogRecord *d, int index, HWND dialog) {
  ControlRecord *c = d->controls[size_t(index)];
  if (c->window) return 1;
  // CBS_HASSTRINGS makes the owner-drawn combo keep the item texts itself; the drawing, searching
  // and reading by text here all depend on it.
  const DWORD style = WS_CHILD | WS_VSCROLL | WS_TABSTOP | CBS_OWNERDRAWFIXED | CBS_HASSTRINGS | CBS_SORT | CBS_AUTOHSCROLL |
                      CBS_NOINTEGRALHEIGHT | CBS_DROPDOWN | (c->insideGroup ? 0 : WS_GROUP);
  HWND w = MakeWindow(d, index, dialog, style, WS_EX_CLIENTEDGE, L"");
  if (!w) return 0;
  if (!FillFromVariable(d, index, dialog, KIND_DROPLISTBOX)) return 0;
  if (!c->text.empty()) {
    // The first item the text begins (any case); a text that begins none is added and selected.
    if (SendMessageW(w, CB_SELECTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(c->text.c_str())) == CB_ERR) {
      // Inserted at the end in spite of the sort style, so the existing items keep their indexes.
      const LRESULT at = SendMessageW(w, CB_INSERTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(c->text.c_str()));
      if (at >= 0) SendMessageW(w, CB_SETCURSEL, WPARAM(at), 0);
    }
  }
  DefaultColours(d, c);
  COMBOBOXINFO info = {};
  info.cbSize = sizeof info;
  // Only a combo with a separate edit window is subclassed; the message has to be caught there
  // because the edit receives the mouse and keyboard input.
  if (SendMessageW(w, CB_GETCOMBOBOXINFO, 0, reinterpret_cast<LPARAM>(&info)) && info.hwndItem && info.hwndItem != w)
    SubclassControl(d, c, info.hwndItem, DropListSubclassProc);
  c->window = w;
  return 1;
}

// Replaces the whole content. A file list is refused with 0, as its items come from the directory,
// and a null text just empties the list. When memory runs out the answer is 0 and the items
// inserted so far remain.
int FillListFromTabText(BDS *, HWND dialog, int id, uint32_t kind, const wchar_t *text) {
  if (kind != KIND_ITEMBOX && kind != KIND_DROPLISTBOX) return 0;
  HWND w = GetDlgItem(dialog, id);
  const bool combo = IsCombo(kind);
  SendMessageW(w, combo ? CB_RESETCONTENT : LB_RESETCONTENT, 0, 0);
  // Inserting at -1 appends without sorting, so the items keep the order of the text although both
  // controls have a sort style.
  const UINT insert = combo ? CB_INSERTSTRING : LB_INSERTSTRING;
  try {
    std::wstring piece;
    for (const wchar_t *p = text ? text : L""; *p; ++p) {
      if (*p != L'\t') {
        piece += *p;
        continue;
      }
      SendMessageW(w, insert, WPARAM(-1), reinterpret_cast<LPARAM>(piece.c_str()));
      piece.clear();
    }
    // The last piece has no tab after it and is added here. "a\tb" and "a\tb\t" both give two
    // items, while "a\t\tb" gives three with an empty one in the middle.
    if (!piece.empty()) SendMessageW(w, insert, WPARAM(-1), reinterpret_cast<LPARAM>(piece.c_str()));
  } catch (const std::bad_alloc &) {
    return 0;
  }
  return 1;
}

int SelectListItemsFromText(BDS *, HWND dialog, int id, uint32_t kind, const wchar_t *text) {
  if (kind != KIND_ITEMBOX && kind != KIND_FILELISTBOX) return 0;
  HWND w = GetDlgItem(dialog, id);
  const bool extended = IsExtended(w, kind);
  if (!text || !*text) {
    // LB_SETSEL with index -1 clears all items, but works only in multiple-selection lists; a
    // single-selection list needs LB_SETCURSEL.
    if (extended) SendMessageW(w, LB_SETSEL, FALSE, -1);
    else SendMessageW(w, LB_SETCURSEL, WPARAM(-1), 0);
    return 1;
  }
  bool found = false;
  const wchar_t *p = text;
  while (true) {
    const wchar_t *end = wcschr(p, L'\t');
    const std::wstring piece = end ? std::wstring(p, size_t(end - p)) : std::wstring(p);
    const LRESULT at = SendMessageW(w, LB_FINDSTRINGEXACT, WPARAM(-1), reinterpret_cast<LPARAM>(piece.c_str()));
    // A single-selection list looks at the first piece only: for "x\tb" without an item "x" the
    // answer is 0, even if "b" exists.
    if (!extended) {
      if (at >= 0) SendMessageW(w, LB_SETCURSEL, WPARAM(at), 0);
      return at >= 0 ? 1 : 0;
    }
    if (at >= 0) {
      // The old selection is dropped at the first match and not before, so a text that matches
      // nothing leaves it as it was.
      if (!found) SendMessageW(w, LB_SETSEL, FALSE, -1);
      SendMessageW(w, LB_SETSEL, TRUE, at);
      found = true;
    }
    if (!end) break;
    p = end + 1;
  }
  return found ? 1 : 0;
}

// An answer of 1 with an empty text means that nothing is selected. An answer of 0 means failure:
// ErrorNumber is set, but showing the error is left to the caller.
int ListSelectionText(BDS *ctx, HWND list, bool extended, std::wstring &out) {
  out.clear();
  try {
    if (!extended) {
      const LRESULT sel = SendMessageW(list, LB_GETCURSEL, 0, 0);
      if (sel >= 0) ListItemText(list, false, int(sel), out);
      return 1;
    }
    const LRESULT count = SendMessageW(list, LB_GETSELCOUNT, 0, 0);
    if (count <= 0) return 1;
    std::vector<int> items(static_cast<size_t>(count));
    if (SendMessageW(list, LB_GETSELITEMS, WPARAM(count), reinterpret_cast<LPARAM>(items.data())) != count) {
      ctx->ErrorNumber = ERROR_SELECTED_ITEMS;
      return 0;
    }
    // Puts the texts in list order whatever order the control returned the indexes in.
    std::sort(items.begin(), items.end());
    std::wstring item;
    for (size_t i = 0; i < items.size(); ++i) {
      if (i) out += L'\t';
      if (ListItemText(list, false, items[i], item)) out += item;
    }
    return 1;
  } catch (const std::bad_alloc &) {
    ctx->ErrorNumber = ERR_ARRAY_NO_MEMORY;
    return 0;
  }
}

void SaveItemBoxSelection(BDS *ctx, DialogRecord *, ControlRecord *c) {
  if (!c->window) return;
  std::wstring text;
  // When the selection cannot be read, the variable keeps its old value instead of being emptied.
  if (!ListSelectionText(ctx, c->window, IsExtended(c->window, c->kind), text)) return;
  SetVarByName(ctx, c->variable, text.c_str(), 0, TF_WIDE);
}

int DropListClosedHeight(const ControlRecord *c) {
  const int edges = 2 * GetSystemMetrics(SM_CYEDGE);
  // One and a half text heights, rounded up, plus both edges: a text height of 13 gives (39 + 1) /
  // 2 = 20, and edges of 2 make it 24. A larger font of the control can only raise this: a height
  // of 30 gives 30 + 4 + 2 = 36.
  int height = (3 * TextHeight(static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT))) + 1) / 2 + edges;
  if (c->font) height = std::max(height, TextHeight(c->font) + edges + 2);
  return height;
}
