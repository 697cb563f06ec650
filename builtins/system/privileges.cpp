// Privileges of the process or of the impersonated user.
#include "builtins/system/system.h"
#include "engine/error_report.h"

// Works on the token that access checks go by: the thread's while ImpersonationToken is set,
// otherwise the process's. An unknown privilege name gives 0 without a log entry, while later
// failures are logged.
int EnablePrivilege(BDS *ctx, const char *privilege) {
  LUID luid;
  if (!LookupPrivilegeValueA(nullptr, privilege, &luid)) return 0;
  HANDLE token = nullptr;
  if (ctx->ImpersonationToken) {
    // TRUE opens the token with the process's own rights, as the impersonated user may lack them.
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, TRUE, &token)) {
      LogApiError(ctx, GetLastError(), "OpenThreadToken", 0);
      return 0;
    }
  } else if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    LogApiError(ctx, GetLastError(), "OpenProcessToken", 0);
    return 0;
  }
  TOKEN_PRIVILEGES tp = {};
  tp.PrivilegeCount = 1;
  tp.Privileges[0].Luid = luid;
  tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  BOOL ok = AdjustTokenPrivileges(token, FALSE, &tp, sizeof tp, nullptr, nullptr);
  if (!ok) LogApiError(ctx, GetLastError(), "AdjustTokenPrivileges", 0);
  CloseHandle(token);
  return ok ? 1 : 0;
}
