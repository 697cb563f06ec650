/*
 * Pairs a window's owner with a context in a fixed table, so a later call with only a window finds
 * its context, and switches input blocking through the context.
 */
#include "engine/callback_table.h"
#include "engine/process_state.h"

namespace {
struct DlgPoint {
  HWND owner;
  BDS *ctx;
};
DlgPoint g_dlgPoints[DLG_POINT_ENTRIES];
}  // namespace

void ClearDlgPointTable() {
  for (auto &e : g_dlgPoints) e = {};
}

BDS *DlgPointLookup(HWND window, intptr_t request) {
  if (request == DLGPOINT_END) return reinterpret_cast<BDS *>(1);
  HWND owner = reinterpret_cast<HWND>(GetWindowLongPtrA(window, GWLP_HWNDPARENT));
  if (!owner) return nullptr;
  if (request != DLGPOINT_LOOKUP && request != DLGPOINT_LOOKUP_SILENT) {
    for (auto &e : g_dlgPoints) {
      // Slots fill from the front and are emptied only together, so an empty one proves this owner
      // has no later entry.
      if (!e.owner || e.owner == owner) {
        e.owner = owner;
        e.ctx = reinterpret_cast<BDS *>(request);
        return e.ctx;
      }
    }
    return nullptr;
  }
  for (auto &e : g_dlgPoints)
    if (e.owner == owner) return e.ctx;
  if (request == DLGPOINT_LOOKUP)
    MessageBoxA(GetFocus(), "DlgPointLookup Failure", "Internal Error", MB_SETFOREGROUND);
  return nullptr;
}

int SuspendIgnoreInput(BDS *ctx, int lift) {
  const OsFacts &os = Os();
  if (!(os.win98OrMe || os.nt5) || !ctx->BlockInputEntry) return -1;
  // A nonzero lift passes 0, zero passes 1.
  ctx->BlockInputEntry(!lift);
  return !ctx->IgnoreInputState;
}
