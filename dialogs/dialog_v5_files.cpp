// The parts the text-grid and the 4.0/5.0 template dialogs share: their state, the modal loop and
// the file list with its directory label and file-name edit.
#include <cstdio>
#include <cstring>
#include <new>

#include "builtins/files/file_lists.h"
#include "builtins/files/locate.h"
#include "builtins/files/long_paths.h"
#include "dialogs/dialog_old.h"
#include "engine/error_numbers.h"
#include "engine/variables.h"

// Keeps one state record for each running dialog on a chain that starts at the context:
// EnterOldDialog pushes a record, LeaveOldDialog pops it, and the functions between read the top
// one through OldState. While a window handles a message, an OldDialogMessage object puts that
// window's own state and variable scope in place. Controls are known by their index in
// st->controls, which OldControlId turns into a window id. A file list is first filled by
// FillFileListControl, follows clicks through FileListNotify and is settled by StoreFileListValue.
// These share the mask in the state and the current directory of the process, which DlgDirListA
// changes.
bool EnterOldDialog(BDS *ctx) {
  auto *st = new (std::nothrow) OldDialogState();
  if (!st) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return false;
  }
  st->outer = OldState(ctx);
  st->scope = ctx->CurrentScope;
  ctx->OldDialogState = st;
  return true;
}

// Pops only the innermost state, so calls must pair with EnterOldDialog in reverse order. With no
// state on the chain it does nothing.
void LeaveOldDialog(BDS *ctx) {
  OldDialogState *st = OldState(ctx);
  if (!st) return;
  ctx->OldDialogState = st->outer;
  delete st;
}

// Ids are the index plus 100, so control 3 is 103. In the template form, push buttons with value 1
// or 0 get IDOK or IDCANCEL instead, the ids IsDialogMessageA sends for Enter and Esc.
int OldControlId(const OldDialogState *st, int i) {
  const DialogBoxControl &c = st->controls[i];
  if (!st->gridForm && c.kind == OLD_PUSH) {
    if (c.value == 1) return IDOK;
    if (c.value == 0) return IDCANCEL;
  }
  return i + 100;
}

// Searches instead of subtracting 100, because IDOK and IDCANCEL carry no index. If two buttons
// share such an id the first one wins; an unknown id gives -1.
int OldControlIndex(const OldDialogState *st, int id) {
  for (int i = 0; i < st->count; ++i)
    if (OldControlId(st, i) == id) return i;
  return -1;
}

int IsPushButtonWindow(HWND window) {
  char cls[16];
  if (!GetClassNameA(window, cls, sizeof cls) || _stricmp(cls, "BUTTON")) return 0;
  // The button type is a number in the low style bits, not a set of flags, so it is masked out and
  // compared whole. An owner-drawn button therefore answers 0.
  LONG type = GetWindowLongA(window, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON;
}

void DropQuitMessage() {
  MSG m;
  // PeekMessageA returns at once when no quit message is waiting, so this can be called whether or
  // not one was posted.
  PeekMessageA(&m, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
}

// The loop watches the window rather than waiting for the quit message alone: a callback function
// of the script may end the dialog, and the statement pump of that function takes the message.
bool RunOldDialogLoop(BDS *ctx, HWND window) {
  MSG m;
  bool ended = true;
  while (IsWindow(window)) {
    if (ctx->TerminateFlag) {
      ended = false;
      break;
    }
    BOOL got = GetMessageA(&m, nullptr, 0, 0);
    if (got == 0 || got == -1) break;
    // Tested a second time because GetMessageA can wait long and runs window procedures for sent
    // messages meanwhile, so the flag may have changed since the top of the loop.
    if (ctx->TerminateFlag) {
      ended = false;
      break;
    }
    // A message used for keyboard navigation is already dispatched; handling it again below would
    // deliver it twice.
    if (IsDialogMessageA(window, &m)) continue;
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
  // The window still exists here after a stop, a quit message or a failed GetMessageA.
  if (IsWindow(window)) DestroyWindow(window);
  // A quit message left in the queue would end the loop of an outer dialog as well.
  DropQuitMessage();
  // False only when TerminateFlag stopped the loop; a quit message or a failed read still counts
  // as ended.
  return ended;
}

OldDialogMessage::OldDialogMessage(HWND w, UINT m, LPARAM lp) {
  if (m == WM_CREATE) {
    // The create parameter is a memory handle to the context, not a pointer. It is kept in the
    // window so that later messages can lock the context again.
    auto *cs = reinterpret_cast<CREATESTRUCTA *>(lp);
    SetWindowLongPtrA(w, OLD_CONTEXT_OFFSET, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  handle_ = reinterpret_cast<HGLOBAL>(GetWindowLongPtrA(w, OLD_CONTEXT_OFFSET));
  BDS *c = handle_ ? LockContext(handle_) : nullptr;
  if (!c) return;
  // The state on top at creation is bound to the window for its lifetime, so later messages find
  // it even when another dialog is on top.
  if (m == WM_CREATE) SetWindowLongPtrA(w, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(c->OldDialogState));
  void *state = reinterpret_cast<void *>(GetWindowLongPtrA(w, GWLP_USERDATA));
  if (!state) {
    // ctx has not been set yet, so the destructor would not release this lock.
    UnlockContext(handle_);
    return;
  }
  ctx = c;
  // The previous top is kept for the destructor: an outer dialog can get messages, such as
  // painting, while an inner one is the current state.
  savedState_ = ctx->OldDialogState;
  ctx->OldDialogState = state;
  uint16_t scope = static_cast<OldDialogState *>(state)->scope;
  if (ctx->CurrentScope != scope) visit_.Enter(ctx, scope);
}

OldDialogMessage::~OldDialogMessage() {
  if (!ctx) return;
  // Undone in reverse order of the constructor. The lock goes last because the two steps before it
  // still use the context.
  if (visit_.switched) visit_.Leave(ctx);
  ctx->OldDialogState = savedState_;
  UnlockContext(handle_);
}

namespace {

bool Hidden(const WIN32_FIND_DATAA &f) {
  return (f.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

void AddDrives(HWND list) {
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    char root[4] = {letter, ':', '\\', 0};
    UINT type = GetDriveTypeA(root);
    // Letters without a drive are passed over. The rest become entries such as "[-c-]", the form
    // GetDirListSelection2 recognises.
    if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) continue;
    char entry[8];
    snprintf(entry, sizeof entry, "[-%c-]", letter);
    // LB_INSERTSTRING with -1 appends without sorting, so the drives stay below the files and
    // directories even in a sorted list.
    SendMessageA(list, LB_INSERTSTRING, WPARAM(-1), LPARAM(entry));
  }
}

void ShowDirectory(BDS *ctx, HWND dialog, int labelId) {
  char dir[MAX_PATH], longForm[OLD_MASK_SIZE];
  DWORD n = GetCurrentDirectoryA(sizeof dir, dir);
  if (!n || n >= sizeof dir) dir[0] = 0;
  int got = ExpandLongFileNameA(ctx, dir, longForm, sizeof longForm);
  // If the long form cannot be had or does not fit, the label shows the directory as Windows
  // reported it.
  if (got <= 0 || got >= int(sizeof longForm)) lstrcpynA(longForm, dir, sizeof longForm);
  // A failed expansion only affects the label and must not reach the script as an error.
  ctx->ErrorNumber = 0;
  SetDlgItemTextA(dialog, labelId, longForm);
}

// The part of a typed text after its last "\", "/" or ":" without blanks; "*.*" when empty.
void MaskPart(const char *text, char *out, size_t size) {
  // "c:\docs\*.txt" gives "*.txt", "c:" gives "*.*", and blanks inside the name are dropped as
  // well, so "a b.txt" gives "ab.txt".
  const char *p = text;
  for (const char *q = text; *q; ++q)
    if (*q == '\\' || *q == '/' || *q == ':') p = q + 1;
  size_t n = 0;
  for (; *p && n + 1 < size; ++p)
    if (*p != ' ') out[n++] = *p;
  out[n] = 0;
  if (!n) lstrcpynA(out, "*.*", int(size));
}

bool HasWildcard(const char *text) { return strchr(text, '*') || strchr(text, '?'); }

// The mask is also written to: DlgDirListA cuts the drive and directory off it, and an empty one
// becomes "*.*". Callers must pass a writable buffer of OLD_MASK_SIZE.
int Fill(BDS *ctx, HWND dialog, char *mask, int listId, int labelId) {
  const UINT flags = DDL_DRIVES | DDL_DIRECTORY;
  return OldState(ctx)->gridForm ? FillDirListBox(ctx, dialog, mask, listId, labelId, flags)
                                 : FillDirListBox2(ctx, dialog, mask, listId, labelId, flags);
}

// Answers 1 for a directory or drive and 0 for a file or no selection. Callers preset out to "" to
// tell the last two apart.
int Selection(BDS *ctx, HWND dialog, char *out, int size, int listId) {
  return OldState(ctx)->gridForm ? GetDirListSelection(dialog, out, size, listId)
                                 : GetDirListSelection2(dialog, out, size, listId);
}

// Zero stands for "no such control"; OldControlId does not give it to any control.
int LinkId(const OldDialogState *st, int link) { return link == OLD_NO_LINK ? 0 : OldControlId(st, link); }

// The selected directory or drive entered: the edit shows the mask and the list is filled anew.
void EnterSelection(BDS *ctx, HWND dialog, int i, const char *selection) {
  OldDialogState *st = OldState(ctx);
  const DialogBoxControl &c = st->controls[i];
  char path[OLD_MASK_SIZE];
  // The selection already ends in "\" or ":", so "docs\" and "*.txt" join to "docs\*.txt", and
  // "d:" gives "d:*.txt".
  snprintf(path, sizeof path, "%s%s", selection, st->mask);
  if (c.linkB != OLD_NO_LINK) SetDlgItemTextA(dialog, LinkId(st, c.linkB), st->mask);
  Fill(ctx, dialog, path, OldControlId(st, i), LinkId(st, c.linkA));
}

// A typed text with a wildcard (or an empty one) becomes the new mask; the list is filled from it.
void TakeNewMask(BDS *ctx, HWND dialog, int i, const char *typed) {
  OldDialogState *st = OldState(ctx);
  const DialogBoxControl &c = st->controls[i];
  MaskPart(typed, st->mask, sizeof st->mask);
  // The grid form keeps the whole typed text as the previous mask.
  lstrcpynA(st->previousMask, st->gridForm && HasWildcard(typed) ? typed : st->mask, sizeof st->previousMask);
  if (c.linkB != OLD_NO_LINK) SetDlgItemTextA(dialog, LinkId(st, c.linkB), st->mask);
  // Fill gets a copy with the directory part still in it, so "c:\docs\*.txt" moves to c:\docs
  // while the stored mask is just "*.txt".
  char path[OLD_MASK_SIZE];
  lstrcpynA(path, typed, sizeof path);
  Fill(ctx, dialog, path, OldControlId(st, i), LinkId(st, c.linkA));
}

void SetVarText(BDS *ctx, const char *name, const char *text) { SetVarByName(ctx, name, text, 0, TF_ANSI); }

}  // namespace

int FillDirListBox2(BDS *ctx, HWND dialog, char *mask, int listId, int labelId, UINT flags) {
  if (!mask[0]) lstrcpynA(mask, "*.*", OLD_MASK_SIZE);
  // Called with list id 0, so it puts nothing into the list. It is needed for its side effects: it
  // makes the directory in the mask current and leaves only the file part in the mask, which the
  // searches below rely on.
  int ok = DlgDirListA(dialog, mask, 0, 0, flags);
  HWND list = GetDlgItem(dialog, listId);
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  bool all = IsMatchAllMaskA(ctx, mask) || ctx->FileMaskMode == 1;
  WIN32_FIND_DATAA f;
  HANDLE find = FindFirstFileA(mask, &f);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      if (Hidden(f) && !ctx->ShowHiddenFiles) continue;
      // FindFirstFileA also matches short 8.3 names, so "*.htm" can return "page.html"; names are
      // therefore checked again unless the mask takes everything or FileMaskMode is 1.
      if (!all && !MatchFileSpecA(ctx, f.cFileName, mask)) continue;
      SendMessageA(list, LB_ADDSTRING, 0, LPARAM(f.cFileName));
    } while (FindNextFileA(find, &f));
    FindClose(find);
  }
  // Directories come from a second search over "*.*", so a mask such as "*.txt" does not hide
  // them.
  find = FindFirstFileA("*.*", &f);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!(f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
      if (!strcmp(f.cFileName, ".") || !strcmp(f.cFileName, "..")) continue;
      if (Hidden(f) && !ctx->ShowHiddenFiles) continue;
      char entry[MAX_PATH + 3];
      snprintf(entry, sizeof entry, "[%s]", f.cFileName);
      SendMessageA(list, LB_ADDSTRING, 0, LPARAM(entry));
    } while (FindNextFileA(find, &f));
    FindClose(find);
  }
  char dir[MAX_PATH];
  DWORD n = GetCurrentDirectoryA(sizeof dir, dir);
  // A drive root is exactly three characters, as in "c:\". There is no parent to go to, so "[..]"
  // is left out.
  bool root = n == 3 && dir[1] == ':' && dir[2] == '\\';
  if (!root) SendMessageA(list, LB_ADDSTRING, 0, LPARAM("[..]"));
  if (flags & DDL_DRIVES) AddDrives(list);
  if (labelId) ShowDirectory(ctx, dialog, labelId);
  return ok;
}

int GetDirListSelection2(HWND dialog, char *out, int size, int listId) {
  HWND list = GetDlgItem(dialog, listId);
  LRESULT sel = SendMessageA(list, LB_GETCURSEL, 0, 0);
  if (sel == LB_ERR) return 0;
  LRESULT len = SendMessageA(list, LB_GETTEXTLEN, WPARAM(sel), 0);
  // An entry of OLD_MASK_SIZE characters or more would leave no room for the terminator in the
  // buffer.
  if (len == LB_ERR || len >= OLD_MASK_SIZE) return 0;
  char entry[OLD_MASK_SIZE];
  SendMessageA(list, LB_GETTEXT, WPARAM(sel), LPARAM(entry));
  char text[OLD_MASK_SIZE];
  int answer = 1;
  // Drives are tested first, because "[-c-]" would also pass the directory test below. The results
  // are "c:" for "[-c-]", "docs\" for "[docs]" and "..\" for "[..]".
  if (len == 5 && entry[0] == '[' && entry[1] == '-' && entry[3] == '-' && entry[4] == ']') {
    snprintf(text, sizeof text, "%c:", entry[2]);
  } else if (len >= 2 && entry[0] == '[' && entry[len - 1] == ']') {
    snprintf(text, sizeof text, "%.*s\\", int(len - 2), entry + 1);
  } else {
    lstrcpynA(text, entry, sizeof text);
    answer = 0;
  }
  // out is written only if the text fits with its terminator; otherwise it keeps what the caller
  // put there.
  if (int(strlen(text)) < size) strcpy(out, text);
  return answer;
}

int FillDirListBox(BDS *ctx, HWND dialog, char *mask, int listId, int labelId, UINT flags) {
  if (!mask[0]) lstrcpynA(mask, "*.*", OLD_MASK_SIZE);
  int ok = DlgDirListA(dialog, mask, listId, labelId, flags);
  // DlgDirListA has already written the label; it is written again with the long form of the
  // directory.
  if (ok && labelId) ShowDirectory(ctx, dialog, labelId);
  return ok;
}

int GetDirListSelection(HWND dialog, char *out, int size, int listId) {
  return DlgDirSelectExA(dialog, out, size, listId) ? 1 : 0;
}

void FillFileListControl(BDS *ctx, HWND dialog, int i) {
  OldDialogState *st = OldState(ctx);
  const DialogBoxControl &c = st->controls[i];
  // The stored mask itself is passed, so a directory in it is entered once and then cut off. If
  // this fails, the list falls back to "*.*" in the current directory and the linked edit shows
  // that.
  if (Fill(ctx, dialog, st->mask, OldControlId(st, i), LinkId(st, c.linkA))) return;
  lstrcpynA(st->mask, "*.*", sizeof st->mask);
  lstrcpynA(st->previousMask, "*.*", sizeof st->previousMask);
  Fill(ctx, dialog, st->mask, OldControlId(st, i), LinkId(st, c.linkA));
  if (c.linkB != OLD_NO_LINK) SetDlgItemTextA(dialog, LinkId(st, c.linkB), "*.*");
}

void FileListNotify(BDS *ctx, HWND dialog, int i, int code) {
  OldDialogState *st = OldState(ctx);
  const DialogBoxControl &c = st->controls[i];
  char selection[OLD_MASK_SIZE] = "";
  if (Selection(ctx, dialog, selection, sizeof selection, OldControlId(st, i))) {
    if (code == LBN_DBLCLK) {
      EnterSelection(ctx, dialog, i, selection);
    } else if (c.linkB != OLD_NO_LINK) {
      char path[OLD_MASK_SIZE];
      // A single click only previews the move: the edit shows, for example, "docs\*.txt", and the
      // directory is entered on a double click.
      snprintf(path, sizeof path, "%s%s", selection, st->mask);
      SetDlgItemTextA(dialog, LinkId(st, c.linkB), path);
    }
  } else if (selection[0] && c.linkB != OLD_NO_LINK) {
    SetDlgItemTextA(dialog, LinkId(st, c.linkB), selection);
  }
}

// True lets the dialog close, false keeps it open because the list was filled anew or a file is
// still required. The linked edit is looked at first, then the selection in the list.
bool StoreFileListValue(BDS *ctx, HWND dialog, int i) {
  OldDialogState *st = OldState(ctx);
  const DialogBoxControl &c = st->controls[i];
  if (c.linkB != OLD_NO_LINK) {
    char typed[OLD_MASK_SIZE] = "";
    GetDlgItemTextA(dialog, LinkId(st, c.linkB), typed, sizeof typed);
    bool selectionDecides = false;
    if (HasWildcard(typed)) {
      // An unchanged mask means nothing new was typed, so the list's selection counts. When
      // RequireFileSelection is set, a mask only refills the list.
      selectionDecides = ctx->RequireFileSelection == 0 && !strcmp(typed, st->previousMask);
    } else if (typed[0]) {
      // A plain name is stored as typed, without a test that the file exists, since it may name a
      // new file.
      SetVarText(ctx, c.name, typed);
      return true;
    } else {
      selectionDecides = ctx->RequireFileSelection == 0;
    }
    if (!selectionDecides) {
      TakeNewMask(ctx, dialog, i, typed);
      return false;
    }
  }
  char selection[OLD_MASK_SIZE] = "";
  if (Selection(ctx, dialog, selection, sizeof selection, OldControlId(st, i))) {
    // Accepting the dialog on a directory or drive enters it, as a double click does.
    EnterSelection(ctx, dialog, i, selection);
    return false;
  }
  if (selection[0] && FileExistA(ctx, selection, 0)) {
    SetVarText(ctx, c.name, selection);
    return true;
  }
  // The variable gets this marker even when the dialog then stays open.
  SetVarText(ctx, c.name, "NOFILESELECTED");
  return !ctx->RequireFileSelection;
}

void OldControlCommand(BDS *ctx, HWND dialog, int i, int code) {
  OldDialogState *st = OldState(ctx);
  const DialogBoxControl &c = st->controls[i];
  int id = OldControlId(st, i);
  switch (c.kind) {
    case OLD_RADIO:
      // Radio buttons with the same variable name form a group. The marks of the whole group are
      // set here, so exactly the clicked one ends up checked.
      for (int j = 0; j < st->count; ++j)
        if (st->controls[j].kind == OLD_RADIO && SameName(st->controls[j].name, c.name))
          SendDlgItemMessageA(dialog, OldControlId(st, j), BM_SETCHECK, j == i ? BST_CHECKED : BST_UNCHECKED, 0);
      break;
    case OLD_CHECK:
      SendDlgItemMessageA(dialog, id, BM_SETCHECK, IsChecked(dialog, id) ? BST_UNCHECKED : BST_CHECKED, 0);
      break;
    case OLD_FILELIST:
      if (code == LBN_SELCHANGE || code == LBN_DBLCLK) FileListNotify(ctx, dialog, i, code);
      break;
    default:
      break;
  }
}

void CancelOldDialog(BDS *ctx, HWND dialog) {
  // Set before the window goes, so the result is already in place for whatever its destruction
  // triggers.
  ctx->DialogResult = 0;
  DestroyWindow(dialog);
}

bool StoreEditOrFileList(BDS *ctx, HWND dialog, int i) {
  OldDialogState *st = OldState(ctx);
  const DialogBoxControl &c = st->controls[i];
  if (c.kind == OLD_FILELIST) return StoreFileListValue(ctx, dialog, i);
  // Only edits without a link are stored here; the edit that belongs to a file list is read by
  // StoreFileListValue. Other kinds fall through and answer true.
  if (c.kind == OLD_EDIT && c.linkA == OLD_NO_LINK) {
    char text[OLD_TEXT_SIZE];
    GetDlgItemTextA(dialog, OldControlId(st, i), text, sizeof text);
    SetVarText(ctx, c.name, text);
  }
  return true;
}

// Partners are found by sharing the list's variable name: linkA becomes the directory label and
// linkB the file-name edit. With several candidates the last one wins. Links are stored as int8_t,
// so indexes must stay within 127.
void LinkFileList(OldDialogState *st, int i) {
  DialogBoxControl &c = st->controls[i];
  for (int j = 0; j < st->count; ++j) {
    if (!SameName(st->controls[j].name, c.name)) continue;
    if (st->controls[j].kind == OLD_VARY) c.linkA = int8_t(j);
    if (st->controls[j].kind == OLD_EDIT) c.linkB = int8_t(j);
  }
}
