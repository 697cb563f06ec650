// Sorting the rows of an array and searching arrays for a value.
#pragma once
#include "builtins/data/arrays.h"

// A three-way comparison of two UTF-16 texts (negative, 0, positive).
using CompareTextW = int(WINAPI *)(const wchar_t *, const wchar_t *);
// Whether a holds the relation op (a keyword id of < <= == > >=) to b: 1 or 0, 0 with an error
// number on failure. The flag is CompareElementsA's ignore-case flag; compare is
// CompareElementsW's text comparison.
using ElementComparer = int (*)(BDS *ctx, uint32_t op, const void *a, const void *b, int flag, CompareTextW compare);

// The language's comparison operator on copies of the cells (1640 when a cell is undefined).
int CompareElementsA(BDS *ctx, uint32_t op, const void *a, const void *b, int ignoreCase, CompareTextW unused);
// The comparison function on UTF-16 copies of the cells (1640 when a cell is undefined).
int CompareElementsW(BDS *ctx, uint32_t op, const void *a, const void *b, int unused, CompareTextW compare);
// Unit by unit as unsigned numbers; a prefix is the smaller: -1, 0 or 1.
int WINAPI CompareOrdinalW(const wchar_t *a, const wchar_t *b);

// Copies the first columns of a source row over a destination row as whole cells; 1, or 0 with 1636
// when a position lies beyond either array.
int CopyArrayRow(BDS *ctx, ArrayHeader *destination, uint32_t destinationRow, const ArrayHeader *source,
                 uint32_t sourceRow, uint32_t columns);
// Heap sort of the rows first to last by the cells of one column; after a failed comparison every
// row is still there once. 1, or 0 with the error number.
int SortArrayRows(BDS *ctx, ArrayHeader *array, uint32_t first, uint32_t last, uint32_t column, uint32_t width,
                  int ascending, ElementComparer comparer, CompareTextW compare);

// Orders rows of a one- or two-dimensional array by a column (options 16 descending, 4 logical,
// 8 ordinal UTF-16 order); answers 1 in every case.
int ArraySort(BDS *ctx, resultants *cell, int32_t options, int32_t column, int32_t first, int32_t last);
// The first row from first to last whose cell in the column equals the value, or -1 (options 1, 4,
// 8 binary searches, 2 ignore case).
int ArraySearch(BDS *ctx, resultants *cell, resultants *value, int32_t options, int32_t column, int32_t first,
                int32_t last);
// Into the result: the subscripts of the first element from the start subscripts on that equals
// the value, all -1 when none does. count: the argument count.
void ArrayLocate(BDS *ctx, resultants *result, resultants *cell, resultants *value, int32_t s1, int32_t s2,
                 int32_t s3, int32_t s4, int32_t s5, int count);
