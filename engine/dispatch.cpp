#include "engine/dispatch.h"
#include <algorithm>
#include <array>
#include "engine/call.h"
#include "engine/keywords.h"
#include "engine/user_functions.h"
#include "host/extenders.h"

namespace {

constexpr uint16_t ERROR_NOT_STRING = 3056;

// Inline cases.

void AbsCase(BuiltinCall &c) {
  int32_t n = c.args[1].i;
  // Negation on 32 bits: -2147483648 stays itself.
  c.result->i = n < 0 ? int32_t(0u - uint32_t(n)) : n;
}

// The router has already rounded a float or numeric text to an integer.
void IntCase(BuiltinCall &c) { c.result->i = c.args[1].i; }

// A failed conversion is the answer, never an error.
void IsFloatCase(BuiltinCall &c) {
  resultants *v = &c.args[1];
  c.result->i = ConvertToAnsi(c.ctx, v) && ConvertToFloat(c.ctx, v) ? 1 : 0;
  c.ctx->ErrorNumber = 0;
}

void IsIntCase(BuiltinCall &c) {
  resultants *v = &c.args[1];
  c.result->i = ConvertToAnsi(c.ctx, v) && ConvertToInteger(c.ctx, v, 0) ? 1 : 0;
  c.ctx->ErrorNumber = 0;
}

#include "engine/dispatch_rows.inc"

// Row number + 1 of every builtin id, 0 for none; the table's mistakes fail the build here.
constexpr auto RowIndex = [] {
  std::array<uint16_t, SWITCH4_LAST + 1> index{};
  for (size_t r = 0; r < std::size(DispatchRows); ++r) {
    const DispatchRow &row = DispatchRows[r];
    if (row.id < SWITCH1_FIRST || row.id > SWITCH4_LAST) throw "dispatch row outside the builtin ids";
    if (KeywordSourceList[row.id].kind != KIND_BUILTIN) throw "dispatch row for a keyword that is no builtin";
    if (index[row.id]) throw "two dispatch rows for one id";
    bool calls = row.worker == Worker::ByCall    ? row.ansi && row.wide
                 : row.worker == Worker::Unicode ? row.wide && !row.ansi
                                                 : row.ansi && !row.wide;
    if (!calls) throw "dispatch row without its worker";
    index[row.id] = uint16_t(r + 1);
  }
  return index;
}();

void Dispatch(BDS *ctx, uint32_t id, uint32_t first, uint32_t last, int argCount, resultants *result,
              resultants *args, int unicode) {
  const DispatchRow *row = id >= first && id <= last ? FindDispatchRow(id) : nullptr;
  if (!row) {
    ctx->ErrorNumber = ERROR_FUNCTION_NOT_DEFINED;
    return;
  }
  BuiltinCall call{ctx, id, argCount, result, args, unicode};
  RunDispatchRow(*row, call);
}

// The text an argument record carries for protocol 5 and above when the cell has both forms.
bool WideByCode(uint32_t code, int unicode, bool *none) {
  *none = false;
  switch (code) {
    case SIG_ANY_VALUE: case SIG_WIDE: case SIG_PLATFORM_TEXT: return true;
    case SIG_ANSI: return false;
    case SIG_CALL_TEXT: case SIG_NT_TEXT: return unicode != 0;
    default: *none = true; return false;
  }
}

// Host and extender functions: the arguments become the 56-byte records of the outside interface,
// whose text field holds a pointer instead of a heap offset.
void CallOutside(BDS *ctx, uint32_t id, int argCount, resultants *result, resultants *args, int unicode,
                 uint64_t signature, int32_t protocol) {
  // Wholly zeroed, so that nothing of the stack is handed outside.
  StoredValue records[MAX_CALL_ARGUMENTS] = {};
  const char *texts[5] = {};
  int count = std::clamp(argCount, 0, MAX_CALL_ARGUMENTS);
  for (int i = 1; i <= count; ++i) {
    resultants &cell = args[i];
    if (protocol < 5 && (cell.type & TF_WIDE) && !(cell.type & TF_ANSI) && !ConvertToAnsi(ctx, &cell)) {
      if (!ctx->ErrorNumber) ctx->ErrorNumber = ERROR_NOT_STRING;
      return;
    }
    StoredValue &r = records[i - 1];
    r.var = cell.var;
    r.f = cell.f;
    r.i = cell.i;
    r.type = cell.type;
    bool hasAnsi = (cell.type & TF_ANSI) && cell.ansi, hasWide = (cell.type & TF_WIDE) && cell.wide;
    const void *pointer = nullptr;
    if (cell.type & TF_ARRAY) {
      r.ansi = cell.ansi;
    } else if (hasAnsi || hasWide) {
      bool wide = false, none = false;
      if (protocol < 5) wide = false, none = !hasAnsi;
      else if (!hasWide) wide = false;
      else if (!hasAnsi) wide = true;
      else wide = WideByCode(SignatureCode(signature, i), unicode, &none);
      if (!none) pointer = wide ? static_cast<const void *>(HeapTextW(ctx, cell.wide)) : HeapText(ctx, cell.ansi);
      r.ansi = reinterpret_cast<uint64_t>(pointer);
    }
    if (i <= 5 && hasAnsi) texts[i - 1] = HeapText(ctx, cell.ansi);
  }
  CallExternalFunction(ctx, int32_t(id), result, texts[0], texts[1], texts[2], texts[3], texts[4], records,
                       uint32_t(count));
}

}  // namespace

const DispatchRow *FindDispatchRow(uint32_t id) {
  if (id > SWITCH4_LAST || !RowIndex[id]) return nullptr;
  return &DispatchRows[RowIndex[id] - 1];
}

void RunDispatchRow(const DispatchRow &row, BuiltinCall &call) {
  if (row.check && !row.check(call)) return;
  RowCall worker = row.ansi;
  if (row.worker == Worker::Unicode || (row.worker == Worker::ByCall && call.unicode)) worker = row.wide;
  int64_t answer = worker(call);
  switch (row.result) {
    case ResultRule::Int:
      call.result->i = int32_t(answer);
      break;
    case ResultRule::BinaryBuffer:
      call.result->i = int32_t(answer);
      call.result->type = TF_INT | TF_BINBUF;
      break;
    case ResultRule::One:
      call.result->i = 1;
      break;
    case ResultRule::Filled:
    case ResultRule::Nothing:
      break;
  }
}

void BuiltinSwitch1(BDS *ctx, uint32_t id, int argCount, resultants *result, resultants *args, int unicode) {
  Dispatch(ctx, id, SWITCH1_FIRST, SWITCH1_LAST, argCount, result, args, unicode);
}

void BuiltinSwitch2(BDS *ctx, uint32_t id, int argCount, resultants *result, resultants *args, int unicode) {
  Dispatch(ctx, id, SWITCH1_LAST + 1, SWITCH2_LAST, argCount, result, args, unicode);
}

void BuiltinSwitch3(BDS *ctx, uint32_t id, int argCount, resultants *result, resultants *args, int unicode) {
  Dispatch(ctx, id, SWITCH2_LAST + 1, SWITCH3_LAST, argCount, result, args, unicode);
}

void BuiltinSwitch4(BDS *ctx, uint32_t id, int argCount, resultants *result, resultants *args, int unicode,
                    uint64_t signature) {
  if (id <= SWITCH4_LAST) {
    Dispatch(ctx, id, SWITCH3_LAST + 1, SWITCH4_LAST, argCount, result, args, unicode);
  } else if (id >= UDFSTART && id <= UDF_LAST) {
    CallUserFunction(ctx, id, result, args, nullptr, 0);
  } else if (id >= PARENTSTART && id <= PARENT_LAST) {
    CallOutside(ctx, id, argCount, result, args, unicode, signature, 4);
  } else if (id >= ADDONSTART && id <= ADDON_LAST && int32_t(id - ADDONSTART) < ctx->nNextExtEntry) {
    // The record's id is (slot + 1) x 10000 plus the extender's own function number.
    uint32_t slot = (ExtenderFunctionTable[id - ADDONSTART].id - ADDONSTART) / ADDONSTART;
    if (slot < std::size(ctx->ExtenderProtocol))
      CallOutside(ctx, id, argCount, result, args, unicode, signature, ctx->ExtenderProtocol[slot]);
    else
      ctx->ErrorNumber = ERROR_FUNCTION_NOT_DEFINED;
  } else {
    ctx->ErrorNumber = ERROR_FUNCTION_NOT_DEFINED;
  }
}
