/*
 * Turns live interpreter state into readable text on the trace target. Each dump passes the same
 * gate, opens its own TraceTarget, writes a begin line, a body and an end line, and answers 1 even
 * when nothing was written, so the answer says nothing about success. Bodies built by other
 * modules arrive in temporary result cells, which are written and then freed here. Where building
 * a text may change the context's error number, the number is saved before and put back after, so
 * tracing does not alter what a running program sees.
 */
#include "host/dumps.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include "engine/number_text.h"
#include "engine/process_state.h"
#include "engine/string_heap.h"
#include "engine/values.h"
#include "host/call_stack.h"
#include "host/extenders.h"
#include "host/internal_info.h"
#include "host/trace.h"
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr size_t VALUE_TEXT_MAX = 255;
constexpr char SETTINGS_FILE[] = "PLMKORVL.INI";
constexpr int SCAN_TEXT_MAX = 2048;   // of the text at the scan pointer

bool Writes(const BDS *ctx, int force) { return HasTraceTarget(ctx) && (force || ctx->TraceMode == 1); }

void EndWithStars(TraceTarget &out) {
  out.Write("\r\n\r\n");
  out.Write(std::string(60, '*').c_str());
  out.Write("\r\n\r\n");
}

void WriteKeywordLine(TraceTarget &out, const KeywordEntry &k) {
  char line[160];
  // Packs the three argument counts into one hex column, required in the lowest byte: required 1,
  // optional 2 and reserved 0 give 0x201, printed as 201.
  const uint32_t counts = uint32_t(k.required) | uint32_t(k.optional) << 8 | uint32_t(k.reserved) << 16;
  // The signature is printed as two 32-bit halves because unsigned long holds 32 bits on Windows;
  // the zero padding keeps it at 16 digits.
  snprintf(line, sizeof line, "%4d,  %d,  %08lX%08lX,  %8lX,  %2d,  %s", int(k.id), int(k.kind),
           static_cast<unsigned long>(k.signature >> 32), static_cast<unsigned long>(k.signature & 0xFFFFFFFF),
           static_cast<unsigned long>(counts), int(k.nameLength), k.name);
  out.Write(line);
  out.Eol();
}

// The text of a stored value in the variable dump.
std::string SlotValueText(BDS *ctx, const VarSlot &slot) {
  // The order of the tests matters, since type is a set of bits. Undefined and uninitialized are
  // matched as whole values, arrays go before any scalar, and the binary buffer pair must be
  // tested ahead of plain TF_INT, or its marker would be lost. With several forms present, text
  // wins over numbers.
  const StoredValue &v = slot.value;
  char text[64];
  if (v.type == 0) return "<undefined>";
  if (v.type == TF_UNINIT) return "<uninitialized>";
  if (v.type & TF_ARRAY) return "<array>";
  if ((v.type & TF_INT) && (v.type & TF_BINBUF)) {
    snprintf(text, sizeof text, "%ld  <binary buffer>", long(v.i));
    return text;
  }
  if (v.type & TF_ANSI) return std::string(HeapText(ctx, v.ansi)).substr(0, VALUE_TEXT_MAX);
  if (v.type & TF_WIDE) {
    char ansi[VALUE_TEXT_MAX + 1] = "";
    const wchar_t *w = HeapTextW(ctx, v.wide);
    if (w) WideCharToMultiByte(ctx->CodePage, 0, w, -1, ansi, sizeof ansi, nullptr, nullptr);
    // The conversion leaves the text unterminated when it runs out of room, so the last byte is
    // forced to zero.
    ansi[VALUE_TEXT_MAX] = 0;
    return ansi;
  }
  if (v.type & TF_INT) return std::to_string(v.i);
  if (v.type & TF_FLOAT) {
    char f[64];
    FloatToText(ctx, &v.f, f);
    return f;
  }
  if (v.type & TF_VARIANT) {
    // The COM conversion of a copy, keeping the error number.
    const uint16_t kept = ctx->ErrorNumber;
    // Conversion works on a zeroed temporary cell, so the slot keeps its VARIANT. The placeholder
    // text stays if copying or converting fails, and the cell is freed on either path.
    resultants copy = {};
    std::string out = "<complex data type>";
    if (CopyValue(ctx, &v, &copy, 0, CELL_SLOT | CELL_TEMP << 4) && ConvertToAnsi(ctx, &copy) && (copy.type & TF_ANSI))
      out = std::string(HeapText(ctx, copy.ansi)).substr(0, VALUE_TEXT_MAX);
    FreeValue(ctx, &copy, NO_SLOT, CELL_TEMP);
    ctx->ErrorNumber = kept;
    return out;
  }
  return "";
}

// A result cell's ANSI text written unchanged, the cell freed.
void WriteCellText(BDS *ctx, TraceTarget &out, resultants &cell) {
  if (cell.type & TF_ANSI) out.Write(HeapText(ctx, cell.ansi));
  FreeValue(ctx, &cell, NO_SLOT, CELL_TEMP);
}

}  // namespace

int DumpFunctionTable(BDS *ctx, int force) {
  if (!Writes(ctx, force)) return 1;
  TraceTarget out(ctx);
  if (!out.open()) return 1;
  out.Line("---------- Begin function table dump ----------");
  for (const KeywordEntry &k : KeywordTable) WriteKeywordLine(out, k);
  if (ctx->nNextExtEntry > 0) {
    out.Write("------------------ Extenders ------------------");
    out.Eol();
    const KeywordEntry *rows = ExtenderRows(ctx);
    // Stops at the table's capacity even if the counter is higher, and writes no rows when there
    // is no extender table.
    for (int i = 0; rows && i < ctx->nNextExtEntry && i < int(EXTENDER_FUNCTION_MAX); ++i) WriteKeywordLine(out, rows[i]);
  }
  out.Write("----------- End function table dump -----------");
  EndWithStars(out);
  return 1;
}

int DumpVariableTable(BDS *ctx, int force) {
  if (!Writes(ctx, force)) return 1;
  TraceTarget out(ctx);
  if (!out.open()) return 1;
  out.Line("---------- Begin variable table dump ----------");
  if (ctx->VarTable) {
    for (int i = 0; i < int(ctx->VarTableUsed); ++i) {
      const VarSlot &slot = ctx->VarTable[i];
      if (!slot.name[0]) continue;
      // The name column is padded to 13 but not cut at 13. With a full 255-character value, the
      // 319 bytes leave room for a name of 61 characters; snprintf cuts anything longer.
      char line[VALUE_TEXT_MAX + 64];
      snprintf(line, sizeof line, "%-13s  %s", slot.name, SlotValueText(ctx, slot).c_str());
      out.Write(line);
      out.Eol();
    }
  }
  out.Write("----------- End variable table dump -----------");
  EndWithStars(out);
  return 1;
}

int DumpStructureStack(BDS *ctx, int force) {
  if (!Writes(ctx, force)) return 1;
  TraceTarget out(ctx);
  if (!out.open()) return 1;
  out.Line("---------- Begin structure stack dump ----------");
  resultants list = {};
  const uint16_t kept = ctx->ErrorNumber;
  CallStackListText(ctx, &list, 0, 1);
  ctx->ErrorNumber = kept;
  WriteCellText(ctx, out, list);
  out.Line("-------- End structure stack dump --------");
  return 1;
}

int DumpSettingsIni(BDS *ctx) {
  if (!Writes(ctx, 0)) return 1;
  TraceTarget out(ctx);
  if (!out.open()) return 1;
  out.Line("---------- Begin PLMKORVL.INI dump ----------");
  // The extra 20 bytes take the 12-character file name and its terminator behind a directory that
  // may fill MAX_PATH.
  char path[MAX_PATH + 20];
  GetSettingsDir(path, MAX_PATH, 1);
  lstrcatA(path, SETTINGS_FILE);
  // With all three names null, this call asks Windows to flush its cached copy of the INI file, so
  // the read below sees recent writes.
  WritePrivateProfileStringA(nullptr, nullptr, nullptr, path);
  // Keeps Windows from showing a critical-error box, for example for a drive that is not ready.
  // The old mode returns right after the open because it applies to the whole process.
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
  HANDLE file = CreateFileA(path, GENERIC_READ, DWORD(ctx->FileReadShareMode), nullptr, OPEN_EXISTING, 0, nullptr);
  SetErrorMode(oldMode);
  if (file == INVALID_HANDLE_VALUE) {
    out.Write("<File not found>");
  } else {
    const DWORD size = GetFileSize(file, nullptr);
    // One byte more than the file, for the terminator. An empty file thus still gets a block,
    // reads 0 of 0 bytes and prints as empty text.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size + 1);
    char *text = block ? static_cast<char *>(GlobalLock(block)) : nullptr;
    DWORD read = 0;
    if (!text) {
      out.Write("<Unable to allocate or lock memory>");
    } else if (!ReadFile(file, text, size, &read, nullptr) || read != size) {
      out.Write("<Error reading file>");
    } else {
      text[size] = 0;
      out.Write(text);
    }
    // Unlocking depends on the lock and freeing on the allocation, so a block that could not be
    // locked is still released.
    if (text) GlobalUnlock(block);
    if (block) GlobalFree(block);
    CloseHandle(file);
  }
  out.Line("----------- End PLMKORVL.INI dump -----------");
  out.Eol();
  return 1;
}

int DumpKeywordLookup(BDS *ctx, const uint32_t *index, const uint32_t *reference, bool built) {
  if (!Writes(ctx, 0)) return 1;
  TraceTarget out(ctx);
  if (!out.open()) return 1;
  out.Line("------- Begin keyword lookup debug dump -------");
  // Both tables must hold at least this many entries: 128 of 4 bytes, so 512 bytes are compared.
  // The null tests come first to keep memcmp away from a missing table.
  constexpr int COMPARED = 128;
  if (!built || !index || !reference) out.Write("QuickLook structure not yet initialized.");
  else if (memcmp(index, reference, COMPARED * sizeof *index) == 0) out.Write("QuickLook structure is okay.");
  else out.Write("QuickLook structure has been damaged!");
  out.Eol();
  char line[SCAN_TEXT_MAX + 40];
  const struct {
    const char *label;
    long value;
  } facts[] = {{"VARNAMESIZE:          %ld", VARNAMESIZE}, {"PARENTSTART:          %ld", PARENTSTART},
               {"UDFSTART:             %ld", UDFSTART},    {"ADDONSTART:           %ld", ADDONSTART},
               {"NKEYTOKENS:           %ld", NKEYTOKENS},  {"lpBDS->nNextExtEntry: %ld", long(ctx->nNextExtEntry)},
               {"lpBDS->delim_type:    %ld", long(ctx->delim_type)}};
  for (const auto &f : facts) {
    // The label itself is the format string, so each label needs exactly one %ld to match its long
    // value.
    snprintf(line, sizeof line, f.label, f.value);
    out.Write(line);
    out.Eol();
  }
  // The precision stops reading at 2048 characters even when the program text runs on; with the
  // 22-character label the line stays within its buffer.
  snprintf(line, sizeof line, "lpBDS->prog:          %.*s ", int(SCAN_TEXT_MAX), ctx->prog ? ctx->prog : "");
  out.Write(line);
  out.Eol();
  out.Write("-------- End keyword lookup debug dump --------");
  out.Eol();
  return 1;
}

void TraceKeywordLookup(BDS *ctx) { DumpKeywordLookup(ctx, QuickLookIndex(0), QuickLookIndex(1), QuickLookBuilt()); }

int DumpInternalInfo(BDS *ctx, const char *request, int32_t number, int force) {
  if (!Writes(ctx, force)) return 1;
  TraceTarget out(ctx);
  if (!out.open()) return 1;
  out.Line("---------- Begin internal info dump -----------");
  const uint16_t kept = ctx->ErrorNumber;
  auto report = [&](uint32_t which, uint32_t option) {
    resultants cell = {};
    const int64_t answer = InternalInfoText(ctx, &cell, which, option, 1);
    // Worked out before the cell is written, because WriteCellText frees it. An undefined report
    // is freed unwritten and answers false.
    const bool written = answer != INTERNAL_INFO_UNDEFINED && (cell.type & TF_ANSI);
    if (answer != INTERNAL_INFO_UNDEFINED) WriteCellText(ctx, out, cell);
    else FreeValue(ctx, &cell, NO_SLOT, CELL_TEMP);
    return written;
  };
  // In the full run the answers of report are ignored, so undefined reports are skipped silently.
  // A single request needs a true answer to avoid the message below.
  if (!request || !*request) {
    for (uint32_t which : {0u, 10u, 11u, 20u, 21u, 30u, 31u, 40u, 41u, 50u, 51u, 60u, 70u, 71u, 80u, 90u, 91u,
                           110u, 111u})
      report(which, 0);
  } else if (!IsIntegerTextA(request) || !report(uint32_t(TextToIntA(request)), uint32_t(number))) {
    // Reached for text that is not an integer, which is never converted, and for a number whose
    // report gave no text. "abc" prints "Invalid param: abc"; beyond 284 characters the request is
    // cut.
    char line[300];
    snprintf(line, sizeof line, "Invalid param: %s", request);
    out.Write(line);
    out.Eol();
  }
  ctx->ErrorNumber = kept;
  out.Write("----------- End internal info dump ------------");
  out.Eol();
  return 1;
}
