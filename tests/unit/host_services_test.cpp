// IntControl's system actions against stand-ins for the system calls, the internal-information
// report in both modes, the call-stack list in both forms, and the signing requests' checks.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <shlwapi.h>
#include "builtins/data/strings_text.h"
#include "engine/keywords.h"
#include "engine/process_state.h"
#include "host/call_stack.h"
#include "engine/variables.h"
#include "host/code_signing.h"
#include "host/host_services.h"
#include "host/request_numbers.h"
#include "host/intcontrol.h"
#include "host/internal_info.h"
#include "host/system_actions.h"
#include "tests/unit/script_runner.h"

namespace {

// Records what the session and time calls were asked, and answers as told.
struct SystemCallLog {
  UINT exitFlags = 0;
  DWORD exitReason = 0;
  int exitCalls = 0, powerCalls = 0, timeCalls = 0;
  BOOL suspend = -1, force = -1;
  SYSTEMTIME time = {};
  std::string privilege;
  BOOL answer = TRUE;
  int privilegeAnswer = 1;
};
SystemCallLog g_calls;

BOOL WINAPI FakeExitWindows(UINT flags, DWORD reason) {
  g_calls.exitFlags = flags;
  g_calls.exitReason = reason;
  ++g_calls.exitCalls;
  return g_calls.answer;
}
BOOL WINAPI FakePowerState(BOOL suspend, BOOL force) {
  g_calls.suspend = suspend;
  g_calls.force = force;
  ++g_calls.powerCalls;
  return g_calls.answer;
}
BOOL WINAPI FakeSetLocalTime(const SYSTEMTIME *t) {
  g_calls.time = *t;
  ++g_calls.timeCalls;
  return g_calls.answer;
}
int FakePrivilege(BDS *, const char *name) {
  g_calls.privilege = name;
  return g_calls.privilegeAnswer;
}

class HostServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved = SystemActions();
    // Has to come before the first request: with the real calls in place, request 67 would restart
    // the machine running the tests.
    SystemActions() = {FakeExitWindows, FakePowerState, FakeSetLocalTime, FakePrivilege};
    g_calls = SystemCallLog{};
    ctx = runner.ctx();
    // Ask starts by freeing result, so it needs a valid empty value before the first request.
    InitValue(ctx, &result, CELL_TEMP, 0);
  }
  void TearDown() override {
    SystemActions() = saved;
    FreeValue(ctx, &result, NO_SLOT, CELL_TEMP);
  }
  // IntControl with the texts; the answer text, or "<int>" when the result stayed an integer.
  std::string Ask(int32_t request, const char *p1 = "0", const char *p2 = "0", const char *p3 = "0",
                  const char *p4 = "0") {
    // The previous answer may own a heap text, which is given back before the value is set up
    // again. Clearing the error number makes a number found afterwards belong to this request.
    FreeValue(ctx, &result, NO_SLOT, CELL_TEMP);
    InitValue(ctx, &result, CELL_TEMP, 0);
    ctx->ErrorNumber = 0;
    IntControl(ctx, &result, request, p1, p2, p3, p4);
    return (result.type & TF_ANSI) ? std::string(HeapText(ctx, result.ansi)) : std::string("<int>");
  }
  std::string ResultText() { return (result.type & TF_ANSI) ? HeapText(ctx, result.ansi) : "<int>"; }

  SystemActionCalls saved;
  ScriptRunner runner;
  BDS *ctx = nullptr;
  resultants result;
};

// Request 66 logs off and needs no privilege, 67 restarts and 68 shuts down. For 66 and 68 a "1"
// as second text adds EWX_FORCE. For 68 the third text decides on power: "1" leaves EWX_POWEROFF
// out, while "0" and "2" add it.
TEST_F(HostServicesTest, SessionEndsGoToTheSystemCallAndStopTheScript) {
  struct Case {
    int32_t request;
    const char *n2, *n3;
    UINT flags;
    const char *privilege;
  } const cases[] = {
      {66, "0", "0", EWX_LOGOFF, ""},
      {66, "1", "0", EWX_LOGOFF | EWX_FORCE, ""},
      {67, "0", "0", EWX_REBOOT, "SeShutdownPrivilege"},
      {68, "1", "0", EWX_SHUTDOWN | EWX_FORCE | EWX_POWEROFF, "SeShutdownPrivilege"},
      {68, "0", "1", EWX_SHUTDOWN, "SeShutdownPrivilege"},
      {68, "0", "2", EWX_SHUTDOWN | EWX_POWEROFF, "SeShutdownPrivilege"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    g_calls = SystemCallLog{};
    // The flags are cleared since the previous case left them at 1, and StopCode starts at 7 so
    // that the 0 expected below shows a real write.
    ctx->TerminateFlag = ctx->StopRequested = 0;
    ctx->StopCode = 7;
    // The text is "0" both when the exit call succeeds and when it is refused; TerminateFlag tells
    // the two apart.
    EXPECT_EQ(Ask(c.request, "0", c.n2, c.n3), "0");
    EXPECT_EQ(ctx->ErrorNumber, 0);
    EXPECT_EQ(g_calls.exitFlags, c.flags);
    EXPECT_EQ(g_calls.exitReason, 0x80040001u);
    EXPECT_EQ(g_calls.privilege, Os().nt ? c.privilege : "");
    EXPECT_EQ(ctx->TerminateFlag, 1u);
    EXPECT_EQ(ctx->StopRequested, 1u);
    EXPECT_EQ(ctx->StopCode, 0u);
  }
  ctx->TerminateFlag = ctx->StopRequested = 0;
  g_calls.answer = FALSE;
  EXPECT_EQ(Ask(67), "0");
  EXPECT_EQ(ctx->TerminateFlag, 0u) << "a refused restart leaves the script running";
  g_calls.privilegeAnswer = 0;
  g_calls.exitCalls = 0;
  // Without the privilege the request ends before the exit call, and the answer stays an integer
  // with an error number set.
  if (Os().nt) {
    EXPECT_EQ(Ask(68), "<int>");
    EXPECT_EQ(ctx->ErrorNumber, ERROR_INTCONTROL_SECURITY);
    EXPECT_EQ(g_calls.exitCalls, 0) << "no shut-down without the privilege";
  }
  ctx->TerminateFlag = 0;
}

TEST_F(HostServicesTest, SuspendAndSetTime) {
  EXPECT_EQ(Ask(69, "1", "0"), "1");
  EXPECT_EQ(g_calls.suspend, TRUE);
  EXPECT_EQ(g_calls.force, FALSE);
  EXPECT_EQ(Ask(58, "2024:02:29:13:45:07"), "1");
  // SetLocalTime converts with the daylight-saving state in force before the change, so a date in
  // the other state comes out right after the second call.
  EXPECT_EQ(g_calls.timeCalls, 2) << "set twice";
  EXPECT_EQ(g_calls.time.wYear, 2024);
  EXPECT_EQ(g_calls.time.wMonth, 2);
  EXPECT_EQ(g_calls.time.wDay, 29);
  EXPECT_EQ(g_calls.time.wHour, 13);
  EXPECT_EQ(g_calls.time.wSecond, 7);
  if (Os().nt) {
    EXPECT_EQ(g_calls.privilege, "SeSystemtimePrivilege");
  }
  g_calls.timeCalls = 0;
  // 30 February is refused before the clock is touched, while 29 February 2024 above is a valid
  // leap day.
  EXPECT_EQ(Ask(58, "2023:02:30:00:00:00"), "<int>");
  EXPECT_EQ(ctx->ErrorNumber, ERROR_INTCONTROL_DATE);
  EXPECT_EQ(g_calls.timeCalls, 0);
  g_calls.answer = FALSE;
  // A system call that fails gives the text "0"; a missing privilege gives an integer answer and
  // an error number.
  EXPECT_EQ(Ask(69, "0", "1"), "0");
  if (Os().nt) {
    g_calls.privilegeAnswer = 0;
    EXPECT_EQ(Ask(58, "2024:01:01:00:00:00"), "<int>");
    EXPECT_EQ(ctx->ErrorNumber, ERROR_INTCONTROL_PRIVILEGE);
    EXPECT_EQ(Ask(69, "1", "1"), "<int>");
    EXPECT_EQ(ctx->ErrorNumber, ERROR_INTCONTROL_PRIVILEGE);
  }
}

TEST_F(HostServicesTest, MessageBoxesAndDebugBoxesAreLoggedWithoutDialogs) {
  ASSERT_EQ(ctx->NoDialogMode, 1u);
  EXPECT_EQ(Ask(1, "hostsvc first", "one", "hostsvc second", "two"), "1");
  std::string log = runner.Log();
  EXPECT_NE(log.find("hostsvc first"), std::string::npos);
  EXPECT_NE(log.find("two"), std::string::npos);
  runner.ClearLog();
  // The first statement turns the debug boxes on, the second runs under them and the last turns
  // them off, which leaves DebugWords[0] at 0.
  EXPECT_EQ(runner.Run("IntControl(13, 0, 0, 12, 0)\nx = StrLen(\"ab\")\nIntControl(13, 0, 0, 0, 0)\n"), 1);
  EXPECT_EQ(runner.Var("x"), "2");
  EXPECT_NE(runner.Log().find("X'n'Y are:"), std::string::npos) << "the range boxes went to the log";
  EXPECT_EQ(ctx->DebugWords[0], 0);
}

TEST_F(HostServicesTest, MessageTexts) {
  // A second text of "1" asks for the system's message; without it the number is looked up among
  // the interpreter's own. A number of -1 answers the text in ExtenderErrorText.
  std::string system = Ask(34, "2", "1");
  EXPECT_FALSE(system.empty()) << "the system's text of error 2";
  EXPECT_EQ(ctx->ErrorNumber, 0);
  EXPECT_EQ(Ask(34, "1622"), "IntControl 77: Invalid request");
  lstrcpynA(ctx->ExtenderErrorText, "hostsvc custom text", sizeof ctx->ExtenderErrorText);
  EXPECT_EQ(Ask(34, "-1"), "hostsvc custom text");
  ctx->ExtenderErrorText[0] = 0;
}

TEST_F(HostServicesTest, TerminationOptionsAnswerInDecimal) {
  EXPECT_EQ(Ask(12, "12"), "0");
  // Each call answers the value set before it, so the answers trail by one: 0, 12 and 18 for the
  // values 12, 18 and 0.
  EXPECT_EQ(Ask(12, "18", "host text"), "12");
  EXPECT_STREQ(ctx->TerminationText, "host text");
  EXPECT_EQ(Ask(12, "0"), "18");
}

TEST_F(HostServicesTest, HeapDumpWritesTheHeapsCurrentSize) {
  std::string path = TempFileName("hsd");
  EXPECT_EQ(Ask(13, "6666", path.c_str()), "1");
  EXPECT_EQ(ReadFileBytes(path).size(), ctx->HeapEnd);
  DeleteFileA(path.c_str());
  EXPECT_EQ(Ask(13, "6666", "Z:\\hostsvc_no_such_folder\\x\\dump.bin"), "0");
}

TEST_F(HostServicesTest, RunningABufferNeedsABuffer) {
  // The answer is "1" even here, so a caller learns of the failure from ErrorNumber.
  EXPECT_EQ(Ask(13, "7777", "", "5"), "1");
  EXPECT_EQ(ctx->ErrorNumber, 3023);
}

TEST_F(HostServicesTest, StructureFacts) {
  EXPECT_EQ(runner.Run("s = DllStructAlloc('long:a byte:b')\n"), 1);
  std::string s = runner.Var("s");
  // A long of 4 bytes and a byte make 5, so no padding is counted. The structure is named by the
  // text its variable holds.
  EXPECT_EQ(Ask(98, s.c_str(), "1"), "5");
  EXPECT_NE(Ask(98, s.c_str(), "2"), "0");
  EXPECT_EQ(Ask(98, s.c_str(), "3"), "0");
  EXPECT_EQ(ctx->ErrorNumber, ERR_BAD_REQUEST);
  EXPECT_EQ(Ask(97), "1");
  EXPECT_EQ(Ask(98, s.c_str(), "1"), "<int>") << "freed with the others";
}

TEST_F(HostServicesTest, WindowRequests) {
  HWND parent = CreateWindowExA(0, "STATIC", "hostsvc ic parent", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(parent, nullptr);
  HWND child = CreateWindowExA(0, "BUTTON", "b", WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, parent, nullptr, nullptr, nullptr);
  HWND hidden = CreateWindowExA(0, "EDIT", "e", WS_CHILD, 0, 0, 20, 20, parent, nullptr, nullptr, nullptr);
  ASSERT_TRUE(child && hidden);
  const std::string p = std::to_string(intptr_t(parent)), c = std::to_string(intptr_t(child));
  EXPECT_EQ(Ask(21, "hostsvc ic parent"), p);
  EXPECT_EQ(Ask(24, c.c_str()), p);
  EXPECT_EQ(Ask(24, "1"), "0");
  // Answers the spelling the class is registered with, not the "BUTTON" it was created by. The
  // number 1 is no window handle and gives an empty text here, but "0" for the parent request
  // above.
  EXPECT_EQ(Ask(44, c.c_str()), "Button");
  EXPECT_EQ(Ask(44, "1"), "");
  DestroyWindow(parent);
  EXPECT_EQ(Ask(23, "1", "16", "0", "0"), "1") << "no window: nothing posted, the answer stays 1";
  ctx->WinActionDelay = 0;
  HWND w = CreateWindowExA(0, "STATIC", "hostsvc ic post", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(Ask(23, std::to_string(intptr_t(w)).c_str(), std::to_string(WM_NULL).c_str()), "1");
  EXPECT_EQ(Ask(59, std::to_string(intptr_t(w)).c_str(), ""), "0");
  // The title is read straight afterwards, so the message must have been handled before the
  // request returned. Request 23 above posts and doesn't wait.
  EXPECT_EQ(Ask(22, std::to_string(intptr_t(w)).c_str(), std::to_string(WM_SETTEXT).c_str(), "0",
                "hostsvc new title"), "1");
  char title[64] = {};
  GetWindowTextA(w, title, sizeof title);
  EXPECT_STREQ(title, "hostsvc new title") << "the text went as a copy in lparam";
  DestroyWindow(w);
}

TEST_F(HostServicesTest, ChildClassesMarkHiddenAndVisible) {
  WNDCLASSA wc = {};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "HostsvcTop";
  RegisterClassA(&wc);
  HWND top = CreateWindowExA(0, "HostsvcTop", "t", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr,
                             nullptr);
  CreateWindowExA(0, "BUTTON", "b", WS_CHILD | WS_VISIBLE, 0, 0, 20, 20, top, nullptr, nullptr, nullptr);
  CreateWindowExA(0, "EDIT", "e", WS_CHILD, 0, 0, 20, 20, top, nullptr, nullptr, nullptr);
  // IsWindowVisible reports a child as visible just when its parents are too, so the top window
  // has to be shown. This way of showing it doesn't make it active.
  ShowWindow(top, SW_SHOWNOACTIVATE);
  // One digit per class name: 2 for a visible child, 1 for a hidden one and 0 for none. With no
  // top window of the class the digits are zeros as well, as the last check shows.
  EXPECT_EQ(Ask(25, "HostsvcTop", "Button", "ListBox", "Edit"), "2 0 1");
  DestroyWindow(top);
  EXPECT_EQ(Ask(25, "HostsvcTop", "Button", "ListBox", "Edit"), "0 0 0");
}

TEST_F(HostServicesTest, ListsAreTabSeparated) {
  std::string desktops = Ask(84, "");
  EXPECT_NE(desktops, "<int>");
  EXPECT_NE(desktops.find("Default"), std::string::npos) << desktops;
  EXPECT_EQ(desktops.back() == '\t', false);
  EXPECT_EQ(Ask(84, "hostsvc_no_such_desktop"), "");
  std::string explorers = Ask(31, "1");
  EXPECT_EQ(explorers.find('\t') == 0, false);
}

TEST_F(HostServicesTest, MemoryProbeNeverFaults) {
  // Windows keeps the lowest addresses unmapped, so a plain read at 16 would fault.
  EXPECT_EQ(Ask(32, "16", "LONG", "0"), "<int>");
  EXPECT_EQ(ctx->ErrorNumber, ERROR_INTCONTROL_READ);
  // Static constant data lies in a read-only page, so the write must fail while the read gives 97,
  // the code of "a".
  static const char readOnly[8] = "abc";
  std::string at = std::to_string(uintptr_t(readOnly));
  EXPECT_EQ(Ask(32, at.c_str(), "BYTE", "0"), "97");
  EXPECT_EQ(Ask(32, at.c_str(), "BYTE", "1", "5"), "<int>");
  EXPECT_EQ(ctx->ErrorNumber, ERROR_INTCONTROL_WRITE);
}

TEST_F(HostServicesTest, InternalInfoDumpTexts) {
  struct Case {
    uint32_t request;
    const char *text;
  } const cases[] = {
      {20, "Number of files open: 0\r\n"},
      {21, "Number of file slots available: 128\r\n"},
      {31, "Number of binary buffer slots available: 128\r\n"},
      {41, "Number of extender slots available: 32\r\n"},
      {51, "Number of extender function slots available: 751\r\n"},
      {60, "Number of OLE objects open: 0\r\n"},
      {61, "Number of OLE object slots available: -1\r\n"},
      {70, "Current structure depth: 0\r\n"},
      {71, "Current structure slots remaining: 100\r\n"},
      {80, "Current Call level depth: 0\r\n"},
      {111, "Number of DDE conversations available: 10\r\n"},
      {72, "List of structure stack info:\r\n"},
      {42, "List of extenders loaded:\r\n"},
      {102, "List of loaded extender function table entries:\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.request);
    resultants r = {};
    // The last argument 1 selects the dump form, plain text ending in CR LF. The context has run
    // no script, so the counts of open things are 0. The text belongs to the caller, who frees it.
    InternalInfoText(ctx, &r, c.request, 0, 1);
    ASSERT_TRUE(r.type & TF_ANSI);
    EXPECT_STREQ(HeapText(ctx, r.ansi), c.text);
    VFree(ctx, r.ansi);
  }
  resultants r = {};
  // The two forms treat an unknown number differently: the dump returns a special code and stays
  // silent, the other form returns 0 and sets an error.
  EXPECT_EQ(InternalInfoText(ctx, &r, 5, 0, 1), INTERNAL_INFO_UNDEFINED);
  EXPECT_EQ(ctx->ErrorNumber, 0);
  EXPECT_EQ(r.type, 0u) << "the dump of an undefined request writes nothing";
  EXPECT_EQ(InternalInfoText(ctx, &r, 5, 0, 0), 0);
  EXPECT_EQ(ctx->ErrorNumber, ERROR_INTERNAL_INFO_REQUEST);
  ctx->ErrorNumber = 0;
}

TEST_F(HostServicesTest, KeywordRecordsInBothModes) {
  resultants r = {};
  ASSERT_EQ(InternalInfoText(ctx, &r, 100, 0, 0), 1);
  std::string report = HeapText(ctx, r.ansi);
  VFree(ctx, r.ansi);
  EXPECT_NE(report.back(), '\t') << "no trailing TAB";
  // The literal is split because a hex escape takes in the hex digits that follow: "\xFF2" would
  // be one escape and not the byte 0xFF and a 2. The 0xFF bytes part the fields of a record, and a
  // TAB parts the records.
  std::string strlenRecord = std::to_string(KeywordId("strlen")) + "\xFF" "2\xFF";
  EXPECT_NE(report.find(strlenRecord), std::string::npos);
  EXPECT_NE(report.find("\xFF" "6\xFF" "strlen\t"), std::string::npos);
  ASSERT_EQ(InternalInfoText(ctx, &r, 100, 0, 1), 1);
  std::string dump = HeapText(ctx, r.ansi);
  VFree(ctx, r.ansi);
  EXPECT_EQ(dump.rfind("List of QOR function table entries:\r\n\r\n", 0), 0u);
  EXPECT_NE(dump.find("\r\n" + std::to_string(KeywordId("strlen")) + " 2 "), std::string::npos);
}

TEST_F(HostServicesTest, CallStackInBothForms) {
  const std::string statement = "result = Deep(\"a fairly long argument text\")";   // 46 characters
  // The list is taken inside the If within the function, so two frames are open: the function call
  // as 1 and the If as 2. In the TAB form a line feed parts them.
  EXPECT_EQ(runner.Run("#DefineFunction Deep(t)\n  If 1\n    list = IntControl(77, 72, 0, 0, 0)\n"
                       "  EndIf\n  Return list\n#EndFunction\n" + statement + "\n"),
            1);
  std::string tab = runner.Var("result");
  EXPECT_EQ(tab.find('\r'), std::string::npos);
  ASSERT_NE(tab.find('\n'), std::string::npos) << tab;
  std::string first = tab.substr(0, tab.find('\n'));
  EXPECT_EQ(first.rfind("1\t<udf>\t", 0), 0u) << first;
  EXPECT_NE(first.find("\t" + statement + "\t"), std::string::npos) << "the TAB form is complete";
  EXPECT_EQ(tab.substr(tab.find('\n') + 1).rfind("2\tif\t", 0), 0u);
  // The column form of the same frames, as the trace dump shows them.
  // The bottom frame the run left stays readable while its script lives.
  ctx->FrameDepth = 1;
  resultants r = {};
  EXPECT_EQ(CallStackListText(ctx, &r, 1, 1), 1);
  std::string column = HeapText(ctx, r.ansi);
  VFree(ctx, r.ansi);
  EXPECT_EQ(column.rfind("  1 <udf>          ", 0), 0u) << column;
  EXPECT_NE(column.find(statement.substr(0, 29) + "... "), std::string::npos) << column;
  // The depth was raised by hand while no script was running, so it is put back.
  ctx->FrameDepth = 0;
  char cut[40];
  CutStatementForColumn("0123456789012345678901234567890123456789", cut, sizeof cut);
  // The 40 characters are cut to 29 and three dots, 32 in all, which leaves room for the closing
  // zero.
  EXPECT_STREQ(cut, "01234567890123456789012345678...");
  resultants empty = {};
  EXPECT_EQ(CallStackListText(ctx, &empty, 0, 0), 0);
  EXPECT_STREQ(HeapText(ctx, empty.ansi), "");
  VFree(ctx, empty.ansi);
}

TEST_F(HostServicesTest, SigningChecks) {
  // Four fields are too few for SignFileWizard, and five for SignFileSignerEx2. An empty field
  // counts, so a closing TAB after the fifth makes six. These direct calls don't clear ErrorNumber
  // as Ask does, so the test does it in between.
  EXPECT_EQ(SignFileWizard(ctx, "a\tb\tc\td"), 0);
  EXPECT_EQ(ctx->ErrorNumber, ERR_BAD_VALUE) << "four fields";
  ctx->ErrorNumber = 0;
  EXPECT_EQ(SignFileSignerEx2(ctx, "a\tb\tc\td\te\tMD5"), 0);
  EXPECT_EQ(ctx->ErrorNumber, ERR_BAD_VALUE) << "an unknown time-stamp hash";
  ctx->ErrorNumber = 0;
  EXPECT_EQ(SignFileSignerEx2(ctx, "a\tb\tc\td\te"), 0);
  EXPECT_EQ(ctx->ErrorNumber, ERR_BAD_VALUE) << "five fields";
  ctx->ErrorNumber = 0;
  EXPECT_EQ(Ask(93, "3", "a\tb\tc\td\te\t"), "0");
  // Six fields get past the count, so the error now comes from the platform check or from the
  // signing itself.
  EXPECT_EQ(ctx->ErrorNumber, Os().nt62 ? ERR_FUNCTION_FAILED : ERR_NOT_SUPPORTED_ON_PLATFORM);
  EXPECT_EQ(Ask(93, "0", "hostsvc.exe\thostsvc no certificate\t\t\t"), "0");
  EXPECT_EQ(ctx->ErrorNumber, ERR_FUNCTION_FAILED);
}

TEST_F(HostServicesTest, ThumbprintsWriteTwoDigitsPerByte) {
  const uint8_t a[] = {0x01, 0x23}, b[] = {0x12, 0x03};
  char ta[8], tb[8], old[8];
  ThumbprintText(a, 2, true, ta, sizeof ta);
  ThumbprintText(b, 2, true, tb, sizeof tb);
  EXPECT_STREQ(ta, "0123");
  EXPECT_STREQ(tb, "1203");
  ThumbprintText(a, 2, false, old, sizeof old);
  // Without leading zeros 0x01 0x23 gives "1" and "23", and 0x12 0x03 gives "12" and "3": both
  // read "123". With two digits per byte they are "0123" and "1203".
  EXPECT_STREQ(old, "123") << "the older form, which made both hashes alike";
  const uint8_t lf[] = {0x0A};
  ThumbprintText(lf, 1, false, old, sizeof old);
  EXPECT_STREQ(old, "A");
}

}  // namespace

namespace {

// A VARIANT element (as COM calls will leave them) is read as text and never reassigned; the
// refusal is logged in no-dialog mode.
TEST(HostServicesVariants, ElementsHoldingAVariant) {
  ScriptRunner runner;
  BDS *ctx = runner.ctx();
  ASSERT_EQ(runner.Run("arr = ArrDimension(2)\nm = MapCreate()\nm[\"k\"] = 1\n"), 1);
  // Points into the array, so the type and value set below change the element itself.
  StoredValue *e = GetArrayElementByName(ctx, "arr", "1");
  ASSERT_NE(e, nullptr);
  e->type = TF_VARIANT;
  e->var.vt = VT_I4;
  e->var.lVal = 57;
  HGLOBAL h = runner.context().handle();
  char out[32] = {};
  EXPECT_EQ(DLLServices(h, DLLS_ARRAY_GET, (void *)"arr", (void *)"1", sizeof out, uint64_t(uintptr_t(out))), 3);
  EXPECT_STREQ(out, "57");
  EXPECT_EQ(DLLServices(h, DLLS_ARRAY_SET, (void *)"arr", (void *)"1", 0, uint64_t(uintptr_t("x"))), 0);
  EXPECT_STREQ(ctx->LastMessageText, "Cannot reassign a variant type");
  EXPECT_STREQ(ctx->LastMessageCaption, "DllServices Error");
  EXPECT_EQ(e->var.lVal, 57) << "left as it was";
  // The variant was planted by hand; the element is emptied again so that freeing the array
  // doesn't meet it.
  e->type = 0;
  e->var.vt = VT_EMPTY;
}

}  // namespace

namespace {

TEST(HostServicesRestart, MoveAtRestartChecksSourceTargetAndDrive) {
  ScriptRunner runner;
  BDS *ctx = runner.ctx();
  resultants r;
  InitValue(ctx, &r, CELL_TEMP, 0);
  std::string source = TempFileName("hs30");
  HANDLE f = CreateFileA(source.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // The handle was opened without sharing, so it is closed before the request and the deletion use
  // the file.
  CloseHandle(f);
  ASSERT_EQ(toupper(source[0]), 'C') << "the temporary folder lies on C:";
  IntControl(ctx, &r, 30, source.c_str(), "Z:\\hostsvc_elsewhere.txt", "0", "0");
  EXPECT_EQ(ctx->ErrorNumber, ERROR_INTCONTROL_OTHER_DRIVE);
  EXPECT_EQ(r.type, uint32_t(TF_INT)) << "the result stays the integer 0";
  ctx->ErrorNumber = 0;
  IntControl(ctx, &r, 30, "hostsvc_no_such_source.txt", "", "0", "0");
  EXPECT_EQ(ctx->ErrorNumber, ERROR_INTCONTROL_SOURCE_NOT_FOUND);
  ctx->ErrorNumber = 0;
  // Scheduled for the restart (the test prefix is never restarted with it pending).
  IntControl(ctx, &r, 30, source.c_str(), "", "0", "0");
  EXPECT_EQ(ctx->ErrorNumber, 0);
  ASSERT_TRUE(r.type & TF_ANSI);
  std::string answer = HeapText(ctx, r.ansi);
  EXPECT_EQ(answer, "1");
  EXPECT_TRUE(PathFileExistsA(source.c_str())) << "nothing happens before the restart";
  FreeValue(ctx, &r, NO_SLOT, CELL_TEMP);
  DeleteFileA(source.c_str());
}

}  // namespace
