// State shared by every context of the process.
#pragma once
#include "engine/context.h"
#include "engine/keyword_entry.h"

struct OsFacts {
  bool win9x, nt, win95, win95Early, win98, winMe, win98OrMe, newShell;
  bool nt5, nt51, nt6, nt61, nt62, nt63, major7, wow64;
  DWORD major, minor;
  bool dbcs;                // double-byte system with a multi-byte ANSI code page
};

struct ScrambleTable {
  uint8_t fwd[256];
  uint8_t inv[256];
};

const OsFacts &Os();
void ReadOsFacts();
ScrambleTable &Scramble();
void BuildScramblePermutation();
// Scrambles length bytes in place, positions counted from the start of the buffer; answers 1.
int ScrambleBuffer(BDS *ctx, uint8_t *buf, uint64_t length);
inline uint8_t UnscrambleByte(uint8_t stored, uint64_t position) {
  return Scramble().inv[stored ^ uint8_t(position)];
}

bool ClassesRegistered();
void SetClassesRegistered(bool on);
char *MenuTextPopup();   // message 730, 200 bytes
char *MenuTextItem();    // message 731, 200 bytes
char *TextWorkArea();    // the process-wide block of work texts
void SetTextWorkArea(char *p);

constexpr int EXTENDER_FUNCTION_MAX = 751;

// The function table of a context's extenders: ctx->nNextExtEntry records, appended in the order
// the extenders report them. The script id of record i is ADDONSTART + i; the record's own id is
// (slot + 1) x 10000 plus the extender's function number. Each context has a table of its own, so
// that one context's extenders never overwrite or remove another's records. Never null
// (host/extenders.cpp).
KeywordEntry *ExtenderRows(BDS *ctx);
// Counts every change to an extender table other than an append (records removed or moved),
// so that name indexes built over it know to rebuild.
inline uint32_t ExtenderTableGeneration;

// The messages of the control host windows ("WM_HOSTGETCONTROL", "WM_HOSTFREZEEVENTS"), registered
// once per process by RegisterComHostClass (com/control_host.h); 0 before.
inline UINT ComHostGetControlMessage;
inline UINT ComHostFreezeEventsMessage;

// The system's names of Shift, Ctrl and Alt, each followed by "+", for the shown texts of dialog
// menu accelerators; filled once per process on first use (dialogs/dialog_v6_menus.cpp).
struct ModifierNames {
  wchar_t text[3][32];   // Shift, Ctrl, Alt
  int length[3];
  bool filled;
};
inline ModifierNames ModifierNameTable;
