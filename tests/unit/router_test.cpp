// The builtin router, the dispatchers and their row design, and the road to the host's functions.
#include <gtest/gtest.h>
#include <climits>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <string>
#include "engine/dispatch.h"
#include "engine/error_report.h"
#include "engine/keywords.h"
#include "engine/router.h"
#include "engine/string_heap.h"
#include "host/extenders.h"
#include "host/host_services.h"
#include "tests/unit/builtin_call_cells.h"
#include "tests/unit/test_support.h"

namespace {

using AnswerFn = int32_t (*)(int32_t, int64_t, void *, StoredValue *);

// Packs one four-bit code for each argument, the first in the lowest bits, as the router reads a
// signature: Sig({1, 6}) gives 0x61. Codes must stay below 16 and there can be at most sixteen, or
// they would run into each other or shift out of the 64 bits.
uint64_t Sig(std::initializer_list<uint32_t> codes) {
  uint64_t s = 0;
  int n = 0;
  for (uint32_t c : codes) s |= uint64_t(c) << (4 * n++);
  return s;
}

// What the test host saw of its last calls, and how it answers.
struct HostLog {
  // Counts function calls only; hook events have their own counter below. Tests that expect a call
  // to be stopped check that this stays 0.
  int calls = 0;
  HWND window;
  HINSTANCE module;
  uint32_t interfaceConstant;
  int32_t op;
  void *answer;
  ExtenderServices services;
  void *dataWord;
  uint32_t count;
  // Bitwise copies of the records, so any address in them still belongs to the caller. The texts
  // are copied into strings while the host call is running, which keeps them readable however long
  // the record's own text lives.
  StoredValue records[16];
  std::string texts[16];
  void *answerSlot;
  int32_t answerReturned;
  int hookCalls = 0;
  int32_t hookOp;
  std::string hookTexts[5];
};

// Tells TestHost how to behave in the next call. With answer set it calls the answer callback with
// code and value, then runs action if there is one, and at last returns result. A test that wants
// to write the result cell itself turns answer off and does the work in action.
struct HostReply {
  int32_t result = 0;
  bool answer = true;
  int32_t code = 0;
  StoredValue value = {};
  void (*action)(ExtenderServices *) = nullptr;
};

// Global because the host callback is a bare function pointer and can carry no state of its own.
// SetUp resets both objects, so no test sees the log or the reply of another.
HostLog g_log;
HostReply g_reply;

std::string RecordText(const StoredValue &r) {
  if (!r.ansi || (r.type & TF_ARRAY) || !(r.type & (TF_ANSI | TF_WIDE))) return "<none>";
  return reinterpret_cast<const char *>(r.ansi);
}

// Stands in for the host behind ctx->HostCallback. It logs everything before it answers, so the
// log shows what arrived even when the answer or the action changes the context afterwards.
int32_t __cdecl TestHost(HWND window, HINSTANCE module, uint32_t constant, int32_t op, void *answer, void *services,
                         void *dataWord, void *block, uint32_t count, void *slot) {
  auto *cells = static_cast<StoredValue *>(block);
  // With that offset, hook numbers from -1 down to -536 fall into this branch. It returns before
  // the function log and the answer, so an error hook that is raised while a function's failure is
  // handled leaves the logged call as it was.
  if (op >= 65000) {   // hook events arrive as 65536 plus their negative number
    ++g_log.hookCalls;
    g_log.hookOp = op;
    for (uint32_t i = 0; i < 5 && i < count; ++i) g_log.hookTexts[i] = RecordText(cells[i]);
    return 0;
  }
  ++g_log.calls;
  g_log.window = window;
  g_log.module = module;
  g_log.interfaceConstant = constant;
  g_log.op = op;
  g_log.answer = answer;
  memcpy(&g_log.services, services, sizeof g_log.services);
  g_log.dataWord = dataWord;
  g_log.count = count;
  // Copies all sixteen records whatever the count is, so the block must always hold sixteen. This
  // lets a test check that the records past the count are blank, while their texts are logged as
  // empty and not read.
  for (uint32_t i = 0; i < 16; ++i) {
    g_log.records[i] = cells[i];
    g_log.texts[i] = i < count ? RecordText(cells[i]) : "";
  }
  g_log.answerSlot = slot;
  // The answer callback stores the value in the result cell named by services and reports through
  // its return value whether it took it, 0 or a negative code, which AnswerKinds checks.
  if (g_reply.answer)
    g_log.answerReturned = reinterpret_cast<AnswerFn>(answer)(g_reply.code, 0, services, &g_reply.value);
  if (g_reply.action) g_reply.action(static_cast<ExtenderServices *>(services));
  return g_reply.result;
}

// Shaped like the console host's table: "stdout" is record 3 with one text in the call's form.
KeywordEntry g_hostTable[] = {
    HostFunctionEntry("hostintcontrol8", 0, 0x11110), HostFunctionEntry("hostversion", 0, 0),
    HostFunctionEntry("intcontrol", 5, 0x11110), HostFunctionEntry("stdout", 1, 0x6), KeywordEntry{},
};
// The host's function number is its index in the table, so this id must follow the position of
// "stdout" there: PARENTSTART + 3 reaches the host as op 3.
constexpr uint32_t STDOUT_ID = PARENTSTART + 3;

// Sends calls through the real router with TestHost and the table above in place of a host. Unless
// a test changes g_reply, each host function succeeds and answers the integer 1.
class RouterTest : public BuiltinCallTest {
 protected:
  void SetUp() override {
    BuiltinCallTest::SetUp();
    ctx->HostCallback = &TestHost;
    ctx->HostKeywordTable = g_hostTable;
    g_log = HostLog{};
    g_reply = HostReply{};
    g_reply.value.type = TF_INT;
    g_reply.value.i = 1;
  }

  // Puts a BSTR variant in cell k. The cell holds the string that SysAllocString returns, and this
  // helper does not free it. Reset comes first so that nothing of the cell's earlier value is left
  // beside the variant.
  resultants &Bstr(int k, const wchar_t *text) {
    Reset(k);
    args[k].var.vt = VT_BSTR;
    args[k].var.bstrVal = SysAllocString(text);
    args[k].type = TF_VARIANT;
    return args[k];
  }
  // Passes the signature explicitly, so a test can try any conversion code on any id without a
  // table entry for it. A noConversion of 1 is used where only the dispatch matters and no
  // arguments are set.
  void Call(uint32_t id, int count, uint64_t signature, int noConversion = 0) {
    CallBuiltin(ctx, "", id, &result, args, noConversion, count, signature);
  }
  // Uses the keyword's own signature, so the arguments are converted just as the table demands for
  // that builtin.
  void CallKeyword(uint16_t id, int count) { Call(id, count, KeywordTable[id].signature); }
  // Goes past the router straight to the host call, with one text and no records. The return value
  // tells whether the script goes on: 1 for yes, 0 when the answer was an error that stops it.
  int CallHost(const char *a) {
    return CallExternalFunction(ctx, int32_t(STDOUT_ID), &result, a, "", "", "", "", nullptr, 0);
  }
};

// Every builtin id has a row or answers 3046, never a silent 0; so does every id no dispatcher serves.
TEST_F(RouterTest, EveryIdIsDispatchedOrUndefined) {
  int rows = 0;
  for (uint32_t id = 245; id <= 775; ++id) {
    // An id with a row is only checked against the keyword table here, not called, since its
    // handler might need arguments. The disabled bit is masked out because a disabled builtin
    // still keeps its row.
    if (const DispatchRow *row = FindDispatchRow(id)) {
      ++rows;
      EXPECT_EQ(row->id, id);
      EXPECT_EQ(KeywordTable[id].kind & ~uint32_t(KIND_DISABLED), uint32_t(KIND_BUILTIN)) << id;
      continue;
    }
    ctx->ErrorNumber = 0;
    // A value other than 0, so that the later check for 0 proves that the router wrote the result
    // and did not just leave it alone.
    result.i = 5;
    Call(id, 0, 0, 1);
    EXPECT_EQ(ctx->ErrorNumber, 3046) << id;
    EXPECT_EQ(result.type, uint32_t(TF_INT)) << id;
    EXPECT_EQ(result.i, 0) << id;
  }
  // Keeps the test from passing on a table without rows, where every id would simply answer 3046.
  EXPECT_GE(rows, 5);
  ctx->nNextExtEntry = 0;
  // Edges as well as far values: 244 and 776 lie just outside the range of the loop above, and
  // with no extender loaded the ids from 10000 on must be undefined too.
  for (uint32_t id : {0u, 31u, 32u, 35u, 244u, 776u, 999u, 1999u, 3999u, 4999u, 9999u, 10000u, 10750u, 10751u,
                      65535u}) {
    ctx->ErrorNumber = 0;
    Call(id, 0, 0, 1);
    EXPECT_EQ(ctx->ErrorNumber, 3046) << id;
  }
  // ?oleobject goes to the object expressions: an empty chain names no object.
  ctx->ErrorNumber = 0;
  Call(34, 0, 0, 1);
  EXPECT_EQ(ctx->ErrorNumber, 3246);
  // UacProtectedDirectory's row names its handler, which is not built: the call answers 3046.
  const DispatchRow *uac = FindDispatchRow(KeywordId("uacprotecteddirectory"));
  // Must be an ASSERT, because the next line reads through the pointer.
  ASSERT_NE(uac, nullptr);
  EXPECT_NE(uac->missing, nullptr);
}

// An extender id reaches the call road only through a loaded record; an empty slot has nothing to call.
TEST_F(RouterTest, ExtenderIdsAnswerUndefined) {
  ctx->nNextExtEntry = 1;
  // The one record in use carries id 10005 while the call asks for 10000, so the expected outcome
  // is 3046 and a host that was never called.
  ExtenderRows(ctx)[0].id = 10005;
  ctx->ExtenderProtocol[0] = 4;
  Ansi(1, "x");
  Call(10000, 1, Sig({1}));
  EXPECT_EQ(ctx->ErrorNumber, 3046);
  EXPECT_EQ(g_log.calls, 0);
  // Takes the made-up record out again, so that nothing that later walks the extender entries of
  // this context finds it.
  ctx->nNextExtEntry = 0;
  ExtenderRows(ctx)[0] = KeywordEntry{};
}

// Halves round away from zero: 2.5 becomes 3 and "-2.5" becomes -3. Leading blanks are accepted,
// while an empty text is an error and not 0. The accepted range ends before the limits of int32_t:
// 2147483645 passes, but 2147483646 and -2147483646 give 3057.
TEST_F(RouterTest, NumberArguments) {
  struct Case {
    const char *text;
    double f;
    bool isText;
    uint16_t error;
    int32_t value;
  } cases[] = {
      {"3.7", 0, true, 0, 4},          {"-2.5", 0, true, 0, -3},       {" 12", 0, true, 0, 12},
      {"abc", 0, true, 3057, 0},       {"", 0, true, 3057, 0},          {nullptr, 2.5, false, 0, 3},
      {nullptr, 2147483645.0, false, 0, 2147483645}, {nullptr, 2147483646.0, false, 3057, 0},
      {nullptr, -2147483646.0, false, 3057, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text ? c.text : std::to_string(c.f));
    ctx->ErrorNumber = 0;
    // The detail text is kept apart from the error number, so both are cleared for each case.
    // Otherwise the text of an earlier failure could satisfy the check below.
    FreeMoreErrorInfo(ctx);
    if (c.isText) Ansi(1, c.text);
    else Float(1, c.f);
    CallKeyword(KeywordId("int"), 1);
    EXPECT_EQ(ctx->ErrorNumber, c.error);
    if (c.error) {
      EXPECT_EQ(MoreErrorInfo(), "Argument number 1 could not be converted");
      EXPECT_EQ(result.i, 0);
    } else {
      EXPECT_EQ(result.i, c.value);
      EXPECT_EQ(result.type, uint32_t(TF_INT));
    }
  }
}

// Each signature code's conversion, seen in the argument cell after a host function call.
TEST_F(RouterTest, ArgumentConversionByCode) {
  enum Input { INT7, FLOAT15, TEXT12, TEXTX, WIDEAB, BSTRAB };
  struct Case {
    uint32_t code;
    Input input;
    uint16_t error;
    // Flags that the cell must have after the call, not its exact type: a converted cell may keep
    // its earlier form beside the new one, as the integer that gains a text in UnicodeDecision
    // does.
    uint32_t mustHave;
  } cases[] = {
      {SIG_NUMBER, TEXT12, 0, TF_INT},         {9, TEXT12, 0, TF_INT},          {14, TEXT12, 0, TF_INT},
      {SIG_ANSI, INT7, 0, TF_ANSI},            {SIG_ANSI, WIDEAB, 0, TF_ANSI},   {SIG_FLOAT, TEXT12, 0, TF_FLOAT},
      {SIG_FLOAT, TEXTX, 3340, 0},             {SIG_ARRAY, INT7, 3650, 0},       {SIG_VARIANT, BSTRAB, 0, TF_VARIANT},
      {SIG_WIDE, TEXT12, 0, TF_WIDE},          {SIG_PLATFORM_TEXT, INT7, 0, TF_WIDE},
      {SIG_CALL_TEXT, FLOAT15, 0, TF_ANSI},    {SIG_NT_TEXT, INT7, 0, TF_ANSI},  {SIG_ANY_VALUE, INT7, 0, TF_INT},
      {SIG_NUMBER, TEXTX, 3057, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "code " << c.code << " input " << c.input);
    ctx->ErrorNumber = 0;
    g_log.calls = 0;
    switch (c.input) {
      case INT7: Int(1, 7); break;
      case FLOAT15: Float(1, 1.5); break;
      case TEXT12: Ansi(1, "12"); break;
      case TEXTX: Ansi(1, "x"); break;
      case WIDEAB: Wide(1, L"ab"); break;
      case BSTRAB: Bstr(1, L"ab"); break;
    }
    // The router converts in place in args, so the type has to be noted before the call to show
    // that codes for variants and for any value leave the cell alone.
    uint32_t before = args[1].type;
    Call(STDOUT_ID, 1, Sig({c.code}));
    EXPECT_EQ(ctx->ErrorNumber, c.error);
    // A failed conversion must never reach the host, so the counter is 0 exactly in the cases that
    // expect an error.
    EXPECT_EQ(g_log.calls, c.error ? 0 : 1);
    if (!c.error) {
      EXPECT_EQ(args[1].type & c.mustHave, c.mustHave);
    }
    if (c.code == SIG_ANY_VALUE || c.code == SIG_VARIANT) {
      EXPECT_EQ(args[1].type, before);
    }
  }
  // The loop checks only the type flags; these two calls check that the new form also holds the
  // right characters.
  Ansi(1, "12");
  Call(STDOUT_ID, 1, Sig({SIG_WIDE}));
  EXPECT_EQ(WideOf(args[1]), L"12");
  Int(1, 7);
  Call(STDOUT_ID, 1, Sig({SIG_ANSI}));
  EXPECT_EQ(AnsiOf(args[1]), "7");
}

TEST_F(RouterTest, UnicodeDecision) {
  // A UTF-16 text in the call's form makes the call Unicode: every such argument becomes UTF-16.
  Ansi(1, "a");
  Wide(2, L"b");
  // The first argument is plain ANSI, yet it gains a UTF-16 form because the second one is UTF-16.
  // The form is therefore decided over all arguments before any text in the call's form is
  // converted.
  Call(STDOUT_ID, 2, Sig({SIG_CALL_TEXT, SIG_CALL_TEXT}));
  EXPECT_EQ(WideOf(args[1]), L"a");
  EXPECT_EQ(g_log.texts[0], "a");
  EXPECT_EQ(g_log.texts[1], "b");   // protocol 4 sees ANSI texts only
  // Codes 1, 5 and 7 never make a call Unicode.
  for (uint32_t code : {SIG_ANSI, SIG_WIDE, SIG_PLATFORM_TEXT}) {
    Wide(1, L"a");
    Ansi(2, "b");
    Call(STDOUT_ID, 2, Sig({code, SIG_CALL_TEXT}));
    EXPECT_EQ(ctx->ErrorNumber, 0);
    // An exact comparison: had the first argument made the call Unicode, this cell would also
    // carry TF_WIDE.
    EXPECT_EQ(args[2].type, uint32_t(TF_ANSI)) << code;
  }
  // A BSTR counts as UTF-16 text.
  Bstr(1, L"v");
  Ansi(2, "b");
  Call(STDOUT_ID, 2, Sig({SIG_NT_TEXT, SIG_CALL_TEXT}));
  EXPECT_TRUE(args[2].type & TF_WIDE);
  // A number stays an ANSI call.
  Int(1, 12);
  Call(STDOUT_ID, 1, Sig({SIG_CALL_TEXT}));
  // The text "12" is added beside the integer and does not replace it, so both flags are set.
  EXPECT_EQ(args[1].type, uint32_t(TF_INT | TF_ANSI));
  EXPECT_EQ(g_log.texts[0], "12");
}

TEST_F(RouterTest, FailedConversionStopsBeforeLaterArgumentsAndTheHandler) {
  Int(1, 1);
  Ansi(2, "abc");
  Ansi(3, "5");
  Call(STDOUT_ID, 3, Sig({SIG_NUMBER, SIG_NUMBER, SIG_NUMBER}));
  EXPECT_EQ(ctx->ErrorNumber, 3057);
  EXPECT_EQ(MoreErrorInfo(), "Argument number 2 could not be converted");
  // Cell 3 holds "5", which would convert without trouble and gain TF_INT. That it is still plain
  // ANSI shows that the loop over the arguments ended at the second one.
  EXPECT_EQ(args[3].type, uint32_t(TF_ANSI));
  EXPECT_EQ(g_log.calls, 0);
}

TEST_F(RouterTest, ConversionKeepsItsOwnError) {
  // A context of its own with a small heap, because the test uses up all the string memory and the
  // fixture's context must stay usable.
  TestContext small(1 << 16, 1 << 16);
  BDS *c = small.ctx();
  c->HostCallback = &TestHost;
  resultants a[2] = {}, r = {};
  InitValue(c, &a[1], CELL_TEMP, 0);
  // Eight bytes hold the three UTF-16 characters and the terminator. The cell must be built before
  // the heap is filled, since afterwards no allocation succeeds.
  a[1].wide = VMalloc(c, 8);
  memcpy(HeapTextW(c, a[1].wide), L"abc", 8);
  a[1].type = TF_WIDE;
  // Takes blocks of each size until none is left, then halves the size, from 32768 down to 8.
  // Asking only for large blocks would leave gaps in which the short ANSI copy could still fit,
  // and the conversion would not fail.
  for (uint64_t size = 1 << 15; size >= 8; size /= 2)
    while (VMalloc(c, size)) {
    }
  // Code 1 converts in the router; code 15 leaves it to the host call's own conversion to ANSI.
  for (uint32_t code : {SIG_ANSI, SIG_ANY_VALUE}) {
    c->ErrorNumber = 0;
    CallBuiltin(c, "", STDOUT_ID, &r, a, 0, 1, Sig({code}));
    // The out of memory error must come through as it is. Were it replaced by the general
    // conversion error 3057, the real cause would be lost.
    EXPECT_EQ(c->ErrorNumber, 3096) << code;
  }
  EXPECT_EQ(g_log.calls, 0);
}

TEST_F(RouterTest, UserFunctionArgumentsArriveUnconverted) {
  Wide(1, L"u");
  Int(2, 3);
  // The signature is all ones, code 15 for every argument, and both cells must keep their exact
  // types. The call itself may end in an error, so the checks below rule out only 3056 and 3057.
  Call(UDFSTART, 2, ~0ull);
  EXPECT_EQ(args[1].type, uint32_t(TF_WIDE));
  EXPECT_EQ(args[2].type, uint32_t(TF_INT));
  EXPECT_NE(ctx->ErrorNumber, 3056);
  EXPECT_NE(ctx->ErrorNumber, 3057);
}

// A numeric result never keeps a text form; a pending floating-point error replaces any other.
TEST_F(RouterTest, ResultTidyAndFloatError) {
  // Without an answer the callback does not touch the result, so the cell holds just what the
  // action writes into it.
  g_reply.answer = false;
  g_reply.action = [](ExtenderServices *s) {
    BDS *c = s->context;
    s->result->i = 3;
    SetValueText(c, s->result, "stale");
    // SetValueText has made the cell a text, and the integer flag is added to it. This builds a
    // cell with both forms, of which the router must keep only the number.
    s->result->type |= TF_INT;
  };
  Ansi(1, "x");
  Call(STDOUT_ID, 1, Sig({SIG_CALL_TEXT}));
  EXPECT_EQ(result.type, uint32_t(TF_INT));
  EXPECT_EQ(result.ansi, 0u);
  EXPECT_EQ(result.i, 3);

  // Both errors are set at once: 1342 must win over 1234, and the pending value must be back at 0,
  // or the next builtin would report it again.
  g_reply.action = [](ExtenderServices *s) {
    s->context->ErrorNumber = 1234;
    PendingFloatError() = 1342;
  };
  Call(STDOUT_ID, 1, Sig({SIG_CALL_TEXT}));
  EXPECT_EQ(ctx->ErrorNumber, 1342);
  EXPECT_EQ(PendingFloatError(), 0u);

  // A fatal error that the handler stored stays.
  g_reply.action = [](ExtenderServices *s) {
    s->context->ErrorNumber = 3096;
    PendingFloatError() = 1342;
  };
  // The previous call left 1342 here. It is cleared so that the check sees only what this call
  // stores.
  ctx->ErrorNumber = 0;
  Call(STDOUT_ID, 1, Sig({SIG_CALL_TEXT}));
  EXPECT_EQ(ctx->ErrorNumber, 3096);
  EXPECT_EQ(PendingFloatError(), 0u);
}

// Edge values of the small builtins. INT_MIN has no positive counterpart in 32 bits, so Abs gives
// it back unchanged. IsInt accepts a leading blank but no trailing one, and the text "5.0" does
// not count as an integer.
TEST_F(RouterTest, InlineRows) {
  struct Case {
    const char *builtin;
    const char *text;   // argument as text, else the integer
    int32_t n;
    int32_t expected;
  } cases[] = {
      {"abs", nullptr, -5, 5},       {"abs", nullptr, INT_MIN, INT_MIN}, {"abs", "7", 0, 7},
      {"int", "2.5", 0, 3},          {"int", "-2.5", 0, -3},             {"isfloat", nullptr, 5, 1},
      {"isfloat", "1.5e3", 0, 1},    {"isfloat", "abc", 0, 0},           {"isnumber", "-4", 0, 1},
      {"isint", "5.0", 0, 0},        {"isint", " 12", 0, 1},             {"isint", "12 ", 0, 0},
      {"isint", nullptr, 5, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.builtin << " " << (c.text ? c.text : std::to_string(c.n)));
    ctx->ErrorNumber = 0;
    if (c.text) Ansi(1, c.text);
    else Int(1, c.n);
    uint16_t id = 0;
    // The name comes from the case at run time and is searched in the whole table. A name that is
    // not found leaves id at 0, an id that the first test expects to answer 3046, so a typing
    // error in the table shows as a failure.
    for (int i = 0; i < NKEYTOKENS; ++i)
      if (!strcmp(KeywordTable[i].name, c.builtin)) id = uint16_t(i);
    CallKeyword(id, 1);
    EXPECT_EQ(ctx->ErrorNumber, 0);
    EXPECT_EQ(result.i, c.expected);
  }
  // A float the router made an integer of: IsInt sees an integer, IsFloat of 5.0 still a number.
  Float(1, 5.0);
  CallKeyword(KeywordId("isint"), 1);
  EXPECT_EQ(result.i, 0);
}

// The StdOut road: the host receives its function number, the records and the services, and
// answers through the answer callback.
TEST_F(RouterTest, HostFunctionCall) {
  // Made-up handles that are only compared, never used. They are set back to null at the end, so
  // that the context does not keep values that are no real window or module.
  ctx->HostWindow = reinterpret_cast<HWND>(0x1234);
  ctx->HostInstance = reinterpret_cast<HINSTANCE>(0x5678);
  Ansi(1, "x");
  Call(STDOUT_ID, 1, g_hostTable[3].signature);
  EXPECT_EQ(ctx->ErrorNumber, 0);
  ASSERT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_log.op, 3);
  EXPECT_EQ(g_log.count, 1u);
  EXPECT_EQ(g_log.texts[0], "x");
  EXPECT_EQ(g_log.records[0].type, uint32_t(TF_ANSI));
  // Records past the count arrive blank, so a host that reads one too many finds a record without
  // a type and not old data.
  EXPECT_EQ(g_log.records[1].type, 0u);
  EXPECT_EQ(g_log.records[0].wide, 0u);
  EXPECT_EQ(g_log.window, ctx->HostWindow);
  EXPECT_EQ(g_log.module, ctx->HostInstance);
  EXPECT_EQ(g_log.interfaceConstant, EXTENDER_INTERFACE);
  EXPECT_EQ(g_log.answer, reinterpret_cast<void *>(&ZelphAnswer));
  EXPECT_EQ(g_log.dataWord, nullptr);
  EXPECT_NE(g_log.answerSlot, nullptr);
  EXPECT_EQ(g_log.services.context, ctx);
  EXPECT_EQ(g_log.services.result, &result);
  EXPECT_EQ(g_log.services.version, 1010u);
  EXPECT_EQ(g_log.services.size, 128u);
  EXPECT_EQ(g_log.services.dllServices, reinterpret_cast<void *>(&DLLServices));
  EXPECT_EQ(g_log.services.contextHandle, ctx->ContextHandle);
  EXPECT_EQ(g_log.answerReturned, 0);
  EXPECT_EQ(result.type, uint32_t(TF_INT));
  EXPECT_EQ(result.i, 1);
  ctx->HostWindow = nullptr;
  ctx->HostInstance = nullptr;
}

TEST_F(RouterTest, HostRecordsCarryPointersAndOwnVariants) {
  Int(1, 42);
  Float(2, 0.5);
  Wide(3, L"w");
  Bstr(4, L"variant");
  Call(STDOUT_ID, 4, Sig({SIG_ANY_VALUE, SIG_ANY_VALUE, SIG_ANY_VALUE, SIG_ANY_VALUE}));
  ASSERT_EQ(g_log.calls, 1);
  EXPECT_EQ(g_log.records[0].i, 42);
  // A pure number carries no text address, which is how a host can tell it from a value with a
  // text form.
  EXPECT_EQ(g_log.records[0].ansi, 0u);
  EXPECT_EQ(g_log.records[1].f, 0.5);
  // A UTF-16-only text is given its ANSI form for protocol 4.
  EXPECT_EQ(g_log.records[2].type, uint32_t(TF_WIDE | TF_ANSI));
  EXPECT_EQ(g_log.texts[2], "w");
  ASSERT_NE(g_log.records[2].wide, 0u) << "the UTF-16 form goes along";
  EXPECT_STREQ(reinterpret_cast<const wchar_t *>(g_log.records[2].wide), L"w");
  EXPECT_EQ(g_log.records[3].type, uint32_t(TF_VARIANT));
  EXPECT_EQ(g_log.records[3].var.vt, VT_BSTR);
  // The host gets its own copy of the BSTR. Whatever it does with that string, the script's
  // argument must stay intact, as the next line checks.
  EXPECT_NE(g_log.records[3].var.bstrVal, args[4].var.bstrVal);
  EXPECT_STREQ(args[4].var.bstrVal, L"variant");
}

// Each kind of value the host may answer with. Objects and values without a type are refused with
// -4, and the result becomes the integer 0 and not a half-filled cell.
TEST_F(RouterTest, AnswerKinds) {
  // Belongs to the test through all cases. The answer callback has to copy it: if the result took
  // over the pointer, FreeValue would free it and the SysFreeString at the end would free it a
  // second time.
  BSTR hostText = SysAllocString(L"from host");
  enum Kind { INTEGER, FLOATING, ANSI, WIDE, VARIANT_TEXT, OBJECT, UNTYPED };
  struct Case {
    Kind kind;
    int32_t returned;
    uint32_t type;
  } cases[] = {
      {INTEGER, 0, TF_INT}, {FLOATING, 0, TF_FLOAT}, {ANSI, 0, TF_ANSI}, {WIDE, 0, TF_WIDE},
      {VARIANT_TEXT, 0, TF_VARIANT}, {OBJECT, -4, TF_INT}, {UNTYPED, -4, TF_INT},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.kind);
    StoredValue &v = g_reply.value;
    // Clears the fields of the previous case, so that each value holds only what its own branch
    // sets.
    v = StoredValue{};
    switch (c.kind) {
      case INTEGER: v.type = TF_INT; v.i = 7; break;
      case FLOATING: v.type = TF_FLOAT; v.f = 2.5; break;
      case ANSI: v.type = TF_ANSI; v.ansi = reinterpret_cast<uint64_t>("hi"); break;
      // The address of a UTF-16 text goes into the ansi member as well; only the type tells the
      // receiver how to read it.
      case WIDE: v.type = TF_WIDE; v.ansi = reinterpret_cast<uint64_t>(L"h\u00e9"); break;
      case VARIANT_TEXT: v.type = TF_VARIANT; v.var.vt = VT_BSTR; v.var.bstrVal = hostText; break;
      case OBJECT: v.type = TF_VARIANT | TF_OBJECT; break;
      case UNTYPED: break;
    }
    Ansi(1, "x");
    Call(STDOUT_ID, 1, Sig({SIG_CALL_TEXT}));
    EXPECT_EQ(g_log.answerReturned, c.returned);
    EXPECT_EQ(result.type, c.type);
    EXPECT_EQ(result.ownerSlot, NO_SLOT);
    switch (c.kind) {
      case INTEGER: EXPECT_EQ(result.i, 7); break;
      case FLOATING: EXPECT_EQ(result.f, 2.5); break;
      case ANSI: EXPECT_EQ(AnsiOf(result), "hi"); break;
      case WIDE: EXPECT_EQ(WideOf(result), L"h\u00e9"); break;
      case VARIANT_TEXT:
        EXPECT_NE(result.var.bstrVal, hostText);
        EXPECT_STREQ(result.var.bstrVal, L"from host");
        break;
      default: EXPECT_EQ(result.i, 0); break;
    }
    // Releases the text or variant that this answer left in the result, before the next case
    // writes to the same cell.
    FreeValue(ctx, &result, NO_SLOT, CELL_TEMP);
  }
  EXPECT_STREQ(hostText, L"from host");
  SysFreeString(hostText);
}

TEST_F(RouterTest, TextArgumentsWithoutRecordsAndHooks) {
  // There are no records, so the five texts become the records. The count passed in is
  // uint32_t(-1), yet the host sees 5. A null text still takes its place, as a record without
  // text, so the later ones keep their positions.
  EXPECT_EQ(CallExternalFunction(ctx, int32_t(STDOUT_ID), &result, "a", "b", nullptr, "", "e", nullptr, uint32_t(-1)), 1);
  EXPECT_EQ(g_log.count, 5u);
  EXPECT_EQ(g_log.texts[0], "a");
  EXPECT_EQ(g_log.texts[1], "b");
  EXPECT_EQ(g_log.texts[2], "<none>");
  EXPECT_EQ(g_log.texts[4], "e");
  EXPECT_EQ(g_log.records[0].type, uint32_t(TF_ANSI));
  for (int32_t hook : {HOOK_STATEMENT, HOOK_CALL, HOOK_SOURCE_FILE, HOOK_RUN_ERROR}) {
    // A hook has no result cell, so null must be accepted here, and the text arguments reach the
    // host as they do in a function call.
    EXPECT_EQ(CallExternalFunction(ctx, hook, nullptr, "2", "", "", "", "", nullptr, 0), 1);
    EXPECT_EQ(g_log.hookOp, 65536 + hook);
    EXPECT_EQ(g_log.hookTexts[0], "2");
  }
  ctx->HostCallback = nullptr;
  g_log.calls = 0;
  // The cell still holds the first answer. It is made fresh so that the integer 0 below comes from
  // the call without a host. Such a call is no error: it returns 1 and the script goes on.
  FreeValue(ctx, &result, NO_SLOT, CELL_TEMP);
  InitValue(ctx, &result, CELL_TEMP, 0);
  EXPECT_EQ(CallHost("a"), 1);
  EXPECT_EQ(g_log.calls, 0);
  EXPECT_EQ(result.type, uint32_t(TF_INT));
  EXPECT_EQ(result.i, 0);
}

// A negative return value of the host is turned into an error number, and the same code leads to
// different ones depending on the error mode, the script's own handler and an active Execute. For
// -2 that is 9014 in notify mode, 2214 with a handler, and 9999 under Execute.
TEST_F(RouterTest, NegativeAnswers) {
  // Keeps the report from opening a message box, which would halt the test run. The report is
  // checked through the caption and text stored in the context instead.
  ctx->NoDialogMode = 1;
  ctx->ErrorLogPath[0] = 0;
  ctx->ErrorMode = ERRORMODE_NOTIFY;
  const char statement[] = "x = Thing(1)";
  ctx->StatementTextPointer = statement;
  struct Case {
    int32_t answer;
    const char *text;      // the error text answered, null for an integer answer
    // For execute, 0 means that none is active, 1 that one is active, and 2 that one is active
    // with its error mode set to 2.
    int errorMode, handlerMode, execute;
    int goesOn;
    uint16_t error;
    // The number at the front of the answered text, so "123: went wrong" gives 123 and "42:x"
    // gives 42. In the cases without such a number 999 is expected.
    uint32_t underlying;
    bool reported;
  } cases[] = {
      {-1, "", ERRORMODE_OFF, 0, 0, 0, 1213, 999, false},
      {-1, "", ERRORMODE_NOTIFY, 0, 0, 0, 9014, 999, true},
      {-2, "123: went wrong", ERRORMODE_NOTIFY, 0, 0, 0, 9014, 123, true},
      {-2, "no number", ERRORMODE_NOTIFY, 0, 0, 0, 9014, 999, true},
      {-3, "", ERRORMODE_NOTIFY, 0, 0, 0, 9014, 999, true},
      {-9, "", ERRORMODE_NOTIFY, 0, 0, 0, 9014, 999, true},
      {-4, "", ERRORMODE_NOTIFY, 0, 0, 0, 3210, 999, false},
      {-5, "", ERRORMODE_NOTIFY, 0, 0, 0, 9999, 999, false},
      {-6, "", ERRORMODE_NOTIFY, 0, 0, 0, 9012, 999, false},
      {-7, "", ERRORMODE_NOTIFY, 0, 0, 0, 1643, 999, false},
      {-2, "", ERRORMODE_NOTIFY, 1, 0, 0, 2214, 999, false},
      {-2, "", ERRORMODE_NOTIFY, 0, 2, 1, 9014, 999, false},
      {-2, "42:x", ERRORMODE_NOTIFY, 0, 1, 0, 9999, 42, true},   // Execute's box is logged: answer 2
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.answer << " " << (c.text ? c.text : "int"));
    ctx->ErrorNumber = 0;
    ctx->ErrorMode = c.errorMode;
    ctx->ErrorHandlerMode = c.handlerMode;
    ctx->ExecuteActive = c.execute ? 1 : 0;
    ctx->ExecuteErrorMode = c.execute == 2 ? 2 : 0;
    ctx->ErrorShownFlag = 0;
    // Emptied for each case, so that a caption found after the call proves that this very case
    // made a report.
    ctx->LastMessageCaption[0] = 0;
    strcpy(ctx->DetailText, "999: stale");
    g_reply.result = c.answer;
    // The code goes to the answer callback and the result is the host's return value. They are
    // kept equal here, as with a host that answers its error and then returns the same number.
    g_reply.code = c.answer;
    g_reply.value = StoredValue{};
    g_reply.value.type = c.text ? 0 : TF_INT;
    // With type 0 and a negative code, the callback takes this address as the error text and not
    // as a value.
    g_reply.value.ansi = reinterpret_cast<uint64_t>(c.text);
    EXPECT_EQ(CallHost("a"), c.goesOn);
    EXPECT_EQ(ctx->ErrorNumber, c.error);
    EXPECT_EQ(ctx->InnerErrorNumber, c.underlying);
    EXPECT_EQ(ctx->LastMessageCaption[0] != 0, c.reported);
    // In this mode the error is only marked as shown: the flag is set while the caption stays
    // empty.
    if (c.execute == 2) {
      EXPECT_EQ(ctx->ErrorShownFlag, 1u);
    }
  }
  // The report: the message as caption, the statement as text.
  ctx->ErrorMode = ERRORMODE_NOTIFY;
  ctx->ErrorHandlerMode = 0;
  ctx->ExecuteActive = 0;
  g_reply.result = g_reply.code = -2;
  g_reply.value.type = 0;
  g_reply.value.ansi = reinterpret_cast<uint64_t>("77: broken");
  CallHost("a");
  EXPECT_STREQ(ctx->LastMessageCaption, "QOR Extender Error:  77: broken");
  EXPECT_STREQ(ctx->LastMessageText, statement);
  EXPECT_STREQ(ctx->ExtenderErrorText, "77: broken");
  // An integer answer with a negative code has no text of its own.
  g_reply.value.type = TF_INT;
  CallHost("a");
  EXPECT_STREQ(ctx->ExtenderErrorText, "Extender Error: Undefined error occurred");
  // With the error hook bit, the host hears of the error before the report.
  ctx->HostHooks = 32;
  strcpy(ctx->SourceFileName, "C:\\s.qor");
  ctx->CurrentLineNumber = 12;
  // The ansi member still points to "77: broken", so changing the type back is enough to answer
  // that text again.
  g_reply.value.type = 0;
  CallHost("a");
  EXPECT_EQ(g_log.hookOp, 65536 + HOOK_RUN_ERROR);
  EXPECT_EQ(g_log.hookTexts[0], "C:\\s.qor");
  EXPECT_EQ(g_log.hookTexts[1], "12");
  EXPECT_EQ(g_log.hookTexts[2], "QOR Extender Error:  77: broken");
  // Telling the host does not change the outcome: error and underlying number are the same as
  // without the hook.
  EXPECT_EQ(ctx->ErrorNumber, 9014);
  EXPECT_EQ(ctx->InnerErrorNumber, 77u);
  ctx->HostHooks = 0;
  // The statement is a local array, so the context must not keep its address after the test ends.
  ctx->StatementTextPointer = nullptr;
  ctx->NoDialogMode = 0;
}

// The row design, with handlers of the test's own.
struct Seen {
  int calls;
  int32_t ints[4];
  std::string texts[3];
  std::wstring wideTexts[3];
  bool wideWorker;
  // Kept for comparison only. The second pointer may name a copy that lives no longer than the
  // handler call, so it must not be read through afterwards.
  resultants *cells[2];
};
Seen g_seen;

int32_t NumbersHandler(BDS *, int32_t a, int32_t b, int32_t flag, int32_t low) {
  ++g_seen.calls;
  g_seen.ints[0] = a, g_seen.ints[1] = b, g_seen.ints[2] = flag, g_seen.ints[3] = low;
  return a + b;
}
// Returns 1 where the UTF-16 worker returns 2, so the result cell also shows which one ran. A null
// argument is logged as "<null>" to keep it apart from an empty text.
int32_t TextsA(BDS *, const char *a, const char *b, const char *c) {
  ++g_seen.calls;
  g_seen.wideWorker = false;
  const char *t[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) g_seen.texts[i] = t[i] ? t[i] : "<null>";
  return 1;
}
int32_t TextsW(BDS *, const wchar_t *a, const wchar_t *b, const wchar_t *c) {
  ++g_seen.calls;
  g_seen.wideWorker = true;
  const wchar_t *t[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) g_seen.wideTexts[i] = t[i] ? t[i] : L"<null>";
  return 2;
}
// Leaves the result untouched when the text is null, so one handler can show a result rule both
// after a filled cell and after an empty one.
void FillHandler(BDS *ctx, resultants *r, const char *text) {
  ++g_seen.calls;
  if (text) SetValueText(ctx, r, text);
}
int32_t CellsHandler(BDS *, resultants *cell, resultants *copy, int32_t id, int32_t n, const char *none) {
  ++g_seen.calls;
  g_seen.cells[0] = cell;
  g_seen.cells[1] = copy;
  g_seen.ints[0] = copy->i;
  g_seen.ints[1] = id;
  g_seen.ints[2] = n;
  g_seen.texts[0] = none ? none : "<null>";
  copy->i = 99;   // a copy: the argument stays as it was
  return 0;
}
int32_t MixedHandler(BDS *, const char *a, const wchar_t *w) {
  ++g_seen.calls;
  g_seen.texts[0] = a ? a : "<null>";
  g_seen.wideTexts[0] = w ? w : L"<null>";
  return 0;
}
// A check runs before the worker is chosen and may change the call. Returning true lets the
// handler run.
bool PreferUnicode(BuiltinCall &c) {
  c.unicode = 1;
  return true;
}

// The arg types give the handler's parameters after the context, in order. With only one argument
// it receives 3, the default 7, the flag's default 1, and 0. With four, 55 becomes the flag value
// 1 and 0x12345 is cut to 0x2345.
constexpr DispatchRow kNumbers =
    PlainRow<&NumbersHandler, arg::Int<1>, arg::Int<2, 7>, arg::Flag<3, 1>, arg::Low16<4>>(900, ResultRule::Int);
constexpr DispatchRow kTexts = ByCallRow<&TextsA, &TextsW, arg::Text<1>, arg::TextOr<2, ",">, arg::Empty>(
    901, ResultRule::Int);
constexpr DispatchRow kTextsAnsi = AnsiRow<&TextsA, arg::Text<1>, arg::Text<2>, arg::TextOr<3, "">>(902, ResultRule::Int);
constexpr DispatchRow kTextsWide = UnicodeRow<&TextsW, arg::Text<1>, arg::Text<2>, arg::Empty>(903, ResultRule::Int);
constexpr DispatchRow kFill = AnsiRow<&FillHandler, arg::R, arg::Text<1>>(904, ResultRule::Filled);
constexpr DispatchRow kFillOne = AnsiRow<&FillHandler, arg::R, arg::Text<1>>(905, ResultRule::One);
constexpr DispatchRow kBuffer = PlainRow<&NumbersHandler, arg::Int<1>, arg::Int<2>, arg::Const<0>, arg::Const<0>>(
    906, ResultRule::BinaryBuffer);
constexpr DispatchRow kNothing = PlainRow<&NumbersHandler, arg::Int<1>, arg::Int<2>, arg::Id, arg::Count>(
    907, ResultRule::Nothing);
constexpr DispatchRow kCells = PlainRow<&CellsHandler, arg::Cell<1>, arg::Copy<2>, arg::Id, arg::Count, arg::Null>(
    908, ResultRule::Int);
// The check raises 3066 when the call has exactly four arguments, before any handler parameter is
// used.
constexpr DispatchRow kChecked = PlainRow<&NumbersHandler, arg::Int<1>, arg::Int<2>, arg::Int<3>, arg::Int<4>>(
    909, ResultRule::Int, &RejectCount<3066, 4>);
constexpr DispatchRow kSwitched =
    ByCallRow<&TextsA, &TextsW, arg::Text<1>, arg::Text<2>, arg::Text<3>>(910, ResultRule::Int, &PreferUnicode);
// Each text names its own form here, so the call's form plays no part and one handler can take
// both kinds.
constexpr DispatchRow kMixed = PlainRow<&MixedHandler, arg::TextA<1>, arg::TextW<2>>(911, ResultRule::Int);

// Handlers whose containers cannot grow.
int32_t OutOfMemoryHandler(BDS *, int32_t) { throw std::bad_alloc(); }
// Standard containers throw length_error, not bad_alloc, when asked for more than their maximum
// size. Both have to be caught and turned into error 3096, or the exception would leave the
// engine.
int32_t TooLongHandler(BDS *, int32_t) { throw std::length_error("too long"); }
constexpr DispatchRow kOutOfMemory = PlainRow<&OutOfMemoryHandler, arg::Int<1>>(912, ResultRule::Int);
constexpr DispatchRow kTooLong = PlainRow<&TooLongHandler, arg::Int<1>>(913, ResultRule::Int);

class RowTest : public RouterTest {
 protected:
  // Runs a row directly, without the table or the router. Nothing is converted, so a test must
  // give each cell the forms that the row reads. The result cell is not reset either; a test that
  // depends on a blank one has to call InitValue first.
  void Run(const DispatchRow &row, int count, int unicode = 0) {
    g_seen = Seen{};
    ctx->ErrorNumber = 0;
    BuiltinCall call{ctx, row.id, count, &result, args, unicode};
    RunDispatchRow(row, call);
  }
};

TEST_F(RowTest, AFailedAllocationBecomesTheOutOfMemoryError) {
  for (const DispatchRow *row : {&kOutOfMemory, &kTooLong}) {
    SCOPED_TRACE(row->id);
    result.i = 77;
    Int(1, 3);
    Run(*row, 1);
    EXPECT_EQ(ctx->ErrorNumber, 3096);
    EXPECT_EQ(result.i, 0) << "the row's rule stores the failed answer";
  }
}

TEST_F(RowTest, NumberDefaultsAndForms) {
  struct Case {
    // All four cells are filled in every case, so the count alone decides which arguments exist:
    // with 1, the -4 in cell 2 is ignored and the default 7 is used.
    int count;
    int32_t expected[4];
  } cases[] = {
      {1, {3, 7, 1, 0}},
      {2, {3, -4, 1, 0}},
      {4, {3, -4, 1, 0x2345}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.count);
    Int(1, 3);
    Int(2, -4);
    Int(3, 55);
    Int(4, 0x12345);
    Run(kNumbers, c.count);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(g_seen.ints[i], c.expected[i]) << i;
    EXPECT_EQ(result.i, c.expected[0] + c.expected[1]);
    EXPECT_EQ(result.type, uint32_t(TF_INT));
  }
}

TEST_F(RowTest, TextsByWorker) {
  Ansi(1, "a");
  Wide(1, L"a");
  // Adds the ANSI form to the UTF-16 cell, and the flag is set again because SetValueText decides
  // the type anew. Both forms are needed, since the rows below read one or the other.
  SetValueText(ctx, &args[1], "a");
  args[1].type |= TF_WIDE;
  Ansi(2, "b");
  args[2].wide = VMalloc(ctx, 4);
  memcpy(HeapTextW(ctx, args[2].wide), L"b", 4);
  args[2].type |= TF_WIDE;

  Run(kTexts, 1, 0);
  EXPECT_FALSE(g_seen.wideWorker);
  EXPECT_EQ(g_seen.texts[0], "a");
  EXPECT_EQ(g_seen.texts[1], ",");
  EXPECT_EQ(g_seen.texts[2], "");
  EXPECT_EQ(result.i, 1);

  Run(kTexts, 2, 1);
  EXPECT_TRUE(g_seen.wideWorker);
  EXPECT_EQ(g_seen.wideTexts[0], L"a");
  EXPECT_EQ(g_seen.wideTexts[1], L"b");
  EXPECT_EQ(g_seen.wideTexts[2], L"");
  EXPECT_EQ(result.i, 2);

  // The default is written once in the row as an ANSI literal, and the UTF-16 worker must receive
  // it in its own form.
  Run(kTexts, 1, 1);
  EXPECT_EQ(g_seen.wideTexts[1], L",");

  // One-worker rows ignore the call's form; a missing text without default is null.
  Run(kTextsAnsi, 1, 1);
  EXPECT_FALSE(g_seen.wideWorker);
  EXPECT_EQ(g_seen.texts[1], "<null>");
  EXPECT_EQ(g_seen.texts[2], "");
  Run(kTextsWide, 1, 0);
  EXPECT_TRUE(g_seen.wideWorker);
  EXPECT_EQ(g_seen.wideTexts[1], L"<null>");

  // A check may choose the worker.
  Run(kSwitched, 2, 0);
  // The call comes in as ANSI, and only the check makes it Unicode, so the form must be read after
  // the check has run.
  EXPECT_TRUE(g_seen.wideWorker);
  EXPECT_EQ(g_seen.wideTexts[2], L"<null>");

  Run(kMixed, 2, 0);
  EXPECT_EQ(g_seen.texts[0], "a");
  EXPECT_EQ(g_seen.wideTexts[0], L"b");
}

TEST_F(RowTest, ResultRules) {
  Ansi(1, "text");
  Run(kFill, 1);
  EXPECT_EQ(result.type, uint32_t(TF_ANSI));
  EXPECT_EQ(AnsiOf(result), "text");
  FreeValue(ctx, &result, NO_SLOT, CELL_TEMP);

  // "1" after a handler that filled R shows only when it did not.
  InitValue(ctx, &result, CELL_TEMP, 0);
  Run(kFillOne, 1);
  EXPECT_EQ(result.type, uint32_t(TF_ANSI));
  FreeValue(ctx, &result, NO_SLOT, CELL_TEMP);
  InitValue(ctx, &result, CELL_TEMP, 0);
  // With a count of 0 the handler gets a null text and fills nothing, so the rule stores the
  // integer 1.
  Run(kFillOne, 0);
  EXPECT_EQ(result.type, uint32_t(TF_INT));
  EXPECT_EQ(result.i, 1);

  InitValue(ctx, &result, CELL_TEMP, 0);
  Int(1, 987659);
  Int(2, 1);
  Run(kBuffer, 2);
  EXPECT_EQ(result.i, 987660);
  EXPECT_EQ(result.type, 65u);

  InitValue(ctx, &result, CELL_TEMP, 0);
  Run(kNothing, 2);
  EXPECT_EQ(g_seen.calls, 1);
  EXPECT_EQ(g_seen.ints[2], 907);
  EXPECT_EQ(g_seen.ints[3], 2);
  // The handler still returned 987660, from the cells set above; this rule drops that value and
  // leaves the result as it was.
  EXPECT_EQ(result.i, 0);
}

TEST_F(RowTest, CellsCopiesAndChecks) {
  Int(1, 1);
  Int(2, 22);
  Run(kCells, 2);
  EXPECT_EQ(g_seen.cells[0], &args[1]);
  // The handler must get another cell here, because it writes 99 into it. The argument still being
  // 22 afterwards shows that the write did not reach the caller.
  EXPECT_NE(g_seen.cells[1], &args[2]);
  EXPECT_EQ(g_seen.ints[0], 22);
  EXPECT_EQ(args[2].i, 22);
  EXPECT_EQ(g_seen.ints[1], 908);
  EXPECT_EQ(g_seen.texts[0], "<null>");

  for (int count : {3, 4}) {
    Run(kChecked, count);
    // Three arguments pass the check and the handler runs once; the fourth makes the check fail,
    // and the handler is not called at all.
    EXPECT_EQ(g_seen.calls, count == 4 ? 0 : 1) << count;
    EXPECT_EQ(ctx->ErrorNumber, count == 4 ? 3066 : 0) << count;
  }
}

}  // namespace
