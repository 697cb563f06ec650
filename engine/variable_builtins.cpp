/*
 * Evaluates the builtins whose argument is a variable's name and not its value, so they read
 * tokens from the script themselves. EvalVariableBuiltin checks the opening parenthesis and picks
 * a handler, which reads the name, finds its slot, acts on it and ends with CloseParenthesis. A
 * name may live in another scope's table; TableSwitch makes that table current, and it has to be
 * restored before the argument list is closed. Handlers return no status: failures travel in
 * ctx->ErrorNumber, which is tested between steps. Pointers to variables are plain texts, written
 * by PointerBuiltin and parsed again by ReachPointerTarget.
 */
#include "engine/variable_builtins.h"
#include "engine/ansi_text.h"
#include "engine/error_numbers.h"
#include "builtins/data/arrays.h"
#include "com/com_values.h"
#include "com/variant_arrays.h"
#include "engine/error_report.h"
#include "engine/evaluator.h"
#include "engine/evaluator_internal.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include "engine/scopes.h"
#include "engine/string_heap.h"
#include "engine/tokenizer.h"
#include "engine/variables.h"
#include <cstdio>
#include <cstring>

namespace {

constexpr uint16_t ID_MAKEPOINTER = KeywordId("?makepointer"), ID_DROP = KeywordId("drop"),
                   ID_ISDEFINED = KeywordId("isdefined"), ID_OBJECTTYPEGET = KeywordId("objecttypeget"),
                   ID_PTRGLOBAL = KeywordId("ptrglobal"), ID_PTRGLOBALDEFINE = KeywordId("ptrglobaldefine"),
                   ID_PTRGLOBALTEST = KeywordId("ptrglobaltest"), ID_PTRPERSISTENT = KeywordId("ptrpersistent"),
                   ID_VARTYPE = KeywordId("vartype");
constexpr uint16_t OP_OPEN = KeywordId("("), OP_CLOSE = KeywordId(")"), OP_COMMA = KeywordId(","),
                   OP_BRACKET = KeywordId("[");
// Integer, ANSI, float, wide, array and VARIANT: 0x1 + 0x2 + 0x20 + 0x80 + 0x100 + 0x200.
// TF_UNINIT, 0x8, is outside the mask, so a variable that has merely been named does not count.
constexpr uint32_t ASSIGNED_FLAGS = 0x3A3;   // flags of a variable that holds a value
constexpr uint8_t GLOBAL_FLAG = 1;
constexpr int PERSISTENT_NAME_MAX = 25;

void Fail(BDS *ctx, uint16_t error, uint32_t hint = 0) {
  ctx->ErrorNumber = error;
  if (hint) AddErrorHint(ctx, hint);
}

// Another variable table made current for a while; the previous one comes back at Restore or at
// the end of the scope.
class TableSwitch {
 public:
  explicit TableSwitch(BDS *ctx) : ctx_(ctx) {}
  TableSwitch(const TableSwitch &) = delete;
  TableSwitch &operator=(const TableSwitch &) = delete;
  ~TableSwitch() { Restore(); }
  // false with 3815 when the table cannot be made current.
  bool To(uint16_t scope) {
    // One object saves a single table, so further calls after a switch change nothing. If the
    // wanted scope is already current, switched_ stays false and Restore has nothing to undo.
    if (switched_ || scope == ctx_->CurrentScope) return true;
    if (!SwitchVarTable(ctx_, scope, &saved_)) {
      ctx_->ErrorNumber = ERR_POINTER_ACCESS;
      return false;
    }
    switched_ = true;
    return true;
  }
  void Restore() {
    if (!switched_) return;
    // Cleared first, so that the destructor does not put the table back a second time after an
    // explicit Restore. A failure below replaces any earlier error number, so ErrorNumber must be
    // read again after this call.
    switched_ = false;
    if (!RestoreVarTable(ctx_, &saved_)) ctx_->ErrorNumber = ERR_TABLE_ACCESS;
  }

 private:
  BDS *ctx_;
  SavedVarTable saved_{};
  bool switched_ = false;
};

bool OpenParenthesis(BDS *ctx, uint16_t id) {
  get_token(ctx);
  if (ctx->ErrorNumber) return false;
  if (IsToken(ctx, OP_OPEN)) return true;
  char hint[SCRATCH_TEXT], info[SCRATCH_TEXT + 64];
  if (!LoadMyString(ctx, MSG_NO_OPEN_PARENTHESIS, hint, sizeof hint)) hint[0] = 0;
  snprintf(info, sizeof info, "%s %s", KeywordTable[id].name, hint);
  ctx->ErrorNumber = ERR_NO_PARENTHESIS;
  AddMoreErrorInfoA(ctx, info);
  return false;
}

// The current token must close the argument list; the token after it becomes current.
void CloseParenthesis(BDS *ctx) {
  if (ctx->ErrorNumber) return;
  if (!IsToken(ctx, OP_CLOSE)) {
    Fail(ctx, ERR_ARGUMENT_COUNT, MSG_MISSING_PARENTHESIS);
    return;
  }
  get_token(ctx);
}

// Reads the next name; a leading '*' asks for the variable that pointer variable names (the
// pointer variable's name is read without creating it).
bool ReadName(BDS *ctx, bool *viaPointer) {
  while (*ctx->prog == ' ' || *ctx->prog == '\t') ++ctx->prog;
  *viaPointer = *ctx->prog == '*';
  if (*viaPointer) {
    ++ctx->prog;
    ctx->DefineNameMode = 1;
  }
  get_token(ctx);
  ctx->DefineNameMode = 0;
  return !ctx->ErrorNumber;
}

// Makes the table of the variable that the pointer variable names current and gives its name.
// false when the pointer variable is missing, holds no valid pointer or the table cannot be made
// current; the error number is left as it was.
bool ReachPointerTarget(BDS *ctx, const char *pointerName, TableSwitch &table, char *name) {
  const uint16_t kept = ctx->ErrorNumber;
  int slot = find_var(ctx, pointerName, 0);
  bool ok = slot >= 0;
  VarPointer pointer{};
  if (ok) {
    const StoredValue &v = ctx->VarTable[slot].value;
    ok = (v.type & TF_ANSI) && v.ansi && ParseVarPointer(ctx, HeapText(ctx, v.ansi), &pointer, name);
  }
  // The pointer text is parsed before the switch, because v refers to the table that then stops
  // being current. On success the target's table stays current after the return, until the
  // caller's TableSwitch restores it.
  ok = ok && table.To(pointer.scope);
  ctx->ErrorNumber = kept;
  return ok;
}

// The slot of a name among all slots of the current table up to its capacity, or -1.
int FindAnySlot(BDS *ctx, const char *name) {
  for (int i = 0; i < ctx->VarTableCapacity; ++i) {
    const VarSlot &s = ctx->VarTable[i];
    // Type 0 marks a free slot. A slot with TF_UNINIT counts as found, so a variable that was
    // never assigned can be dropped as well.
    if (s.value.type && !strcmp(s.name, name)) return i;
  }
  return -1;
}

// ---- Drop ----

void DropOne(BDS *ctx, int slot) {
  VarSlot &s = ctx->VarTable[slot];
  // A bracket after an array's name drops just that element. Otherwise the token read ahead is put
  // back for Drop to read, and the variable goes as a whole.
  if (ArrayHeader *a = CellArray(&s.value)) {
    get_token(ctx);
    if (ctx->ErrorNumber) return;
    if (IsToken(ctx, OP_BRACKET)) {
      StoredValue *element;
      if (!ReadArrayElement(ctx, a, &element)) return;
      FreeValue(ctx, element, ELEMENT_SLOT, CELL_ELEMENT);
      memset(element, 0, sizeof *element);
      return;
    }
    putback(ctx);
  }
  FreeValue(ctx, &s.value, uint16_t(slot), CELL_SLOT);
  // FreeValue leaves number forms in place, so the record is zeroed to make the slot free; its
  // name and global mark go too.
  memset(&s, 0, sizeof s);
  // With 5 slots used, dropping slot 4 lowers the count to 4, while dropping slot 2 leaves a hole.
  // Later slots are not moved, since temporaries refer to variables by slot number.
  if (slot == ctx->VarTableUsed - 1) --ctx->VarTableUsed;
}

void Drop(BDS *ctx, resultants *result) {
  InitValue(ctx, result, CELL_TEMP, 1);
  for (;;) {
    bool viaPointer;
    if (!ReadName(ctx, &viaPointer)) return;
    if (ctx->token_type != TOKEN_VARIABLE) {
      ctx->ErrorNumber = ERR_DROP_NOT_VARIABLE;
      return;
    }
    // Made anew for each name, so that a name after the comma is again looked up from the table in
    // which the call began.
    TableSwitch table(ctx);
    char name[VARNAMESIZE + 1];
    lstrcpynA(name, ctx->token, sizeof name);
    // A pointer that leads nowhere is passed over without an error, as is a name with no variable;
    // the result stays 1.
    if (!viaPointer || ReachPointerTarget(ctx, ctx->token, table, name)) {
      int slot = FindAnySlot(ctx, name);
      if (slot >= 0 && !IsAssignmentTarget(ctx, uint16_t(slot))) DropOne(ctx, slot);
    }
    table.Restore();
    if (ctx->ErrorNumber) return;
    get_token(ctx);
    if (ctx->ErrorNumber || !IsToken(ctx, OP_COMMA)) break;
  }
  CloseParenthesis(ctx);
}

// ---- IsDefined, VarType, ObjectTypeGet ----

void Inspect(BDS *ctx, uint16_t id, resultants *result) {
  InitValue(ctx, result, CELL_TEMP, 0);
  bool viaPointer;
  if (!ReadName(ctx, &viaPointer)) return;
  int32_t answer = 0;
  uint32_t flags = 0;
  VARTYPE vt = VT_EMPTY;
  bool object = false;
  bool nextRead = false;
  TableSwitch table(ctx);
  if (ctx->token_type != TOKEN_VARIABLE) {
    answer = -1;
  } else {
    int slot = -1;
    if (viaPointer) {
      char name[VARNAMESIZE + 1];
      if (ReachPointerTarget(ctx, ctx->token, table, name)) slot = FindVarSlot(ctx, name);
      else answer = -1;
    } else {
      slot = find_var(ctx, ctx->token, 0);
    }
    // A failed lookup is an answer here and not an error: with no slot, flags stays 0 and so does
    // the result, while an unusable pointer gives -1.
    ctx->ErrorNumber = 0;
    if (slot >= 0 && (ctx->VarTable[slot].value.type & ASSIGNED_FLAGS)) {
      const StoredValue &v = ctx->VarTable[slot].value;
      // Copied out while the table is current, because v must not be used after Restore.
      flags = v.type;
      vt = v.var.vt;
      object = IsObjectValue(v.type, &v);
      const bool variantArray = (v.type & TF_VARIANT) && (v.var.vt & VT_ARRAY);
      if (variantArray || (v.type & TF_ARRAY)) {
        get_token(ctx);
        if (ctx->ErrorNumber) return;
        if (!IsToken(ctx, OP_BRACKET)) {
          putback(ctx);
        } else if (variantArray) {
          resultants shared, element;
          InitTemp(&shared);
          InitTemp(&element);
          // No copy bits are set, so shared borrows the variable's VARIANT and must not be
          // released; element is freed once its type has been read.
          CopyValue(ctx, &v, &shared, uint32_t(slot), CELL_SLOT | CELL_TEMP << 4);
          GetVariantArrayElement(ctx, &shared, &element);
          flags = element.type;
          vt = element.var.vt;
          object = IsObjectValue(element.type, &element);
          FreeTemp(ctx, &element);
          if (ctx->ErrorNumber) return;
          get_token(ctx);
          // The token after the element is now current; without an index it is read only after the
          // table is restored.
          nextRead = true;
        } else {
          StoredValue *element;
          if (!ReadArrayElement(ctx, CellArray(&v), &element)) return;
          flags = element->type;
          vt = element->var.vt;
          object = IsObjectValue(element->type, element);
          get_token(ctx);
          nextRead = true;
        }
      }
    }
  }
  table.Restore();
  if (ctx->ErrorNumber) return;
  if (!nextRead) get_token(ctx);
  if (ctx->ErrorNumber) return;
  if (id == ID_OBJECTTYPEGET) {
    char names[256] = "";
    if (flags & TF_VARIANT) {
      VarTypeToNameEntry(ctx, object ? OBJECT_VALUE_MARKER : vt, names, sizeof names);
    }
    if (!SetValueText(ctx, result, names)) {
      ctx->ErrorNumber = ERR_HEAP_FULL;
      return;
    }
  } else if (answer != -1) {
    // For a variable whose one form is an ANSI text, flags is 0x2: VarType gives 2 and IsDefined
    // gives 1.
    result->i = id == ID_VARTYPE ? int32_t(flags & 0xFFFF) : flags ? 1 : 0;
  } else {
    result->i = -1;
  }
  CloseParenthesis(ctx);
}

// ---- ?makepointer, PtrGlobal, PtrGlobalDefine, PtrGlobalTest, PtrPersistent ----

// A persistent name carries the prefix "?" + the function's index in hexadecimal + "__": the
// name ahead must leave room for it in a variable name.
bool PersistentNameFits(BDS *ctx) {
  const char *p = ctx->prog;
  while (*p == ' ' || *p == '\t') ++p;
  if (!(IsCharAlphaA(*p) || *p == '@' || *p == '_')) return true;   // no name: refused later
  size_t n = 0;
  while (IsCharAlphaNumericA(p[n]) || p[n] == '_' || p[n] == '@' || p[n] == '.') ++n;
  if (n > PERSISTENT_NAME_MAX) return true;   // the tokenizer refuses it
  char prefix[16];
  int k = snprintf(prefix, sizeof prefix, "?%02x__", unsigned(ctx->CurrentUdf));
  // For function index 0x1a the prefix "?1a__" takes 5 characters, so a name of 25 just fits into
  // 30. Index 0x100 needs 6, and the same name is refused at 31.
  return size_t(k) + n <= VARNAMESIZE;
}

// PtrPersistent's initial value, stored only into a variable that did not exist before.
void SetPersistentInitialValue(BDS *ctx, const char *name, bool isNew) {
  get_token(ctx);
  if (ctx->ErrorNumber) return;
  if (!IsToken(ctx, OP_COMMA)) {
    ctx->ErrorNumber = ERR_ARGUMENT_COUNT;
    return;
  }
  get_token(ctx);
  if (ctx->ErrorNumber) return;
  resultants value;
  InitTemp(&value);
  // Evaluated before the switch to scope 0, so names in the expression mean the caller's
  // variables. This happens even when the variable already exists, since the expression's tokens
  // must be consumed.
  ProcessSubExpression(ctx, &value, 0, 0, nullptr);
  if (ctx->ErrorNumber || !isNew) {
    FreeTemp(ctx, &value);
    return;
  }
  TableSwitch table(ctx);
  if (!table.To(0)) {
    FreeTemp(ctx, &value);
    return;
  }
  // Looked up again by name, since the expression may have created or dropped variables.
  int slot = FindVarSlot(ctx, name);
  if (slot < 0) {
    FreeTemp(ctx, &value);
    Fail(ctx, ERR_POINTER, MSG_CANNOT_CREATE);
    return;
  }
  // The value moves into the variable with its texts and array reference; only a VARIANT that
  // it shares with another variable is copied.
  const bool sharedVariant = (value.type & TF_VARIANT) && value.ownerSlot < NO_SLOT;
  if (!CopyValue(ctx, &value, &ctx->VarTable[slot].value, uint32_t(slot),
                 CELL_TEMP | CELL_SLOT << 4 | (sharedVariant ? 0x400 : 0))) {
    // The slot now holds the same offsets as value. It is wiped without a release so that FreeTemp
    // gives them back once, and TF_UNINIT makes the variable unassigned again.
    memset(&ctx->VarTable[slot].value, 0, sizeof(StoredValue));
    ctx->VarTable[slot].value.type = TF_UNINIT;
    FreeTemp(ctx, &value);
  }
}

void PointerBuiltin(BDS *ctx, uint16_t id, resultants *result) {
  if (id == ID_PTRGLOBALDEFINE && ctx->CurrentScope != 0) {
    Fail(ctx, ERR_POINTER, MSG_GLOBAL_DEFINE_IN_FUNCTION);
    return;
  }
  InitValue(ctx, result, CELL_TEMP, 1);
  TableSwitch table(ctx);
  // All of these functions but ?makepointer work on the table of scope 0.
  if (id != ID_MAKEPOINTER && !table.To(0)) return;
  if (id == ID_MAKEPOINTER || id == ID_PTRGLOBALDEFINE) ctx->UnaryAmpersand = 1;
  if (id == ID_PTRPERSISTENT) {
    if (!PersistentNameFits(ctx)) {
      // Restored before Fail, because Restore may set an error number of its own and the more
      // specific one has to stand.
      table.Restore();
      Fail(ctx, ERR_POINTER, MSG_PERSISTENT_TOO_LONG);
      return;
    }
    ctx->PersistentNameMode = 1;
  }
  get_token(ctx);
  ctx->PersistentNameMode = 0;
  const uint16_t tokenError = ctx->ErrorNumber;
  if (tokenError || ctx->token_type != TOKEN_VARIABLE) {
    table.Restore();
    if (tokenError == ERR_VARIABLE_NAME_TOO_LONG && id == ID_PTRPERSISTENT) {
      ctx->ErrorNumber = 0;
      Fail(ctx, ERR_POINTER, MSG_PERSISTENT_TOO_LONG);
    } else if (!tokenError) {
      if (id == ID_MAKEPOINTER) Fail(ctx, ERR_MAKEPOINTER_NOT_NAME);
      else Fail(ctx, ERR_POINTER, MSG_NOT_NAME);
    }
    return;
  }
  char name[VARNAMESIZE + 1];
  lstrcpynA(name, ctx->token, sizeof name);
  bool isNew = false;
  if (id != ID_MAKEPOINTER) {
    int slot = FindVarSlot(ctx, name);
    if (slot < 0) {
      table.Restore();
      Fail(ctx, ERR_POINTER, MSG_CANNOT_CREATE);
      return;
    }
    VarSlot &s = ctx->VarTable[slot];
    if (id == ID_PTRGLOBAL || id == ID_PTRGLOBALTEST) {
      // Flags exactly 8: reading the name has just made the variable, so there was none.
      uint32_t missing = s.value.type == TF_UNINIT ? MSG_GLOBAL_NOT_FOUND : !(s.flags & GLOBAL_FLAG) ? MSG_NOT_GLOBAL : 0;
      if (id == ID_PTRGLOBALTEST) {
        result->i = missing ? 0 : 1;
      } else if (missing) {
        table.Restore();
        Fail(ctx, ERR_POINTER, missing);
        return;
      }
    } else if (id == ID_PTRGLOBALDEFINE) {
      s.flags |= GLOBAL_FLAG;
    } else {
      isNew = s.value.type == TF_UNINIT;
    }
  }
  char pointer[VAR_POINTER_MAX + 2];
  // The target's table must still be current here: the call is given the name and the context but
  // no scope.
  MakeVarPointerText(ctx, name, pointer);
  table.Restore();
  if (ctx->ErrorNumber) return;
  if (id == ID_PTRPERSISTENT) SetPersistentInitialValue(ctx, name, isNew);
  else get_token(ctx);
  if (ctx->ErrorNumber) return;
  // PtrGlobalTest keeps its integer 0 or 1; for the others the pointer text takes the place of the
  // initial 1.
  if (id != ID_PTRGLOBALTEST && !SetValueText(ctx, result, pointer)) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return;
  }
  CloseParenthesis(ctx);
}

}  // namespace

void EvalVariableBuiltin(BDS *ctx, resultants *result) {
  // Read before OpenParenthesis, whose get_token moves the tokenizer on to the next token.
  const uint16_t id = ctx->delim_type;
  InitValue(ctx, result, CELL_TEMP, 0);
  if (!OpenParenthesis(ctx, id)) return;
  if (id == ID_DROP) Drop(ctx, result);
  else if (id == ID_ISDEFINED || id == ID_VARTYPE || id == ID_OBJECTTYPEGET) Inspect(ctx, id, result);
  else PointerBuiltin(ctx, id, result);
}
