// Window/context pairs for callbacks, and lifting a blocked input while a window needs the user.
#pragma once
#include "engine/context.h"

constexpr int DLG_POINT_ENTRIES = 100;
enum : intptr_t { DLGPOINT_LOOKUP = 0, DLGPOINT_END = 1, DLGPOINT_LOOKUP_SILENT = 2 };

BDS *DlgPointLookup(HWND window, intptr_t request);
void ClearDlgPointTable();
int SuspendIgnoreInput(BDS *ctx, int lift);
