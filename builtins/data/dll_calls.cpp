// DllCall, DllLoad and DllFree: typed calls of exported functions of any DLL.
#include "builtins/data/dll_calls.h"
#include "engine/error_numbers.h"
#include "builtins/data/binary_buffers.h"
#include "builtins/data/callbacks.h"
#include "builtins/data/strings_text.h"
#include "builtins/files/locate.h"
#include "engine/evaluator.h"
#include "engine/keywords.h"
#include "engine/number_text.h"
#include "engine/tokenizer.h"
#include <cctype>
#include <cstring>
#include <span>
#include <string_view>

namespace {

constexpr int MAX_MODULES = 10;
constexpr size_t MAX_DLL_NAME = 259, MAX_ENTRY_NAME = 127;

// The names must be lower case, because SameWord lowers only the script's word.
struct TypeWord {
  std::string_view name;
  NativeType type;
};
constexpr TypeWord ArgumentTypes[] = {
    {"word", NATIVE_WORD},       {"long", NATIVE_LONG},         {"lpstr", NATIVE_LPSTR},
    {"lpbinary", NATIVE_LPBINARY}, {"lpnull", NATIVE_LPNULL},   {"double", NATIVE_DOUBLE},
    {"lpwstr", NATIVE_LPWSTR},   {"callback", NATIVE_CALLBACK}, {"lpstruct", NATIVE_LPSTRUCT},
    {"long_ptr", NATIVE_LONG_PTR},
};
constexpr TypeWord ReturnTypes[] = {
    {"word", NATIVE_WORD},     {"long", NATIVE_LONG},     {"lpstr", NATIVE_LPSTR},        {"void", NATIVE_VOID},
    {"double", NATIVE_DOUBLE}, {"lpwstr", NATIVE_LPWSTR}, {"long_ptr", NATIVE_LONG_PTR},
};

bool Fail(BDS *ctx, uint16_t error) {
  ctx->ErrorNumber = error;
  return false;
}

bool SameWord(std::string_view word, const char *text) {
  size_t n = strlen(text);
  if (n != word.size()) return false;
  for (size_t k = 0; k < n; ++k)
    if (tolower(static_cast<unsigned char>(text[k])) != word[k]) return false;
  return true;
}

// Reads the type word at the scan position; false with unknownError when it is none of the table's.
bool ReadTypeWord(BDS *ctx, std::span<const TypeWord> table, uint16_t unknownError, NativeType *type) {
  // Looks at the next character before reading a token, so that a comma, a quote or a parenthesis
  // in place of the word gets unknownError.
  const char *p = ctx->prog;
  while (*p == ' ' || *p == '\t') ++p;
  const unsigned char c = static_cast<unsigned char>(*p);
  if (!(isalnum(c) || c == '_' || c == '@')) return Fail(ctx, unknownError);
  get_string_token(ctx);
  if (ctx->ErrorNumber) return false;
  for (const TypeWord &t : table)
    if (SameWord(t.name, ctx->token)) {
      *type = t.type;
      return true;
    }
  return Fail(ctx, unknownError);
}

bool ReadColon(BDS *ctx) {
  get_token(ctx);
  if (ctx->ErrorNumber) return false;
  return IsToken(ctx, KeywordId(":")) || Fail(ctx, ERR_MISSING_COLON);
}

bool AtArgumentEnd(const BDS *ctx) { return IsToken(ctx, KeywordId(",")) || IsToken(ctx, KeywordId(")")); }

// One expression from the next token into a fresh temporary, which the holder releases.
class ValueCell {
 public:
  explicit ValueCell(BDS *ctx) : ctx_(ctx) { InitValue(ctx, &cell_, CELL_TEMP, 0); }
  ~ValueCell() { FreeValue(ctx_, &cell_, NO_SLOT, CELL_TEMP); }
  // Moves to the expression's first token itself, so the caller must not have read it yet.
  bool Evaluate() {
    get_token(ctx_);
    if (ctx_->ErrorNumber) return false;
    ProcessSubExpression(ctx_, &cell_, 0, 0, nullptr);
    return !ctx_->ErrorNumber;
  }
  resultants *operator->() { return &cell_; }
  resultants *get() { return &cell_; }

 private:
  BDS *ctx_;
  resultants cell_;
};

// The converted arguments of one call and what must be given back after it.
class NativeArguments {
 public:
  explicit NativeArguments(BDS *ctx) : ctx_(ctx) {}
  ~NativeArguments() {
    // Runs when DllCall returns, after the result has been made, since a callee may return a
    // pointer into one of these copies.
    for (int k = 0; k < count; ++k) {
      if (copies_[k]) HeapFree(GetProcessHeap(), 0, copies_[k]);
      // A callback of the script may have freed the buffer while the callee ran.
      if (types[k] == NATIVE_LPBINARY) BinBufSlotFromHandle(ctx_, int32_t(buffers_[k]));
    }
    // A full release of the callbacks meanwhile has set the count to 0.
    ctx_->NativeCallbackCount -= callbacks_ < ctx_->NativeCallbackCount ? callbacks_ : ctx_->NativeCallbackCount;
  }
  bool Add(NativeType type, resultants *cell);

  // Raised only at the end of Add. The steps that store a copy or count a callback have no failure
  // after them, so an argument left out of the count holds nothing to give back.
  int count = 0;
  uint8_t types[DLLCALL_MAX_ARGUMENTS] = {};
  int64_t ints[DLLCALL_MAX_ARGUMENTS] = {};
  double doubles[DLLCALL_MAX_ARGUMENTS] = {};

 private:
  // The callee gets its own copy with the terminator, three wide characters taking 8 bytes; what
  // it writes there is dropped with the copy and does not reach the script's value.
  template <class Ch>
  bool AddTextCopy(const Ch *text, int k) {
    size_t bytes = (std::char_traits<Ch>::length(text) + 1) * sizeof(Ch);
    void *copy = HeapAlloc(GetProcessHeap(), 0, bytes);
    if (!copy) return Fail(ctx_, ERR_NO_MEMORY);
    memcpy(copy, text, bytes);
    copies_[k] = copy;
    ints[k] = int64_t(reinterpret_cast<uintptr_t>(copy));
    return true;
  }

  BDS *ctx_;
  void *copies_[DLLCALL_MAX_ARGUMENTS] = {};
  int32_t buffers_[DLLCALL_MAX_ARGUMENTS] = {};
  uint32_t callbacks_ = 0;
};

// Converts one value into the slot numbered count; the caller must have checked that a slot is
// free, as the array bounds are not tested here. Integers and pointers go to ints, floating-point
// values to doubles.
bool NativeArguments::Add(NativeType type, resultants *cell) {
  const int k = count;
  switch (type) {
    case NATIVE_WORD:
      if (!ConvertToInteger(ctx_, cell, 1)) return Fail(ctx_, ERR_NOT_SHORT);
      // Keeps the low 16 bits: -1 is passed as 65535 and 70000 as 4464.
      ints[k] = uint16_t(cell->i);
      break;
    case NATIVE_LONG:
      if (!ConvertToInteger(ctx_, cell, 1)) return Fail(ctx_, ERR_NOT_LONG);
      ints[k] = cell->i;
      break;
    case NATIVE_LONG_PTR:
      if (!ConvertToInt64(ctx_, cell, &ints[k], 1)) return Fail(ctx_, ERR_NOT_LONG);
      break;
    case NATIVE_DOUBLE:
      if (!ConvertToFloat(ctx_, cell)) return Fail(ctx_, ERR_NOT_DOUBLE);
      doubles[k] = cell->f;
      break;
    case NATIVE_LPSTR:
      if (!ConvertToAnsi(ctx_, cell) || !(cell->type & TF_ANSI)) return Fail(ctx_, ERR_DLLCALL_NOT_STRING);
      if (!AddTextCopy(HeapText(ctx_, cell->ansi), k)) return false;
      break;
    case NATIVE_LPWSTR:
      if (!ConvertToUnicode(ctx_, cell) || !(cell->type & TF_WIDE)) return Fail(ctx_, ERR_DLLCALL_NOT_STRING);
      if (!AddTextCopy(HeapTextW(ctx_, cell->wide), k)) return false;
      break;
    case NATIVE_LPBINARY: {
      if (!ConvertToInteger(ctx_, cell, 0)) return Fail(ctx_, ERR_BINARY_HANDLE);
      BinaryBuffer *buffer = BinBufFromHandle(ctx_, cell->i);
      if (!buffer) return false;
      buffers_[k] = cell->i;
      // Unlike a text, the buffer itself is passed, so what the callee writes stays in it.
      ints[k] = int64_t(reinterpret_cast<uintptr_t>(buffer->data));
      break;
    }
    // The slot already holds 0, the null pointer; cell is null here and must not be used.
    case NATIVE_LPNULL:
      break;
    case NATIVE_CALLBACK: {
      void *thunk = ConvertToInteger(ctx_, cell, 0) ? DllCallbackAddress(ctx_, cell->i) : nullptr;
      if (!thunk) return Fail(ctx_, ERR_NOT_CALLBACK);
      ints[k] = int64_t(reinterpret_cast<uintptr_t>(thunk));
      // Counted from now on, so DllCallbackDestroy refuses its work while later arguments are
      // evaluated as well as during the call.
      ++callbacks_;
      ++ctx_->NativeCallbackCount;
      break;
    }
    case NATIVE_LPSTRUCT: {
      if (!ConvertToInteger(ctx_, cell, 0)) return Fail(ctx_, ERR_NOT_STRUCTURE);
      const uint16_t pending = ctx_->ErrorNumber;
      uint8_t *bytes = DllStructBufferAddress(ctx_, cell->i);
      if (!bytes) return Fail(ctx_, ERR_NOT_STRUCTURE);   // in place of the handle lookup's 3998
      ctx_->ErrorNumber = pending;
      ints[k] = int64_t(reinterpret_cast<uintptr_t>(bytes));
      break;
    }
    default:
      return Fail(ctx_, ERR_BAD_PARM_CODE);
  }
  types[k] = type;
  ++count;
  return true;
}

// What the script named: the DLL and the entry, by name or ordinal.
struct CallTarget {
  char dll[MAX_DLL_NAME + 1] = {};
  char entry[MAX_ENTRY_NAME + 1] = {};
  uint16_t ordinal = 0;
  bool byOrdinal = false;
  NativeType returnType = NATIVE_VOID;
};

void CopyCut(char *to, const char *from, size_t max) {
  size_t n = strnlen(from, max);
  memcpy(to, from, n);
  to[n] = 0;
}

// Reads the whole argument list up to the closing parenthesis, converting every value.
bool ReadCallList(BDS *ctx, CallTarget &target, NativeArguments &args) {
  get_token(ctx);
  if (ctx->ErrorNumber) return false;
  if (IsToken(ctx, KeywordId(")"))) return Fail(ctx, ERR_TOO_FEW_PARAMETERS);
  {
    // The block releases the temporary before the next argument is read; target keeps its own copy
    // of the name.
    ValueCell dll(ctx);
    // Evaluate is not used, because the test for an empty list has already read the first token.
    ProcessSubExpression(ctx, dll.get(), 0, 0, nullptr);
    if (ctx->ErrorNumber) return false;
    if (!IsToken(ctx, KeywordId(","))) return Fail(ctx, ERR_TOO_FEW_PARAMETERS);
    if (!ConvertToAnsi(ctx, dll.get()) || !(dll->type & TF_ANSI)) return Fail(ctx, ERR_BAD_DLL_NAME);
    CopyCut(target.dll, HeapText(ctx, dll->ansi), MAX_DLL_NAME);
  }
  if (!ReadTypeWord(ctx, ReturnTypes, ERR_BAD_RETURN_TYPE, &target.returnType) || !ReadColon(ctx)) return false;
  {
    ValueCell entry(ctx);
    if (!entry.Evaluate()) return false;
    if (!AtArgumentEnd(ctx)) return Fail(ctx, ERR_BAD_ENTRY_POINT);
    // An integer is an ordinal, cut to 16 bits; text is a name, and other types are refused.
    if (entry->type == TF_INT) {
      target.byOrdinal = true;
      target.ordinal = uint16_t(entry->i);
    } else if ((entry->type & (TF_ANSI | TF_WIDE)) && ConvertToAnsi(ctx, entry.get()) && (entry->type & TF_ANSI)) {
      CopyCut(target.entry, HeapText(ctx, entry->ansi), MAX_ENTRY_NAME);
    } else {
      return Fail(ctx, ERR_BAD_ENTRY_POINT);
    }
  }
  // Each pass starts on a comma: the tests after the entry and after each argument let only a
  // comma or the closing parenthesis through.
  while (!IsToken(ctx, KeywordId(")"))) {
    if (args.count == DLLCALL_MAX_ARGUMENTS) return Fail(ctx, ERR_TOO_MANY_PARAMETERS);
    NativeType type;
    if (!ReadTypeWord(ctx, ArgumentTypes, ERR_BAD_PARM_CODE, &type)) return false;
    if (type == NATIVE_LPNULL) {
      get_token(ctx);
      if (ctx->ErrorNumber) return false;
      if (!AtArgumentEnd(ctx)) return Fail(ctx, ERR_BAD_PUNCTUATION);
      args.Add(type, nullptr);
      continue;
    }
    if (!ReadColon(ctx)) return false;
    ValueCell value(ctx);
    if (!value.Evaluate()) return false;
    if (!AtArgumentEnd(ctx)) return Fail(ctx, ERR_BAD_PUNCTUATION);
    if (!args.Add(type, value.get())) return false;
  }
  return true;
}

template <class Ch>
void SetReturnedText(BDS *ctx, resultants *result, uint64_t address) {
  const Ch *text = reinterpret_cast<const Ch *>(uintptr_t(address));
  // A null pointer becomes an empty text; any other address goes through ReadableTextUnits first,
  // which also gives the length.
  size_t units = 0;
  if (text && !ReadableTextUnits(text, &units)) {
    ctx->ErrorNumber = ERR_UNREADABLE;
    return;
  }
  SetResultText<Ch>(ctx, result, text, units);
}

void SetReturnValue(BDS *ctx, resultants *result, NativeType type, uint64_t value) {
  switch (type) {
    // A word of 0xFFFF gives 65535, while a long of 0xFFFFFFFF gives -1.
    case NATIVE_WORD: InitTempValue(result, int32_t(value & 0xFFFF)); break;
    case NATIVE_LONG: InitTempValue(result, int32_t(uint32_t(value))); break;
    case NATIVE_DOUBLE: {
      InitTemp(result);
      // value holds the double's bit pattern, so it is copied and not converted:
      // 0x3FF0000000000000 becomes 1.0.
      memcpy(&result->f, &value, sizeof(double));
      result->type = TF_FLOAT;
      break;
    }
    case NATIVE_LPSTR: SetReturnedText<char>(ctx, result, value); break;
    case NATIVE_LPWSTR: SetReturnedText<wchar_t>(ctx, result, value); break;
    // Returned as decimal text, which keeps all 64 bits.
    case NATIVE_LONG_PTR: {
      char digits[66];
      Int64ToTextA(int64_t(value), digits, 10);
      SetResultText<char>(ctx, result, digits);
      break;
    }
    default: InitTempValue(result, 0); break;
  }
}

// The module of the first argument: a handle given as "?" and decimal digits, else the DLL loaded
// for this call (loaded true).
HMODULE CallModule(BDS *ctx, const char *dll, bool *loaded) {
  *loaded = false;
  // The text DllLoad returns has this form; loaded stays false, so DllCall does not free a module
  // the script still holds.
  if (dll[0] == '?') return reinterpret_cast<HMODULE>(uintptr_t(DecimalToUInt64(dll + 1)));
  char found[MAX_PATH + 1];
  // The search serves only to tell a missing file from one that does not load; LoadLibraryA gets
  // the name itself, not the path found.
  if (LocateFileA(ctx, found, dll, sizeof found, 0) != LOCATE_FOUND) {
    ctx->ErrorNumber = ERR_DLL_NOT_FOUND;
    return nullptr;
  }
  HMODULE module = LoadLibraryA(dll);
  if (!module) {
    ctx->ErrorNumber = ERR_DLL_NOT_LOADABLE;
    return nullptr;
  }
  *loaded = true;
  return module;
}

constexpr DWORD UNWINDING_FLAGS = 0x2 | 0x4;   // EXCEPTION_UNWINDING, EXCEPTION_EXIT_UNWIND

}  // namespace

extern "C" void DllCallInvokeLanding();

// The unwind handler of DllCallInvoke's frame: every exception that the callee does not handle
// itself ends the call; the frame is unwound to the routine's landing with the exception code.
extern "C" EXCEPTION_DISPOSITION DllCallInvokeHandler(EXCEPTION_RECORD *record, void *frame, CONTEXT *context,
                                                      DISPATCHER_CONTEXT *dispatch) {
  // The unwind started below calls frame handlers again with these flags set; only the first,
  // searching pass may start it.
  if (record->ExceptionFlags & UNWINDING_FLAGS) return ExceptionContinueSearch;
  // The fourth argument becomes the return value at the landing; DllCall then finds the code in
  // value and keeps it as DllLastError. A successful unwind does not come back here.
  RtlUnwindEx(frame, reinterpret_cast<void *>(&DllCallInvokeLanding), record,
              reinterpret_cast<void *>(uintptr_t(record->ExceptionCode)), context, dispatch->HistoryTable);
  return ExceptionContinueSearch;
}

// Reads and converts the whole argument list first, so a bad argument ends the call before its DLL
// is loaded. Then it finds the module, looks up the entry, calls it and turns the raw 64-bit
// answer into the result. args lives until the return and gives back what the arguments hold on
// each way out.
void DllCall(BDS *ctx, resultants *result, resultants *, int32_t) {
  CallTarget target;
  NativeArguments args(ctx);
  if (!ReadCallList(ctx, target, args)) return;
  bool loaded = false;
  HMODULE module = CallModule(ctx, target.dll, &loaded);
  if (!module) return;
  FARPROC function = GetProcAddress(module, target.byOrdinal ? MAKEINTRESOURCEA(target.ordinal) : target.entry);
  if (!function) {
    ctx->ErrorNumber = ERR_BAD_ENTRY_NAME;
    if (loaded) FreeLibrary(module);
    return;
  }
  uint64_t value = 0;
  // Only a change of the counter matters; it is not reset, so an outer DllCall whose callback made
  // this call notices the same foreign call too.
  const LONG foreignCalls = ctx->ForeignCallbackCalls;
  const int faulted = DllCallInvoke(reinterpret_cast<void *>(function), args.count, args.types, args.ints,
                                    args.doubles, target.returnType, &value);
  if (faulted) {
    ctx->DllLastError = uint32_t(value);
    ctx->ErrorNumber = ERR_CALL_FAULTED;
  } else {
    // Read at once, before SetReturnValue or FreeLibrary can change the thread's last error.
    ctx->DllLastError = GetLastError();
    // Must come before FreeLibrary: a returned text may lie in the DLL's own memory, which is gone
    // after the last release.
    SetReturnValue(ctx, result, target.returnType, value);
  }
  // A callback called from another thread meanwhile ran nothing and answered 0.
  if (ctx->ForeignCallbackCalls != foreignCalls && !ctx->ErrorNumber) ctx->ErrorNumber = ERROR_CALLBACK_FOREIGN_THREAD;
  if (loaded) FreeLibrary(module);
}

void DllLoad(BDS *ctx, resultants *result, int32_t id, const char *name) {
  if (id == KeywordId("dllfree")) {
    HMODULE module = name[0] == '?' ? reinterpret_cast<HMODULE>(uintptr_t(DecimalToUInt64(name + 1))) : nullptr;
    // A text without the leading ? gives a null module and ends in the error below. A DLL loaded
    // twice has the same handle in two entries, and each DllFree clears one, in step with the
    // loader's own count.
    for (int k = 0; module && k < MAX_MODULES; ++k)
      if (ctx->DllHandles[k] == module) {
        FreeLibrary(module);
        ctx->DllHandles[k] = nullptr;
        --ctx->DllCount;
        InitTempValue(result, 0);
        return;
      }
    ctx->ErrorNumber = ERR_BAD_DLL_HANDLE;
    return;
  }
  int free = 0;
  while (free < MAX_MODULES && ctx->DllHandles[free]) ++free;
  // The entry is searched for, since DllFree leaves gaps; the count alone does not point to a free
  // one.
  if (ctx->DllCount >= MAX_MODULES || free == MAX_MODULES) {
    ctx->ErrorNumber = ERR_TOO_MANY_LOADS;
    return;
  }
  const UINT mode = SetErrorMode(SEM_NOOPENFILEERRORBOX);
  HMODULE module = LoadLibraryA(name);
  // Taken before SetErrorMode, which could overwrite it.
  const DWORD error = GetLastError();
  SetErrorMode(mode);
  if (!module) {
    // A missing file may be reported as a missing module; a missing module that is not the file
    // itself is a dependency, which makes the file not loadable.
    char found[MAX_PATH + 1];
    bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_DLL_NOT_FOUND ||
                   (error == ERROR_MOD_NOT_FOUND && LocateFileA(ctx, found, name, sizeof found, 0) != LOCATE_FOUND);
    ctx->ErrorNumber = missing ? ERR_DLL_NOT_FOUND : ERR_DLL_NOT_LOADABLE;
    return;
  }
  ctx->DllHandles[free] = module;
  ++ctx->DllCount;
  // A question mark, up to 20 digits and the terminator need 22 bytes.
  char text[24] = "?";
  UInt64ToDecimal(uint64_t(reinterpret_cast<uintptr_t>(module)), text + 1, sizeof text - 1);
  SetResultText<char>(ctx, result, text);
}

void FreeAllDllModules(BDS *ctx) {
  // Every entry: DllFree clears entries out of order, so the count does not say where they are.
  for (HMODULE &module : ctx->DllHandles) {
    if (module) FreeLibrary(module);
    // With the entries cleared, a second call frees nothing twice and the table is ready for new
    // loads.
    module = nullptr;
  }
  ctx->DllCount = 0;
}
