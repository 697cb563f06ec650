// Cases of the dispatch tables where reading the arguments as they stand would go wrong: texts that
// cannot take the form a worker wants, integer fields of cells that hold only a text, free file
// slots, a full string heap, and stop requests inside routines.
#include <climits>
#include <cstdio>
#include "builtins/data/arrays.h"
#include "engine/inline_builtins.h"
#include "tests/unit/builtin_call_cells.h"
#include "tests/unit/script_runner.h"

namespace {

constexpr uint16_t NOT_DEFINED = ERROR_FUNCTION_NOT_DEFINED;
constexpr uint16_t NOT_UNICODE = 3820, NOT_NUMBER = 3057, HEAP_FULL = 3096;

class DispatchFaultsTest : public BuiltinCallTest {
 protected:
  // A value without any text form.
  void Array(int k) {
    Reset(k);
    ASSERT_EQ(CreateMyArray(ctx, &args[k], 2, 0, 0, 0, 0, 0, 1), 1);
  }
};

// Uses up the whole string heap of a small context.
void FillHeap(BDS *ctx) {
  for (size_t size : {4096u, 16u, 1u})
    while (VMalloc(ctx, size)) {
    }
}

// AskLine's Unicode prompt needs all three texts in UTF-16: at the first that has no such form the
// case stops with 3820, converts no further and runs no prompt.
TEST_F(DispatchFaultsTest, AskLineStopsAtATextWithoutUnicodeForm) {
  for (int32_t format : {1, 2}) {
    for (int bad = 1; bad <= 3; ++bad) {
      SCOPED_TRACE(testing::Message() << "format " << format << ", argument " << bad);
      Ansi(1, "Title");
      Ansi(2, "Prompt");
      Ansi(3, "default");
      Int(4, format);
      Array(bad);
      BuiltinCall seen{};
      EXPECT_EQ(RunRow("askline", 4, 0, &seen), NOT_UNICODE);
      EXPECT_EQ(seen.unicode, 0);   // the Unicode worker was not chosen
      for (int k = 1; k < bad; ++k) EXPECT_NE(args[k].type & TF_WIDE, 0u) << k;
      for (int k = bad + 1; k <= 3; ++k) EXPECT_EQ(args[k].type & TF_WIDE, 0u) << k;
      EXPECT_EQ(result.type, uint32_t(TF_INT));
      EXPECT_EQ(result.i, 0);
    }
  }
}

// A conversion that fails for want of heap keeps its own error; the prompt does not run either.
TEST(DispatchFaultsHeap, AskLineWithAFullHeapKeepsTheHeapError) {
  TestContext t(64 << 10, 1 << 20);
  BDS *ctx = t.ctx();
  resultants args[5] = {}, result = {};
  for (int k = 1; k <= 3; ++k) {
    InitValue(ctx, &args[k], CELL_TEMP, 0);
    ASSERT_TRUE(SetValueText(ctx, &args[k], "text"));
  }
  InitValue(ctx, &args[4], CELL_TEMP, 1);
  InitValue(ctx, &result, CELL_TEMP, 0);
  FillHeap(ctx);
  ctx->ErrorNumber = 0;
  BuiltinCall call{ctx, KeywordId("askline"), 4, &result, args, 0};
  RunDispatchRow(*FindDispatchRow(call.id), call);
  EXPECT_EQ(ctx->ErrorNumber, HEAP_FULL);
  EXPECT_EQ(call.unicode, 0);
  EXPECT_EQ(result.type, uint32_t(TF_INT));
}

// The rows that read the integer field of an argument whose code asks for text: a cell that holds
// only the text gets its number from the text (or float), never from a stale field.
TEST_F(DispatchFaultsTest, IntegerFieldOfATextArgument) {
  struct Case {
    const char *text;   // the argument as text; null: the float or integer below
    double f;
    bool isFloat;
    int32_t stale;      // what the integer field holds beforehand
    const char *trimmed;
    uint16_t error;
  } cases[] = {
      {"1", 0, false, 2, "ab  ", 0},      {"2", 0, false, 1, "  ab", 0},
      {" 3", 0, false, 1, "ab", 0},       {"+1", 0, false, 0, "ab  ", 0},
      {"1.6", 0, false, 1, "  ab", 0},    {"1e0", 0, false, 2, "ab  ", 0},
      {nullptr, 1.6, true, 1, "  ab", 0}, {nullptr, 1, false, 0, "ab  ", 0},
      {"abc", 0, false, 1, nullptr, NOT_NUMBER}, {"", 0, false, 1, nullptr, NOT_NUMBER},
      {"2 ", 0, false, 1, nullptr, NOT_NUMBER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.text ? c.text : std::to_string(c.f)));
    Ansi(1, "  ab  ");
    if (c.text) {
      Ansi(2, c.text);
      args[2].i = c.stale;
    } else if (c.isFloat) {
      Float(2, c.f);
      args[2].i = c.stale;
    } else {
      Int(2, int32_t(c.f));
    }
    FreeMoreErrorInfo(ctx);
    EXPECT_EQ(Call("strtrim", 2), c.error);
    if (c.trimmed) {
      EXPECT_EQ(ResultText(), c.trimmed);
    } else {
      EXPECT_EQ(result.type, uint32_t(TF_INT));
      EXPECT_NE(MoreErrorInfo().find("Argument number 2 could not be converted"), std::string::npos)
          << MoreErrorInfo();
    }
  }
  // Without the argument the default trims both ends.
  Ansi(1, "  ab  ");
  EXPECT_EQ(Call("strtrim", 1), 0);
  EXPECT_EQ(ResultText(), "ab");
}

// The integer-field check converts the argument before the handler runs, or before a row whose
// handler is not built yet answers 3046.
TEST_F(DispatchFaultsTest, IntegerFieldBeforeTheHandler) {
  // ArraySort's handler runs after the check: a text where the array belongs is its own error.
  // FileLockItemize's switch reports the missing file "x" only when it is given and not 0.
  struct {
    const char *builtin;
    uint16_t handlerError, withoutSecond;
  } cases[] = {{"arraysort", 1641, 1641}, {"filelockitemize", 1604, 0}};
  for (const auto &k : cases) {
    const char *builtin = k.builtin;
    SCOPED_TRACE(builtin);
    Ansi(1, "x");
    Ansi(2, "7");
    args[2].i = 99;
    EXPECT_EQ(RunRow(builtin, 2, 0), k.handlerError);
    EXPECT_NE(args[2].type & TF_INT, 0u);
    EXPECT_EQ(args[2].i, 7);
    Ansi(2, "seven");
    EXPECT_EQ(RunRow(builtin, 2, 0), NOT_NUMBER);
    Reset(2, 55);
    EXPECT_EQ(RunRow(builtin, 1, 0), k.withoutSecond);   // not given: nothing to convert
    EXPECT_EQ(args[2].i, 55);
  }
}

// The handle 0 names no file, though every free slot holds it; nor does a free slot's stale encoding
// change the text of FileWrite.
TEST_F(DispatchFaultsTest, FileHandleZeroFindsNoFreeSlot) {
  memset(ctx->FileSlots, 0, sizeof ctx->FileSlots);
  for (int s = 0; s < 3; ++s) ctx->FileSlots[s].encoding = 1;
  ctx->FileSlots[3].handle = 0x55;
  struct Case {
    const char *builtin;
    int32_t handle;
    uint16_t error;
  } cases[] = {
      {"fileread", 0, 3082},  {"filewrite", 0, 3085},          {"fileread", 0x56, 3082},
      {"filewrite", -1, 3085}, {"fileread", 0x55, 3087},       {"filewrite", 0x55, 3089},   // found: open for neither
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.builtin << " " << c.handle);
    Int(1, c.handle);
    Ansi(2, "line");
    EXPECT_EQ(Call(c.builtin, c.builtin[4] == 'w' ? 2 : 1), c.error);
    EXPECT_EQ(args[2].type & TF_WIDE, 0u);   // the text kept the ANSI form of the call
    EXPECT_EQ(result.type, uint32_t(TF_INT));
    EXPECT_EQ(result.i, 0);
  }
  memset(ctx->FileSlots, 0, sizeof ctx->FileSlots);
}

// ButtonNames sets the UTF-16 names; when the ANSI copies cannot be made for want of heap, the
// ANSI names stay as they were and the error is not hidden.
TEST(DispatchFaultsHeap, ButtonNamesWithAFullHeap) {
  TestContext t(64 << 10, 1 << 20);
  BDS *ctx = t.ctx();
  resultants args[3] = {}, result = {};
  const wchar_t *names[] = {nullptr, L"&Go on", L"&Stop"};
  for (int k = 1; k <= 2; ++k) {
    size_t bytes = 2 * (wcslen(names[k]) + 1);
    args[k].wide = VMalloc(ctx, bytes);
    ASSERT_NE(args[k].wide, 0u);
    memcpy(HeapTextW(ctx, args[k].wide), names[k], bytes);
    args[k].type = TF_WIDE;
  }
  InitValue(ctx, &result, CELL_TEMP, 0);
  lstrcpyA(ctx->ButtonNamesA[0], "old");
  ctx->ButtonNamesPending = ctx->ButtonNamesPendingW = 0;
  FillHeap(ctx);
  ctx->ErrorNumber = 0;
  BuiltinCall call{ctx, KeywordId("buttonnames"), 2, &result, args, 1};
  RunDispatchRow(*FindDispatchRow(call.id), call);
  EXPECT_EQ(ctx->ErrorNumber, HEAP_FULL);
  EXPECT_STREQ(ctx->ButtonNamesW[0], L"&Go on");
  EXPECT_STREQ(ctx->ButtonNamesW[1], L"&Stop");
  EXPECT_EQ(ctx->ButtonNamesPendingW, 1u);
  EXPECT_STREQ(ctx->ButtonNamesA[0], "old");
  EXPECT_EQ(ctx->ButtonNamesPending, 0u);
}

// A stop request ends Yields at once, however many rounds were asked for.
TEST_F(DispatchFaultsTest, YieldsStopsOnTheTerminateFlag) {
  ctx->TerminateFlag = 1;
  Int(1, INT_MAX);
  DWORD start = GetTickCount();
  EXPECT_EQ(Call("yields", 1), 0);
  EXPECT_LT(GetTickCount() - start, 2000u);
  EXPECT_EQ(result.i, 1);
  ctx->TerminateFlag = 0;
}

// Terminate inside a user function or a Call'ed script ends the run as it does at the top level:
// with the quiet stop code, not as a failed routine.
TEST(DispatchFaultsScripts, TerminateInsideRoutines) {
  std::string sub = TempFileName("qtc");
  {
    FILE *f = fopen(sub.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fputs("called = 1\r\nTerminate(1, \"\", \"\")\r\ncalled = 2\r\n", f);
    fclose(f);
  }
  const std::string function =
      "#DefineFunction stop(n)\n"
      "   Terminate(n, \"\", \"\")\n"
      "   Return n + 5\n"
      "#EndFunction\n";
  struct Case {
    const char *name;
    std::string script;
  } cases[] = {
      {"top level", "a = 5\nb = Terminate(1, \"\", \"\")\nafter = 1\n"},
      {"function", function + "a = stop(0)\nb = stop(1)\nafter = 1\n"},
      {"nested function", function + "#DefineFunction outer(n)\n   x = stop(n)\n   Return x\n#EndFunction\n"
                                     "a = outer(0)\nb = outer(1)\nafter = 1\n"},
      {"function in an expression", function + "a = 5\nb = 1 + stop(1) * 2\nafter = 1\n"},
      {"called script", "a = 5\nCall(\"" + sub + "\", \"\")\nafter = 1\n"},
  };
  // The first case is the model: its answer, and what the stopped assignment left.
  int topAnswer = -1;
  std::string topB;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ScriptRunner run;
    int answer = run.Run(c.script);
    bool called = c.script.find("Call(") != std::string::npos;
    if (topAnswer < 0) topAnswer = answer, topB = run.Var("b");
    EXPECT_EQ(answer, topAnswer);
    EXPECT_EQ(run.ctx()->ErrorNumber, 9012);
    EXPECT_NE(run.ctx()->InnerErrorNumber, 9015u);
    EXPECT_NE(run.ctx()->InnerErrorNumber, 9013u);
    EXPECT_EQ(run.Var("a"), "5");
    EXPECT_EQ(run.Var("b"), called ? "<none>" : topB);
    EXPECT_EQ(run.Var("after"), "<none>");
    EXPECT_EQ(run.Log(), "");   // nothing reported
    if (called) {
      EXPECT_EQ(run.Var("called"), "1");
    }
  }
  DeleteFileA(sub.c_str());
}

// UacProtectedDirectory has the argument of UacExePromptTest (one text for the platform) and a row
// that names its handler, which is not built yet.
TEST_F(DispatchFaultsTest, UacProtectedDirectoryRow) {
  uint16_t id = Id("uacprotecteddirectory");
  EXPECT_EQ(KeywordTable[id].required, 1);
  EXPECT_EQ(KeywordTable[id].optional, 0);
  EXPECT_EQ(SignatureCode(KeywordTable[id].signature, 1), SIG_PLATFORM_TEXT);
  const DispatchRow *row = FindDispatchRow(id);
  ASSERT_NE(row, nullptr);
  ASSERT_NE(row->missing, nullptr);
  EXPECT_STREQ(row->missing, "UacProtectedDirectory");
  EXPECT_EQ(row->area, Area::System);
  Ansi(1, "c:\\program files");
  EXPECT_EQ(Call("uacprotecteddirectory", 1), NOT_DEFINED);
  EXPECT_EQ(WideOf(args[1]), L"c:\\program files");
}

}  // namespace
