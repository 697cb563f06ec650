// The pickers: AskFileName (the common Open/Save dialog, or the shell's item dialog) and
// AskDirectory (the shell's folder browser). Failures store the error number in the context and
// leave the result unset; the user's cancel stores 9999.
#pragma once
#include "engine/context.h"
#include <shlobj.h>
#include <string>

// AskFileName(title, folder, filter, default name, kind): the chosen path as Unicode text; for
// kind 2 and 102 every chosen path, joined by the file-list delimiter. Kinds 0 save (asks before
// overwriting), 1 open one file, 2 open several, 3 save without asking; 100 to 103 the same in the
// item dialog. Errors: 1611 (kind), 1689 (filter of an odd number of parts), 1337 (the dialog
// failed), 9999 (cancelled; the item dialog then also gives an empty string), 1498, 3096, 1415.
void AskFileNameW(BDS *ctx, resultants *result, const wchar_t *title, const wchar_t *folder, const wchar_t *filter,
                  const wchar_t *defaultName, int32_t kind);

// Flag bits of AskDirectory.
enum : int32_t {
  ASKDIR_EDIT_BOX = 1,         // a box for typing a name, validated
  ASKDIR_CONFIRM_NEW = 2,      // a typed folder that does not exist is confirmed with a message box
  ASKDIR_NEW_STYLE = 4,
  ASKDIR_NO_NEW_FOLDER = 8,
  ASKDIR_NO_CRITICAL_BOXES = 16,
  ASKDIR_OWNED = 32,           // owned by the host's window
};

// AskDirectory(prompt, browse root, initial folder, confirmation caption, flags): the chosen folder
// ending in "\" as Unicode text. Errors: 1767 (the shell's functions missing), 9999, 3096.
void AskDirectory(BDS *ctx, resultants *result, const wchar_t *prompt, const wchar_t *root, const wchar_t *initial,
                  const wchar_t *caption, int32_t flags);

// What the folder browser's callback shares with AskDirectory for one call.
struct BrowseData {
  BDS *ctx;
  HWND edit = nullptr;          // the browser's name box, once searched for
  bool editSearched = false;
  std::wstring initial;         // the folder selected at the start
  std::wstring caption;         // of the question before a new folder is taken
  std::wstring *output;         // a typed path the browser accepted
  bool confirm = false;         // ASKDIR_CONFIRM_NEW
  bool newStyle = false;
  std::wstring selection;       // the selected folder's path; empty while the selection is no folder
  unsigned selectionChanges = 0;   // BFFM_SELCHANGED notifications so far
  PCIDLIST_ABSOLUTE root = nullptr;   // the browser's top folder; none: the desktop
  BOOL(WINAPI *pathOf)(PCIDLIST_ABSOLUTE, wchar_t *) = nullptr;
  HRESULT(WINAPI *bindToParent)(PCIDLIST_ABSOLUTE, REFIID, void **, PCUITEMID_CHILD *) = nullptr;
};

// The browser's callback (data: a BrowseData). A typed name that names no item (BFFM_VALIDATEFAILEDW)
// becomes a path in *output: as it stands when it has a drive, else below the selection; with
// confirm, a folder that does not exist is asked about: Yes takes it (answer 0), No keeps the
// browser open (answer 1, output cleared), Cancel stores 9999.
int CALLBACK BrowseFolderCallbackW(HWND window, UINT message, LPARAM parameter, LPARAM data);
