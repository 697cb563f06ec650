// Enumeration of COM collections (through their IEnumVARIANT) and of VARIANT SAFEARRAYs, for the
// ForEach statement and the ObjectCollection builtins.
#pragma once
#include "engine/context.h"

// The next item of the collection cell into the result cell (owner none; a dispatch becomes an
// object value). An object value caches its collection's enumerator in its wrapper (made from
// DISPID_NEWENUM on first use); a SAFEARRAY is walked in storage order with *position (0 = start;
// null: 1690). 1 an item, 0 at the end (the walk starts over on the next call) or with an error
// number: 1690 when the value cannot be enumerated.
int EnumeratorNext(BDS *ctx, resultants *collection, resultants *result, int64_t *position);
// Restarts the walk: 1, or 0 when the value cannot be enumerated (an object value without an
// enumerator yet too).
int EnumeratorReset(BDS *ctx, resultants *collection, int64_t *position);

// ObjectCollectionOpen: a copy of the collection object with an enumeration of its own, started.
// 1690 for a value that cannot be enumerated, 1637 for a script array.
void ObjectCollectionOpen(BDS *ctx, resultants *result, resultants *collection);
// ObjectCollectionNext: the next item of the enumeration the argument (a variable's value as it
// is) carries, or the integer 0 when none is left.
void ObjectCollectionNext(BDS *ctx, resultants *result, resultants *collection);
// ObjectCollectionClose: a variable whose object carries an enumeration becomes VT_NULL (object
// and enumerator released); anything else is left alone. 0.
int32_t ObjectCollectionClose(BDS *ctx, resultants *collection);
