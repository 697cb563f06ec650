// Host entry points.
#pragma once
#include "engine/context.h"

enum : int16_t { PHASE_CHECK = 0, PHASE_INIT = 1, PHASE_VARTABLE = 2, PHASE_HEAP = 3, PHASE_SHUTDOWN = 99 };
constexpr int64_t INIT_ANSWER_SLOT_SIZE = sizeof(VarSlot);

extern "C" int64_t DoDaDllInit(HWND window, HGLOBAL context, uint64_t value3, int16_t phase, uint64_t value5,
                              const char *text6, const char *text7);
extern "C" int64_t ProcessDaBatBuffer(HWND window, HGLOBAL context, HGLOBAL script, ParentCallback callback,
                                     KeywordEntry *hostTable);
// Seeds the runtime's random generator from the clock: seconds since 1970 modulo the tick count,
// drawn again while that would be 1.
void SeedRandomFromClock();
// Gives a fresh context the defaults of its first initialisation.
void SetContextDefaults(BDS *ctx, HINSTANCE hostInstance);
// The state every run of a script starts from (ProcessDaBatBuffer, and the tests' runs).
void ResetRunState(BDS *ctx);
