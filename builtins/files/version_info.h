// Version resources of files, and InstallFile, which installs a file the way the system's
// version-installation functions do, with an older-file test for files without version information.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include "engine/values.h"

// An item beginning with "#" names a figure of the fixed information (#FileVersion,
// #ProductVersion as "a,b,c,d"; #FileFlagsMask, #FileFlags, #FileOS, #FileType, #FileSubtype in
// decimal); any other item a string of the string table of the language (8 hexadecimal digits),
// or of the first of the usual languages that has it when the language is empty. With neither,
// the table's languages, TAB-separated. "NONE" for a file without a version resource, the empty
// text for an item that is not there. 1, or 0 with 1496, 1498 or 3096.
int FileVerInfoW(BDS *ctx, resultants *result, const wchar_t *file, const wchar_t *language, const wchar_t *item);
int FileVerInfoA(BDS *ctx, resultants *result, const char *file, const char *language, const char *item);

// flags: 1 a shared file, 2 force the installation; deleteOld 0 keeps older copies elsewhere. The
// result bits of the installation, "|" and the name of the temporary file it left. 1, or 0 with
// 1434, 1435, 1436, 1512 or 3096.
int InstallFile(BDS *ctx, resultants *result, const char *source, const char *targetName, const char *targetDir,
                int32_t deleteOld, int32_t flags);
