// Dialog services used by the engine.
#pragma once
#include "engine/context.h"

int MyMessageBoxA(BDS *ctx, HWND owner, const char *text, const char *caption, UINT style);
int MyMessageBoxW(BDS *ctx, HWND owner, const wchar_t *text, const wchar_t *caption, UINT style);
extern "C" LRESULT CALLBACK MyDialogWndProc(HWND, UINT, WPARAM, LPARAM);
extern "C" LRESULT CALLBACK MyDialogWndProc2(HWND, UINT, WPARAM, LPARAM);
extern "C" LRESULT CALLBACK MyDialogWndProc3(HWND, UINT, WPARAM, LPARAM);
