// The DDE client builtins against the test server of tests/tools, started by each test.
#include <string>
#include "builtins/system/dde.h"
#include "tests/unit/builtin_call_cells.h"

namespace {

// Drives the DDE client builtins over real conversations with a server process that each test
// starts for itself. SetUp launches the server and goes on only once it signals that it is ready.
// The tests then open channels with Initiate and use them through OnChannel, both of which load
// the argument cells, run the builtin by name and leave its answer in result. Channel n is entry n
// - 1 of ctx->DdeSlots, which some tests read directly. TearDown ends the client's conversations
// before it stops the server.
class DdeTest : public BuiltinCallTest {
 protected:
  void SetUp() override {
    BuiltinCallTest::SetUp();
    const std::string id = std::to_string(GetCurrentProcessId());
    // The process id in the service and event names keeps test processes that run at the same time
    // from reaching each other's server.
    service = "QorDdeTest" + id;
    const std::string event = "QorDdeReady" + id;
    // Created before the server starts, so the name already exists when the server is given it.
    // Manual reset keeps the signal set until the wait below sees it.
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, event.c_str());
    char self[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string program = self;
    // The server program is looked for beside the test executable; the + 1 keeps the backslash.
    program = program.substr(0, program.find_last_of('\\') + 1) + "dde_test_server.exe";
    std::string command = "\"" + program + "\" " + service + " " + event + " " + id;
    STARTUPINFOA si = {sizeof si};
    ASSERT_TRUE(CreateProcessA(program.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                               &server))
        << program;
    // Waiting on the process as well makes a server that exits early fail the test at once rather
    // than after 30 seconds.
    HANDLE waits[2] = {ready, server.hProcess};
    ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 30000), WAIT_OBJECT_0) << "the server did not start";
    CloseHandle(ready);
  }
  void TearDown() override {
    DdeTerminateAll(ctx);
    // TearDown also runs after a failed SetUp, where the handle is still null if the process was
    // never created.
    if (server.hProcess) {
      TerminateProcess(server.hProcess, 0);
      // TerminateProcess returns before the process is gone, so the wait keeps this server from
      // overlapping the next test's.
      WaitForSingleObject(server.hProcess, 10000);
      CloseHandle(server.hProcess);
      CloseHandle(server.hThread);
    }
    BuiltinCallTest::TearDown();
  }

  // An empty app means this test's own server. Answers the channel number, or 0 for a refused
  // connection, which still leaves the error number at 0.
  int32_t Initiate(const std::string &topic, const std::string &app = "") {
    Ansi(1, app.empty() ? service : app);
    Ansi(2, topic);
    EXPECT_EQ(Call("ddeinitiate", 2), 0) << topic;
    return result.i;
  }
  // Runs one builtin on a channel with text arguments; answers the error number.
  uint16_t OnChannel(const char *builtin, int32_t channel, const char *a = nullptr, const char *b = nullptr) {
    // The channel is always argument 1 and the texts follow it; a null text is not passed at all,
    // while an empty one is.
    Int(1, channel);
    int count = 1;
    if (a) Ansi(++count, a);
    if (b) Ansi(++count, b);
    return Call(builtin, count);
  }
  // One round of message dispatch plus 20 ms, so a loop of 500 rounds gives up after roughly ten
  // seconds.
  static void Pump() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    Sleep(20);
  }
  static bool StillOpen(HCONV conversation) {
    CONVINFO info = {};
    info.cb = sizeof info;
    return DdeQueryConvInfo(conversation, QID_SYNC, &info) && (info.wStatus & ST_CONNECTED);
  }

  std::string service;
  PROCESS_INFORMATION server = {};
};

TEST_F(DdeTest, ConversationAnswersEachTransaction) {
  ASSERT_EQ(Initiate("Data"), 1);
  // The steps share one conversation and their order matters: a request reads back what an earlier
  // poke or execute left, and even the refused command "fail" is then found as LastCommand.
  struct Step {
    const char *builtin;
    const char *a, *b;
    int32_t answer;        // for the integer builtins
    const char *text;      // for DDERequest
  } steps[] = {
      {"dderequest", "Greeting", nullptr, 0, "hello"},
      {"dderequest", "Missing", nullptr, 0, "***NACK***"},
      {"ddepoke", "Colour", "blue green", 1, nullptr},
      {"dderequest", "Colour", nullptr, 0, "blue green"},
      {"ddepoke", "Empty", "", 1, nullptr},
      {"dderequest", "Empty", nullptr, 0, ""},
      {"ddepoke", "ReadOnly", "x", 0, nullptr},
      {"dderequest", "ReadOnly", nullptr, 0, "***NACK***"},
      {"ddeexecute", "[Open(\"a b\")]", nullptr, 1, nullptr},
      {"dderequest", "LastCommand", nullptr, 0, "[Open(\"a b\")]"},
      {"ddeexecute", "fail", nullptr, 0, nullptr},
      {"dderequest", "LastCommand", nullptr, 0, "fail"},
  };
  for (const Step &s : steps) {
    // A transaction the server refuses is no error: the number stays 0 and the refusal shows in
    // the answer, as 0 or as ***NACK***.
    EXPECT_EQ(OnChannel(s.builtin, 1, s.a, s.b), 0) << s.builtin << " " << s.a;
    if (s.text) {
      EXPECT_EQ(ResultText(), s.text) << s.builtin << " " << s.a;
    }
    else EXPECT_EQ(result.i, s.answer) << s.builtin << " " << s.a;
  }
  EXPECT_EQ(OnChannel("ddeterminate", 1), 0);
  EXPECT_EQ(result.i, 1);
  EXPECT_EQ(OnChannel("ddeterminate", 1), 1144) << "terminated twice";
  EXPECT_EQ(result.i, 0);
}

TEST_F(DdeTest, RefusedConnectionsTakeNoChannelAndKeepNoStrings) {
  // DDEML's string handles are global atoms: a refused connection leaves none behind.
  const std::string topic = "RefusedQor" + std::to_string(GetCurrentProcessId());
  const std::string app = "QorNoServer" + std::to_string(GetCurrentProcessId());
  struct Case {
    const char *what;
    std::string app, topic, unique;   // unique: the name no one else uses
  } cases[] = {{"refused topic", service, topic, topic}, {"no such server", app, "Data", app}};
  for (const Case &c : cases) {
    EXPECT_EQ(Initiate(c.topic, c.app), 0) << c.what;
    EXPECT_EQ(GlobalFindAtomA(c.unique.c_str()), 0) << c.what;
  }
  EXPECT_EQ(Initiate("Data"), 1) << "the first free channel";
}

// Each conversation has a topic of its own: Wine's DDEML makes one conversation per service and
// topic of an instance.
TEST_F(DdeTest, TenChannelsAtMostAndTheLowestFreeIsTaken) {
  for (int32_t k = 1; k <= DDE_CHANNELS; ++k) EXPECT_EQ(Initiate("Topic" + std::to_string(k)), k);
  // Called directly because Initiate expects error 0.
  Ansi(1, service);
  Ansi(2, "Topic11");
  EXPECT_EQ(Call("ddeinitiate", 2), 3138) << "an eleventh conversation";
  // Channels 4 and 7 are freed with the others still open, so the next two conversations must get
  // 4 first and then 7.
  EXPECT_EQ(OnChannel("ddeterminate", 4), 0);
  EXPECT_EQ(OnChannel("ddeterminate", 7), 0);
  EXPECT_EQ(Initiate("Topic11"), 4);
  EXPECT_EQ(Initiate("Topic12"), 7);
  EXPECT_EQ(OnChannel("dderequest", 7, "Greeting"), 0);
  EXPECT_EQ(ResultText(), "hello") << "the reused channel talks";
}

TEST_F(DdeTest, ChannelNumbersAreChecked) {
  ASSERT_EQ(Initiate("Data"), 1);
  struct Case {
    const char *builtin;
    const char *a, *b;
  } builtins[] = {{"ddeexecute", "x", nullptr},
                  {"dderequest", "Greeting", nullptr},
                  {"ddepoke", "Colour", "red"},
                  {"ddeterminate", nullptr, nullptr}};
  for (const Case &b : builtins) {
    const bool terminate = !strcmp(b.builtin, "ddeterminate");
    EXPECT_EQ(OnChannel(b.builtin, 0, b.a, b.b), 3152) << b.builtin << " 0";
    EXPECT_EQ(OnChannel(b.builtin, 11, b.a, b.b), 3152) << b.builtin << " 11";
    // Channel 2 is within the range but not open, so the error differs from the one for 0 and 11.
    EXPECT_EQ(OnChannel(b.builtin, 2, b.a, b.b), terminate ? 1144 : 3139) << b.builtin << " never opened";
  }
  EXPECT_EQ(OnChannel("ddeterminate", 1), 0);
  EXPECT_EQ(OnChannel("ddeexecute", 1, "x"), 3139) << "a terminated channel";
}

TEST_F(DdeTest, SlowAnswerTimesOut) {
  Int(1, 300);
  EXPECT_EQ(Call("ddetimeout", 1), 0);
  // The builtin answers the previous setting: 3000 here, and 300 when the default is put back
  // below.
  EXPECT_EQ(result.i, 3000) << "the default time-out";
  ASSERT_EQ(Initiate("Data"), 1);
  // The command keeps the server busy for longer than 300 ms. A time-out gives answer 0 without an
  // error.
  EXPECT_EQ(OnChannel("ddeexecute", 1, "sleep 4000"), 0);
  EXPECT_EQ(result.i, 0) << "no answer within the time-out";
  Int(1, 3000);
  EXPECT_EQ(Call("ddetimeout", 1), 0);
  EXPECT_EQ(result.i, 300);
}

// Wine's DDEML keeps a conversation the server ended without telling the callback: the channel is
// found ended when it is next used.
TEST_F(DdeTest, ConversationEndedByTheServerFreesItsChannel) {
  ASSERT_EQ(Initiate("Data"), 1);
  ASSERT_EQ(Initiate("Other"), 2);
  EXPECT_EQ(OnChannel("ddeexecute", 1, "hangup"), 0);
  EXPECT_EQ(result.i, 1);
  // Copied now, because the slot is cleared once the channel is found ended.
  HCONV ended = ctx->DdeSlots[0].conversation;
  for (int k = 0; k < 500 && StillOpen(ended); ++k) Pump();
  ASSERT_FALSE(StillOpen(ended)) << "the server's hang-up arrived";
  EXPECT_EQ(OnChannel("ddeexecute", 1, "x"), 3139);
  EXPECT_EQ(ctx->DdeSlots[0].conversation, nullptr);
  EXPECT_EQ(ctx->DdeSlots[0].application, nullptr);
  EXPECT_EQ(ctx->DdeSlots[0].topic, nullptr);
  EXPECT_EQ(OnChannel("dderequest", 2, "Greeting"), 0) << "the other conversation goes on";
  EXPECT_EQ(ResultText(), "hello");
  EXPECT_EQ(Initiate("Third"), 1) << "the freed channel is taken again";
}

// Where DDEML reports the disconnection, the callback finds the conversation's context and frees
// its channel.
TEST_F(DdeTest, DisconnectNoticeFreesTheChannelOfItsContext) {
  ASSERT_EQ(Initiate("Data"), 1);
  ASSERT_EQ(Initiate("Other"), 2);
  HCONV first = ctx->DdeSlots[0].conversation;
  // The callback is called by hand, so the conversation itself is still connected afterwards.
  EXPECT_EQ(ClientCallback(XTYP_DISCONNECT, 0, first, nullptr, nullptr, nullptr, 0, 0), nullptr);
  EXPECT_EQ(ctx->DdeSlots[0].conversation, nullptr);
  EXPECT_EQ(ctx->DdeSlots[0].application, nullptr);
  EXPECT_NE(ctx->DdeSlots[1].conversation, nullptr) << "the other channel stays";
  EXPECT_EQ(ClientCallback(XTYP_REGISTER, 0, nullptr, nullptr, nullptr, nullptr, 0, 0), nullptr);
  // The slot has dropped its handle, so the test ends the real conversation through its own copy.
  DdeDisconnect(first);
}

TEST_F(DdeTest, TerminateAllEndsEveryConversationAndTheInstance) {
  ASSERT_EQ(Initiate("Data"), 1);
  ASSERT_EQ(Initiate("Other"), 2);
  DdeTerminateAll(ctx);
  EXPECT_EQ(ctx->DdeInitialised, 0u);
  EXPECT_EQ(ctx->DdeInstance, 0u);
  for (const auto &slot : ctx->DdeSlots) EXPECT_EQ(slot.conversation, nullptr);
  EXPECT_EQ(OnChannel("ddeexecute", 1, "x"), 3139);
  EXPECT_EQ(Initiate("Data"), 1) << "a new instance on demand";
  // TearDown repeats this call, so it must also work when no instance is left.
  DdeTerminateAll(ctx);
}

// The shut-down of a context ends its conversations: the server sees them go.
TEST_F(DdeTest, ShutDownEndsTheContextsConversations) {
  ASSERT_EQ(Initiate("Data"), 1);
  // Asks the server for its count over channel 1 of the fixture's context, which is itself
  // counted: 1 + 2 makes 3 below, and 1 is the least it can reach.
  auto conversations = [&] {
    EXPECT_EQ(OnChannel("dderequest", 1, "Conversations"), 0);
    return ResultText();
  };
  {
    // The inner block destroys this second context while the fixture's stays connected to watch.
    TestContext other;
    BDS *c = other.ctx();
    EXPECT_EQ(DDEInitiate(c, service.c_str(), "Data"), 1);
    EXPECT_EQ(DDEInitiate(c, service.c_str(), "Other"), 2);
    EXPECT_EQ(conversations(), "3");
  }
  std::string left = conversations();
  // The server learns of the disconnections by messages, so the count is asked again until it
  // drops.
  for (int k = 0; k < 500 && left != "1"; ++k) Pump(), left = conversations();
  EXPECT_EQ(left, "1") << "only this context's conversation is left";
}

}  // namespace
