// COM events delivered to user-defined functions: one sink per object value (shared by its copies)
// connected to the object's default source interface, one handler per bound event.
#pragma once
#include "engine/context.h"

class CComObjectAg;
class CComSink;

// The type information of the [default, source] interface of the object's coclass, and its IID.
// The coclass comes from the object's class identifier, its class information, or, when it has no
// IProvideClassInfo, the class identifier IPersist gives, looked up in its type's library.
// E_NOTIMPL when the coclass has no such interface, E_NOINTERFACE when the object tells no class.
HRESULT GetDefaultSourceTypeInfo(CComObjectAg *object, ITypeInfo **out, IID *iid);

// The copies of an object value share its sink: a copy adds a share (null stays null), a freed
// value drops one; the last one disconnects the sink and releases it.
CComSink *AddSinkShare(CComSink *sink);
void ReleaseSinkShare(CComSink *sink);

// ObjectEventAdd: binds the event of the object the variable holds to the user-defined function or
// subroutine of that name (binding the event again replaces its handler). 1, or 0 with 1594 (no
// variable), 3131, 1753 (event), 1751 (function), 1756 (parameter count), 1752, 1754, 1755, 1491.
int32_t ObjectEventAdd(BDS *ctx, resultants *object, const char *eventName, resultants *function);
// ObjectEventRemove: unbinds the event; the last one removed disconnects the sink. 1, 0 without
// error when the object has no sink, or 0 with 1753 or 3131.
int32_t ObjectEventRemove(BDS *ctx, resultants *object, const char *eventName);

// The event of the control hosted in controlWindow (a "QorComWin" window of the dialog) bound to
// the dialog's procedure: it arrives there as @decomevent with the control (its name in a 6.2
// dialog, else its number) and an event-information object carrying identifier (the fourth and
// the fifth parameter). Binding the event again replaces its handler. 1, or 0 with an error number (3131, 1752, 1753, 1751, 1754,
// 1755, 1491, or 0 alone when the window is gone).
int AddControlEvent(BDS *ctx, HWND dialog, HWND controlWindow, const char *controlName, int32_t controlNumber,
                    const wchar_t *eventName, const char *procedure, int32_t identifier);
// Unbinds it: 1, or 0 with 1753 (nothing bound, or no such event).
int RemoveControlEvent(BDS *ctx, HWND controlWindow, const wchar_t *eventName);
