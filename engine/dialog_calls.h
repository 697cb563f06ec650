// What the engine calls of the dialogs: its message boxes and dialogs, their button captions and
// placement, the library's own sounds, and the line prompt for an encoded script's password.
// dialogs/ answers these calls.
#pragma once
#include "engine/context.h"

int MyMessageBoxA(BDS *ctx, HWND owner, const char *text, const char *caption, UINT style);
int MyMessageBoxW(BDS *ctx, HWND owner, const wchar_t *text, const wchar_t *caption, UINT style);
// Runs a dialog template of the given module modally; -1 when it could not be shown.
INT_PTR MyDialogBoxParamA(BDS *ctx, HINSTANCE module, const char *templateName, HWND owner, DLGPROC proc,
                          LPARAM parameter);
INT_PTR MyDialogBoxParamW(BDS *ctx, HINSTANCE module, const wchar_t *templateName, HWND owner, DLGPROC proc,
                          LPARAM parameter);
// Captions of buttons 1 and 2: the one-shot ButtonNames texts, else messages 120 and 121.
void ApplyButtonNamesA(BDS *ctx, HWND dialog);
void ApplyButtonNamesW(BDS *ctx, HWND dialog);
// Centres a window on the primary screen, its size kept.
void CenterWindow(HWND window);
// Plays one of the library's own sound events in PlayWaveForm's quiet mode (nothing in no-dialog
// mode, nothing for an unknown name).
void PlaySystemSound(BDS *ctx, const char *eventName);

// The line-input prompt: the answer goes into result as text (format 0 ANSI, 1 UTF-16, 2 and 3
// hexadecimal UTF-16 units); Cancel is error 9999.
void AskLineA(BDS *ctx, const char *title, const char *prompt, const char *defaultText, resultants *result,
              int password, int format);
void AskLineW(BDS *ctx, const wchar_t *title, const wchar_t *prompt, const wchar_t *defaultText,
              resultants *result, int password, int format);
