// Conversions between arrays and texts. The A and W workers take the texts in ANSI and UTF-16.
#pragma once
#include "engine/context.h"

// A one-dimensional array of the list's items as strings of the worker's form (an array without
// dimensions for an empty list); an empty or null delimiter means TAB, a longer one is 1705.
void ArrayizeA(BDS *ctx, resultants *result, const char *list, const char *delimiter);
void ArrayizeW(BDS *ctx, resultants *result, const wchar_t *list, const wchar_t *delimiter);
// A one-dimensional array of one string per character (DBCS character, or UTF-16 unit).
void ArrayFromStrA(BDS *ctx, resultants *result, const char *text);
void ArrayFromStrW(BDS *ctx, resultants *result, const wchar_t *text);
// The texts of the defined elements of a one-dimensional array joined: ANSI when the first
// element has an ANSI text, else UTF-16.
void ArrayToStr(BDS *ctx, resultants *result, resultants *cell);
// The defined elements of an array of any shape, in row-major order, as a UTF-16 item list;
// a null or empty delimiter means TAB.
void ArrayItemize(BDS *ctx, resultants *result, resultants *cell, const wchar_t *delimiter);
