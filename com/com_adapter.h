// COM for a context: OLE start and shut-down, getting objects (ObjectCreate, ObjectGet,
// ObjectOpen, ObjectAccess), ObjectClose and ObjectType, and the object counts of the internal
// report.
#pragma once
#include "engine/context.h"

// OLE for the context, once: 1, or 0 with 1318. A thread already in a multi-threaded apartment
// (RPC_E_CHANGED_MODE) is usable as it is; that start is not counted and not undone.
int InitializeOle(BDS *ctx);
// The context's end: the COM values of the host's variables released, OLE undone when this context
// started it.
void ShutdownCom(BDS *ctx);
// OleInitialize calls of contexts not undone yet (the whole process).
int32_t OleInitializeCount();

// ObjectCreate and CreateObject: a new instance of the class (ProgID or "{CLSID}"), on the server
// location when one is given and not empty. Errors 1727 (unknown class), 1728, 1513, 1570, 1129.
void ObjectCreate(BDS *ctx, resultants *result, const wchar_t *className, const wchar_t *location);
// ObjectGet and GetObject, arguments read from the script text: (moniker or file[, class]) or
// (, class) for the running instance, ("", class) for a new one.
void ObjectGet(BDS *ctx, resultants *result);
// ObjectOpen: a moniker name is bound, another name makes a new instance.
void ObjectOpen(BDS *ctx, resultants *result, const char *name);
// ObjectAccess: a moniker name is bound, another name attaches to the running instance; with
// create not 0 a failed attach makes a new instance instead.
void ObjectAccess(BDS *ctx, resultants *result, const char *name, int32_t create);
// 1 for a moniker name: one with "://" or beginning with a namespace such as "winmgmts:".
int IsMonikerName(const char *name);
// ObjectClose: releases the object of the variable (or array element) the argument came from; the
// variable keeps its handle number as an integer. 1, or 0 with 3130.
int32_t ObjectClose(BDS *ctx, resultants *argument);
// ObjectType (arguments read from the script text): a VARIANT of the named type. 1702 for an
// unknown type name, 1703 for a value that does not convert.
void ObjectType(BDS *ctx, resultants *result);

// Cells of the current table (and of its script arrays) holding an object or an interface.
int32_t CountComObjects(BDS *ctx);
// The identity number of each such cell (0 not listed), in table order: the interface it holds (a
// constants object: its tree), the number CountObjectReferences counts by.
void ListComObjects(BDS *ctx, void (*add)(void *sink, int32_t number), void *sink);
// How many of those cells hold the object of that interface number, or of the object value with that
// handle number (0 for 0).
int32_t CountObjectReferences(BDS *ctx, int32_t number);
