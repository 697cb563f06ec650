// The service callbacks of the extender services block: variables, array elements, arrays, binary
// buffers and the extra error information, reached through the context handle. They report by
// their codes only: the script's error number is the same after a callback as before it.
#include "host/extender_services.h"
#include <cstring>
#include <cwchar>
#include "builtins/data/array_shape.h"
#include "builtins/data/arrays.h"
#include "builtins/data/binary_buffers.h"
#include "com/com_values.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/string_heap.h"
#include "engine/variables.h"

namespace {

// Lets an extender read and change a script's variables, arrays and binary buffers through plain
// functions that answer with codes. The work is done under a Locked, which supplies the context
// and keeps errors raised on the way from reaching the script. Values cross in two directions:
// ValueOut turns a stored value into a cell with real pointers, and ValueIn turns such a cell into
// a temporary with string-heap offsets. VarOp and ExtSvcArrayElement use both and translate
// ValueIn's small codes into their own numbering, so an object handed in gives 10 for a variable
// but 14 for an element.
constexpr uint32_t CELL_BYTES = 56;
// Longest accepted name without its terminator; the buffers below are NAME_MAX + 1 = 68 bytes, so
// a 67-character name still fits with its zero.
constexpr size_t NAME_MAX = 67;
enum : uint32_t { OP_GET_ANSI = 1, OP_SET = 2, OP_DELETE = 3, OP_GET_WIDE = 4, OP_GET_STORED = 5 };

// The context locked for one callback, its error number put back when done.
struct Locked {
  HGLOBAL handle;
  BDS *ctx;
  uint16_t error = 0;
  // The error number is cleared as well as saved, so a nonzero value seen during the callback was
  // raised by the callback itself. VarOp and ExtSvcArrayInfo rely on this when they turn it into a
  // code.
  explicit Locked(HGLOBAL h) : handle(h), ctx(LockContext(h)) {
    if (ctx) error = ctx->ErrorNumber, ctx->ErrorNumber = 0;
  }
  // Restores the number before unlocking, because ctx may be used only while the lock is held.
  // Returning early from a callback is therefore fine; a handle that gave no context needs neither
  // step.
  ~Locked() {
    if (!ctx) return;
    ctx->ErrorNumber = error;
    UnlockContext(handle);
  }
};

// The range is half open: HeapBase itself counts as inside, HeapBase + HeapEnd does not. Null is
// outside, which lets ValueIn treat a null text as an empty one.
bool InsideHeap(BDS *ctx, const void *p) {
  auto *b = static_cast<const uint8_t *>(p);
  return p && ctx->HeapBase && b >= ctx->HeapBase && b < ctx->HeapBase + ctx->HeapEnd;
}

// A stored value handed out: texts as pointers, an array as its handle, a VARIANT as a copy.
uint32_t ValueOut(BDS *ctx, StoredValue &v, uint32_t op, StoredValue *cell, uint32_t copyFailed) {
  // A text held in the other form alone is converted in place, so the stored value gains the
  // wanted form. Numbers, and texts that already have that form, pass through unchanged.
  if (op == OP_GET_ANSI && (v.type & TF_WIDE) && !(v.type & TF_ANSI) && !ConvertToAnsi(ctx, &v)) return 11;
  if (op == OP_GET_WIDE && (v.type & TF_ANSI) && !(v.type & TF_WIDE) && !ConvertToUnicode(ctx, &v)) return 11;
  // The answer is built in a local and copied to the caller's cell at the very end, so a failure
  // code leaves that cell as it was.
  StoredValue out = {};
  out.i = v.i;
  out.f = v.f;
  out.type = v.type & ~(TF_ANSI | TF_WIDE);
  if (v.type & TF_ARRAY) {
    // The handle is shared, not duplicated: changes made through the cell reach the script's own
    // array.
    out.ansi = v.ansi;
  } else if (v.type & TF_VARIANT) {
    // Objects are refused, and so is a VARIANT that cannot be copied. The caller supplies the code
    // for both, 8 for variables and 12 for elements.
    if (IsObjectValue(v.type, &v) || !CopyComValue(ctx, TF_VARIANT, &v, &out)) return copyFailed;
    out.type = v.type;
  } else if (v.type & (TF_ANSI | TF_WIDE)) {
    // A cell carries one text form. As stored, UTF-16 wins when both exist; the other two ops take
    // the form they asked for, which the conversions above have made available.
    bool wide = op == OP_GET_WIDE || (op == OP_GET_STORED && (v.type & TF_WIDE));
    if (op == OP_GET_ANSI || (op == OP_GET_STORED && !(v.type & TF_WIDE))) wide = false;
    out.type |= wide ? TF_WIDE : TF_ANSI;
    out.ansi = wide ? reinterpret_cast<uint64_t>(HeapTextW(ctx, v.wide)) : reinterpret_cast<uint64_t>(HeapText(ctx, v.ansi));
  } else {
    out.var = v.var;
  }
  *cell = out;
  return 0;
}

// A value handed in, as a temporary of the context (texts copied into the string heap). 0, or the
// code: 1 object, 2 inside the heap, 3 heap full.
uint32_t ValueIn(BDS *ctx, const StoredValue *cell, resultants *temp) {
  // Initialised first, so that a refusal further down leaves a temporary without a text.
  InitValue(ctx, temp, CELL_TEMP, 0);
  temp->i = cell->i;
  temp->f = cell->f;
  uint32_t type = cell->type;
  if (type & TF_OBJECT) return 1;
  if (type & TF_ARRAY) {
    // Takes the bare handle without copying elements. VarOp settles who holds the array
    // afterwards, while ExtSvcArrayElement turns arrays away before coming here.
    temp->type = TF_ARRAY;
    temp->ansi = cell->ansi;
    return 0;
  }
  if (type & TF_VARIANT) {
    if (!CopyComValue(ctx, TF_VARIANT, cell, temp)) return 1;
    temp->type = TF_VARIANT;
    return 0;
  }
  if (type & (TF_WIDE | TF_ANSI)) {
    // The pointer is read from the ansi field for both forms, matching how ValueOut writes it. If
    // both type bits are set, the text is read as UTF-16.
    const void *text = reinterpret_cast<const void *>(cell->ansi);
    if (InsideHeap(ctx, text)) return 2;
    bool wide = type & TF_WIDE;
    // Sizes include the terminator: "ab" takes 3 bytes as ANSI and 6 as UTF-16. A null text counts
    // as 1 byte.
    size_t bytes = !text ? 1 : wide ? 2 * (wcslen(static_cast<const wchar_t *>(text)) + 1)
                                    : strlen(static_cast<const char *>(text)) + 1;
    // At least 2 bytes are taken, so even an empty text has room for a UTF-16 terminator. Offset 0
    // means that no block was given.
    uint64_t off = VMalloc(ctx, bytes < 2 ? 2 : bytes);
    if (!off) return 3;
    // Zeroing gives a null text its terminator, since nothing is copied over the block in that
    // case. HeapBase is added only after VMalloc has returned.
    memset(ctx->HeapBase + off, 0, bytes < 2 ? 2 : bytes);
    if (text) memcpy(ctx->HeapBase + off, text, bytes);
    temp->type = (type & ~(TF_ANSI | TF_WIDE | TF_ARRAY | TF_VARIANT | TF_OBJECT)) | (wide ? TF_WIDE : TF_ANSI);
    (wide ? temp->wide : temp->ansi) = off;
    return 0;
  }
  // Of the remaining type bits just these four kinds are kept; a cell with none of them becomes an
  // integer, so a zeroed cell stores 0.
  temp->type = type & (TF_INT | TF_FLOAT | TF_FILEHANDLE | TF_BINBUF);
  if (!temp->type) temp->type = TF_INT;
  return 0;
}

// Carries out one op on the current variable table; ExtSvcVarAccess has already checked the name
// and, for a pointer text, entered the right scope. Deleting needs no cell, so it is handled
// before the cell checks.
uint32_t VarOp(BDS *ctx, const char *name, StoredValue *cell, uint32_t cellSize, uint32_t op) {
  if (op == OP_DELETE) {
    int slot = FindVarSlot(ctx, name);
    // Deleting a variable that does not exist counts as success, whereas reading one answers 7.
    if (slot < 0) return 0;
    VarSlot &s = ctx->VarTable[slot];
    FreeValue(ctx, &s.value, uint16_t(slot), CELL_SLOT);
    memset(&s.value, 0, sizeof s.value);
    memset(s.name, 0, sizeof s.name);
    s.flags = 0;
    // The used count shrinks by one at most. With 10 in use, deleting slot 9 gives 9, but deleting
    // slot 4 leaves 10 and a blank slot in the middle.
    if (slot == ctx->VarTableUsed - 1) --ctx->VarTableUsed;
    return 0;
  }
  if (op != OP_GET_ANSI && op != OP_SET && op != OP_GET_WIDE && op != OP_GET_STORED) return 12;
  if (!cell || cellSize < CELL_BYTES) return 4;
  if (op == OP_SET) {
    resultants temp;
    uint32_t in = ValueIn(ctx, cell, &temp);
    if (in) return in == 1 ? 10 : in == 2 ? 16 : 11;
    AssignVarByName(ctx, name, &temp);
    // Read before the temporary is released, so that the answer reflects the assignment alone.
    uint16_t failed = ctx->ErrorNumber;
    // The variable takes the cell's array over: the cell's hold passes to it.
    if (temp.type & TF_ARRAY) {
      // After a failed assignment the array is left alone and still belongs to the caller's cell.
      if (!failed) FreeMyArray(ctx, &temp.ansi, 0);
    } else {
      FreeValue(ctx, &temp, NO_SLOT, CELL_TEMP);
    }
    return failed ? 9 : 0;
  }
  int slot = FindVarSlot(ctx, name);
  if (slot < 0) return 7;
  return ValueOut(ctx, ctx->VarTable[slot].value, op, cell, 8);
}

// The element the subscripts name; null with the code set.
StoredValue *Element(BDS *ctx, const StoredValue *arrayCell, const uint32_t s[5], uint32_t *code) {
  // The checks run from the cell to the header to the elements, each guarding the next. Maps
  // answer 5 because their elements are not reached by subscripts.
  ArrayHeader *a = CellArray(arrayCell);
  if (!(arrayCell->type & TF_ARRAY)) return *code = 3, nullptr;
  if (!a || !a->dimCount) return *code = 4, nullptr;
  if (!a->elements || (a->flags & ARRAY_MAP)) return *code = 5, nullptr;
  // With dimensions 3 and 4, subscripts 2,3,0,0,0 pass; 2,4,0,0,0 exceeds the second size and
  // 2,3,1,0,0 names a third dimension, so both answer 8.
  for (uint32_t d = 0; d < 5; ++d)
    if (d < a->dimCount ? s[d] >= a->dims[d] : s[d] != 0) return *code = 8, nullptr;
  uint64_t k = ArrayLinearIndex(ctx, a, s);
  if (k >= a->count) return *code = 9, nullptr;
  return &a->elements[k];
}

uint32_t ConvertArrayTexts(HGLOBAL handle, const StoredValue *cell, uint32_t cellSize, bool toWide) {
  Locked l(handle);
  if (!l.ctx) return 5;
  if (!cell || cellSize < CELL_BYTES) return 2;
  if (!(cell->type & TF_ARRAY)) return 3;
  ArrayHeader *a = CellArray(cell);
  if (!a) return 4;
  if (a->flags & ARRAY_MAP) return 5;
  // An array without dimensions or elements has nothing to convert and gets its own code.
  if (!a->dimCount || !a->elements) return 1;
  for (uint32_t k = 0; k < a->count; ++k) {
    // The other form is added to the script's own elements, not to a copy. Numbers and texts that
    // have both forms are skipped.
    StoredValue &e = a->elements[k];
    if (toWide && (e.type & TF_ANSI) && !(e.type & TF_WIDE)) ConvertToUnicode(l.ctx, &e);
    if (!toWide && (e.type & TF_WIDE) && !(e.type & TF_ANSI)) ConvertToAnsi(l.ctx, &e);
  }
  return 0;
}

}  // namespace

extern "C" uint32_t ExtSvcVarAccess(HGLOBAL handle, const char *name, StoredValue *cell, uint32_t cellSize,
                                    uint32_t op) {
  if (!name || !name[0]) return 2;
  // The scan stops after 68 characters, so a missing terminator is not chased further; a result of
  // 68 means the name is too long.
  size_t n = strnlen(name, NAME_MAX + 1);
  if (n > NAME_MAX) return 3;
  Locked l(handle);
  if (!l.ctx) return 5;
  if (!l.ctx->VarTable) return 6;
  char lowered[NAME_MAX + 1];
  memcpy(lowered, name, n + 1);
  CharLowerBuffA(lowered, DWORD(n));
  // The prefix is tested on the lower-case copy, so its case does not matter, but the parser
  // receives a separate copy with the original letters.
  if (n >= 38 && !strncmp(lowered, "#var$ptr#", 9)) {
    PointerTarget target;
    char pointer[NAME_MAX + 1];
    memcpy(pointer, name, n + 1);
    if (!ParseVarPointer(l.ctx, pointer, &target.pointer, target.name)) return 13;
    // Enter and Leave bracket VarOp because the target may live in another scope. If leaving
    // fails, 15 replaces the code of the operation itself.
    if (!target.visit.Enter(l.ctx, target.pointer.scope)) return 14;
    uint32_t code = VarOp(l.ctx, target.name, cell, cellSize, op);
    if (!target.Leave(l.ctx)) return 15;
    return code;
  }
  return VarOp(l.ctx, lowered, cell, cellSize, op);
}

extern "C" uint32_t ExtSvcVarAccessW(HGLOBAL handle, const wchar_t *name, StoredValue *cell, uint32_t cellSize,
                                     uint32_t op) {
  BDS *ctx = LockContext(handle);
  if (!ctx) return 5;
  // This lock serves only to read the code page needed for the conversion; it is released first
  // because ExtSvcVarAccess takes its own.
  UINT codePage = ctx->CodePage;
  UnlockContext(handle);
  char ansi[31] = {};
  // A null name leaves the zeroed buffer empty, which ExtSvcVarAccess answers with 2.
  if (name) WideCharToMultiByte(codePage, 0, name, -1, ansi, 30, nullptr, nullptr);
  ansi[30] = 0;
  return ExtSvcVarAccess(handle, ansi, cell, cellSize, op);
}

extern "C" uint32_t ExtSvcArrayElement(HGLOBAL handle, const StoredValue *arrayCell, uint32_t s1, uint32_t s2,
                                       uint32_t s3, uint32_t s4, uint32_t s5, StoredValue *cell, uint32_t cellSize,
                                       uint32_t op) {
  if (!arrayCell || cellSize < CELL_BYTES) return 2;
  Locked l(handle);
  if (!l.ctx) return 7;
  const uint32_t s[5] = {s1, s2, s3, s4, s5};
  uint32_t code = 0;
  StoredValue *e = Element(l.ctx, arrayCell, s, &code);
  if (!e) return code;
  // Frees what the element held and leaves a zeroed cell; the array keeps its shape and count.
  if (op == OP_DELETE) {
    FreeValue(l.ctx, e, ELEMENT_SLOT, CELL_ELEMENT);
    memset(e, 0, sizeof *e);
    return 0;
  }
  if (op != OP_GET_ANSI && op != OP_SET && op != OP_GET_WIDE && op != OP_GET_STORED) return 16;
  if (!cell) return 6;
  if (op != OP_SET) return ValueOut(l.ctx, *e, op, cell, 12);
  if (cell->type & TF_ARRAY) return 13;
  resultants temp;
  // The new value is complete before the old one is freed, so a refused value leaves the element
  // unchanged.
  uint32_t in = ValueIn(l.ctx, cell, &temp);
  if (in) return in == 1 ? 14 : in == 2 ? 17 : 15;
  FreeValue(l.ctx, e, ELEMENT_SLOT, CELL_ELEMENT);
  memcpy(e, &temp, sizeof *e);   // the element takes over the temporary's texts and VARIANT
  return 0;
}

extern "C" uint32_t ExtSvcArrayInfo(HGLOBAL handle, StoredValue *cell, uint32_t cellSize, void *info,
                                    uint32_t infoSize, uint32_t op) {
  if (!cell || cellSize < CELL_BYTES) return 2;
  Locked l(handle);
  if (!l.ctx) return 5;
  auto *block = static_cast<uint32_t *>(info);
  switch (op) {
    case 1: {
      if (!(cell->type & TF_ARRAY)) return 3;
      ArrayHeader *a = CellArray(cell);
      if (!a) return 4;
      if (!info || infoSize < 32) return 7;
      auto *bytes = static_cast<uint8_t *>(info);
      // Fills bytes 0 to 19 with the five sizes, 20 with their count, 21 with the flags, 24 to 27
      // with the element count and 28 to 31 with the size in bytes. Bytes 22 and 23 are left as
      // the caller had them.
      memcpy(bytes, a->dims, 20);
      bytes[20] = a->dimCount;
      bytes[21] = a->flags;
      uint32_t size = a->count * ARRAY_CELL_SIZE;
      memcpy(bytes + 24, &a->count, 4);
      memcpy(bytes + 28, &size, 4);
      return 0;
    }
    case 2: {
      if (!info || infoSize < 20) return 7;
      // Created in a local, so a failure does not touch the caller's cell. On success the cell is
      // overwritten without freeing its old content; an array it still owns must go through op 4
      // first.
      StoredValue made = {};
      int answer = CreateMyArray(l.ctx, &made, block[0], block[1], block[2], block[3], block[4], 0, 5);
      if (answer < 0) {
        switch (l.ctx->ErrorNumber) {
          case ERR_BAD_DIMENSION: return 8;
          case ERR_ZERO_BEFORE_NONZERO: return 9;
          case ERR_TOO_LARGE: return 10;
          case ERR_ARRAY_NO_MEMORY: return 11;
        }
        return 1;
      }
      *cell = made;
      return 0;
    }
    case 3: {
      if (!(cell->type & TF_ARRAY)) return 3;
      ArrayHeader *a = CellArray(cell);
      if (!a) return 4;
      if (a->flags & ARRAY_MAP) return 5;
      if (!info || infoSize < CELL_BYTES) return 7;
      // ArrInitialize works on script cells, so the 56 bytes of each plain cell are copied into
      // larger, zeroed ones.
      resultants target = {}, value = {};
      memcpy(&target, cell, CELL_BYTES);
      memcpy(&value, info, CELL_BYTES);
      if (ArrInitialize(l.ctx, &target, &value, 1)) return 0;
      switch (l.ctx->ErrorNumber) {
        case ERR_BAD_VALUE_TYPE: return 12;
        case ERR_ARRAY_EMPTY: return 13;
        case ERR_ARRAY_ACCESS: return 14;
        case ERR_HEAP_FULL: return 15;
      }
      return 1;
    }
    case 4:
      if (!(cell->type & TF_ARRAY)) return 3;
      if (!CellArray(cell)) return 4;
      FreeMyArray(l.ctx, &cell->ansi, 0);
      if (cell->type & TF_VARIANT) FreeComValue(cell->type, cell);
      // Clearing the cell keeps a stale handle from being used or freed a second time.
      memset(cell, 0, sizeof *cell);
      return 0;
  }
  return 16;
}

extern "C" uint32_t ExtSvcAddErrorInfo(HGLOBAL handle, const char *text) {
  Locked l(handle);
  if (!l.ctx) return 2;
  if (text && text[0]) AddMoreErrorInfoA(l.ctx, text);
  return 0;
}

extern "C" int64_t ExtSvcBinaryBuffer(HGLOBAL handle, int32_t buffer, int32_t size, uint32_t op) {
  Locked l(handle);
  if (!l.ctx) return -3;
  if (op == 1) {
    int32_t made = BinaryAlloc(l.ctx, size);
    if (made) return made;
    return l.ctx->ErrorNumber == ERR_BINARY_NO_SLOT ? -5 : -6;
  }
  // The op is checked before the handle, so an unknown op answers -8 whatever buffer is named.
  if (op < 2 || op > 6) return -8;
  if (buffer < BINARY_HANDLE_BASE || buffer >= BINARY_HANDLE_BASE + BINARY_BUFFER_COUNT) return -2;
  BinaryBuffer *b = BinBufFromHandle(l.ctx, buffer);
  if (!b) return -2;
  switch (op) {
    case 2: BinaryFree(l.ctx, buffer); return 0;
    case 3: return int64_t(reinterpret_cast<intptr_t>(b->data));
    case 4: return b->eod;
    case 5: return b->size;
  }
  // Op 6 arrives here. With a size of 100 and 40 used, asking for 60 answers 40 and stores 60; 100
  // is allowed, 101 answers -7 and changes nothing.
  if (size < 0 || size > b->size) return -7;
  int32_t previous = b->eod;
  b->eod = size;
  return previous;
}

extern "C" uint32_t ExtSvcArrayToAnsi(HGLOBAL handle, const StoredValue *cell, uint32_t cellSize) {
  return ConvertArrayTexts(handle, cell, cellSize, false);
}

extern "C" uint32_t ExtSvcArrayToUnicode(HGLOBAL handle, const StoredValue *cell, uint32_t cellSize) {
  return ConvertArrayTexts(handle, cell, cellSize, true);
}

extern "C" uint32_t ExtSvcArraySwap(HGLOBAL handle, const StoredValue *cell, uint32_t cellSize, uint32_t a1,
                                    uint32_t a2, uint32_t a3, uint32_t a4, uint32_t a5, uint32_t b1, uint32_t b2,
                                    uint32_t b3, uint32_t b4, uint32_t b5) {
  if (!cell || cellSize < CELL_BYTES) return 2;
  Locked l(handle);
  if (!l.ctx) return 6;
  const uint32_t first[5] = {a1, a2, a3, a4, a5}, second[5] = {b1, b2, b3, b4, b5};
  uint32_t code = 0;
  StoredValue *x = Element(l.ctx, cell, first, &code);
  // Both subscript failures are merged into 7; the array's own failures 3, 4 and 5 pass through.
  if (!x) return code == 8 || code == 9 ? 7 : code;
  StoredValue *y = Element(l.ctx, cell, second, &code);
  if (!y) return code == 8 || code == 9 ? 7 : code;
  // Both elements are found before anything moves, so a bad second position leaves the array
  // intact. Texts and VARIANTs change places with their cells, so nothing is copied or freed.
  StoredValue t = *x;
  *x = *y;
  *y = t;
  return 0;
}

// Positions are the contract with extenders: a callback put at another index would be called with
// the wrong arguments.
void FillServiceCallbacks(void *callbacks[9]) {
  callbacks[0] = reinterpret_cast<void *>(&ExtSvcVarAccess);
  callbacks[1] = reinterpret_cast<void *>(&ExtSvcArrayElement);
  callbacks[2] = reinterpret_cast<void *>(&ExtSvcArrayInfo);
  callbacks[3] = reinterpret_cast<void *>(&ExtSvcAddErrorInfo);
  callbacks[4] = reinterpret_cast<void *>(&ExtSvcBinaryBuffer);
  callbacks[5] = reinterpret_cast<void *>(&ExtSvcVarAccessW);
  callbacks[6] = reinterpret_cast<void *>(&ExtSvcArrayToAnsi);
  callbacks[7] = reinterpret_cast<void *>(&ExtSvcArrayToUnicode);
  callbacks[8] = reinterpret_cast<void *>(&ExtSvcArraySwap);
}
