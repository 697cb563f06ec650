// Lock keys, the Shift and Ctrl queries, waits for keys and the blocking of the user's input.
#pragma once
#include "engine/context.h"

// The previous toggle bit of the key; with set, the key is pressed and released when its toggle
// state differs from the wanted one (0 off, other on).
int32_t KeyToggle(BDS *ctx, int32_t set, int32_t key, int32_t state);
// IsKeyDown: request 1 the Ctrl group (Ctrl or the middle button), 2 the Shift group (Shift or the
// right button), 0 both, 3 either; 1 or 0, and 0 for other requests.
int32_t IsKeyDown(BDS *ctx, int32_t request);

// Stores the key a key text names at WaitKeyList position 1 to 100: 1 when a key was stored. A text
// of modifiers only is error 3123.
int ParseWaitKey(BDS *ctx, int position, const char *text);
// The first position whose modifiers equal the ones held now and whose key was pressed since the
// last query and is still down; 0 when none.
int TestWaitKeys(BDS *ctx);
// WaitForKey: up to five key texts in cells 1 to 5 (the first empty one ends the list); the
// position of the key pressed, 0 when the script was stopped.
int32_t WaitForKey(BDS *ctx, resultants *args);
// WaitForKeyEx: a tab-delimited list (empty: the previous list), a time-out in seconds (below 0
// none, about 0 a single test); the position of the key pressed, 0 on time-out or stop.
int32_t WaitForKeyEx(BDS *ctx, const char *list, double timeout);

// IgnoreInput: 1 blocks, 0 unblocks, -1 queries; the previous state, or -1 when blocking is not
// available (or the system refused it) and for other modes.
int32_t IgnoreInput(BDS *ctx, int32_t mode, int32_t count, resultants *result);
