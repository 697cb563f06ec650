#include "engine/variables.h"
#include "engine/ansi_text.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/executor.h"
#include "engine/messages.h"
#include "engine/number_text.h"
#include "engine/string_heap.h"
#include "engine/user_functions.h"
#include "builtins/data/arrays.h"
#include "com/com_values.h"
#include <cstdio>
#include <cstring>

namespace {

int SlotsInUse(BDS *ctx) { return ctx->VarTable ? ctx->VarTableUsed : 0; }

// strcmp(a, b) == 0 for names of a slot's size, inline and a byte at a time: a folded name has
// usually just been written so, and wider loads would wait for those stores.
bool SameName(const char *a, const char *b) {
  for (size_t k = 0; k <= VARNAMESIZE; ++k) {
    if (a[k] != b[k]) return false;
    if (!a[k]) return true;
  }
  return true;
}

// Finds the slot of a folded name, or makes one (the last free slot, else a new one at the end).
int FindOrMakeSlot(BDS *ctx, const char *folded) {
  int lastFree = -1;
  for (int i = 0; i < SlotsInUse(ctx); ++i) {
    const VarSlot &s = ctx->VarTable[i];
    if (!s.value.type) lastFree = i;
    else if (SameName(s.name, folded)) return i;
  }
  if (lastFree > 0) return lastFree;
  if (ctx->VarTableUsed + 1 >= ctx->VarTableCapacity) {
    ctx->ErrorNumber = ERR_VARIABLES_FULL;
    return -1;
  }
  return ctx->VarTableUsed++;
}

// A heap copy of a text that may itself lie in the heap (growing the heap may move it).
uint64_t CopyTextToHeap(BDS *ctx, const void *text, size_t bytes) {
  HGLOBAL aside = GlobalAlloc(GMEM_MOVEABLE, bytes ? bytes : 1);
  void *p = aside ? GlobalLock(aside) : nullptr;
  if (!p) {
    if (aside) GlobalFree(aside);
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return 0;
  }
  memcpy(p, text, bytes);
  uint64_t off = VMalloc(ctx, bytes);
  if (off) memcpy(ctx->HeapBase + off, p, bytes);
  else ctx->ErrorNumber = ERR_HEAP_FULL;
  GlobalUnlock(aside);
  GlobalFree(aside);
  return off;
}

void ReleaseSlotValue(BDS *ctx, int slot) { FreeValue(ctx, &ctx->VarTable[slot].value, uint16_t(slot), CELL_SLOT); }

}  // namespace

void FoldVarName(const char *name, char *out) {
  // A name of ASCII characters that fits, the rule, is copied and lowered in one pass.
  size_t k = 0;
  uint8_t high = 0;
  for (; k < VARNAMESIZE && name[k]; ++k) {
    const uint8_t c = uint8_t(name[k]);
    high |= c;
    out[k] = char(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
  }
  if (!(high & 0x80) && !name[k]) {
    out[k] = 0;
    return;
  }
  size_t len = TextLength(name);
  size_t n = len < VARNAMESIZE ? len : VARNAMESIZE;
  memcpy(out, name, n);
  out[n] = 0;
  if (n > 1) AcpLower(out + 1, n - 1);
  if (n && !(BYTE(out[0]) & 0x80)) AcpLower(out, 1);
  // Characters beyond the 30th are added onto positions 6 to 30 in turn.
  size_t pos = 5;
  for (size_t i = VARNAMESIZE; i < len; ++i) {
    char c = name[i];
    AcpLower(&c, 1);
    out[pos] = char(BYTE(out[pos]) + BYTE(c));
    if (++pos == VARNAMESIZE) pos = 5;
  }
}

int FoldLookupName(const char *name, char *folded) {
  size_t n = 0;
  while (name[n] && n <= VARNAMESIZE) ++n;
  if (n > VARNAMESIZE) return -1;
  memcpy(folded, name, n);
  folded[n] = 0;
  if (n > 1) AcpLower(folded + 1, n - 1);
  if (n && !(BYTE(folded[0]) & 0x80)) AcpLower(folded, 1);
  return int(n);
}

int SearchFoldedVarSlot(BDS *ctx, const char *folded, size_t n) {
  const VarSlot *table = ctx->VarTable;
  if (!table) return -1;
  const int used = ctx->VarTableUsed;
  // Names are unique in a table, so the slot found last (a statement names the same variable
  // again and again) is the answer whenever it still holds the name.
  const int last = ctx->FoundSlot;
  if (ctx->FoundSlotTable == table && last >= 0 && last < used && SlotHoldsFolded(table[last], folded, n)) return last;
  for (int i = 0; i < used; ++i) {
    if (SlotHoldsFolded(table[i], folded, n)) {
      ctx->FoundSlotTable = table;
      ctx->FoundSlot = i;
      return i;
    }
  }
  return -1;
}

int FindVarSlot(BDS *ctx, const char *name) {
  char folded[VARNAMESIZE + 1];
  int n = FoldLookupName(name, folded);
  if (n < 0 || !ctx->VarTable) return -1;
  return FindFoldedVarSlot(ctx, folded, size_t(n), -1);
}

extern "C" int find_var(BDS *ctx, const char *name, int record) {
  int slot = FindVarSlot(ctx, name);
  if (slot < 0) {
    ctx->ErrorNumber = ERR_UNDEFINED;
    return -1;
  }
  if (!(ctx->VarTable[slot].value.type & 0x3A3)) {
    ctx->ErrorNumber = ERR_UNINITIALIZED;
    if (record && !InnermostSkip(ctx)) {
      WriteSettingsIni(ctx, "Error Reporting", "3052", name);
      char label[256], text[400];
      LoadMyString(ctx, MSG_UNINITIALIZED_NAME, label, sizeof label);
      snprintf(text, sizeof text, "%s\n\n    %s", label, name);
      AddMoreErrorInfoA(ctx, text);
    }
    return -1;
  }
  return slot;
}

void SetVarByName(BDS *ctx, const char *name, const void *pointer, int32_t integer, uint32_t type) {
  if (type != TF_INT && type != TF_ANSI && type != TF_WIDE && type != TF_ARRAY) return;
  char folded[VARNAMESIZE + 1];
  FoldVarName(name, folded);
  uint64_t ansi = 0, wide = 0;
  if (type == TF_ANSI) {
    const char *t = pointer ? static_cast<const char *>(pointer) : "";
    if (!(ansi = CopyTextToHeap(ctx, t, strlen(t) + 1))) return;
  } else if (type == TF_WIDE) {
    const wchar_t *t = pointer ? static_cast<const wchar_t *>(pointer) : L"";
    if (!(wide = CopyTextToHeap(ctx, t, (wcslen(t) + 1) * sizeof(wchar_t)))) return;
  }
  int slot = FindOrMakeSlot(ctx, folded);
  if (slot < 0) {
    if (ansi) VFree(ctx, ansi);
    if (wide) VFree(ctx, wide);
    return;
  }
  VarSlot &s = ctx->VarTable[slot];
  if (s.value.type) ReleaseSlotValue(ctx, slot);
  memcpy(s.name, folded, sizeof folded);
  s.flags = 0;
  s.value.i = integer;
  s.value.type = type;
  s.value.ansi = type == TF_ARRAY ? reinterpret_cast<uint64_t>(pointer) : ansi;
  s.value.wide = wide;
}

namespace {

// Whether a name is its own folded form for certain: ASCII without capitals.
bool PlainFoldedName(const char *name) {
  for (size_t k = 0; k < VARNAMESIZE && name[k]; ++k) {
    const uint8_t c = uint8_t(name[k]);
    if (c >= 0x80 || (c >= 'A' && c <= 'Z')) return false;
  }
  return true;
}

// The assignment of a value to the variable of a slot, named folded (null: the slot's name stays).
void AssignToSlot(BDS *ctx, int slot, const char *folded, const resultants *value) {
  VarSlot &s = ctx->VarTable[slot];
  bool sameVariant = (s.value.type & TF_VARIANT) && (value->type & TF_VARIANT) &&
                     !memcmp(&s.value.var, &value->var, sizeof(VARIANT));
  if (HoldsStorage(&s.value)) FreeValue(ctx, &s.value, uint16_t(slot), CELL_SLOT | (sameVariant ? 0x100 : 0));
  if (folded) {
    // The name a byte at a time onto a cleared field: it was just folded byte by byte, and a wider
    // copy would wait for those stores.
    memset(s.name, 0, VARNAMESIZE + 1);
    for (size_t k = 0; k < VARNAMESIZE && folded[k]; ++k) s.name[k] = folded[k];
  }
  s.flags = 0;
  // Own copies of the texts, an added holder of an array, an own copy of COM content; a plain
  // number is copied as it is, which is all the copy would do with it.
  if (!HoldsStorage(value)) {
    // Through an address the compiler does not trace: it would take the cell's first member, the
    // VARIANT, for the whole destination and warn of an overflow.
    StoredValue *to = &s.value;
    asm("" : "+r"(to));
    MoveStored(to, value);
    return;
  }
  CopyValue(ctx, value, &s.value, uint32_t(slot) | uint32_t(ctx->CurrentScope) << 16,
            CELL_TEMP | CELL_SLOT << 4 | 0x100 | 0x200 | (sameVariant ? 0 : 0x400) | 0x800);
}

}  // namespace

void AssignVarByName(BDS *ctx, const char *name, const resultants *value) {
  char folded[VARNAMESIZE + 1];
  FoldVarName(name, folded);
  int slot = FindOrMakeSlot(ctx, folded);
  if (slot >= 0) AssignToSlot(ctx, slot, folded, value);
}

bool AssignNewVariables(BDS *ctx, const char (*folded)[VARNAMESIZE + 1], int count, const resultants *values) {
  for (int i = 0; i < count; ++i) {
    const int slot = ctx->VarTableUsed++;
    memcpy(ctx->VarTable[slot].name, folded[i], VARNAMESIZE + 1);
    AssignToSlot(ctx, slot, nullptr, &values[i]);
    if (ctx->ErrorNumber) return false;
  }
  return true;
}

void AssignVarInSlot(BDS *ctx, uint16_t slot, const resultants *value) {
  const VarSlot &s = ctx->VarTable[slot];
  // Names are unique and kept folded: a name that is its own folded form (plainly so, or found so
  // by folding it) names the slot the lookup would find, and stays as it is.
  if (s.value.type && PlainFoldedName(s.name)) return AssignToSlot(ctx, slot, nullptr, value);
  char name[VARNAMESIZE + 1], folded[VARNAMESIZE + 1];
  size_t n = 0;
  while (n < VARNAMESIZE && s.name[n]) ++n;
  memcpy(name, s.name, n);
  name[n] = 0;
  FoldVarName(name, folded);
  if (s.value.type && !strcmp(folded, name)) AssignToSlot(ctx, slot, nullptr, value);
  else AssignVarByName(ctx, name, value);
}

int GetVarAsText(BDS *ctx, const char *name, char *buffer, size_t size) {
  if (!buffer || !size) return 0;
  char base[VARNAMESIZE + 41];
  const char *bracket = strchr(name, '[');
  size_t n = bracket ? size_t(bracket - name) : strlen(name);
  if (n >= sizeof base) n = sizeof base - 1;
  memcpy(base, name, n);
  base[n] = 0;
  char folded[VARNAMESIZE + 1];
  FoldVarName(base, folded);
  int slot = FindVarSlot(ctx, folded);
  if (slot < 0 || !(ctx->VarTable[slot].value.type & 0x3A3)) {
    ctx->ErrorNumber = 0;
    return 0;
  }
  const StoredValue &v = ctx->VarTable[slot].value;
  if (v.type & TF_ARRAY) {
    if (bracket) {
      char subscripts[41];
      const char *close = strchr(bracket + 1, ']');
      size_t m = close ? size_t(close - bracket - 1) : strlen(bracket + 1);
      if (m > 40) m = 40;
      memcpy(subscripts, bracket + 1, m);
      subscripts[m] = 0;
      return ArrayElementToText(ctx, slot, subscripts, buffer, size);
    }
    xstrcpyA(ctx, buffer, "<array>", size);
    return 1;
  }
  if (v.type & TF_ANSI) {
    xstrcpyA(ctx, buffer, HeapText(ctx, v.ansi), size);
    return 1;
  }
  if (v.type & TF_WIDE) {
    int w = WideCharToMultiByte(ctx->CodePage, 0, HeapTextW(ctx, v.wide), -1, buffer, int(size), nullptr, nullptr);
    if (w <= 0) buffer[0] = 0;
    buffer[size - 1] = 0;
    return 1;
  }
  if (v.type & TF_INT) {
    char t[34];
    IntToTextA(v.i, t, 10);
    xstrcpyA(ctx, buffer, t, size);
    return 1;
  }
  if (v.type & TF_FLOAT) {
    char t[64];
    if (!FloatToText(ctx, &v.f, t)) return 0;
    xstrcpyA(ctx, buffer, t, size);
    return 1;
  }
  if (v.type & TF_VARIANT) {
    resultants copy = {};
    CopyValue(ctx, &v, &copy, 0xFFFFFFFF, CELL_SLOT | CELL_TEMP << 4 | 0x200 | 0x400);
    int ok = VariantToValueEntry(ctx, TF_ANSI, &copy) && (copy.type & TF_ANSI);
    if (ok) xstrcpyA(ctx, buffer, HeapText(ctx, copy.ansi), size);
    FreeValue(ctx, &copy, NO_SLOT, CELL_TEMP);
    return ok;
  }
  return 0;
}

void MakeVarPointerText(BDS *ctx, const char *name, char *out) {
  snprintf(out, VAR_POINTER_MAX + 1, "%s%04X%016llX%08lX%08lX%s", VAR_POINTER_MARK, unsigned(ctx->CurrentScope),
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(ctx->VarTableHandle)),
           static_cast<unsigned long>(ctx->CurrentSerial), static_cast<unsigned long>(ctx->CurrentTick), name);
}

int ParseVarPointer(BDS *ctx, const char *text, VarPointer *pointer, char *name) {
  size_t len = text ? strlen(text) : 0;
  if (len < VAR_POINTER_MIN || len > VAR_POINTER_MAX || strncmp(text, VAR_POINTER_MARK, 9) != 0) {
    ctx->ErrorNumber = ERR_NOT_POINTER;
    return 0;
  }
  auto field = [&](size_t at, size_t n) {
    char t[17];
    memcpy(t, text + at, n);
    t[n] = 0;
    return RadixTextToIntA(t, 16);
  };
  int32_t scope = field(9, 4), high = field(13, 8), low = field(21, 8), serial = field(29, 8), tick = field(37, 8);
  if (scope < 0 || high == -2 || low == -2 || serial == -2 || tick == -2) {
    ctx->ErrorNumber = ERR_NOT_POINTER;
    return 0;
  }
  pointer->scope = uint16_t(scope);
  pointer->handle = uint64_t(uint32_t(high)) << 32 | uint32_t(low);
  pointer->serial = uint32_t(serial);
  pointer->tick = uint32_t(tick);
  lstrcpynA(name, text + 45, VARNAMESIZE + 1);
  CharLowerBuffA(name, DWORD(strlen(name)));
  const VarScope *s = pointer->scope < MAX_SCOPES ? &ctx->Scopes[pointer->scope] : nullptr;
  if (!s || !s->handle || reinterpret_cast<uint64_t>(s->handle) != pointer->handle || s->serial != pointer->serial ||
      s->tick != pointer->tick) {
    ctx->ErrorNumber = ERR_BAD_VARIABLE_POINTER;
    return 0;
  }
  return 1;
}

int DropWild(BDS *ctx, const char *pattern) {
  if (!pattern || !*pattern || !ctx->VarTable) return 0;
  char p[32];
  lstrcpynA(p, pattern, sizeof p);
  char *last = p, *q = p;
  while (*q) {
    last = q;
    q = CharNextA(q);
  }
  if (*last != '*') return 0;
  *last = 0;
  size_t prefix = strlen(p);
  int dropped = 0;
  // Slot 0 is the reserved slot: never dropped.
  for (int i = 1; i < ctx->VarTableUsed; ++i) {
    VarSlot &s = ctx->VarTable[i];
    if (!s.value.type || strlen(s.name) < prefix || CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, s.name,
                                                                   int(prefix), p, int(prefix)) != CSTR_EQUAL)
      continue;
    if (IsAssignmentTarget(ctx, uint16_t(i))) continue;
    ReleaseSlotValue(ctx, i);
    memset(&s, 0, sizeof s);
    if (i == ctx->VarTableUsed - 1) --ctx->VarTableUsed;
    ++dropped;
  }
  return dropped;
}

int IsAssignmentTarget(BDS *ctx, uint16_t slot) {
  uint32_t key = uint32_t(ctx->CurrentScope) << 16 | slot;
  if (ctx->LastAssignMark == key) return 1;
  for (int i = 0; i < ctx->UdfCount && i < 512; ++i)
    if (auto *r = static_cast<UdfRecord *>(ctx->UdfRecords[i]); r && r->assignmentMark == key) return 1;
  return 0;
}

StoredValue *GetArrayElementByName(BDS *ctx, const char *name, const char *subscripts) {
  if (!name || !subscripts) return nullptr;
  int slot = FindVarSlot(ctx, name);
  if (slot < 0) return nullptr;
  const ArrayHeader *a = CellArray(&ctx->VarTable[slot].value);
  if (!a || !a->dimCount || !a->elements || (a->flags & ARRAY_MAP)) return nullptr;
  uint32_t sub[ARRAY_MAX_DIMS];
  int n = 0;
  const char *p = subscripts;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    if (*p < '0' || *p > '9' || n == a->dimCount) return nullptr;
    uint64_t value = 0;
    while (*p >= '0' && *p <= '9' && value < a->dims[n]) value = value * 10 + uint64_t(*p++ - '0');
    if (value >= a->dims[n]) return nullptr;
    sub[n++] = uint32_t(value);
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == ',') {
      ++p;
      continue;
    }
    if (*p) return nullptr;
    break;
  }
  if (n != a->dimCount) return nullptr;
  uint64_t index = ArrayLinearIndex(ctx, a, sub);
  if (index >= a->count || ProbeReadable(&a->elements[index], ARRAY_CELL_SIZE)) return nullptr;
  return &a->elements[index];
}
