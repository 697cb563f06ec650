/*
 * Makes, releases, copies and converts value cells, whose type word tells which fields are live. A
 * cell can hold a number and its text at once, so the order in which the forms are tested decides
 * which one is read. Texts are kept as heap offsets, and a pointer into the heap must be worked
 * out again after an allocation, so the copying helpers first turn their source into an offset.
 * CopyValue shares texts, arrays and VARIANTs with the source unless its mode asks for more, and
 * the owner fields it gives a temporary tell FreeValue whether the VARIANT is borrowed.
 */
#include "engine/values.h"
#include "engine/error_numbers.h"
#include "engine/ansi_text.h"
#include <cmath>
#include <cstring>
#include <cwchar>
#include "builtins/data/arrays.h"
#include "com/com_values.h"
#include "engine/number_text.h"
#include "engine/string_heap.h"

namespace {


StoredValue &Stored(void *cell) { return *static_cast<StoredValue *>(cell); }
resultants &Temp(void *cell) { return *static_cast<resultants *>(cell); }
bool ValidKind(uint32_t kind) { return kind >= CELL_SLOT && kind <= CELL_ELEMENT; }

// The heap offset of a pointer into the heap, else 0: lets a copy find its source again after
// an allocation.
uint64_t HeapOffsetOf(BDS *ctx, const void *p) {
  const uint8_t *b = static_cast<const uint8_t *>(p);
  // The base itself is left out because 0 means no block. With HeapBase 0x10000 and HeapEnd 0x400,
  // the pointer 0x10020 gives 0x20, while 0x10400 gives 0.
  if (!ctx->HeapBase || b <= ctx->HeapBase || b >= ctx->HeapBase + ctx->HeapEnd) return 0;
  return uint64_t(b - ctx->HeapBase);
}

// A new heap block holding bytes bytes copied from source (which may lie in the heap); 0 when full.
uint64_t HeapCopy(BDS *ctx, const void *source, uint64_t bytes) {
  uint64_t from = HeapOffsetOf(ctx, source);
  // The allocation may move the heap and leave source pointing at the old place; from was taken
  // against the old base and is applied to the new one below.
  uint64_t off = VMalloc(ctx, bytes);
  if (!off) return 0;
  if (from) source = ctx->HeapBase + from;
  memcpy(ctx->HeapBase + off, source, bytes);
  return off;
}

// The integer form, preferred, or the float form as ANSI text; false when there is neither.
bool NumberText(BDS *ctx, const StoredValue &v, char *text) {
  if (v.type & TF_INT) {
    IntToTextA(v.i, text, 10);
    return true;
  }
  if (v.type & TF_FLOAT) return FloatToText(ctx, &v.f, text) != 0;
  return false;
}

// Blanks (spaces only), at most one sign, one or more decimal digits and nothing after.
template <class Ch>
bool IsStrictIntegerText(const Ch *text) {
  if (!text) return false;
  while (*text == ' ') ++text;
  if (*text == '+' || *text == '-') ++text;
  if (!(*text >= '0' && *text <= '9')) return false;
  while (*text >= '0' && *text <= '9') ++text;
  return *text == 0;
}

// Rounds half away from zero; false when the value lies outside the limit or is no number.
bool RoundWithin(double f, double limit, double *rounded) {
  // Written as a negated range test so that a NaN, for which both comparisons are false, is
  // refused as well.
  if (!(f <= limit && f >= -limit)) return false;
  double whole = std::trunc(f);
  // 2.5 leaves 0.5 over and becomes 3, -2.5 becomes -3, and 2.4 stays 2.
  if (std::fabs(f - whole) >= 0.5) whole += f < 0 ? -1.0 : 1.0;  // f - whole is exact
  *rounded = whole;
  return true;
}

// Runs a conversion whose own failure must not leave an error behind.
template <class F>
int QuietConversion(BDS *ctx, F convert) {
  uint16_t saved = ctx->ErrorNumber;
  int ok = convert();
  if (!ok) ctx->ErrorNumber = saved;
  return ok;
}

}  // namespace

uint32_t &PendingFloatError() {
  static uint32_t pending = 0;
  return pending;
}

int MovePendingFloatError(BDS *ctx) {
  uint32_t &pending = PendingFloatError();
  if (!pending) return 0;
  ctx->ErrorNumber = uint16_t(pending);
  pending = 0;
  return 1;
}

uint64_t HeapAnsiFromWide(BDS *ctx, const wchar_t *text) {
  if (!text) text = L"";
  int bytes = WideCharToMultiByte(ctx->CodePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return 0;
  uint64_t from = HeapOffsetOf(ctx, text);
  uint64_t off = VMalloc(ctx, uint64_t(bytes));
  if (!off) return 0;
  if (from) text = reinterpret_cast<const wchar_t *>(ctx->HeapBase + from);
  if (WideCharToMultiByte(ctx->CodePage, 0, text, -1, HeapText(ctx, off), bytes, nullptr, nullptr) <= 0) {
    VFree(ctx, off);
    return 0;
  }
  return off;
}

uint64_t HeapWideFromAnsi(BDS *ctx, const char *text) {
  if (!text) text = "";
  int units = MultiByteToWideChar(ctx->CodePage, 0, text, -1, nullptr, 0);
  if (units <= 0) return 0;
  uint64_t from = HeapOffsetOf(ctx, text);
  // units counts UTF-16 units with the terminator: "abc" has 4 units and takes 8 bytes.
  uint64_t off = VMalloc(ctx, 2 * uint64_t(units));
  if (!off) return 0;
  if (from) text = HeapText(ctx, from);
  if (MultiByteToWideChar(ctx->CodePage, 0, text, -1, HeapTextW(ctx, off), units) <= 0) {
    VFree(ctx, off);
    return 0;
  }
  return off;
}

int InitValue(BDS *, void *cell, uint32_t mode, int32_t n) {
  uint32_t kind = mode & 0xF;
  if (!ValidKind(kind)) return 0;
  StoredValue &v = Stored(cell);
  if (!(mode & 0x100)) SetEmptyVariantWord(&v.var);
  v.f = 0.0;
  v.i = n;
  v.type = TF_INT;
  v.ansi = 0;
  v.wide = 0;
  // These fields lie past the 56 bytes of a stored value. Writing them for a slot would run into
  // the name in its VarSlot, which starts at byte 60.
  if (kind == CELL_TEMP) {
    resultants &t = Temp(cell);
    t.element = 0;
    t.ownerSlot = NO_SLOT;
    t.ownerScope = NO_SCOPE;
  }
  return 1;
}

// Gives back what the cell owns and drops the matching flags, but leaves number forms alone: flags
// 0x3 come out as 0x1 with the integer intact. Mode bit 0x200 spares the array and 0x100 the
// VARIANT.
int FreeValue(BDS *ctx, void *cell, uint16_t, uint32_t mode) {
  uint32_t kind = mode & 0xF;
  if (!ValidKind(kind)) return 0;
  StoredValue &v = Stored(cell);
  uint32_t flags = v.type;
  if ((flags & TF_ARRAY) && v.ansi && !(mode & 0x200)) {
    FreeMyArray(ctx, &v.ansi, 0);
    v.ansi = 0;
    flags &= ~TF_ARRAY;
  }
  // A text flag without its block is dropped too: the form is gone either way.
  if (flags & TF_ANSI) {
    if (v.ansi) VFree(ctx, v.ansi);
    v.ansi = 0;
    flags &= ~TF_ANSI;
  }
  if (flags & TF_WIDE) {
    if (v.wide) VFree(ctx, v.wide);
    v.wide = 0;
    flags &= ~TF_WIDE;
  }
  if (flags & TF_VARIANT) {
    // A temporary read from a variable or an element shares that VARIANT.
    bool shared = kind == CELL_TEMP && Temp(cell).ownerSlot < NO_SLOT;
    // A shared VARIANT keeps its flags and is left for its owner to release; freeing it here would
    // pull it away from the variable or element. ELEMENT_SLOT is 65534 and so counts as shared
    // too.
    if (!shared && !(mode & 0x100)) {
      FreeComValue(flags, cell);
      flags &= ~(TF_VARIANT | TF_OBJECT);
    }
  }
  v.type = flags;
  return 1;
}

// Moves the record as it is, then makes the destination independent as far as the mode asks: 0x200
// copies the texts, 0x400 the VARIANT, and 0x800 adds a holder to the array. The low four bits
// give the source kind, the next four the destination kind. What the destination held before is
// overwritten, not released.
int CopyValue(BDS *ctx, const void *source, void *destination, uint32_t key, uint32_t mode) {
  uint32_t from = mode & 0xF, to = (mode >> 4) & 0xF;
  if (!ValidKind(from) || !ValidKind(to)) return 0;
  uint64_t element = 0;
  uint16_t ownerSlot = NO_SLOT, ownerScope = NO_SCOPE;
  if (to == CELL_TEMP) {
    if (from == CELL_SLOT) {
      ownerSlot = uint16_t(key);
      // With 0x100 the key carries both halves: 0x00030005 means slot 5 of scope 3. Otherwise the
      // slot belongs to the current scope.
      ownerScope = (mode & 0x100) ? uint16_t(key >> 16) : ctx->CurrentScope;
    } else if (from == CELL_TEMP) {
      const resultants &s = *static_cast<const resultants *>(source);
      element = s.element;
      ownerSlot = s.ownerSlot;
      ownerScope = s.ownerScope;
    } else {
      element = reinterpret_cast<uint64_t>(source);
      ownerSlot = ELEMENT_SLOT;
    }
  }
  StoredValue &d = Stored(destination);
  // Cells are whole records: distinct ones never overlap.
  if (source != destination) MoveStored(&d, source);
  if (to == CELL_TEMP) {
    resultants &t = Temp(destination);
    t.element = element;
    t.ownerSlot = ownerSlot;
    t.ownerScope = ownerScope;
  }
  if (mode & 0x200) {
    // Until its own copy is made a text is the source's: on failure none may stay behind, nor a
    // VARIANT that was to be copied.
    bool full = false;
    if ((d.type & TF_ANSI) && d.ansi) {
      d.ansi = HeapCopy(ctx, HeapText(ctx, d.ansi), TextLength(HeapText(ctx, d.ansi)) + 1);
      full = !d.ansi;
    }
    if (!full && (d.type & TF_WIDE) && d.wide) {
      d.wide = HeapCopy(ctx, HeapTextW(ctx, d.wide), 2 * (wcslen(HeapTextW(ctx, d.wide)) + 1));
      full = !d.wide;
    }
    if (full) {
      // If only the wide copy failed, the ANSI text is already the cell's own and stays. The wide
      // form is dropped in both cases.
      if (!d.ansi) d.type &= ~TF_ANSI;
      d.wide = 0;
      d.type &= ~TF_WIDE;
      if ((mode & 0x400) && (d.type & TF_VARIANT)) {
        VariantInit(&d.var);
        d.type &= ~(TF_VARIANT | TF_OBJECT);
      }
      ctx->ErrorNumber = ERR_HEAP_FULL;
      return 0;
    }
  }
  if ((mode & 0x400) && (d.type & TF_VARIANT)) {
    if (!CopyComValue(ctx, d.type, source, destination)) return 0;
  }
  // Both cells now name one array block. This comes after the steps that can fail, so a failed
  // copy adds no holder.
  if ((mode & 0x800) && (d.type & TF_ARRAY) && d.ansi) AddArrayHolder(ctx, reinterpret_cast<void *>(d.ansi));
  return 1;
}

// The copy is made before the cell is touched, so a full heap leaves the cell as it was. On
// success the text becomes the sole form, and earlier storage is not released.
int SetValueText(BDS *ctx, void *cell, const char *text) {
  if (!text) text = "";
  uint64_t off = HeapCopy(ctx, text, strlen(text) + 1);
  if (!off) return 0;
  StoredValue &v = Stored(cell);
  v.ansi = off;
  v.type = TF_ANSI;
  return 1;
}

int ConvertToAnsi(BDS *ctx, void *cell) {
  StoredValue &v = Stored(cell);
  if (v.type & TF_ANSI) return 1;
  if (v.type & TF_VARIANT) return VariantToValueEntry(ctx, TF_ANSI, cell) && (v.type & TF_ANSI);
  uint64_t off;
  // A wide text wins over a number form, which is written out only when there is no text. The
  // integer 42 ends with flags 0x3, both forms being valid.
  if (!(v.type & TF_WIDE)) {
    char text[40];
    if (!NumberText(ctx, v, text)) return 0;
    off = HeapCopy(ctx, text, strlen(text) + 1);
  } else {
    off = HeapAnsiFromWide(ctx, HeapTextW(ctx, v.wide));
  }
  if (!off) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return 0;
  }
  v.ansi = off;
  v.type |= TF_ANSI;
  return 1;
}

int ConvertToUnicode(BDS *ctx, void *cell) {
  StoredValue &v = Stored(cell);
  if (v.type & TF_WIDE) return 1;
  if (v.type & TF_VARIANT) return VariantToValueEntry(ctx, TF_WIDE, cell) && (v.type & TF_WIDE);
  uint64_t off;
  if (v.type & TF_ANSI) {
    off = HeapWideFromAnsi(ctx, HeapText(ctx, v.ansi));
  } else {
    char text[40];
    if (!NumberText(ctx, v, text)) return 0;
    off = HeapWideFromAnsi(ctx, text);
  }
  if (!off) {
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return 0;
  }
  v.wide = off;
  v.type |= TF_WIDE;
  return 1;
}

int ConvertToFloat(BDS *ctx, void *cell) {
  StoredValue &v = Stored(cell);
  if (v.type & TF_FLOAT) return 1;
  if (v.type & TF_VARIANT) {
    if (!IsVariantString(cell))
      return QuietConversion(ctx, [&] { return VariantToValueEntry(ctx, TF_FLOAT, cell) && (v.type & TF_FLOAT); });
    if (!ConvertToAnsi(ctx, cell)) return 0;
  }
  if (v.type & TF_INT) {
    v.f = double(v.i);
  } else {
    if (!(v.type & TF_ANSI) && (v.type & TF_WIDE) && !ConvertToAnsi(ctx, cell)) return 0;
    if (!(v.type & TF_ANSI)) return 0;
    double f;
    if (!QuietConversion(ctx, [&] { return TextToFloat(ctx, HeapText(ctx, v.ansi), &f); })) return 0;
    v.f = f;
  }
  v.type |= TF_FLOAT;
  return 1;
}

// The forms are tried in the order integer, float, VARIANT, text. Text must be a strict integer
// whatever allowFloat says: "42" converts and "42.0" does not.
int ConvertToInteger(BDS *ctx, void *cell, int allowFloat) {
  StoredValue &v = Stored(cell);
  if (v.type & TF_INT) return 1;
  if (v.type & TF_FLOAT) {
    double rounded;
    if (!allowFloat || !RoundWithin(v.f, 2147483645.0, &rounded)) return 0;
    v.i = int32_t(rounded);
    // The float form is dropped because rounding may have changed the value: 2.5 becomes 3, and
    // the two forms would disagree.
    v.type = (v.type & ~TF_FLOAT) | TF_INT;
    return MovePendingFloatError(ctx) ? 0 : 1;
  }
  if (v.type & TF_VARIANT) {
    if (!IsVariantString(cell)) {
      if (!allowFloat && IsVariantNotInt32(cell)) return 0;
      return QuietConversion(ctx, [&] { return VariantToValueEntry(ctx, TF_INT, cell) && (v.type & TF_INT); });
    }
    if (!ConvertToAnsi(ctx, cell)) return 0;
  }
  if (!(v.type & TF_ANSI) && (v.type & TF_WIDE) && !ConvertToAnsi(ctx, cell)) return 0;
  if (!(v.type & TF_ANSI)) return 0;
  const char *text = HeapText(ctx, v.ansi);
  if (!IsStrictIntegerText(text)) return 0;
  v.i = TextToIntA(text);
  v.type |= TF_INT;
  return 1;
}

int ConvertToInt64(BDS *ctx, const void *cell, int64_t *out, int allowFloat) {
  const StoredValue &v = *static_cast<const StoredValue *>(cell);
  // Equality, not a bit test: an integer that also has a text is read from that text below, and
  // type 0x5, an integer with TF_FILEHANDLE, matches no branch and gives 0.
  if (v.type == TF_INT) {
    *out = v.i;
    return 1;
  }
  if (v.type & TF_FLOAT) {
    double rounded;
    // Up to this limit, 2 to the power 53 less 1, a double holds each whole number exactly, so the
    // conversion to int64_t loses nothing.
    if (!allowFloat || !RoundWithin(v.f, 9007199254740991.0, &rounded)) return 0;
    if (MovePendingFloatError(ctx)) return 0;
    *out = int64_t(rounded);
    return 1;
  }
  if (v.type & TF_VARIANT) {
    VARIANT converted;
    if (!ChangeVariantType(ctx, v.type, VT_I8, cell, &converted)) return 0;
    *out = converted.llVal;
    VariantClear(&converted);
    return 1;
  }
  // The text is read where it is, so that the cell gains no form.
  if ((v.type & TF_ANSI) && v.ansi) {
    const char *text = HeapText(ctx, v.ansi);
    if (!IsStrictIntegerText(text)) return 0;
    *out = TextToInt64A(text);
    return 1;
  }
  if ((v.type & TF_WIDE) && v.wide) {
    const wchar_t *text = HeapTextW(ctx, v.wide);
    if (!IsStrictIntegerText(text)) return 0;
    *out = TextToInt64W(text);
    return 1;
  }
  return 0;
}
