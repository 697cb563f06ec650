// The pickers: AskFileName (the common Open/Save dialog, or the shell's item dialog) and
// AskDirectory (the shell's folder browser). Failures store the error number in the context and
// leave the result unset; the user's cancel stores 9999.
#pragma once
#include "engine/context.h"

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
