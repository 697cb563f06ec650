// Variables of the current table and variable pointers.
#pragma once
#include "engine/ansi_text.h"
#include "engine/context.h"
#include "engine/scopes.h"

constexpr char VAR_POINTER_MARK[] = "#VAR$PTR#";
constexpr int VAR_POINTER_MIN = 46;
constexpr int VAR_POINTER_MAX = 75;

// Which table a pointer names.
struct VarPointer {
  uint16_t scope;
  uint64_t handle;
  uint32_t serial;
  uint32_t tick;
};

// Folds a name of any length into the 30-character variable-name form.
void FoldVarName(const char *name, char *out);
// Slot of the named variable among the slots in use that are not free, or -1. The name is compared
// lower-cased (its first character only when its top bit is clear); a name longer than
// VARNAMESIZE never matches.
int FindVarSlot(BDS *ctx, const char *name);
// The name in the form FindVarSlot compares (VARNAMESIZE + 1 bytes); its length, or -1 when too long.
int FoldLookupName(const char *name, char *folded);
// FindFoldedVarSlot without a hint (or past one that did not hold the name).
int SearchFoldedVarSlot(BDS *ctx, const char *folded, size_t n);
// Whether a slot in use holds the variable of a folded name of n characters.
inline bool SlotHoldsFolded(const VarSlot &slot, const char *folded, size_t n) {
  return slot.name[0] == folded[0] && slot.value.type && SameBytes(slot.name + 1, folded + 1, n);
}
// FindVarSlot for a folded name of n characters, trying the hint slot first (-1 for none). The
// hint check is inline: a compiled operand's hint nearly always holds.
inline int FindFoldedVarSlot(BDS *ctx, const char *folded, size_t n, int hint) {
  const VarSlot *table = ctx->VarTable;
  if (!table) return -1;
  if (hint >= 0 && hint < ctx->VarTableUsed && SlotHoldsFolded(table[hint], folded, n)) return hint;
  return SearchFoldedVarSlot(ctx, folded, n);
}
// Slot of a defined variable, or -1 with 3051 (absent) or 3052 (never assigned; recorded when asked).
extern "C" int find_var(BDS *ctx, const char *name, int record);
void SetVarByName(BDS *ctx, const char *name, const void *pointer, int32_t integer, uint32_t type);
void AssignVarByName(BDS *ctx, const char *name, const resultants *value);
// AssignVarByName with the name of a slot of the current table, without looking the name up.
void AssignVarInSlot(BDS *ctx, uint16_t slot, const resultants *value);
// AssignVarByName of count values to new variables of distinct folded names (VARNAMESIZE + 1 bytes,
// zero-padded), none of which the current table holds: each takes the next slot, as the lookup
// would give it. The table must have room for all of them. false on an error (its number set).
bool AssignNewVariables(BDS *ctx, const char (*folded)[VARNAMESIZE + 1], int count, const resultants *values);
int GetVarAsText(BDS *ctx, const char *name, char *buffer, size_t size);
// The pointer text of a slot of the current table (at least 76 bytes).
void MakeVarPointerText(BDS *ctx, const char *name, char *out);
int ParseVarPointer(BDS *ctx, const char *text, VarPointer *pointer, char *name);

// The variable a pointer text names, with its table made current between Enter and Leave.
struct PointerTarget {
  VarPointer pointer;
  char name[VARNAMESIZE + 1];
  TableVisit visit;
  // Parses the text and switches to its table: false with 3813/3814 (parse) or 3815 (switch).
  bool Enter(BDS *ctx, const char *text) {
    return ParseVarPointer(ctx, text, &pointer, name) && visit.Enter(ctx, pointer.scope);
  }
  // Switches back: false with 3816.
  bool Leave(BDS *ctx) { return visit.Leave(ctx); }
};
// Reads the variable a pointer names into the result cell (own texts, an array reference, owner
// that slot of that table); 3813/3814 bad pointer, 3815/3816 table switch, 3817 no such variable.
void GetViaPointer(BDS *ctx, resultants *result, const char *text);
// Assigns the value to the variable a pointer names, creating it when absent: 1, or 0 with the
// error number (3813/3814 bad pointer, 3815/3816 table switch, 3097/3096 full).
int SetViaPointer(BDS *ctx, const char *text, const resultants *value);
// 1 when the text is a valid pointer to a variable holding an array; an invalid pointer gives 0
// and leaves the error number as it was.
int IsArrayPointer(BDS *ctx, const char *text);
int DropWild(BDS *ctx, const char *pattern);
int IsAssignmentTarget(BDS *ctx, uint16_t slot);
// The value cell of an element of an array variable of the current table, by the variable's name
// and a subscript list such as "11" or "2,3"; null when there is no such element. For hosts,
// extenders and the error machinery.
StoredValue *GetArrayElementByName(BDS *ctx, const char *name, const char *subscripts);
