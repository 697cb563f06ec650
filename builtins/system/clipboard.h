// Clipboard builtins: the clipboard's text in its ANSI, OEM and Unicode formats.
#pragma once
#include "engine/dispatch.h"

// Gets the clipboard's text (put 0) in the asked format, 0 meaning its first text format; or puts
// the text of the cell (put 1), appended to the text already there when append is 1, in format 1
// or 13. Fills the result: the text of a get, 1 or 0 after a put.
void ClipboardText(BDS *ctx, int32_t put, int32_t append, resultants *result, resultants *text, int32_t format);
// 1 when the clipboard holds the format, else 0.
int32_t ClipHasFormat(BDS *ctx, int32_t format);

// Opens the clipboard for the script's window: up to 30 tries a second apart (pumping messages)
// while another program holds it, ended by TerminateFlag; false at once when the script's window
// is gone, since it can never open the clipboard then. The caller stores its own error.
bool OpenClipboardForScript(BDS *ctx);

// The case's format of ClipPut and ClipAppend: CF_UNICODETEXT in a Unicode call, else CF_TEXT.
bool ClipPutFormatCheck(BuiltinCall &c);
