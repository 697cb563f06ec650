/*
 * Answers numbered questions about the interpreter's state, such as variables, files, buffers,
 * extenders, functions and the call stack. InternalInfoText looks the request up in a table whose
 * rows hold either a counting function or a listing function; the call stack request has neither
 * and takes its own path. A count comes back as the return value, while a list goes into the
 * result cell as text. Dump mode puts a readable caption before the data and writes text for
 * counts too. The code reads the context's tables directly and keeps no state between calls.
 */
#include "host/internal_info.h"
#include <cstdio>
#include <cstring>
#include "builtins/data/strings_text.h"
#include "com/com_adapter.h"
#include "engine/dispatch.h"
#include "engine/error_numbers.h"
#include "engine/keywords.h"
#include "engine/user_functions.h"
#include "host/call_stack.h"
#include "host/extenders.h"

namespace {

// Bounds the walk over ExtenderModules as well as the free-slot count of request 41, so it must
// not exceed that array's length.
constexpr int EXTENDER_SLOTS = 32;
constexpr int FRAME_SLOTS = MAX_FRAMES;   // the structure stack holds this many open entries
constexpr uint8_t REPORT_FIELD_SEPARATOR = 0xFF;

// The items of a list, given twice: once to size the text, once to fill it.
struct ItemSink {
  // In dump mode a CR LF goes before every item, the first included, because a heading precedes
  // the list. Otherwise a tab stands only between items. The names "a" and "bc" thus need 7
  // characters in dump mode and 4 without.
  bool dump;
  bool filling = false;
  size_t total = 0;
  size_t items = 0;
  char *out = nullptr;
  size_t used = 0;
  void Add(const char *item) {
    const size_t n = strlen(item);
    const char *separator = dump ? "\r\n" : (items ? "\t" : "");
    const size_t s = strlen(separator);
    ++items;
    if (!filling) {
      total += s + n;
      return;
    }
    // total is what the first pass measured and the buffer was sized for. An item that no longer
    // fits is left out whole, so the second pass cannot write past the end.
    if (used + s + n > total) return;
    memcpy(out + used, separator, s);
    memcpy(out + used + s, item, n);
    used += s + n;
  }
};

// A slot counts as assigned when its value type is nonzero. VariableNames uses the same test, so
// requests 10 and 12 agree; keep the two in step.
int VariablesAssigned(BDS *ctx) {
  int n = 0;
  for (int i = 0; ctx->VarTable && i < ctx->VarTableUsed; ++i)
    if (ctx->VarTable[i].value.type) ++n;
  return n;
}

int FileSlotsOpen(BDS *ctx) {
  int n = 0;
  for (const FileSlot &s : ctx->FileSlots) n += s.handle != 0;
  return n;
}

int BuffersInUse(BDS *ctx) {
  int n = 0;
  for (const BinaryBuffer &b : ctx->BinaryBuffers) n += b.memory != nullptr;
  return n;
}

int DdeConversationsOpen(BDS *ctx) {
  int n = 0;
  for (const auto &slot : ctx->DdeSlots) n += slot.conversation != nullptr;
  return n;
}

void VariableNames(BDS *ctx, ItemSink &sink) {
  for (int i = 0; ctx->VarTable && i < ctx->VarTableUsed; ++i)
    if (ctx->VarTable[i].value.type) sink.Add(ctx->VarTable[i].name);
}

void ExtenderPaths(BDS *ctx, ItemSink &sink) {
  for (int slot = 0; slot < EXTENDER_SLOTS; ++slot) {
    if (!ctx->ExtenderModules[slot]) continue;
    // Zeroed first, so that a lookup which writes nothing adds an empty item instead of stray
    // bytes.
    char path[MAX_PATH] = {};
    GetModuleFileNameA(ctx->ExtenderModules[slot], path, sizeof path);
    sink.Add(path);
  }
}

void KeywordRecord(const KeywordEntry &e, bool dump, ItemSink &sink) {
  const char sep = dump ? ' ' : char(REPORT_FIELD_SEPARATOR);
  // Packs the three parameter counts into one number, a byte each with required lowest: 2
  // required, 1 optional and 0 reserved give 0x102, printed as "102".
  const uint32_t counts = uint32_t(e.required) | uint32_t(e.optional) << 8 | uint32_t(e.reserved) << 16;
  char item[128];
  // The 64-bit signature is printed as two zero-padded halves, high half first, because a Windows
  // long has only 32 bits. snprintf cuts a record that would exceed the item buffer.
  snprintf(item, sizeof item, "%d%c%d%c%08lX%08lX%c%lX%c%d%c%s", int(e.id), sep, int(e.kind), sep,
           static_cast<unsigned long>(e.signature >> 32), static_cast<unsigned long>(e.signature & 0xFFFFFFFFu), sep,
           static_cast<unsigned long>(counts), sep, int(e.nameLength), sep, e.name);
  sink.Add(item);
}

void BuiltinRecords(BDS *, ItemSink &sink) {
  for (const KeywordEntry &e : KeywordTable) KeywordRecord(e, sink.dump, sink);
}

void HostRecords(BDS *ctx, ItemSink &sink) {
  const KeywordEntry *host = ctx->HostKeywordTable;
  // The host's table may be absent or shorter than its id range; a row with a name length of zero
  // ends it early.
  for (int i = 0; host && i < int(PARENT_LAST) - PARENTSTART + 1 && host[i].nameLength; ++i)
    KeywordRecord(host[i], sink.dump, sink);
}

void ExtenderRecords(BDS *ctx, ItemSink &sink) {
  for (int i = 0; i < ctx->nNextExtEntry && i < EXTENDER_FUNCTION_MAX; ++i)
    KeywordRecord(ExtenderRows(ctx)[i], sink.dump, sink);
}

void FunctionNames(BDS *ctx, ItemSink &sink) {
  for (int i = 0; i < ctx->UdfCount && i < UDF_MAX; ++i)
    if (const UdfRecord *u = UserFunctionRecord(ctx, i)) sink.Add(u->name);
}

// The identity numbers of the cells holding objects; their slots have no limit.
void ComObjects(BDS *ctx, ItemSink &sink) {
  // The lambda captures nothing, so it can serve as a plain callback; the sink travels through the
  // void pointer instead.
  ListComObjects(ctx, [](void *s, int32_t n) {
    char number[16];
    snprintf(number, sizeof number, "%d", int(n));
    static_cast<ItemSink *>(s)->Add(number);
  }, &sink);
}

// A row sets either count or list. Request 72 sets neither, so InternalInfoText must divert it
// before it tests these pointers.
struct InfoRequest {
  uint32_t request;
  const char *dumpText;
  int64_t (*count)(BDS *ctx, uint32_t option);   // a count request
  void (*list)(BDS *ctx, ItemSink &sink);         // or a list request
};

// Wraps an expression in a captureless lambda, which converts to the count pointer. The void casts
// quiet unused-parameter warnings in rows that ignore ctx or option.
#define COUNT(expr) [](BDS *ctx, uint32_t option) -> int64_t { (void)ctx, (void)option; return (expr); }
// Request numbers must stay unique, since the lookup keeps the last match. Captions of count rows
// are also printf formats and need exactly one %ld. Request 61 answers -1 because object slots
// have no limit, and a negative FrameDepth is reported as depth 0.
const InfoRequest INFO_REQUESTS[] = {
    {0, "Total memory allocated for strings, in bytes: %ld\r\n", COUNT(int64_t(ctx->HeapEnd)), nullptr},
    {10, "Number of variables assigned: %ld\r\n", COUNT(VariablesAssigned(ctx)), nullptr},
    {11, "Number of variable slots available: %ld\r\n", COUNT(ctx->VarTableCapacity - VariablesAssigned(ctx)), nullptr},
    {12, "List of variables assigned:\r\n", nullptr, VariableNames},
    {20, "Number of files open: %ld\r\n", COUNT(FileSlotsOpen(ctx)), nullptr},
    {21, "Number of file slots available: %ld\r\n", COUNT(FILE_SLOT_COUNT - FileSlotsOpen(ctx)), nullptr},
    {30, "Number of binary buffers open: %ld\r\n", COUNT(BuffersInUse(ctx)), nullptr},
    {31, "Number of binary buffer slots available: %ld\r\n", COUNT(BINARY_BUFFER_COUNT - BuffersInUse(ctx)), nullptr},
    {40, "Number of extenders loaded: %ld\r\n", COUNT(ctx->ExtenderCount), nullptr},
    {41, "Number of extender slots available: %ld\r\n", COUNT(EXTENDER_SLOTS - ctx->ExtenderCount), nullptr},
    {42, "List of extenders loaded:\r\n", nullptr, ExtenderPaths},
    {50, "Number of extender functions loaded: %ld\r\n", COUNT(ctx->nNextExtEntry), nullptr},
    {51, "Number of extender function slots available: %ld\r\n", COUNT(EXTENDER_FUNCTION_MAX - ctx->nNextExtEntry),
     nullptr},
    {60, "Number of OLE objects open: %ld\r\n", COUNT(CountComObjects(ctx)), nullptr},
    {61, "Number of OLE object slots available: %ld\r\n", COUNT(-1), nullptr},
    {62, "List of OLE objects:\r\n", nullptr, ComObjects},
    {63, "Reference count of specified OLE object: %ld\r\n", COUNT(CountObjectReferences(ctx, int32_t(option))), nullptr},
    {70, "Current structure depth: %ld\r\n", COUNT(ctx->FrameDepth < 0 ? 0 : ctx->FrameDepth), nullptr},
    {71, "Current structure slots remaining: %ld\r\n", COUNT(FRAME_SLOTS - (ctx->FrameDepth < 0 ? 0 : ctx->FrameDepth)),
     nullptr},
    {72, "List of structure stack info:\r\n", nullptr, nullptr},
    {80, "Current Call level depth: %ld\r\n", COUNT(ctx->CallDepth), nullptr},
    {90, "Number of UDF's defined: %ld\r\n", COUNT(ctx->UdfCount), nullptr},
    {91, "Number of UDF slots available: %ld\r\n", COUNT(UDF_MAX - ctx->UdfCount), nullptr},
    {100, "List of QOR function table entries:\r\n", nullptr, BuiltinRecords},
    {101, "List of parent application function table entries:\r\n", nullptr, HostRecords},
    {102, "List of loaded extender function table entries:\r\n", nullptr, ExtenderRecords},
    {103, "List of UDF's:\r\n", nullptr, FunctionNames},
    {110, "Number of DDE conversations open: %ld\r\n", COUNT(DdeConversationsOpen(ctx)), nullptr},
    {111, "Number of DDE conversations available: %ld\r\n", COUNT(DDE_CHANNELS - DdeConversationsOpen(ctx)), nullptr},
};
#undef COUNT

int64_t ListText(BDS *ctx, resultants *result, const InfoRequest &r, int dump) {
  ItemSink sink{dump != 0};
  r.list(ctx, sink);
  const size_t heading = dump ? strlen(r.dumpText) : 0;
  char *out = NewResultText<char>(ctx, result, heading + sink.total);
  if (!out) return 0;
  memcpy(out, r.dumpText, heading);
  sink.filling = true;
  // The separator depends on items, so it must restart at zero; otherwise a tab would precede the
  // first item and the text would outgrow the measured size.
  sink.items = 0;
  sink.out = out + heading;
  r.list(ctx, sink);
  // When the passes agree, this zero lands just past the length requested, so the code relies on
  // NewResultText providing room for a terminator.
  out[heading + sink.used] = 0;
  return 1;
}

// 72: the call stack; in dump mode with columns, after the heading between two CR LFs.
int64_t CallStackInfo(BDS *ctx, resultants *result, const InfoRequest &r, int dump) {
  if (!dump) {
    CallStackListText(ctx, result, 0, 0);
    return ctx->ErrorNumber ? 0 : 1;
  }
  // The list is built in a temporary cell because its length must be known before the final text,
  // heading included, can be allocated.
  resultants list = {};
  CallStackListText(ctx, &list, 1, 1);
  if (ctx->ErrorNumber) return 0;
  const char *text = HeapText(ctx, list.ansi);
  const size_t n = text ? strlen(text) : 0, heading = strlen(r.dumpText);
  char *out = NewResultText<char>(ctx, result, heading + (n ? n + 4 : 0));
  if (out) {
    memcpy(out, r.dumpText, heading);
    // The size n + 5 covers the text, two CR LF pairs and the terminating zero; with n + 4,
    // snprintf would drop the last line feed.
    if (n) snprintf(out + heading, n + 5, "\r\n%s\r\n", text);
  }
  // The temporary text is released here even when the result could not be allocated.
  if (list.ansi) VFree(ctx, list.ansi);
  return out ? 1 : 0;
}

}  // namespace

int64_t InternalInfoText(BDS *ctx, resultants *result, uint32_t request, uint32_t option, int dump) {
  const InfoRequest *found = nullptr;
  for (const InfoRequest &r : INFO_REQUESTS)
    if (r.request == request) found = &r;
  if (!found) {
    // An unknown number sets ErrorNumber only outside dump mode; a dump caller gets a special
    // return value instead.
    if (dump) return INTERNAL_INFO_UNDEFINED;
    ctx->ErrorNumber = ERROR_INTERNAL_INFO_REQUEST;
    return 0;
  }
  if (found->request == 72) return CallStackInfo(ctx, result, *found, dump);
  if (found->list) return ListText(ctx, result, *found, dump);
  // Dump mode ignores the caller's option and passes 0, which matters only to request 63, the one
  // count that reads it.
  const int64_t count = found->count(ctx, dump ? 0 : option);
  if (!dump) return count;
  char line[128];
  snprintf(line, sizeof line, found->dumpText, long(count));
  // In dump mode a return of 0 can mean either a count of zero or that the text could not be
  // stored.
  return SetResultText<char>(ctx, result, line) ? count : 0;
}
