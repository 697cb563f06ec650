// The builtins implemented inside their dispatcher case: each body reads the call's converted
// arguments and sets the result cell (and the error number) itself.
#pragma once
#include "engine/dispatch.h"

// Values.
void InlineAbs(BuiltinCall &c);
void InlineInt(BuiltinCall &c);
void InlineChar2Num(BuiltinCall &c);
void InlineNum2Char(BuiltinCall &c);
void InlineIsFloat(BuiltinCall &c);   // also IsNumber
void InlineIsInt(BuiltinCall &c);
void InlineStrByteCount(BuiltinCall &c);
// The ANSI workers of StrCmp and StrICmp: the system's locale comparison, negative, 0 or positive.
int32_t StrCmpAnsi(BDS *ctx, const char *a, const char *b);
int32_t StrICmpAnsi(BDS *ctx, const char *a, const char *b);

// Settings and script control.
void InlineDecimals(BuiltinCall &c);
void InlineErrorMode(BuiltinCall &c);
void InlineExclusive(BuiltinCall &c);
void InlineSounds(BuiltinCall &c);
void InlineDebug(BuiltinCall &c);
void InlineDebugData(BuiltinCall &c);
void InlineLastError(BuiltinCall &c);
void InlineDllLastError(BuiltinCall &c);
void InlineButtonNames(BuiltinCall &c);
void InlineYields(BuiltinCall &c);
void InlineMessage(BuiltinCall &c);
void InlineTerminate(BuiltinCall &c);
void InlineRunExit(BuiltinCall &c);
void InlineEndSession(BuiltinCall &c);

// System information.
void InlineDosVersion(BuiltinCall &c);
void InlineWinVersion(BuiltinCall &c);
void InlineWinConfig(BuiltinCall &c);
void InlineWinMetrics(BuiltinCall &c);
void InlineGetTickCount(BuiltinCall &c);
void InlineIconArrange(BuiltinCall &c);
void InlineDllHwnd(BuiltinCall &c);
void InlineDllHinst(BuiltinCall &c);

// The log-off call of EndSession; tests replace it so that nothing logs off.
using ExitWindowsFunction = BOOL(WINAPI *)(UINT flags, DWORD reason);
ExitWindowsFunction &EndSessionEntry();
