// Item lists: texts whose items are separated by a one-character delimiter, and lines of
// comma-separated values (CSV). Each builtin has an ANSI worker (A), which walks the list by DBCS
// characters, and a Unicode worker (W) on UTF-16 units. For the plain item builtins an empty or
// null delimiter means TAB and a longer one is 1705. Result texts are new heap strings in the
// worker's form (3096 when the heap is full); after an error a count or position is 0 and a text
// result is left as it came.
#pragma once
#include "engine/context.h"
#include <cstddef>

// The number of items: 0 for an empty list, else the delimiters plus one. MapCreate counts its
// items with the ANSI worker.
int32_t ItemCountA(BDS *ctx, const char *list, const char *delimiter);
int32_t ItemCountW(BDS *ctx, const wchar_t *list, const wchar_t *delimiter);

// Item index (from 1, -1 the last) as the result; empty for 0 or an index beyond the last item.
// Answers the position just after the delimiter that ends the item, or the list's end when no
// delimiter follows it (null after an error), so that a caller takes the items one after the
// other by extracting item 1 again from there, as many times as ItemCount says.
const char *ItemExtractA(BDS *ctx, resultants *result, int32_t index, const char *list, const char *delimiter);
const wchar_t *ItemExtractW(BDS *ctx, resultants *result, int32_t index, const wchar_t *list,
                            const wchar_t *delimiter);

// The position of the first item equal to the item text, case included; 0 when none (an empty
// list gives 0 whatever the delimiter).
int32_t ItemLocateA(BDS *ctx, const char *item, const char *list, const char *delimiter);
int32_t ItemLocateW(BDS *ctx, const wchar_t *item, const wchar_t *list, const wchar_t *delimiter);
// The position of the first item from start on that the wildcard pattern matches whole; an empty
// item only by "*" or an empty pattern.
int32_t ItemLocateWildA(BDS *ctx, const char *pattern, const char *list, const char *delimiter, int32_t start);
int32_t ItemLocateWildW(BDS *ctx, const wchar_t *pattern, const wchar_t *list, const wchar_t *delimiter,
                        int32_t start);

// The list with the item inserted after item index (0 in front; -1 or beyond the last: at the end).
void ItemInsertA(BDS *ctx, resultants *result, const char *item, int32_t index, const char *list,
                 const char *delimiter);
void ItemInsertW(BDS *ctx, resultants *result, const wchar_t *item, int32_t index, const wchar_t *list,
                 const wchar_t *delimiter);
// The list without item index (-1 the last); unchanged for 0 or an index beyond the last item.
void ItemRemoveA(BDS *ctx, resultants *result, int32_t index, const char *list, const char *delimiter);
void ItemRemoveW(BDS *ctx, resultants *result, int32_t index, const wchar_t *list, const wchar_t *delimiter);
// The list with item index (-1 the last) replaced; unchanged for 0 or an index beyond the last item.
void ItemReplaceA(BDS *ctx, resultants *result, const char *item, int32_t index, const char *list,
                  const char *delimiter);
void ItemReplaceW(BDS *ctx, resultants *result, const wchar_t *item, int32_t index, const wchar_t *list,
                  const wchar_t *delimiter);
// The items in ascending order, equal items in their order and the empty items first: matchCase 1
// compares with lstrcmpA (lstrcmpW), 0 ignores case first and breaks ties with case.
void ItemSortA(BDS *ctx, resultants *result, const char *list, const char *delimiter, int32_t matchCase);
void ItemSortW(BDS *ctx, resultants *result, const wchar_t *list, const wchar_t *delimiter, int32_t matchCase);

// CSV lines. The delimiter is exactly one byte (unit) that is not a blank, a double quote, CR or
// LF. The blanks around a field are spaces and TABs, only spaces when the delimiter is TAB. A
// field is blanks, plain text or a quoted stretch (two double quotes stand for one), blanks.

// The number of fields (0 for an empty line; the flags are not used); 1712 for a bad delimiter,
// 1706 for an invalid line. The CSV file builtins check their lines with the ANSI worker.
int32_t ItemCountCsvA(BDS *ctx, const char *line, int32_t flags, const char *delimiter);
int32_t ItemCountCsvW(BDS *ctx, const wchar_t *line, int32_t flags, const wchar_t *delimiter);
// Field index (from 1, -1 the last) unquoted as the result; flags bit 1 keeps the blanks around an
// unquoted field. 1713 for a bad delimiter, 1707 for an invalid line (1706 when counting for -1).
void ItemExtractCsvA(BDS *ctx, resultants *result, int32_t index, const char *line, int32_t flags,
                     const char *delimiter);
void ItemExtractCsvW(BDS *ctx, resultants *result, int32_t index, const wchar_t *line, int32_t flags,
                     const wchar_t *delimiter);

// 1 when the text is such a delimiter (the CSV file builtins check theirs before reading).
int IsCsvDelimiterA(const char *text);

// A CSV field taken from a cursor, for the CSV file builtins. CsvFieldEndA walks the field that
// begins at the cursor to the delimiter that ends it or to the line's end; null when the line is
// invalid there. CsvFieldTextA copies the field from the cursor to that end unquoted into out
// (room for end - cursor + 1 bytes; null only measures), flags bit 1 keeping the blanks around an
// unquoted field, terminates it and answers its length.
const char *CsvFieldEndA(const char *cursor, char delimiter);
size_t CsvFieldTextA(const char *cursor, const char *end, char delimiter, int32_t flags, char *out);
