// The step debugger's window, driven as a user would: a second thread finds the DEBUG window of
// this process by its title, reads what it shows and presses its buttons while the script runs.
#include <gtest/gtest.h>
#include <windows.h>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "tests/unit/script_runner.h"

namespace {

enum : int { ID_NEXT = 1, ID_CANCEL = 2, ID_RUN = 3, ID_SHOW_VAR = 4, ID_PREVIOUS = 10, ID_OUTCOME = 11,
             ID_NEXT_STATEMENT = 13, ID_VARIABLE = 14 };

// The first visible top-level window of this process with the title (or, with other, with any
// other title).
HWND FindOwnWindow(const char *title, bool other = false) {
  struct Search {
    const char *title;
    bool other;
    HWND found = nullptr;
  } search{title, other};
  EnumWindows(
      [](HWND w, LPARAM lp) -> BOOL {
        auto *s = reinterpret_cast<Search *>(lp);
        DWORD pid = 0;
        GetWindowThreadProcessId(w, &pid);
        if (pid != GetCurrentProcessId() || !IsWindowVisible(w)) return TRUE;
        // Not GetWindowText: that asks the window's thread, which may be waiting for this one.
        wchar_t wide[64] = L"";
        InternalGetWindowText(w, wide, 64);
        char text[64] = "";
        WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
        if ((strcmp(text, s->title) == 0) != s->other) {
          s->found = w;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}
HWND FindDebugWindow() { return FindOwnWindow("DEBUG"); }

std::string Text(HWND dialog, int id) {
  char text[2100] = "";
  // The dialog belongs to the script's thread: the message goes there.
  SendMessageTimeoutA(GetDlgItem(dialog, id), WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_BLOCK,
                      5000, nullptr);
  return text;
}

void Press(HWND dialog, int id) { PostMessageA(GetDlgItem(dialog, id), BM_CLICK, 0, 0); }

// What one step saw.
struct Step {
  std::string previous, outcome, next, variable;
  RECT rect;
};

// The user: for each step, waits for a new DEBUG window, records it and acts on it. A window that
// stays after the last action is cancelled, so that the run always ends.
class User {
 public:
  using Action = std::function<void(HWND, Step &)>;
  explicit User(std::vector<Action> actions) : actions_(std::move(actions)) {
    thread_ = std::thread([this] { Work(); });
  }
  ~User() {
    stop_ = true;
    thread_.join();
  }
  std::vector<Step> steps;
  int extraWindows = 0;
  std::vector<std::string> others;

 private:
  void Work() {
    HWND previous = nullptr;
    size_t done = 0;
    const DWORD until = GetTickCount() + 60000;
    while (!stop_ && GetTickCount() < until) {
      HWND w = FindDebugWindow();
      if (!w || w == previous) {
        // Any other window that shows up (a message box) would wait for a click: noted and closed.
        if (HWND other = FindOwnWindow("DEBUG", true)) {
          wchar_t title[64] = L"";
          InternalGetWindowText(other, title, 64);
          others.push_back(std::string(title, title + wcslen(title)));
          PostMessageA(other, WM_COMMAND, IDCANCEL, 0);
          PostMessageA(other, WM_CLOSE, 0, 0);
          Sleep(200);
        }
        Sleep(20);
        continue;
      }
      Sleep(100);   // the window fills its controls in WM_INITDIALOG; let it show
      if (done < actions_.size()) {
        Step s;
        s.previous = Text(w, ID_PREVIOUS);
        s.outcome = Text(w, ID_OUTCOME);
        s.next = Text(w, ID_NEXT_STATEMENT);
        s.variable = Text(w, ID_VARIABLE);
        GetWindowRect(w, &s.rect);
        actions_[done](w, s);
        steps.push_back(s);
        ++done;
      } else {
        ++extraWindows;
        Press(w, ID_CANCEL);
      }
      // Wait for this window to go before looking for the next.
      while (!stop_ && IsWindow(w) && GetTickCount() < until) Sleep(20);
      previous = w;
    }
  }
  std::vector<Action> actions_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class DebuggerDialogTest : public ::testing::Test {
 protected:
  DebuggerDialogTest() {
    run_.ctx()->NoDialogMode = 0;
    // The buttons are pressed by messages: the window need not take the foreground from the tests
    // that run meanwhile.
    run_.ctx()->OwnWindowActivateMethod = 0;
  }
  ScriptRunner run_;
};

TEST_F(DebuggerDialogTest, NextShowVarRunAndCancel) {
  int moveX = 0, moveY = 0;
  {
    User user({
        [](HWND w, Step &s) {
          // Show Var with the name Debug gave, then with a name the user typed that no variable has.
          Press(w, ID_SHOW_VAR);
          for (int i = 0; i < 100 && Text(w, ID_VARIABLE) == "diagdlg"; ++i) Sleep(20);
          s.variable = Text(w, ID_VARIABLE);
          SendMessageTimeoutA(GetDlgItem(w, ID_VARIABLE), WM_SETTEXT, 0, reinterpret_cast<LPARAM>("diagdlg_none"),
                              SMTO_BLOCK, 5000, nullptr);
          Press(w, ID_SHOW_VAR);
          for (int i = 0; i < 100 && Text(w, ID_VARIABLE) == "diagdlg_none"; ++i) Sleep(20);
          s.outcome = Text(w, ID_VARIABLE);
          Press(w, ID_NEXT);
        },
        [](HWND w, Step &) { Press(w, ID_NEXT); },
        [&](HWND w, Step &) {
          // The user moves the window, then lets the script run on.
          RECT r;
          GetWindowRect(w, &r);
          moveX = r.left - 40;
          moveY = r.top - 30;
          SetWindowPos(w, nullptr, moveX, moveY, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
          Sleep(100);
          Press(w, ID_RUN);
        },
    });
    run_.Run("diagdlg = \"hello\"\n"
             "x = Debug(1, \"diagdlg\")\n"
             "a = 1\n"
             "b = 2\n"
             "c = 3\n"
             "d = 4\n");
    Sleep(300);
    EXPECT_TRUE(user.others.empty()) << user.others.front();
    ASSERT_EQ(user.steps.size(), 3u);
    EXPECT_EQ(user.extraWindows, 0) << "Run: no further steps, not even the last one";
    const Step &first = user.steps[0];
    EXPECT_EQ(first.previous, "*** Debug Initialized ***");
    EXPECT_EQ(first.next, "a = 1");
    EXPECT_EQ(first.variable, "diagdlg = \"hello\"");
    EXPECT_EQ(first.outcome, "diagdlg_none = ??? Unknown Variable");
    EXPECT_EQ(user.steps[1].previous, "a = 1");
    EXPECT_EQ(user.steps[1].outcome, "VALUE=> 1");
    EXPECT_EQ(user.steps[1].next, "b = 2");
    EXPECT_EQ(user.steps[1].variable, "") << "the name is given at the first step only";
    EXPECT_EQ(user.steps[2].previous, "b = 2");
    EXPECT_EQ(user.steps[2].next, "c = 3");
  }
  EXPECT_EQ(run_.Var("d"), "4") << "the script ran to its end";

  // The next run steps again, in the window's last place; Cancel stops the script.
  User user({[](HWND w, Step &) { Press(w, ID_CANCEL); }});
  EXPECT_EQ(run_.Run("x = Debug(1)\ne = 5\nf = 6\n"), 0);
  Sleep(300);
  EXPECT_TRUE(user.others.empty()) << user.others.front();
  ASSERT_EQ(user.steps.size(), 1u);
  EXPECT_EQ(user.steps[0].rect.left, moveX) << "where the user left it";
  EXPECT_EQ(user.steps[0].rect.top, moveY);
  EXPECT_EQ(user.steps[0].next, "e = 5");
  EXPECT_EQ(user.extraWindows, 0) << "no last step after a Cancel";
  EXPECT_EQ(run_.Var("e"), "<none>") << "cancelled before its first statement";
}

TEST_F(DebuggerDialogTest, CancelAtTheStepIntoASubroutine) {
  User user({
      [](HWND w, Step &) { Press(w, ID_NEXT); },
      [](HWND w, Step &) { Press(w, ID_CANCEL); },
  });
  EXPECT_EQ(run_.Run("#DefineSubroutine diagdlg_sub()\n"
                     "  diagdlg_inside = 1\n"
                     "  Return 2\n"
                     "#EndSubroutine\n"
                     "x = Debug(1)\n"
                     "v = diagdlg_sub()\n"
                     "w = 3\n"),
            0);
  Sleep(300);
  EXPECT_TRUE(user.others.empty()) << user.others.front();
  ASSERT_EQ(user.steps.size(), 2u);
  EXPECT_EQ(user.steps[0].next, "v = diagdlg_sub()");
  EXPECT_EQ(user.steps[1].outcome, "CALLING UDF (diagdlg_sub)");
  EXPECT_EQ(user.extraWindows, 0);
  EXPECT_EQ(run_.ctx()->ErrorNumber, 9999);
  EXPECT_EQ(run_.Var("diagdlg_inside"), "<none>") << "the body did not run";
  EXPECT_EQ(run_.Var("w"), "<none>");
}

}  // namespace
