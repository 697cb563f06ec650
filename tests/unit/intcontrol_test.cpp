// IntControl through the router: settings answer their previous value, store the new one within
// their range, and unserved requests fail with their numbers.
#include "host/intcontrol.h"
#include "builtins/data/maps.h"
#include "tests/unit/builtin_call_cells.h"

namespace {

// Sends numbered requests to the intcontrol builtin and checks the error number, the result text
// and the ctx field behind the request. Request fills cells 1 to 5, the request number as an
// integer and the parameters as text, and Answer adds the demand that the error is 0. Within a
// test ctx carries over from call to call, so an answer depends on the calls before it and the
// statements cannot be reordered. Plain settings share one table and one loop; requests with rules
// of their own have separate tests.
class IntControlTest : public BuiltinCallTest {
 protected:
  // IntControl(request, p1, p2, p3, p4); the error number.
  uint16_t Request(int32_t request, const std::string &p1 = "0", const std::string &p2 = "0",
                   const std::string &p3 = "0", const std::string &p4 = "0") {
    Int(1, request);
    Ansi(2, p1);
    Ansi(3, p2);
    Ansi(4, p3);
    Ansi(5, p4);
    return Call("intcontrol", 5);
  }
  std::string Answer(int32_t request, const std::string &p1 = "0", const std::string &p2 = "0",
                     const std::string &p3 = "0") {
    // A fatal ASSERT cannot stand in a function that returns a value, so a failed request is
    // recorded here and the text still goes back to the caller.
    EXPECT_EQ(Request(request, p1, p2, p3), 0) << "request " << request;
    return ResultText();
  }
};

struct SettingCase {
  int32_t request;
  int32_t (*read)(BDS *);
  const char *first, *second, *rejected;   // rejected: a value that must leave the setting alone
};

// A lambda without captures converts to the plain function pointer in SettingCase, and the cast
// lets fields of different integer types share one table.
#define FIELD(f) [](BDS *c) { return int32_t(c->f); }
const SettingCase SETTINGS[] = {
    {4, FIELD(RequireFileSelection), "1", "0", nullptr},
    {5, FIELD(ShowHiddenFiles), "1", "0", nullptr},
    {7, FIELD(StatementEcho), "1", "0", nullptr},
    {33, FIELD(ListMultiSelect), "0", "1", nullptr},
    {38, FIELD(NoDialogMode), "1", "0", "2"},
    {39, FIELD(FileReadShareMode), "3", "0", "-1"},
    {40, FIELD(FileWriteShareMode), "2", "1", "-1"},
    {41, FIELD(FourDigitYear), "0", "1", "2"},
    {43, FIELD(SendKeyWaitIdle), "0", "1", "7"},
    {45, FIELD(SendKeyConsoleMode), "0", "1", "-3"},
    {46, FIELD(WindowRetries), "3", "0", "-1"},
    {51, FIELD(CreationFlags), "16", "32", nullptr},
    {53, FIELD(LineTerminator), "4", "0", "5"},
    {61, FIELD(ActivateMethod), "5", "1", "6"},
    {62, FIELD(OwnWindowActivateMethod), "-2", "2", "-1"},
    {65, FIELD(FileBufferSize), "-2", "8192", "-5"},
    {74, FIELD(InputIdleTimeout), "250", "0", "-1"},
    {85, FIELD(ScriptControlValue), "2", "1", "3"},
    {87, FIELD(ExecuteErrorMode), "2", "0", "3"},
    {91, FIELD(FileMaskMode), "1", "2", "3"},
};
#undef FIELD

TEST_F(IntControlTest, SettingsAnswerThePreviousValueAndKeepTheirRange) {
  for (const SettingCase &s : SETTINGS) {
    SCOPED_TRACE(s.request);
    // The starting value is read instead of assumed, so a row needs no knowledge of the defaults.
    std::string before = std::to_string(s.read(ctx));
    EXPECT_EQ(Answer(s.request, s.first), before);
    EXPECT_EQ(std::to_string(s.read(ctx)), s.first);
    EXPECT_EQ(Answer(s.request, s.second), s.first);
    EXPECT_EQ(std::to_string(s.read(ctx)), s.second);
    if (s.rejected) {
      // Answer also expects error 0 here: for these rows a value out of range is ignored silently
      // and the current value is answered.
      EXPECT_EQ(Answer(s.request, s.rejected), s.second);
      EXPECT_EQ(std::to_string(s.read(ctx)), s.second) << "out of range value stored";
    }
  }
}

TEST_F(IntControlTest, FlagRequestsTakeAnyNonZeroAsOne) {
  ctx->RequireFileSelection = 1;
  EXPECT_EQ(Answer(4, "0"), "1");
  EXPECT_EQ(Answer(4, "0"), "0");
  EXPECT_EQ(Answer(4, "9"), "0");
  EXPECT_EQ(ctx->RequireFileSelection, 1u);
}

TEST_F(IntControlTest, ShareModeAboveThreeFailsAndKeepsTheSetting) {
  ctx->FileReadShareMode = 1;
  // Request 39 treats its two bad sides differently: -1 in the table above is ignored without
  // error, while 5 fails and gives no text.
  EXPECT_EQ(Request(39, "5"), ERROR_INTCONTROL_SHARE_MODE);
  EXPECT_EQ(ResultText(), "<none>");
  EXPECT_EQ(ctx->FileReadShareMode, 1);
}

TEST_F(IntControlTest, ListDelimiterTakesOneCharacterOnly) {
  ctx->ListDelimiterA = '\t';
  ctx->ListDelimiterW = L'\t';
  EXPECT_EQ(Answer(29, ""), "\t");
  // The empty argument before this was a pure query, so TAB is still the previous delimiter.
  EXPECT_EQ(Answer(29, "|"), "\t");
  EXPECT_EQ(ctx->ListDelimiterA, '|');
  EXPECT_EQ(ctx->ListDelimiterW, L'|');
  EXPECT_EQ(Request(29, "ab"), ERROR_INTCONTROL_DELIMITER);
  EXPECT_EQ(ResultText(), "|") << "the answer is still the delimiter";
  EXPECT_EQ(ctx->ListDelimiterA, '|');
}

TEST_F(IntControlTest, DelaysOfRequests35And70) {
  ctx->SendKeyDelay = 25, ctx->MouseClickDelay = 0;
  EXPECT_EQ(Answer(35, "40", "-1"), "25");
  EXPECT_EQ(ctx->SendKeyDelay, 40);
  EXPECT_EQ(ctx->MouseClickDelay, 0);
  // The answer is the key delay even when only the mouse delay changes; -1 in the second place
  // above left the mouse delay at 0.
  EXPECT_EQ(Answer(35, "-1", "7"), "40");
  EXPECT_EQ(ctx->MouseClickDelay, 7);

  ctx->WinWaitDelay = 500, ctx->WinActionDelay = 100;
  EXPECT_EQ(Answer(70, "30", "1"), "100");
  EXPECT_EQ(ctx->WinActionDelay, 30);
  EXPECT_EQ(ctx->WinWaitDelay, 500) << "N2 = 1 changes only the action delay";
  // N2 picks both the delay that is set and the one that is answered: 1 gave the action delay,
  // 100, and 0 gives the window delay, 500.
  EXPECT_EQ(Answer(70, "60", "0"), "500");
  EXPECT_EQ(ctx->WinWaitDelay, 60);
}

TEST_F(IntControlTest, HandlerModesKeepTheFunctionNameForMode3) {
  ctx->ErrorHandlerMode = 0;
  // The name has 40 characters and its first 30 are kept.
  EXPECT_EQ(Answer(73, "3", "0", "MyHandlerFunctionWithAVeryLongNameIndeed"), "0");
  EXPECT_EQ(ctx->ErrorHandlerMode, 3);
  EXPECT_STREQ(ctx->ErrorHandlerName, "MyHandlerFunctionWithAVeryLong");
  EXPECT_EQ(Answer(73, "4"), "3");
  EXPECT_EQ(ctx->ErrorHandlerMode, 3);
  EXPECT_EQ(Answer(73, "1"), "3");

  ctx->CancelHandlerMode = 0;
  AddMoreErrorInfoA(ctx, "pending");
  EXPECT_EQ(Answer(72, "2", "1"), "0");
  EXPECT_EQ(ctx->CancelHandlerMode, 2);
  EXPECT_EQ(ctx->MoreErrorInfo, nullptr) << "N2 = 1 discards the pending information";
}

TEST_F(IntControlTest, DefaultMapSizeIsBounded) {
  SetDefaultMapSize(ctx, 64);
  // Each answer shows what the call before stored: 10 was raised to 32, and 1000000 was lowered to
  // 262144.
  EXPECT_EQ(Answer(100, "10"), "64");
  EXPECT_EQ(Answer(100, "1000000"), "32");
  EXPECT_EQ(Answer(100, "64"), "262144");
}

TEST_F(IntControlTest, DebugWordsTakeN2) {
  EXPECT_EQ(Answer(13, "10", "0", "12"), "1");
  EXPECT_EQ(ctx->DebugWords[10], 12);
  EXPECT_EQ(Answer(13, "11", "0", "5"), "1");
  EXPECT_EQ(ctx->DebugWords[10], 12);
  ctx->DebugWords[10] = 0;
}

TEST_F(IntControlTest, SeededGeneratorRepeats) {
  Answer(81, "1234");
  int a = rand(), b = rand();
  Answer(82, "1234");
  EXPECT_EQ(rand(), a);
  EXPECT_EQ(rand(), b);
  Answer(81, "1234");
  Answer(81, "-5");   // leaves the generator alone
  EXPECT_EQ(rand(), a);
}

TEST_F(IntControlTest, RequestsParseAtMostEighteenCharacters) {
  ctx->WindowRetries = 9;
  // The text has 19 characters, 17 zeros and then 71; cutting it after 18 leaves 7.
  EXPECT_EQ(Answer(46, "0000000000000000071"), "9");
  EXPECT_EQ(ctx->WindowRetries, 7);
}

TEST_F(IntControlTest, UnservedRequests) {
  struct Case {
    int32_t request;
    uint16_t error;
  } cases[] = {{0, ERROR_INTCONTROL_OPCODE},   {2, ERROR_INTCONTROL_OPCODE},  {15, ERROR_INTCONTROL_OPCODE},
               {95, ERROR_INTCONTROL_OPCODE},  {102, ERROR_INTCONTROL_OPCODE}, {-3, ERROR_INTCONTROL_OPCODE},
               {83, ERROR_INTCONTROL_OBSOLETE}};
  ctx->HostKeywordTable = nullptr;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(Request(c.request), c.error);
    // An unknown request still sets an empty text, whereas the obsolete one leaves no text at all.
    EXPECT_EQ(ResultText(), c.error == ERROR_INTCONTROL_OPCODE ? "" : "<none>");
  }
  EXPECT_EQ(Answer(101), "1");
}

TEST_F(IntControlTest, RemovingAllFunctionsIsRefusedWhileOneRuns) {
  ctx->CurrentUdf = 3;
  EXPECT_EQ(Request(78, "0"), ERROR_INTCONTROL_UDF_RUNNING);
  EXPECT_EQ(ResultText(), "1");
  ctx->CurrentUdf = 65535;
  ctx->UdfCallDepth = 0;
  // With 65535 as the current function and a call depth of 0 the same request goes through.
  EXPECT_EQ(Answer(78, "0"), "0");
  EXPECT_EQ(ctx->UdfCount, 0);
  EXPECT_EQ(Answer(78, "1", "nosuchfunction"), "0");
}

}  // namespace
