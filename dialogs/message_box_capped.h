// Message boxes for texts of any length.
#pragma once
#include "engine/context.h"

constexpr size_t MESSAGE_BOX_TEXT_MAX = 20000;   // characters shown; a longer text ends in "..."

// Shows the text (cut to MESSAGE_BOX_TEXT_MAX characters) in a message box. The box's answer, or 2
// after storing 1588 when the copy of the text cannot be made.
int MessageBoxCappedA(BDS *ctx, HWND owner, const char *text, const char *caption, UINT style);
int MessageBoxCappedW(BDS *ctx, HWND owner, const wchar_t *text, const wchar_t *caption, UINT style);
