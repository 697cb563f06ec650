// File and directory attributes, file times and their text forms.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include "engine/values.h"

// The DOS form stored when a time has none: 1 January 1980, midnight.
constexpr uint16_t DOS_DATE_1980 = 33;

// Attribute text "RASH" ("-" for each one not set), or the raw bits (the Ex form). The id tells
// the directory builtins from the file ones.
int FileAttrGet(BDS *ctx, resultants *result, const wchar_t *name, int32_t id);
int FileAttrGetEx(BDS *ctx, const wchar_t *name, int32_t id);
// Letters R, A, S, H set, r, a, s, h clear their attribute; later letters win.
int FileAttrSet(BDS *ctx, const wchar_t *list, const char *letters, int32_t id);
// mode 1 adds the mask's bits, -1 removes them, 0 makes the mask the whole value.
int FileAttrSetEx(BDS *ctx, const wchar_t *list, int32_t mask, int32_t mode, int32_t id);

struct AttrSetExArgs {
  uint32_t mask;
  int32_t mode;
};
// Per-file steps of the file-list engine; argB points at the builtin's int result.
int FileAttrSetPerFile(BDS *ctx, const wchar_t *path, const void *letters, void *ok, uint32_t id, uint32_t flags);
int FileAttrSetExPerFile(BDS *ctx, const wchar_t *path, const void *args, void *ok, uint32_t id, uint32_t flags);
int FileTimeSetPerFile(BDS *ctx, const wchar_t *path, const void *ymdhms, void *ok, uint32_t id, uint32_t flags);

// mode 0 the date-time line in the user's locale, 1 the YmdHms text, 2 the DOS date << 16 | time.
int FileTimeGet(BDS *ctx, resultants *result, const wchar_t *name, int32_t mode);
// field 1 created, 2 last written, 3 last accessed.
int FileTimeGetEx(BDS *ctx, resultants *result, const wchar_t *name, int32_t field);
int FileTimeSet(BDS *ctx, const wchar_t *list, const char *ymdhms);
int FileTimeSetEx(BDS *ctx, const wchar_t *list, const char *ymdhms, int32_t field);
int FileTimeTouch(BDS *ctx, const wchar_t *list);

// The time of the context's time field into LastFileTime and the DOS fields; 0 when not found.
int GetFileTimesW(BDS *ctx, const wchar_t *path);
int GetFileTimesA(BDS *ctx, const char *path);
// 1 when the first is not older than the second, 0 when older, -1 / -2 when one is missing.
int CompareFileTimesW(BDS *ctx, const wchar_t *first, const wchar_t *second);
int CompareFileTimesA(BDS *ctx, const char *first, const char *second);
// The YmdHms text of a UTC file time in local time, bounded by size; 1 (0 for a size of 0).
int FileTimeToYmdHms(BDS *ctx, const FILETIME *time, char *out, uint32_t size);
// The YmdHms text of LastFileTime (its DOS form when the SYSTEMTIME is not valid).
void LastFileTimeToYmdHms(BDS *ctx, char *out, uint32_t size);
// Date and time of the context's time field in the user's locale, with "   N bytes" when asked;
// 1, or 0 with 1125 and an empty output.
int FormatFileInfoLineW(BDS *ctx, const wchar_t *path, char *out, uint32_t size, int withSize);
