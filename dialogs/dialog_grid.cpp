// DialogBox: a dialog drawn as plain text in a file, laid on a character grid; bracketed fields
// become controls bound to script variables, and OK and Cancel buttons go below the text.
#include <cstdio>
#include <cstring>

#include "builtins/files/locate.h"
#include "builtins/windows/foreground.h"
#include "dialogs/dialog_old.h"
#include "dialogs/dialogs.h"
#include "engine/callback_table.h"
#include "engine/error_numbers.h"
#include "engine/message_pump.h"
#include "engine/variables.h"

namespace {

constexpr DWORD GRID_BLOCK = 2050;
constexpr int GRID_MIN_WIDTH = 25;
constexpr int GRID_NAME_MAX = 30;
constexpr char CTRL_Z = 26;

bool Empty(char c) { return c == ' ' || c == '\t'; }

// Calls each(byte) for the file's bytes from the start; a Ctrl-Z ends its block.
template <class Each>
void ReadGridBytes(HANDLE file, Each &&each) {
  // The file is read twice, by MeasureGrid and then by LayGrid, so each pass starts by rewinding.
  SetFilePointer(file, 0, nullptr, FILE_BEGIN);
  char block[GRID_BLOCK];
  DWORD got;
  while (ReadFile(file, block, sizeof block, &got, nullptr) && got) {
    for (DWORD i = 0; i < got && block[i] != CTRL_Z; ++i) each(block[i]);
  }
}

// The grid width and last text row; false when the text does not fit 21 rows of 60 columns.
bool MeasureGrid(HANDLE file, GridMetrics &m) {
  int row = 0, column = 0, lastFilled = 0, width = 0, lastRow = -1;
  bool fits = true;
  // Closes a row. Blank rows move the row counter but not lastRow, so empty lines at the end of
  // the file add no height and do not count against the limit.
  auto endLine = [&] {
    if (lastFilled > 0) {
      if (lastFilled > GRID_COLUMNS || row >= GRID_ROWS) fits = false;
      if (lastFilled > width) width = lastFilled;
      lastRow = row;
    }
    ++row;
    column = lastFilled = 0;
  };
  ReadGridBytes(file, [&](char c) {
    if (c == '\n') return endLine();
    // A carriage return takes no column here, so files with either line ending measure the same.
    if (c == '\r') return;
    ++column;
    // Only text moves the right edge: "ab" followed by five blanks is 2 wide. A tab counts as one
    // column like other characters.
    if (!Empty(c)) lastFilled = column;
  });
  // The last line may lack a line feed, so it is closed by hand.
  endLine();
  // A file without text gives the minimum width and lastRow -1, which makes the loops over the
  // rows do nothing.
  m.width = width < GRID_MIN_WIDTH ? GRID_MIN_WIDTH : width;
  m.lastRow = lastRow;
  return fits;
}

// Copies the text into the grid. It relies on metrics that MeasureGrid has accepted, because they
// are what keeps the writes inside the array.
void LayGrid(HANDLE file, OldDialogState *st) {
  memset(st->grid, ' ', sizeof st->grid);
  for (auto &row : st->grid) row[GRID_COLUMNS] = 0;
  int row = 0, column = 0;
  ReadGridBytes(file, [&](char c) {
    if (c == '\n') {
      ++row;
      column = 0;
    } else if (c == '\r') {
      column = 0;
    } else {
      // Characters beyond the measured size can only be blanks, and they are dropped while the
      // column goes on counting.
      if (row <= st->metrics.lastRow && column < st->metrics.width) st->grid[row][column] = c;
      ++column;
    }
  });
}

bool IsMarker(char c) { return c == '^' || c == '+' || c == '#' || c == '$' || c == '\\'; }

// Walks the bracketed fields of a row: each(start column, length).
template <class Each>
void ForEachField(const OldDialogState *st, int row, Each &&each) {
  int width = st->metrics.width;
  for (int c = 0; c < width; ++c) {
    if (st->grid[row][c] != '[') continue;
    // The second value handed on is the column of the closing bracket, or the grid width when the
    // field is not closed.
    int e = c + 1;
    while (e < width && st->grid[row][e] != ']') ++e;
    each(c, e);
    // The walk goes on behind the closing bracket, so an opening bracket inside a field is plain
    // text.
    c = e;
  }
}

// The field's text after its name, marker and value character.
void FieldRest(const OldDialogState *st, const DialogBoxControl &c, char *out) {
  // For "opt^1Red" the name has 3 characters, so 5 are skipped and "Red" is left. A field that
  // ends earlier gives an empty text.
  int skip = int(strlen(c.name)) + 2;
  int n = c.width > skip ? c.width - skip : 0;
  memcpy(out, &st->grid[c.y][c.x + skip], size_t(n));
  out[n] = 0;
}

HWND MakeControl(BDS *ctx, HWND dialog, int i, DWORD exStyle, const char *cls, const char *text, DWORD style) {
  OldDialogState *st = OldState(ctx);
  const DialogBoxControl &c = st->controls[i];
  const GridMetrics &m = st->metrics;
  int height = m.controlHeight;
  // A file list keeps its row count as a digit character, so '4' makes it four rows high, less two
  // borders.
  if (c.kind == OLD_FILELIST) height = (c.value - '0') * m.rowPitch - 2 * m.cyBorder;
  // Paint draws column n at (n + 2) * bx, so this left edge falls on the opening bracket, and the
  // two extra columns cover both brackets. The id is the control's index plus 100, which Command
  // takes off again.
  return CreateWindowExA(exStyle, cls, text, style | WS_CHILD | WS_VISIBLE, (c.x + 1) * m.bx,
                         c.y * m.rowPitch + 3 * m.cyBorder, (c.width + 2) * m.bx, height, dialog,
                         reinterpret_cast<HMENU>(INT_PTR(i + 100)), LibraryInstance(), nullptr);
}

void VarText(BDS *ctx, const char *name, char *out, size_t size) {
  if (!GetVarAsText(ctx, name, out, size)) out[0] = 0;
}

// Gives the focus to the first control in grid order that can take it, and to the OK button when
// there is none.
void SetInitialFocus(BDS *ctx, HWND dialog) {
  OldDialogState *st = OldState(ctx);
  HWND taker = nullptr;
  for (int i = 0; i < st->count && !taker; ++i) {
    const DialogBoxControl &c = st->controls[i];
    switch (c.kind) {
      case OLD_EDIT: {
        taker = GetDlgItem(dialog, i + 100);
        // The whole text is selected, so typing replaces it.
        SendMessageA(taker, EM_SETSEL, 0, -1);
        GetWindowTextA(taker, st->previousMask, sizeof st->previousMask);
        break;
      }
      case OLD_RADIO:
        // Within a radio group the checked button takes the focus. If none is checked, the outer
        // loop goes on looking.
        for (int j = i; j < st->count && !taker; ++j)
          if (st->controls[j].kind == OLD_RADIO && SameName(st->controls[j].name, c.name) && IsChecked(dialog, j + 100))
            taker = GetDlgItem(dialog, j + 100);
        break;
      case OLD_CHECK:
      case OLD_FILELIST:
        taker = GetDlgItem(dialog, i + 100);
        break;
      default:
        break;
    }
  }
  SetFocus(taker ? taker : GetDlgItem(dialog, IDOK));
}

LRESULT Create(BDS *ctx, HWND w) {
  OldDialogState *st = OldState(ctx);
  const GridMetrics &m = st->metrics;
  // The fields of all rows are parsed before any control window is made, because
  // CreateGridControls links controls to others that may come later in the grid.
  for (int row = 0; row <= m.lastRow; ++row)
    ForEachField(st, row, [&](int open, int close) {
      // Open and close are the bracket columns: 4 and 10 for "[name#]" give length 5 and a field
      // that starts at 10 - 5 = 5. Fields beyond OLD_CONTROL_MAX are dropped.
      if (st->count < OLD_CONTROL_MAX) ParseGridControl(ctx, close - open - 1, close, row);
    });
  int y = (m.lastRow + 1) * m.rowPitch + m.cyCaption / 2 + 3 * m.cyBorder;
  HINSTANCE inst = LibraryInstance();
  // The free columns are shared out around the two buttons. At the minimum width of 25, this one
  // covers columns 3 to 13 and the next 16 to 26, in a window 29 columns wide.
  CreateWindowExA(0, "BUTTON", "ok", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON | WS_GROUP | WS_TABSTOP,
                  ((m.width - 16) / 3) * m.bx, y, 10 * m.bx, m.controlHeight, w, reinterpret_cast<HMENU>(IDOK), inst,
                  nullptr);
  CreateWindowExA(0, "BUTTON", "can", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON | WS_TABSTOP,
                  ((2 * m.width - 32) / 3 + 10) * m.bx, y, 10 * m.bx, m.controlHeight, w,
                  reinterpret_cast<HMENU>(IDCANCEL), inst, nullptr);
  ApplyButtonNamesA(ctx, w);
  CenterWindow(w);
  CreateGridControls(ctx, w);
  if (ctx->Sounds) PlaySystemSound(ctx, "SystemQuestion");
  if (ctx->OwnWindowActivateMethod > 0) ForceForegroundA(ctx, w, 0);
  SetInitialFocus(ctx, w);
  return 0;
}

void Paint(BDS *ctx, HWND w) {
  OldDialogState *st = OldState(ctx);
  const GridMetrics &m = st->metrics;
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(w, &ps);
  // A fixed-pitch font keeps the characters of different rows in the same columns.
  HGDIOBJ old = SelectObject(dc, GetStockObject(SYSTEM_FIXED_FONT));
  if (ctx->PrettyDialogs) {
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
  } else {
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    SetBkColor(dc, GetSysColor(COLOR_WINDOW));
  }
  for (int row = 0; row <= m.lastRow; ++row) {
    // The fields are blanked in a copy of the row. The grid itself must keep its brackets, since
    // the next repaint looks for them again.
    char line[GRID_COLUMNS + 1];
    memcpy(line, st->grid[row], size_t(m.width));
    line[m.width] = 0;
    ForEachField(st, row, [&](int open, int close) {
      // An unclosed field ends at the grid width, where there is no bracket to blank.
      int end = close < m.width ? close + 1 : m.width;
      memset(line + open, ' ', size_t(end - open));
    });
    TextOutA(dc, 2 * m.bx, row * m.rowPitch + 2 * m.cyBorder + m.topMargin, line, m.width);
  }
  // The earlier font goes back before EndPaint gives up the device context.
  SelectObject(dc, old);
  EndPaint(w, &ps);
}

// Writes the controls' values to their script variables and tells whether the dialog may close. A
// refusal by one control does not stop the loop, so the others are still stored.
bool StoreValues(BDS *ctx, HWND dialog) {
  OldDialogState *st = OldState(ctx);
  bool close = true;
  for (int i = 0; i < st->count; ++i) {
    const DialogBoxControl &c = st->controls[i];
    char one[2] = {char(c.value), 0};
    switch (c.kind) {
      case OLD_RADIO:
        // The buttons of a group share one variable, so only the checked one writes its value.
        if (IsChecked(dialog, i + 100)) SetVarByName(ctx, c.name, one, 0, TF_ANSI);
        break;
      case OLD_CHECK:
        SetVarByName(ctx, c.name, IsChecked(dialog, i + 100) ? one : "0", 0, TF_ANSI);
        break;
      default:
        if (!StoreEditOrFileList(ctx, dialog, i)) close = false;
        break;
    }
  }
  return close;
}

void Command(BDS *ctx, HWND w, int id, int code) {
  if (id == IDCANCEL) return CancelOldDialog(ctx, w);
  if (id == IDOK) {
    ctx->DialogResult = 1;
    // The window stays open when a control's value was refused.
    if (StoreValues(ctx, w)) DestroyWindow(w);
    return;
  }
  // Ids below 100 or beyond the last control are ignored.
  if (id >= 100 && id - 100 < OldState(ctx)->count) OldControlCommand(ctx, w, id - 100, code);
}

}  // namespace

// Turns one bracketed field into a control record. The caller must have made sure that there is
// room for one more, as the count is not checked here.
void ParseGridControl(BDS *ctx, int length, int endColumn, int row) {
  OldDialogState *st = OldState(ctx);
  DialogBoxControl c{};
  c.linkA = c.linkB = OLD_NO_LINK;
  c.x = int16_t(endColumn - length);
  c.y = int16_t(row);
  c.width = int16_t(length);
  const char *field = &st->grid[row][c.x];
  int k = 0;
  while (k < length && k < GRID_NAME_MAX && !IsMarker(field[k])) ++k;
  // A marker within the first GRID_NAME_MAX characters ends the name: "name#" is an edit called
  // "name". Without one the whole field is fixed text and gets the name "*".
  if (k < length && k < GRID_NAME_MAX) {
    memcpy(c.name, field, size_t(k));
    c.name[k] = 0;
    char marker = field[k];
    c.kind = marker == '#' ? OLD_EDIT : marker == '^' ? OLD_RADIO : marker == '+' ? OLD_CHECK
           : marker == '$' ? OLD_VARY : OLD_FILELIST;
    // A radio or check field that ends right at its marker has the value '0'.
    c.value = '0';
    if ((c.kind == OLD_RADIO || c.kind == OLD_CHECK) && k + 1 < length) c.value = uint8_t(field[k + 1]);
    if (c.kind == OLD_FILELIST) {
      // The list is as high as the run of backslashes below each other in the marker's column,
      // this row included: three of them give '3'.
      int rows = 0;
      int column = c.x + k;
      while (row + rows <= st->metrics.lastRow && st->grid[row + rows][column] == '\\') ++rows;
      c.value = int16_t('0' + rows);
      // The lower rows of a file list are fields with the same name. The first one has already
      // counted them, so they add no control.
      for (int j = 0; j < st->count; ++j)
        if (st->controls[j].kind == OLD_FILELIST && SameName(st->controls[j].name, c.name)) return;
    }
  } else {
    c.kind = OLD_STATIC;
    strcpy(c.name, "*");
  }
  st->controls[st->count++] = c;
}

void CreateGridControls(BDS *ctx, HWND dialog) {
  OldDialogState *st = OldState(ctx);
  for (int i = 0; i < st->count; ++i) {
    DialogBoxControl &c = st->controls[i];
    char text[OLD_TEXT_SIZE];
    switch (c.kind) {
      case OLD_STATIC:
        memcpy(text, &st->grid[c.y][c.x], size_t(c.width));
        text[c.width] = 0;
        MakeControl(ctx, dialog, i, 0, "STATIC", text, WS_GROUP);
        break;
      case OLD_EDIT: {
        VarText(ctx, c.name, text, sizeof text);
        DWORD style = WS_GROUP | WS_BORDER | WS_TABSTOP;
        // A variable whose name starts with PW_, in either case, gets an edit that hides what is
        // typed.
        if (strlen(c.name) >= 3 && !_strnicmp(c.name, "PW_", 3)) style |= ES_PASSWORD;
        MakeControl(ctx, dialog, i, WS_EX_CLIENTEDGE, "EDIT", text, style);
        // An edit with the same name as a file list is tied to it by index. The record is held by
        // reference, so the link stays in the state.
        for (int j = 0; j < st->count; ++j)
          if (st->controls[j].kind == OLD_FILELIST && SameName(st->controls[j].name, c.name)) c.linkA = int8_t(j);
        break;
      }
      case OLD_RADIO: {
        bool first = true;
        // The first button of a group makes the windows of the whole group, so the later ones are
        // skipped. This keeps the group together in window order, with WS_GROUP on its first
        // button only.
        for (int j = 0; j < i; ++j)
          if (st->controls[j].kind == OLD_RADIO && SameName(st->controls[j].name, c.name)) first = false;
        if (!first) break;
        char value[OLD_TEXT_SIZE];
        VarText(ctx, c.name, value, sizeof value);
        for (int j = i; j < st->count; ++j) {
          const DialogBoxControl &b = st->controls[j];
          if (b.kind != OLD_RADIO || !SameName(b.name, c.name)) continue;
          FieldRest(st, b, text);
          HWND w = MakeControl(ctx, dialog, j, 0, "BUTTON", text, BS_RADIOBUTTON | WS_TABSTOP | (j == i ? WS_GROUP : 0));
          // The variable's first character picks the button: "2" checks the field with value '2'.
          // An empty variable or one starting with '0' checks the first button.
          bool checked = value[0] == char(b.value) || (j == i && (!value[0] || value[0] == '0'));
          SendMessageA(w, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
        }
        break;
      }
      case OLD_CHECK: {
        char value[OLD_TEXT_SIZE];
        VarText(ctx, c.name, value, sizeof value);
        FieldRest(st, c, text);
        HWND w = MakeControl(ctx, dialog, i, 0, "BUTTON", text, BS_CHECKBOX | WS_GROUP | WS_TABSTOP);
        // Text that starts with anything but '0' counts as checked; an empty or missing variable
        // does not.
        SendMessageA(w, BM_SETCHECK, value[0] && value[0] != '0' ? BST_CHECKED : BST_UNCHECKED, 0);
        break;
      }
      case OLD_VARY:
        VarText(ctx, c.name, text, sizeof text);
        MakeControl(ctx, dialog, i, 0, "STATIC", text, WS_GROUP);
        break;
      case OLD_FILELIST:
        // The variable of a file list holds the file mask at the start; without the variable all
        // files are listed.
        if (!GetVarAsText(ctx, c.name, st->mask, sizeof st->mask)) lstrcpynA(st->mask, "*.*", sizeof st->mask);
        MakeControl(ctx, dialog, i, WS_EX_CLIENTEDGE, "LISTBOX", "Files", FILE_LIST_STYLE);
        LinkFileList(st, i);
        break;
    }
  }
  // The lists are filled in a second pass, when all windows exist, including an edit tied to a
  // list that stands above it.
  for (int i = 0; i < st->count; ++i)
    if (st->controls[i].kind == OLD_FILELIST) FillFileListControl(ctx, dialog, i);
}

LRESULT GridDialogProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  OldDialogMessage message(w, m, lp);
  BDS *ctx = message.ctx;
  // A message for which no context is found gets the default handling.
  if (!ctx) return DefWindowProcA(w, m, wp, lp);
  LRESULT answer = 0;
  switch (m) {
    case WM_CREATE:
      answer = Create(ctx, w);
      break;
    case WM_ACTIVATE:
      // A nonzero wParam means the window is becoming active; losing activation leaves the focus
      // alone.
      if (wp) SetInitialFocus(ctx, w);
      break;
    case WM_PAINT:
      Paint(ctx, w);
      break;
    case WM_DESTROY:
      // Posts the quit message that ends a message loop once the window is gone.
      PostQuitMessage(0);
      break;
    case WM_COMMAND:
      Command(ctx, w, LOWORD(wp), HIWORD(wp));
      break;
    default:
      answer = DefWindowProcA(w, m, wp, lp);
      break;
  }
  return answer;
}

// Measures and lays out the file, then creates the window, whose WM_CREATE builds the controls
// from the grid, and runs the loop until it closes. Returns DialogResult, or 0 with an error
// number.
int32_t DialogBoxGrid(BDS *ctx, const char *title, const char *file) {
  if (ctx->EngineObjectMode) {
    ctx->ErrorNumber = ERROR_NOT_IN_ENGINE_OBJECT;
    return 0;
  }
  if (!EnterOldDialog(ctx)) return 0;
  OldDialogState *st = OldState(ctx);
  st->gridForm = true;
  GridMetrics &m = st->metrics;
  LONG units = GetDialogBaseUnits();
  int by = HIWORD(units);
  m.bx = LOWORD(units);
  m.cyBorder = uint16_t(GetSystemMetrics(SM_CYBORDER));
  m.cyCaption = uint16_t(GetSystemMetrics(SM_CYCAPTION));
  // A base unit height of 16 and a border of 1 give controls 24 high, a row pitch of 25 and a top
  // margin of 4.
  m.controlHeight = st->controlHeight = uint16_t(3 * by / 2);
  m.rowPitch = uint16_t(m.controlHeight + m.cyBorder);
  m.topMargin = uint16_t(by / 8 + 2 * m.cyBorder);
  int inputState = SuspendIgnoreInput(ctx, 1);
  // From here on failures leave through this helper, which undoes both EnterOldDialog and the
  // lifted input block.
  auto fail = [&](uint16_t error) {
    if (error) ctx->ErrorNumber = error;
    LeaveOldDialog(ctx);
    SuspendIgnoreInput(ctx, inputState);
    return 0;
  };
  char path[MAX_PATH];
  if (!LocateFileA(ctx, path, file ? file : "", sizeof path, 0)) return fail(ERROR_DIALOGBOX_FILE);
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(ERROR_DIALOGBOX_FILE);
  bool fits = MeasureGrid(h, m);
  if (fits) LayGrid(h, st);
  // Closed before the size is judged, so that a text too large leaves no open file behind.
  CloseHandle(h);
  if (!fits) return fail(ERROR_DIALOGBOX_TOO_LARGE);
  ctx->ErrorNumber = 0;
  char caption[OLD_TEXT_SIZE];
  lstrcpynA(caption, title ? title : "", sizeof caption);
  ctx->DialogResult = 1;
  ForceForegroundA(ctx, ctx->ScriptWindow, 0);
  DWORD style = WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN | WS_CAPTION;
  bool sysMenu = ctx->DialogSysMenuFlags & 1;
  if (sysMenu) style |= WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
  // Text starts two columns in, and the four extra columns leave the same margin on the right.
  int width = (m.width + 4) * m.bx + 2 * GetSystemMetrics(SM_CXBORDER);
  // Counts lastRow + 1 rows of text and two more for the buttons.
  int height = (m.lastRow + 3) * m.rowPitch + 2 * m.cyBorder + m.cyCaption;
  HWND w = CreateWindowExA(0, "kv9wcdlg", caption, style, 0, 0, width, height, ctx->HostWindow, nullptr,
                           LibraryInstance(), ctx->ContextHandle);
  RequestPump(ctx);
  if (!w) return fail(ERROR_DIALOG_WINDOW_FAILED);
  if (sysMenu)
    if (HICON icon = LoadIconA(GetModuleHandleA(nullptr), "MYICON")) SendMessageA(w, WM_SETICON, ICON_SMALL, LPARAM(icon));
  bool ended = RunOldDialogLoop(ctx, w);
  int32_t result = ended ? ctx->DialogResult : 0;
  LeaveOldDialog(ctx);
  if (!ended) return 0;
  // A cancel returns before the input state is restored, so the input block stays lifted; a
  // nonzero result puts it back.
  if (result == 0) {
    ctx->ErrorNumber = ERROR_CANCEL;
    return 0;
  }
  SuspendIgnoreInput(ctx, inputState);
  return result;
}
