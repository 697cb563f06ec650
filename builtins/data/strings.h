// The string builtins. Each has an ANSI worker (A) and a Unicode worker (W) taking the same
// arguments, unless it has one worker only. Positions and lengths count characters from 1 (DBCS
// characters in the ANSI workers, UTF-16 units in the Unicode workers); result texts are new heap
// strings in the worker's form (3096 when the heap is full). "args" is the call's argument cells,
// read from element 1 on.
#pragma once
#include "builtins/data/string_primitives.h"
#include "engine/builtin_calls.h"
#include "engine/context.h"

// The context's code page: request 0 the context's, 1 the system default ANSI code page, 2 the
// user default one (1809 for another request, 1763 when the locale cannot be read).
int32_t ChrGetCodePage(BDS *ctx, int32_t request);
// Sets the context's code page (any value); answers the previous one.
int32_t ChrSetCodePage(BDS *ctx, int32_t codePage);

// Text and hexadecimal spellings of its bytes or units (1819 for bad hexadecimal text).
void ChrHexToString(BDS *ctx, resultants *result, const char *hex);
void ChrHexToUnicode(BDS *ctx, resultants *result, const char *hex, int32_t byteOrder);
void ChrStringToHex(BDS *ctx, resultants *result, const char *text);
void ChrStringToUnicode(BDS *ctx, resultants *result, const wchar_t *text);
void ChrUnicodeToHex(BDS *ctx, resultants *result, const wchar_t *text, int32_t byteOrder);
void ChrUnicodeToString(BDS *ctx, resultants *result, const wchar_t *text);

// StrLen and StrCharCount are StrLenA / StrLenW (string_primitives.h).
// A copy of args[1] in lower or upper case.
void StrLowerA(BDS *ctx, resultants *result, resultants *args);
void StrLowerW(BDS *ctx, resultants *result, resultants *args);
void StrUpperA(BDS *ctx, resultants *result, resultants *args);
void StrUpperW(BDS *ctx, resultants *result, resultants *args);
// StrSub(string, start, length): the substring; "" for any position or length out of range.
void StrSubA(BDS *ctx, resultants *result, resultants *args);
void StrSubW(BDS *ctx, resultants *result, resultants *args);
// StrCat(value, ...): reads its own arguments from the script, from just after the opening
// parenthesis up to the closing one (left current), at most 1024 of them.
void StrCat(BDS *ctx, resultants *result, resultants *args);
// Unicode only; pad " " when empty, start -1 after the end.
void StrInsert(BDS *ctx, resultants *result, const wchar_t *base, const wchar_t *text, const wchar_t *pad,
               int32_t start, int32_t length);
void StrOverlay(BDS *ctx, resultants *result, const wchar_t *base, const wchar_t *text, const wchar_t *pad,
                int32_t start, int32_t length);
// The filler repeated to exactly length characters.
void StrFillA(BDS *ctx, resultants *result, const char *filler, int32_t length);
void StrFillW(BDS *ctx, resultants *result, const wchar_t *filler, int32_t length);
// Without leading (flags 1), trailing (2) or both (3, also 0) blanks and TABs.
void StrTrimA(BDS *ctx, const char *text, int32_t flags, resultants *result);
void StrTrimW(BDS *ctx, const wchar_t *text, int32_t flags, resultants *result);

// StrIndex(string, sub, start, direction) in args; matchCase 1 for StrIndex, 0 for StrIndexNc.
int32_t StrIndexA(BDS *ctx, resultants *args, int32_t matchCase);
int32_t StrIndexW(BDS *ctx, resultants *args, int32_t matchCase);
// StrScan(string, delimiters, start, direction) in args.
int32_t StrScanA(BDS *ctx, resultants *args);
int32_t StrScanW(BDS *ctx, resultants *args);
void StrReplaceA(BDS *ctx, resultants *result, const char *text, const char *old, const char *replacement);
void StrReplaceW(BDS *ctx, resultants *result, const wchar_t *text, const wchar_t *old, const wchar_t *replacement);
// mode 1 replaces the characters of the list, mode 2 the others (1616, 1617).
void StrCleanA(BDS *ctx, resultants *result, const char *source, const char *characters, const char *replacement,
               int32_t matchCase, int32_t mode);
void StrCleanW(BDS *ctx, resultants *result, const wchar_t *source, const wchar_t *characters,
               const wchar_t *replacement, int32_t matchCase, int32_t mode);
// Occurrences of sub beginning from start to end (bytes in the ANSI worker); 1734, 1735.
int32_t StrCntA(BDS *ctx, const char *text, const char *sub, int32_t start, int32_t end, int32_t flags);
int32_t StrCntW(BDS *ctx, const wchar_t *text, const wchar_t *sub, int32_t start, int32_t end, int32_t flags);
// Wildcard searches ("*", "?", case ignored); lengths in bytes (ANSI) or units.
int32_t StrIndexWildA(BDS *ctx, const char *text, const char *pattern, int32_t start);
int32_t StrIndexWildW(BDS *ctx, const wchar_t *text, const wchar_t *pattern, int32_t start);
int32_t StrLenWildA(BDS *ctx, const char *text, const char *pattern, int32_t start);
int32_t StrLenWildW(BDS *ctx, const wchar_t *text, const wchar_t *pattern, int32_t start);
void StrSubWildA(BDS *ctx, resultants *result, const char *text, const char *pattern, int32_t start);
void StrSubWildW(BDS *ctx, resultants *result, const wchar_t *text, const wchar_t *pattern, int32_t start);

// Fixed widths, (base, padding, length) in args: Fix keeps the start and pads on the right,
// FixLeft keeps the end and pads on the left; the Bytes forms count bytes (even lengths only in
// the Unicode workers, which take length / 2 units). 1571 for a bad length.
void StrFixA(BDS *ctx, resultants *result, resultants *args);
void StrFixW(BDS *ctx, resultants *result, resultants *args);
void StrFixLeftA(BDS *ctx, resultants *result, resultants *args);
void StrFixLeftW(BDS *ctx, resultants *result, resultants *args);
void StrFixBytesA(BDS *ctx, resultants *result, resultants *args);
void StrFixBytesW(BDS *ctx, resultants *result, resultants *args);
void StrFixBytesLA(BDS *ctx, resultants *result, resultants *args);
void StrFixBytesLW(BDS *ctx, resultants *result, resultants *args);

// Linguistic comparison in the user's locale: -1, 0 or 1 (ICmp ignores case).
int32_t StrCmpA(BDS *ctx, const char *a, const char *b);
int32_t StrICmpA(BDS *ctx, const char *a, const char *b);
int32_t StrCmpW(BDS *ctx, const wchar_t *a, const wchar_t *b);
int32_t StrICmpW(BDS *ctx, const wchar_t *a, const wchar_t *b);
// flag 0: the classes all characters have; 1: that any has; -1: the names of a class mask.
void StrTypeInfoW(BDS *ctx, resultants *result, const wchar_t *value, int32_t flag);
