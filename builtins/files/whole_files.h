// Whole files into one string and one string into a whole file.
#pragma once
#include "engine/context.h"

// The file's text as ANSI (FileGet) or Unicode (FileGetW); a UTF-16 file is known by its mark.
// NUL characters become the replacement (at most one character) or are dropped.
void FileGet(BDS *ctx, resultants *result, const wchar_t *name, const char *nulReplacement);
void FileGetW(BDS *ctx, resultants *result, const wchar_t *name, const wchar_t *nulReplacement);
// The bytes written: the text's, and for FilePutW the mark FF FE too; 0 on failure.
int32_t FilePut(BDS *ctx, const wchar_t *name, const char *text);
int32_t FilePutW(BDS *ctx, const wchar_t *name, const wchar_t *text);
