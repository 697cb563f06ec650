// Path resolution and locating files by name.
#pragma once
#include "engine/builtin_calls.h"
#include "engine/context.h"
#include <string>

struct LongPathBuffer;

constexpr uint32_t LOCATE_RESULT_AREA = 260;
constexpr size_t SPLIT_PART = 256;   // directory, name and extension of SplitPathA/W, NUL included

// The process's current directory (cut to size); the buffer is returned.
char *GetCurDirA(char *buffer, uint32_t size);
wchar_t *GetCurDirW(wchar_t *buffer, uint32_t size);

// The drive's own current directory, else that of the environment variable "=X:", else "X:".
char *GetDriveCurrentDirA(BDS *ctx, char letter, char *out, uint32_t size);
int GetDriveCurrentDirW(BDS *ctx, wchar_t letter, LongPathBuffer *out);

// The full path of a name: drive-relative names by their drive's current directory, a current
// directory on a share honoured, "." and ".." removed. A name that cannot be resolved comes back
// unchanged. 1; GetFullPathW 0 when a drive's current directory cannot be read.
int GetFullPathA(BDS *ctx, const char *name, char *out, uint32_t size);
int GetFullPathW(BDS *ctx, const wchar_t *name, wchar_t *out, uint32_t size);
// The same without a size bound.
int FullPathOf(BDS *ctx, const char *name, std::string &out);
int FullPathOf(BDS *ctx, const wchar_t *name, std::wstring &out);

// Drive ("X:" or empty, 3 units), directory (up to the last separator), name and extension
// (behind the last dot), each cut to 255 characters; null outputs are skipped.
void SplitPathA(const char *path, char *drive, char *directory, char *name, char *extension);
void SplitPathW(const wchar_t *path, wchar_t *drive, wchar_t *directory, wchar_t *name, wchar_t *extension);

// Present: its attributes can be read, or reading them is refused (a denial proves it exists).
int PathIsPresent(const char *path);
int PathIsPresent(const wchar_t *path);

int FileExistA(BDS *ctx, const char *name, int openTest);
int FileExistW(BDS *ctx, const wchar_t *name, int openTest);
