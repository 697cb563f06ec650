// Named pipes: the server builtins against a plain client thread, the client builtins against a
// plain server thread, time-outs, the handle checks, the terminate flag and shut-down.
#include <gtest/gtest.h>
#include "builtins/files/named_pipes.h"
#include "tests/unit/script_runner.h"
#include <atomic>
#include <string>
#include <thread>

namespace {

// Pipe names are shared by the whole machine, so the process id keeps two runs of the tests apart
// and the suffix keeps the tests of one run apart.
std::string PipeName(const char *suffix) {
  return std::string("\\\\.\\pipe\\qor_pipes_test_") + std::to_string(GetCurrentProcessId()) + "_" + suffix;
}

// Opens the pipe as a client in message mode, retrying for up to waitMs.
HANDLE OpenClient(const std::string &name, DWORD waitMs = 10000) {
  // The client thread may start before the server has created its pipe, so a failed open is
  // retried every 10 ms. The unsigned tick difference stays right when GetTickCount wraps. Giving
  // up returns nullptr, not INVALID_HANDLE_VALUE, so callers test for failure with !h.
  DWORD start = GetTickCount();
  for (;;) {
    HANDLE h = CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      // A client end starts in byte-read mode even on a message pipe. Without this switch one
      // ReadFile could return several queued messages run together.
      DWORD mode = PIPE_READMODE_MESSAGE;
      SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
      return h;
    }
    if (GetTickCount() - start > waitMs) return nullptr;
    Sleep(10);
  }
}

// A plain synchronous server end that waits for one client.
HANDLE ServeOnce(const std::string &name) {
  HANDLE h = CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT,
                              1, 512, 512, 1000, nullptr);
  if (h == INVALID_HANDLE_VALUE) return nullptr;
  // A client that connects between CreateNamedPipeA and this call makes ConnectNamedPipe return
  // FALSE with ERROR_PIPE_CONNECTED. That is a good connection, so only other errors give up the
  // handle.
  if (!ConnectNamedPipe(h, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) {
    CloseHandle(h);
    return nullptr;
  }
  return h;
}

// An empty string is still sent, as a message of zero bytes, and counts as success because n and
// the size are both 0.
bool Send(HANDLE h, const std::string &bytes) {
  DWORD n = 0;
  return WriteFile(h, bytes.data(), DWORD(bytes.size()), &n, nullptr) && n == bytes.size();
}

// One message, or "<failed N>" with the error.
std::string Receive(HANDLE h) {
  char buf[4096];
  DWORD n = 0;
  // A message longer than the 4096-byte buffer also lands here, as ERROR_MORE_DATA; the longest
  // one these tests receive has 700 bytes. A closed other end normally gives ERROR_BROKEN_PIPE.
  if (!ReadFile(h, buf, sizeof buf, &n, nullptr)) return "<failed " + std::to_string(GetLastError()) + ">";
  return std::string(buf, n);
}

std::string Quote(const std::string &name) { return "\"" + name + "\""; }

// Only -1 means wait for ever; other negative values mean no wait. Long waits are capped at one
// day: 100000 seconds becomes 86400 * 1000 = 86400000 ms.
TEST(PipeTimeout, SecondsToMilliseconds) {
  struct {
    int32_t seconds;
    DWORD ms;
  } cases[] = {{-1, INFINITE}, {-2, 0}, {-100000, 0}, {0, 0}, {1, 1000}, {86400, 86400000u}, {100000, 86400000u}};
  for (auto &k : cases) EXPECT_EQ(PipeTimeoutMs(k.seconds), k.ms) << k.seconds;
}

TEST(PipeServer, ExchangesMessagesWithAClient) {
  const std::string name = PipeName("server");
  // 603 characters, which must come back from a single PipeServerRead, neither cut nor split over
  // the following reads.
  const std::string longMessage = std::string(600, 'L') + "end";
  std::string reply;
  std::thread client([&] {
    HANDLE h = OpenClient(name);
    if (!h) return;
    // Queued before the server reads: each must come back as a message of its own.
    Send(h, "x");
    Send(h, longMessage);
    // All three bytes travel, but the script's string ends at the zero byte, so m3 is "a" and the
    // rest must not leak into m4.
    Send(h, std::string("a\0b", 3));
    // A message of no bytes has to arrive as an empty string and not be taken for an error or a
    // closed pipe.
    Send(h, "");
    Send(h, "last");
    // Blocks until the script's PipeServerWrite. The close after it is what makes the script's
    // sixth read, gone, fail with ERROR_BROKEN_PIPE.
    reply = Receive(h);
    CloseHandle(h);
  });
  ScriptRunner r;
  r.Run("h = PipeServerCreate(" + Quote(name) + ", 10)\n"
        "m1 = PipeServerRead(h, 10)\n"
        "m2 = PipeServerRead(h, 10)\n"
        "m3 = PipeServerRead(h, 10)\n"
        "m4 = PipeServerRead(h, 10)\n"
        "m5 = PipeServerRead(h, 10)\n"
        "w = PipeServerWrite(h, \"reply text\")\n"
        "gone = PipeServerRead(h, 10)\n"
        "e = PipeInfo(0, 0)\n"
        "c = PipeServerClose(h, 5)\n");
  // The client thread writes reply, so it may be read only after the join.
  client.join();
  EXPECT_EQ(r.ctx()->ErrorNumber, 0);
  EXPECT_NE(r.Var("h"), "*ERROR*");
  EXPECT_NE(r.Var("h"), "*TIMER*");
  EXPECT_EQ(r.Var("m1"), "x");
  EXPECT_EQ(r.Var("m2"), longMessage);
  EXPECT_EQ(r.Var("m3"), "a");
  EXPECT_EQ(r.Var("m4"), "");
  EXPECT_EQ(r.Var("m5"), "last");
  EXPECT_EQ(r.Var("w"), "1");
  EXPECT_EQ(reply, "reply text");
  EXPECT_EQ(r.Var("gone"), "*ERROR*");
  EXPECT_EQ(r.Var("e"), std::to_string(ERROR_BROKEN_PIPE));
  EXPECT_EQ(r.Var("c"), "1");
  for (auto &slot : r.ctx()->PipeSlots) EXPECT_EQ(slot.handle, nullptr);
}

TEST(PipeServer, TimeOutsWithoutAClient) {
  ScriptRunner r;
  const std::string name = Quote(PipeName("lonely"));
  DWORD start = GetTickCount();
  r.Run("a = PipeServerCreate(" + name + ", 0)\n"
        "b = PipeServerCreate(" + name + ", -5)\n"
        "c = PipeServerCreate(" + name + ", 1)\n"
        "e = PipeInfo(0, 0)\n");
  DWORD spent = GetTickCount() - start;
  EXPECT_EQ(r.Var("a"), "*TIMER*");
  EXPECT_EQ(r.Var("b"), "*TIMER*");
  EXPECT_EQ(r.Var("c"), "*TIMER*");
  EXPECT_EQ(r.Var("e"), std::to_string(ERROR_IO_PENDING));
  // Only the third create waits, for one second; 0 and -5 return at once. The lower bound is 900
  // and not 1000 to allow for the coarse tick count.
  EXPECT_GE(spent, 900u);
  EXPECT_LT(spent, 5000u);
}

TEST(PipeServer, ReadTimesOutWhenTheClientIsSilent) {
  const std::string name = PipeName("silent");
  // Keeps the client connected but silent until the script's one-second read has run out.
  HANDLE done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread client([&] {
    HANDLE h = OpenClient(name);
    if (!h) return;
    WaitForSingleObject(done, 20000);
    Send(h, "late");
    Sleep(100);
    CloseHandle(h);
  });
  ScriptRunner r;
  r.Run("h = PipeServerCreate(" + Quote(name) + ", 10)\n"
        "t = PipeServerRead(h, 1)\n"
        "e = PipeInfo(0, 0)\n");
  // Has to stand between the two runs: set earlier, the message could reach the read that is meant
  // to time out.
  SetEvent(done);
  // The message sent after the time-out is still whole: the cancelled read took nothing.
  r.Run("m = PipeServerRead(h, 10)\nc = PipeServerClose(h, 5)\n", false);
  client.join();
  CloseHandle(done);
  EXPECT_EQ(r.Var("t"), "*TIMER*");
  EXPECT_EQ(r.Var("e"), std::to_string(ERROR_IO_PENDING));
  EXPECT_EQ(r.Var("m"), "late");
  EXPECT_EQ(r.Var("c"), "1");
}

TEST(PipeServer, CloseWaitsForTheClientThenClosesAnyway) {
  const std::string name = PipeName("holder");
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::string afterClose;
  std::thread client([&] {
    HANDLE h = OpenClient(name);
    if (!h) return;
    WaitForSingleObject(release, 20000);
    afterClose = Receive(h);
    CloseHandle(h);
  });
  ScriptRunner r;
  DWORD start = 0, spent = 0;
  r.Run("h = PipeServerCreate(" + Quote(name) + ", 10)\n");
  // Creating the pipe is a run of its own so that the wait for the client to connect is not
  // counted in the time of the close.
  start = GetTickCount();
  r.Run("c = PipeServerClose(h, 1)\n", false);
  spent = GetTickCount() - start;
  r.Run("again = PipeServerWrite(h, \"x\")\ne = PipeInfo(0, 0)\n", false);
  // The client neither reads nor closes before this point, so PipeServerClose has to use up its
  // whole second and the later write meets a handle already given up.
  SetEvent(release);
  client.join();
  CloseHandle(release);
  EXPECT_EQ(r.Var("c"), "*TIMER*");
  EXPECT_GE(spent, 900u);
  EXPECT_LT(spent, 5000u);
  EXPECT_EQ(r.Var("again"), "*ERROR*");
  EXPECT_EQ(r.Var("e"), std::to_string(ERROR_INVALID_HANDLE));
  // rfind with position 0 tests for the prefix: the read must fail, with whatever error number.
  EXPECT_EQ(afterClose.rfind("<failed", 0), 0u) << afterClose;
}

TEST(PipeClient, SendsAndReceives) {
  const std::string name = PipeName("client");
  std::string second, third;
  std::thread server([&] {
    HANDLE h = ServeOnce(name);
    if (!h) return;
    std::string first = Receive(h);
    Send(h, "echo:" + first);
    second = Receive(h);
    // The script gives up on "silent" after one second and sends "more" while the server still
    // sleeps. From then on each answer belongs to the request before: "more" gets the nine bytes
    // sent next, seen as "two", and "long" gets the 700 letters that answer "more".
    Sleep(2500);   // answered well after the client's time-out
    Send(h, std::string("two\0parts", 9));
    third = Receive(h);
    Send(h, std::string(700, 'R'));
    // Takes "long", which is never answered; the next Receive then blocks until PipeClientClose
    // breaks the pipe.
    Receive(h);
    Receive(h);   // until the client closes
    CloseHandle(h);
  });
  ScriptRunner r;
  r.Run("h = PipeClientOpen(" + Quote(name) + ", 10)\n"
        "r1 = PipeClientSendRecvData(h, \"hello\", 10)\n"
        "r2 = PipeClientSendRecvData(h, \"silent\", 1)\n"
        "e2 = PipeInfo(0, 0)\n"
        // the answer to "silent" is waiting now: the next exchange reads it
        "r3 = PipeClientSendRecvData(h, \"more\", 10)\n"
        "r4 = PipeClientSendRecvData(h, \"long\", 10)\n"
        "c1 = PipeClientClose(h)\n"
        "e3 = PipeInfo(0, 0)\n"
        "c2 = PipeClientClose(h)\n"
        "e4 = PipeInfo(0, 0)\n");
  server.join();
  EXPECT_EQ(r.ctx()->ErrorNumber, 0);
  EXPECT_EQ(r.Var("r1"), "echo:hello");
  EXPECT_EQ(second, "silent");
  EXPECT_EQ(r.Var("r2"), "*TIMER*");
  // A client time-out leaves the pipe error at 0, unlike the server's read, which leaves
  // ERROR_IO_PENDING.
  EXPECT_EQ(r.Var("e2"), "0");
  EXPECT_EQ(r.Var("r3"), "two");
  EXPECT_EQ(third, "more");
  EXPECT_EQ(r.Var("r4"), std::string(700, 'R'));
  EXPECT_EQ(r.Var("c1"), "1");
  EXPECT_EQ(r.Var("e3"), "0");
  EXPECT_EQ(r.Var("c2"), "0");
  EXPECT_EQ(r.Var("e4"), std::to_string(ERROR_INVALID_HANDLE));
}

TEST(PipeClient, ServerThatWentAwayGivesError) {
  const std::string name = PipeName("vanishing");
  HANDLE connected = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread server([&] {
    HANDLE h = ServeOnce(name);
    SetEvent(connected);
    if (h) CloseHandle(h);
  });
  ScriptRunner r;
  r.Run("h = PipeClientOpen(" + Quote(name) + ", 10)\n");
  // Joining first makes sure the server's end is closed before the exchange starts, so the failure
  // does not depend on timing.
  server.join();
  r.Run("x = PipeClientSendRecvData(h, \"anyone?\", 2)\ne = PipeInfo(0, 0)\nc = PipeClientClose(h)\n", false);
  CloseHandle(connected);
  EXPECT_EQ(r.Var("x"), "*ERROR*");
  const std::string e = r.Var("e");
  // The system may report a lost server in any of these three ways, depending on the state of the
  // pipe and on whether the write or the read meets it.
  EXPECT_TRUE(e == std::to_string(ERROR_NO_DATA) || e == std::to_string(ERROR_BROKEN_PIPE) ||
              e == std::to_string(ERROR_PIPE_NOT_CONNECTED))
      << e;
  EXPECT_EQ(r.Var("c"), "1");
}

TEST(PipeClient, OpenTimesOutAndRefusesFiles) {
  const std::string file = TempFileName("qpf");
  HANDLE f = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  CloseHandle(f);
  ScriptRunner r;
  DWORD start = GetTickCount();
  r.Run("a = PipeClientOpen(" + Quote(PipeName("nobody")) + ", 1)\n"
        "ea = PipeInfo(0, 0)\n"
        "b = PipeClientOpen(" + Quote(file) + ", 0)\n"
        "eb = PipeInfo(0, 0)\n");
  DWORD spent = GetTickCount() - start;
  EXPECT_EQ(r.Var("a"), "*TIMER*");
  EXPECT_EQ(r.Var("ea"), std::to_string(ERROR_FILE_NOT_FOUND));
  EXPECT_GE(spent, 900u);
  EXPECT_EQ(r.Var("b"), "*ERROR*");
  EXPECT_EQ(r.Var("eb"), std::to_string(ERROR_BAD_PIPE));
  // The file was created empty and must still be so: the refused open wrote nothing into it.
  EXPECT_EQ(ReadFileBytes(file), "");
  for (auto &slot : r.ctx()->PipeSlots) EXPECT_EQ(slot.handle, nullptr);
  DeleteFileA(file.c_str());
}

// A number that is not a pipe of this context on the builtin's side never reaches a handle.
TEST(PipeHandles, OnlyTheContextsPipesOfTheRightSide) {
  const std::string name = PipeName("sides");
  std::thread client([&] {
    HANDLE h = OpenClient(name);
    if (!h) return;
    // Waits for "bye". The wrong-side calls before it must leave the pipe usable, which the
    // successful write and close of h then show.
    Receive(h);
    CloseHandle(h);
  });
  ScriptRunner r;
  r.Run("h = PipeServerCreate(" + Quote(name) + ", 10)\n"
        "a = PipeClientSendRecvData(h, \"x\", 0)\nea = PipeInfo(0, 0)\n"
        "b = PipeClientClose(h)\n"
        "c = PipeServerRead(h + 4, 0)\n"
        "d = PipeServerWrite(0, \"x\")\n"
        "w = PipeServerWrite(h, \"bye\")\n"
        "f = PipeServerClose(h, 5)\n");
  client.join();
  EXPECT_EQ(r.Var("a"), "*ERROR*");
  EXPECT_EQ(r.Var("ea"), std::to_string(ERROR_INVALID_HANDLE));
  EXPECT_EQ(r.Var("b"), "0");
  EXPECT_EQ(r.Var("c"), "*ERROR*");
  EXPECT_EQ(r.Var("d"), "*ERROR*");
  EXPECT_EQ(r.Var("w"), "1");
  EXPECT_EQ(r.Var("f"), "1");
}

TEST(PipeInfoRequest, OtherRequestsStore1809) {
  TestContext t;
  BDS *c = t.ctx();
  // A value planted to be recognised: request 0 must hand it back, the other requests must answer
  // 0 instead.
  c->LastPipeError = 232;
  struct {
    int32_t request;
    int32_t answer;
    uint16_t error;
  } cases[] = {{0, 232, 0}, {1, 0, 1809}, {-1, 0, 1809}, {2, 0, 1809}};
  for (auto &k : cases) {
    c->ErrorNumber = 0;
    EXPECT_EQ(PipeInfo(c, k.request, 0), k.answer) << k.request;
    EXPECT_EQ(c->ErrorNumber, k.error) << k.request;
  }
}

TEST(PipeWaits, TerminateFlagEndsTheWaitWithoutResult) {
  TestContext t;
  BDS *c = t.ctx();
  const DWORD thread = GetCurrentThreadId();
  MSG m;
  PeekMessageA(&m, nullptr, 0, 0, PM_NOREMOVE);   // the thread's queue exists before the post
  std::thread stopper([&] {
    Sleep(300);
    c->TerminateFlag = 1;
    // The flag is set before the post, so a wait woken by the message already finds it. The create
    // has time-out -1 and no client ever comes, so nothing else would end it.
    PostThreadMessageA(thread, WM_NULL, 0, 0);
  });
  resultants result;
  InitValue(c, &result, CELL_TEMP, 0);
  PipeServerCreate(c, &result, PipeName("stopped").c_str(), -1);
  stopper.join();
  // Cleared only after the join, when the stopper can no longer set it.
  c->TerminateFlag = 0;
  EXPECT_EQ(result.type, uint32_t(TF_INT));
  // A stopped wait gives the integer 0, neither "*TIMER*" nor "*ERROR*", and leaves no pipe in the
  // slots.
  EXPECT_EQ(result.i, 0);
  for (auto &slot : c->PipeSlots) EXPECT_EQ(slot.handle, nullptr);
}

TEST(PipeShutdown, ReleasesTheContextsPipes) {
  const std::string name = PipeName("shutdown");
  std::string seen;
  std::thread server([&] {
    HANDLE h = ServeOnce(name);
    if (!h) return;
    seen = Receive(h);
    CloseHandle(h);
  });
  {
    // The script never closes its pipe; the runner's destruction at the end of this block has to
    // do it.
    ScriptRunner r;
    r.Run("h = PipeClientOpen(" + Quote(name) + ", 10)\n");
    EXPECT_NE(r.Var("h"), "*TIMER*");
  }
  // Must follow the block: the server sits in Receive until the client end closes, so a join while
  // the runner still lives would wait for ever.
  server.join();
  EXPECT_EQ(seen, "<failed " + std::to_string(ERROR_BROKEN_PIPE) + ">");
}

}  // namespace
