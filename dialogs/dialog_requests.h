// The builtins a dialog callback talks to its running 6.x dialog with. Each sends one private
// message to the dialog window (the integer the callback received as its first argument); a handle
// that is no window sends nothing and leaves the result as the router set it (integer 0).
#pragma once
#include "engine/context.h"

// DialogProcOptions(handle, code, value): the event switches and timer (codes 0-23; -1 asks),
// disable (1000), background (1001, ANSI text), system menu (1002), title (1003, Unicode text),
// a control's name, number or window (1004-1006, 6.2 only), client size (1007, ANSI "w h").
// Errors 3974 (code), 3978 (not a number), 3979 (timer), 3980/3981 (background), 3973/3984.
int32_t DialogProcOptions(BDS *ctx, resultants *result, resultants *args);
// DialogControlGet(handle, control, request [, extra]): the control's state as text or integer;
// "" with 3973/3984 (no such control), 3974 (request), 3975 (not for this kind).
int32_t DialogControlGet(BDS *ctx, resultants *result, resultants *args, int32_t argCount);
// DialogControlSet(handle, control, request, value): the request's answer (0 on errors: 3974,
// 3975, 3978, 3980, 3981, 3056, 3820).
int32_t DialogControlSet(BDS *ctx, resultants *args);
// DialogControlState(handle, control, request, value text): focus, style bits, mouse pointer.
int32_t DialogControlState(BDS *ctx, resultants *result, resultants *args);
// DialogObject(handle, control, request [, a [, b]]): requests of hosted COM controls; 3066 for a
// missing argument, 3974 for a bad request, 3975 for any control this engine builds.
int32_t DialogObject(BDS *ctx, resultants *result, resultants *args, int32_t argCount);
