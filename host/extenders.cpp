// Extender DLLs: loading and acceptance (AddExtender), the context's function table, removal and
// the unload at shut-down.
#include "host/extenders.h"
#include "host/trace.h"
#include <cstring>
#include <new>
#include "builtins/files/locate.h"
#include "builtins/files/version_info.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/messages.h"
#include "engine/number_text.h"
#include "engine/string_heap.h"
#include "host/call_stack.h"
#include "host/host_services.h"

namespace {

// Loads extender DLLs into 32 slots per context and keeps one shared table of the functions they
// offer. AddExtender loads a module, asks for its version and protocol, refuses what does not fit,
// runs the init call and lets EnumerateFunctions append its rows. The slot number ties everything
// together: it selects the module, protocol and data word, and it sets the id range by which
// RemoveExtender finds the rows again. At shut-down UnloadAllExtenders makes the terminate calls
// and FreeExtenderModules then releases modules and table, in that order, since the calls need the
// DLLs still loaded.
constexpr int SLOTS = 32;
constexpr UINT STYLE_NOTICE = MB_ICONEXCLAMATION | MB_SETFOREGROUND;
// Operation codes passed to the entry point from protocol 2 on. Protocol 1 has the two codes below
// instead and gets no init call.
constexpr int32_t OP_INIT = -1, OP_ENUMERATE = -2, OP_TERMINATE = -3;
constexpr int32_t OP_V1_ENUMERATE = 98, OP_V1_TERMINATE = 99;
// Both are counts of characters, not bytes: the same number is passed for ANSI and UTF-16 buffers.
constexpr uint32_t DESCRIPTION_CHARS = 2049, INIT_TEXT_CHARS = 256;

// An empty table for a context that has loaded no extender (and could not get one of its own).
const KeywordEntry NoRows[EXTENDER_FUNCTION_MAX] = {};

using QueryA = int32_t(__cdecl *)(uint32_t, void *, uint32_t);

void Box(BDS *ctx, HWND owner, const char *text, uint32_t caption) {
  char title[256] = {};
  LoadMyString(ctx, caption, title, sizeof title);
  ReportMessage(ctx, owner, text, title, STYLE_NOTICE);
}

void MessageBoxById(BDS *ctx, HWND owner, uint32_t text, uint32_t caption) {
  char body[SCRATCH_TEXT] = {};
  LoadMyString(ctx, text, body, sizeof body);
  Box(ctx, owner, body, caption);
}

// The load failure by the system's error code: the error number, and a box for most.
void LoadFailed(BDS *ctx, const char *file, DWORD code) {
  // The general error is set first; only the case of a file that is really missing replaces it.
  ctx->ErrorNumber = ERR_EXTENDER_LOAD_FAILED;
  uint32_t text = 0;
  switch (code) {
    case ERROR_FILE_NOT_FOUND: case ERROR_MOD_NOT_FOUND: case ERROR_DLL_NOT_FOUND:
      // Windows reports the same codes when the DLL is missing and when a DLL it depends on is. If
      // the file exists, the dependents are at fault and a box says so; if not, the error number
      // alone reports it.
      if (!FileExistA(ctx, file, 0)) {
        ctx->ErrorNumber = ERR_EXTENDER_NOT_FOUND;
        return;
      }
      text = MSG_EXTENDER_DEPENDENTS;
      break;
    case ERROR_GEN_FAILURE: text = MSG_EXTENDER_LOAD_31; break;
    case ERROR_PROC_NOT_FOUND: text = MSG_EXTENDER_LOAD_127; break;
    case ERROR_BAD_EXE_FORMAT: text = MSG_EXTENDER_INVALID; break;
    case ERROR_DLL_INIT_FAILED: text = MSG_EXTENDER_INIT_FAILED; break;
  }
  if (text) {
    MessageBoxById(ctx, ctx->HostWindow, text, MSG_EXTENDER_LOAD_CAPTION);
    return;
  }
  // Codes without a text of their own are shown as a number after a general message. At most 255
  // characters, a space, 11 for the number and the terminator make 268, within the 300 of body.
  char name[256] = {}, body[300];
  LoadMyString(ctx, MSG_API_ERROR, name, sizeof name);
  wsprintfA(body, "%s %ld", name, long(code));
  Box(ctx, ctx->HostWindow, body, MSG_EXTENDER_LOAD_CAPTION);
}

// Version number and protocol from the query export (protocol 1 and version 0 without one).
void QueryExtender(BDS *ctx, HMODULE module, int32_t *version, int32_t *protocol) {
  // The protocols on offer. The extender gets a copy, as it receives a writable pointer and must
  // not be able to change the list for later loads.
  static const uint32_t Supported[5] = {1, 2, 3, 4, 5};
  uint32_t list[5];
  *version = 0;
  *protocol = 1;
  // The wide query is preferred when both exist. Its answer is raised by 100000 to keep it apart
  // from the ANSI protocols: 5 becomes 100005, which EntryName knows, while 3 becomes 100003,
  // which it does not, so AddExtender refuses it.
  if (auto wide = reinterpret_cast<QueryA>(GetProcAddress(module, "QORExtenderQueryW"))) {
    static wchar_t description[DESCRIPTION_CHARS];
    description[0] = 0;
    *version = wide(1, description, DESCRIPTION_CHARS);
    memcpy(list, Supported, sizeof list);
    *protocol = wide(2, list, 5) + 100000;
  } else if (auto ansi = reinterpret_cast<QueryA>(GetProcAddress(module, "QORExtenderQuery"))) {
    // The context's title buffer serves as scratch space for the description, so its former text
    // is lost. Only the version number is used afterwards.
    ctx->TitleText[0] = 0;
    *version = ansi(1, ctx->TitleText, DESCRIPTION_CHARS);
    ctx->TitleText[SCRATCH_TEXT - 1] = 0;
    memcpy(list, Supported, sizeof list);
    *protocol = ansi(2, list, 5);
  }
}

// The maker's own extenders below a minimum file version, and its database extender of protocol 1,
// are refused as outdated.
bool Outdated(BDS *ctx, HMODULE module, const char *path, int32_t protocol) {
  if (protocol == 1) {
    // String resource 1000 is consulted for protocol 1 alone; a module without that string goes on
    // to the table.
    char marker[64] = {};
    if (LoadStringA(module, 1000, marker, sizeof marker) && !lstrcmpiA(marker, "QOR ODBC Extender")) return true;
  }
  // Each minimum is compared with the leading integer of the file version. The name is the file's
  // base name without regard to case, and the first match decides.
  static const struct { const char *name; int32_t minimum; } Minimums[] = {
      {"varnekxa", 39025}, {"tolbixqe", 44088}, {"mursadyo", 44018}, {"fenwiczu", 44007}};
  char drive[SPLIT_PART], dir[SPLIT_PART], base[SPLIT_PART], ext[SPLIT_PART];
  SplitPathA(path, drive, dir, base, ext);
  for (const auto &m : Minimums) {
    if (lstrcmpiA(base, m.name)) continue;
    // The version lookup may set an error number of its own, so the caller's is put back after it.
    uint16_t error = ctx->ErrorNumber;
    resultants cell;
    InitValue(ctx, &cell, CELL_TEMP, 0);
    // Stays 0 when no version text can be read. That is below each minimum, so a listed extender
    // without version information is refused.
    int32_t major = 0;
    if (FileVerInfoA(ctx, &cell, path, "", "#FileVersion") && (cell.type & TF_ANSI) && cell.ansi)
      major = TextToIntA(HeapText(ctx, cell.ansi));
    FreeValue(ctx, &cell, NO_SLOT, CELL_TEMP);
    ctx->ErrorNumber = error;
    return major < m.minimum;
  }
  return false;
}

// Maps a protocol to its export. Null marks a protocol this host does not speak, which AddExtender
// uses as its test; an empty slot's protocol 0 gives null too.
const char *EntryName(int32_t protocol) {
  if (protocol == 1) return "QORExtender";
  if (protocol >= 2 && protocol <= 5) return "QORExtender2";
  if (protocol == 100005) return "QORExtender2W";
  return nullptr;
}

// Copies a name into a record's field: cut to fit, lower case as the lookup compares, its length
// taken from the copy (never trusted from the extender).
void SetName(KeywordEntry &row, const char *name, size_t limit) {
  memset(row.name, 0, sizeof row.name);
  // The limit keeps the scan inside the extender's record even without a terminator, and the other
  // bound leaves room for one in the row.
  size_t n = strnlen(name, limit < sizeof row.name - 1 ? limit : sizeof row.name - 1);
  memcpy(row.name, name, n);
  CharLowerBuffA(row.name, DWORD(n));
  row.nameLength = uint16_t(n);
}

// The record the extender filled, as a row of the table.
KeywordEntry RowFrom(BDS *ctx, int slot, int32_t protocol, const uint8_t *record) {
  KeywordEntry row = {};
  // Slot 0 starts at ADDONSTART, slot 2 at 3 * ADDONSTART. RemoveExtender recomputes the same
  // range, so the two formulas must stay in step.
  const uint32_t base = uint32_t(slot + 1) * ADDONSTART;
  if (protocol == 1) {
    // A protocol 1 record is packed: number at byte 0, kind at 2, argument counts at 4 and the
    // name from 10. The fields are copied out rather than read through a cast.
    int16_t number, kind;
    uint16_t counts;
    memcpy(&number, record, 2);
    memcpy(&kind, record + 2, 2);
    memcpy(&counts, record + 4, 2);
    row.id = base + uint32_t(int32_t(number));
    row.kind = uint32_t(int32_t(kind));
    row.signature = 0x11111;
    // The low byte holds the required and the high byte the optional arguments: 0x0201 means one
    // required and two optional.
    row.required = uint8_t(counts);
    row.optional = uint8_t(counts >> 8);
    SetName(row, reinterpret_cast<const char *>(record + 10), 45);
    return row;
  }
  // Later protocols fill in a KeywordEntry directly, so fields are copied by name; only the id is
  // shifted and the name rebuilt.
  const auto *filled = reinterpret_cast<const KeywordEntry *>(record);
  row.id = base + filled->id;
  row.kind = filled->kind;
  row.signature = filled->signature;
  row.required = filled->required;
  row.optional = filled->optional;
  row.reserved = filled->reserved;
  if (protocol == 100005) {
    char name[32] = {};
    // The wide name starts at byte 22, and 37 characters of 2 bytes end at 96, exactly the size of
    // the record. Zeros after the name are converted too, and SetName then finds where it ends.
    WideCharToMultiByte(ctx->CodePage, 0, reinterpret_cast<const wchar_t *>(record + 22), 37, name, 31, nullptr,
                        nullptr);
    name[31] = 0;
    SetName(row, name, 31);
  } else {
    SetName(row, filled->name, sizeof filled->name);
  }
  return row;
}

// Asks for the records 0, 1, 2 ... and appends them. 1, or 0 with the error number set (the
// extender stays loaded with the records appended so far).
int EnumerateFunctions(BDS *ctx, int slot, int32_t protocol, FARPROC entry) {
  KeywordEntry *rows = ExtenderRows(ctx);
  // The fallback table is shared and constant, so nothing may be written to it.
  if (rows == NoRows) {
    ctx->ErrorNumber = ERR_EXTENDER_TABLE_FULL;
    return 0;
  }
  for (uint32_t index = 0;; ++index) {
    // Zeroed for each call, so a field the extender leaves out reads as 0 and not as the previous
    // record's value. The alignment lets RowFrom view the bytes as a KeywordEntry.
    alignas(8) uint8_t record[96] = {};
    int32_t answer;
    if (protocol == 1) {
      uint32_t version = 1003;
      ExtenderServicesV1 services = {1003, sizeof services, reinterpret_cast<void *>(&DLLServices), ctx->ContextHandle,
                                     ctx->ImpersonationToken, ctx->ScriptWindow};
      char empty[1] = {};
      // Protocol 1 has no index parameter, so the index travels as a pointer-sized value in one of
      // the general arguments.
      answer = reinterpret_cast<ExtenderEntryV1>(entry)(ctx->HostWindow, ctx->HostInstance, EXTENDER_INTERFACE,
                                                        OP_V1_ENUMERATE, nullptr, nullptr, &ctx->ExtenderData[slot],
                                                        record, reinterpret_cast<void *>(uintptr_t(index)), &version,
                                                        &services, empty);
    } else {
      ExtenderServices services;
      FillExtenderServices(ctx, services, nullptr);
      answer = reinterpret_cast<ParentCallback>(entry)(ctx->HostWindow, ctx->HostInstance, EXTENDER_INTERFACE,
                                                       OP_ENUMERATE, nullptr, &services, &ctx->ExtenderData[slot],
                                                       record, index, nullptr);
    }
    if (answer == -1) {
      ctx->ErrorNumber = ERR_EXTENDER_REFUSED;
      return 0;
    }
    // Any answer other than 1 and -1 ends the list normally: 1, 1, 0 appends two rows and
    // succeeds.
    if (answer != 1) return 1;
    // Full is an error only for a record that does not fit.
    if (ctx->nNextExtEntry >= EXTENDER_FUNCTION_MAX) {
      ctx->ErrorNumber = ERR_EXTENDER_TABLE_FULL;
      return 0;
    }
    rows[ctx->nNextExtEntry++] = RowFrom(ctx, slot, protocol, record);
  }
}

// The terminate call of one slot; false when its entry point is missing (a box says so).
bool Terminate(BDS *ctx, int slot, HWND window) {
  // Looks the export up again from the slot's module and protocol. This function just notifies the
  // extender; releasing the module is left to the callers.
  FARPROC entry = ExtenderEntry(ctx, slot);
  if (!entry) {
    MessageBoxById(ctx, GetFocus(), MSG_EXTENDER_NO_ENTRY_REMOVE, MSG_INTERNAL);
    return false;
  }
  if (ctx->ExtenderProtocol[slot] == 1) {
    // Protocol 1 receives an empty text for the arguments that have no meaning here, not null.
    char empty[1] = {};
    reinterpret_cast<ExtenderEntryV1>(entry)(window, ctx->HostInstance, EXTENDER_INTERFACE, OP_V1_TERMINATE,
                                             nullptr, nullptr, &ctx->ExtenderData[slot], empty, empty, empty, empty,
                                             empty);
  } else {
    ExtenderServices services;
    FillExtenderServices(ctx, services, nullptr);
    reinterpret_cast<ParentCallback>(entry)(window, ctx->HostInstance, EXTENDER_INTERFACE, OP_TERMINATE, nullptr,
                                            &services, &ctx->ExtenderData[slot], nullptr, 0, nullptr);
  }
  return true;
}

// At shut-down the host window may already be destroyed, so the window with the focus stands in
// for it.
HWND TerminateWindow(BDS *ctx) { return IsWindow(ctx->HostWindow) ? ctx->HostWindow : GetFocus(); }

}  // namespace

KeywordEntry *ExtenderRows(BDS *ctx) {
  // The table is created on first use and starts zeroed. If memory is short, NoRows is returned,
  // so that lookups still have a table to read; code that writes must test for it first, as
  // EnumerateFunctions does.
  if (!ctx->ExtenderRows) ctx->ExtenderRows = new (std::nothrow) KeywordEntry[EXTENDER_FUNCTION_MAX]();
  return ctx->ExtenderRows ? ctx->ExtenderRows : const_cast<KeywordEntry *>(NoRows);
}

FARPROC ExtenderEntry(BDS *ctx, int slot) {
  const char *name = EntryName(ctx->ExtenderProtocol[slot]);
  // Null for an empty slot, an unknown protocol or a module without the export, so callers need
  // just one test.
  return name && ctx->ExtenderModules[slot] ? GetProcAddress(ctx->ExtenderModules[slot], name) : nullptr;
}

int32_t AddExtender(BDS *ctx, int32_t count, const char *dll, int32_t required, const char *alternative) {
  // count tells how many arguments the script gave. With three the alternative name replaces the
  // first one, and with fewer than two no minimum version applies.
  if (count >= 3) dll = alternative;
  if (count < 2) required = 0;
  if (!dll) dll = "";
  if (ctx->ExtenderCount >= SLOTS) {
    ctx->ErrorNumber = ERR_EXTENDER_TOO_MANY;
    return 0;
  }
  // Checked before loading, since no row could be added and the module would have to be released
  // again.
  if (ctx->nNextExtEntry >= EXTENDER_FUNCTION_MAX) {
    ctx->ErrorNumber = ERR_EXTENDER_TABLE_FULL;
    return 0;
  }
  UINT mode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryA(dll);
  // Must be read before the error mode is restored, as that call could change the code LoadFailed
  // needs.
  DWORD code = GetLastError();
  SetErrorMode(mode);
  if (!module) {
    LoadFailed(ctx, dll, code);
    return 0;
  }
  // Every refusal after loading goes through here, so the reference taken by LoadLibraryA is given
  // back.
  auto refuse = [&](uint16_t error) {
    FreeLibrary(module);
    ctx->ErrorNumber = error;
    return 0;
  };
  char path[MAX_PATH] = {};
  GetModuleFileNameA(module, path, sizeof path);
  TraceExtenderLoaded(ctx, path);
  int32_t version, protocol;
  QueryExtender(ctx, module, &version, &protocol);
  // An extender without a query export has version 0, so it passes only if no positive version is
  // required.
  if (version < required) return refuse(ERR_EXTENDER_TOO_OLD);
  if (Outdated(ctx, module, path, protocol)) return refuse(ERR_EXTENDER_OUTDATED);
  const char *entryName = EntryName(protocol);
  if (!entryName) return refuse(ERR_EXTENDER_PROTOCOL);
  FARPROC entry = GetProcAddress(module, entryName);
  if (!entry) return refuse(ERR_EXTENDER_NOT_VALID);
  // Loading a module twice yields the same handle. The second request succeeds without another
  // init call or duplicate rows. The checks above have run again, though, so asking for a higher
  // version can fail while the first load stays in place.
  for (int s = 0; s < SLOTS; ++s)
    if (ctx->ExtenderModules[s] == module) {
      FreeLibrary(module);   // the extra reference of this load
      return 1;
    }
  // Takes the lowest free slot, which may be a gap left by RemoveExtender.
  int slot = 0;
  while (slot < SLOTS && ctx->ExtenderModules[slot]) ++slot;
  if (slot == SLOTS) return refuse(ERR_EXTENDER_TOO_MANY);
  ctx->ExtenderProtocol[slot] = protocol;
  // A reused slot must not hand the new extender the old one's word.
  ctx->ExtenderData[slot] = 0;
  if (protocol != 1) {
    ExtenderServices services;
    FillExtenderServices(ctx, services, nullptr);
    char text[INIT_TEXT_CHARS] = {};
    wchar_t wide[INIT_TEXT_CHARS] = {};
    // The buffer must match the extender's character width; both hold 256 characters, the number
    // passed with it.
    void *buffer = protocol == 100005 ? static_cast<void *>(wide) : text;
    int32_t answer = reinterpret_cast<ParentCallback>(entry)(ctx->HostWindow, ctx->HostInstance, EXTENDER_INTERFACE,
                                                             OP_INIT, nullptr, &services, &ctx->ExtenderData[slot],
                                                             buffer, INIT_TEXT_CHARS, nullptr);
    // A negative answer refuses the load, and the buffer may then hold the reason. Zero and above
    // accept.
    if (answer < 0) {
      if (protocol == 100005) {
        // The end is forced to zero before converting, because the extender may have filled the
        // whole buffer.
        wide[INIT_TEXT_CHARS - 1] = 0;
        WideCharToMultiByte(ctx->CodePage, 0, wide, -1, text, sizeof text, nullptr, nullptr);
      }
      text[INIT_TEXT_CHARS - 1] = 0;
      if (text[0]) {
        char caption[256] = {};
        LoadMyString(ctx, MSG_EXTENDER_LOAD_CAPTION, caption, sizeof caption);
        ReportMessage(ctx, GetFocus(), text, caption, STYLE_NOTICE);
      }
      // Leaves the slot empty again; its module handle has not been stored yet.
      ctx->ExtenderProtocol[slot] = 0;
      return refuse(ERR_EXTENDER_REFUSED);
    }
  }
  ctx->ExtenderModules[slot] = module;
  ++ctx->ExtenderCount;
  // The slot is already taken at this point, so an answer of 0 from here differs from the refusals
  // above: the extender remains loaded.
  return EnumerateFunctions(ctx, slot, protocol, entry);
}

int ExtenderSlotByName(BDS *ctx, const char *name) {
  char wanted[MAX_PATH] = {};
  // Only the file name counts, so a full path and a bare name find the same extender.
  lstrcpynA(wanted, FileNamePart(name ? name : ""), sizeof wanted);
  const bool withExtension = strchr(wanted, '.') != nullptr;
  // left counts the loaded modules still to be seen, which ends the search early while still
  // passing over gaps.
  for (int slot = 0, left = ctx->ExtenderCount; slot < SLOTS && left > 0; ++slot) {
    if (!ctx->ExtenderModules[slot]) continue;
    --left;
    char path[MAX_PATH] = {};
    GetModuleFileNameA(ctx->ExtenderModules[slot], path, sizeof path);
    char file[MAX_PATH];
    lstrcpynA(file, FileNamePart(path), sizeof file);
    // Without a dot in the wanted name the module's extension is dropped: "foo" and "foo.dll" both
    // match FOO.DLL, but "foo.bar" does not match foo.bar.dll.
    if (!withExtension)
      if (char *dot = strrchr(file, '.')) *dot = 0;
    if (!lstrcmpiA(file, wanted)) return slot;
  }
  return -1;
}

int RemoveExtender(BDS *ctx, const char *name) {
  int slot = ExtenderSlotByName(ctx, name);
  // The terminate call comes before FreeLibrary because it runs code inside the DLL. Without an
  // entry point the extender stays loaded and the answer is 0.
  if (slot < 0 || !Terminate(ctx, slot, ctx->HostWindow)) return 0;
  FreeLibrary(ctx->ExtenderModules[slot]);
  ctx->ExtenderModules[slot] = nullptr;
  ctx->ExtenderProtocol[slot] = 0;
  --ctx->ExtenderCount;
  // Its records go wherever they stand; the others keep their order.
  KeywordEntry *rows = ExtenderRows(ctx);
  const uint32_t low = uint32_t(slot + 1) * ADDONSTART, high = low + ADDONSTART;
  int kept = 0;
  // Rows move down in place, which works because kept never passes i. Rows of slots 0, 1, 0, 2
  // become 1, 2 when slot 0 is removed. With the fallback table the count is 0, so nothing is
  // written.
  for (int i = 0; i < ctx->nNextExtEntry; ++i)
    if (rows[i].id < low || rows[i].id >= high) rows[kept++] = rows[i];
  // Clears the tail, so no removed function stays behind the new end.
  for (int i = kept; i < ctx->nNextExtEntry; ++i) rows[i] = KeywordEntry{};
  ctx->nNextExtEntry = kept;
  // Rows may now stand at other indexes, so a position noted under the old generation is no longer
  // valid.
  ++ExtenderTableGeneration;
  return 1;
}

void UnloadAllExtenders(BDS *ctx) {
  // Chosen once before the loop, so every extender is given the same window.
  HWND window = TerminateWindow(ctx);
  for (int slot = 0, left = ctx->ExtenderCount; slot < SLOTS && left > 0; ++slot) {
    if (!ctx->ExtenderModules[slot]) continue;
    --left;
    // Stops at the first extender without an entry point; those after it get no call. Slots and
    // modules stay as they are for FreeExtenderModules.
    if (!Terminate(ctx, slot, window)) return;
  }
}

void FreeExtenderModules(BDS *ctx) {
  for (int slot = 0; slot < SLOTS; ++slot) {
    // Makes no terminate call, so UnloadAllExtenders has to run first if the extenders are to be
    // told.
    if (ctx->ExtenderModules[slot]) FreeLibrary(ctx->ExtenderModules[slot]);
    ctx->ExtenderModules[slot] = nullptr;
    ctx->ExtenderProtocol[slot] = 0;
  }
  ctx->ExtenderCount = 0;
  ctx->nNextExtEntry = 0;
  delete[] ctx->ExtenderRows;
  // With the pointer null, a later ExtenderRows call creates a fresh table, and calling this
  // function twice does no harm.
  ctx->ExtenderRows = nullptr;
  ++ExtenderTableGeneration;
}
