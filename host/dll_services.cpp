#include "host/host_services.h"
#include "engine/call.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include <cstdio>

namespace {

// Window position in thousandths of the primary screen, as "left,top,right,bottom".
void WindowPositionText(HWND w, char *out, size_t size) {
  RECT r = {};
  GetWindowRect(w, &r);
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  if (sw <= 0) sw = 1;
  if (sh <= 0) sh = 1;
  snprintf(out, size, "%ld,%ld,%ld,%ld", long(MulDiv(r.left, 1000, sw)), long(MulDiv(r.top, 1000, sh)),
           long(MulDiv(r.right, 1000, sw)), long(MulDiv(r.bottom, 1000, sh)));
}

int64_t RunRequest(BDS *ctx, uint16_t request, void *p1, void *p2, int64_t p3, uint64_t p4, bool &known) {
  known = true;
  switch (request) {
    case 3: {
      int64_t previous = ctx->HostHooks;
      ctx->HostHooks = uint32_t(p3);
      return previous;
    }
    case 4: return FinalRunError(ctx);
    case 5: return ctx->RunResult;
    case 6: return ctx->LineOffset;
    case 11: {
      // The frame has locked the table; the split works on it through the context.
      VarSlot *kept = ctx->VarTable;
      ctx->VarTable = static_cast<VarSlot *>(GlobalLock(ctx->VarTableHandle));
      int64_t count = p1 ? ParseDataA(ctx, static_cast<const char *>(p1))
                         : p2 ? ParseDataW(ctx, static_cast<const wchar_t *>(p2)) : 0;
      if (ctx->VarTable) GlobalUnlock(ctx->VarTableHandle);
      ctx->VarTable = kept;
      return count;
    }
    case 17: {
      char pos[64];
      WindowPositionText(reinterpret_cast<HWND>(p3), pos, sizeof pos);
      WriteSettingStringA(ctx->SettingsSection, static_cast<const char *>(p1), pos, ctx->SettingsFile, 0);
      return 1;
    }
    case 23: {
      int64_t previous = ctx->NoDialogMode;
      if (p3 == 0 || p3 == 1) ctx->NoDialogMode = uint32_t(p3);
      const char *path = static_cast<const char *>(p1);
      if (path && *path) lstrcpynA(ctx->ErrorLogPath, path, sizeof ctx->ErrorLogPath);
      return previous;
    }
    case 24: {
      const char *delimiter = static_cast<const char *>(p2);
      return SetKeywordsDisabled(static_cast<const char *>(p1), delimiter ? delimiter[0] : 0, p3 == 0);
    }
    case 40: {
      const char *name = static_cast<const char *>(p1);
      lstrcpynA(ctx->SourceFileName, name ? name : "", 260);
      ++ctx->SourceFileNameSets;
      return 1;
    }
    case 60: {
      int64_t previous = ctx->HostHooks;
      if (p4) ctx->HostHooks |= uint32_t(p3);
      else ctx->HostHooks &= ~uint32_t(p3);
      return previous;
    }
    default: known = false; return 0;
  }
}

}  // namespace

uint32_t FinalRunError(const BDS *ctx) {
  uint32_t e = ctx->RunError;
  if (e == 9000) return 9000;
  if (e == 1213 || e == 2214 || e == 3215 || (e >= 9013 && e <= 9016)) return ctx->InnerErrorNumber;
  return ctx->LastErrorNumber;
}

extern "C" int64_t DLLServices(HGLOBAL context, uint16_t request, void *p1, void *p2, int64_t p3, uint64_t p4) {
  BDS *ctx = LockContext(context);
  if (!ctx) return 0;
  if (!ctx->VarTableHandle || !GlobalLock(ctx->VarTableHandle)) {
    UnlockContext(context);
    return 0;
  }
  ctx->HeapBase = ctx->HeapRegion;
  uint16_t kept = ctx->ErrorNumber;
  ctx->ErrorNumber = 0;
  int64_t answer = 0;
  if (request <= 60) {
    bool known;
    answer = RunRequest(ctx, request, p1, p2, p3, p4, known);
    if (!known) answer = 0;
  }
  if (ctx->ErrorNumber) answer = 0;
  ctx->ErrorNumber = kept;
  GlobalUnlock(ctx->VarTableHandle);
  UnlockContext(context);
  return answer;
}
