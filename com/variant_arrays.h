// Elements of the SAFEARRAYs that VARIANT values hold, reached with script subscripts, and the
// ForEach walk over COM values (collections and SAFEARRAYs).
#pragma once
#include "engine/context.h"

// The shape of a SAFEARRAY in script order (script dimension 0 is the SAFEARRAY's last).
struct SafeArrayShapeInfo {
  uint32_t dims = 0;
  uint64_t total = 0;
  uint32_t sizes[5] = {};
  LONG lower[5] = {};
};

// Reads the subscripts after the current '[' token and places the element of the cell's SAFEARRAY
// in the result cell (']' left current); errors in the context.
void GetVariantArrayElement(BDS *ctx, resultants *cell, resultants *result);
// When the statement at the current token is an assignment to an element of the cell's SAFEARRAY
// (any compound operator too), evaluates the value into the result cell and stores it: nonzero. 0
// when the statement is no element assignment. Errors in the context.
int SetVariantArrayElement(BDS *ctx, resultants *cell, resultants *result);
// ArrInfo's answer for a cell whose VARIANT holds a SAFEARRAY (script dimension 1 is the
// SAFEARRAY's last); 0 with an error number when its shape cannot be read.
int VariantArrayInfo(BDS *ctx, resultants *cell, int32_t request);

// The shape of the cell's SAFEARRAY: 1, or 0 with 1726 (beyond 5 dimensions) or 1675.
int GetSafeArrayShape(BDS *ctx, const resultants *cell, SafeArrayShapeInfo *shape);
// The element at script subscripts (offsets from each lower bound) into the result cell, owner none
// (a dispatch becomes an object value): 1, or 0 with 1635 (subscript count), 1636 (bounds), 1675,
// 1257.
int GetSafeArrayElement(BDS *ctx, resultants *cell, int count, const uint32_t *subscripts, resultants *result);
// Stores the value converted to the element type, growing the array first when a subscript lies
// beyond its dimension or more subscripts than dimensions are given: 1, or 0 with 1635 (fewer
// subscripts), 1636, 1675, 1677, 1257. A grown array that is not made in place replaces the old one
// in the variable the cell mirrors.
int SetSafeArrayElement(BDS *ctx, resultants *cell, int count, const uint32_t *subscripts, const resultants *value);
// Grows the array to hold the subscripts (added dimensions follow in script order, lower bound 0):
// 1, or 0 with 1677 or 1675; the variable keeps its old array then.
int GrowSafeArray(BDS *ctx, resultants *cell, int count, const uint32_t *subscripts);

// Releases what a temporary holds (a VARIANT it shares with its owner excepted) and empties it.
void ReleaseTempCell(BDS *ctx, resultants *cell);
// A VARIANT that COM handed over becomes the result's value (a dispatch an object value), owner
// none; the VARIANT is cleared. 1, or 0 with an error number.
int TakeVariantResult(BDS *ctx, resultants *result, VARIANT *v);

// The ForEach statement's walk over a collection cell that holds a VARIANT (an object value or a
// SAFEARRAY): 1 with the next item assigned to the loop variable in loopSlot of the current table,
// 0 at the end (the enumeration starts over afterwards) or with an error number (1690: the value
// cannot be enumerated). position: the loop's state for SAFEARRAYs (0 = start).
int ForEachNextItem(BDS *ctx, resultants *collection, uint16_t loopSlot, int64_t *position);
// Starts the walk over again: 1, or 0 when the value cannot be enumerated.
int ForEachReset(BDS *ctx, resultants *collection, int64_t *position);
