// A host of our own for DLLServices: loads KVRUN64I.dll as any host does, runs scripts through
// ProcessDaBatBuffer with a callback that records the hook events, and calls each request, between
// runs and from a host function while a script runs.
#include <gtest/gtest.h>
#include <windows.h>
#include <zlib.h>
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "engine/keyword_entry.h"
#include "engine/values.h"
#include "host/request_numbers.h"
#include "tests/tools/dll_host.h"

namespace {

using AnswerFn = int32_t (*)(int32_t, int64_t, void *, StoredValue *);
using UncompressFn = int32_t (*)(void *, uint32_t, uint32_t);

// Drives the DLL through its services entry as a host program does and checks the answers. Run
// hands a script to the DLL together with Callback and g_table; Callback runs g_probe for op 0,
// gives the version text for op 1 and records other ops in g_events. A test sets g_probe before
// Run when its requests must come from inside a running script, and otherwise calls Ask directly.
// Callback is a plain function with no link to the test object, so the two share globals, which
// SetUp clears before it opens the host context.
KeywordEntry Entry(uint32_t index, const char *name, uint8_t required, uint64_t signature) {
  KeywordEntry e = {};
  // The two records get ids 1000 and 1001, but Callback tells them apart by op 0 and 1, so a new
  // record needs its own branch there as well as a place in g_table.
  e.id = 1000 + index;
  e.kind = 2;
  e.signature = signature;
  e.required = required;
  e.nameLength = uint16_t(strlen(name));
  // lstrcpynA cuts the text to the field and terminates it, while nameLength above counts the
  // whole name, so a name has to fit the field for the two to agree.
  lstrcpynA(e.name, name, sizeof e.name);
  return e;
}

// Record 0: "hostprobe" runs the test's probe while the script runs; record 1 answers Version.
KeywordEntry g_table[] = {Entry(0, "hostprobe", 0, 0), Entry(1, "hostversion", 0, 0), KeywordEntry{}};

// One hook call as Callback saw it: the event number, and the text of the first argument cell, or
// an empty text if that cell holds none.
struct HookEvent {
  int32_t op;
  std::string first;
};
std::vector<HookEvent> g_events;
// Called by Callback for op 0, that is, while the statement that used hostprobe is still being
// executed. An empty function is skipped, so scripts may call hostprobe without a probe.
std::function<void()> g_probe;

// For the two table functions the value goes back through the answer function with the services
// pointer. Hook events return 0 before that point and give no answer.
int32_t __cdecl Callback(HWND, HINSTANCE, uint32_t, int32_t op, void *answer, void *services, void *, void *block,
                         uint32_t count, void *) {
  auto ans = reinterpret_cast<AnswerFn>(answer);
  StoredValue v = {};
  v.type = TF_INT;
  if (op == 0) {
    if (g_probe) g_probe();
    v.i = 1;
  } else if (op == 1) {
    v.type = TF_ANSI;
    // A string literal keeps its address valid after this call returns, which a local buffer would
    // not.
    v.ansi = reinterpret_cast<uint64_t>("services host 2.0");
  } else {
    auto *cells = static_cast<StoredValue *>(block);
    // The cell block, its count, the ANSI flag and the address are tested in that order, so an
    // event without cells, or with a first cell of another type, is recorded with an empty text.
    std::string first = cells && count && (cells[0].type & TF_ANSI) && cells[0].ansi
                            ? reinterpret_cast<const char *>(cells[0].ansi) : "";
    g_events.push_back({op, first});
    return 0;
  }
  if (ans) ans(0, 0, services, &v);
  return 0;
}

class ServicesHost : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The uncompress export is looked up once for the whole suite. The request tests reach the DLL
    // through host instead.
    uncompressExport = dll_host::Export<UncompressFn>("UncompressBuffer");
    ASSERT_TRUE(uncompressExport);
  }
  void SetUp() override {
    g_events.clear();
    g_probe = nullptr;
    host.Open("hostsvc");
  }
  void TearDown() override { host.Close(); }
  // Parameters 3 and 4 are integers. Tests pass sizes, values, window handles or buffer addresses
  // in them by casting, according to the request.
  int64_t Ask(uint16_t request, const void *p1 = nullptr, const void *p2 = nullptr, int64_t p3 = 0, uint64_t p4 = 0) {
    return host.Ask(request, p1, p2, p3, p4);
  }
  int64_t Run(const std::string &text) { return host.Run(text, reinterpret_cast<void *>(Callback), g_table); }
  std::string Var(const char *name) { return host.Var(name); }
  // Counts the recorded events with this number and, if first is given, with this first text. An
  // event number may arrive sign-extended or as its low 16 bits, so -1 matches both -1 and 65535.
  int Events(int32_t op, const char *first = nullptr) {
    int n = 0;
    for (const HookEvent &e : g_events)
      if ((e.op == op || e.op == (op & 0xFFFF)) && (!first || e.first == first)) ++n;
    return n;
  }

  static UncompressFn uncompressExport;
  dll_host::Context host;
};
UncompressFn ServicesHost::uncompressExport;

TEST_F(ServicesHost, FrameAnswersZeroForUnknownRequestsAndKeepsTheError) {
  // These requests fail while the script has error 1407 pending. Each must answer 0 without
  // putting a number of its own in place of the script's.
  g_probe = [&] {
    EXPECT_EQ(Ask(58), 0) << "a number the table does not list";
    EXPECT_EQ(Ask(61), 0) << "above 60";
    EXPECT_EQ(Ask(DLLS_BUFFER_POKE, nullptr, reinterpret_cast<void *>(intptr_t(5)), 1, 0), 0)
        << "a request's own error answers 0";
  };
  // ErrorMode(@OFF) lets the script go on after IntControl's error, so that LastError reads the
  // number only after the probe has made its failing requests.
  Run("ErrorMode(@OFF)\nIntControl(29, \"ab\", 0, 0, 0)\nhostprobe()\ne = LastError()\n");
  EXPECT_EQ(Var("e"), "1407") << "the script's error number survives requests";
  EXPECT_EQ(Ask(DLLS_SET_ERROR, nullptr, nullptr, 1234), 1);
}

TEST_F(ServicesHost, VariablesAndOutcome) {
  // The variable is set before a run and read by the script of that run: StrLen("hello") gives the
  // 5 checked below.
  EXPECT_EQ(Ask(DLLS_SET_VARIABLE, "greeting", "hello"), 1);
  EXPECT_EQ(Run("n = StrLen(greeting)\nExit\n"), 1);
  EXPECT_EQ(Var("n"), "5");
  EXPECT_EQ(Ask(DLLS_FINAL_ERROR), 9000) << "ended by Exit";
  Run("ErrorMode(@OFF)\nIntControl(29, \"ab\", 0, 0, 0)\n");
  EXPECT_EQ(Ask(DLLS_FINAL_ERROR), 1407);
  // The quoted part counts as one parameter, so the answer is 2, and param2 holds the text without
  // its quotes.
  EXPECT_EQ(Ask(DLLS_PARSE_PARAMETERS, "one \"two three\""), 2);
  EXPECT_EQ(Var("param2"), "two three");
  EXPECT_EQ(Ask(DLLS_LIST_DELIMITER), '\t');
}

TEST_F(ServicesHost, DuringARun) {
  // The start values are ones the checks below reject (0 is not above 0, -1 is not 0, the handle
  // is null), so the test also fails if the probe did not run.
  int64_t line = 0, terminate = -1;
  HGLOBAL stack = nullptr;
  g_probe = [&] {
    line = Ask(DLLS_LINE_NUMBER);
    terminate = Ask(DLLS_TERMINATE_FLAG);
    stack = HGLOBAL(Ask(DLLS_CALL_STACK));
  };
  // hostprobe is called inside f, so a user function's frame is open when the call stack is
  // requested.
  Run("a = 1\n#DefineFunction f()\n  hostprobe()\n  Return 1\n#EndFunction\nb = f()\n");
  EXPECT_GT(line, 0);
  EXPECT_EQ(terminate, 0);
  ASSERT_NE(stack, nullptr) << "a UDF frame is open";
  // The text is copied into a std::string before the block is unlocked and freed. The answered
  // handle belongs to the caller, which has to free it.
  std::string text = static_cast<const char *>(GlobalLock(stack));
  GlobalUnlock(stack);
  GlobalFree(stack);
  // rfind with start position 0 can match only at the beginning, so this is a prefix test: the
  // first line starts with its number and the <udf> mark.
  EXPECT_EQ(text.rfind("1\t<udf>\t", 0), 0u) << text;
  EXPECT_EQ(Ask(DLLS_CALL_STACK), 0) << "no frames between runs";
}

TEST_F(ServicesHost, StopFromOutside) {
  g_probe = [&] { Ask(DLLS_STOP, nullptr, nullptr, 0); };
  // A variable that was not assigned reads back as an empty text, which shows that the second
  // statement did not run.
  Run("hostprobe()\nafter = 1\n");
  EXPECT_EQ(Var("after"), "") << "the stop ends the script before the next statement";
}

TEST_F(ServicesHost, SettingsAnswerTheirPreviousValue) {
  // The bits go 0, 6, 4, 36 and back to 0. Clearing bit 2 of 6 leaves 4, setting bit 32 gives 36,
  // and each request answers the value from before its change.
  EXPECT_EQ(Ask(DLLS_SET_HOOKS, nullptr, nullptr, 6), 0);
  EXPECT_EQ(Ask(DLLS_HOOK_BITS, nullptr, nullptr, 2, 0), 6);
  EXPECT_EQ(Ask(DLLS_HOOK_BITS, nullptr, nullptr, 32, 1), 4);
  EXPECT_EQ(Ask(DLLS_SET_HOOKS, nullptr, nullptr, 0), 36);
  EXPECT_EQ(Ask(DLLS_HOST_DIALOG_MODE, nullptr, nullptr, 1), 0);
  EXPECT_EQ(Ask(DLLS_HOST_DIALOG_MODE, nullptr, nullptr, 0), 1);
  EXPECT_EQ(Ask(DLLS_SHOW_HIDDEN_FILES, nullptr, nullptr, 1), 0);
  EXPECT_EQ(Ask(DLLS_SHOW_HIDDEN_FILES, nullptr, nullptr, 7), 1) << "7 only reads";
  // The value before this call is not fixed by the test; masking with ~3 only demands that it lies
  // between 0 and 3.
  EXPECT_EQ(Ask(DLLS_INCLUDE_OPTIONS, nullptr, nullptr, 9) & ~3, 0);
  // The 5 is read back as 1 by the next request: a nonzero value is kept as a plain yes.
  EXPECT_EQ(Ask(DLLS_NEW_CONSOLE, nullptr, nullptr, 5), 0);
  EXPECT_EQ(Ask(DLLS_NEW_CONSOLE, nullptr, nullptr, 0), 1);
  EXPECT_EQ(Ask(DLLS_SUPPORT_PAGE, "http://hostsvc.invalid/", nullptr, 0) & ~1, 0);
  EXPECT_EQ(Ask(DLLS_SUPPORT_PAGE, nullptr, nullptr, -1), 0);
  EXPECT_EQ(Ask(DLLS_NOTHING), 1);
  EXPECT_EQ(Ask(DLLS_CALLBACK_PUMP_FLAGS), 0);
  EXPECT_EQ(Ask(DLLS_HOST_WINDOW), 0);
  Run("IntControl(12, 2, \"host text\", 0, 0)\n");
  EXPECT_EQ(Ask(DLLS_TERMINATION_OPTIONS), 2);
  // "host text" has 9 characters; with 8 bytes, 7 of them and the terminator fit.
  char text[8] = {};
  EXPECT_EQ(Ask(DLLS_TERMINATION_TEXT, text, nullptr, sizeof text), 1);
  EXPECT_STREQ(text, "host te") << "bounded by the caller's size";
}

TEST_F(ServicesHost, HookEvents) {
  char temp[MAX_PATH];
  GetTempPathA(MAX_PATH, temp);
  // The process id in the name keeps test processes that run at the same time from using each
  // other's file.
  std::string called = std::string(temp) + "hostsvc_called_" + std::to_string(GetCurrentProcessId()) + ".qor";
  HANDLE f = CreateFileA(called.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD wrote;
  WriteFile(f, "Return 5\r\n", 10, &wrote, nullptr);
  CloseHandle(f);
  Ask(DLLS_SET_HOOKS, nullptr, nullptr, HOOK_BIT_STATEMENT | HOOK_BIT_CALL | HOOK_BIT_SOURCE_FILE | HOOK_BIT_RUN_ERROR);
  // The division by zero is the last statement, so the error it reports cannot cut off the events
  // of the statements before it.
  Run("a = 1\nb = Call(\"" + called + "\", \"\")\nx = 1/0\n");
  DeleteFileA(called.c_str());
  EXPECT_GE(Events(-1, "2"), 2) << "before each statement";
  EXPECT_EQ(Events(-4), 2) << "before and after Call";
  EXPECT_GE(Events(-5), 2) << "into and out of the called file";
  EXPECT_EQ(Events(-7), 1) << "the reported error";
  // Without this, events of the first run would be counted in the checks of the second.
  g_events.clear();
  Ask(DLLS_SET_HOOKS, nullptr, nullptr, HOOK_BIT_PUMP);
  // The delay gives the message pump time to run and raise its events. With only the pump bit set,
  // the two assignments must raise no statement event.
  Run("TimeDelay(0.3)\na = 1\nb = 2\n");
  EXPECT_GE(Events(-1, "1"), 1) << "the Ctrl+Break test of the pump";
  EXPECT_EQ(Events(-1, "2"), 0);
}

TEST_F(ServicesHost, BinaryBuffers) {
  Run("buf = BinaryAlloc(8)\n");
  const char data[] = "0123456789";
  // Ten bytes go to an 8-byte buffer: the answer is 0, yet the 8 that fit are stored, as the used
  // size below shows.
  EXPECT_EQ(Ask(DLLS_SET_VARIABLE, "buf", const_cast<char *>(data), 0, 10), 0) << "cut to the buffer's size";
  EXPECT_EQ(Ask(DLLS_BUFFER_FACTS, "buf", nullptr, 2), 8);
  EXPECT_EQ(Ask(DLLS_BUFFER_FACTS, "buf", nullptr, 3), 8) << "used size set to what fitted";
  // A binary buffer's variable reads as its handle in decimal, which the requests below take in
  // place of the name.
  int64_t handle = std::stoll(Var("buf"));
  EXPECT_NE(Ask(DLLS_BUFFER_FACTS, nullptr, reinterpret_cast<void *>(handle), 1), 0);
  EXPECT_EQ(Ask(DLLS_BUFFER_FACTS, nullptr, reinterpret_cast<void *>(intptr_t(5)), 2), 0) << "bad handle";
  // The second parameter is the number of bytes, here 3, and becomes the used size. The buffer's
  // handle goes in the fourth.
  EXPECT_EQ(Ask(DLLS_COPY_TO_BUFFER, const_cast<char *>(data), reinterpret_cast<void *>(intptr_t(3)), 0, handle), 1);
  EXPECT_EQ(Ask(DLLS_BUFFER_FACTS, "buf", nullptr, 3), 3);
  EXPECT_EQ(Ask(DLLS_COPY_TO_BUFFER, nullptr, nullptr, 0, handle), -1) << "no data: used size 0";
  // The used size was just set to 0; a byte at offset 5 raises it to 6, which is the answer.
  EXPECT_EQ(Ask(DLLS_BUFFER_POKE, "buf", nullptr, 'A', 5), 6) << "the used size covers the byte";
  // With -1 as the value the answer is the offset itself, 2, where storing 'A' answered its offset
  // plus one.
  EXPECT_EQ(Ask(DLLS_BUFFER_POKE, "buf", nullptr, -1, 2), 2);
  EXPECT_EQ(Ask(DLLS_BUFFER_POKE, "buf", nullptr, 'B', 8), 0) << "beyond the buffer";
  // Offset 5 still holds the 'A', 65, after the -1 request and the refused one at offset 8.
  Run("c = BinaryPeek(buf, 5)\n");
  EXPECT_EQ(Var("c"), "65");
}

TEST_F(ServicesHost, HeapTexts) {
  // The answer is an offset into the script heap, not an address; DLLS_HEAP_ADDRESS turns it into
  // one.
  int64_t at = Ask(DLLS_HEAP_TEXT, "on the heap");
  ASSERT_GT(at, 0);
  EXPECT_STREQ(reinterpret_cast<const char *>(Ask(DLLS_HEAP_ADDRESS, nullptr, nullptr, 0, uint64_t(at))), "on the heap");
  EXPECT_EQ(Ask(DLLS_HEAP_ADDRESS), 0) << "offset 0";
  EXPECT_EQ(Ask(DLLS_HEAP_ADDRESS, nullptr, nullptr, 0, 1ull << 40), 0) << "beyond the heap";
  EXPECT_GT(Ask(DLLS_HEAP_TEXT, nullptr), 0) << "an empty text";
}

TEST_F(ServicesHost, VariableSlots) {
  Run("a = 1\nb = 2\n");
  int64_t used = Ask(DLLS_VARIABLE_SLOTS, nullptr, nullptr, 1);
  EXPECT_GE(used, 2);
  EXPECT_NE(Ask(DLLS_VARIABLE_SLOTS, nullptr, nullptr, 2, 1), 0);
  EXPECT_EQ(Ask(DLLS_VARIABLE_SLOTS, nullptr, nullptr, 2, 2000), 0) << "beyond the table";
  EXPECT_EQ(Ask(DLLS_VARIABLE_SLOTS, nullptr, nullptr, 3), 0);
}

TEST_F(ServicesHost, ArrayElements) {
  Run("arr = ArrDimension(3, 2)\narr[1, 1] = \"text\"\narr[2, 0] = 17\narr[0, 1] = 2.5\n");
  char out[64];
  // The answer counts the terminator: "text" gives 5, "17" gives 3, and the "---" of an element
  // that was not set gives 4.
  EXPECT_EQ(Ask(DLLS_ARRAY_GET, "arr", "1,1", sizeof out, uint64_t(uintptr_t(out))), 5);
  EXPECT_STREQ(out, "text");
  EXPECT_EQ(Ask(DLLS_ARRAY_GET, "arr", " 2 , 0 ", sizeof out, uint64_t(uintptr_t(out))), 3);
  EXPECT_STREQ(out, "17");
  EXPECT_EQ(Ask(DLLS_ARRAY_GET, "arr", "0,0", sizeof out, uint64_t(uintptr_t(out))), 4);
  EXPECT_STREQ(out, "---");
  EXPECT_GT(Ask(DLLS_ARRAY_GET, "arr", "0,1", sizeof out, uint64_t(uintptr_t(out))), 1);
  // The array is 3 by 2, so these are, in order, a subscript past the end, too few, too many, one
  // that is no number, and a negative one.
  for (const char *bad : {"3,0", "1", "1,1,1", "x,1", "-1,0"})
    EXPECT_EQ(Ask(DLLS_ARRAY_GET, "arr", bad, sizeof out, uint64_t(uintptr_t(out))), 0) << bad;
  EXPECT_EQ(Ask(DLLS_ARRAY_SET, "arr", "0,0", 0, uint64_t(uintptr_t("new"))), 4);
  // The answer stays the full need of "new", 4, although only two characters and the terminator
  // fit into 3 bytes; a caller can compare it with its size to see the cut.
  EXPECT_EQ(Ask(DLLS_ARRAY_GET, "arr", "0,0", 3, uint64_t(uintptr_t(out))), 4);
  EXPECT_STREQ(out, "ne") << "bounded by the caller's size";
}

TEST_F(ServicesHost, Maps) {
  Run("m = MapCreate()\nm[\"one\"] = 1\nm[\"two\"] = \"zwei\"\n");
  // All bits set asks for the first entry. The request moves the position on at each call and
  // leaves it at 0 after the last entry.
  uint64_t position = ~0ull;
  std::vector<std::string> seen;
  char out[64];
  // Two entries are expected; the bound of 3 allows one call more, so the walk ends by a 0 answer
  // or by the bound if the position should fail to advance.
  for (int i = 0; i < 3; ++i) {
    int64_t n = Ask(DLLS_MAP_NEXT, "m", reinterpret_cast<char *>(&position), sizeof out, uint64_t(uintptr_t(out)));
    if (!n) break;
    // The buffer holds key and value as two terminated texts in a row. For "two" and "zwei" that
    // is 4 + 5 = 9 bytes, the length of "two=zwei" plus one.
    seen.push_back(std::string(out) + "=" + (out + strlen(out) + 1));
    EXPECT_EQ(n, int64_t(seen.back().size() + 1));
  }
  EXPECT_EQ(seen.size(), 2u);
  EXPECT_EQ(position, 0u);
  EXPECT_NE(std::find(seen.begin(), seen.end(), "two=zwei"), seen.end());
  // 11 is "three" and "drei" with a terminator each: 6 + 5.
  EXPECT_EQ(Ask(DLLS_MAP_SET, "m", "three", 0, uint64_t(uintptr_t("drei"))), 11);
  Run("t = m[\"three\"]\n");
  EXPECT_EQ(Var("t"), "drei");
  EXPECT_EQ(Ask(DLLS_MAP_REMOVE, "m", "three"), 1);
  EXPECT_EQ(Ask(DLLS_MAP_REMOVE, "m", "three"), 0);
  EXPECT_EQ(Ask(DLLS_MAP_SET, "nomap", "k", 0, uint64_t(uintptr_t("v"))), 0);
  // Six bytes hold "one" and "1" exactly but not "two" and "zwei", and the order of entries is not
  // assumed, so an empty text and a terminated one both pass.
  char tiny[6];
  position = ~0ull;
  Ask(DLLS_MAP_NEXT, "m", reinterpret_cast<char *>(&position), sizeof tiny, uint64_t(uintptr_t(tiny)));
  EXPECT_TRUE(tiny[0] == 0 || strlen(tiny) < sizeof tiny) << "nothing written past the buffer";
}

TEST_F(ServicesHost, VariantRequest) {
  Run("s = \"text\"\n");
  char out[32];
  // The answers tell the cases apart: 1 without a name, 2 for an unknown variable, 3 for a
  // variable that holds an ordinary text.
  EXPECT_EQ(Ask(DLLS_VARIANT_TEXT, nullptr, out, 1, 32), 1);
  EXPECT_EQ(Ask(DLLS_VARIANT_TEXT, "nosuch", out, 1, 32), 2);
  EXPECT_EQ(Ask(DLLS_VARIANT_TEXT, "s", out, 1, 32), 3);
}

TEST_F(ServicesHost, MessagesAndMoreErrorInfo) {
  Run("ErrorMode(@OFF)\nIntControl(1, \"cap one\", \"text one\", \"cap two\", \"text two\")\n");
  char text[64] = {}, caption[64] = {};
  EXPECT_EQ(Ask(DLLS_LAST_MESSAGE, text, caption, sizeof text), 1);
  EXPECT_STREQ(text, "text two");
  EXPECT_STREQ(caption, "cap two");
  EXPECT_EQ(Ask(DLLS_MORE_ERROR_INFO, "extra"), 1);
}

TEST_F(ServicesHost, EncodedScriptsRoundTrip) {
  // An array and not a literal, because the request encodes the text in place. The leading blank
  // is the character that becomes the mark, 3.
  char text[] = " a = 41 + 1";
  EXPECT_EQ(Ask(DLLS_ENCODE_SCRIPT, text), 1);
  EXPECT_EQ(text[0], 3);
  EXPECT_NE(text[1], 'a');
  // The length is measured on the encoded text, so the round trip also relies on the encoding
  // putting no zero byte inside it.
  EXPECT_EQ(Ask(DLLS_DECODE_SCRIPT, text, nullptr, 0, strlen(text)), 1);
  EXPECT_STREQ(text, " a = 41 + 1");
}

TEST_F(ServicesHost, UncompressKeepsToTheCallersBuffer) {
  const char plain[] = "hostsvc hostsvc hostsvc hostsvc hostsvc";
  uint8_t packed[128];
  uLongf n = sizeof packed;
  ASSERT_EQ(compress(packed, &n, reinterpret_cast<const uint8_t *>(plain), sizeof plain - 1), Z_OK);
  // Input and output share this buffer. It has 8 bytes to spare behind the terminator, filled with
  // 0xEE so that a write too far shows.
  std::vector<uint8_t> buffer(sizeof plain + 8, 0xEE);
  memcpy(buffer.data(), packed, n);
  // The text has 39 characters and needs 40 bytes, so a stated capacity of 39 is refused. The
  // packed bytes must survive the refusal, since the next call reads them.
  EXPECT_EQ(Ask(DLLS_UNCOMPRESS, buffer.data(), reinterpret_cast<void *>(uintptr_t(sizeof plain - 1)), int64_t(n),
                sizeof plain - 1), -1) << "a capacity without room for the terminator is refused";
  EXPECT_EQ(Ask(DLLS_UNCOMPRESS, buffer.data(), nullptr, int64_t(n), sizeof plain - 1), int64_t(sizeof plain - 1));
  EXPECT_STREQ(reinterpret_cast<char *>(buffer.data()), plain);
  EXPECT_EQ(buffer[sizeof plain], 0xEE) << "nothing written past the terminator";
  EXPECT_EQ(uncompressExport(nullptr, 4, 4), -1);
  uint8_t garbage[16] = {1, 2, 3, 4};
  EXPECT_EQ(uncompressExport(garbage, 4, 8), -1);
}

TEST_F(ServicesHost, WindowsAndFiles) {
  HWND w = CreateWindowExA(0, "STATIC", "hostsvc services window", WS_OVERLAPPEDWINDOW, 10, 10, 300, 200, nullptr,
                           nullptr, nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  HMENU bar = CreateMenu(), file = CreatePopupMenu();
  AppendMenuA(file, MF_STRING, 4242, "&Open");
  AppendMenuA(bar, MF_POPUP, UINT_PTR(file), "&File");
  SetMenu(w, bar);
  // The path names the menu and the item without their ampersands, and the answer is the item's
  // command id.
  EXPECT_EQ(Ask(DLLS_MENU_ITEM, "File Open", nullptr, 0, uint64_t(uintptr_t(w))), 4242);
  EXPECT_EQ(Ask(DLLS_MENU_ITEM, "File Close", nullptr, 0, uint64_t(uintptr_t(w))), -1);
  EXPECT_EQ(Ask(DLLS_PLACE_WINDOW, "100,100,400,400", nullptr, int64_t(intptr_t(w))), 1);
  EXPECT_EQ(Ask(DLLS_SAVE_WINDOW_POSITION, "hostsvcpos", nullptr, int64_t(intptr_t(w))), 1);
  // The answer is left unchecked.
  Ask(DLLS_ACTIVATE_WINDOW, "hostsvc services window");
  // The menu bar and its popup are attached to the window, so Windows destroys them with it.
  DestroyWindow(w);
  EXPECT_EQ(Ask(DLLS_RUN_ASSOCIATION, ""), 0);
  EXPECT_EQ(Ask(DLLS_RUN_ASSOCIATION, "hostsvc.unknownext", nullptr, SW_HIDE, 0), 0) << "no program for it";
  // The file stays open after this run ends; the slot requests and the closing script below depend
  // on that.
  Run("h = FileOpen(Environment(\"TEMP\") : \"\\hostsvc_slot.txt\", \"WRITE\")\n");
  int64_t h = std::stoll(Var("h"));
  EXPECT_EQ(Ask(DLLS_FILE_SLOT, nullptr, nullptr, h), h);
  EXPECT_EQ(Ask(DLLS_FILE_SLOT, nullptr, nullptr, h + 1000), 0);
  Run("FileClose(h)\nFileDelete(Environment(\"TEMP\") : \"\\hostsvc_slot.txt\")\n");
}

TEST_F(ServicesHost, ImpersonationTokenIsHeldAndReleased) {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY | TOKEN_DUPLICATE, &token));
  EXPECT_EQ(Ask(DLLS_IMPERSONATION, nullptr, nullptr, 1, uint64_t(uintptr_t(token))), 0);
  // Clearing answers the token held until then and closes it, so the test must not close it again.
  EXPECT_EQ(Ask(DLLS_IMPERSONATION, nullptr, nullptr, 0, 0), int64_t(intptr_t(token))) << "closed and cleared";
  EXPECT_EQ(Ask(DLLS_IMPERSONATION, nullptr, nullptr, 0, 0), 0);
}

TEST_F(ServicesHost, DisablingBuiltins) {
  // winactivate comes before winclose in the keyword table, and a list has to follow that order.
  // The same names are accepted one at a time below.
  EXPECT_EQ(Ask(DLLS_DISABLE_BUILTINS, "winclose|winactivate", "|", 0), 0) << "out of table order";
  EXPECT_EQ(Ask(DLLS_DISABLE_BUILTINS, "winclose", "|", 1), 1);
  EXPECT_EQ(Ask(DLLS_DISABLE_BUILTINS, "winactivate", "|", 1), 1);
}

TEST_F(ServicesHost, VersionAsksTheHost) {
  // VersionDll is called twice in one script to show that its text is stable; its content is only
  // required not to be empty.
  Run("v = Version()\nd = VersionDll()\nd2 = VersionDll()\n");
  EXPECT_EQ(Var("v"), "services host 2.0");
  EXPECT_FALSE(Var("d").empty());
  EXPECT_EQ(Var("d"), Var("d2"));
}

}  // namespace
