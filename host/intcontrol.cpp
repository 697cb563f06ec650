/*
 * Carries out one numbered request with up to four text arguments and leaves a text answer in the
 * caller's result cell. IntControl, at the end, packs the arguments into a Request and tries three
 * routes in order: the host's own function, a row of the settings table, then the switch in Serve.
 * Handlers return a Reply, which tells IntControl whether it must still write the answer or
 * whether the handler has filled the cell or failed. Failures travel through the context's
 * ErrorNumber, which some handlers clear on purpose because their answer already tells the
 * outcome. A request that has a table row never reaches Serve.
 */
#include "host/intcontrol.h"
#include "engine/entry.h"
#include <tlhelp32.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include "builtins/data/binary_buffers.h"
#include "builtins/data/callbacks.h"
#include "builtins/data/dates.h"
#include "builtins/data/dll_calls.h"
#include "builtins/data/maps.h"
#include "builtins/data/string_primitives.h"
#include "builtins/data/strings_text.h"
#include "builtins/files/file_copy.h"
#include "builtins/files/file_slots.h"
#include "builtins/files/locate.h"
#include "builtins/files/long_paths.h"
#include "builtins/system/computer.h"
#include "builtins/system/icons.h"
#include "builtins/system/process_lookup.h"
#include "builtins/system/user_errors.h"
#include "builtins/windows/window_lookup.h"
#include "builtins/windows/window_messages.h"
#include "dialogs/message_box_capped.h"
#include "engine/call.h"
#include "engine/keywords.h"
#include "engine/script_loading.h"
#include "engine/dispatch.h"
#include "engine/error_handling.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/keyword_entry.h"
#include "engine/messages.h"
#include "engine/number_text.h"
#include "engine/process_state.h"
#include "engine/string_heap.h"
#include "engine/user_functions.h"
#include "engine/variables.h"
#include "host/call_stack.h"
#include "host/code_signing.h"
#include "host/extenders.h"
#include "host/dumps.h"
#include "host/internal_info.h"
#include "host/request_numbers.h"
#include "host/system_actions.h"
#include "host/trace.h"

namespace {

// The value of CurrentUdf while no user function runs; UdfRunning tests for it and RemoveFunctions
// puts it back.
constexpr uint16_t NO_UDF = 65535;

// One request's arguments: the texts p1 to p4 (never null) and their leading integers N1 to N4.
struct Request {
  BDS *ctx;
  resultants *result;
  int32_t number;
  const char *p[4];
  int32_t n[4];
};

// What a request leaves behind: a decimal number, a one-character digit, a text, a result the
// request filled itself, or nothing (it failed with its error and the result stays the integer 0).
struct Reply {
  enum Kind { NUMBER, DIGIT, TEXT, FILLED, NONE } kind = NUMBER;
  int64_t number = 1;
  const char *text = nullptr;
};
// The script receives text: IntControl prints the value with %lld, so window handles and 64-bit
// addresses keep all their digits.
Reply Number(int64_t n) { return Reply{Reply::NUMBER, n, nullptr}; }
// Good for 0 to 9 only, since IntControl adds the value to the character '0'; 10 would come out as
// a colon.
Reply Digit(int64_t n) { return Reply{Reply::DIGIT, n, nullptr}; }
Reply Filled() { return Reply{Reply::FILLED, 0, nullptr}; }
Reply Failed(BDS *ctx, uint16_t error) {
  ctx->ErrorNumber = error;
  return Reply{Reply::NONE, 0, nullptr};
}

// The leading decimal integer of at most the first 18 characters of a text.
int32_t LeadingInt(const char *text) {
  // strncpy writes no terminator when it copies all 18 characters; the nineteenth byte, zeroed
  // here, ends the text then.
  char head[19] = {};
  if (text) strncpy(head, text, 18);
  return TextToIntA(head);
}

// A 64-bit decimal from at most the first 29 characters (a sign allowed).
int64_t LeadingInt64(const char *text) {
  // Traced with " -42abc": the blank is skipped, the sign is remembered, the digits "42" are
  // collected up to the 'a', and the result is -42. Without digits an empty text goes to
  // DecimalToUInt64.
  char head[30] = {};
  lstrcpynA(head, text, sizeof head);
  const char *p = head;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = *p == '-';
  if (*p == '-' || *p == '+') ++p;
  char digits[30] = {};
  // Twenty digits are enough for the largest unsigned 64-bit number.
  size_t n = 0;
  while (p[n] >= '0' && p[n] <= '9' && n < 20) digits[n] = p[n], ++n;
  uint64_t value = DecimalToUInt64(digits);
  return negative ? -int64_t(value) : int64_t(value);
}

// Sign-extends the 32-bit number: -1 becomes a handle with every bit set. Windows keeps only 32
// significant bits in window handles, so one that went through a script as a 32-bit integer still
// names its window.
HWND HandleOf(int32_t n) { return reinterpret_cast<HWND>(intptr_t(n)); }

// ---- the settings requests: one row each ----

enum class Check : uint8_t { KEEP, SET, FAIL };
// NON_ZERO folds N1 to 0 or 1 before storing, so 7 is kept as 1; AS_GIVEN stores N1 itself.
enum class Store : uint8_t { AS_GIVEN, NON_ZERO };

// One setting as data: ServeSetting reads the field, asks the check what to do with N1, stores it,
// runs the extra step and answers the previous value. A new plain setting needs a row and no code,
// provided that HostRequest doesn't claim its number first.
struct SettingRequest {
  int32_t request;
  // A function rather than a pointer, because the context is known only when the request is
  // served.
  int32_t &(*field)(BDS *);
  Check (*check)(int32_t);
  Store store;
  bool digit;                                // answered as '0' plus the previous value
  uint16_t error;                            // raised when the check fails
  void (*also)(const Request &);             // what the request does besides, or null
};

// Stores negative numbers too, so a request with this check can't be used merely to read the
// setting.
Check Any(int32_t) { return Check::SET; }
Check Binary(int32_t v) { return v == 0 || v == 1 ? Check::SET : Check::KEEP; }
Check NotNegative(int32_t v) { return v >= 0 ? Check::SET : Check::KEEP; }
// 0 to 3 are stored, 4 and above raise the row's error, and a negative number leaves the setting
// as it is, which lets a script read it.
Check ShareMode(int32_t v) { return v > 3 ? Check::FAIL : v >= 0 ? Check::SET : Check::KEEP; }
// The limit is a template argument so that each instance is a plain function that fits the table's
// check column.
template <int32_t LAST>
Check UpTo(int32_t v) { return v >= 0 && v <= LAST ? Check::SET : Check::KEEP; }
// Besides 0 to 5 it takes -2; -1 still only reads the setting.
Check OwnActivate(int32_t v) { return UpTo<5>(v) == Check::SET || v == -2 ? Check::SET : Check::KEEP; }
Check BufferSize(int32_t v) { return v >= 0 || v == -2 ? Check::SET : Check::KEEP; }
// Without the newer shell nothing is stored and no error is raised; the script just gets the
// current value back.
Check GuiFont(int32_t v) { return Os().newShell ? Binary(v) : Check::KEEP; }

// The text is taken only when the low two bits of N1 are exactly 2: 2 and 6 qualify, 3 doesn't. An
// empty text or "0" counts as not given and keeps the old one.
void TerminationTextToo(const Request &r) {
  if ((r.n[0] & 3) == 2 && *r.p[1] && strcmp(r.p[1], "0")) lstrcpynA(r.ctx->TerminationText, r.p[1], 256);
}
// Runs even when N1 was not stored: N1 = -1 with a path changes the log path and leaves the mode
// alone.
void ErrorLogToo(const Request &r) {
  if (*r.p[1]) lstrcpynA(r.ctx->ErrorLogPath, r.p[1], sizeof r.ctx->ErrorLogPath);
}
// Has no test of its own, so a call that only reads the flags with N1 = -1 still overwrites the
// close value with N2.
void CloseValueToo(const Request &r) { r.ctx->DialogCloseValue = r.n[1]; }
void SupportPageToo(const Request &r) {
  if (*r.p[1] && strcmp(r.p[1], "0")) lstrcpynA(r.ctx->SupportPageAddress, r.p[1], 256);
}

// Builds the accessor for one context field. The assertion rejects a field that isn't 32 bits
// wide, which the reference cast would otherwise read and write past or in part; the cast lets
// signed and unsigned fields share one column.
#define FIELD(f)                                                   \
  [](BDS *c) -> int32_t & {                                        \
    static_assert(sizeof c->f == sizeof(int32_t));                 \
    return reinterpret_cast<int32_t &>(c->f);                      \
  }
// The row order has no meaning, but request numbers must be unique, as the first match wins. The
// check decides which values of N1 change the field and so whether the request can serve as a
// query.
const SettingRequest SETTING_REQUESTS[] = {
    {IC_REQUIRE_FILE_SELECTION, FIELD(RequireFileSelection), Any, Store::NON_ZERO, true, 0, nullptr},
    {IC_SHOW_HIDDEN_FILES, FIELD(ShowHiddenFiles), Any, Store::NON_ZERO, true, 0, nullptr},
    {IC_STATEMENT_ECHO, FIELD(StatementEcho), Any, Store::NON_ZERO, true, 0, nullptr},
    {IC_TERMINATION_OPTIONS, FIELD(TerminationOptions), Any, Store::AS_GIVEN, false, 0, TerminationTextToo},
    {IC_LIST_MULTI_SELECT, FIELD(ListMultiSelect), Any, Store::NON_ZERO, true, 0, nullptr},
    {IC_NO_DIALOG_MODE, FIELD(NoDialogMode), Binary, Store::AS_GIVEN, false, 0, ErrorLogToo},
    {IC_READ_SHARE_MODE, FIELD(FileReadShareMode), ShareMode, Store::AS_GIVEN, false, ERROR_INTCONTROL_SHARE_MODE,
     nullptr},
    {IC_WRITE_SHARE_MODE, FIELD(FileWriteShareMode), ShareMode, Store::AS_GIVEN, false, ERROR_INTCONTROL_SHARE_MODE,
     nullptr},
    {IC_FOUR_DIGIT_YEAR, FIELD(FourDigitYear), Binary, Store::AS_GIVEN, false, 0, nullptr},
    {IC_SEND_KEY_WAIT_IDLE, FIELD(SendKeyWaitIdle), Binary, Store::AS_GIVEN, false, 0, nullptr},
    {IC_SEND_KEY_CONSOLE, FIELD(SendKeyConsoleMode), Binary, Store::AS_GIVEN, false, 0, nullptr},
    {IC_WINDOW_RETRIES, FIELD(WindowRetries), NotNegative, Store::AS_GIVEN, false, 0, nullptr},
    {IC_DIALOG_SYSTEM_MENU, FIELD(DialogSysMenuFlags), NotNegative, Store::AS_GIVEN, false, 0, CloseValueToo},
    {IC_SUPPORT_PAGE, FIELD(SupportPageOption), Binary, Store::AS_GIVEN, false, 0, SupportPageToo},
    {IC_CREATION_FLAGS, FIELD(CreationFlags), Any, Store::AS_GIVEN, false, 0, nullptr},
    {IC_DEFAULT_GUI_FONT, FIELD(DefaultGuiFontFlag), GuiFont, Store::AS_GIVEN, false, 0, nullptr},
    {IC_LINE_TERMINATOR, FIELD(LineTerminator), UpTo<4>, Store::AS_GIVEN, false, 0, nullptr},
    {IC_ACTIVATE_METHOD, FIELD(ActivateMethod), UpTo<5>, Store::AS_GIVEN, false, 0, nullptr},
    {IC_OWN_ACTIVATE_METHOD, FIELD(OwnWindowActivateMethod), OwnActivate, Store::AS_GIVEN, false, 0, nullptr},
    {IC_FILE_BUFFER_SIZE, FIELD(FileBufferSize), BufferSize, Store::AS_GIVEN, false, 0, nullptr},
    {IC_INPUT_IDLE_TIMEOUT, FIELD(InputIdleTimeout), NotNegative, Store::AS_GIVEN, false, 0, nullptr},
    {IC_SCRIPT_VALUE, FIELD(ScriptControlValue), UpTo<2>, Store::AS_GIVEN, false, 0, nullptr},
    {IC_EXECUTE_ERROR_BOX, FIELD(ExecuteErrorMode), UpTo<2>, Store::AS_GIVEN, false, 0, nullptr},
    {IC_FILE_MASK_MODE, FIELD(FileMaskMode), UpTo<2>, Store::AS_GIVEN, false, 0, nullptr},
};
#undef FIELD

// Null sends IntControl on to Serve.
const SettingRequest *FindSettingRequest(int32_t request) {
  for (const SettingRequest &s : SETTING_REQUESTS)
    if (s.request == request) return &s;
  return nullptr;
}

// With a share-mode field holding 1: N1 = 3 stores 3 and answers "1"; N1 = -1 stores nothing and
// answers "1"; N1 = 4 fails with the row's error and writes no answer.
Reply ServeSetting(const SettingRequest &s, const Request &r) {
  int32_t &field = s.field(r.ctx);
  // Copied before the store, since field refers to the context itself and would give the new value
  // afterwards.
  const int32_t previous = field;
  const int32_t n1 = r.n[0];
  switch (s.check(n1)) {
    case Check::FAIL: return Failed(r.ctx, s.error);
    case Check::SET: field = s.store == Store::NON_ZERO ? n1 != 0 : n1; break;
    case Check::KEEP: break;
  }
  // Reached after KEEP as well as after SET; only a failed check skips the extra step.
  if (s.also) s.also(r);
  return s.digit ? Digit(previous) : Number(previous);
}

// ---- requests the host serves ----

// Requests served by the host (or nobody): outside 1 to 101 and this list.
bool HostRequest(int32_t request) {
  // Tested before the settings table and Serve, so a number listed here goes to the host even if
  // one of them had an entry for it. For example, 0, 102, 14 and 95 go to the host, while 13 and
  // 20 are served here.
  if (request < 1 || request > 101) return true;
  switch (request) {
    case 2: case 3: case 6: case 9: case 10: case 11: case 27: case 95: return true;
    default: return request >= 14 && request <= 19;
  }
}

// Hands the request to the first host function named "intcontrol"; 3171 with an empty answer
// when the host has none.
Reply ToHost(const Request &r) {
  const int32_t host = FindHostFunction(r.ctx, "intcontrol");
  if (host >= 0) {
    char number[16];
    snprintf(number, sizeof number, "%d", r.number);
    // The number takes the first of the five text places and P1 to P4 the others. No argument
    // cells are passed, so the call goes out with five text cells, and the host stores its answer
    // straight into r.result through ZelphAnswer. The call's own return value isn't needed: a
    // failure shows in ErrorNumber.
    CallExternalFunction(r.ctx, host, r.result, number, r.p[0], r.p[1], r.p[2], r.p[3], nullptr, 5);
    return Filled();
  }
  SetResultText<char>(r.ctx, r.result, "");
  r.ctx->ErrorNumber = ERROR_INTCONTROL_OPCODE;
  return Filled();
}

// ---- messages and debugging ----

// Shows a box, or logs it and answers as a click of the default button in no-dialog mode.
void ShowBox(BDS *ctx, HWND owner, const char *text, const char *caption) {
  if (ctx->NoDialogMode) ReportMessage(ctx, owner, text, caption, MB_OK | MB_SETFOREGROUND);
  else MessageBoxCappedA(ctx, owner, text, caption, MB_OK | MB_SETFOREGROUND);
}

// Two boxes, one after the other: P1 is the caption and P2 the text of the first, P3 and P4 those
// of the second. With a message box on screen, the second waits until the first is closed.
Reply MessageBoxes(const Request &r) {
  ShowBox(r.ctx, r.ctx->HostWindow, r.p[1], r.p[0]);
  ShowBox(r.ctx, r.ctx->HostWindow, r.p[3], r.p[2]);
  return Number(1);
}

Reply HostFirstFunction(const Request &r) {
  // The host sees operation 0, as CallHost subtracts PARENTSTART. A call that succeeds without an
  // error is turned into ERR_END_STATEMENT; an error the call raised itself is kept.
  if (CallExternalFunction(r.ctx, PARENTSTART, r.result, "", "", "", "", "", nullptr, 5) && !r.ctx->ErrorNumber)
    r.ctx->ErrorNumber = ERR_END_STATEMENT;
  return Filled();
}

// 6666: the string heap over its current size into a new file; "0" when it cannot be written.
Reply DumpHeap(const Request &r) {
  // Without a file name nothing is written and the answer is 1.
  if (!*r.p[1]) return Number(1);
  HANDLE f = CreateFileA(r.p[1], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return Number(0);
  uint64_t left = r.ctx->HeapEnd;
  const uint8_t *at = r.ctx->HeapBase;
  bool ok = true;
  while (ok && left) {
    // WriteFile takes a 32-bit length, so the heap goes out in pieces of at most 1 GiB: 2.5 GiB
    // make two full pieces and one of half a GiB. A short write counts as a failure and ends the
    // loop.
    DWORD chunk = DWORD(left > (1u << 30) ? (1u << 30) : left), wrote = 0;
    ok = WriteFile(f, at, chunk, &wrote, nullptr) && wrote == chunk;
    at += chunk;
    left -= chunk;
  }
  CloseHandle(f);
  return Number(ok ? 1 : 0);
}

// 7777: the used bytes of a binary buffer run as a script in a Call frame.
Reply RunBinaryBuffer(const Request &r) {
  BDS *ctx = r.ctx;
  // The buffer handle is P3; P1 carried the 7777 that led here.
  BinaryBuffer *b = BinBufFromHandle(ctx, LeadingInt(r.p[2]));
  if (!b) {
    ctx->ErrorNumber = ERR_BINARY_HANDLE;
    return Number(1);
  }
  const SIZE_T used = SIZE_T(b->eod);
  // The script runs from a copy with one zeroed byte more than the used size, which terminates it
  // whatever the buffer holds behind its data.
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, used + 1);
  char *text = copy ? static_cast<char *>(GlobalLock(copy)) : nullptr;
  if (!text) {
    if (copy) GlobalFree(copy);
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return Number(1);
  }
  memcpy(text, b->data, used);
  const uint8_t first = uint8_t(text[0]);
  if (first >= 1 && first <= 3) {
    DecodeEncodedScript(ctx, text, used);
    GlobalUnlock(copy);
    GlobalFree(copy);
    return Number(1);
  }
  // CallScriptText is given the handle, not the pointer, so this lock ends first. The copy stays
  // owned here and is freed once the script has returned.
  GlobalUnlock(copy);
  int answer = CallScriptText(ctx, r.result, copy);
  GlobalFree(copy);
  // When the call is refused for nesting too deeply, the answer is 1 instead of the cell as the
  // call left it.
  if (!answer && ctx->ErrorNumber == ERR_STRUCTURES_TOO_DEEP) return Number(1);
  return Filled();
}

// N1 picks the action: the two special numbers first, then 0 to 10 set one debug word to the
// integer in P3. Other numbers change nothing and answer 1.
Reply Debug(const Request &r) {
  const int32_t n1 = r.n[0];
  if (n1 == 6666) return DumpHeap(r);
  if (n1 == 7777) return RunBinaryBuffer(r);
  if (n1 >= 0 && n1 <= 10) r.ctx->DebugWords[n1] = LeadingInt(r.p[2]);
  return Number(1);
}

// ---- windows ----

Reply FindWindowHandle(const Request &r) {
  HWND w = FindWindowDefault(r.ctx, r.p[0]);
  // A window that isn't found is an ordinary answer of 0 here, so the error of the search is
  // dropped.
  if (!w) r.ctx->ErrorNumber = 0;
  return Number(int64_t(intptr_t(w)));
}

Reply PostToWindow(const Request &r) {
  BDS *ctx = r.ctx;
  const int32_t n1 = r.n[0];
  HWND target = n1 == 65535 ? HWND_BROADCAST : HandleOf(n1);
  // 65535 (broadcast) and -1 are not handles IsWindow would accept, so they pass without the test.
  if (n1 != -1 && n1 != 65535 && !IsWindow(target)) return Number(1);
  BOOL posted = PostMessageA(target, UINT(r.n[1]), WPARAM(intptr_t(r.n[2])), LPARAM(intptr_t(r.n[3])));
  // The delay follows a successful post only. The answer is 0 only when PostMessageA itself
  // refuses.
  if (posted && ctx->WinActionDelay > 0) Sleep(DWORD(ctx->WinActionDelay));
  return Number(posted ? 1 : 0);
}

Reply ParentWindow(const Request &r) {
  HWND w = HandleOf(r.n[0]);
  // GetParent gives the owner for an owned top-level window, not just the parent of a child. 0
  // stands for no window as well as for no parent.
  return Number(IsWindow(w) ? int64_t(intptr_t(GetParent(w))) : 0);
}

Reply ClassName(const Request &r) {
  HWND w = HandleOf(r.n[0]);
  char name[1281] = {};
  if (IsWindow(w)) GetClassNameA(w, name, sizeof name);
  // When the text can't be stored, NONE makes IntControl return without writing the cell itself.
  return SetResultText<char>(r.ctx, r.result, name) ? Filled() : Reply{Reply::NONE, 0, nullptr};
}

// State of request 25's child enumeration: the three class names and the answer "0 0 0".
struct ChildClassSearch {
  const char *classes[3];
  // Five characters and the terminator; the marks for the three classes sit at positions 0, 2 and
  // 4.
  char answer[6];
};

Reply ChildClasses(const Request &r) {
  ChildClassSearch search = {{r.p[1], r.p[2], r.p[3]}, "0 0 0"};
  // P1 is the class name of the top-level window, not its title. With P1 empty or no such window,
  // the answer stays "0 0 0".
  HWND top = *r.p[0] ? FindWindowA(r.p[0], nullptr) : nullptr;
  if (top) EnumChildWindows(top, WinEnumChildClasses, reinterpret_cast<LPARAM>(&search));
  return SetResultText<char>(r.ctx, r.result, search.answer) ? Filled() : Reply{Reply::NONE, 0, nullptr};
}

// A TAB-separated list made in two passes over the same enumeration: the first sums the item
// lengths, the second fills a heap block of that sum + 101 bytes. Any delimiter setting is ignored.
struct TabList {
  BDS *ctx;
  bool filling = false;
  size_t total = 0, used = 0, capacity = 0;
  char *out = nullptr;
  // Called for each item in both passes. Items "ab" and "cde" count 3 and 4 in the first, so the
  // total is 7 and the capacity 108; the second writes both with a TAB after each, and
  // BuildTabList cuts the last TAB.
  void Add(const char *item) {
    size_t n = strlen(item);
    if (!filling) {
      total += n + 1;
      return;
    }
    // Windows may appear between the passes. An item that no longer fits with its TAB and
    // terminator is left out instead of running over the block.
    if (used + n + 1 >= capacity) return;
    memcpy(out + used, item, n);
    used += n;
    out[used++] = '\t';
    out[used] = 0;
  }
};

// enumerate is called twice and must add its items through the given list both times. When it
// returns false in the first pass, the answer is an empty text without an error; its return value
// in the second pass is ignored.
template <class Enumerate>
Reply BuildTabList(const Request &r, Enumerate enumerate) {
  TabList list{r.ctx};
  if (!enumerate(list)) return SetResultText<char>(r.ctx, r.result, "") ? Filled() : Reply{Reply::NONE, 0, nullptr};
  // The 101 extra bytes leave room for items that turn up only in the second pass, and keep the
  // block from being empty when there are none.
  list.capacity = list.total + 101;
  list.out = NewResultText<char>(r.ctx, r.result, list.capacity - 1);
  if (!list.out) return Failed(r.ctx, ERR_HEAP_FULL);
  list.out[0] = 0;
  list.filling = true;
  enumerate(list);
  if (list.used && list.out[list.used - 1] == '\t') list.out[--list.used] = 0;
  return Filled();
}

// 1 when the window's process runs natively (not under WOW64); 0 when it does or cannot be asked.
int IsWindowProcess64Bit(HWND window) {
  using Wow64Fn = BOOL(WINAPI *)(HANDLE, PBOOL);
  // Looked up at run time, because an older kernel32 may lack the function; the answer is 0 then.
  auto isWow64 = reinterpret_cast<Wow64Fn>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "IsWow64Process"));
  if (!isWow64) return 0;
  // Stays 0 when the window is already gone; OpenProcess refuses process 0, so the answer is 0
  // then too.
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  HANDLE process = OpenProcess(Os().nt6 ? 0x1000 : PROCESS_QUERY_INFORMATION, FALSE, pid);
  if (!process) return 0;
  BOOL wow = FALSE;
  BOOL ok = isWow64(process, &wow);
  CloseHandle(process);
  // This tests for a native process, not for 64 bits as such: on a 32-bit Windows an ordinary
  // process gives 1 as well.
  return ok && !wow;
}

// Carries the list and the filter into the window callbacks. className is null for a desktop's
// windows, whose callback doesn't test it.
struct WindowListState {
  BDS *ctx;
  TabList *list;
  const char *className;
};

BOOL CALLBACK EnumExplorerWindowsProc(HWND window, LPARAM param) {
  auto *s = reinterpret_cast<WindowListState *>(param);
  char name[64] = {};
  GetClassNameA(window, name, sizeof name);
  // The class name must match exactly, case included. TRUE keeps the enumeration going, as FALSE
  // would end it at the first window of another class.
  if (strcmp(name, s->className) || !IsWindowProcess64Bit(window)) return TRUE;
  char id[24];
  if (MakeWindowId(s->ctx, uint32_t(uintptr_t(window)), id, sizeof id)) s->list->Add(id);
  return TRUE;
}

Reply ExplorerWindows(const Request &r) {
  // 1 selects the first class; every other value, 0 included, selects the second.
  const char *cls = r.n[0] == 1 ? "CabinetWClass" : "ExploreWClass";
  return BuildTabList(r, [&](TabList &list) {
    WindowListState s{r.ctx, &list, cls};
    EnumWindows(EnumExplorerWindowsProc, reinterpret_cast<LPARAM>(&s));
    // The result of EnumWindows is not passed on, so a failed enumeration shows as a shorter or
    // empty list.
    return true;
  });
}

BOOL CALLBACK EnumDesktopsProc(LPSTR name, LPARAM param) {
  reinterpret_cast<TabList *>(param)->Add(name);
  return TRUE;
}

BOOL CALLBACK EnumDesktopWindowsProc(HWND window, LPARAM param) {
  auto *s = reinterpret_cast<WindowListState *>(param);
  char id[24];
  if (MakeWindowId(s->ctx, uint32_t(uintptr_t(window)), id, sizeof id)) s->list->Add(id);
  return TRUE;
}

// Two lists in one request: with P1 empty the names of the desktops in this process's window
// station, otherwise the ids of the windows on the desktop named by P1. A desktop that can't be
// opened gives an empty text and no error.
Reply Desktops(const Request &r) {
  if (!Os().nt) return SetResultText<char>(r.ctx, r.result, "") ? Filled() : Reply{Reply::NONE, 0, nullptr};
  if (!*r.p[0]) {
    return BuildTabList(r, [&](TabList &list) {
      return EnumDesktopsA(GetProcessWindowStation(), EnumDesktopsProc, reinterpret_cast<LPARAM>(&list)) != FALSE;
    });
  }
  HDESK desk = OpenDesktopA(r.p[0], 0, FALSE, DESKTOP_ENUMERATE);
  if (!desk) return SetResultText<char>(r.ctx, r.result, "") ? Filled() : Reply{Reply::NONE, 0, nullptr};
  // The reply is held back so that the desktop stays open through both passes and is closed before
  // returning.
  Reply reply = BuildTabList(r, [&](TabList &list) {
    WindowListState s{r.ctx, &list, nullptr};
    EnumDesktopWindows(desk, EnumDesktopWindowsProc, reinterpret_cast<LPARAM>(&s));
    return true;
  });
  CloseDesktop(desk);
  return reply;
}

// 59 and 60: WM_SETTINGCHANGE or WM_DEVMODECHANGE with a text, waiting at most 5 s per window.
Reply BroadcastChange(const Request &r, UINT message) {
  const int32_t n1 = r.n[0];
  // A device-mode change must name the device in P2; a setting change may go out with an empty
  // text.
  if (message == WM_DEVMODECHANGE && !*r.p[1]) return Failed(r.ctx, ERROR_INTCONTROL_DEVICE_NAME);
  HWND target = n1 == -1 ? HWND_BROADCAST : HandleOf(n1);
  if (n1 != -1 && !IsWindow(target)) return Failed(r.ctx, ERR_TERMINATEAPP_WINDOW);
  DWORD_PTR answer = 0;
  // The message carries a pointer to the request's text, which is why it is sent and not posted:
  // the text must outlive the delivery. A broadcast can take far longer than 5 s in all, since the
  // limit applies window by window; hung windows are given up early.
  LRESULT sent = SendMessageTimeoutA(target, message, 0, reinterpret_cast<LPARAM>(r.p[1]), SMTO_ABORTIFHUNG, 5000,
                                     &answer);
  return Number(sent ? int64_t(answer) : 0);
}

// ---- files and memory ----

// 30: the file moved (or deleted, without a target) when the system restarts.
Reply MoveAtRestart(const Request &r) {
  BDS *ctx = r.ctx;
  std::wstring name = AnsiToWide(ctx, r.p[0]);
  wchar_t source[MAX_PATH + 1] = {};
  if (LocateFileW(ctx, source, name.c_str(), MAX_PATH + 1, 0) == LOCATE_NOT_FOUND) {
    // The error of the search is replaced by the request's own, so the script sees one number for
    // a source that wasn't found.
    ctx->ErrorNumber = 0;
    return Failed(ctx, ERROR_INTCONTROL_SOURCE_NOT_FOUND);
  }
  LongPathBuffer mask, target;
  // Left null without a target, which makes MoveFileExW delete the file at the restart.
  const wchar_t *to = nullptr;
  if (*r.p[1]) {
    std::wstring wideTarget = AnsiToWide(ctx, r.p[1]);
    if (!PrepareTargetMask(ctx, wideTarget.c_str(), &mask) || !MapNameToMask(ctx, source, mask.text, &target)) {
      ctx->ErrorNumber = 0;
      return Failed(ctx, ERROR_INTCONTROL_TARGET_SPEC);
    }
    to = target.text;
    // Compares the first letter of both full paths, ignoring case: a move put off to the restart
    // can't copy the file to another volume.
    if (towupper(to[0]) != towupper(source[0])) return Failed(ctx, ERROR_INTCONTROL_OTHER_DRIVE);
    WIN32_FILE_ATTRIBUTE_DATA facts = {};
    ULARGE_INTEGER freeBytes = {};
    wchar_t root[4] = {to[0], L':', L'\\', 0};
    // The space test counts only when both queries succeed; otherwise the move is tried anyway.
    // The size is put together from two halves: high 1 and low 0 make 4294967296 bytes.
    if (GetFileAttributesExW(source, GetFileExInfoStandard, &facts) &&
        GetDiskFreeSpaceExW(root, &freeBytes, nullptr, nullptr) &&
        freeBytes.QuadPart < (uint64_t(facts.nFileSizeHigh) << 32 | facts.nFileSizeLow))
      return Failed(ctx, ERR_MOVE_SPACE);
  }
  if (MoveFileExW(source, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_DELAY_UNTIL_REBOOT)) return Number(1);
  // Where the system lacks MoveFileExW, the file is moved at once and the answer is 2, so a script
  // can tell this from 1, a move at the restart. A deletion has no such fallback and answers 0.
  if (GetLastError() != ERROR_CALL_NOT_IMPLEMENTED || !to) return Number(0);
  return Number(FileCopy(ctx, KeywordId("filemove"), source, to, 0) ? 2 : 0);
}

// 32: a guarded read or write of 1, 2, 4 or 8 bytes at an address.
Reply Memory(const Request &r) {
  BDS *ctx = r.ctx;
  char head[30] = {};
  lstrcpynA(head, r.p[0], sizeof head);
  // The address is read in decimal from up to 29 characters of P1, not from N1, which holds only
  // 32 bits.
  void *at = reinterpret_cast<void *>(uintptr_t(DecimalToUInt64(head)));
  struct Width {
    const char *name;
    size_t size;
  } const widths[] = {{"BYTE", 1}, {"WORD", 2}, {"LONG", 4}, {"LONG64", 8}, {"LONG_PTR", 8}};
  size_t size = 0;
  for (const Width &w : widths)
    if (!lstrcmpiA(r.p[1], w.name)) size = w.size;
  if (!size) return Failed(ctx, ERROR_INTCONTROL_DATA_TYPE);
  if (r.n[2] == 0) {
    // Both probes return nonzero for memory that can't be used. The null test comes first, so
    // address 0 is refused without a probe.
    if (!at || ProbeReadable(at, size)) return Failed(ctx, ERROR_INTCONTROL_READ);
    int64_t value = 0;
    switch (size) {
      // Signedness differs by type: a byte of 0xFF reads as -1, while a word of 0xFFFF reads as
      // 65535.
      case 1: value = *static_cast<volatile int8_t *>(at); break;
      case 2: value = *static_cast<volatile uint16_t *>(at); break;
      case 4: value = *static_cast<volatile int32_t *>(at); break;
      default: value = *static_cast<volatile int64_t *>(at); break;
    }
    return Number(value);
  }
  if (r.n[2] != 1) return Failed(ctx, ERROR_INTCONTROL_OPERATION);
  if (!at || ProbeWritable(at, size)) return Failed(ctx, ERROR_INTCONTROL_WRITE);
  switch (size) {
    case 1: *static_cast<volatile uint8_t *>(at) = uint8_t(r.n[3]); break;
    case 2: *static_cast<volatile uint16_t *>(at) = uint16_t(r.n[3]); break;
    case 4: *static_cast<volatile int32_t *>(at) = r.n[3]; break;
    // Eight bytes need the full text of P4, since N4 holds only 32 bits; the narrower writes keep
    // the low bits of N4, so 257 stores 1 in a byte.
    default: *static_cast<volatile int64_t *>(at) = LeadingInt64(r.p[3]); break;
  }
  return Number(1);
}

// 34: a system error text, the custom error text or one of the library's messages.
Reply MessageText(const Request &r) {
  char text[SCRATCH_TEXT] = {};
  const int32_t n1 = r.n[0];
  if (r.n[1] == 1) {
    // N1 = -1 asks for the calling thread's last error. It is read before FormatMessageA, which
    // may change it.
    DWORD code = n1 == -1 ? GetLastError() : DWORD(n1);
    // System messages may contain inserts such as %1; as no values are passed for them, they must
    // be left as they stand.
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                   nullptr);
  } else if (n1 == -1) {
    // The text a host or extender function handed over with its last error; ClearErrorTexts
    // empties it when the next such function is called.
    lstrcpynA(text, r.ctx->ExtenderErrorText, sizeof text);
  } else {
    LoadMyString(r.ctx, uint32_t(n1), text, sizeof text);
  }
  return SetResultText<char>(r.ctx, r.result, text) ? Filled() : Reply{Reply::NONE, 0, nullptr};
}

Reply BufferAddress(const Request &r) {
  const int32_t h = r.n[0];
  // The range is checked before the handle is turned into an index, so a number that is no buffer
  // handle answers 0 without an error.
  if (h < BINARY_HANDLE_BASE || h >= BINARY_HANDLE_BASE + BINARY_BUFFER_COUNT) return Number(0);
  const BinaryBuffer &b = r.ctx->BinaryBuffers[h - BINARY_HANDLE_BASE];
  // The address is a snapshot: it no longer holds once the buffer is freed.
  return Number(b.memory ? int64_t(uintptr_t(b.data)) : 0);
}

// Echoes the handle when a file slot has it, else answers 0.
Reply FileSlotHandle(const Request &r) { return Number(FindFileSlot(r.ctx, r.n[0]) >= 0 ? r.n[0] : 0); }

Reply StructureFacts(const Request &r) {
  BDS *ctx = r.ctx;
  if (r.n[1] != 1 && r.n[1] != 2) {
    // An unknown question both raises an error and answers 0; a bad handle further down writes no
    // answer.
    ctx->ErrorNumber = ERR_BAD_REQUEST;
    return Number(0);
  }
  int slot = DllStructSlotFromHandle(ctx, r.n[0]);
  if (slot < 0) return Reply{Reply::NONE, 0, nullptr};
  const DllStructSlot *s = ctx->DllStructs[slot];
  if (r.n[1] == 1) return Number(s->size);
  // The structure's bytes live in a binary buffer of their own, and storage is that buffer's
  // handle.
  BinaryBuffer *b = BinBufFromHandle(ctx, s->storage);
  return b ? Number(int64_t(uintptr_t(b->data))) : Reply{Reply::NONE, 0, nullptr};
}

// 90: the largest heap block below 65535 bytes, found by bisection from 32768.
Reply LargestHeapBlock(const Request &r) {
  BDS *ctx = r.ctx;
  const char fill = r.p[0][0];
  // low is the largest size that succeeded (0 at first), high the smallest known to fail or the
  // upper limit. If 32768 fits, 49151 is tried next; if that fails, 40959. The loop ends when the
  // two are neighbours, so low is the answer.
  uint64_t low = 0, high = 65535, trial = 32768;
  while (high - low > 1) {
    uint64_t at = VMalloc(ctx, trial);
    if (at) {
      // Each trial block is filled with the first character of P1, or with zeros when P1 is empty,
      // and then freed, so the next trial finds the same room.
      memset(HeapText(ctx, at), fill, trial);
      VFree(ctx, at);
      low = trial;
    } else {
      high = trial;
    }
    trial = (low + high) / 2;
  }
  // Refused trials are part of the search, so no error may remain from them.
  ctx->ErrorNumber = 0;
  return Number(int64_t(low));
}

// 92: the thread's WOW64 file-system redirection.
Reply Redirection(const Request &r) {
  using DisableFn = BOOL(WINAPI *)(PVOID *);
  using RevertFn = BOOL(WINAPI *)(PVOID);
  HMODULE k = GetModuleHandleA("kernel32.dll");
  auto disable = reinterpret_cast<DisableFn>(GetProcAddress(k, "Wow64DisableWow64FsRedirection"));
  auto revert = reinterpret_cast<RevertFn>(GetProcAddress(k, "Wow64RevertWow64FsRedirection"));
  // -1 also when the process doesn't run under WOW64, where there is no redirection to switch.
  if (!Os().wow64 || !disable || !revert) return Number(-1);
  if (!lstrcmpiA(r.p[0], "Disable")) {
    PVOID old = nullptr;
    // The script has to keep this answer: "Revert" takes it back as N2 and hands it to the system.
    return Number(disable(&old) ? int64_t(intptr_t(old)) : -1);
  }
  if (!lstrcmpiA(r.p[0], "Revert")) return Number(revert(reinterpret_cast<PVOID>(intptr_t(r.n[1]))));
  return Number(-1);
}

// ---- the system: time, session and power ----

Reply SetTime(const Request &r) {
  BDS *ctx = r.ctx;
  int32_t f[6];
  if (!ParseYMDHMS(r.p[0], f, YMD_CHECK_FULL, 1)) return Failed(ctx, ERROR_INTCONTROL_DATE);
  SystemActionCalls &calls = SystemActions();
  // The privilege is asked for only after the date has proved valid, so a malformed date changes
  // nothing in the process.
  if (Os().nt && !calls.enablePrivilege(ctx, "SeSystemtimePrivilege")) return Failed(ctx, ERROR_INTCONTROL_PRIVILEGE);
  SYSTEMTIME t = {};
  t.wYear = WORD(f[0]), t.wMonth = WORD(f[1]), t.wDay = WORD(f[2]);
  t.wHour = WORD(f[3]), t.wMinute = WORD(f[4]), t.wSecond = WORD(f[5]);
  // Set twice: the first call may cross a daylight-saving boundary and shift the hour.
  calls.setLocalTime(&t);
  // Only the second call decides the answer.
  return Number(calls.setLocalTime(&t) ? 1 : 0);
}

// Raises both the terminate and the stop flag; WaitKeysUp, for one, watches the first to leave its
// loop.
void StopAfterSessionEnd(BDS *ctx) {
  ctx->StopCode = 0;
  ctx->TerminateFlag = 1;
  ctx->StopRequested = 1;
}

// 66 to 68: log off, restart or shut down; the script stops when the system accepts.
Reply EndSession(const Request &r, UINT how) {
  BDS *ctx = r.ctx;
  SystemActionCalls &calls = SystemActions();
  // Logging off is the one action that needs no privilege.
  if (how != EWX_LOGOFF && Os().nt && !calls.enablePrivilege(ctx, "SeShutdownPrivilege"))
    return Failed(ctx, ERROR_INTCONTROL_SECURITY);
  UINT flags = how;
  if (r.n[1]) flags |= EWX_FORCE;
  // N3 of 0 or 2 also switches the power off; 1 shuts down without it. With N2 = 1 and N3 = 0 the
  // flags are EWX_SHUTDOWN 1, EWX_FORCE 4 and EWX_POWEROFF 8, together 13.
  if (how == EWX_SHUTDOWN && (r.n[2] == 0 || r.n[2] == 2)) flags |= EWX_POWEROFF;
  if (calls.exitWindows(flags, 0x80040001)) StopAfterSessionEnd(ctx);
  // 0 whether or not the system accepted; acceptance shows only in the script being stopped.
  return Number(0);
}

Reply Suspend(const Request &r) {
  SystemActionCalls &calls = SystemActions();
  if (Os().nt && !calls.enablePrivilege(r.ctx, "SeShutdownPrivilege")) return Failed(r.ctx, ERROR_INTCONTROL_PRIVILEGE);
  return Number(calls.setSystemPowerState(r.n[0] != 0, r.n[1] != 0) ? 1 : 0);
}

// ---- the run ----

Reply WaitKeysUp(const Request &r) {
  for (;;) {
    bool down = false;
    // Only the high bit means that the key is down now. The range includes the mouse buttons, so a
    // held button keeps the request waiting too.
    for (int key = 1; key < 256 && !down; ++key) down = GetAsyncKeyState(key) & 0x8000;
    if (!down || r.ctx->TerminateFlag) break;
    MSG m;
    // Handles messages for 250 ms before the next look at the keys, so that the program's windows
    // stay responsive. The unsigned difference stays right when the tick count wraps to 0.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 250;) {
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&m);
        DispatchMessageA(&m);
      }
      Sleep(20);
    }
  }
  return Number(1);
}

// Seeds the generator Random draws from: a value of 0 or more as it is, -1 from the clock.
void SeedRuntimeRandom(int32_t value) {
  if (value >= 0) {
    // The same value gives the same sequence again, which makes a script's random numbers
    // repeatable. Values below -1 leave the generator as it is.
    srand(unsigned(value));
    return;
  }
  if (value == -1) SeedRandomFromClock();
}

bool UdfRunning(const BDS *ctx) { return ctx->CurrentUdf != NO_UDF || ctx->UdfCallDepth > 0; }

// 78: one function by name (N1 = 1), else all of them; the removal's result or the number of body
// copies freed. Refused while a native callback runs.
Reply RemoveFunctions(const Request &r) {
  BDS *ctx = r.ctx;
  if (ctx->NativeCallbackCount) {
    ctx->ErrorNumber = ERROR_INTCONTROL_UDF_RUNNING;
    return Number(1);
  }
  if (r.n[0] == 1) return Number(RemoveUserFunction(ctx, r.p[1]));
  if (UdfRunning(ctx)) {
    ctx->ErrorNumber = ERROR_INTCONTROL_UDF_RUNNING;
    return Number(1);
  }
  // Counted before the functions are freed, since the bodies are gone afterwards. Records without
  // a body don't count.
  int64_t freed = 0;
  for (int i = 0; i < ctx->UdfCount && i < UDF_MAX; ++i)
    if (UdfRecord *u = UserFunctionRecord(ctx, i); u && u->body) ++freed;
  FreeUserFunctions(ctx);
  ctx->CurrentUdf = NO_UDF;
  return Number(freed);
}

// Stores a handler mode (0-3) with the function's name for mode 3; the previous mode.
Reply HandlerMode(const Request &r, int32_t *mode, char *name) {
  int32_t previous = *mode;
  // A mode outside 0 to 3 only reads the setting, yet N2 = 1 still frees the further error
  // information.
  if (r.n[0] >= 0 && r.n[0] <= 3) *mode = r.n[0];
  if (r.n[1] == 1) FreeMoreErrorInfo(r.ctx);
  // At most 30 characters of the name are kept.
  if (r.n[0] == 3) lstrcpynA(name, r.p[2], 31);
  return Number(previous);
}

Reply ListDelimiter(const Request &r) {
  BDS *ctx = r.ctx;
  char previous[2] = {ctx->ListDelimiterA, 0};
  // The old delimiter is stored as the answer before anything is changed, so a text that is too
  // long still returns it along with the error, and an empty P1 is a pure query.
  if (!SetResultText<char>(ctx, r.result, previous)) return Reply{Reply::NONE, 0, nullptr};
  size_t length = strlen(r.p[0]);
  if (length > 1) {
    ctx->ErrorNumber = ERROR_INTCONTROL_DELIMITER;
  } else if (length == 1) {
    wchar_t wide = 0;
    // When the code page can't convert the single byte, for instance because it is the lead byte
    // of a pair, its numeric value serves as the wide character. Both forms are set together and
    // must stay in step.
    if (MultiByteToWideChar(ctx->CodePage, 0, r.p[0], 1, &wide, 1) != 1) wide = wchar_t(uint8_t(r.p[0][0]));
    ctx->ListDelimiterA = r.p[0][0];
    ctx->ListDelimiterW = wide;
  }
  return Filled();
}

Reply VariableText(const Request &r) {
  char text[SCRATCH_TEXT] = {};
  GetVarAsText(r.ctx, r.p[0], text, sizeof text);
  return SetResultText<char>(r.ctx, r.result, text) ? Filled() : Reply{Reply::NONE, 0, nullptr};
}

// 71: the trace dumps need trace output, which is on only with a trace mode and file.
Reply TraceDumps(const Request &r) {
  BDS *ctx = r.ctx;
  const bool tracing = TraceWritesNow(ctx);
  switch (r.n[0]) {
    case 1: return Number(tracing ? DumpFunctionTable(ctx, 0) : 0);
    case 3: return Number(tracing ? DumpVariableTable(ctx, 0) : 0);
    // Switches one option bit and works without tracing, unlike the two dumps; N2 other than 0 or
    // 1 changes nothing and answers 0.
    case 2:
      if (r.n[1] == 1) ctx->TraceOptions |= 4;
      else if (r.n[1] == 0) ctx->TraceOptions &= ~4u;
      else return Number(0);
      return Number(1);
    default: return Number(0);
  }
}

Reply InternalInfo(const Request &r) {
  if (r.n[0] < 0) return Failed(r.ctx, ERROR_INTERNAL_INFO_REQUEST);
  // A cell of its own, because only the outcome shows whether the answer is a text or a number. A
  // text is handed over by copying the whole cell, so it must not be freed here.
  resultants list = {};
  int64_t answer = InternalInfoText(r.ctx, &list, uint32_t(r.n[0]), uint32_t(r.n[1]), 0);
  if (r.ctx->ErrorNumber) return Reply{Reply::NONE, 0, nullptr};
  if (list.type & TF_ANSI) {
    *r.result = list;
    return Filled();
  }
  return Number(answer);
}

Reply CodeSigning(const Request &r) {
  BDS *ctx = r.ctx;
  char thumbprint[CERT_THUMBPRINT_TEXT] = {};
  int64_t answer = 0;
  switch (r.n[0]) {
    case 0: answer = SignFileWizard(ctx, r.p[1]); break;
    case 1: answer = FindFileSignerCertificate(ctx, r.p[1], thumbprint, sizeof thumbprint); break;
    case 2: answer = SetCertificateProperty(ctx, r.p[1], r.p[2]); break;
    case 3:
      if (!Os().nt62) {
        ctx->ErrorNumber = ERR_NOT_SUPPORTED_ON_PLATFORM;
        return Number(0);
      }
      answer = SignFileSignerEx2(ctx, r.p[1]);
      break;
    default: ctx->ErrorNumber = ERR_BAD_REQUEST; return Number(0);
  }
  // Gives a failure without an error number a general one, so that an answer of 0 never stands
  // alone.
  if (!answer && !ctx->ErrorNumber) ctx->ErrorNumber = ERR_FUNCTION_FAILED;
  // Finding the certificate answers its thumbprint; the other operations answer their number.
  if (r.n[0] == 1 && answer) return SetResultText<char>(ctx, r.result, thumbprint) ? Filled() : Reply{Reply::NONE, 0, nullptr};
  return Number(answer);
}

// Reached only by numbers that neither HostRequest nor the settings table claimed. A number
// without a case answers 1 and raises no error.
Reply Serve(const Request &r) {
  BDS *ctx = r.ctx;
  const int32_t n1 = r.n[0], n2 = r.n[1];
  switch (r.number) {
    case IC_MESSAGE_BOXES: return MessageBoxes(r);
    case IC_HOST_FIRST_FUNCTION: return HostFirstFunction(r);
    case IC_DEBUG: return Debug(r);
    case IC_SCRIPT_WINDOW: return Number(int64_t(uint32_t(uintptr_t(ctx->ScriptWindow))));
    case IC_FIND_WINDOW: return FindWindowHandle(r);
    case IC_SEND_MESSAGE: {
      int32_t answer = SendMessageA(ctx, r.p[0], n2, r.n[2], r.p[3]);
      // 0 is a legitimate answer of a window, so the error number decides whether the send failed.
      return ctx->ErrorNumber ? Reply{Reply::NONE, 0, nullptr} : Number(answer);
    }
    case IC_POST_MESSAGE: return PostToWindow(r);
    case IC_PARENT_WINDOW: return ParentWindow(r);
    case IC_CHILD_CLASSES: return ChildClasses(r);
    case IC_RELOAD_LANGUAGE: {
      char ignored[4];
      LoadMyString(ctx, 0, ignored, sizeof ignored);
      return Number(1);
    }
    case IC_DIALOG_FONT: {
      int32_t previous = ctx->DialogFontMode;
      // Mode 2 needs the newer shell; without it 2 falls back to 1, like any other nonzero number.
      ctx->DialogFontMode = n1 == 2 && Os().newShell ? 2 : n1 != 0;
      return Digit(previous);
    }
    case IC_LIST_DELIMITER: return ListDelimiter(r);
    case IC_MOVE_AT_RESTART: return MoveAtRestart(r);
    case IC_EXPLORER_WINDOWS: return ExplorerWindows(r);
    case IC_MEMORY: return Memory(r);
    case IC_MESSAGE_TEXT: return MessageText(r);
    case IC_SEND_KEY_DELAY: {
      int32_t previous = ctx->SendKeyDelay;
      // The two delays are set independently and a negative number leaves its own alone; the
      // answer is the previous key delay only.
      if (n1 >= 0) ctx->SendKeyDelay = n1;
      if (n2 >= 0) ctx->MouseClickDelay = n2;
      return Number(previous);
    }
    case IC_WAIT_READY: return Number(WinWaitReadyW(ctx, AnsiToWide(ctx, r.p[0]).c_str(), n2));
    case IC_BUFFER_ADDRESS: return BufferAddress(r);
    case IC_CLASS_NAME: return ClassName(r);
    case IC_TERMINATE_BY_TITLE: return Number(TerminateAppA(ctx, r.p[0], 0, 0));
    case IC_TERMINATE_BY_MODULE: return Number(TerminateAppA(ctx, r.p[0], 1, 0));
    // The third argument selects how the program is found: 0 and 1 are taken by the two cases
    // above, so N2 = 0 arrives as 2.
    case IC_TERMINATE_APP: return Number(TerminateAppA(ctx, r.p[0], n2 + 2, r.n[2]));
    case IC_WINDOW_ON_TOP: return Number(WindowOnTopW(ctx, AnsiToWide(ctx, r.p[0]).c_str(), n2, 1));
    case IC_SCREEN_SAVER_RUNNING:
      if (n1 != 0 && n1 != 1) return Number(0);
      return Number(SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, UINT(n1), nullptr, 0));
    case IC_SET_TIME: return SetTime(r);
    case IC_SETTING_CHANGE: return BroadcastChange(r, WM_SETTINGCHANGE);
    case IC_DEVICE_MODE_CHANGE: return BroadcastChange(r, WM_DEVMODECHANGE);
    case IC_ASK_TEXT_BOX_PLACEMENT:
      for (int i = 0; i < 4; ++i) ctx->AskTextBoxPlacement[i] = r.n[i];
      return Number(1);
    case IC_RUN_EXIT_CODE: return Number(ctx->RunExitCode);
    case IC_LOG_OFF: return EndSession(r, EWX_LOGOFF);
    case IC_REBOOT: return EndSession(r, EWX_REBOOT);
    case IC_SHUT_DOWN: return EndSession(r, EWX_SHUTDOWN);
    case IC_SUSPEND: return Suspend(r);
    case IC_WAIT_DELAYS: {
      // N2 picks the delay once, and the reference lets the reading and the storing act on the
      // same one. PostToWindow sleeps for the first after each message it posts.
      int32_t &delay = n2 == 1 ? ctx->WinActionDelay : ctx->WinWaitDelay;
      int32_t previous = delay;
      if (n1 >= 0) delay = n1;
      return Number(previous);
    }
    case IC_TRACE_DUMPS: return TraceDumps(r);
    case IC_CANCEL_HANDLER: return HandlerMode(r, &ctx->CancelHandlerMode, ctx->CancelHandlerName);
    // While this mode isn't 0, CallOutcome shows no report for an extender's ordinary error and
    // leaves it to the script's handler.
    case IC_ERROR_HANDLER: return HandlerMode(r, &ctx->ErrorHandlerMode, ctx->ErrorHandlerName);
    case IC_LAST_DIALOG_POSITION: return Number(n1 == 1 ? ctx->LastDialogX : n1 == 2 ? ctx->LastDialogY : -1);
    case IC_COMPUTER_NAME: {
      int32_t answer = ComputerNameSetW(ctx, AnsiToWide(ctx, r.p[0]).c_str(), 0);
      // Success or failure is told by the answer alone; the error number is dropped.
      ctx->ErrorNumber = 0;
      return Number(answer);
    }
    case IC_INTERNAL_INFO: return InternalInfo(r);
    case IC_FREE_CALLBACKS: {
      // -1 with 1842 while a DllCall that was handed a callback runs; the answer text stays.
      const int freed = FreeDllCallbacksOnRequest(ctx);
      return Number(freed < 0 ? 1 : freed);
    }
    case IC_ICON_REPLACE: return Number(IconReplace(ctx, r.p[0], r.p[1], r.n[2], r.n[3]));
    case IC_ERROR_EVENT:
      ErrorEvent(ctx, n1, n2, r.p[2]);
      return Number(1);
    case IC_REMOVE_FUNCTIONS: return RemoveFunctions(r);
    case IC_WAIT_KEYS_UP: return WaitKeysUp(r);
    case IC_SEED_RANDOM:
    case IC_SEED_RANDOM_2: SeedRuntimeRandom(n1); return Number(1);
    case IC_OBSOLETE: return Failed(ctx, ERROR_INTCONTROL_OBSOLETE);
    case IC_DESKTOPS: return Desktops(r);
    case IC_USE_SEND_INPUT:
      // Switching on needs a system that supports it and is otherwise ignored; switching off
      // always works. The answer is 1 in each case, so it doesn't tell which.
      if (n1 == 1 && !Os().win95 && Os().newShell) ctx->UseSendInput = 1;
      else if (n1 == 0) ctx->UseSendInput = 0;
      return Number(1);
    case IC_VARIABLE_TEXT: return VariableText(r);
    case IC_LARGEST_HEAP_BLOCK: return LargestHeapBlock(r);
    case IC_REDIRECTION: return Redirection(r);
    case IC_CODE_SIGNING: return CodeSigning(r);
    case IC_FILE_SLOT: return FileSlotHandle(r);
    case IC_FREE_STRUCTURES: return Number(FreeAllDllStructs(ctx));
    case IC_STRUCTURE_FACTS: return StructureFacts(r);
    case IC_REMOVE_EXTENDER:
      return Number(RemoveExtender(ctx, r.p[0]));
    case IC_DEFAULT_MAP_SIZE: return Number(SetDefaultMapSize(ctx, n1));
    default: return Number(1);   // 101
  }
}

}  // namespace

// Marks in the answer which of the three wanted classes occur among the children: '2' for a
// visible window, '1' for a hidden one. With "Edit", an empty name and "Button", a visible Edit
// and a hidden Button, "0 0 0" becomes "2 0 1". If a class occurs more than once, the last window
// seen decides.
extern "C" BOOL CALLBACK WinEnumChildClasses(HWND window, LPARAM param) {
  auto *s = reinterpret_cast<ChildClassSearch *>(param);
  char name[1281] = {};
  GetClassNameA(window, name, sizeof name);
  const char mark = IsWindowVisible(window) ? '2' : '1';
  for (int i = 0; i < 3; ++i)
    if (s->classes[i] && *s->classes[i] && !strcmp(name, s->classes[i])) s->answer[2 * i] = mark;
  return TRUE;
}

// The entry point. Null texts become empty ones and each text is also read as an integer, so a
// handler may use either form without a test. The result cell is written either by the handler
// (FILLED) or in the switch below, never in both places; after NONE it stays as it was.
void IntControl(BDS *ctx, resultants *result, int32_t request, const char *p1, const char *p2, const char *p3,
                const char *p4) {
  Request r{ctx, result, request, {p1 ? p1 : "", p2 ? p2 : "", p3 ? p3 : "", p4 ? p4 : ""}, {}};
  for (int i = 0; i < 4; ++i) r.n[i] = LeadingInt(r.p[i]);
  if (HostRequest(request)) {
    ToHost(r);
    return;
  }
  const SettingRequest *setting = FindSettingRequest(request);
  Reply reply = setting ? ServeSetting(*setting, r) : Serve(r);
  // Errors after which the answer is still set (1606, 1665, 1809, 3023 and the like) stay.
  const uint16_t error = ctx->ErrorNumber;
  // Holds the longest 64-bit number, 20 characters with its sign, and the terminator.
  char text[24];
  switch (reply.kind) {
    case Reply::NONE:
    case Reply::FILLED: return;
    case Reply::TEXT: SetResultText<char>(ctx, result, reply.text); break;
    case Reply::DIGIT:
      text[0] = char('0' + reply.number);
      text[1] = 0;
      SetResultText<char>(ctx, result, text);
      break;
    case Reply::NUMBER:
      snprintf(text, sizeof text, "%lld", static_cast<long long>(reply.number));
      SetResultText<char>(ctx, result, text);
      break;
  }
  // Puts the handler's error back if storing the answer cleared it; a new error raised by the
  // storing takes precedence.
  if (error && !ctx->ErrorNumber) ctx->ErrorNumber = error;
}
