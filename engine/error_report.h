// Run-time error reports, message reports and extra error information.
#pragma once
#include "engine/context.h"

// Severities of the run-time error report.
enum : int { SEVERITY_MODERATE = 0, SEVERITY_MINOR = 1, SEVERITY_FATAL = 13 };
// ErrorMode values.
enum : int32_t { ERRORMODE_OFF = 0, ERRORMODE_CANCEL = 1, ERRORMODE_NOTIFY = 2 };
// Answer of the error dialog that asks for the technical-support page.
constexpr int ID_SUPPORT_PAGE = 140;

// Shows (or logs) a script error. messageId > 99 replaces the detail text by that message;
// errorNumber > 99 sets the error text. 1 go on (ErrorNumber cleared), 0 stop.
int ShowRunTimeError(BDS *ctx, HWND owner, uint32_t messageId, uint32_t errorNumber, int severity);
extern "C" INT_PTR CALLBACK ErrorMsgProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp);
extern "C" INT_PTR CALLBACK TracebackDlgProc(HWND dialog, UINT message, WPARAM wp, LPARAM lp);
// A message box, or an entry in the error log in no-dialog mode (answer 2 then).
int ReportMessage(BDS *ctx, HWND owner, const char *text, const char *caption, UINT style);
// The program that opens web pages: 1 with the program in buf (empty when internet shortcuts open
// directly), 0 none.
int FindBrowserCommand(BDS *ctx, char *buf, uint32_t size);
// 1 when the address was opened.
int OpenWebPage(BDS *ctx, const char *browser, const char *address);
void AddMoreErrorInfoA(BDS *ctx, const char *text);
void AddMoreErrorInfoW(BDS *ctx, const wchar_t *text);
void AddApiErrorInfo(BDS *ctx, DWORD code, const char *operation);
void LogApiError(BDS *ctx, DWORD code, const char *operation, int alsoAppend);
void FreeMoreErrorInfo(BDS *ctx);
