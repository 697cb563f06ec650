// Variable scopes: the host's table (scope 0) and the tables of running user-defined functions
// (scopes 1 to 100), and switching the current table between them.
#pragma once
#include "engine/context.h"

constexpr uint16_t FIRST_FUNCTION_SCOPE = 1;
constexpr uint16_t LAST_FUNCTION_SCOPE = MAX_SCOPES - 1;

// What SwitchVarTable saves of the current table.
struct SavedVarTable {
  uint16_t scope;
  HGLOBAL handle;
  uint32_t serial;
  uint32_t tick;
  uint16_t capacity;
  bool locked;   // the table was locked (ctx->VarTable set) when it was left
  // Its lock, kept while the other table is current: a movable block's lock takes the system
  // heap's lock, twice a call of a function from the script's own table otherwise.
  VarSlot *table;
};

// Makes a scope's table current for a while when it is not; Leave switches back.
struct TableVisit {
  SavedVarTable saved;
  bool switched = false;
  bool Enter(BDS *ctx, uint16_t scope);  // false with 3815
  bool Leave(BDS *ctx);                  // false with 3816
};

// A new zero-filled table of capacity slots in the first free scope 1-100: its id, or 0 when no
// scope is free or memory fails. The table is not made current.
uint16_t NewVarTable(BDS *ctx, uint16_t capacity);
// Frees the table of scope 1-100 and clears its entry: 1, or 0 for any other id. The memory is kept
// for the next table of that scope, since functions are called far more often than memory is short.
int FreeVarTable(BDS *ctx, uint16_t scope);
// Clears every used slot of the current table (their values released already) while it is locked,
// so that FreeVarTable keeps its memory for the next table without locking it again.
void ClearCurrentTable(BDS *ctx);
// Frees the memory kept by FreeVarTable (shut-down).
void FreeSpareVarTables(BDS *ctx);
// Makes the table of a scope current (the current one is unlocked, the new one locked): 1, or 0 for
// a scope above 100, a free scope or a failed lock (the previous table stays current then).
int SwitchVarTable(BDS *ctx, uint16_t scope, SavedVarTable *saved);
// Makes the saved table current again: 1, or 0 when it cannot be locked.
int RestoreVarTable(BDS *ctx, const SavedVarTable *saved);
