#include "engine/dispatch.h"
#include "engine/router.h"
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include "builtins/data/array_files.h"
#include "builtins/data/array_shape.h"
#include "builtins/data/array_sort.h"
#include "builtins/data/array_text.h"
#include "builtins/data/binary_buffers.h"
#include "builtins/data/callbacks.h"
#include "builtins/data/dates.h"
#include "builtins/data/dll_calls.h"
#include "builtins/data/item_lists.h"
#include "builtins/data/maps.h"
#include "builtins/data/math.h"
#include "builtins/data/strings.h"
#include "builtins/files/directories.h"
#include "builtins/files/disks.h"
#include "builtins/windows/system_info.h"
#include "builtins/windows/system_params.h"
#include "builtins/files/file_attributes.h"
#include "builtins/files/file_copy.h"
#include "builtins/files/file_digests.h"
#include "builtins/files/file_info.h"
#include "builtins/files/file_itemize.h"
#include "builtins/files/file_locks.h"
#include "builtins/files/file_names.h"
#include "builtins/files/file_pickers.h"
#include "builtins/files/file_slots.h"
#include "builtins/files/whole_files.h"
#include "builtins/files/ini_files.h"
#include "builtins/files/locate.h"
#include "builtins/files/named_pipes.h"
#include "builtins/files/shortcuts.h"
#include "builtins/files/version_info.h"
#include "builtins/system/clipboard.h"
#include "dialogs/dialog_engines.h"
#include "dialogs/dialog_requests.h"
#include "builtins/system/computer.h"
#include "builtins/system/dde.h"
#include "builtins/system/exe_type.h"
#include "builtins/system/icons.h"
#include "builtins/system/environment.h"
#include "builtins/system/process_lookup.h"
#include "builtins/system/process_start.h"
#include "builtins/system/registry.h"
#include "builtins/system/run_family.h"
#include "builtins/system/sound.h"
#include "builtins/system/user_errors.h"
#include "com/clr_entries.h"
#include "com/com_adapter.h"
#include "com/binary_com.h"
#include "com/enumeration.h"
#include "com/event_sinks.h"
#include "com/type_constants.h"
#include "builtins/system/uac.h"
#include "builtins/windows/desktop.h"
#include "builtins/windows/foreground.h"
#include "builtins/windows/keyboard.h"
#include "builtins/windows/mouse.h"
#include "builtins/windows/mouse_play.h"
#include "builtins/windows/send_keys.h"
#include "builtins/windows/window_lists.h"
#include "builtins/windows/window_lookup.h"
#include "builtins/windows/window_messages.h"
#include "builtins/windows/window_arrange.h"
#include "builtins/windows/window_placement.h"
#include "builtins/windows/window_programs.h"
#include "builtins/windows/window_state.h"
#include "builtins/windows/window_waits.h"
#include "dialogs/dialogs.h"
#include "engine/call.h"
#include "engine/error_report.h"
#include "engine/inline_builtins.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include "engine/no_throw.h"
#include "engine/number_text.h"
#include "engine/process_state.h"
#include "engine/user_functions.h"
#include "engine/variables.h"
#include "host/extenders.h"
#include "host/intcontrol.h"
#include "host/trace.h"
#include "host/version.h"

namespace {

// ---- Case-level checks ----

bool Fail(BuiltinCall &c, uint16_t error) {
  if (!c.ctx->ErrorNumber) c.ctx->ErrorNumber = error;
  return false;
}

// ClipGetEx knows the formats CF_TEXT, CF_OEMTEXT and CF_UNICODETEXT only.
bool ClipFormatCheck(BuiltinCall &c) {
  int32_t format = c.args[1].i;
  if (format == CF_TEXT || format == CF_OEMTEXT || format == CF_UNICODETEXT) return true;
  c.ctx->ErrorNumber = ERROR_CLIPGETEX_FORMAT;
  return false;
}

// A host that runs Dialog itself gets the call through its "dialog" function; the case ends here.
bool HostDialogCheck(BuiltinCall &c) {
  BDS *ctx = c.ctx;
  if (!ctx->HostDialogMode) return true;
  const int32_t dialog = FindHostFunction(ctx, "dialog");
  if (dialog >= 0) {
    const char *text = HeapText(ctx, c.args[1].ansi);
    CallExternalFunction(ctx, dialog, c.result, text ? text : "", "", "", "", "", nullptr, uint32_t(-1));
    return false;
  }
  char caption[SCRATCH_TEXT], text[SCRATCH_TEXT];
  if (!LoadMyString(ctx, MSG_INTERNAL, caption, sizeof caption)) caption[0] = 0;
  if (!LoadMyString(ctx, MSG_NO_HOST_DIALOG, text, sizeof text)) text[0] = 0;
  if (ctx->ScriptWindow) ForceForegroundA(ctx, ctx->ScriptWindow, 0);
  ReportMessage(ctx, ctx->HostWindow, text, caption, MB_SETFOREGROUND);
  return false;
}

// The file builtins that take a name in the call's form want it in UTF-16.
template <int K>
bool UnicodeArgCheck(BuiltinCall &c) {
  return ConvertToUnicode(c.ctx, &c.args[K]) || Fail(c, ERROR_NOT_UNICODE);
}

// 3057 with "Argument number k could not be converted" in the extra error information.
bool NotANumber(BuiltinCall &c, int k) {
  c.ctx->ErrorNumber = ERR_NOT_NUMBER;
  AddArgumentNotConverted(c.ctx, k);
  return false;
}

// DllStructAlloc's address: a 64-bit integer, also from a float or its text.
bool AddressArgCheck(BuiltinCall &c) {
  if (c.argCount < 2) return true;
  int64_t address = 0;
  resultants *cell = &c.args[2];
  if (!ConvertToInt64(c.ctx, cell, &address, 1) &&
      !(ConvertToFloat(c.ctx, cell) && ConvertToInt64(c.ctx, cell, &address, 1)))
    return NotANumber(c, 2);
  c.value = address;
  return true;
}

// An argument whose code asks for text but whose integer field the handler reads: a cell that holds
// only the text has no valid integer field, so the text (or a float) is made a number first.
template <int K>
bool IntegerFieldCheck(BuiltinCall &c) {
  if (c.argCount < K) return true;
  return ConvertArgumentToNumber(c.ctx, &c.args[K], K);
}

// Several checks of one case, in order.
template <RowCheck... Checks>
bool AllOf(BuiltinCall &c) {
  return (Checks(c) && ...);
}

// FileExist of a name with "/" answers 0 without looking.
bool FileExistSlashCheck(BuiltinCall &c) {
  const wchar_t *name = HeapTextW(c.ctx, c.args[1].wide);
  if (!name || !wcschr(name, L'/')) return true;
  c.result->i = 0;
  return false;
}

bool VistaCheck(BuiltinCall &c) { return Os().nt6 || Fail(c, ERR_NOT_SUPPORTED); }

// FileRead and FileWrite: the slot of the handle (its 32 bits sign-extended) chooses the worker:
// ANSI for an ANSI file, else Unicode. FileWrite's text then takes the file's form. A free slot
// holds the handle 0, which therefore names no file.
template <uint16_t NotOpen, bool ConvertText>
bool FileSlotCheck(BuiltinCall &c) {
  BDS *ctx = c.ctx;
  const int slot = FindFileSlot(ctx, c.args[1].i);
  if (slot < 0) {
    ctx->ErrorNumber = NotOpen;
    return false;
  }
  c.value = slot;
  c.unicode = ctx->FileSlots[slot].encoding != 0;
  if constexpr (ConvertText) {
    if (c.unicode) return ConvertToUnicode(ctx, &c.args[2]) || Fail(c, ERROR_NOT_UNICODE);
    return ConvertToAnsi(ctx, &c.args[2]) || Fail(c, ERR_NOT_STRING);
  }
  return true;
}

// RegQueryEx and RegSetEx: the type argument picks the builtin whose id the handler receives.
struct TypeToBuiltin {
  int32_t type;
  uint16_t id;
};
template <int K, uint16_t Error, const auto &Map>
bool RegTypeCheck(BuiltinCall &c) {
  for (const TypeToBuiltin &m : Map)
    if (m.type == c.args[K].i) {
      c.value = m.id;
      return true;
    }
  c.ctx->ErrorNumber = Error;
  return false;
}
constexpr TypeToBuiltin RegQueryTypes[] = {
    {REG_SZ, KeywordId("regqueryvalue")},     {REG_EXPAND_SZ, KeywordId("regqueryexpsz")},
    {REG_BINARY, KeywordId("regquerybin")},   {REG_DWORD, KeywordId("regquerydword")},
    {REG_MULTI_SZ, KeywordId("regquerymulsz")}, {REG_QWORD, KeywordId("regqueryqword")},
};
constexpr TypeToBuiltin RegSetTypes[] = {
    {REG_NONE, 0},                           {REG_SZ, KeywordId("regsetvalue")},
    {REG_EXPAND_SZ, KeywordId("regsetexpsz")}, {REG_BINARY, KeywordId("regsetbin")},
    {REG_DWORD, KeywordId("regsetdword")},   {REG_MULTI_SZ, KeywordId("regsetmulsz")},
    {REG_QWORD, KeywordId("regsetqword")},
};

// AskLine runs the Unicode prompt in a Unicode call and for the hexadecimal formats 1 and 2; an
// ANSI call then hands its first three texts over in UTF-16.
bool AskLineCheck(BuiltinCall &c) {
  int32_t format = c.argCount >= 4 ? c.args[4].i : 0;
  if (!c.unicode && format != 1 && format != 2) return true;
  if (!c.unicode)
    for (int k = 1; k <= 3; ++k)
      if (!ConvertToUnicode(c.ctx, &c.args[k])) return Fail(c, ERROR_NOT_UNICODE);
  c.unicode = 1;
  return true;
}

#include "engine/dispatch_rows.inc"
#include "engine/error_numbers.h"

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
    if (!calls && !row.missing) throw "dispatch row without its worker that names no missing handler";
    if (calls && row.missing) throw "a complete dispatch row names a missing handler";
    if (r && DispatchRows[r - 1].id >= row.id) throw "dispatch rows out of id order";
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
      if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_NOT_STRING;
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
      // The UTF-16 form goes along as well, so that a protocol-4 callee (the host) can use the text
      // that the ANSI form could not hold.
      if (hasWide) r.wide = reinterpret_cast<uint64_t>(HeapTextW(ctx, cell.wide));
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

std::span<const DispatchRow> AllDispatchRows() { return DispatchRows; }

const char *AreaName(Area area) {
  switch (area) {
    case Area::Engine: return "Script engine";
    case Area::Arrays: return "Arrays, maps and item lists";
    case Area::Binary: return "Binary buffers";
    case Area::Dll: return "Native DLL calls, structures and callbacks";
    case Area::Strings: return "Strings";
    case Area::Numbers: return "Numbers, dates and times";
    case Area::Files: return "Files, directories and disks";
    case Area::Windows: return "Window and input automation";
    case Area::System: return "Processes, registry and system";
    case Area::Dialogs: return "Dialogs and prompts";
    case Area::Com: return "COM and CLR objects";
    case Area::Host: return "Host services, extenders and diagnostics";
  }
  return "";
}

void RunDispatchRow(const DispatchRow &row, BuiltinCall &call) {
  if (row.check && !row.check(call)) return;
  RowCall worker = row.ansi;
  if (row.worker == Worker::Unicode || (row.worker == Worker::ByCall && call.unicode)) worker = row.wide;
  if (!worker) {
    call.ctx->ErrorNumber = ERROR_FUNCTION_NOT_DEFINED;
    return;
  }
  // A builtin whose container cannot grow fails with 3096; the script goes on as after any error.
  int64_t answer = NoThrow(call.ctx, int64_t(0), [&] { return worker(call); });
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
    uint32_t slot = (ExtenderRows(ctx)[id - ADDONSTART].id - ADDONSTART) / ADDONSTART;
    if (slot < std::size(ctx->ExtenderProtocol))
      CallOutside(ctx, id, argCount, result, args, unicode, signature, ctx->ExtenderProtocol[slot]);
    else
      ctx->ErrorNumber = ERROR_FUNCTION_NOT_DEFINED;
  } else {
    ctx->ErrorNumber = ERROR_FUNCTION_NOT_DEFINED;
  }
}
