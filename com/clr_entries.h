// What the rest of the library calls of the CLR host: the builtins, the context's shut-down and
// the wrapping of .NET objects that reach a context (com/clr_host.h has the host itself).
#pragma once
#include "engine/context.h"

// The builtins. Each starts OLE for the context (1318) and takes its CLR host (1129 without one).
// ObjectClrOption: "version", "appbase", "use" or "useany" (any case) with the value as UTF-16
// text (3820 when it has none); 1, or 0 with the error (1850 for another option).
int32_t ObjectClrOption(BDS *ctx, const wchar_t *option, resultants *value);
// ObjectClrNew: an object value of a new instance of the type, made with the arguments after the
// type name (args[2] to args[count]); starts the runtime first.
void ObjectClrNew(BDS *ctx, resultants *result, const wchar_t *typeName, resultants *args, int32_t count);
// ObjectClrType: an object value of a .NET object seen as the named type, or a VARIANT value
// holding the typed value (VT_UNKNOWN); never starts the runtime.
void ObjectClrType(BDS *ctx, resultants *result, const wchar_t *typeName, resultants *value);

// Deletes the context's CLR host and clears the field (the context's COM shut-down).
void DeleteDotNet(BDS *ctx);
// A .NET object wrapper with one reference (the caller releases it) over an object that reached
// the context, when the context's CLR host runs and the object gives its .NET type; null otherwise.
IDispatch *ClrDispatchOf(BDS *ctx, IUnknown *object);
