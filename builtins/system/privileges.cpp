// Privileges of the process or of the impersonated user.
#include "builtins/system/system.h"

bool EnablePrivilege(BDS *ctx, const char *privilege) {
  HANDLE token = nullptr;
  const DWORD access = TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY;
  BOOL opened = ctx->ImpersonationToken ? OpenThreadToken(GetCurrentThread(), access, FALSE, &token)
                                        : OpenProcessToken(GetCurrentProcess(), access, &token);
  if (!opened) return false;
  TOKEN_PRIVILEGES tp{};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  bool enabled = LookupPrivilegeValueA(nullptr, privilege, &tp.Privileges[0].Luid) &&
                 AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr) &&
                 GetLastError() == ERROR_SUCCESS;   // ERROR_NOT_ALL_ASSIGNED: the token lacks it
  CloseHandle(token);
  return enabled;
}
