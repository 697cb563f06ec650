// The control kinds of the 6.x dialogs: the kind table, the creators of the basic kinds, the
// creation order around group boxes and the lookup of a control by name or number.
#include <algorithm>
#include <cstring>

#include "dialogs/dialog_v6.h"
#include "engine/error_numbers.h"
#include "engine/number_text.h"
#include "engine/router.h"
#include "engine/string_heap.h"
#include "engine/values.h"
#include "engine/variables.h"

namespace {

// Turns the control records of a dialog into windows and finds a record again from a name, a
// number or a window. PrepareControlsForCreate drives the creation: it may reorder d->controls
// around group boxes, then builds the lookups, then calls each record's creator. A control's
// position in d->controls plus CONTROL_ID_BASE is its window ID, so the order must not change once
// windows exist. Creators return 1 at once when the window is already there, which lets one radio
// button create its whole group. Painting and check marks later work from the colours and states
// kept in the records.
int CreateStaticText(DialogRecord *d, int index, HWND dialog);
int CreateEditBox(DialogRecord *d, int index, HWND dialog);
int CreateRadioButton(DialogRecord *d, int index, HWND dialog);
int CreateCheckBox(DialogRecord *d, int index, HWND dialog);
int CreateGroupBox(DialogRecord *d, int index, HWND dialog);
int CreatePicture(DialogRecord *d, int index, HWND dialog);

// KindEntry reads this table at kind - 1, so the rows must stay in the order of the kind numbers.
// Rows that end without a handler table get a null pointer there.
const ControlKindEntry KIND_TABLE[KIND_COUNT] = {
    {KIND_STATICTEXT, "STATICTEXT", 0x3E1, 0x603, CreateStaticText, L"Static", "StaticText"},
    {KIND_EDITBOX, "EDITBOX", 0x3E5, 0x185B, CreateEditBox, L"Edit", "EditBox"},
    {KIND_RADIOBUTTON, "RADIOBUTTON", 0x3ED, 0x3, CreateRadioButton, L"Button", "RadioButton"},
    {KIND_CHECKBOX, "CHECKBOX", 0x3ED, 0x3, CreateCheckBox, L"Button", "CheckBox"},
    {KIND_VARYTEXT, "VARYTEXT", 0x3E5, 0x603, CreateStaticText, L"Static", "VaryText"},
    {KIND_FILELISTBOX, "FILELISTBOX", 0x3F4, 0x103, CreateFileListBox, L"ListBox", "FileListbox", &FILELISTBOX_HANDLERS},
    {KIND_PUSHBUTTON, "PUSHBUTTON", 0x3E9, 0x20A3, CreatePushButton, L"Button", "PushButton"},
    {KIND_ITEMBOX, "ITEMBOX", 0x3F4, 0x103, CreateItemListBox, L"ListBox", "ItemListbox", &ITEMBOX_HANDLERS},
    {KIND_PICTUREBUTTON, "PICTUREBUTTON", 0x30B, 0x20A3, CreatePushButton, L"Button", "PushButton"},
    {KIND_PICTURE, "PICTURE", 0x303, 0x3, CreatePicture, L"Static", "Picture"},
    {KIND_DROPLISTBOX, "DROPLISTBOX", 0x3F4, 0x7, CreateDropListBox, L"ComboBox", "DropListBox", &DROPLISTBOX_HANDLERS},
    {KIND_MULTILINEBOX, "MULTILINEBOX", 0x3E5, 0x184B, CreateEditBox, L"Edit", "EditBox"},
    {KIND_GROUPBOX, "GROUPBOX", 0x3E1, 0x3, CreateGroupBox, L"Button", "GroupBox"},
    {KIND_CALENDAR, "CALENDAR", 0x325, 0x3, CreateCalendar, L"SysMonthCal32", "Calendar", &CALENDAR_HANDLERS},
    {KIND_SPINNER, "SPINNER", 0x3F4, 0xB, CreateSpinner, L"msctls_updown32", "Spinner", &SPINNER_HANDLERS},
    {KIND_COMCONTROL, "COMCONTROL", 0x7E1, 0x4001, CreateComControl, L"QorComWin", "ComControl"},
    {KIND_MENUBAR, "MENUBAR", 0, 0, CreateMenuBar, L"", "MenuBar", &MENUBAR_HANDLERS},
    {KIND_MENUITEM, "MENUITEM", 0x1A01, 0x78003, CreateMenuItem, L"", "MenuItem", &MENUITEM_HANDLERS},
    {KIND_REPORTVIEW, "REPORTVIEW", 0x23E4, 0x1FF80003, CreateReportView, L"SysListView32", "ReportView",
     &REPORT_VIEW_HANDLERS},
    {KIND_DATETIME, "DATETIME", 0x3E5, 0x28000003, CreateDateTime, L"SysDateTimePick32", "DateTime", &DATETIME_HANDLERS},
};

// A control inside a group box starts no tab group of its own; it stays in the group begun by the
// box, which CreateGroupBox gives WS_GROUP.
DWORD GroupStyle(const ControlRecord *c) { return c->insideGroup ? 0 : WS_GROUP; }

}  // namespace

// Common path of the creators that need no creation block. On failure it sets the error and
// returns null; on success the caller still has to store the window in the record.
HWND MakeWindow(DialogRecord *d, int index, HWND dialog, DWORD style, DWORD exStyle, const wchar_t *text) {
  ControlRecord *c = d->controls[size_t(index)];
  StyleBitsToWindowStyle(c->kind, c->style, &style);
  HWND w = CreateDialogControl(c, exStyle, text, style, dialog, index);
  if (!w) {
    d->ctx->ErrorNumber = ERROR_DIALOG_WINDOW_FAILED;
    AddApiFailure(d->ctx, KindEntry(c->kind)->label);
    return nullptr;
  }
  // Pictures get no font message.
  if (c->kind != KIND_PICTURE) SetControlFont(w, c);
  return w;
}

// Fills in only what the script left open: a colour already set stays, and a background brush
// counts as a set background.
void DefaultColours(DialogRecord *d, ControlRecord *c) {
  if (c->textColor == CLR_INVALID) DefaultButtonTextColor(d, c);
  if (c->backColor == CLR_INVALID && !c->backBrush) DefaultControlBackground(c);
}

namespace {

LRESULT CALLBACK ButtonSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  DialogRecord *d = nullptr;
  ControlRecord *c = SubclassedControl(w, &d);
  if (!c) return DefWindowProcW(w, m, wp, lp);
  if (m == WM_SETFOCUS && c->backColor == CLR_INVALID) {
    // A transparent button's focus frame would leave traces on the dialog's background.
    HWND dialog = GetParent(w);
    RECT r;
    GetWindowRect(w, &r);
    // GetWindowRect gives screen coordinates while InvalidateRect wants the dialog's client ones;
    // the RECT is converted as two points.
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&r), 2);
    InvalidateRect(dialog, &r, TRUE);
  }
  return CallWindowProcW(c->previousProc, w, m, wp, lp);
}

// Serves STATICTEXT, which shows its own text, and VARYTEXT, which shows the value of its
// variable.
int CreateStaticText(DialogRecord *d, int index, HWND dialog) {
  ControlRecord *c = d->controls[size_t(index)];
  if (c->window) return 1;
  std::wstring text = c->text;
  if (c->kind == KIND_VARYTEXT && !VariableToDisplayText(d->ctx, c->variable, text)) {
    // The failed read had text to write into, so the fallback is copied again; the missing
    // variable is then created as empty wide text.
    text = c->text;
    SetVarByName(d->ctx, c->variable, L"", 0, TF_WIDE);
  }
  // A static with a context menu takes the mouse input that brings the menu up.
  const DWORD notify = ControlHasContextMenu(d, c) ? SS_NOTIFY : 0;
  HWND w = MakeWindow(d, index, dialog, WS_CHILD | GroupStyle(c) | notify, 0, text.c_str());
  if (!w) return 0;
  DefaultColours(d, c);
  c->window = w;
  return 1;
}

// Creates the window without text, because the text depends on the variable and on the file list
// link, both of which are settled afterwards.
int CreateEditBox(DialogRecord *d, int index, HWND dialog) {
  ControlRecord *c = d->controls[size_t(index)];
  if (c->window) return 1;
  DWORD style = WS_CHILD | WS_BORDER | WS_TABSTOP | GroupStyle(c);
  if (c->kind == KIND_MULTILINEBOX) {
    style |= WS_VSCROLL | ES_WANTRETURN | ES_AUTOVSCROLL | ES_MULTILINE;
  } else {
    style |= ES_AUTOHSCROLL;
    // A variable whose name begins with PW_, in either case, hides what is typed. Only single-line
    // boxes get this.
    if (strlen(c->variable) >= 3 && _strnicmp(c->variable, "PW_", 3) == 0) style |= ES_PASSWORD;
  }
  HWND w = MakeWindow(d, index, dialog, style, WS_EX_CLIENTEDGE, nullptr);
  if (!w) return 0;
  // A limit of 0 lifts the edit control's default text length. It comes before WM_SETTEXT and the
  // user's typing.
  SendMessageW(w, EM_LIMITTEXT, 0, 0);
  std::wstring text;
  if (!VariableToDisplayText(d->ctx, c->variable, text)) {
    text = c->text;
    SetVarByName(d->ctx, c->variable, "", 0, TF_ANSI);
  }
  // For an edit box linkA holds the index of its file list; for a radio button the same field
  // holds the group number.
  if (int list = LinkFileListEdit(d, index, text); list >= 0) c->linkA = list;
  SendMessageW(w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
  DefaultColours(d, c);
  if (c->kind == KIND_EDITBOX || c->kind == KIND_MULTILINEBOX) SubclassControl(d, c, w, EditSubclassProc);
  c->window = w;
  return 1;
}

// The variable's integer value; a missing variable is made as empty text.
int32_t ReadButtonVariable(BDS *ctx, const char *name) {
  char text[64];
  // A missing variable is no error here, so the error number from before the read is put back.
  const uint16_t kept = ctx->ErrorNumber;
  int found = GetVarAsText(ctx, name, text, sizeof text);
  ctx->ErrorNumber = kept;
  if (!found) {
    SetVarByName(ctx, name, "", 0, TF_ANSI);
    return 0;
  }
  return TextToIntA(text);
}

int CreateCheckBox(DialogRecord *d, int index, HWND dialog) {
  ControlRecord *c = d->controls[size_t(index)];
  if (c->window) return 1;
  HWND w = MakeWindow(d, index, dialog, WS_CHILD | WS_TABSTOP | BS_CHECKBOX | GroupStyle(c), 0, c->text.c_str());
  if (!w) return 0;
  int32_t v = ReadButtonVariable(d->ctx, c->variable);
  // The box's value is used as a bit mask, so several boxes can share a variable. With value 4, a
  // variable of 6 checks the box (4 & 6 = 4) and one of 3 does not (4 & 3 = 0).
  c->state = (c->value & v) ? STATE_CHECKED : 0;
  CheckDlgButton(dialog, index + CONTROL_ID_BASE, c->state ? BST_CHECKED : BST_UNCHECKED);
  DefaultColours(d, c);
  SubclassControl(d, c, w, ButtonSubclassProc);
  c->window = w;
  return 1;
}

// Creates all radio buttons of one variable in one go when the first of them is reached. The
// creation loop calls this again for the others, which then return 1 because their windows exist.
int CreateRadioButton(DialogRecord *d, int index, HWND dialog) {
  ControlRecord *first = d->controls[size_t(index)];
  if (first->window) return 1;
  const int32_t groupValue = ReadButtonVariable(d->ctx, first->variable);
  std::vector<int> members;
  // Collects the members before any window is made, because their count decides the style of the
  // first. Variable names are compared without regard to case.
  for (size_t i = size_t(index); i < d->controls.size(); ++i) {
    ControlRecord *c = d->controls[i];
    if (c->kind == KIND_RADIOBUTTON && !c->window && _stricmp(c->variable, first->variable) == 0) members.push_back(int(i));
  }
  // Only a lone radio button inside a group box does not begin a tab group; otherwise the first
  // member carries WS_GROUP.
  const bool groupStart = !(first->insideGroup && members.size() == 1);
  for (size_t k = 0; k < members.size(); ++k) {
    int i = members[k];
    ControlRecord *c = d->controls[size_t(i)];
    DWORD style = WS_CHILD | WS_TABSTOP | BS_RADIOBUTTON | (k == 0 && groupStart ? WS_GROUP : 0);
    HWND w = MakeWindow(d, i, dialog, style, 0, c->text.c_str());
    if (!w) return 0;
    DefaultColours(d, c);
    c->window = w;
    // A variable of 0 or with no number checks the first button, besides any whose value is 0. A
    // variable of 7 with no button of value 7 checks none.
    c->state = (groupValue == c->value || (groupValue == 0 && k == 0)) ? STATE_CHECKED : 0;
    CheckDlgButton(dialog, i + CONTROL_ID_BASE, c->state ? BST_CHECKED : BST_UNCHECKED);
    // Every member gets the same number, and the counter moves on after the loop;
    // SetRadioGroupChecks tells groups apart by it.
    c->linkA = d->radioGroups;
    SubclassControl(d, c, w, ButtonSubclassProc);
  }
  ++d->radioGroups;
  return 1;
}

int CreateGroupBox(DialogRecord *d, int index, HWND dialog) {
  ControlRecord *c = d->controls[size_t(index)];
  if (c->window) return 1;
  HWND w = MakeWindow(d, index, dialog, WS_CHILD | WS_GROUP | BS_GROUPBOX, WS_EX_TRANSPARENT, c->text.c_str());
  if (!w) return 0;
  DefaultColours(d, c);
  c->window = w;
  return 1;
}

// The window is owner-drawn: its text is only stored in it, and DrawPicture paints the image or
// that text.
int CreatePicture(DialogRecord *d, int index, HWND dialog) {
  ControlRecord *c = d->controls[size_t(index)];
  if (c->window) return 1;
  const DWORD notify = ControlHasContextMenu(d, c) ? SS_NOTIFY : 0;
  HWND w = MakeWindow(d, index, dialog, WS_CHILD | SS_OWNERDRAW | GroupStyle(c) | notify, WS_EX_TRANSPARENT,
                      c->text.c_str());
  if (!w) return 0;
  DefaultColours(d, c);
  c->window = w;
  return 1;
}

// The first free slot at or after start; else the nearest gap before it is closed and the record
// takes the last place.
int InsertAtFreeSlot(int start, ControlRecord *record, std::vector<ControlRecord *> &array) {
  const int count = int(array.size());
  if (start < 0) start = 0;
  // A start past the end is pulled back to the last slot: with 5 slots, 5 becomes 4.
  if (start > count - 1) start = count - 1;
  for (int i = start; i < count; ++i)
    if (!array[size_t(i)]) {
      array[size_t(i)] = record;
      return i;
    }
  for (int gap = start - 1; gap >= 0; --gap)
    if (!array[size_t(gap)]) {
      for (int i = gap; i < count - 1; ++i) array[size_t(i)] = array[size_t(i) + 1];
      array[size_t(count) - 1] = record;
      return gap;
    }
  return -1;
}

// Touching edges count as inside: a control at x 10 and 100 wide fits a box with the same two
// numbers. A drop list is judged by its closed height, not by the height in its record.
bool Inside(const ControlRecord *inner, const ControlRecord *outer) {
  const int height = inner->kind == KIND_DROPLISTBOX ? DropListClosedHeight(inner) : inner->height;
  return inner->x >= outer->x && inner->y >= outer->y && inner->x + inner->width <= outer->x + outer->width &&
         inner->y + height <= outer->y + outer->height;
}

// The creation order around group boxes: each box, then the controls that lie inside it, then the
// rest in tab order.
void OrderAroundGroups(DialogRecord *d) {
  // Each box must also be in d->controls, since its position there marks it as placed. The order
  // is built in a second array so that the old positions stay readable until the swap.
  std::vector<ControlRecord *> &old = d->controls;
  const size_t n = old.size();
  std::vector<ControlRecord *> order(n, nullptr);
  std::vector<bool> placed(n, false);
  auto indexOf = [&](const ControlRecord *c) { return int(std::find(old.begin(), old.end(), c) - old.begin()); };
  for (ControlRecord *g : d->groups) {
    int at = indexOf(g);
    int previous = InsertAtFreeSlot(at, g, order);
    placed[size_t(at)] = true;
    for (size_t i = 0; i < n; ++i) {
      ControlRecord *c = old[i];
      // A control that lies in two boxes goes to the one that comes first in d->groups. Boxes and
      // menu parts are never treated as contents.
      if (placed[i] || c->kind == KIND_GROUPBOX || c->kind == KIND_MENUBAR || c->kind == KIND_MENUITEM) continue;
      if (!Inside(c, g)) continue;
      // The contents take the box's tab order, so the second pass compares them as if they were
      // the box. insideGroup must be set before creation because it removes WS_GROUP.
      c->tabOrder = g->tabOrder;
      c->insideGroup = 1;
      placed[i] = true;
      previous = InsertAtFreeSlot(previous + 1, c, order);
    }
  }
  int previous = -1;
  for (size_t i = 0; i < n; ++i) {
    if (placed[i]) continue;
    ControlRecord *c = old[i];
    int start = previous + 1;
    // When slot i is taken, tab orders decide where to search. For i = 2 and a holder of order 5,
    // a control of order 3 searches from slot 0 and one of order 7 from slot 3.
    if (order[i]) start = order[i]->tabOrder > c->tabOrder ? 0 : int(i) + 1;
    previous = InsertAtFreeSlot(start, c, order);
  }
  old.swap(order);
}

}  // namespace

// Kinds count from 1: kind 1 is row 0, while 0 and anything above KIND_COUNT give null.
const ControlKindEntry *KindEntry(uint32_t kind) {
  return kind >= 1 && kind <= KIND_COUNT ? &KIND_TABLE[kind - 1] : nullptr;
}

// Both lookups hold positions in d->controls, so they have to be rebuilt whenever that array is
// reordered.
void BuildControlLookups(DialogRecord *d) {
  d->byHash.clear();
  d->byNumber.assign(size_t(d->numControls > 0 ? d->numControls : 0), -1);
  for (size_t i = 0; i < d->controls.size(); ++i) {
    const ControlRecord *c = d->controls[i];
    // Sorting the pairs puts equal hashes side by side, the lower index first.
    d->byHash.emplace_back(c->nameHash, int(i));
    // Control 3 at position 5 gives byNumber[2] = 5. Numbers outside the table are left out, a
    // repeated number keeps its last position, and -1 marks a number without a control.
    if (c->number >= 1 && c->number <= d->byNumber.size()) d->byNumber[c->number - 1u] = int(i);
  }
  std::sort(d->byHash.begin(), d->byHash.end());
}

int PrepareControlsForCreate(BDS *, DialogRecord *d, HWND dialog) {
  if (!d->groups.empty()) OrderAroundGroups(d);
  // One past the last position, an index no control has. It is set before the creators run.
  d->okIndex = d->cancelIndex = int(d->controls.size());
  BuildControlLookups(d);
  for (size_t i = 0; i < d->controls.size(); ++i) {
    ControlRecord *c = d->controls[i];
    // The first failure stops the creation and leaves the windows made so far in their records.
    if (c->creator && !c->creator(d, int(i), dialog)) return 0;
  }
  // Waits until every creator has succeeded.
  if (d->hasFileList) FillFileListAfterCreate(d->ctx, d, dialog);
  return 1;
}

// Version 62 takes the control as a name, the others as a number. On failure it reports the error,
// returns null and leaves *index as it was.
ControlRecord *FindControlByNameOrNumber(BDS *ctx, DialogRecord *d, const resultants *control, int *index) {
  // The conversion works on a copy. A text handle that differs from the caller's was made by it
  // and is freed here; the caller's own is left alone.
  resultants cell = *control;
  if (d->version == 62) {
    if (!ConvertToAnsi(ctx, &cell)) {
      if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_NOT_STRING;
      return nullptr;
    }
    const char *name = HeapText(ctx, cell.ansi);
    if (!name) name = "";
    int found = -1;
    if (FindControlByName(d, name, &found)) {
      if (index) *index = found;
      if (cell.ansi != control->ansi) VFree(ctx, cell.ansi);
      return d->controls[size_t(found)];
    }
    ctx->ErrorNumber = ERROR_DIALOG_CONTROL_NAME;
    DialogError(ctx, ERROR_DIALOG_CONTROL_NAME, name, nullptr);
    // Freed only after the message, because name points into this text.
    if (cell.ansi != control->ansi) VFree(ctx, cell.ansi);
    return nullptr;
  }
  const uint16_t kept = ctx->ErrorNumber;
  // A value that does not convert straight to an integer is tried as a floating-point number
  // first.
  bool ok = ConvertToInteger(ctx, &cell, 1) || (ConvertToFloat(ctx, &cell) && ConvertToInteger(ctx, &cell, 1));
  if ((cell.type & TF_ANSI) && cell.ansi != control->ansi) VFree(ctx, cell.ansi);
  if (!ok) {
    ctx->ErrorNumber = ERR_NOT_NUMBER;
    AddArgumentNotConverted(ctx, 2);
    return nullptr;
  }
  // The first attempt may have set an error although the second succeeded.
  ctx->ErrorNumber = kept;
  const int32_t number = cell.i;
  if (number >= 1 && size_t(number) <= d->byNumber.size() && d->byNumber[size_t(number) - 1] >= 0) {
    int i = d->byNumber[size_t(number) - 1];
    if (index) *index = i;
    return d->controls[size_t(i)];
  }
  DialogErrorNumber(ctx, ERROR_DIALOG_CONTROL_NUMBER, number);
  return nullptr;
}

// Climbs from the window to the dialog's direct child, so an edit field inside a combo box leads
// to the combo box. Gives -1 for the dialog itself and for windows that belong to no record.
int ControlIndexOfWindow(DialogRecord *d, HWND dialog, HWND child) {
  for (HWND w = child; w && w != dialog; w = GetParent(w)) {
    if (GetParent(w) != dialog) continue;
    int i = GetDlgCtrlID(w) - CONTROL_ID_BASE;
    // The ID alone is not enough: the window must also be the one in the record, or its buddy.
    if (i >= 0 && size_t(i) < d->controls.size() && (d->controls[size_t(i)]->window == w || d->controls[size_t(i)]->buddy == w))
      return i;
  }
  return -1;
}

// Shows the states stored in the records without changing them, so the caller has to update those
// first. The kind is tested too, because linkA means something else for an edit box.
void SetRadioGroupChecks(DialogRecord *d, HWND dialog, int index) {
  const int32_t group = d->controls[size_t(index)]->linkA;
  for (size_t i = 0; i < d->controls.size(); ++i) {
    const ControlRecord *c = d->controls[i];
    if (c->kind == KIND_RADIOBUTTON && c->linkA == group && c->window)
      CheckDlgButton(dialog, int(i) + CONTROL_ID_BASE, (c->state & STATE_CHECKED) ? BST_CHECKED : BST_UNCHECKED);
  }
}

// Gives true with a brush in *answer, or false to leave the colours to the default handling. The
// colours in dc are changed only in the former case.
bool ControlColours(DialogRecord *d, HWND dialog, HDC dc, HWND child, LRESULT *answer) {
  int i = ControlIndexOfWindow(d, dialog, child);
  if (i < 0) return false;
  const ControlRecord *c = d->controls[size_t(i)];
  if (c->kind == KIND_PUSHBUTTON || c->kind == KIND_PICTUREBUTTON) {
    *answer = 0;
    return true;
  }
  // With neither a text colour nor a brush there is nothing to apply, even if a background colour
  // is set.
  if (c->textColor == CLR_INVALID && !c->backBrush) return false;
  if (c->textColor != CLR_INVALID) SetTextColor(dc, c->textColor);
  if (c->backColor != CLR_INVALID) SetBkColor(dc, c->backColor);
  else SetBkMode(dc, TRANSPARENT);
  HBRUSH brush = c->backBrush;
  // These are stock and system brushes, which nobody has to delete. The text-like kinds get the
  // hollow one so that the dialog's background shows through.
  if (!brush) {
    switch (c->kind) {
      case KIND_STATICTEXT:
      case KIND_RADIOBUTTON:
      case KIND_CHECKBOX:
      case KIND_VARYTEXT: brush = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)); break;
      case KIND_GROUPBOX: brush = GetSysColorBrush(COLOR_BTNFACE); break;
      default: brush = GetSysColorBrush(COLOR_WINDOW); break;
    }
  }
  *answer = reinterpret_cast<LRESULT>(brush);
  return true;
}

// An image takes precedence and ends the drawing; text is drawn only without one.
void DrawPicture(DialogRecord *d, const DRAWITEMSTRUCT *item) {
  int i = int(item->CtlID) - CONTROL_ID_BASE;
  if (i < 0 || size_t(i) >= d->controls.size()) return;
  ControlRecord *c = d->controls[size_t(i)];
  HDC dc = item->hDC;
  RECT r = item->rcItem;
  if (c->image) {
    DrawDialogImage(d->ctx, dc, &r, c->image, &c->imagePalette, &c->imageDrawDib, false);
    return;
  }
  FillRect(dc, &r, static_cast<HBRUSH>(GetStockObject(NULL_BRUSH)));
  std::wstring text = c->window ? ControlWindowText(c->window) : std::wstring();
  if (text.empty()) return;
  SetBkMode(dc, TRANSPARENT);
  // Grey wins for a disabled picture, then the control's own colour, then the system's button text
  // colour.
  COLORREF colour = !IsWindowEnabled(c->window) ? GetSysColor(COLOR_GRAYTEXT)
                    : c->textColor != CLR_INVALID ? c->textColor
                                                  : GetSysColor(COLOR_BTNTEXT);
  SetTextColor(dc, colour);
  DrawTextW(dc, text.c_str(), int(text.size()), &r, DT_CENTER | DT_WORDBREAK | DT_WORD_ELLIPSIS);
}
