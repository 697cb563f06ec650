// The engine of the 4.0/5.0 dialog templates: a header of four numbers and a caption, up to 101
// control variables of eight comma-separated fields, values written back when a button ends it.
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "builtins/windows/foreground.h"
#include "dialogs/dialog_engines.h"
#include "dialogs/dialog_old.h"
#include "dialogs/dialogs.h"
#include "engine/callback_table.h"
#include "engine/error_numbers.h"
#include "engine/message_pump.h"
#include "engine/messages.h"
#include "engine/number_text.h"
#include "engine/process_state.h"
#include "engine/string_heap.h"
#include "engine/values.h"
#include "engine/variables.h"

namespace {

// Runs a template dialog from its variables to its result. DialogRunV5 makes the state, reads the
// header and creates the window; during WM_CREATE, Create reads the definitions and then builds
// the child controls from them. TemplateDialogProc then serves the modal loop until a button or
// the system menu stores the values and destroys the window. The steps share the OldDialogState
// and report failure through ctx->ErrorNumber, which Create checks after each stage. Control texts
// are not kept in the state but read again from the definition variable.
constexpr int DEFINITION_SIZE = 256;   // 255 characters of a definition are read
constexpr int FIELD_TEXT = 6, FIELD_VALUE = 7, FIELD_COUNT = 8;
constexpr int ITEM_MAX = 2047;
constexpr int SELECTED_MAX = 101;

const char *const KIND_WORDS[] = {"STATICTEXT", "EDITBOX", "RADIOBUTTON", "CHECKBOX",
                                  "VARYTEXT",   "FILELISTBOX", "PUSHBUTTON", "ITEMBOX"};

// Numbers count from 1 and are padded to two digits: control 3 has the suffix "03", control 101
// has "101".
void DefinitionSuffix(int n, char *out, size_t size) { snprintf(out, size, n < 10 ? "%02d" : "%d", n); }

// Splits a definition into its fields: commas outside quotes separate, quotes toggle and are
// dropped, blanks outside quotes and every tab are dropped. Answers the number of fields.
int SplitFields(const char *text, char (*fields)[DEFINITION_SIZE], int max) {
  int n = 0;
  size_t len = 0;
  bool quoted = false;
  fields[0][0] = 0;
  for (const char *p = text;; ++p) {
    if (!*p || (*p == ',' && !quoted)) {
      // Fields past max are counted but not stored, which lets the caller notice a surplus. The
      // text 8,16,"a, b" gives the three fields 8, 16 and a, b; an empty text gives one empty
      // field.
      if (n < max) fields[n][len] = 0;
      ++n;
      if (!*p) return n;
      len = 0;
      continue;
    }
    if (*p == '"') {
      quoted = !quoted;
      continue;
    }
    if (*p == '\t' || (*p == ' ' && !quoted)) continue;
    if (n < max && len + 1 < DEFINITION_SIZE) fields[n][len++] = *p;
  }
}

bool IsDefault(const char *field) { return !_stricmp(field, "DEFAULT"); }

// Only the word DEFAULT selects the fallback; an empty field is still converted as a number.
int FieldInt(const char *field, int fallback) { return IsDefault(field) ? fallback : TextToIntA(field); }

int ReadVarInt(BDS *ctx, const char *name, bool *exists) {
  char text[40];
  *exists = GetVarAsText(ctx, name, text, sizeof text) != 0;
  return *exists ? TextToIntA(text) : 0;
}

HWND MakeControl(BDS *ctx, HWND dialog, int i, DWORD exStyle, const char *cls, const char *text, DWORD style) {
  OldDialogState *st = OldState(ctx);
  const DialogBoxControl &c = st->controls[i];
  // The two list kinds carry their own pixel height in value; the others share one height from the
  // state.
  int height = c.kind == OLD_FILELIST || c.kind == OLD_ITEMBOX ? c.value : st->controlHeight;
  HWND w = CreateWindowExA(exStyle, cls, text, style | WS_CHILD | WS_VISIBLE, c.x, c.y, c.width, height, dialog,
                           reinterpret_cast<HMENU>(INT_PTR(OldControlId(st, i))), LibraryInstance(), nullptr);
  // Without a font in the state no message is sent, so DialogFontMode has an effect only when a
  // font is set.
  if (w && st->font) {
    HFONT font = st->font;
    if (c.kind == OLD_ITEMBOX && ctx->DialogFontMode == 1) font = static_cast<HFONT>(GetStockObject(SYSTEM_FIXED_FONT));
    SendMessageA(w, WM_SETFONT, WPARAM(font), 0);
  }
  return w;
}

// Creates the buttons of one variable together, even when their definitions are scattered. The
// dialog manager takes a group to run from a WS_GROUP control to the next one in creation order,
// so another control made in between would split it.
void MakeRadioGroup(BDS *ctx, HWND dialog, int first) {
  OldDialogState *st = OldState(ctx);
  const char *name = st->controls[first].name;
  bool exists;
  int value = ReadVarInt(ctx, name, &exists);
  if (!exists) SetVarByName(ctx, name, nullptr, 0, TF_INT);
  for (int j = first; j < st->count; ++j) {
    const DialogBoxControl &c = st->controls[j];
    if (c.kind != OLD_RADIO || !SameName(c.name, name)) continue;
    char text[DEFINITION_SIZE];
    GetControlTextV5(ctx, j, text, sizeof text);
    HWND w = MakeControl(ctx, dialog, j, 0, "BUTTON", text, BS_RADIOBUTTON | WS_TABSTOP | (j == first ? WS_GROUP : 0));
    // A variable of 2 checks the button of value 2. No button can have the value 0, so 0 checks
    // the first one, and a value that matches none leaves the group unchecked.
    bool checked = int16_t(value) == c.value || (value == 0 && j == first);
    SendMessageA(w, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
  }
}

// The items of a tab-separated text appended in order; false with 3056 when it is not text.
bool FillItemBox(BDS *ctx, HWND list, const char *name) {
  char probe[2];
  // The two-byte buffer just tests that the variable exists; the text itself is read further down.
  if (!GetVarAsText(ctx, name, probe, sizeof probe)) {
    SetVarByName(ctx, name, "", 0, TF_ANSI);
    // LB_INSERTSTRING does not sort, even in a list with LBS_SORT, so these lines and the items
    // below keep their order.
    for (const char *line : {"Error:", name, "not defined."}) SendMessageA(list, LB_INSERTSTRING, WPARAM(-1), LPARAM(line));
    return true;
  }
  int slot = find_var(ctx, name, 0);
  // Create takes a nonzero ErrorNumber as a failed dialog, so nothing from the lookups may stay in
  // it.
  ctx->ErrorNumber = 0;
  if (slot < 0) return true;
  const StoredValue v = ctx->VarTable[slot].value;
  uint64_t converted = 0;
  char number[64];
  const char *text;
  if (v.type & TF_ANSI) {
    text = HeapText(ctx, v.ansi);
  } else if (v.type & TF_WIDE) {
    // The converted copy belongs to this function and is released after the last item has been
    // added.
    converted = HeapAnsiFromWide(ctx, HeapTextW(ctx, v.wide));
    text = converted ? HeapText(ctx, converted) : nullptr;
  } else if (v.type & (TF_ARRAY | TF_VARIANT)) {
    text = nullptr;
  } else {
    text = GetVarAsText(ctx, name, number, sizeof number) ? number : nullptr;
  }
  if (!text) {
    ctx->ErrorNumber = ERR_NOT_STRING;
    return false;
  }
  char item[ITEM_MAX + 1];
  size_t n = 0;
  auto flush = [&] {
    item[n] = 0;
    SendMessageA(list, LB_INSERTSTRING, WPARAM(-1), LPARAM(item));
    n = 0;
  };
  // A tab closes an item even when it is empty, but the end of the text closes one only if
  // something followed the last tab. "A", two tabs and "B" give three items; "A" and one tab give
  // one.
  bool pending = false;
  for (const char *p = text; *p;) {
    if (*p == '\t') {
      flush();
      ++p;
      pending = false;
      continue;
    }
    // A double-byte character is copied or dropped as a whole, so the cut at 2047 bytes cannot
    // split one.
    size_t unit = IsDBCSLeadByte(BYTE(*p)) && p[1] ? 2 : 1;
    if (n + unit <= ITEM_MAX) {
      memcpy(item + n, p, unit);
      n += unit;
    }
    p += unit;
    pending = true;
  }
  if (pending) flush();
  if (converted) VFree(ctx, converted);
  return true;
}

}  // namespace

void GetControlTextV5(BDS *ctx, int i, char *out, size_t size) {
  char suffix[8], definition[DEFINITION_SIZE];
  DefinitionSuffix(i + 1, suffix, sizeof suffix);
  GetDialogVarString(ctx, suffix, definition, sizeof definition);
  char fields[FIELD_COUNT + 1][DEFINITION_SIZE];
  int n = SplitFields(definition, fields, FIELD_COUNT + 1);
  // A definition without a seventh field answers "DEFAULT", which the push button case later
  // replaces by a standard caption for the values 0 and 1.
  lstrcpynA(out, n > FIELD_TEXT ? fields[FIELD_TEXT] : "DEFAULT", int(size));
}

void ReadControlDefsV5(BDS *ctx, HWND) {
  OldDialogState *st = OldState(ctx);
  LONG units = GetDialogBaseUnits();
  st->bx = LOWORD(units);
  st->by = HIWORD(units);
  int count = GetDialogVarInt(ctx, "NumControls");
  // A missing NumControls reads as -9999 and becomes 0 here, giving a dialog without controls
  // rather than an error.
  if (count >= OLD_CONTROL_MAX) count = OLD_CONTROL_MAX;
  if (count < 0) count = 0;
  char fields[FIELD_COUNT + 1][DEFINITION_SIZE];
  for (int i = 0; i < count; ++i) {
    char suffix[8], definition[DEFINITION_SIZE];
    DefinitionSuffix(i + 1, suffix, sizeof suffix);
    if (!GetDialogVarString(ctx, suffix, definition, sizeof definition)) {
      ctx->ErrorNumber = ERROR_DIALOG_CONTROL_MISSING;
      return;
    }
    DialogBoxControl &c = st->controls[i];
    c = DialogBoxControl{};
    // Links are control indexes and 0 is a valid one, so the zeroed record needs an explicit mark
    // for no link.
    c.linkA = c.linkB = OLD_NO_LINK;
    int n = SplitFields(definition, fields, FIELD_COUNT + 1);
    if (n > FIELD_COUNT) {
      ctx->ErrorNumber = ERROR_DIALOG_TOO_MANY_ITEMS;
      return;
    }
    auto field = [&](int k) -> const char * { return k < n ? fields[k] : "DEFAULT"; };
    // Horizontal units are quarters of bx, vertical ones eighths of by. With base units of 8 and
    // 16, the defaults 8, 16, 44 and 32 become x 16, y 32, width 88 and height 64 pixels.
    c.x = int16_t(st->bx * FieldInt(field(0), 8) / 4);
    c.y = int16_t(st->by * FieldInt(field(1), 16) / 8);
    c.width = int16_t(st->bx * FieldInt(field(2), 44) / 4);
    int height = st->by * FieldInt(field(3), 32) / 8;
    // A definition of four fields or fewer keeps kind 0, a static text.
    if (n > 4) {
      int kind = -1;
      for (int k = 0; k < 8; ++k)
        if (!_stricmp(fields[4], KIND_WORDS[k])) kind = k;
      if (kind < 0) {
        ctx->ErrorNumber = ERROR_DIALOG_BAD_CONTROL_TYPE;
        return;
      }
      c.kind = uint8_t(kind);
    }
    if (n > 5) lstrcpynA(c.name, fields[5], OLD_NAME_MAX + 1);
    bool button = c.kind == OLD_RADIO || c.kind == OLD_CHECK;
    // Only radio buttons, check boxes and push buttons may have an eighth field; the lists need
    // value for their height.
    if (n > FIELD_VALUE) {
      if (!button && c.kind != OLD_PUSH) {
        ctx->ErrorNumber = ERROR_DIALOG_TOO_MANY_ITEMS;
        return;
      }
      c.value = int8_t(FieldInt(fields[FIELD_VALUE], 0) & 0xFF);
    }
    // A value of 0 could not be told from an unset variable. A missing eighth field is refused
    // here too, and so is 256, whose low byte is 0.
    if (button && (c.value & 0xFF) == 0) {
      ctx->ErrorNumber = ERROR_DIALOG_BAD_BUTTON_VALUE;
      return;
    }
    if (c.kind == OLD_FILELIST || c.kind == OLD_ITEMBOX) c.value = int16_t(height);
    // Raised only once a control has passed its checks, so the table never counts a half-read
    // entry.
    st->count = i + 1;
  }
}

void CreateDialogControlsV5(BDS *ctx, HWND dialog) {
  OldDialogState *st = OldState(ctx);
  for (int i = 0; i < st->count; ++i) {
    DialogBoxControl &c = st->controls[i];
    char text[DEFINITION_SIZE];
    GetControlTextV5(ctx, i, text, sizeof text);
    switch (c.kind) {
      case OLD_STATIC:
        MakeControl(ctx, dialog, i, 0, "STATIC", text, WS_GROUP);
        break;
      case OLD_VARY:
      case OLD_EDIT: {
        char value[OLD_TEXT_SIZE];
        if (!GetVarAsText(ctx, c.name, value, sizeof value)) {
          // When the variable is missing, the control shows the text of its definition while the
          // variable is created empty.
          lstrcpynA(value, text, sizeof value);
          SetVarByName(ctx, c.name, "", 0, TF_ANSI);
        }
        if (c.kind == OLD_VARY) {
          MakeControl(ctx, dialog, i, 0, "STATIC", value, WS_GROUP);
          break;
        }
        DWORD style = WS_GROUP | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL;
        // A variable name starting with PW_, in either case, hides what is typed.
        if (strlen(c.name) >= 3 && !_strnicmp(c.name, "PW_", 3)) style |= ES_PASSWORD;
        HWND w = MakeControl(ctx, dialog, i, WS_EX_CLIENTEDGE, "EDIT", value, style);
        // An edit that shares its variable with a file list shows the file mask instead of its
        // value. If the list comes later, the mask is still empty here, and the list's own case
        // writes the final text.
        for (int j = 0; j < st->count; ++j)
          if (st->controls[j].kind == OLD_FILELIST && SameName(st->controls[j].name, c.name)) {
            c.linkA = int8_t(j);
            SetWindowTextA(w, st->mask[0] ? st->mask : "*.*");
          }
        break;
      }
      case OLD_RADIO: {
        bool madeBefore = false;
        for (int j = 0; j < i; ++j)
          if (st->controls[j].kind == OLD_RADIO && SameName(st->controls[j].name, c.name)) madeBefore = true;
        // The first button of a variable builds the whole group, so later ones must be skipped or
        // they would be created twice.
        if (!madeBefore) MakeRadioGroup(ctx, dialog, i);
        break;
      }
      case OLD_CHECK: {
        bool exists;
        int value = ReadVarInt(ctx, c.name, &exists);
        if (!exists) SetVarByName(ctx, c.name, nullptr, 0, TF_INT);
        HWND w = MakeControl(ctx, dialog, i, 0, "BUTTON", text, BS_CHECKBOX | WS_GROUP | WS_TABSTOP);
        // Check boxes of one variable act as bits: a variable of 5 checks the boxes of value 1 and
        // 4 but not the one of value 2.
        SendMessageA(w, BM_SETCHECK, (value & c.value) ? BST_CHECKED : BST_UNCHECKED, 0);
        break;
      }
      case OLD_FILELIST: {
        if (!GetVarAsText(ctx, c.name, st->mask, sizeof st->mask)) SetVarByName(ctx, c.name, "", 0, TF_ANSI);
        if (!st->mask[0]) lstrcpynA(st->mask, "*.*", sizeof st->mask);
        lstrcpynA(st->previousMask, st->mask, sizeof st->previousMask);
        MakeControl(ctx, dialog, i, WS_EX_CLIENTEDGE, "LISTBOX", "Files", FILE_LIST_STYLE);
        LinkFileList(st, i);
        if (c.linkB != OLD_NO_LINK) SetDlgItemTextA(dialog, OldControlId(st, c.linkB), st->mask);
        break;
      }
      case OLD_PUSH:
        // Value 1 takes the first pending name or string 120, value 0 the second or string 121.
        // The pending flag stays set here because both buttons need it; DialogRunV5 clears it at
        // the end.
        if ((c.value == 0 || c.value == 1) && (!text[0] || IsDefault(text))) {
          const char *pending = ctx->ButtonNamesA[c.value == 1 ? 0 : 1];
          if (ctx->ButtonNamesPending && pending[0]) lstrcpynA(text, pending, sizeof text);
          else if (!LoadMyString(ctx, c.value == 1 ? 120 : 121, text, sizeof text)) text[0] = 0;
        }
        MakeControl(ctx, dialog, i, 0, "BUTTON", text, BS_PUSHBUTTON | WS_GROUP | WS_TABSTOP);
        break;
      case OLD_ITEMBOX: {
        DWORD style = WS_GROUP | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_SORT;
        if (ctx->ListMultiSelect) style |= LBS_MULTIPLESEL;
        HWND w = MakeControl(ctx, dialog, i, WS_EX_CLIENTEDGE, "LISTBOX", "", style);
        // The error number is already set, and Create turns it into a refused window.
        if (!FillItemBox(ctx, w, c.name)) return;
        break;
      }
    }
  }
  // Lists are filled in a second pass, because the label or edit that a list updates may be
  // defined after it.
  for (int i = 0; i < st->count; ++i)
    if (st->controls[i].kind == OLD_FILELIST) FillFileListControl(ctx, dialog, i);
}

namespace {

void StoreItemBox(BDS *ctx, HWND dialog, int i) {
  OldDialogState *st = OldState(ctx);
  HWND list = GetDlgItem(dialog, OldControlId(st, i));
  const char *name = st->controls[i].name;
  if (!ctx->ListMultiSelect) {
    // With no selection, or an item of 1281 bytes or more, the variable receives an empty text.
    char text[1281] = "";
    LRESULT sel = SendMessageA(list, LB_GETCURSEL, 0, 0);
    if (sel != LB_ERR && SendMessageA(list, LB_GETTEXTLEN, WPARAM(sel), 0) < LRESULT(sizeof text))
      SendMessageA(list, LB_GETTEXT, WPARAM(sel), LPARAM(text));
    SetVarByName(ctx, name, text, 0, TF_ANSI);
    return;
  }
  LRESULT count = SendMessageA(list, LB_GETSELCOUNT, 0, 0);
  // LB_GETSELITEMS fills a fixed array, so a larger selection sets an error and leaves the
  // variable as it was.
  if (count > SELECTED_MAX) {
    ctx->ErrorNumber = ERROR_SELECTED_ITEMS;
    return;
  }
  int items[SELECTED_MAX];
  int got = count > 0 ? int(SendMessageA(list, LB_GETSELITEMS, WPARAM(count), LPARAM(items))) : 0;
  // One byte for the terminator, and for each item its length plus a tab: "ab" and "cde" reserve 1
  // + 3 + 4 = 8 bytes, of which 7 are used.
  size_t total = 1;
  for (int k = 0; k < got; ++k) total += size_t(SendMessageA(list, LB_GETTEXTLEN, WPARAM(items[k]), 0)) + 1;
  HGLOBAL block = GlobalAlloc(GMEM_FIXED, total);
  char *joined = static_cast<char *>(static_cast<void *>(block));
  if (!joined) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return;
  }
  char *p = joined;
  for (int k = 0; k < got; ++k) {
    if (k) *p++ = '\t';
    // LB_GETTEXT answers the length without the terminator, so the next tab overwrites that
    // terminator.
    p += SendMessageA(list, LB_GETTEXT, WPARAM(items[k]), LPARAM(p));
  }
  *p = 0;
  SetVarByName(ctx, name, joined, 0, TF_ANSI);
  GlobalFree(block);
}

// Writes every control's value into its variable; false when a file list keeps the dialog open.
bool StoreValues(BDS *ctx, HWND dialog) {
  OldDialogState *st = OldState(ctx);
  // Check box variables are cleared in a pass of their own, since boxes sharing one add their bits
  // below. With the boxes 1 and 4 checked the variable goes from 0 to 1 to 5; clearing it inside
  // the main loop would lose the 1.
  for (int i = 0; i < st->count; ++i)
    if (st->controls[i].kind == OLD_CHECK) SetVarByName(ctx, st->controls[i].name, nullptr, 0, TF_INT);
  bool close = true;
  for (int i = 0; i < st->count; ++i) {
    const DialogBoxControl &c = st->controls[i];
    int id = OldControlId(st, i);
    switch (c.kind) {
      case OLD_RADIO:
        // A group with no checked button leaves its variable unchanged.
        if (IsChecked(dialog, id)) SetVarByName(ctx, c.name, nullptr, c.value, TF_INT);
        break;
      case OLD_CHECK:
        if (IsChecked(dialog, id)) {
          bool exists;
          int value = ReadVarInt(ctx, c.name, &exists);
          SetVarByName(ctx, c.name, nullptr, value | c.value, TF_INT);
        }
        break;
      case OLD_ITEMBOX:
        StoreItemBox(ctx, dialog, i);
        break;
      default:
        // The loop goes on after a refusal, so the other controls are stored even when the dialog
        // stays open.
        if (!StoreEditOrFileList(ctx, dialog, i)) close = false;
        break;
    }
  }
  RECT r;
  // The position is kept in dialog units for a later template that asks for -1. With bx 8, a left
  // edge at 100 pixels is stored as 50.
  if (GetWindowRect(dialog, &r) && st->bx && st->by) {
    ctx->LastDialogX = r.left * 4 / st->bx;
    ctx->LastDialogY = r.top * 8 / st->by;
  }
  return close;
}

void EndWith(BDS *ctx, HWND dialog, int32_t result) {
  // Set before storing; if a file list keeps the dialog open, the next attempt to end it
  // overwrites this result.
  ctx->DialogResult = result;
  if (StoreValues(ctx, dialog)) DestroyWindow(dialog);
}

void SetInitialFocus(BDS *ctx, HWND dialog) {
  OldDialogState *st = OldState(ctx);
  HWND taker = nullptr;
  for (int i = 0; i < st->count && !taker; ++i) {
    const DialogBoxControl &c = st->controls[i];
    HWND w = GetDlgItem(dialog, OldControlId(st, i));
    switch (c.kind) {
      case OLD_STATIC:
      case OLD_VARY:
        break;
      case OLD_RADIO:
        // A radio group takes the focus at its checked button; a group without one is passed over
        // in favor of a later control.
        for (int j = i; j < st->count && !taker; ++j)
          if (st->controls[j].kind == OLD_RADIO && SameName(st->controls[j].name, c.name) &&
              IsChecked(dialog, OldControlId(st, j)))
            taker = GetDlgItem(dialog, OldControlId(st, j));
        break;
      case OLD_EDIT:
        taker = w;
        SendMessageA(w, EM_SETSEL, 0, -1);
        break;
      default:
        taker = w;
        break;
    }
  }
  if (!taker) taker = GetDlgItem(dialog, IDOK);
  if (taker) SetFocus(taker);
  // WM_ACTIVATE gives the focus back to this window when the dialog becomes active again.
  st->focus = taker;
  if (taker && IsPushButtonWindow(taker)) SendMessageA(taker, BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);
}

bool WhollyOnScreen(HWND w) {
  RECT r;
  GetWindowRect(w, &r);
  // The metrics describe the primary screen, so a window lying on another monitor counts as
  // outside and Create centers it.
  return r.left >= 0 && r.top >= 0 && r.right <= GetSystemMetrics(SM_CXSCREEN) && r.bottom <= GetSystemMetrics(SM_CYSCREEN);
}

LRESULT Create(BDS *ctx, HWND w) {
  OldDialogState *st = OldState(ctx);
  if (!WhollyOnScreen(w)) CenterWindow(w);
  st->count = 0;
  ReadControlDefsV5(ctx, w);
  // Answering -1 to WM_CREATE makes the system destroy the window and CreateWindowExA return null,
  // which DialogRunV5 handles as a failure.
  if (ctx->ErrorNumber) return -1;
  CreateDialogControlsV5(ctx, w);
  if (ctx->ErrorNumber) return -1;
  if (ctx->Sounds) PlaySystemSound(ctx, "SystemQuestion");
  if (ctx->OwnWindowActivateMethod > 0) ForceForegroundA(ctx, w, 0);
  SetInitialFocus(ctx, w);
  return 0;
}

void Command(BDS *ctx, HWND w, int id, int code, LPARAM lp) {
  OldDialogState *st = OldState(ctx);
  // Id 0 without a control is the system menu's close.
  if (id == IDCANCEL || (id == 0 && !lp && ctx->DialogCloseValue == 0)) return CancelOldDialog(ctx, w);
  // With a nonzero close value the system menu acts like a button: the values are stored, and a
  // file list can still keep the dialog open.
  if (id == 0 && !lp) return EndWith(ctx, w, ctx->DialogCloseValue);
  if (id == IDOK) return EndWith(ctx, w, 1);
  int i = OldControlIndex(st, id);
  if (i < 0) return;
  // Push buttons of value 1 and 0 have the ids 1 and 2 and were handled above; a button of value 3
  // ends the dialog with result 3.
  if (st->controls[i].kind == OLD_PUSH) EndWith(ctx, w, st->controls[i].value);
  else OldControlCommand(ctx, w, i, code);
}

}  // namespace

LRESULT TemplateDialogProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  OldDialogMessage message(w, m, lp);
  BDS *ctx = message.ctx;
  if (!ctx) return DefWindowProcA(w, m, wp, lp);
  OldDialogState *st = OldState(ctx);
  LRESULT answer = 0;
  switch (m) {
    case WM_CREATE:
      answer = Create(ctx, w);
      break;
    case WM_DESTROY:
      // The quit message is what ends the modal loop of this window.
      PostQuitMessage(0);
      break;
    case WM_ACTIVATE:
      // A nonzero high word means the window is minimized; the remembered focus is then left
      // alone, as SC_MINIMIZE has already saved it.
      if (HIWORD(wp)) break;
      if (LOWORD(wp) != WA_INACTIVE) {
        if (st->focus && IsWindow(st->focus)) SetFocus(st->focus);
      } else if (HWND f = GetFocus(); f && IsChild(w, f)) {
        st->focus = f;
      }
      break;
    case WM_SYSCOMMAND:
      // The system uses the low four bits of the command itself, so they are masked off before
      // comparing.
      if ((wp & 0xFFF0) == SC_CLOSE) {
        // Posted with id 0 and no control, so that Command chooses between cancelling and storing
        // by DialogCloseValue.
        PostMessageA(w, WM_COMMAND, 0, 0);
        break;
      }
      if ((wp & 0xFFF0) == SC_MINIMIZE)
        if (HWND f = GetFocus(); f && IsChild(w, f)) st->focus = f;
      answer = DefWindowProcA(w, m, wp, lp);
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // The begin and end pair draws nothing but validates the window; without it WM_PAINT would
      // keep coming.
      BeginPaint(w, &ps);
      EndPaint(w, &ps);
      break;
    }
    case WM_COMMAND:
      Command(ctx, w, LOWORD(wp), HIWORD(wp), lp);
      break;
    default:
      answer = DefWindowProcA(w, m, wp, lp);
      break;
  }
  return answer;
}

int32_t DialogRunV5(BDS *ctx, const char *name) {
  if (!EnterOldDialog(ctx)) return 0;
  OldDialogState *st = OldState(ctx);
  LONG units = GetDialogBaseUnits();
  st->bx = LOWORD(units);
  st->by = HIWORD(units);
  // One and a half times the base height: 24 pixels for a by of 16.
  st->controlHeight = uint16_t(3 * st->by / 2);
  if (Os().newShell && ctx->DefaultGuiFontFlag) st->font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  int inputState = SuspendIgnoreInput(ctx, 1);
  lstrcpynA(ctx->DialogName, name, sizeof ctx->DialogName);
  ctx->DialogResult = 0;
  char format[40], caption[OLD_TEXT_SIZE];
  int x = 0, y = 0, width = 0, height = 0;
  bool ok = false;
  // Blanks are not removed here as they are in DialogBuiltin, so "VIRARARO, 5.0" ends with the
  // version error.
  if (!GetDialogVarString(ctx, "Format", format, sizeof format)) {
    ctx->ErrorNumber = ERROR_DIALOG_FORMAT_MISSING;
  } else if (_stricmp(format, "VIRARARO,4.0") && _stricmp(format, "VIRARARO,5.0")) {
    ctx->ErrorNumber = ERROR_DIALOG_FORMAT_VERSION;
  } else {
    x = GetDialogVarInt(ctx, "x");
    y = GetDialogVarInt(ctx, "y");
    width = GetDialogVarInt(ctx, "width");
    height = GetDialogVarInt(ctx, "height");
    // All four numbers must exist; -9999 is the mark of a missing variable.
    if (x == -9999 || y == -9999 || width == -9999 || height == -9999) ctx->ErrorNumber = ERROR_DIALOG_BAD_PLACEMENT;
    else ok = true;
  }
  if (!ok) {
    LeaveOldDialog(ctx);
    SuspendIgnoreInput(ctx, inputState);
    return 0;
  }
  // -1 asks for the last dialog's place. Before any dialog has stored one, that is -1 too, which
  // with bx 8 gives x = -2, off the screen, so Create centers the window.
  if (x == -1) x = ctx->LastDialogX;
  if (y == -1) y = ctx->LastDialogY;
  GetDialogVarString(ctx, "Caption", caption, sizeof caption);
  ctx->DialogResult = ctx->DialogCloseValue;
  st->focus = nullptr;
  st->mask[0] = 0;
  ForceForegroundA(ctx, ctx->ScriptWindow, 0);
  DWORD style = WS_POPUP | WS_VISIBLE | WS_CAPTION;
  bool sysMenu = ctx->DialogSysMenuFlags & 1;
  if (sysMenu) style |= WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  // WM_CREATE is handled inside this call, so units, control height, font and the empty mask must
  // be in the state beforehand. The caption height is added because the template's height does not
  // include it.
  HWND w = CreateWindowExA(0, "kv0wcdl2", caption, style, st->bx * x / 4, st->by * y / 8, st->bx * width / 4,
                           GetSystemMetrics(SM_CYCAPTION) + st->by * height / 8, ctx->HostWindow, nullptr,
                           LibraryInstance(), ctx->ContextHandle);
  RequestPump(ctx);
  bool ended = true;
  if (w) {
    if (st->font) SendMessageA(w, WM_SETFONT, WPARAM(st->font), 0);
    if (sysMenu)
      if (HICON icon = LoadIconA(GetModuleHandleA(nullptr), "MYICON")) SendMessageA(w, WM_SETICON, ICON_SMALL, LPARAM(icon));
    ended = RunOldDialogLoop(ctx, w);
  } else {
    // A refused creation destroys the window, and its end posts a quit message.
    DropQuitMessage();
    PumpMessages(ctx);
    // A precise error from the control definitions is kept; the general one is set only when there
    // is none.
    if (!ctx->ErrorNumber) ctx->ErrorNumber = ERROR_DIALOG_WINDOW_FAILED;
    ctx->DialogResult = 0;
  }
  ctx->ButtonNamesPending = 0;
  // A loop ended by TerminateFlag answers 0 without a cancel error, while a dialog that ends
  // normally with 0 and no other error sets ERROR_CANCEL.
  int32_t result = ended ? ctx->DialogResult : 0;
  if (!ended) ctx->DialogResult = 0;
  if (ctx->DialogResult == 0 && !ctx->ErrorNumber && ended) ctx->ErrorNumber = ERROR_CANCEL;
  else SuspendIgnoreInput(ctx, inputState);
  LeaveOldDialog(ctx);
  return result;
}
