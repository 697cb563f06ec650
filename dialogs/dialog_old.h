// What the text-grid dialogs (DialogBox) and the 4.0/5.0 template dialogs share: the control
// table, the file masks and the file-list routines. The state lives on the process heap while a
// dialog runs, hung off the context's OldDialogState; a dialog run inside another one's lifetime
// gets a state of its own and gives the outer one back when it ends.
#pragma once
#include "engine/context.h"
#include "engine/scopes.h"

constexpr int OLD_CONTROL_MAX = 101;
constexpr int OLD_NAME_MAX = 29;       // characters of a control's variable name
constexpr int8_t OLD_NO_LINK = -100;
constexpr int OLD_MASK_SIZE = 2050;
constexpr int OLD_TEXT_SIZE = 2050;    // an edit's text and a caption: 2049 characters
constexpr int GRID_ROWS = 21, GRID_COLUMNS = 60;

// Control kinds: the template keywords of the 4.0/5.0 form in this order; the grid form uses 0-5.
enum OldKind : uint8_t {
  OLD_STATIC, OLD_EDIT, OLD_RADIO, OLD_CHECK, OLD_VARY, OLD_FILELIST, OLD_PUSH, OLD_ITEMBOX,
};

struct DialogBoxControl {
  char name[31];
  int8_t linkA;      // edit: its file list; file list: its directory label
  uint8_t kind;
  int8_t linkB;      // file list: its file-name edit
  int16_t value;     // template: the value (sign-extended 8 bits) or a list's height in pixels;
                     // grid: the value character, for a file list "0" plus its rows
  int16_t x, y, width;   // template: pixels; grid: start column, row and length in cells
};

struct GridMetrics {
  uint16_t bx, controlHeight, rowPitch, topMargin, cyBorder, cyCaption;
  int32_t width;     // columns
  int32_t lastRow;   // index from 0; -1 for a file without text
};

struct OldDialogState {
  DialogBoxControl controls[OLD_CONTROL_MAX];
  int count;
  int bx, by;                    // dialog base units
  uint16_t controlHeight;
  HFONT font;                    // the font of a template dialog's controls, or none
  HWND focus;                    // the control that has the focus when the dialog is active
  char mask[OLD_MASK_SIZE];      // the current file mask
  char previousMask[OLD_MASK_SIZE];
  char grid[GRID_ROWS][GRID_COLUMNS + 1];
  GridMetrics metrics;
  bool gridForm;                 // a DialogBox grid, else a template
  uint16_t scope;                // the variable scope of the script that opened the dialog
  OldDialogState *outer;
};

// Makes a fresh state the context's current one; false with 3096 when it cannot be had.
bool EnterOldDialog(BDS *ctx);
// Frees the current state and makes the outer one current again.
void LeaveOldDialog(BDS *ctx);
inline OldDialogState *OldState(BDS *ctx) { return static_cast<OldDialogState *>(ctx->OldDialogState); }

// The window id of control i: a template push button of value 1 is 1 and of value 0 is 2.
int OldControlId(const OldDialogState *st, int i);
// Index of the control with this id, or -1.
int OldControlIndex(const OldDialogState *st, int id);

// Fills the list with the files matching the mask (its directory part becomes the current
// directory and is cut from the text, which keeps the file pattern), the subdirectories as
// "[name]", "[..]" below a drive root and the drives as "[-x-]"; the label, when given, shows the
// current directory. mask is a buffer of OLD_MASK_SIZE bytes. Nonzero when the path was valid.
int FillDirListBox2(BDS *ctx, HWND dialog, char *mask, int listId, int labelId, UINT flags);
// The selected entry: a drive gives "x:", a directory "name\" (answer 1), a file its name
// (answer 0); no selection answers 0 and leaves out untouched.
int GetDirListSelection2(HWND dialog, char *out, int size, int listId);
// The grid engine's pair: the system's own directory list and selection.
int FillDirListBox(BDS *ctx, HWND dialog, char *mask, int listId, int labelId, UINT flags);
int GetDirListSelection(HWND dialog, char *out, int size, int listId);
// Fills file list i with the current mask; on a bad path with "*.*" (both masks, the edit too).
void FillFileListControl(BDS *ctx, HWND dialog, int i);
// A selection change or double click in file list i: directories are entered, file names shown.
void FileListNotify(BDS *ctx, HWND dialog, int i, int code);
// Stores file list i's value into its variable; false when the dialog must stay open (a new mask
// was typed, a directory was chosen, or a file is required and none was chosen).
bool StoreFileListValue(BDS *ctx, HWND dialog, int i);
// Variable names of controls compare without regard to case.
inline bool SameName(const char *a, const char *b) { return !_stricmp(a, b); }
inline bool IsChecked(HWND dialog, int id) { return SendDlgItemMessageA(dialog, id, BM_GETCHECK, 0, 0) == BST_CHECKED; }
// A click or notification of control i that leaves the dialog open: a radio button is checked and
// the others of its variable unchecked, a check box toggles, a file list follows its selection.
void OldControlCommand(BDS *ctx, HWND dialog, int i, int code);
// Cancel: DialogResult 0, the window destroyed, nothing stored.
void CancelOldDialog(BDS *ctx, HWND dialog);
// The style of a file list, and its links: a vary text of its variable becomes its directory label
// (link A), an edit of its variable its file-name edit (link B).
constexpr DWORD FILE_LIST_STYLE = WS_GROUP | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_SORT;
void LinkFileList(OldDialogState *st, int i);
// Stores the value of control i when it is an edit (not a file list's) or a file list, as both
// engines do; false when a file list keeps the dialog open.
bool StoreEditOrFileList(BDS *ctx, HWND dialog, int i);
// 1 when the window is a BUTTON of type BS_PUSHBUTTON or BS_DEFPUSHBUTTON.
int IsPushButtonWindow(HWND window);

// The context of a dialog window: its handle sits in the extra bytes at offset 30.
constexpr int OLD_CONTEXT_OFFSET = 30;
// Runs the modal loop of a dialog window until it is gone; false when TerminateFlag ended it (the
// window is then destroyed too). A quit message the window's end posted is taken from the queue.
bool RunOldDialogLoop(BDS *ctx, HWND window);
// Takes a pending quit message from the thread's queue.
void DropQuitMessage();

// One message of a dialog window: the context locked, the window's own state current (a dialog
// opened by a callback while another runs has a state of its own), and the variables those of the
// script that opened the dialog even when a callback function of the script is running. ctx is
// null for messages before WM_CREATE and for windows whose dialog has ended.
class OldDialogMessage {
 public:
  OldDialogMessage(HWND w, UINT m, LPARAM lp);
  ~OldDialogMessage();
  OldDialogMessage(const OldDialogMessage &) = delete;
  OldDialogMessage &operator=(const OldDialogMessage &) = delete;
  BDS *ctx = nullptr;

 private:
  HGLOBAL handle_ = nullptr;
  void *savedState_ = nullptr;
  TableVisit visit_;
};

// The 4.0/5.0 template engine's parts (the engine itself: DialogRunV5 in dialog_engines.h).
void ReadControlDefsV5(BDS *ctx, HWND dialog);
void CreateDialogControlsV5(BDS *ctx, HWND dialog);
void GetControlTextV5(BDS *ctx, int i, char *out, size_t size);
LRESULT TemplateDialogProc(HWND w, UINT m, WPARAM wp, LPARAM lp);

// The grid engine's parts (DialogBoxGrid itself: dialogs.h).
void ParseGridControl(BDS *ctx, int length, int endColumn, int row);
void CreateGridControls(BDS *ctx, HWND dialog);
LRESULT GridDialogProc(HWND w, UINT m, WPARAM wp, LPARAM lp);
