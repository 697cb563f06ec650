// The file-list engine: splits a list of file names, expands wildcard items into the files they
// match and calls a builtin's per-file function with each file's full path.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"

struct LongPathBuffer;

// Engine flags, passed on to the callback.
enum : uint32_t {
  LIST_NO_WILDCARDS = 0x8000,   // no expansion for this builtin
  LIST_LITERAL_WILDCARDS = 0x4000,   // with LIST_NO_WILDCARDS: such an item is one literal name
};

// Wildcard modes (IntControl 91).
enum : int32_t { MASK_MODE_OWN = 0, MASK_MODE_ALL = 1, MASK_MODE_SYSTEM = 2 };

// Called once per file with its full path; nonzero goes on with the list. It sets its own error.
using FileListCallback = int (*)(BDS *ctx, const wchar_t *path, const void *argA, void *argB, uint32_t id,
                                 uint32_t flags);

// 1 when the whole list was worked through; 0 when it stopped (an error, or the callback). The
// list is written to during the walk and restored.
int ForEachFileInList(BDS *ctx, wchar_t *list, const void *argA, void *argB, uint32_t id, uint32_t flags,
                      FileListCallback callback, int tolerateMissing);
// One item: 1 go on, 0 stop.
int ExpandFileItem(BDS *ctx, LongPathBuffer *item, const void *argA, void *argB, uint32_t id, uint32_t flags,
                   FileListCallback callback, int tolerateMissing);

// 1 when the mask's name part is "*" and its extension "*", or empty without a trailing ".".
int IsMatchAllMaskW(BDS *ctx, const wchar_t *mask);
int IsMatchAllMaskA(BDS *ctx, const char *mask);
// 1 when the name matches the mask: name part against name part, extension against extension.
int MatchFileSpecW(BDS *ctx, const wchar_t *name, const wchar_t *mask);
int MatchFileSpecA(BDS *ctx, const char *name, const char *mask);
