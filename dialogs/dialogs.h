// The prompts, boxes and dialog procedures of the library; what the engine itself calls of them is
// declared in engine/dialog_calls.h.
#pragma once
#include "engine/context.h"
#include "engine/dialog_calls.h"
#include <commdlg.h>

// The system's colour and font pickers; their answers.
BOOL MyChooseColorA(BDS *ctx, CHOOSECOLORA *block);
BOOL MyChooseFontA(BDS *ctx, CHOOSEFONTA *block);
// AskColor(default, name, format): the chosen colour as "#RRGGBB" (format 0) or "r|g|b" (1);
// 1694 bad default, 1700 bad format, 1695 failure, 9999 Cancel. A non-empty name keeps the 16
// custom colours per user in the registry.
void AskColor(BDS *ctx, resultants *result, const char *defaultColor, const char *name, int32_t format);
// AskFont(type, flags, name, format): the chosen font as the LOGFONT fields, the point size in
// tenths, the colour and the font type, TAB-separated; 1696 bad type, 1697 bad flags, 1701 bad
// format, 1698 no default printer for printer fonts, 1699 failure, 9999 Cancel. A non-empty name
// keeps the last font and colour per user in the registry.
void AskFont(BDS *ctx, resultants *result, int32_t type, int32_t flags, const char *name, int32_t format);
// DialogBox(title, file): the text-grid dialog; 1 after OK, 0 after Cancel (9999) or a failure.
int32_t DialogBoxGrid(BDS *ctx, const char *title, const char *file);

// The several-line prompt: the answer as UTF-16 text; flags bit 1 no word wrap, bit 2 caret at the
// end instead of the default selected. The fifth argument is not used.
void AskTextBox(BDS *ctx, const wchar_t *title, const wchar_t *prompt, const wchar_t *defaultText, int32_t flags,
                int32_t unused, resultants *result);

// Pause (OK or Cancel), AskYesNo (1 Yes, 0 No; Cancel is 9999) and Display (0 when the time ran
// out, 1 when the user closed the box).
void PauseA(BDS *ctx, const char *title, const char *text);
void PauseW(BDS *ctx, const wchar_t *title, const wchar_t *text);
int32_t AskYesNoA(BDS *ctx, const char *title, const char *question);
int32_t AskYesNoW(BDS *ctx, const wchar_t *title, const wchar_t *question);
int32_t DisplayA(BDS *ctx, int32_t seconds, const char *title, const char *text);
int32_t DisplayW(BDS *ctx, int32_t seconds, const wchar_t *title, const wchar_t *text);
// The list prompts: the chosen entry (single selection) or the chosen entries joined by the
// delimiter, from a delimited text (fromText 1) or the lines of a file; sorted 0 or 1, selection
// 2 single, 3 multiple, 4 extended; with okNeedsSelection OK waits for a selection.
void AskItemListA(BDS *ctx, resultants *result, int32_t fromText, const char *title, const char *list,
                  const char *delimiter, int32_t sorted, int32_t selection, int32_t okNeedsSelection);
void AskItemListW(BDS *ctx, resultants *result, int32_t fromText, const wchar_t *title, const wchar_t *list,
                  const wchar_t *delimiter, int32_t sorted, int32_t selection, int32_t okNeedsSelection);
extern "C" INT_PTR CALLBACK AskTextDlg(HWND dialog, UINT message, WPARAM wp, LPARAM lp);
extern "C" INT_PTR CALLBACK AskTextDlgW(HWND dialog, UINT message, WPARAM wp, LPARAM lp);
extern "C" INT_PTR CALLBACK CopyrightWndProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp);
extern "C" INT_PTR CALLBACK CopyrightWndProcW(HWND dialog, UINT message, WPARAM wp, LPARAM lp);
extern "C" INT_PTR CALLBACK GetVarBoxProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp);

extern "C" LRESULT CALLBACK MyDialogWndProc(HWND, UINT, WPARAM, LPARAM);
extern "C" LRESULT CALLBACK MyDialogWndProc2(HWND, UINT, WPARAM, LPARAM);
extern "C" LRESULT CALLBACK MyDialogWndProc3(HWND, UINT, WPARAM, LPARAM);
