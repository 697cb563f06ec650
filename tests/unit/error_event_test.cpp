// ErrorEvent through the router: the refusals, the error numbers by severity, the hand-over to an
// error handler and the report of the no-dialog mode (its log entry and the control code 9016).
#include "builtins/system/user_errors.h"
#include "engine/error_handling.h"
#include "tests/unit/builtin_call_cells.h"

namespace {

class ErrorEventTest : public BuiltinCallTest {
 protected:
  void SetUp() override {
    BuiltinCallTest::SetUp();
    log = TempFileName("uev");
    ctx->NoDialogMode = 1;
    lstrcpynA(ctx->ErrorLogPath, log.c_str(), sizeof ctx->ErrorLogPath);
  }
  void TearDown() override {
    DeleteFileA(log.c_str());
    ctx->ErrorHandlerMode = 0;
    BuiltinCallTest::TearDown();
  }
  uint16_t Raise(int32_t severity, int32_t code, const std::string &text) {
    Int(1, severity);
    Int(2, code);
    Ansi(3, text);
    ctx->InnerErrorNumber = 0;
    ctx->ForceContinue = 0;
    ctx->LastMessageCaption[0] = ctx->LastMessageText[0] = 0;
    return Call("errorevent", 3);
  }
  std::string log;
};

TEST_F(ErrorEventTest, SeverityAndCodeAreChecked) {
  struct Case {
    int32_t severity, code;
    uint16_t error;
  } cases[] = {
      {-4, 7000, 1666}, {0, 7000, 1666}, {1, 7000, 1666}, {-4, 6999, 1666},
      {-1, 6999, 1667}, {-2, 8000, 1667}, {-3, 0, 1667},  {-1, -7000, 1667},
  };
  ctx->ErrorMode = ERRORMODE_NOTIFY;
  for (const Case &c : cases) {
    EXPECT_EQ(Raise(c.severity, c.code, "x"), c.error) << c.severity << " " << c.code;
    EXPECT_EQ(ctx->InnerErrorNumber, 0u);
    EXPECT_STREQ(ctx->LastMessageCaption, "") << "nothing is reported";
  }
}

// A minor error under @OFF and any error while a handler is set are left to the line runner.
TEST_F(ErrorEventTest, ErrorsLeftToTheLineRunner) {
  struct Case {
    int32_t mode, handler, severity, code;
    uint16_t error;
  } cases[] = {
      {ERRORMODE_OFF, 0, -1, 7000, 1668},    {ERRORMODE_NOTIFY, 2, -1, 7001, 1668},
      {ERRORMODE_CANCEL, 1, -2, 7002, 2669}, {ERRORMODE_NOTIFY, 3, -3, 7999, 3670},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.handler << " " << c.severity);
    ctx->ErrorMode = c.mode;
    ctx->ErrorHandlerMode = c.handler;
    EXPECT_EQ(Raise(c.severity, c.code, "left alone"), c.error);
    EXPECT_EQ(ctx->InnerErrorNumber, uint32_t(c.code));
    EXPECT_STREQ(ctx->ExtenderErrorText, "left alone");
    EXPECT_STREQ(ctx->LastMessageCaption, "");
    EXPECT_EQ(ctx->ForceContinue, 0u);
  }
}

// The no-dialog mode logs the report and the script stops (the log answers Exit).
TEST_F(ErrorEventTest, ReportInTheNoDialogMode) {
  struct Case {
    int32_t mode, severity;
  } cases[] = {{ERRORMODE_NOTIFY, -1}, {ERRORMODE_NOTIFY, -2}, {ERRORMODE_OFF, -2}, {ERRORMODE_CANCEL, -3}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.mode << " " << c.severity);
    ctx->ErrorMode = c.mode;
    EXPECT_EQ(Raise(c.severity, 7500, "stock is low"), ERR_USER_ERROR_REPORTED);
    EXPECT_STREQ(ctx->LastMessageCaption, "User-Defined Error:  7500: stock is low");
    EXPECT_STREQ(ctx->LastMessageText, "stock is low");
    EXPECT_EQ(ctx->LastErrorNumber, 9016u);
    EXPECT_EQ(ctx->InnerErrorNumber, 7500u);
    EXPECT_EQ(ctx->ForceContinue, 0u);
  }
  EXPECT_NE(ReadFileBytes(log).find("User-Defined Error:  7500: stock is low"), std::string::npos);
}

TEST_F(ErrorEventTest, TheTextIsKeptUpTo255Characters) {
  ctx->ErrorMode = ERRORMODE_OFF;
  EXPECT_EQ(Raise(-1, 7000, std::string(300, 'q')), 1668);
  EXPECT_EQ(std::string(ctx->ExtenderErrorText), std::string(255, 'q'));
  EXPECT_EQ(Raise(-1, 7000, ""), 1668);
  EXPECT_STREQ(ctx->ExtenderErrorText, "");
}

}  // namespace
