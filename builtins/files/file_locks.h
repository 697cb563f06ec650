// FileLockItemize: the processes that hold a file open, as the system's Restart Manager reports
// them (Rstrtmgr.dll, loaded at run time once per context and kept until shut-down).
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include "engine/values.h"
#include <restartmanager.h>

static_assert(sizeof(RM_PROCESS_INFO) == 668, "the Restart Manager's process record");

// One per context, referred to by its RestartManager field.
struct RmApi {
  BDS *ctx;
  int loaded;   // 1 only when the library and all five entry points were found
  HMODULE library;
  DWORD(WINAPI *StartSession)(DWORD *, DWORD, WCHAR *);
  DWORD(WINAPI *RegisterResources)(DWORD, UINT, LPCWSTR *, UINT, RM_UNIQUE_PROCESS *, UINT, LPCWSTR *);
  DWORD(WINAPI *GetList)(DWORD, UINT *, UINT *, RM_PROCESS_INFO *, LPDWORD);
  DWORD(WINAPI *EndSession)(DWORD);
  BOOL(WINAPI *QueryImageName)(HANDLE, DWORD, LPWSTR, PDWORD);
};

// The context's Restart Manager object, made on first use; null with 1588.
RmApi *RmGetObject(BDS *ctx);
// Loads the library and its entry points once; 1 when all of them are there.
int RmLoad(RmApi *api);
// Frees the library and the object; shut-down calls it.
void RmFreeObject(BDS *ctx);

// The executable paths (or, when a path cannot be had, the application names) of the processes
// that hold the file, joined by the file-list delimiter; the empty text for none or a missing
// file (1604 with reportMissing). The result is always set, also after 1193, 1825 or 1588.
int FileLockItemize(BDS *ctx, resultants *result, const wchar_t *file, int32_t reportMissing);
