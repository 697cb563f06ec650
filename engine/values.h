// Value cells and variable slots: the binary records shared with hosts and extenders.
#pragma once
#include <windows.h>
#include <oaidl.h>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Value type flags.
enum : uint32_t {
  VT_UNDEFINED_VALUE = 0,
  TF_INT = 0x1,
  TF_ANSI = 0x2,
  TF_FILEHANDLE = 0x4,   // with TF_INT
  TF_UNINIT = 0x8,
  TF_FLOAT = 0x20,
  TF_BINBUF = 0x40,      // with TF_INT
  TF_WIDE = 0x80,
  TF_ARRAY = 0x100,
  TF_VARIANT = 0x200,
  TF_OBJECT = 0x400,     // with TF_VARIANT
  TF_FOREACH_TEMP = 0x800,
};

enum : uint16_t { NO_SLOT = 65535, ELEMENT_SLOT = 65534, NO_SCOPE = 65535 };

// The 56-byte stored form of a value (variables, array elements, extender records).
struct StoredValue {
  VARIANT var;        // 0: valid with TF_VARIANT
  double f;           // 24
  int32_t i;          // 32: integer or handle
  uint32_t type;      // 36: type flags
  uint64_t ansi;      // 40: heap offset of the ANSI text, or the array block with TF_ARRAY
  uint64_t wide;      // 48: heap offset of the UTF-16 text
};

// The 80-byte form of expression temporaries and arguments.
struct resultants {
  VARIANT var;
  double f;
  int32_t i;
  uint32_t type;
  uint64_t ansi;
  uint64_t wide;
  uint64_t unused56;
  uint64_t element;     // 64: array element this temporary was copied from, else 0
  uint16_t ownerSlot;   // 72
  uint16_t ownerScope;  // 74
  uint32_t unused76;
};

// Whether a cell holds anything that releasing it gives back (texts, an array, a VARIANT); a plain
// number's release changes nothing.
inline bool HoldsStorage(const void *cell) {
  return static_cast<const StoredValue *>(cell)->type & (TF_ANSI | TF_WIDE | TF_ARRAY | TF_VARIANT);
}

static_assert(sizeof(VARIANT) == 24);
static_assert(sizeof(StoredValue) == 56);
static_assert(offsetof(StoredValue, f) == 24 && offsetof(StoredValue, i) == 32 &&
              offsetof(StoredValue, type) == 36 && offsetof(StoredValue, ansi) == 40 &&
              offsetof(StoredValue, wide) == 48);
static_assert(sizeof(resultants) == 80);
static_assert(offsetof(resultants, f) == 24 && offsetof(resultants, i) == 32 &&
              offsetof(resultants, type) == 36 && offsetof(resultants, ansi) == 40 &&
              offsetof(resultants, wide) == 48 && offsetof(resultants, element) == 64 &&
              offsetof(resultants, ownerSlot) == 72 && offsetof(resultants, ownerScope) == 74);

// A VARIANT's first word whole: its type VT_EMPTY and the reserved words, which the compiler joins
// into one store. A copy of the cell reads the word as one (MoveCell).
inline void SetEmptyVariantWord(VARIANT *v) {
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
}

// A fresh temporary: no forms (type 0), no texts, no owner.
inline void InitTemp(resultants *cell) {
  SetEmptyVariantWord(&cell->var);
  cell->f = 0.0;
  cell->i = 0;
  cell->type = 0;
  cell->ansi = 0;
  cell->wide = 0;
  cell->element = 0;
  cell->ownerSlot = NO_SLOT;
  cell->ownerScope = NO_SCOPE;
}

// What InitValue(ctx, cell, CELL_TEMP, n) makes, inline (the integer n): the statement loop makes
// and clears such cells for every statement.
inline void InitTempValue(resultants *cell, int32_t n) {
  InitTemp(cell);
  cell->i = n;
  cell->type = TF_INT;
}

// The heap text at offset off becomes the cell's value in one form, TF_ANSI or TF_WIDE; the other
// form's field is cleared. For result cells and stored values alike (Cell: resultants or
// StoredValue); what the cell held before is the caller's to have released.
template <class Cell>
inline void SetTextOffset(Cell &cell, uint64_t off, uint32_t form) {
  if (form == TF_WIDE) {
    cell.wide = off;
    cell.ansi = 0;
  } else {
    cell.ansi = off;
    cell.wide = 0;
  }
  cell.type = form;
}

// Copies of cells a field at a time, each as wide as the stores that usually write it: a cell is
// often copied just after it was written field by field, and a load wider than the store that
// wrote its bytes must wait until that store is done (a struct copy loads sixteen bytes at a time).
template <typename T>
inline void CopyField(void *to, const void *from, size_t at) {
  T v;
  memcpy(&v, static_cast<const char *>(from) + at, sizeof v);
  asm("" : "+r"(v));   // kept apart from its neighbours: joined into wide moves it would wait again
  memcpy(static_cast<char *>(to) + at, &v, sizeof v);
}

inline void MoveStored(void *to, const void *from) {
  for (size_t at = 0; at < 32; at += 8) CopyField<uint64_t>(to, from, at);   // the VARIANT, f
  CopyField<uint32_t>(to, from, 32);
  CopyField<uint32_t>(to, from, 36);
  CopyField<uint64_t>(to, from, 40);
  CopyField<uint64_t>(to, from, 48);
}

// The unused words of a cell are not copied: nothing reads them.
inline void MoveCell(resultants *to, const resultants *from) {
  MoveStored(to, from);
  CopyField<uint64_t>(to, from, 64);
  CopyField<uint16_t>(to, from, 72);
  CopyField<uint16_t>(to, from, 74);
}

// A temporary may be lent a variable's text forms for one call of a builtin that only reads its
// arguments: the forms it was lent (LENT_BITS for each argument, the first argument's lowest) stay
// the variable's and are dropped from the cell before it is released; forms the call added to it
// (a conversion's) are the cell's own.
enum : uint32_t { LENT_ANSI = 1, LENT_WIDE = 2, LENT_BITS = 2 };

inline uint32_t LentForms(uint32_t type) { return (type & TF_ANSI ? LENT_ANSI : 0) | (type & TF_WIDE ? LENT_WIDE : 0); }

inline void DropLentForms(resultants *cell, uint32_t forms) {
  if (forms & LENT_ANSI) {
    cell->type &= ~TF_ANSI;
    cell->ansi = 0;
  }
  if (forms & LENT_WIDE) {
    cell->type &= ~TF_WIDE;
    cell->wide = 0;
  }
}

constexpr int VARNAMESIZE = 30;

// One record of a variable table.
struct VarSlot {
  StoredValue value;  // 0
  uint32_t unused56;
  char name[31];      // 60: lower case, NUL-terminated
  uint8_t flags;      // 91: bit 0 = defined global by PtrGlobalDefine
  uint32_t unused92;
};
static_assert(sizeof(VarSlot) == 96);
static_assert(offsetof(VarSlot, name) == 60 && offsetof(VarSlot, flags) == 91);

// Cell kinds: the low 4 bits of the mode word of the value operations.
enum : uint32_t { CELL_SLOT = 1, CELL_TEMP = 2, CELL_ELEMENT = 3 };

struct BDS;
// Value operations. A cell is a 56-byte stored value (slot, element) or an 80-byte temporary,
// as the mode's kind says. Each answers 1 on success, 0 on failure.
int InitValue(BDS *ctx, void *cell, uint32_t mode, int32_t n);
int FreeValue(BDS *ctx, void *cell, uint16_t slot, uint32_t mode);
// Releases a temporary but the text forms it was lent.
inline void ReleaseLentCell(BDS *ctx, resultants *cell, uint32_t forms) {
  DropLentForms(cell, forms);
  if (HoldsStorage(cell)) FreeValue(ctx, cell, NO_SLOT, CELL_TEMP);
}
// Releases count temporaries from cells[0], each but the forms it was lent (LENT_BITS a cell, the
// first cell's lowest).
inline void ReleaseLentCells(BDS *ctx, resultants *cells, int count, uint32_t lent) {
  for (int k = 0; k < count; ++k, lent >>= LENT_BITS) ReleaseLentCell(ctx, &cells[k], lent);
}
int CopyValue(BDS *ctx, const void *source, void *destination, uint32_t key, uint32_t mode);
int SetValueText(BDS *ctx, void *cell, const char *text);
int ConvertToAnsi(BDS *ctx, void *cell);
int ConvertToUnicode(BDS *ctx, void *cell);
int ConvertToFloat(BDS *ctx, void *cell);
int ConvertToInteger(BDS *ctx, void *cell, int allowFloat);
int ConvertToInt64(BDS *ctx, const void *cell, int64_t *out, int allowFloat);

// New heap copies of a text in the other encoding, by the context's code page; 0 when the heap is
// full or the text cannot be converted. The text may itself lie in the heap.
uint64_t HeapAnsiFromWide(BDS *ctx, const wchar_t *text);
uint64_t HeapWideFromAnsi(BDS *ctx, const char *text);

// The pending floating-point error: set by the math-error hook, process-wide (all scripts run on
// the host's thread); 0 when none.
uint32_t &PendingFloatError();
// Moves a pending floating-point error into the context's error number; 1 when there was one.
int MovePendingFloatError(BDS *ctx);
