/*
 * Answers numbered service requests from the host against the interpreter's context: variables,
 * arrays, maps, binary buffers, windows, run state and settings. DLLServices enters the context,
 * clears the error number and passes the request to RunRequest, whose switch gives p1 to p4 their
 * meaning for that request and calls a helper. A helper that leaves an error number turns the
 * answer into 0, after which the script's own error number is put back. The external functions at
 * the end of the code serve these requests and can also be called directly; they copy to buffers,
 * split fields, uncompress data and start programs.
 */
#include "host/host_services.h"
#include "host/host_entry.h"
#include <zlib.h>
#include <cstdio>
#include <cstring>
#include "builtins/data/arrays.h"
#include "builtins/data/binary_buffers.h"
#include "builtins/data/element_text.h"
#include "builtins/data/maps.h"
#include "builtins/data/string_primitives.h"
#include "com/com_values.h"
#include "builtins/files/file_slots.h"
#include "builtins/system/process_start.h"
#include "builtins/windows/foreground.h"
#include "builtins/windows/window_messages.h"
#include "builtins/windows/window_placement.h"
#include "dialogs/dialogs.h"
#include "engine/call.h"
#include "engine/error_handling.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include "engine/number_text.h"
#include "engine/script_loading.h"
#include "engine/string_heap.h"
#include "engine/variables.h"
#include "host/call_stack.h"
#include "host/request_numbers.h"

namespace {

constexpr const char *SERVICES_CAPTION = "DllServices Error";

// Window position in thousandths of the primary screen, as "left,top,right,bottom".
void WindowPositionText(HWND w, char *out, size_t size) {
  RECT r = {};
  GetWindowRect(w, &r);
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  // A screen size of zero would make the divisions below fail.
  if (sw <= 0) sw = 1;
  if (sh <= 0) sh = 1;
  // On a screen 1920 wide and 1080 high, left 480 becomes 250 and top 270 also 250.
  snprintf(out, size, "%ld,%ld,%ld,%ld", long(MulDiv(r.left, 1000, sw)), long(MulDiv(r.top, 1000, sh)),
           long(MulDiv(r.right, 1000, sw)), long(MulDiv(r.bottom, 1000, sh)));
}

const char *Text(void *p) { return p ? static_cast<const char *>(p) : ""; }

// Copies a text into a caller's buffer of size bytes (cut, always terminated when size > 0).
void CopyOut(char *out, size_t size, const char *text) {
  // lstrcpynA takes an int, so larger sizes are held at its maximum and do not turn negative.
  if (out && size) lstrcpynA(out, text, int(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
}

// A refused reassignment: a box, or a log entry in no-dialog mode.
void RefuseReassignment(BDS *ctx, const char *text) {
  ReportMessage(ctx, ctx->HostWindow, text, SERVICES_CAPTION, MB_OK | MB_SETFOREGROUND);
}

// The map a variable of the current table holds, or null.
ArrayHeader *MapOfVariable(BDS *ctx, const char *name) {
  if (!name || !*name) return nullptr;
  int slot = FindVarSlot(ctx, name);
  if (slot < 0) return nullptr;
  // A variable that holds an ordinary array is refused as well; only one with the map flag passes.
  ArrayHeader *a = CellArray(&ctx->VarTable[slot].value);
  return a && (a->flags & ARRAY_MAP) ? a : nullptr;
}

// A value's text as requests 45 and 55 give it.
struct ValueText {
  char fixed[64];
  // The text can point into this object, into the converted element or to a literal, so it must
  // not be used after the object is gone, and the object must not be copied.
  const char *text = fixed;
  ElementText<AnsiText> *converted = nullptr;
  // The converter is built in place only for texts and variants; converted stays null otherwise,
  // and the destructor depends on that.
  alignas(ElementText<AnsiText>) unsigned char storage[sizeof(ElementText<AnsiText>)];
  ValueText(BDS *ctx, const StoredValue &v) {
    fixed[0] = 0;
    if (!v.type) {
      // The order of the tests matters: an unset value comes first, and the array flag wins over
      // the element type flags that may be set with it.
      text = "---";
    } else if (v.type & TF_ARRAY) {
      text = "<complex data type>";
    } else if (v.type & (TF_ANSI | TF_WIDE | TF_VARIANT)) {
      converted = new (storage) ElementText<AnsiText>(ctx, v);
      // A variant that has no text form is named as complex, while a plain text value without text
      // is just empty.
      text = converted->text() ? converted->text() : (v.type & TF_VARIANT ? "<complex data type>" : "");
    } else if (v.type & TF_FLOAT) {
      FloatToText(ctx, &v.f, fixed);
    } else if (v.type & TF_INT) {
      snprintf(fixed, sizeof fixed, "%d", v.i);
    } else {
      text = "Error - unknown type";
    }
  }
  ~ValueText() {
    if (converted) converted->~ElementText();
  }
};

// Answers the size the whole text needs with its terminator, even when the copy was cut: "abc"
// gives 4. A null buffer or a size of 0 therefore only asks for the size, and 0 means there is no
// such element.
int64_t ArrayElementGet(BDS *ctx, const char *name, const char *subscripts, int64_t size, char *out) {
  StoredValue *e = GetArrayElementByName(ctx, name, subscripts);
  if (!e) return 0;
  ValueText t(ctx, *e);
  if (out) CopyOut(out, size_t(size > 0 ? size : 0), t.text);
  return int64_t(strlen(t.text)) + 1;
}

// A heap copy of a text: its offset, 0 when the heap is full.
uint64_t HeapCopy(BDS *ctx, const char *text) {
  size_t n = strlen(text) + 1;
  uint64_t at = VMalloc(ctx, n);
  if (at) memcpy(HeapText(ctx, at), text, n);
  return at;
}

// Replaces a stored value by a copy of an ANSI text; false when the heap is full.
bool StoreAnsi(BDS *ctx, StoredValue *cell, const char *text) {
  // The copy is made before the old value is freed, so a full heap leaves the cell as it was.
  uint64_t at = HeapCopy(ctx, text);
  if (!at) return false;
  FreeValue(ctx, cell, 0, CELL_ELEMENT);
  *cell = StoredValue{};
  SetTextOffset(*cell, at, TF_ANSI);
  return true;
}

// Refuses an element holding an array or a VARIANT; true when it may be set.
bool MayReassign(BDS *ctx, const StoredValue *e, bool arraysToo) {
  // ArrayElementSet asks for the array check, MapSet does not; variants are refused for both.
  if (arraysToo && (e->type & TF_ARRAY)) {
    RefuseReassignment(ctx, "Cannot reassign an array type");
    return false;
  }
  if (e->type & TF_VARIANT) {
    RefuseReassignment(ctx, "Cannot reassign a variant type");
    return false;
  }
  return true;
}

int64_t ArrayElementSet(BDS *ctx, const char *name, const char *subscripts, const char *text) {
  StoredValue *e = GetArrayElementByName(ctx, name, subscripts);
  if (!e || !MayReassign(ctx, e, true)) return 0;
  return StoreAnsi(ctx, e, text) ? int64_t(strlen(text)) + 1 : 0;
}

// The caller holds the position between calls and gets one entry per call, until MAP_END or an
// entry without a value answers 0.
int64_t MapNext(BDS *ctx, const char *name, uint64_t *position, int64_t size, char *out) {
  ArrayHeader *map = MapOfVariable(ctx, name);
  if (!map || !position) return 0;
  if (*position == MAP_END) return 0;
  uint64_t key = 0;
  StoredValue *value = nullptr;
  // The position moves on even when the entry does not fit or no buffer is given. A caller that
  // first asks for the size must keep the old position to read the same entry again.
  uintptr_t next = MapIterate(ctx, map, uintptr_t(*position), &key, &value);
  *position = next;
  if (!value) return 0;
  const char *keyText = HeapText(ctx, key);
  if (!keyText) keyText = "";
  ValueText t(ctx, *value);
  const size_t k = strlen(keyText), v = strlen(t.text);
  const size_t room = size_t(size > 0 ? size : 0);
  if (out && room) {
    const char *valueText = t.text;
    size_t vn = v;
    // Key and value lie one after the other, each terminated. Key "ab" with 100 characters needs 3
    // + 101 = 104 bytes; with 50 bytes the notice is stored instead, needing 3 + 18 = 21, and with
    // 20 bytes the buffer is only zeroed.
    if (k + 1 + v + 1 > room) valueText = "<Value too large>", vn = strlen(valueText);
    if (k + 1 + vn + 1 > room) {
      memset(out, 0, room);
    } else {
      memcpy(out, keyText, k + 1);
      memcpy(out + k + 1, valueText, vn + 1);
    }
  }
  // The size of the full entry, not of the notice, so the caller can see how much room was needed.
  return int64_t(k + 1 + v + 1);
}

int64_t MapSet(BDS *ctx, const char *name, const char *keyText, const char *text) {
  ArrayHeader *map = MapOfVariable(ctx, name);
  if (!map) return 0;
  uint64_t key = HeapCopy(ctx, keyText);
  if (!key) return 0;
  StoredValue *value = nullptr;
  // The key is passed by address because the map takes it over; an offset still in it after a
  // failure is ours to free.
  if (!MapAddOwnedKey(ctx, map, &key, &value) || !value) {
    if (key) VFree(ctx, key);
    return 0;
  }
  if (!MayReassign(ctx, value, false)) return 0;
  // The size counts both texts with their terminators: key "ab" and text "x" give 5.
  return StoreAnsi(ctx, value, text) ? int64_t(strlen(text) + strlen(keyText) + 2) : 0;
}

int64_t MapRemove(BDS *ctx, const char *name, const char *keyText) {
  ArrayHeader *map = MapOfVariable(ctx, name);
  if (!map) return 0;
  // The map looks keys up by heap offset, so the name needs a temporary heap copy, freed whether
  // or not an entry was removed.
  uint64_t key = HeapCopy(ctx, keyText);
  if (!key) return 0;
  int removed = MapRemoveKey(ctx, map, key);
  VFree(ctx, key);
  return removed;
}

// The buffer of request 43 and 44: variable p1 when named, else handle p2.
int32_t BufferHandleOf(BDS *ctx, void *p1, void *p2) {
  const char *name = static_cast<const char *>(p1);
  if (name && *name) return FindBinaryBufferByName(ctx, name);
  // Without a name, p2 is not a pointer but the handle number itself.
  return int32_t(intptr_t(p2));
}

int64_t BufferFacts(BDS *ctx, int32_t handle, int64_t which) {
  // Handles start at BINARY_HANDLE_BASE; the range check keeps the subtraction below inside the
  // table. A slot without memory is not in use and answers 0.
  if (handle < BINARY_HANDLE_BASE || handle >= BINARY_HANDLE_BASE + BINARY_BUFFER_COUNT) return 0;
  const BinaryBuffer &b = ctx->BinaryBuffers[handle - BINARY_HANDLE_BASE];
  if (!b.memory) return 0;
  // 1 asks for the address, 2 for the size and 3 for the end of data.
  switch (which) {
    case 1: return int64_t(uintptr_t(b.memory));
    case 2: return b.size;
    case 3: return b.eod;
    default: return 0;
  }
}

int64_t BufferPoke(BDS *ctx, int32_t handle, int64_t value, uint64_t offset) {
  BinaryBuffer *b = BinBufFromHandle(ctx, handle);
  if (!b) return 0;
  // The value -1 writes no byte but moves the end of data to the offset. An offset equal to the
  // size is allowed and marks the buffer as full.
  if (value == -1) {
    if (offset > uint64_t(b->size)) {
      ctx->ErrorNumber = ERR_BINARY_OFFSET;
      return 0;
    }
    b->eod = int32_t(offset);
    return b->eod;
  }
  // The offset is narrowed to 32 bits for BinaryPeek, so a larger one must be refused here or it
  // would hit another byte.
  if (offset > 0x7FFFFFFF) {
    ctx->ErrorNumber = ERR_BINARY_OFFSET;
    return 0;
  }
  BinaryPeek(ctx, handle, 1, int32_t(offset), int32_t(value), 0, 1);
  // The write reports trouble only through the error number, which DLLServices cleared before the
  // request.
  if (ctx->ErrorNumber) return 0;
  // The end of data lies one past the last byte: a write at offset 9 asks for an end of 10.
  RaiseEod(*b, int64_t(offset) + 1);
  return b->eod;
}

// 0 is success. 1 means no name, 2 an unknown variable, 3 a value that is no variant, 4 no usable
// buffer, 5 no text form and 6 an unknown mode. Mode 1 gives the text, mode 2 the type name.
int64_t VariantText(BDS *ctx, const char *name, char *out, int64_t mode, int64_t size) {
  if (!name || !*name) return 1;
  int slot = FindVarSlot(ctx, name);
  if (slot < 0) return 2;
  const StoredValue &v = ctx->VarTable[slot].value;
  if (!(v.type & TF_VARIANT)) return 3;
  if (!out || size < 1) return 4;
  if (mode == 2) {
    char names[256];
    VarTypeToNameEntry(ctx, IsObjectValue(v.type, &v) ? OBJECT_VALUE_MARKER : v.var.vt, names, sizeof names);
    CopyOut(out, size_t(size), names);
    return 0;
  }
  if (mode != 1) return 6;
  ElementText<AnsiText> t(ctx, v);
  if (!t.text()) return 5;
  CopyOut(out, size_t(size), t.text());
  return 0;
}

// The call-stack list in a new movable block the caller frees.
int64_t CallStackBlock(BDS *ctx) {
  resultants list = {};
  CallStackListText(ctx, &list, 0, 0);
  const char *text = HeapText(ctx, list.ansi);
  HGLOBAL block = nullptr;
  // An empty list gives no block at all, so the answer is 0 and the caller has nothing to free.
  if (text && *text) {
    size_t n = strlen(text) + 1;
    block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, n);
    if (char *p = block ? static_cast<char *>(GlobalLock(block)) : nullptr) {
      memcpy(p, text, n);
      GlobalUnlock(block);
    }
  }
  if (list.ansi) VFree(ctx, list.ansi);
  return int64_t(intptr_t(block));
}

// Request 32: hold or give back an impersonation token.
int64_t Impersonation(BDS *ctx, int64_t options, uint64_t token) {
  int64_t previous = int64_t(intptr_t(ctx->ImpersonationToken));
  // A token is taken over together with the current window station. The token held before is
  // returned and not closed, so it passes back to the caller.
  if (token) {
    ctx->ImpersonationToken = reinterpret_cast<HANDLE>(uintptr_t(token));
    ctx->ImpersonationOptions = uint32_t(options);
    ctx->SavedWindowStation = GetProcessWindowStation();
    return previous;
  }
  // The window station goes back before the token is closed. The answer is then the number of a
  // handle that is already closed.
  if (ctx->SavedWindowStation) SetProcessWindowStation(ctx->SavedWindowStation);
  ctx->SavedWindowStation = nullptr;
  if (ctx->ImpersonationToken) CloseHandle(ctx->ImpersonationToken);
  ctx->ImpersonationToken = nullptr;
  return previous;
}

// Request 18: "left,top,right,bottom" places the window, restored first.
int64_t PlaceWindow(BDS *ctx, const char *position, HWND window) {
  int32_t v[4];
  for (int i = 0; i < 4; ++i) {
    // Fields are counted from 1, and GetDelimitedField leaves its result in TitleText, so the
    // number has to be read before the next field overwrites it.
    GetDelimitedField(ctx, i + 1, position, ",");
    v[i] = TextToIntA(ctx->TitleText);
  }
  if (IsIconic(window) || IsZoomed(window)) ShowWindow(window, SW_RESTORE);
  return WinPlaceA(ctx, v[0], v[1], v[2], v[3], "", window);
}

// Request 21: the text turned into the encoded form of kind 3 (its first byte becomes the kind, the
// others have their halves swapped), which the encoded-script reader turns back.
void EncodeScriptText(char *text) {
  if (!text || !*text) return;
  auto *b = reinterpret_cast<uint8_t *>(text);
  b[0] = 3;
  // Works in place up to the terminator: the bytes 78 41 42 become 03 14 24. A non-zero byte stays
  // non-zero when its halves are swapped, so the length does not change.
  for (size_t i = 1; b[i]; ++i) b[i] = uint8_t(b[i] << 4 | b[i] >> 4);
}

// The parameters are untyped: depending on the request, p2, p3 and p4 carry numbers, handles or
// addresses. An unlisted number sets known to false.
int64_t RunRequest(BDS *ctx, uint16_t request, void *p1, void *p2, int64_t p3, uint64_t p4, bool &known) {
  known = true;
  switch (request) {
    case DLLS_SET_VARIABLE: {
      const char *name = Text(p1);
      // A variable that stands for a binary buffer receives p4 raw bytes and keeps its handle; any
      // other name is set to the text.
      if (int32_t h = FindBinaryBufferByName(ctx, name)) return CopyToBinaryBuffer(ctx, p2, uint32_t(p4), h);
      SetVarByName(ctx, name, p2, 0, TF_ANSI);
      return 1;
    }
    case DLLS_GET_VARIABLE: return GetVarAsText(ctx, Text(p1), static_cast<char *>(p2), size_t(p3 > 0 ? p3 : 0));
    case DLLS_SET_HOOKS: {
      int64_t previous = ctx->HostHooks;
      ctx->HostHooks = uint32_t(p3);
      return previous;
    }
    case DLLS_FINAL_ERROR: return FinalRunError(ctx);
    case DLLS_RUN_RESULT: return ctx->RunResult;
    case DLLS_LINE_NUMBER: return ctx->LineOffset;
    case DLLS_STOP:
      ctx->TerminateFlag = 1;
      ctx->StopRequested = 1;
      ctx->StopCode = uint32_t(p3);
      // A stop with a non-zero code also counts as a user break, unless bit 4 of the termination
      // options is set.
      if (p3 && !(ctx->TerminationOptions & 4)) ctx->UserBreakFlag = 1;
      return 1;
    case DLLS_HOST_DIALOG_MODE: {
      int64_t previous = ctx->HostDialogMode;
      ctx->HostDialogMode = uint32_t(p3);
      return previous;
    }
    case DLLS_DECODE_SCRIPT: return DecodeEncodedScript(ctx, static_cast<char *>(p1), p4);
    case DLLS_PARSE_PARAMETERS:
      // The ANSI text in p1 wins over the wide text in p2; with both null nothing is parsed.
      return p1 ? ParseDataA(ctx, static_cast<const char *>(p1)) : p2 ? ParseDataW(ctx, static_cast<const wchar_t *>(p2)) : 0;
    case DLLS_TERMINATION_OPTIONS: return ctx->TerminationOptions;
    case DLLS_MENU_ITEM: return FindMenuItemByPath(ctx, Text(p1), GetMenu(reinterpret_cast<HWND>(uintptr_t(p4))));
    case DLLS_RUN_ASSOCIATION: return RunByAssociation(ctx, uint16_t(p3), Text(p1), uint32_t(p4), 0);
    case DLLS_SAVE_WINDOW_POSITION: {
      char pos[64];
      WindowPositionText(reinterpret_cast<HWND>(p3), pos, sizeof pos);
      WriteSettingStringA(ctx->SettingsSection, Text(p1), pos, ctx->SettingsFile, 0);
      return 1;
    }
    case DLLS_PLACE_WINDOW: return PlaceWindow(ctx, Text(p1), reinterpret_cast<HWND>(p3));
    case DLLS_ACTIVATE_WINDOW: return WinActivateW(ctx, AnsiToWide(ctx, Text(p1)).c_str());
    case DLLS_SHOW_HIDDEN_FILES: {
      int64_t previous = ctx->ShowHiddenFiles;
      // Any value other than 0 and 1 changes nothing, which lets a caller just read the setting.
      // The no-dialog, support-page and include requests work alike, the last with 0 to 3.
      if (p3 == 0 || p3 == 1) ctx->ShowHiddenFiles = uint32_t(p3);
      return previous;
    }
    case DLLS_ENCODE_SCRIPT: EncodeScriptText(static_cast<char *>(p1)); return 1;
    // The character is sign-extended: a delimiter of 0xA7 is answered as -89, not 167.
    case DLLS_LIST_DELIMITER: return int8_t(ctx->ListDelimiterA);
    case DLLS_NO_DIALOG_MODE: {
      int64_t previous = ctx->NoDialogMode;
      if (p3 == 0 || p3 == 1) ctx->NoDialogMode = uint32_t(p3);
      // An empty or null path keeps the log file set before.
      if (*Text(p1)) lstrcpynA(ctx->ErrorLogPath, Text(p1), sizeof ctx->ErrorLogPath);
      return previous;
    }
    case DLLS_DISABLE_BUILTINS: {
      const char *delimiter = static_cast<const char *>(p2);
      return SetKeywordsDisabled(static_cast<const char *>(p1), delimiter ? delimiter[0] : 0, p3 == 0);
    }
    case DLLS_LAST_MESSAGE: {
      // The one size in p3 holds for both buffers, so each must be at least that large.
      size_t size = size_t(p3 > 0 ? p3 : 0);
      CopyOut(static_cast<char *>(p1), size, ctx->LastMessageText);
      CopyOut(static_cast<char *>(p2), size, ctx->LastMessageCaption);
      return ctx->LastMessageText[0] || ctx->LastMessageCaption[0];
    }
    // Here p2 is the byte count and p4 the buffer handle; the data come from p1.
    case DLLS_COPY_TO_BUFFER: return CopyToBinaryBuffer(ctx, p1, uint32_t(uintptr_t(p2)), int32_t(p4));
    case DLLS_VARIABLE_SLOTS:
      if (p3 == 1) return ctx->VarTableUsed;
      // The index is checked against the table's capacity, not the used count, so the address of
      // an unused slot can be answered too.
      if (p3 == 2) return p4 < ctx->VarTableCapacity ? int64_t(uintptr_t(&ctx->VarTable[p4])) : 0;
      return 0;
    case DLLS_SUPPORT_PAGE: {
      int64_t previous = ctx->SupportPageOption;
      if (p3 == 0 || p3 == 1) ctx->SupportPageOption = uint32_t(p3);
      if (*Text(p1)) lstrcpynA(ctx->SupportPageAddress, Text(p1), sizeof ctx->SupportPageAddress);
      return previous;
    }
    case DLLS_NOTHING: return 1;
    case DLLS_IMPERSONATION: return Impersonation(ctx, p3, p4);
    case DLLS_UNCOMPRESS: {
      // p2 carries the caller's buffer capacity; 0 means the documented uncompressed size + 1.
      uint64_t capacity = uint64_t(uintptr_t(p2));
      if (!capacity) capacity = p4 + 1;
      return int32_t(UncompressBufferBounded(p1, uint32_t(p3), uint32_t(p4), capacity));
    }
    case DLLS_TERMINATE_FLAG: return ctx->TerminateFlag;
    case DLLS_INCLUDE_OPTIONS: {
      int64_t previous = ctx->IncludeMode;
      if (p3 >= 0 && p3 <= 3) ctx->IncludeMode = uint32_t(p3);
      return previous;
    }
    case DLLS_SCRIPT_FILE_NAME:
      lstrcpynA(ctx->SourceFileName, Text(p1), 260);
      ++ctx->SourceFileNameSets;
      return 1;
    case DLLS_HEAP_ADDRESS:
      // Offset 0 stands for no block, and offsets from HeapEnd on lie outside the heap.
      if (!p4 || p4 >= ctx->HeapEnd) return 0;
      return int64_t(uintptr_t(ctx->HeapBase + p4));
    case DLLS_HEAP_TEXT: {
      uint64_t at = HeapCopy(ctx, Text(p1));
      ctx->ErrorNumber = 0;   // a full heap answers 0
      return int64_t(at);
    }
    case DLLS_BUFFER_FACTS: return BufferFacts(ctx, BufferHandleOf(ctx, p1, p2), p3);
    case DLLS_BUFFER_POKE: return BufferPoke(ctx, BufferHandleOf(ctx, p1, p2), p3, p4);
    case DLLS_ARRAY_GET:
      return ArrayElementGet(ctx, Text(p1), Text(p2), p3, reinterpret_cast<char *>(uintptr_t(p4)));
    case DLLS_ARRAY_SET:
      return ArrayElementSet(ctx, Text(p1), Text(p2), Text(reinterpret_cast<void *>(uintptr_t(p4))));
    case DLLS_MORE_ERROR_INFO: AddMoreErrorInfoA(ctx, Text(p1)); return 1;
    case DLLS_HOST_WINDOW: return int64_t(uintptr_t(ctx->HostWindow));
    case DLLS_TERMINATION_TEXT:
      CopyOut(static_cast<char *>(p1), size_t(p3 > 0 ? p3 : 0), ctx->TerminationText);
      return ctx->TerminationText[0] != 0;
    case DLLS_VARIANT_TEXT: return VariantText(ctx, static_cast<const char *>(p1), static_cast<char *>(p2), p3, int64_t(p4));
    case DLLS_CALL_STACK: return CallStackBlock(ctx);
    // The lookup sees only the low 32 bits, so the second test refuses numbers that were cut:
    // 0x100000001 would otherwise pass for handle 1.
    case DLLS_FILE_SLOT: return FindFileSlot(ctx, int32_t(p3)) >= 0 && int32_t(p3) == p3 ? p3 : 0;
    case DLLS_CALLBACK_PUMP_FLAGS: return ctx->CallbackPumpFlags;
    case DLLS_MAP_NEXT:
      return MapNext(ctx, Text(p1), static_cast<uint64_t *>(p2), p3, reinterpret_cast<char *>(uintptr_t(p4)));
    case DLLS_MAP_SET: return MapSet(ctx, Text(p1), Text(p2), Text(reinterpret_cast<void *>(uintptr_t(p4))));
    case DLLS_MAP_REMOVE: return MapRemove(ctx, Text(p1), Text(p2));
    case DLLS_NEW_CONSOLE: {
      int64_t previous = ctx->NewConsoleMode;
      ctx->NewConsoleMode = p3 != 0;
      return previous;
    }
    case DLLS_HOOK_BITS: {
      int64_t previous = ctx->HostHooks;
      // Changes only the bits given in p3, where DLLS_SET_HOOKS replaces them all: bits 0101 with
      // p3 0010 become 0111 when p4 is set, and 0101 again when it is 0.
      if (p4) ctx->HostHooks |= uint32_t(p3);
      else ctx->HostHooks &= ~uint32_t(p3);
      return previous;
    }
    default: known = false; return 0;
  }
}

// Extension of the program word: the characters after the last '.' behind the last separator.
void ExtensionOf(const char *program, char *out, size_t size) {
  const char *dot = nullptr;
  // CharNextA steps over whole characters, so the second byte of a double-byte character is not
  // taken for a separator. A separator forgets the dot before it: "C:\a.b\run" has no extension.
  for (const char *p = program; *p; p = CharNextA(p)) {
    if (*p == '\\' || *p == '/' || *p == ':') dot = nullptr;
    else if (*p == '.') dot = p;
  }
  out[0] = 0;
  if (dot) lstrcpynA(out, dot + 1, int(size));
}

bool StartsDirectly(const char *extension) {
  for (const char *e : {"EXE", "COM", "PIF", "BAT"})
    if (!lstrcmpiA(extension, e)) return true;
  return false;
}

}  // namespace

int32_t FindBinaryBufferByName(BDS *ctx, const char *name) {
  if (!name || !*name) return 0;
  // The lookup may set an error number for an unknown name, which here only means that there is no
  // buffer.
  uint16_t kept = ctx->ErrorNumber;
  int slot = find_var(ctx, name, 0);
  ctx->ErrorNumber = kept;
  if (slot < 0) return 0;
  const StoredValue &v = ctx->VarTable[slot].value;
  // Both flags must be set together: a plain integer is not a handle, even when its value lies in
  // the handle range.
  return (v.type & (TF_INT | TF_BINBUF)) == (TF_INT | TF_BINBUF) ? v.i : 0;
}

// Answers 1 when everything was copied, 0 when the data were cut to the buffer size, and -1 for a
// bad handle or for empty data.
int32_t CopyToBinaryBuffer(BDS *ctx, const void *data, uint32_t size, int32_t handle) {
  if (handle < BINARY_HANDLE_BASE || handle >= BINARY_HANDLE_BASE + BINARY_BUFFER_COUNT) return -1;
  BinaryBuffer &b = ctx->BinaryBuffers[handle - BINARY_HANDLE_BASE];
  if (!b.memory || !b.data) return -1;
  if (!data || !size) {
    // Null or empty data still empty the buffer, although the answer is -1.
    b.eod = 0;
    return -1;
  }
  uint32_t n = size < uint32_t(b.size) ? size : uint32_t(b.size);
  memcpy(b.data, data, n);
  b.eod = int32_t(n);
  return n == size ? 1 : 0;
}

// Puts field n, counted from 1, into ctx->TitleText: n = 2 of "10,20,30" gives "20". Only the
// first character of the delimiter counts, with TAB as the default, and a missing field gives an
// empty text.
void GetDelimitedField(BDS *ctx, int n, const char *text, const char *delimiter) {
  const char d = delimiter && *delimiter ? *delimiter : '\t';
  const char *p = text ? text : "";
  for (int i = 1; i < n && p; ++i) {
    p = strchr(p, d);
    if (p) ++p;
  }
  ctx->TitleText[0] = 0;
  if (!p) return;
  const char *end = strchr(p, d);
  size_t len = end ? size_t(end - p) : strlen(p);
  if (len > SCRATCH_TEXT - 3) len = SCRATCH_TEXT - 3;
  memcpy(ctx->TitleText, p, len);
  ctx->TitleText[len] = 0;
}

// Unpacks in place: the result replaces the packed data in the same buffer, followed by a zero
// byte. Answers the unpacked length, or -1 with the buffer unchanged.
int32_t UncompressBufferBounded(void *buffer, uint32_t compressedSize, uint32_t uncompressedSize, uint64_t capacity) {
  auto *b = static_cast<uint8_t *>(buffer);
  // A zlib stream names its method in the low half of the first byte, which is 8 for deflate, so a
  // zero byte cannot start one.
  if (!b || !b[0] || !compressedSize || !uncompressedSize) return -1;
  // The sum is made in 64 bits, so the largest 32-bit size does not wrap to 0 and pass the test.
  if (capacity < uint64_t(uncompressedSize) + 1) return -1;
  // The output cannot go straight to the buffer, since it would overwrite packed bytes that are
  // still to be read.
  HGLOBAL temp = GlobalAlloc(GMEM_MOVEABLE, uncompressedSize);
  uint8_t *out = temp ? static_cast<uint8_t *>(GlobalLock(temp)) : nullptr;
  if (!out) {
    if (temp) GlobalFree(temp);
    return -1;
  }
  // Goes in as the room in the temporary block and comes back as the length produced, so it cannot
  // exceed the size checked above and the terminator fits.
  uLongf length = uncompressedSize;
  int z = uncompress(out, &length, b, compressedSize);
  if (z == Z_OK) {
    memcpy(b, out, length);
    b[length] = 0;
  }
  GlobalUnlock(temp);
  GlobalFree(temp);
  return z == Z_OK ? int32_t(length) : -1;
}

extern "C" int32_t UncompressBuffer(void *buffer, uint32_t compressedSize, uint32_t uncompressedSize) {
  // No capacity is passed here, so the caller must provide uncompressedSize + 1 bytes.
  return UncompressBufferBounded(buffer, compressedSize, uncompressedSize, uint64_t(uncompressedSize) + 1);
}

// Runs a program directly, or a document through the Extensions section of the Windows profile.
// Answers 1 when started, and 0 with ERROR_NO_APPLICATION when no usable program is registered.
int32_t RunByAssociation(BDS *ctx, uint16_t show, const char *file, uint32_t addExtension, uint32_t wait) {
  if (!file || !*file) return 0;
  char program[SCRATCH_TEXT] = {}, arguments[SCRATCH_TEXT] = {};
  const char *blank = strchr(file, ' ');
  // The program ends at the first blank and the rest are arguments; the count includes the
  // terminator, hence the + 1.
  lstrcpynA(program, file, int(blank ? size_t(blank - file) + 1 : sizeof program));
  if (blank) lstrcpynA(arguments, blank + 1, sizeof arguments);
  char extension[8];
  // A size of 5 keeps at most four characters of the extension.
  ExtensionOf(program, extension, 5);
  char command[2 * SCRATCH_TEXT + 8];
  if (StartsDirectly(extension) || (!extension[0] && addExtension)) {
    if (!extension[0]) lstrcatA(program, ".EXE");
    snprintf(command, sizeof command, "%s %s", program, arguments);
  } else {
    char entry[SCRATCH_TEXT] = {};
    GetProfileStringA("Extensions", extension, "", entry, sizeof entry);
    if (!entry[0]) {
      GetProfileStringA("Extensions", "*", "", entry, sizeof entry);
      // The general entry names only a program, so the document is added to it as " ^.ext", in the
      // form that the specific entries use.
      if (entry[0]) snprintf(entry + strlen(entry), sizeof entry - strlen(entry), " ^.%s", extension);
    }
    if (strlen(entry) < 6) {
      ctx->ErrorNumber = ERROR_NO_APPLICATION;
      return 0;
    }
    char stem[SCRATCH_TEXT];
    lstrcpynA(stem, file, sizeof stem);
    if (char *dot = strchr(stem, '.')) *dot = 0;
    char expanded[SCRATCH_TEXT] = {};
    size_t used = 0;
    // Puts the document's name without its extension in place of '^': "notepad.exe ^.txt" with
    // C:\docs\note.txt gives "notepad.exe C:\docs\note.txt". Both loops stop one character early
    // to leave room for the terminator.
    for (const char *p = entry; *p && used < SCRATCH_TEXT - 1; ++p) {
      if (*p != '^') {
        expanded[used++] = *p;
        continue;
      }
      for (const char *s = stem; *s && used < SCRATCH_TEXT - 1; ++s) expanded[used++] = *s;
    }
    expanded[used] = 0;
    char first[SCRATCH_TEXT];
    const char *space = strchr(expanded, ' ');
    lstrcpynA(first, expanded, int(space ? size_t(space - expanded) + 1 : sizeof first));
    // The registered command must itself begin with a directly startable program, so one
    // association never leads to another.
    ExtensionOf(first, extension, 5);
    if (!StartsDirectly(extension)) {
      ctx->ErrorNumber = ERROR_NO_APPLICATION;
      return 0;
    }
    lstrcpynA(command, expanded, sizeof command);
  }
  HCURSOR previous = SetCursor(LoadCursor(nullptr, IDC_WAIT));
  int32_t started = RunCommandAndWait<char>(ctx, command, show, int(wait));
  SetCursor(previous);
  // Values up to 32 are error codes in the convention of WinExec, so only larger ones count as
  // started.
  return started > 32 ? 1 : 0;
}

// An exit is reported as it is, an error that stands for an inner one is replaced by the inner
// number, and otherwise the last error counts.
uint32_t FinalRunError(const BDS *ctx) {
  uint32_t e = ctx->RunError;
  if (e == ERR_EXIT) return ERR_EXIT;
  if (StandsForInnerError(e)) return ctx->InnerErrorNumber;
  return ctx->LastErrorNumber;
}

extern "C" int64_t DLLServices(HGLOBAL context, uint16_t request, void *p1, void *p2, int64_t p3, uint64_t p4) {
  // Requests work on the host's table, also between runs, when the context's pointer is stale.
  HostEntry entry(context);
  BDS *ctx = entry.ctx();
  if (!ctx) return 0;
  uint16_t kept = ctx->ErrorNumber;
  // Starting from 0 makes an error left by this request distinguishable from one the script
  // already had.
  ctx->ErrorNumber = 0;
  int64_t answer = 0;
  if (request <= DLLS_LAST) {
    bool known;
    answer = RunRequest(ctx, request, p1, p2, p3, p4, known);
    if (!known) answer = 0;
  }
  if (ctx->ErrorNumber) answer = 0;
  // A request leaves no trace in the script's error number, except DLLS_SET_ERROR. That one has no
  // case in RunRequest: it is carried out here, after the restore that would undo it, and takes
  // the low 16 bits of p3.
  ctx->ErrorNumber = request == DLLS_SET_ERROR ? uint16_t(p3) : kept;
  if (request == DLLS_SET_ERROR) answer = 1;
  return answer;
}
