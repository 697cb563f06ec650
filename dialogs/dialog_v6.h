// The engine of the 6.x dialog templates: its records, the control kinds and the services its
// parts share. One DialogRecord per running dialog lives on the heap; the dialog window's DWLP_USER
// slot points to it and FreeDialogV6 releases it with everything it owns.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>
#include "builtins/data/string_primitives.h"
#include "engine/context.h"

// Control kinds (the order of the kind table).
enum ControlKind : uint32_t {
  KIND_NONE = 0,
  KIND_STATICTEXT = 1,
  KIND_EDITBOX,
  KIND_RADIOBUTTON,
  KIND_CHECKBOX,
  KIND_VARYTEXT,
  KIND_FILELISTBOX,
  KIND_PUSHBUTTON,
  KIND_ITEMBOX,
  KIND_PICTUREBUTTON,
  KIND_PICTURE,
  KIND_DROPLISTBOX,
  KIND_MULTILINEBOX,
  KIND_GROUPBOX,
  KIND_CALENDAR,
  KIND_SPINNER,
  KIND_COMCONTROL,
  KIND_MENUBAR,
  KIND_MENUITEM,
  KIND_REPORTVIEW,
  KIND_DATETIME,
  KIND_COUNT = 20,
};

// Field-mask bits of the kind table: which definition fields a kind accepts.
enum : uint32_t {
  FIELD_TEXT = 0x001,
  FIELD_IMAGE = 0x002,
  FIELD_VARIABLE = 0x004,
  FIELD_VALUE = 0x008,
  FIELD_SELECT_TEXT = 0x010,
  FIELD_FONT = 0x020,
  FIELD_TEXT_COLOR = 0x040,
  FIELD_BACK_COLOR = 0x080,
  FIELD_TAB_ORDER = 0x100,
  FIELD_STYLE = 0x200,
  FIELD_LICENCE = 0x400,
  FIELD_MENU_PARENT = 0x800,
  FIELD_ITEM_VALUE = 0x1000,
  FIELD_ANSI_TEXT = 0x2000,
};

// The @cs style bits.
enum : uint32_t {
  CS_INVISIBLE = 0x1,
  CS_DISABLED = 0x2,
  CS_LISTONLY = 0x4,
  CS_READONLY = 0x8,
  CS_PASSWORD = 0x10,
  CS_DEFBUTTON = 0x20,
  CS_DIGITS = 0x40,
  CS_FLAT = 0x80,
  CS_NOADJUST = 0x100,
  CS_CENTER = 0x200,
  CS_RIGHT = 0x400,
  CS_CURLEFT = 0x800,
  CS_CURRIGHT = 0x1000,
  CS_SHIELD = 0x2000,
  CS_NOHEADER = 0x80000,
  CS_FIRSTHEADER = 0x100000,
  CS_GRID = 0x200000,
  CS_SINGLESEL = 0x400000,
  CS_FULLSEL = 0x800000,
  CS_ASORT = 0x1000000,
  CS_DSORT = 0x2000000,
  CS_COLEDIT = 0x4000000,
  CS_CHECKBOX = 0x8000000,     // also named colcheck
  CS_INCHEADER = 0x10000000,
  CS_SPINNER = 0x20000000,     // DATETIME: up-down arrows instead of the drop-down calendar
};

// Event codes of the callback.
enum : int32_t {
  EVENT_INIT = 0,
  EVENT_TIMER = 1,
  EVENT_PUSHBUTTON = 2,
  EVENT_RADIOBUTTON = 3,
  EVENT_CHECKBOX = 4,
  EVENT_EDIT_TEXT = 5,
  EVENT_FILELIST_SELECT = 6,
  EVENT_ITEMBOX_SELECT = 7,
  EVENT_DROPLIST_CHANGE = 8,
  EVENT_CALENDAR_CHANGE = 9,
  EVENT_SPINNER_CHANGE = 10,
  EVENT_CLOSE = 11,
  EVENT_FILELIST_DBLCLICK = 12,
  EVENT_ITEMBOX_DBLCLICK = 13,
  EVENT_COM_EVENT = 14,
  EVENT_MENU_SELECT = 15,
  EVENT_MENU_INIT = 16,
  EVENT_RESIZE = 17,
  EVENT_REPORT_SELECT = 18,
  EVENT_REPORT_DBLCLICK = 19,
  EVENT_REPORT_CHECK = 20,
  EVENT_REPORT_TEXT = 21,
  EVENT_REPORT_HEADER = 22,
  EVENT_DATETIME_CHANGE = 23,
  EVENT_COUNT = 24,
};

// The dialog window's private messages.
enum : UINT {
  WM_DLGPROCOPTIONS = 7025,
  WM_DLGCTLSTATE = 7026,
  WM_DLGCTLSET = 7027,
  WM_DLGCTLGET = 7028,
  WM_DLGISPUSHBUTTON = 7029,
  WM_DLGCLOSE = 7030,
  WM_DLGOBJECT = 7031,
};

constexpr int CONTROL_ID_BASE = 100;
constexpr int MAX_CONTROLS = 500;
constexpr UINT_PTR DIALOG_TIMER_ID = 1;
constexpr int32_t LINK_NONE = -100;
constexpr uint32_t STATE_FOCUS = 1, STATE_PUSHED = 2, STATE_DEFAULT_LOOK = 4;
constexpr uint32_t STATE_CHECKED = 1;   // radio buttons and check boxes

// The requests of DialogControlGet and DialogControlSet.
enum : uint32_t {
  REQ_CHECK = 1, REQ_DOT, REQ_TEXT, REQ_TITLE, REQ_CONTENTS, REQ_SELECT, REQ_DATE, REQ_SPIN, REQ_TABSTOP,
  REQ_SCROLL, REQ_BACKCOLOR, REQ_BITMAP, REQ_TEXTCOLOR, REQ_ADDITEM, REQ_REMITEM, REQ_GROUPDOT, REQ_POSITION,
  REQ_MENUNAMES, REQ_HWND, REQ_HEADERTEXT, REQ_COLWIDTH, REQ_APPENDCOL, REQ_REMOVECOL, REQ_FIND, REQ_CANCELEDIT,
  REQ_GETCHECKED, REQ_COLFORMAT, REQ_FORMAT, REQ_LAST = REQ_FORMAT
};

struct DialogRecord;
struct ControlRecord;
struct UdfRunner;
using ControlCreator = int (*)(DialogRecord *d, int index, HWND dialog);

// What a kind adds to the common handling of the dialog window and of the requests. Every member
// may be null; index is the control's index (its window id minus 100).
struct KindHandlers {
  // A WM_COMMAND notification of the control.
  void (*command)(DialogRecord *d, HWND dialog, int index, int code);
  // A WM_NOTIFY of the control: true with the answer when handled.
  bool (*notify)(DialogRecord *d, HWND dialog, int index, const NMHDR *header, LRESULT *answer);
  // WM_MEASUREITEM and WM_DRAWITEM of an owner-drawn control: true when handled.
  bool (*measure)(DialogRecord *d, HWND dialog, int index, MEASUREITEMSTRUCT *item);
  bool (*draw)(DialogRecord *d, HWND dialog, int index, const DRAWITEMSTRUCT *item, LRESULT *answer);
  // DialogControlGet: true when the kind answered (result set, errors reported); false leaves the
  // request to the common answers.
  bool (*get)(BDS *ctx, DialogRecord *d, HWND dialog, int index, uint32_t request, resultants *extra,
              resultants *result);
  // DialogControlSet with the value as the script gave it: true when the kind handled it, with the
  // request's answer; false leaves it to the common answers.
  bool (*set)(BDS *ctx, DialogRecord *d, HWND dialog, int index, uint32_t request, resultants *value,
              int32_t *answer);
  // Stores the control's value in its variable when the dialog ends: 0 keeps the dialog open.
  int (*save)(BDS *ctx, DialogRecord *d, HWND dialog, int index);
  // Releases what the kind keeps in its record (the record itself is freed afterwards).
  void (*release)(DialogRecord *d, ControlRecord *c);
};

struct ControlKindEntry {
  uint32_t kind;
  const char *keyword;
  uint32_t fieldMask;
  uint64_t styleMask;
  ControlCreator creator;   // null: the kind is not built yet
  const wchar_t *windowClass;
  const char *label;        // the name used in creation-failure reports
  const KindHandlers *handlers;   // null: the common handling only
};

// The entry of a kind (1..20), or null.
const ControlKindEntry *KindEntry(uint32_t kind);

struct ControlRecord {
  uint32_t unicode;
  uint16_t number;          // 1-based number of its definition variable
  char variable[31];
  std::wstring text;        // the control text (the push buttons' caption lives here too)
  bool hasText;
  int32_t linkA, linkB;
  uint32_t kind;
  int32_t value;
  int32_t x, y, width, height;   // pixels
  int32_t tabOrder;
  uint32_t style;
  HFONT font;
  bool ownFont;             // the font was made for this control (else the dialog's or a stock one)
  COLORREF textColor, backColor;   // CLR_INVALID when not given
  HBRUSH backBrush;
  bool ownBrush;
  std::string imageText;
  HBITMAP image;
  HPALETTE imagePalette;
  void *imageDrawDib;
  uint32_t insideGroup;
  ControlCreator creator;
  HWND window;
  WNDPROC previousProc;
  uint32_t state;
  char name[31];
  uint32_t nameHash;
  HMENU contextMenu;        // the control's context menu, or a menu item's submenu
  HWND buddy;               // a SPINNER's edit box (the up-down control is the window)
  HMENU menu;               // MENUBAR: its menu; MENUITEM: the menu that holds it (null: not placed yet)
  uint32_t parentHash;      // MENUITEM: the hash of its parent's name (kept in variable)
  bool menuPlacing;         // MENUITEM: its creator is running (a parent chain that comes back is refused)
  int32_t sortColumn;       // report view: the column of the last sort
};

struct DialogRecord {
  uint32_t unicode;
  wchar_t caption[256];
  int32_t x, y, width, height;   // pixels; x or y -1: no position given
  char procedure[31];
  HFONT font;
  COLORREF textColor, backColor;
  HBRUSH backBrush;
  HBITMAP backBitmap;
  HPALETTE backPalette;
  void *backDrawDib;
  std::string backgroundText;
  BDS *ctx;
  uint16_t scope;           // the variable table the dialog reads and writes (the router's record)
  std::vector<ControlRecord *> controls;   // creation order; id = 100 + index
  std::vector<ControlRecord *> groups;     // GROUPBOX records in tab order
  int32_t numControls;
  int okIndex, cancelIndex;                // push buttons of value 1 and 0 (control count: none)
  int radioGroups;
  ControlRecord *defaultButton;
  int32_t events[EVENT_COUNT];             // entry 1: the timer interval
  bool timerSet;
  uint32_t disableMode, sysMenuMode;
  uint32_t nesting;
  std::vector<wchar_t> work;               // the general text buffer
  bool creationAborted, running, created, hasFileList;
  int version;                             // 61 or 62
  int32_t minWidth, minHeight;
  bool resizable;
  int32_t clientWidthDu, clientHeightDu;
  HDWP resizeMoves;                        // the position requests of a resize callback, applied after it
  int32_t templateDpi, baseX, baseY, screenDpi;
  int32_t sysBaseX, sysBaseY;
  // Lookups that do not scan the controls: (name hash, index) sorted, and index by number.
  std::vector<std::pair<uint32_t, int>> byHash;
  std::vector<int> byNumber;
  // The file list's current mask (after a fill only the file part) and the mask last shown in its
  // file-name edit; both at most FILE_MASK_MAX units. Read from the variable once (fileMaskRead).
  std::wstring fileMask, previousFileMask;
  bool fileMaskRead;
  DWORD commonControls;     // the ICC_* classes already initialised for this dialog
  // Menus: the dialog's own context menu, the menu bar's rows (0 without a bar), the accelerator
  // entries (at most one per menu item) and the table made from them, the menu height added in
  // WM_CREATE.
  HMENU contextMenu;
  bool hasMenuBar;
  int32_t menuBarRows;
  size_t menuItemCount;
  std::vector<ACCEL> accelerators;
  HACCEL acceleratorTable;
  int32_t menuHeight;
  bool hostsComControls;    // a COMCONTROL was made: its events are frozen during callbacks
};

// --- Template (dialog_v6_template.cpp) ---
int ReadDialogHeaderV6(BDS *ctx, int version, DialogRecord **out);
int ReadControlDefsV6(BDS *ctx, DialogRecord *d);
// One field of a definition line: 0 at the end of the line, else 1 with the field and the position
// behind its comma.
int NextDefField(bool keepTabs, bool quoteEscape, const char *line, std::string &field, size_t &pos);
uint32_t ControlKindFromName(const char *text, int version);
int ParseStyleExpression(const char *text, uint32_t *bits);
int ParseDialogFont(BDS *ctx, DialogRecord *d, const char *text, HFONT *font);
int ParseColorTriple(const char *text, COLORREF *colour);
HBITMAP LoadDialogBitmap(BDS *ctx, const char *text);
void InsertByTabOrder(ControlRecord *record, std::vector<ControlRecord *> &array);
uint32_t HashControlName(const char *text);
int DialogUnitsToPixelsX(const DialogRecord *d, int v);
int DialogUnitsToPixelsY(const DialogRecord *d, int v);

// --- Window, loop and callback (dialog_v6.cpp) ---
LRESULT DialogWindowProcV6(HWND w, UINT m, WPARAM wp, LPARAM lp);
// Calls the dialog's procedure: 0 the dialog ends with the answer (done here), 1 continue, 2
// continue without the default action. control -1: none. A runner (the COM event sink's) binds
// the procedure's parameters and runs its body itself.
int InvokeDialogCallback(BDS *ctx, DialogRecord *d, HWND dialog, int32_t event, int control, resultants *info,
                         const UdfRunner *runner = nullptr);
int SaveControlValuesV6(DialogRecord *d, BDS *ctx, HWND dialog, int32_t *defaultValue);
void FreeDialogV6(BDS *ctx, HWND dialog, DialogRecord **d);
DialogRecord *DialogOfWindow(HWND dialog);
// The record of a dialog of this engine, or null for any other window.
DialogRecord *DialogOfAnyWindow(HWND window);
// CallbackPumpFlags while a callback runs: bit 1 keeps the statement pumps from dispatching.
void SetCallbackPumpFlags(BDS *ctx, uint32_t flags);
void RememberDialogPosition(BDS *ctx, DialogRecord *d, HWND dialog);
// Pixels of the dialog's client area in dialog units of the system font.
void MeasureClientDu(DialogRecord *d, HWND dialog, int32_t *w, int32_t *h);

// The private messages of the dialog window (dialog_v6_requests.cpp).
LRESULT DialogRequestMessage(BDS *ctx, DialogRecord *d, HWND dialog, UINT m, WPARAM wp, LPARAM lp);
// Services of the requests for the kinds' own answers. The value readers convert a Set value as
// the common requests do and report 3978, 3820 or 3056 with the variable that held it.
void DialogResultAnsi(BDS *ctx, resultants *result, const char *text);
void DialogResultWide(BDS *ctx, resultants *result, const std::wstring &text);
bool DialogValueInteger(BDS *ctx, resultants *value, int32_t *out);
bool DialogValueWide(BDS *ctx, resultants *value, std::wstring &out);
bool DialogValueAnsi(BDS *ctx, resultants *value, std::string &out);
// A colour text of @dcbackcolor or @dctextcolor: CLR_INVALID for an empty text or DEFAULT; false
// with 3980 recorded with the text. The second converts the Set value first.
bool ColourSetting(BDS *ctx, std::string text, COLORREF *colour);
bool DialogColourValue(BDS *ctx, resultants *value, COLORREF *colour);
// 3975 for a request the control does not support, reported with its name (6.2) or number.
void DialogUnsupported(BDS *ctx, DialogRecord *d, const ControlRecord *c);
// The error of a Set value, reported with the name of the variable that held it.
void DialogValueError(BDS *ctx, uint16_t number, const resultants *value);
// "%.3d|%.3d|%.3d" of red, green and blue.
std::string ColourText(COLORREF c);
// Repaints the dialog's area under a control and the control.
void RepaintUnder(HWND dialog, const ControlRecord *c);
// "%.3d|%.3d|%.3d" of a colour's red, green and blue.
std::string ColourText(COLORREF c);

// --- Controls (dialog_v6_controls.cpp) ---
// Creates the window of a control with the kind's common steps (style bits, class, font); null
// with 3104 and the system error under the kind's label.
HWND MakeWindow(DialogRecord *d, int index, HWND dialog, DWORD style, DWORD exStyle, const wchar_t *text);
// The default text colour and background of a control that was given none.
void DefaultColours(DialogRecord *d, ControlRecord *c);
int PrepareControlsForCreate(BDS *ctx, DialogRecord *d, HWND dialog);
// The common creator steps: the kind's styles applied, the window made (null with 3104 and the
// system error under the kind's label) and its font set.
HWND MakeWindow(DialogRecord *d, int index, HWND dialog, DWORD style, DWORD exStyle, const wchar_t *text);
// The kind's default text and background colours where none were given.
void DefaultColours(DialogRecord *d, ControlRecord *c);
void BuildControlLookups(DialogRecord *d);
ControlRecord *FindControlByNameOrNumber(BDS *ctx, DialogRecord *d, const resultants *control, int *index);
// The control of a child window (or of its parent, for parts of combined controls); -1 none.
int ControlIndexOfWindow(DialogRecord *d, HWND dialog, HWND child);
void SetRadioGroupChecks(DialogRecord *d, HWND dialog, int index);
// Answers a WM_CTLCOLOR* message; false to leave it to DefDlgProc.
bool ControlColours(DialogRecord *d, HWND dialog, HDC dc, HWND child, LRESULT *answer);
void DrawPicture(DialogRecord *d, const DRAWITEMSTRUCT *item);

// --- Push buttons (dialog_v6_buttons.cpp) ---
int CreatePushButton(DialogRecord *d, int index, HWND dialog);
// Gives or takes the default look of a push button (BM_SETSTYLE with redraw).
void SetDefaultLook(ControlRecord *c, bool on);
// 1 when the window answers WM_DLGISPUSHBUTTON as the push buttons of this engine do.
bool AnswersAsPushButton(HWND window);

// --- Support (dialog_v6_support.cpp) ---
// Records a dialog error in the settings file and the extra error information; the caller sets
// the number. Name and value are UTF-16 when wide is set.
void DialogError(BDS *ctx, uint16_t number, const void *name, const void *value, bool wide = false);
// The record text and the extra text DialogError writes (messageText: the number's message).
void FormatDialogErrorTexts(const char *dialogName, uint16_t number, const char *name, const char *value,
                            const char *messageText, std::string &record, std::string &extra);
void DialogErrorNumber(BDS *ctx, uint16_t number, int32_t shown);   // context "--> %d"
// Sets the error number and records it with its context (ANSI, or a UTF-16 text) as DialogError
// does; answers 0.
int RefuseWithError(BDS *ctx, uint16_t number, const char *name, const char *value = nullptr);
int RefuseWithError(BDS *ctx, uint16_t number, const std::wstring &name);
HWND CreateDialogControl(const ControlRecord *c, DWORD exStyle, const wchar_t *text, DWORD style, HWND dialog,
                         int index);
void SetControlFont(HWND window, const ControlRecord *c);
void SubclassControl(DialogRecord *d, ControlRecord *c, HWND window, WNDPROC proc);
// The record of a subclassed window (its dialog from the window's user data, the control from the
// id of idWindow, or of the window itself); null when the window is none of the dialog's.
ControlRecord *SubclassedControl(HWND w, DialogRecord **dialog, HWND idWindow = nullptr);
void StyleBitsToWindowStyle(uint32_t kind, uint32_t bits, DWORD *style);
void DefaultButtonTextColor(DialogRecord *d, ControlRecord *c);
int DefaultControlBackground(ControlRecord *c);
void ReleaseControlBrush(ControlRecord *c);
// The variable's value as UTF-16 display text; false when it does not exist.
bool VariableToDisplayText(BDS *ctx, const char *name, std::wstring &out);
std::string WideToAnsi(BDS *ctx, const wchar_t *text);
// Removes blanks and tabs at both ends (ANSI or UTF-16 text).
template <class Text>
void TrimBlanks(Text &text) {
  const typename Text::value_type blanks[] = {' ', '\t', 0};
  const size_t a = text.find_first_not_of(blanks);
  if (a == Text::npos) {
    text.clear();
    return;
  }
  text = text.substr(a, text.find_last_not_of(blanks) - a + 1);
}
// The control's window text (a push button's stored caption).
std::wstring ControlWindowText(HWND window);
void AddApiFailure(BDS *ctx, const char *label);
// Draws the image stretched into the rectangle (null: at 0,0 in its own size) through the video
// library, with the image's palette (made on first use; selected as a background palette unless
// foreground) and a DrawDib handle (opened on first use); with GDI's StretchBlt when the library is
// absent or refuses. false when it could not draw.
bool DrawDialogImage(BDS *ctx, HDC dc, const RECT *r, HBITMAP image, HPALETTE *palette, void **drawDib,
                     bool foreground);
// The logical palette of the bitmap's DIB colour table, or the screen's halftone palette for a
// bitmap without one: 1 when a palette was made.
int CreatePaletteFromBitmap(HBITMAP bitmap, HPALETTE *out);
// Up to count entries of the bitmap's DIB colour table; their number.
int GetBitmapColorTable(RGBQUAD *colours, int count, HBITMAP bitmap);
void CloseDialogDrawDib(BDS *ctx, void **drawDib);
// Realises the palettes of the dialog's background and of its images that were drawn (a window
// whose colours changed is repainted): true when any palette was realised.
bool RealizeDialogPalettes(DialogRecord *d, HWND dialog);
// Moves the mouse pointer to the centre of the window (absolute input).
void MoveMouseTo(HWND w);
// Moves the mouse pointer to the centre of a rectangle in screen coordinates.
void MoveMouseToRect(const RECT &r);

// --- Menus (dialog_v6_menus.cpp) ---
// 1 when the control has a context menu: a menu made for it, or a menu item that names it as parent.
bool ControlHasContextMenu(const DialogRecord *d, const ControlRecord *c);

// --- Item lists, drop lists and the file list (dialog_v6_lists.cpp, dialog_v6_filelist.cpp) ---
constexpr size_t FILE_MASK_MAX = 2049;         // units of a file mask or of a path built from one
constexpr uint32_t STATE_DROP_TYPED = 5, STATE_DROP_SELECTED = 9;   // a drop list's last change
int CreateItemListBox(DialogRecord *d, int index, HWND dialog);
int CreateDropListBox(DialogRecord *d, int index, HWND dialog);
int CreateFileListBox(DialogRecord *d, int index, HWND dialog);
extern const KindHandlers ITEMBOX_HANDLERS, DROPLISTBOX_HANDLERS, FILELISTBOX_HANDLERS;
// Empties an ITEMBOX or DROPLISTBOX and appends the tab-separated pieces in their order (an empty
// piece between tabs too, one after the last tab only when not empty): 1, or 0 for another kind or
// when memory runs out.
int FillListFromTabText(BDS *ctx, HWND dialog, int id, uint32_t kind, const wchar_t *text);
// Selects the items named by the tab-separated text (whole item, any case) in an ITEMBOX or the
// FILELISTBOX; an empty text clears the selection. 1 when something was selected or cleared.
int SelectListItemsFromText(BDS *ctx, HWND dialog, int id, uint32_t kind, const wchar_t *text);
// The selected items of a list box: the one selected (extended: all of them joined by tabs in list
// order), "" for none; 0 with 1336 or 1631 when they cannot be read.
int ListSelectionText(BDS *ctx, HWND list, bool extended, std::wstring &out);
// One item of a list box (combo: of a combo box), read into a buffer of the length the list
// reports; false when there is no such item.
bool ListItemText(HWND w, bool combo, int item, std::wstring &out);
// Stores an item box's selection in its variable as a Unicode string.
void SaveItemBoxSelection(BDS *ctx, DialogRecord *d, ControlRecord *c);
// The closed height of a drop list: what the group-box test counts.
int DropListClosedHeight(const ControlRecord *c);
// Fills the list with the files the mask matches in its directory (which becomes the current
// directory; the mask keeps the file part), the subdirectories "[name]", "[..]" below a drive root
// and the drives "[-x-]" last; the label, when given, shows the current directory. Non-zero when
// the path part was valid.
int FillFileListBox(BDS *ctx, HWND dialog, std::wstring &mask, int listId, int labelId, UINT flags);
// The selected entry: a directory "name\" or a drive "x:" answers 1, a file its name and 0; no
// selection (or an entry that does not fit) answers 0 and leaves out as it was.
int GetFileListSelection(HWND dialog, std::wstring &out, int listId);
// The value of the file list when the dialog ends: 1 it may end, 0 it stays open.
int SaveFileListSelection(BDS *ctx, HWND dialog, int listId, DialogRecord *d, ControlRecord *c);
// The file list that shares the edit's variable: its index (-1 none) and the text the edit shows.
int LinkFileListEdit(DialogRecord *d, int editIndex, std::wstring &text);
// Fills the file list once all controls exist (a bad path: "*.*" in the current directory).
void FillFileListAfterCreate(BDS *ctx, DialogRecord *d, HWND dialog);
// A selection change or double click of the file list: the event, then the navigation.
void FileListCommand(DialogRecord *d, HWND dialog, int index, int code);
// A new mask and path for the file list (the contents request): 1.
int SetFileListContents(BDS *ctx, DialogRecord *d, HWND dialog, int index, const std::wstring &mask);
constexpr int MENU_ID_BASE = 500;   // a menu item's command id: its index + 500
// The @cs bits of menu items.
enum : uint32_t {
  CS_MENUCHECK = 0x8000,
  CS_MENURADIO = 0x10000,
  CS_MENUSEP = 0x20000,
  CS_MENUBREAK = 0x40000,
};

// Creators of the two menu kinds: 1, or 0 with the error set and recorded (3985 the system refused
// a menu, 3987 no parent of that name, 3988 a parent chain that leads back to the item, 3989 a bad
// hot key, 3096 no memory).
int CreateMenuBar(DialogRecord *d, int index, HWND dialog);
int CreateMenuItem(DialogRecord *d, int index, HWND dialog);
// The popup menu of a parent control (-1: the dialog's own context menu), made on first use; a
// menu item parent gets it as its submenu. 1, or 0 with 3985.
int GetOrCreatePopupMenu(DialogRecord *d, int parent, HWND dialog, HMENU *out);
// The control of a 6.2 name (hash, then the name without regard to case); false when none.
bool FindControlByName(const DialogRecord *d, const char *name, int *index);
// Turns an item text with a hot-key part ("Open\^O") into its shown text (caption, TAB, the
// system's key names) and appends the accelerator entry. 1, or 0 with 3989 (text refused) or 3096.
int ParseMenuHotkey(BDS *ctx, DialogRecord *d, int commandId, std::wstring &text);
// DialogControlSet @dctitle of a menu item: new text, hot key and accelerator table. The answer of
// the system's item update; 0 with the error set when the text is refused (all stays as it was).
int SetMenuItemText(BDS *ctx, DialogRecord *d, HWND dialog, int index, const std::wstring &text);
// The item's states and types from its @cs bits (@csinvisible takes it out of the menu).
int ApplyMenuItemStyle(HMENU menu, int position, int32_t value, uint32_t style);
// After a style change: the item updated, put back at its value's place when it shows again.
int UpdateMenuItemStyle(HWND dialog, DialogRecord *d, ControlRecord *c, int index);
// The position before the first item of greater value (equal values keep their order).
int MenuInsertPosition(HMENU menu, int32_t value);
// WM_CONTEXTMENU: 1 when a menu of the dialog was shown for the clicked window.
int ShowControlContextMenu(DialogRecord *d, HWND dialog, HWND clicked, int x, int y);
// The control whose context menu or submenu is the menu; false when none.
bool FindMenuOwner(const DialogRecord *d, HMENU menu, int *index);
// The names of the items of a menu bar or of a menu item's submenu, TAB between them.
int ListMenuItemNames(BDS *ctx, DialogRecord *d, const ControlRecord *c, std::string &out);
// The height of the dialog's menu bar in pixels.
int MenuBarHeight(BDS *ctx, DialogRecord *d, HWND dialog);
// The virtual-key code of a key name of the hot-key notation (upper case), 0 when none.
uint8_t LookupHotkeyNameW(const wchar_t *name);
// WM_CREATE after the controls: the window grows by its menu; true when it then reaches below the
// screen (the caller centres it again).
bool GrowWindowForMenu(DialogRecord *d, HWND dialog);
// The dialog's accelerator table made anew from its entries (none without entries).
void BuildAcceleratorTable(DialogRecord *d);
// The modal loop's accelerator step: true when the message became a menu command.
bool TranslateDialogAccelerator(DialogRecord *d, HWND dialog, MSG *m);
// WM_INITMENUPOPUP: @demiinit for the control the popup belongs to.
void MenuPopupOpens(DialogRecord *d, HWND dialog, HMENU menu, bool windowMenu);
// Frees the menus of the dialog and its controls and the accelerator table.
void FreeDialogMenus(DialogRecord *d);
// The subclass procedure of edit boxes: a box with a menu of its own hands its context-menu
// message on to the dialog.
LRESULT CALLBACK EditSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
extern const KindHandlers MENUBAR_HANDLERS, MENUITEM_HANDLERS;
// --- Report view (dialog_v6_report.cpp) ---
// The creator of REPORTVIEW controls and the kind's handlers.
int CreateReportView(DialogRecord *d, int index, HWND dialog);
extern const KindHandlers REPORT_VIEW_HANDLERS;
// Applies the report-view style bits a style request added or removed to the list view.
void ApplyReportStyleChange(ControlRecord *c, bool add, uint32_t bits);
// Loaders: 1, or 0 with the error number set and reported with the context (the variable's or the
// file's name). The variable loader answers 0 without an error when the variable does not exist or
// holds an array without elements. Rows loaded before an error stay.
int LoadReportFromArray(BDS *ctx, HWND w, ControlRecord *c, const char *context, const void *value);
int LoadReportFromVariable(BDS *ctx, HWND w, ControlRecord *c, const char *name);
int LoadReportFromValue(BDS *ctx, HWND w, ControlRecord *c, resultants *value);
int LoadReportFromCsvFile(BDS *ctx, HWND w, ControlRecord *c, const char *file);
// A row from TAB-separated fields (0 for an empty text), or rows from an array, at the end.
int AppendReportRow(BDS *ctx, HWND w, ControlRecord *c, const std::wstring &text);
int AppendReportRows(BDS *ctx, HWND w, ControlRecord *c, resultants *value);
// Array answers into result: mode 0 all rows, 2 the selected rows; the rows whose first column
// equals one of the TAB-separated search values; the rows not unchecked. 1, or 0 with an error.
int ReadReportRows(BDS *ctx, HWND w, const ControlRecord *c, int mode, resultants *result);
int FindReportRows(BDS *ctx, HWND w, const ControlRecord *c, const std::wstring &search, resultants *result);
int GetReportCheckedRows(BDS *ctx, HWND w, const ControlRecord *c, resultants *result);
// The selected rows into the control's variable (the dialog ends).
void StoreReportSelection(BDS *ctx, HWND w, ControlRecord *c);
std::wstring GetReportHeaderText(HWND w);
int SetReportHeaderText(BDS *ctx, HWND w, const std::wstring &text);
// Widths in dialog units, or formats (0 left, 1 centred, 2 right), blank-separated.
std::string GetReportColumnValues(DialogRecord *d, HWND w, bool formats);
int SetReportColumnValues(BDS *ctx, DialogRecord *d, HWND w, bool formats, const std::wstring &text);
int AppendReportColumn(HWND w, const std::wstring &title);
// number: 1-based, 2 to the column count (else 1993).
int RemoveReportColumn(BDS *ctx, HWND w, ControlRecord *c, int32_t number);
// The first row after start whose first column equals the text, ignoring case; -1 none.
int FindReportRow(HWND w, int start, int count, const wchar_t *text);
// The row's first-column text repeated (TAB between) as often as its rank among equal texts.
std::wstring ReportRowName(HWND w, int row);
// Row-addressed requests; a row name is a TAB-separated list of first-column texts.
int ToggleReportSelection(HWND w, const std::wstring &name);
int EnsureReportRowVisible(HWND w, const std::wstring &name);
int RemoveReportRow(HWND w, const std::wstring &name);
// 1 when the named row is checked (after toggling it with toggle); 0 without check boxes.
int ReportRowCheck(HWND w, bool toggle, const std::wstring &name);
// Sorts by the column with the control's direction: 1, or 0 with 3096 or 1990.
int SortReport(BDS *ctx, HWND w, ControlRecord *c, int column);

// --- Spinners (dialog_v6_values.cpp) ---
// The variable's text (up to 8191 characters); false when it does not exist. tooLong tells that
// the text filled the buffer (it may have been cut).
bool ReadVariableText(BDS *ctx, const char *name, std::string &out, bool *tooLong);
int CreateSpinner(DialogRecord *d, int index, HWND dialog);
extern const KindHandlers SPINNER_HANDLERS;
// The range text of a spinner's variable, "minimum|maximum|step" (fields may be missing):
// 0 with the range, or the error number (3962 a field that is no integer, 3964 a range the
// up-down control cannot hold).
struct SpinnerRange {
  int32_t minimum = -16383, maximum = 16383, step = 1;
};
uint16_t ParseSpinnerRange(const char *text, SpinnerRange *range);
// Moves a spinner: the edit box takes the rectangle (dialog pixels), the up-down control its right
// edge. Inside a resize callback the moves join the dialog's batch.
void PlaceSpinner(DialogRecord *d, ControlRecord *c, int x, int y, int width, int height);
// After a batch of moves: the spinners moved in it attach their edit boxes again.
void AttachMovedSpinners(DialogRecord *d);
constexpr uint32_t STATE_ATTACH_PENDING = 1;   // a spinner moved in a batch, its edit box not attached yet
// A style change of a spinner applied to its edit box as well.
void ApplySpinnerEditStyle(const ControlRecord *c, bool add, uint32_t bits);

// --- Calendars and date-time pickers (dialog_v6_dates.cpp) ---
int CreateCalendar(DialogRecord *d, int index, HWND dialog);
int CreateDateTime(DialogRecord *d, int index, HWND dialog);
extern const KindHandlers CALENDAR_HANDLERS, DATETIME_HANDLERS;
// Initialises common-control classes once per dialog; 0 with 3960 when the system cannot.
int InitDialogCommonControls(BDS *ctx, DialogRecord *d, DWORD classes);
// Sets a CALENDAR's or DATETIME's value and range from "value|minimum|maximum" (each part may be
// empty): 1, or 0 with 3977 (a part that is no date-time, or one the control refuses) or 1425.
int SetDateControlRange(BDS *ctx, ControlRecord *c, const char *text);
// The ideal size of a DATETIME for its format: 1 with the size, 0 when it cannot be measured.
int FormatDateForControl(BDS *ctx, const ControlRecord *c, HWND window, SIZE *size);
// Splits a display format into its date picture and its time picture (h, H, m, s, t outside quotes).
void SplitDateTimeFormat(const std::wstring &format, std::wstring &datePicture, std::wstring &timePicture);
// --- Hosted COM controls (dialog_v6_comcontrol.cpp) ---
constexpr uint32_t CS_SCRIPTS_ALLOWED = 0x4000;   // COMCONTROL: scripts of a hosted page may run
int CreateComControl(DialogRecord *d, int index, HWND dialog);
// Freezes (true) or thaws the events of the dialog's hosted controls while script code runs.
void NotifyComControls(DialogRecord *d, bool freeze);
// Sends a keyboard or mouse message as WM_FORWARDMSG to the dialog's direct child that holds the
// focus: true when a hosted control took it (the loop then does nothing more with it).
bool ForwardToHostedControl(HWND dialog, MSG *message);
// The DialogObject requests (1 bind an event, 2 unbind it, 3 the control's object, 4 a picture
// object; first and second are the optional arguments): the result cell is set, errors reported.
void ComControlObjectRequest(BDS *ctx, DialogRecord *d, HWND dialog, const resultants *control, uint32_t request,
                             resultants *first, resultants *second, resultants *result);
// Style bit 0x4000 added or removed: the hosted page's scripts allowed or not; 1, 0 without host.
int SetComControlScripts(const ControlRecord *c, bool allow);
// The control's background colour changed: the hosted control's ambient colour follows it.
void ComControlColourChanged(const ControlRecord *c);
