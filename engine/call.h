// The builtin Call of script files and the parameter splitter it shares with ParseData.
#pragma once
#include "engine/context.h"

// Call(file, parameters): args[1] the file name (ANSI), args[2] the parameter text (ANSI, or UTF-16
// in a Unicode call), split into param0 ... paramN first. The file runs in the caller's variables;
// its Return value is the result (0 without one). 9013 when it failed (its error was reported).
void Call(BDS *ctx, resultants *result, resultants *args);
// Runs a text (a movable block, unscrambled, zero-terminated) as a called script in the caller's
// variables: its line ends normalised and scrambled in place, a Call frame around it. The statement
// loop's answer; 0 with 3353 when 100 frames are open, with 9013 when the run failed on an error
// (not a stop or a cancel).
int CallScriptText(BDS *ctx, resultants *result, HGLOBAL text);

// Sets the text variables param1 ... paramN of the current table to the words of the text and
// param0 to N, removing the paramN an earlier split left: N. Words are separated by blanks and
// tabs; a part in double quotes, apostrophes or back-quotes keeps its blanks (a doubled quote
// stands for one).
int ParseDataA(BDS *ctx, const char *text);
int ParseDataW(BDS *ctx, const wchar_t *text);
