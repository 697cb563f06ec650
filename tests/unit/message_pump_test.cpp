// The pump after each statement and the Ctrl+Break test: a real Ctrl+Break stops a tight loop,
// the script's windows are served while a loop runs, and the system is asked only when due.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include "engine/evaluator_internal.h"
#include "engine/message_pump.h"
#include "tests/unit/script_runner.h"

namespace {

// A desktop of this test alone: key presses sent from a thread on it reach only threads on it, so
// a Ctrl+Break here cannot stop the scripts of tests that run in parallel.
class PrivateDesktop {
 public:
  PrivateDesktop() {
    char name[64];
    wsprintfA(name, "QorPumpTest%lu", GetCurrentProcessId());
    desk_ = CreateDesktopA(name, nullptr, nullptr, 0, GENERIC_ALL, nullptr);
  }
  ~PrivateDesktop() {
    if (desk_) CloseDesktop(desk_);
  }
  bool ok() const { return desk_ != nullptr; }

  // Runs fn on a new thread of the desktop and waits for it; false when the thread cannot move there.
  bool Run(const std::function<void()> &fn) {
    struct Job {
      HDESK desk;
      const std::function<void()> *fn;
      bool moved;
    } job{desk_, &fn, false};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](void *p) -> DWORD {
          auto *j = static_cast<Job *>(p);
          j->moved = SetThreadDesktop(j->desk) != FALSE;
          if (j->moved) (*j->fn)();
          return 0;
        },
        &job, 0, nullptr);
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    return job.moved;
  }

 private:
  HDESK desk_ = nullptr;
};

void PressCtrlBreak(bool down) {
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_KEYBOARD;
  in[0].ki.wVk = VK_CONTROL;
  in[1].ki.wVk = VK_CANCEL;
  if (!down) {
    in[0].ki.dwFlags = in[1].ki.dwFlags = KEYEVENTF_KEYUP;
    std::swap(in[0], in[1]);
  }
  SendInput(2, in, sizeof(INPUT));
}

// Presses Ctrl+Break on the desktop of the calling thread once the script runs, and lets go when
// the run has ended. Should the press never be seen, the run is ended without a user break after
// a while, so that the test fails instead of hanging.
struct BreakPresser {
  BDS *ctx;
  HDESK desk;
  HANDLE ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE thread = nullptr;

  void Start() {
    thread = CreateThread(
        nullptr, 0,
        [](void *p) -> DWORD {
          auto *b = static_cast<BreakPresser *>(p);
          SetThreadDesktop(b->desk);
          Sleep(150);
          PressCtrlBreak(true);
          if (WaitForSingleObject(b->ended, 20000) == WAIT_TIMEOUT) b->ctx->TerminateFlag = 1;
          PressCtrlBreak(false);
          return 0;
        },
        this, 0, nullptr);
  }
  void Finish() {
    SetEvent(ended);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    CloseHandle(ended);
  }
};

TEST(UserBreak, CtrlBreakStopsATightLoopWithError194) {
  PrivateDesktop desk;
  ASSERT_TRUE(desk.ok());
  int answer = -5;
  uint32_t lastError = 0, userBreak = 1;
  std::string counted, log;
  ASSERT_TRUE(desk.Run([&] {
    ScriptRunner r;
    BreakPresser presser{r.ctx(), GetThreadDesktop(GetCurrentThreadId())};
    presser.Start();
    answer = r.Run("i = 0\nWhile 1\n  i = i + 1\nEndWhile\nafter = 1\n");
    presser.Finish();
    lastError = r.ctx()->LastErrorNumber;
    userBreak = r.ctx()->UserBreakFlag;
    counted = r.Var("i");
    log = r.Log();
    EXPECT_EQ(r.Var("after"), "<none>");
  }));
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(lastError, 194u);
  EXPECT_EQ(userBreak, 0u);   // reported once
  EXPECT_GT(atoi(counted.c_str()), 0);
  EXPECT_NE(log.find("194"), std::string::npos) << log;
}

// A window of the script thread with a 30 ms timer that also answers messages sent from another
// thread. Once it has had ten ticks and five sent messages it sets the script's variable stop, so
// a loop that waits for it ends only when the window is served between statements.
struct TimerWindow {
  static inline BDS *ctx = nullptr;
  static inline int ticks = 0, sent = 0;
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_TIMER && ++ticks >= 10 && sent == 5) SetVarByName(ctx, "stop", nullptr, 1, TF_INT);
    if (m == WM_USER + 1) {
      ++sent;
      return 42;
    }
    return DefWindowProcA(w, m, wp, lp);
  }
  explicit TimerWindow(BDS *context) {
    ctx = context;
    ticks = sent = 0;
    window = MakeProbeWindow("QorTimerWindow", Proc);
    // Slower than the pump's 20 ms pause after each message, or that pause never runs out of timer
    // messages and the script would not get on.
    SetTimer(window, 1, 30, nullptr);
  }
  ~TimerWindow() {
    KillTimer(window, 1);
    DestroyWindow(window);
  }
  HWND window;
};

TEST(MessagePump, TheScriptsWindowIsServedWhileALoopRuns) {
  ScriptRunner r;
  TimerWindow timer(r.ctx());
  // Another thread's sent messages are answered only while the script thread pumps. The thread
  // ends the run after a while should the window not be served, so that the test fails instead
  // of hanging.
  struct Sender {
    HWND window;
    BDS *ctx;
    HANDLE ended;
    int answered = 0;
  } sender{timer.window, r.ctx(), CreateEventA(nullptr, TRUE, FALSE, nullptr)};
  HANDLE t = CreateThread(
      nullptr, 0,
      [](void *p) -> DWORD {
        auto *s = static_cast<Sender *>(p);
        for (int i = 0; i < 5; ++i) {
          DWORD_PTR answer = 0;
          if (SendMessageTimeoutA(s->window, WM_USER + 1, 0, 0, SMTO_NORMAL, 3000, &answer) && answer == 42)
            ++s->answered;
        }
        if (WaitForSingleObject(s->ended, 20000) == WAIT_TIMEOUT) s->ctx->TerminateFlag = 1;
        return 0;
      },
      &sender, 0, nullptr);
  EXPECT_EQ(r.Run("stop = 0\ni = 0\nWhile stop == 0 || i < 1000\n  i = i + 1\nEndWhile\n"), 1);
  SetEvent(sender.ended);
  WaitForSingleObject(t, INFINITE);
  CloseHandle(t);
  CloseHandle(sender.ended);
  EXPECT_GE(TimerWindow::ticks, 10);
  EXPECT_EQ(r.Var("stop"), "1");
  EXPECT_EQ(sender.answered, 5);
}

// A window whose posted messages are counted; with stopContext set, a message ends that run.
struct Probe {
  static inline int received = 0;
  static inline BDS *stopContext = nullptr;
  static LRESULT CALLBACK Proc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_USER + 3) {
      ++received;
      if (stopContext) stopContext->TerminateFlag = 1;
      return 0;
    }
    return DefWindowProcA(w, m, wp, lp);
  }
  Probe() {
    received = 0;
    stopContext = nullptr;
    window = MakeProbeWindow("QorPumpCounter", Proc);
  }
  ~Probe() { DestroyWindow(window); }
  void Post() { PostMessageA(window, WM_USER + 3, 0, 0); }
  HWND window;
};

TEST(MessagePump, StatementEndsPumpOnlyWhenDueOrAsked) {
  ScriptRunner r;
  BDS *ctx = r.ctx();
  Probe probe;
  ctx->PumpNow = 0;
  ctx->PumpDueTick = ~0ull;   // the clock never gets there
  probe.Post();
  for (int i = 0; i < 3; ++i) PumpBetweenStatements(ctx);
  EXPECT_EQ(Probe::received, 0);

  RequestPump(ctx);
  PumpBetweenStatements(ctx);
  EXPECT_EQ(Probe::received, 1);
  EXPECT_EQ(ctx->PumpNow, 0u);
  EXPECT_LE(ctx->PumpDueTick, GetTickCount64() + 1);   // due again one tick of the clock later

  probe.Post();
  ctx->PumpDueTick = 0;   // the clock has passed the deadline
  PumpBetweenStatements(ctx);
  EXPECT_EQ(Probe::received, 2);
}

TEST(MessagePump, WaitingAsksForThePumpAfterTheStatement) {
  ScriptRunner r;
  BDS *ctx = r.ctx();
  ctx->PumpNow = 0;
  WaitWithMessages(ctx, 1);
  EXPECT_EQ(ctx->PumpNow, 1u);
  ctx->PumpNow = 0;
  WaitWithMessages(ctx, 0);
  EXPECT_EQ(ctx->PumpNow, 1u);
}

TEST(MessagePump, ScriptStopsRightAfterTheStatementThatAskedForThePump) {
  // A posted message that ends the run is handled after the first statement, though the clock
  // would not make the pump due for a long time.
  ScriptRunner r;
  BDS *ctx = r.ctx();
  Probe probe;
  Probe::stopContext = ctx;
  r.ResetRunState();
  ctx->PumpDueTick = ~0ull;
  probe.Post();
  RequestPump(ctx);
  EXPECT_EQ(r.Run("a = 1\nb = 2\n", false), 0);
  EXPECT_EQ(r.Var("a"), "1");
  EXPECT_EQ(r.Var("b"), "<none>");
  EXPECT_EQ(r.Log(), "");   // no user break: nothing reported
}

// A host that counts its pump events and moves the current directory in each.
struct PumpEventHost {
  static inline int pumpEvents = 0;
  static inline std::string elsewhere;
  static int32_t __cdecl Callback(HWND, HINSTANCE, uint32_t, int32_t op, void *, void *, void *, void *block,
                                  uint32_t count, void *) {
    auto *cells = static_cast<StoredValue *>(block);
    if (op == 65535 && count && cells[0].ansi && !strcmp(reinterpret_cast<const char *>(cells[0].ansi), "1")) {
      ++pumpEvents;
      SetCurrentDirectoryA(elsewhere.c_str());
    }
    return 0;
  }
};

TEST(MessagePump, HostPumpEventArrivesAfterEveryStatementAndKeepsTheDirectory) {
  ScriptRunner r;
  BDS *ctx = r.ctx();
  char before[MAX_PATH], after[MAX_PATH], temp[MAX_PATH];
  GetCurrentDirectoryA(sizeof before, before);
  GetTempPathA(sizeof temp, temp);
  PumpEventHost::elsewhere = temp;
  PumpEventHost::pumpEvents = 0;
  ctx->HostCallback = &PumpEventHost::Callback;
  ctx->HostHooks = 1;
  ctx->PumpDueTick = ~0ull;   // no real pump: the events are direct calls
  ctx->PumpNow = 0;
  EXPECT_EQ(r.Run("a = 1\nb = 2\nc = 3\n"), 1);
  EXPECT_EQ(PumpEventHost::pumpEvents, 3);
  GetCurrentDirectoryA(sizeof after, after);
  EXPECT_STREQ(after, before);

  ctx->PumpOptions = 2;   // pumping switched off: no events either
  PumpEventHost::pumpEvents = 0;
  EXPECT_EQ(r.Run("a = 1\n"), 1);
  EXPECT_EQ(PumpEventHost::pumpEvents, 0);
  ctx->PumpOptions = 0;
  ctx->HostHooks = 0;
}

TEST(ArrayElements, OwnBlockNeedsNoProbeAndAForeignOneIsProbed) {
  struct Block {
    ArrayHeader header;
    StoredValue cells[4];
  } block = {};
  block.header.dimCount = 1;
  block.header.dims[0] = block.header.count = block.header.capacity = 4;
  block.header.elements = block.cells;
  block.header.areaSize = 4 * ARRAY_CELL_SIZE;
  EXPECT_TRUE(ElementReadable(&block.header, 3));

  // A header whose elements lie elsewhere is checked with the memory manager.
  void *guarded = VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_NOACCESS);
  ASSERT_NE(guarded, nullptr);
  block.header.elements = static_cast<StoredValue *>(guarded);
  EXPECT_FALSE(ElementReadable(&block.header, 0));
  DWORD old;
  VirtualProtect(guarded, 4096, PAGE_READONLY, &old);
  EXPECT_TRUE(ElementReadable(&block.header, 0));
  // An area that does not cover the index is checked as well.
  block.header.elements = block.cells;
  block.header.areaSize = ARRAY_CELL_SIZE;
  EXPECT_TRUE(ElementReadable(&block.header, 2));
  VirtualFree(guarded, 0, MEM_RELEASE);
}

}  // namespace
