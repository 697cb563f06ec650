// Message reports and extra error information.
#pragma once
#include "engine/context.h"

int ReportMessage(BDS *ctx, HWND owner, const char *text, const char *caption, UINT style);
void AddMoreErrorInfoA(BDS *ctx, const char *text);
void AddMoreErrorInfoW(BDS *ctx, const wchar_t *text);
void AddApiErrorInfo(BDS *ctx, DWORD code, const char *operation);
void LogApiError(BDS *ctx, DWORD code, const char *operation, int alsoAppend);
void FreeMoreErrorInfo(BDS *ctx);
