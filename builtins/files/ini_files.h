// INI file builtins: WIN.INI through the profile functions without a file name, private INI files
// through their private forms. All take and give ANSI texts.
#pragma once
#include "engine/dispatch.h"

// The cases implemented in the dispatcher; a private form has the file as its last argument.
void InlineIniRead(BuiltinCall &c);
void InlineIniReadPvt(BuiltinCall &c);
void InlineIniWrite(BuiltinCall &c);
void InlineIniWritePvt(BuiltinCall &c);
void InlineIniDelete(BuiltinCall &c);
void InlineIniDeletePvt(BuiltinCall &c);
// The check of IniReadPvt and IniWritePvt: the Device key of [386Enh] is refused with 1335.
bool IniPrivateGuard(BuiltinCall &c);

// The section names (empty section) or the key names of a section, joined by TAB, or "(NONE)";
// an empty file name means WIN.INI. Fills the result; 3096 when a buffer or the result does not fit.
void IniItemize(BDS *ctx, resultants *result, const char *section, const char *file);
