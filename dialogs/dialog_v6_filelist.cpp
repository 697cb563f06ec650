// The file list of the 6.x dialogs: the files of the current directory that match the mask, its
// subdirectories, the parent and the drives; its directory label (a VARYTEXT of its variable) and
// its file-name edit (an EDITBOX or MULTILINEBOX of its variable). Walking the list changes the
// process's current directory.
#include <cstring>
#include <string>

#include "builtins/files/file_lists.h"
#include "builtins/files/locate.h"
#include "builtins/files/long_paths.h"
#include "dialogs/dialog_v6.h"
#include "engine/error_numbers.h"
#include "engine/variables.h"

namespace {

constexpr UINT FILE_LIST_FLAGS = DDL_DRIVES | DDL_DIRECTORY;

// A mask longer than the mask buffer is cut to it.
std::wstring Bounded(const std::wstring &text) {
  return text.size() > FILE_MASK_MAX ? text.substr(0, FILE_MASK_MAX) : text;
}

bool Hidden(DWORD attributes) { return (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0; }

std::wstring CurrentDirectory() {
  wchar_t dir[FILE_MASK_MAX + 1];
  const DWORD n = GetCurrentDirectoryW(FILE_MASK_MAX + 1, dir);
  return n && n <= FILE_MASK_MAX ? std::wstring(dir, n) : std::wstring();
}

void ShowDirectory(BDS *ctx, HWND dialog, int labelId) {
  const std::wstring dir = CurrentDirectory();
  wchar_t longForm[FILE_MASK_MAX + 1] = {};
  const uint16_t kept = ctx->ErrorNumber;
  const int n = dir.empty() ? 0 : LongFileNameW(ctx, dir.c_str(), longForm, FILE_MASK_MAX + 1);
  ctx->ErrorNumber = kept;   // a name that has no long form shows as it is
  SetDlgItemTextW(dialog, labelId, n > 0 && n <= int(FILE_MASK_MAX) ? longForm : dir.c_str());
}

// The mask's path read from the variable once: by the list's creator or by its edit's, whichever
// comes first.
void ReadFileMask(DialogRecord *d, const ControlRecord *list) {
  if (d->fileMaskRead) return;
  std::wstring text;
  if (!VariableToDisplayText(d->ctx, list->variable, text)) {
    text.clear();
    SetVarByName(d->ctx, list->variable, L"", 0, TF_WIDE);
  }
  text = Bounded(text);
  if (text.empty()) text = L"*.*";
  d->fileMask = d->previousFileMask = text;
  d->fileMaskRead = true;
}

HWND LinkedWindow(HWND dialog, int32_t link) { return link == LINK_NONE ? nullptr : GetDlgItem(dialog, link + CONTROL_ID_BASE); }

int LabelId(const ControlRecord *c) { return c->linkA == LINK_NONE ? 0 : c->linkA + CONTROL_ID_BASE; }

// The directory label shows through to the dialog: its area is painted anew.
void RepaintLabel(DialogRecord *d, HWND dialog, const ControlRecord *c) {
  if (c->linkA == LINK_NONE) return;
  const ControlRecord *label = d->controls[size_t(c->linkA)];
  if (label->backColor == CLR_INVALID) RepaintUnder(dialog, label);
}

// The list filled with the current mask; a path that does not exist gives "*.*" here.
void FillWithCurrentMask(BDS *ctx, DialogRecord *d, HWND dialog, int index) {
  const ControlRecord *c = d->controls[size_t(index)];
  const int id = index + CONTROL_ID_BASE;
  if (FillFileListBox(ctx, dialog, d->fileMask, id, LabelId(c), FILE_LIST_FLAGS)) return;
  d->fileMask = d->previousFileMask = L"*.*";
  FillFileListBox(ctx, dialog, d->fileMask, id, LabelId(c), FILE_LIST_FLAGS);
  if (HWND edit = LinkedWindow(dialog, c->linkB)) SetWindowTextW(edit, L"*.*");
}

// A directory or drive entry followed by the current mask; false when that does not fit a mask.
bool EntryPath(const DialogRecord *d, const std::wstring &entry, std::wstring &path) {
  if (entry.size() + d->fileMask.size() > FILE_MASK_MAX) return false;
  path = entry + d->fileMask;
  return true;
}

// Enters the directory of the path: the edit shows the mask, the list the directory's entries.
void EnterPath(BDS *ctx, DialogRecord *d, HWND dialog, int index, std::wstring path) {
  const ControlRecord *c = d->controls[size_t(index)];
  if (HWND edit = LinkedWindow(dialog, c->linkB)) SetWindowTextW(edit, d->fileMask.c_str());
  FillFileListBox(ctx, dialog, path, index + CONTROL_ID_BASE, LabelId(c), FILE_LIST_FLAGS);
  RepaintLabel(d, dialog, c);
}

void Navigate(DialogRecord *d, HWND dialog, int index, bool doubleClick) {
  const ControlRecord *c = d->controls[size_t(index)];
  HWND edit = LinkedWindow(dialog, c->linkB);
  std::wstring entry, path;
  if (!GetFileListSelection(dialog, entry, index + CONTROL_ID_BASE)) {
    if (edit && !entry.empty()) SetWindowTextW(edit, entry.c_str());
    return;
  }
  if (!EntryPath(d, entry, path)) return;
  if (!doubleClick) {
    if (edit) SetWindowTextW(edit, path.c_str());
    return;
  }
  EnterPath(d->ctx, d, dialog, index, path);
}

// Makes the path part of the mask the current directory and leaves the file part in the mask (a
// mask that names a directory lists all of it); 0 when the path does not exist. The system's own
// directory list does the same, but turns a drive root into the drive's current directory.
int EnterMaskDirectory(std::wstring &spec) {
  if (SetCurrentDirectoryW(spec.c_str())) {
    spec = L"*.*";
    return 1;
  }
  if (spec.find_first_of(L"*?") == std::wstring::npos) {
    SetLastError(ERROR_NO_WILDCARD_CHARACTERS);
    return 0;
  }
  const size_t cut = spec.find_last_of(L"\\/:");
  if (cut == std::wstring::npos) return 1;
  // "X:\" and "\" keep their separator: they are roots, not the drive's current directory.
  const bool root = spec[cut] != L':' && (cut == 0 || (cut == 2 && spec[1] == L':'));
  const std::wstring path = spec.substr(0, root || spec[cut] == L':' ? cut + 1 : cut);
  if (!SetCurrentDirectoryW(path.c_str())) return 0;
  spec.erase(0, cut + 1);
  return 1;
}

// The part of a typed text after its last "\", "/" or ":", without blanks; "*.*" when empty.
std::wstring MaskPart(const std::wstring &typed) {
  const size_t cut = typed.find_last_of(L"\\/:");
  std::wstring mask;
  for (size_t i = cut == std::wstring::npos ? 0 : cut + 1; i < typed.size(); ++i)
    if (typed[i] != L' ') mask += typed[i];
  return mask.empty() ? std::wstring(L"*.*") : mask;
}

}  // namespace

int FillFileListBox(BDS *ctx, HWND dialog, std::wstring &mask, int listId, int labelId, UINT flags) {
  std::wstring spec = Bounded(mask.empty() ? std::wstring(L"*.*") : mask);
  const int ok = EnterMaskDirectory(spec);
  mask = spec;
  const bool all = IsMatchAllMaskW(ctx, spec.c_str()) || ctx->FileMaskMode == MASK_MODE_ALL;
  HWND list = GetDlgItem(dialog, listId);
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  WIN32_FIND_DATAW f;
  HANDLE find = FindFirstFileW(spec.c_str(), &f);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      if (Hidden(f.dwFileAttributes) && !ctx->ShowHiddenFiles) continue;
      if (!all && !MatchFileSpecW(ctx, f.cFileName, spec.c_str())) continue;
      SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(f.cFileName));
    } while (FindNextFileW(find, &f));
    FindClose(find);
  }
  find = FindFirstFileW(L"*.*", &f);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (!(f.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) continue;
      if (!wcscmp(f.cFileName, L".") || !wcscmp(f.cFileName, L"..")) continue;
      if (Hidden(f.dwFileAttributes) && !ctx->ShowHiddenFiles) continue;
      const std::wstring entry = L"[" + std::wstring(f.cFileName) + L"]";
      SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(entry.c_str()));
    } while (FindNextFileW(find, &f));
    FindClose(find);
  }
  const std::wstring dir = CurrentDirectory();
  const bool root = dir.size() == 3 && dir[1] == L':' && dir[2] == L'\\';
  if (!root) SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(L"[..]"));
  // Inserted at the end: the drives stay last in the sorted list.
  if (flags & DDL_DRIVES) {
    for (wchar_t letter = L'a'; letter <= L'z'; ++letter) {
      const wchar_t rootPath[4] = {letter, L':', L'\\', 0};
      const UINT type = GetDriveTypeW(rootPath);
      if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) continue;
      const wchar_t entry[6] = {L'[', L'-', letter, L'-', L']', 0};
      SendMessageW(list, LB_INSERTSTRING, WPARAM(-1), reinterpret_cast<LPARAM>(entry));
    }
  }
  if (labelId) ShowDirectory(ctx, dialog, labelId);
  return ok;
}

int GetFileListSelection(HWND dialog, std::wstring &out, int listId) {
  HWND list = GetDlgItem(dialog, listId);
  const LRESULT sel = SendMessageW(list, LB_GETCURSEL, 0, 0);
  std::wstring entry;
  if (sel < 0 || !ListItemText(list, false, int(sel), entry) || entry.size() > FILE_MASK_MAX) return 0;
  const size_t n = entry.size();
  if (n == 5 && entry[0] == L'[' && entry[1] == L'-' && entry[3] == L'-' && entry[4] == L']') {
    out = std::wstring(1, entry[2]) + L":";
    return 1;
  }
  if (n >= 2 && entry[0] == L'[' && entry[n - 1] == L']') {
    out = entry.substr(1, n - 2) + L"\\";
    return 1;
  }
  out = entry;
  return 0;
}

int SaveFileListSelection(BDS *ctx, HWND dialog, int listId, DialogRecord *d, ControlRecord *c) {
  const int index = listId - CONTROL_ID_BASE;
  if (HWND edit = LinkedWindow(dialog, c->linkB)) {
    const std::wstring typed = Bounded(ControlWindowText(edit));
    const bool wild = typed.find_first_of(L"*?") != std::wstring::npos;
    if (!typed.empty() && !wild) {
      SetVarByName(ctx, c->variable, typed.c_str(), 0, TF_WIDE);
      d->fileMask = CurrentDirectory();
      SetCurrentDirectoryW(d->fileMask.c_str());
      return 1;
    }
    if ((wild && typed != d->previousFileMask) || (typed.empty() && ctx->RequireFileSelection)) {
      d->fileMask = d->previousFileMask = MaskPart(typed);
      SetWindowTextW(edit, d->fileMask.c_str());
      std::wstring path = typed;
      FillFileListBox(ctx, dialog, path, listId, LabelId(c), FILE_LIST_FLAGS);
      RepaintLabel(d, dialog, c);
      return 0;
    }
  }
  std::wstring entry, text;
  int answer;
  if (GetFileListSelection(dialog, entry, listId)) {
    if (!EntryPath(d, entry, text)) text = entry;
    EnterPath(ctx, d, dialog, index, text);
    answer = 0;
  } else if (entry.empty() || FileExistW(ctx, entry.c_str(), 0) == LOCATE_NOT_FOUND) {
    text = L"NOFILESELECTED";
    answer = ctx->RequireFileSelection ? 0 : 1;
  } else {
    text = entry;
    answer = 1;
  }
  SetVarByName(ctx, c->variable, text.c_str(), 0, TF_WIDE);
  return answer;
}

int CreateFileListBox(DialogRecord *d, int index, HWND dialog) {
  ControlRecord *c = d->controls[size_t(index)];
  if (c->window) return 1;
  const DWORD style =
      WS_CHILD | WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_SORT | (c->insideGroup ? 0 : WS_GROUP);
  HWND w = MakeWindow(d, index, dialog, style, WS_EX_CLIENTEDGE, L"Files");
  if (!w) return 0;
  ReadFileMask(d, c);
  for (size_t j = 0; j < d->controls.size(); ++j) {
    const ControlRecord *other = d->controls[j];
    if (int(j) == index || _stricmp(other->variable, c->variable) != 0) continue;
    if (other->kind == KIND_VARYTEXT) c->linkA = int32_t(j);
    else if (other->kind == KIND_EDITBOX || other->kind == KIND_MULTILINEBOX) c->linkB = int32_t(j);
  }
  DefaultColours(d, c);
  c->window = w;
  return 1;
}

int LinkFileListEdit(DialogRecord *d, int editIndex, std::wstring &text) {
  const ControlRecord *edit = d->controls[size_t(editIndex)];
  if (!d->hasFileList || !edit->variable[0]) return -1;
  for (size_t j = 0; j < d->controls.size(); ++j) {
    const ControlRecord *list = d->controls[j];
    if (list->kind != KIND_FILELISTBOX || _stricmp(list->variable, edit->variable) != 0) continue;
    ReadFileMask(d, list);
    text = d->fileMask.empty() ? std::wstring(L"*.*") : d->fileMask;
    return int(j);
  }
  return -1;
}

void FillFileListAfterCreate(BDS *ctx, DialogRecord *d, HWND dialog) {
  for (size_t i = 0; i < d->controls.size(); ++i)
    if (d->controls[i]->kind == KIND_FILELISTBOX && d->controls[i]->window) FillWithCurrentMask(ctx, d, dialog, int(i));
}

void FileListCommand(DialogRecord *d, HWND dialog, int index, int code) {
  if (code != LBN_SELCHANGE && code != LBN_DBLCLK) return;
  const int32_t event = code == LBN_DBLCLK ? EVENT_FILELIST_DBLCLICK : EVENT_FILELIST_SELECT;
  if (d->events[event] && InvokeDialogCallback(d->ctx, d, dialog, event, index, nullptr) == 0) return;
  Navigate(d, dialog, index, code == LBN_DBLCLK);
}

int SetFileListContents(BDS *ctx, DialogRecord *d, HWND dialog, int index, const std::wstring &mask) {
  d->previousFileMask = d->fileMask;
  d->fileMask = Bounded(mask);
  FillWithCurrentMask(ctx, d, dialog, index);
  RepaintLabel(d, dialog, d->controls[size_t(index)]);
  return 1;
}
