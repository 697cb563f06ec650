// Copy, move, append and rename of file lists onto a target mask, and the replace prompt.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include "engine/values.h"

struct LongPathBuffer;

// Remembered answers of the replace prompt; 1 to 4 are one-time answers for a single file.
enum : int32_t {
  ANSWER_ASK = 0,
  ANSWER_REPLACE = 1,
  ANSWER_IF_NOT_OLDER = 2,
  ANSWER_IF_OLDER = 3,
  ANSWER_SKIP = 4,
  ANSWER_REPLACE_ALL = 101,
  ANSWER_NOT_OLDER_ALL = 102,
  ANSWER_OLDER_ALL = 103,
  ANSWER_CANCELLED = 104,
};

// Controls of the FILEWARN dialog.
enum : int {
  IDC_WARN_TARGET_NAME = 107,
  IDC_WARN_TARGET_INFO = 108,
  IDC_WARN_WITH = 109,
  IDC_WARN_REPLACE = 110,
  IDC_WARN_SOURCE_NAME = 111,
  IDC_WARN_SOURCE_INFO = 112,
  IDC_WARN_ALL = 101,
  IDC_WARN_OLDER = 102,
  IDC_WARN_SKIP = 103,
  IDC_WARN_NEWER = 104,
  IDC_WARN_OLDER_ALL = 105,
  IDC_WARN_NEWER_ALL = 106,
};

// FileCopy, FileMove, FileAppend, FileCopyAttr and FileMoveAttr, told apart by the keyword id.
int FileCopy(BDS *ctx, uint32_t id, const wchar_t *list, const wchar_t *target, int32_t warning);
// The Attr forms: the attribute text is held in the context while the copy runs.
int FileCopyAttr(BDS *ctx, uint32_t id, const wchar_t *list, const wchar_t *target, int32_t warning,
                 const char *attributes);
int FileRename(BDS *ctx, const wchar_t *list, const wchar_t *target);
int FileMapName(BDS *ctx, resultants *result, const wchar_t *name, const wchar_t *mask);
void FileNameEval1(BDS *ctx, const wchar_t *list);
void FileNameEval2(BDS *ctx, const wchar_t *list, const wchar_t *target);

// The target as a mask: wildcards kept, a directory or a name ending in "\" or ":" gets "*.*".
int PrepareTargetMask(BDS *ctx, const wchar_t *target, LongPathBuffer *out);
// The source's name and extension mapped onto the mask, in the mask's (or the current) directory.
int MapNameToMask(BDS *ctx, const wchar_t *source, const wchar_t *mask, LongPathBuffer *out);
// 1 replace, 0 leave the target, -1 cancelled, -2 the source cannot be read.
int ConfirmOverwrite(BDS *ctx, const wchar_t *source, const wchar_t *target);
// Shortens the text in place with "..." in its middle to fit the window's width; 1 when shortened.
int FitPathToWindowW(BDS *ctx, HWND window, wchar_t *text);
// 1 when the path's last component is COM1-9, LPT1-9 or USB000-999; name then points at it.
int IsPortDeviceName(BDS *ctx, const wchar_t *path, const wchar_t **name);

extern "C" INT_PTR CALLBACK OverwriteProcW(HWND dialog, UINT message, WPARAM wp, LPARAM lp);
