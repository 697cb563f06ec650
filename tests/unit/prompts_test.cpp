// The prompts run in scripts on a thread of their own; this thread finds each prompt by its caption,
// looks at it and answers it through window messages.
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>
#include "tests/unit/script_runner.h"

namespace {

// Runs scripts that open prompts and checks both what a user would see and what the script gets
// back. RunPrompted starts the script on a worker thread and calls a callback here with that
// thread's id; the callback waits for the dialog, reads or sets its controls and presses a button,
// and the script's outcome is handed back after the join. The join waits for the script to end, so
// an untimed prompt has to be answered. Answer, Click and Pick build the usual callbacks for edit
// prompts, message boxes and list prompts; error 9999 stands for a cancel.
struct Outcome {
  int answer = -1;
  uint32_t error = 0;
  std::string result;   // the variable x as text
};

// Runs the script on a thread; `answer` gets that thread's id while the script runs.
Outcome RunPrompted(const std::string &script, const std::function<void(DWORD)> &answer) {
  // No thread has the id 0, so 0 means not started yet. The id is set before Run, so the callback
  // may begin before a dialog exists and has to poll for it.
  std::atomic<DWORD> thread{0};
  Outcome o;
  std::thread worker([&] {
    ScriptRunner r;
    thread = GetCurrentThreadId();
    o.answer = r.Run(script);
    // A cancel stops the run without passing through the error report.
    o.error = r.ctx()->LastErrorNumber ? r.ctx()->LastErrorNumber : r.ctx()->ErrorNumber;
    o.result = r.Var("x");
  });
  while (!thread) Sleep(5);
  // A failed ASSERT leaves only the callback, so the join below still follows.
  answer(thread);
  worker.join();
  return o;
}

std::string ItemText(HWND dialog, int id) {
  int n = GetWindowTextLengthW(GetDlgItem(dialog, id)) + 1;
  std::wstring buf(size_t(n), L'\0');
  GetDlgItemTextW(dialog, id, buf.data(), n);
  // A UTF-16 unit takes at most three bytes in UTF-8: the euro sign has n = 2, so 6 bytes of room
  // for 3 and a null.
  std::string out(size_t(n) * 3, '\0');
  WideCharToMultiByte(CP_UTF8, 0, buf.c_str(), -1, out.data(), int(out.size()), nullptr, nullptr);
  return out.c_str();
}

void Press(HWND dialog, int id) {
  // Posted, not sent, so the dialog handles it in its own loop and this thread is free to watch
  // the window go, for 250 times 20 ms, five seconds, at the most.
  PostMessageW(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), 0);
  for (int i = 0; i < 250 && IsWindow(dialog); ++i) Sleep(20);
}

// Finds the prompt, checks its texts, types the answer (when given) and presses the button.
std::function<void(DWORD)> Answer(const char *caption, const char *expectedPrompt, const wchar_t *typed, int button,
                                  std::string *seenDefault = nullptr) {
  // The copies are of pointers: the texts behind them must live until the callback has run.
  return [=](DWORD thread) {
    HWND dialog = FindThreadDialog(thread, caption, 15000);
    ASSERT_TRUE(dialog) << caption;
    if (expectedPrompt) {
      EXPECT_EQ(ItemText(dialog, 11), expectedPrompt);
    }
    if (seenDefault) *seenDefault = ItemText(dialog, 12);
    if (typed) SetDlgItemTextW(dialog, 12, typed);
    Press(dialog, button);
    EXPECT_FALSE(IsWindow(dialog));
  };
}

// For scripts refused before a dialog opens; with nobody to answer it, a prompt shown by mistake
// would keep the join waiting.
void NoPrompt(DWORD) {}

TEST(AskLine, AnswersInEachFormat) {
  // Formats 2 and 3 answer with the hexadecimal bytes of the UTF-16 text, low byte first: AB is
  // 0041 0042 and gives 41004200, the euro sign 20AC gives AC20. A null typed text leaves the
  // default in place.
  struct Case {
    const char *script;
    const wchar_t *typed;
    const char *expected;
    uint32_t error;
  } cases[] = {
      {"x = AskLine(\"Ask 0\", \"Name?\", \"def\")", nullptr, "def", 0},
      {"x = AskLine(\"Ask 0\", \"Name?\", \"def\", 0)", L"typed", "typed", 0},
      {"x = AskLine(\"Ask 0\", \"Name?\", \"\", 2)", L"AB", "41004200", 0},
      {"x = AskLine(\"Ask 0\", \"Name?\", \"\", 3)", L"\x20AC", "AC20", 0},
      {"x = AskLine(\"Ask 0\", \"Name?\", \"\", 1)", L"wide", "wide", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    Outcome o = RunPrompted(c.script, Answer("Ask 0", "Name?", c.typed, IDOK));
    EXPECT_EQ(o.error, c.error);
    EXPECT_EQ(o.result, c.expected);
  }
}

TEST(AskLine, UnicodeTitleRunsTheUnicodePrompt) {
  std::string shown;
  Outcome o = RunPrompted("t = ChrHexToUnicode(\"AC20\")\nx = AskLine(StrCat(\"Euro \", t), \"Sum?\", t, 0)",
                          [&](DWORD thread) {
                            HWND d = nullptr;
                            for (int i = 0; i < 500 && !d; ++i) {
                              EnumThreadWindows(thread, [](HWND w, LPARAM lp) -> BOOL {
                                wchar_t t[64] = {};
                                GetWindowTextW(w, t, 64);
                                if (!wcscmp(t, L"Euro \x20AC")) *reinterpret_cast<HWND *>(lp) = w;
                                return TRUE;
                              }, LPARAM(&d));
                              if (!d) Sleep(20);
                            }
                            ASSERT_TRUE(d);
                            // The title may come before the edit's text while the dialog starts.
                            for (int i = 0; i < 100 && (shown = ItemText(d, 12)).empty(); ++i) Sleep(20);
                            Press(d, IDOK);
                          });
  EXPECT_EQ(shown, "\xE2\x82\xAC");
  EXPECT_EQ(o.error, 0u);
}

// Format 2 runs the Unicode prompt, which has no bound on hexadecimal answers; format 3 runs the
// ANSI prompt, whose hexadecimal answers hold at most 639 units.
TEST(AskLine, LongHexadecimalAnswers) {
  // Each z is unit 007A and gives the four digits 7A00, so 700 of them make 2800 digits in format
  // 2, while format 3 refuses them with 3096.
  std::wstring typed(700, L'z');
  Outcome wide = RunPrompted("x = AskLine(\"Hex\", \"p\", \"\", 2)", Answer("Hex", "p", typed.c_str(), IDOK));
  EXPECT_EQ(wide.error, 0u);
  std::string expected;
  for (int i = 0; i < 700; ++i) expected += "7A00";
  EXPECT_EQ(wide.result, expected);
  Outcome ansi = RunPrompted("x = AskLine(\"Hex\", \"p\", \"\", 3)", Answer("Hex", "p", typed.c_str(), IDOK));
  EXPECT_EQ(ansi.error, 3096u);
  // The longest answer that format 3 takes: 639 units give 2556 digits.
  typed.resize(639);
  Outcome bound = RunPrompted("x = AskLine(\"Hex\", \"p\", \"\", 3)", Answer("Hex", "p", typed.c_str(), IDOK));
  EXPECT_EQ(bound.error, 0u);
  EXPECT_EQ(bound.result.size(), 639u * 4);
}

TEST(AskLine, CancelAndBadFormat) {
  Outcome cancelled = RunPrompted("x = 5\nx = AskLine(\"Ask 1\", \"p\", \"d\")", Answer("Ask 1", "p", nullptr, IDCANCEL));
  EXPECT_EQ(cancelled.error, 9999u);
  Outcome bad = RunPrompted("x = 5\nx = AskLine(\"Ask 2\", \"p\", \"d\", 4)", NoPrompt);
  EXPECT_EQ(bad.error, 1764u);
}

TEST(AskPassword, StartsEmptyAndReturnsTheTypedText) {
  // Starts as a mark, so an empty result proves that the edit was read and was empty.
  std::string shown = "?";
  Outcome o = RunPrompted("x = AskPassword(\"Secret\", \"Key?\")", Answer("Secret", "Key?", L"s3cret", IDOK, &shown));
  EXPECT_EQ(shown, "");
  EXPECT_EQ(o.result, "s3cret");
  EXPECT_EQ(o.error, 0u);
}

TEST(ButtonNames, OneShotCaptionsOfTheNextPrompt) {
  std::vector<std::string> captions;
  auto look = [&](DWORD thread) {
    // Press waits for the first dialog to go, so the second search with the same caption does not
    // find it again.
    for (int k = 0; k < 2; ++k) {
      HWND d = FindThreadDialog(thread, "Btn", 15000);
      ASSERT_TRUE(d);
      captions.push_back(ItemText(d, 1) + "|" + ItemText(d, 2));
      Press(d, IDOK);
    }
  };
  // Stop names the cancel button of AskLine only; AskPassword is back to &Cancel.
  RunPrompted("ButtonNames(\"\", \"Stop\")\nx = AskLine(\"Btn\", \"p\", \"\")\nx = AskPassword(\"Btn\", \"p\")", look);
  ASSERT_EQ(captions.size(), 2u);
  EXPECT_EQ(captions[0], "&Ok|Stop");
  EXPECT_EQ(captions[1], "&Ok|&Cancel");
}

TEST(AskTextBox, CaretAtEndAndSeveralLines) {
  // Start and end begin at values that no check below expects, so an answer that was never written
  // shows.
  DWORD selStart = 1, selEnd = 0;
  Outcome o = RunPrompted("x = AskTextBox(\"Box\", \"Lines?\", \"abc\", 2, 0)", [&](DWORD thread) {
    HWND d = FindThreadDialog(thread, "Box", 15000);
    ASSERT_TRUE(d);
    EXPECT_EQ(ItemText(d, 11), "Lines?");
    Sleep(300);
    // Both ends at 3 mean no selection and the caret behind abc; the selected default further down
    // reads 0 and 3.
    SendDlgItemMessageW(d, 12, EM_GETSEL, WPARAM(&selStart), LPARAM(&selEnd));
    SetDlgItemTextW(d, 12, L"one\r\ntwo");
    Press(d, IDOK);
  });
  EXPECT_EQ(selStart, 3u);
  EXPECT_EQ(selEnd, 3u);
  EXPECT_EQ(o.result, "one\r\ntwo");
  Outcome selected = RunPrompted("x = AskTextBox(\"Box\", \"Lines?\", \"abc\", 1, 0)", [&](DWORD thread) {
    HWND d = FindThreadDialog(thread, "Box", 15000);
    ASSERT_TRUE(d);
    Sleep(300);
    SendDlgItemMessageW(d, 12, EM_GETSEL, WPARAM(&selStart), LPARAM(&selEnd));
    Press(d, IDOK);
  });
  EXPECT_EQ(selStart, 0u) << "the default starts selected";
  EXPECT_EQ(selEnd, 3u);
  EXPECT_EQ(selected.result, "abc");
  Outcome cancelled = RunPrompted("x = 1\nx = AskTextBox(\"Box\", \"p\", \"abc\", 0, 0)", Answer("Box", "p", nullptr, IDCANCEL));
  EXPECT_EQ(cancelled.error, 9999u);
}

TEST(AskTextBox, PlacementIsUsedOnce) {
  std::vector<RECT> rects;
  auto look = [&](DWORD thread) {
    for (int k = 0; k < 2; ++k) {
      HWND d = FindThreadDialog(thread, "Placed", 15000);
      ASSERT_TRUE(d);
      RECT r;
      GetWindowRect(d, &r);
      rects.push_back(r);
      Press(d, IDOK);
    }
  };
  // The four numbers are left, top, right and bottom in thousandths of the screen: on a screen
  // 1920 wide, 100 and 600 become 192 and 1152. The second box opens with no new IntControl and so
  // shows whether the placement lasted.
  RunPrompted("IntControl(63, 100, 200, 600, 700)\nx = AskTextBox(\"Placed\", \"p\", \"\", 0, 0)\n"
              "x = AskTextBox(\"Placed\", \"p\", \"\", 0, 0)",
              look);
  ASSERT_EQ(rects.size(), 2u);
  int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  EXPECT_EQ(rects[0].left, MulDiv(100, cx, 1000));
  EXPECT_EQ(rects[0].top, MulDiv(200, cy, 1000));
  EXPECT_EQ(rects[0].right, MulDiv(600, cx, 1000));
  EXPECT_EQ(rects[0].bottom, MulDiv(700, cy, 1000));
  int w = rects[1].right - rects[1].left, h = rects[1].bottom - rects[1].top;
  EXPECT_EQ(rects[1].left, (cx - w) / 2) << "the second box is centred";
  EXPECT_EQ(rects[1].top, (cy - h) / 2);
}

// A message box is answered by its button id.
std::function<void(DWORD)> Click(const char *caption, int button, std::string *text = nullptr) {
  return [=](DWORD thread) {
    HWND d = FindThreadDialog(thread, caption, 15000);
    ASSERT_TRUE(d) << caption;
    // A message box holds its text in the control with id 0xFFFF.
    if (text) *text = ItemText(d, 0xFFFF);
    Press(d, button);
  };
}

TEST(AskYesNoAndPause, AnswersByButton) {
  // x starts at 7 so that an answer of 0 or 1 is seen to come from the prompt.
  struct Case {
    const char *script;
    int button;
    const char *expected;
    uint32_t error;
  } cases[] = {
      {"x = 7\nx = AskYesNo(\"QOR yes-no prompt\", \"Go?\")", IDYES, "1", 0},
      {"x = 7\nx = AskYesNo(\"QOR yes-no prompt\", \"Go?\")", IDNO, "0", 0},
      {"x = 7\nx = AskYesNo(\"QOR yes-no prompt\", \"Go?\")", IDCANCEL, "7", 9999},
      {"x = 7\nx = Pause(\"QOR yes-no prompt\", \"Go?\")", IDOK, "1", 0},
      {"x = 7\nx = Pause(\"QOR yes-no prompt\", \"Go?\")", IDCANCEL, "7", 9999},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.script << " button " << c.button);
    std::string text;
    // A caption of its own: a window lookup of another test ("~Q~") must not find this box.
    Outcome o = RunPrompted(c.script, Click("QOR yes-no prompt", c.button, &text));
    EXPECT_EQ(text, "Go?");
    if (!c.error) {
      EXPECT_EQ(o.result, c.expected);
    }
    EXPECT_EQ(o.error, c.error);
  }
}

TEST(Display, EndsByTimeOrByKey) {
  DWORD start = GetTickCount();
  Outcome timed = RunPrompted("x = Display(1, \"Shown\", \"Text\")", [](DWORD thread) {
    EXPECT_TRUE(FindThreadDialog(thread, "Shown", 5000));
  });
  DWORD took = GetTickCount() - start;
  EXPECT_EQ(timed.result, "0");
  // A little under the full second, to allow for the coarse tick count.
  EXPECT_GE(took, 900u);
  Outcome keyed = RunPrompted("x = Display(60, \"Shown\", \"Text\")", [](DWORD thread) {
    HWND d = FindThreadDialog(thread, "Shown", 5000);
    ASSERT_TRUE(d);
    RECT r;
    GetWindowRect(d, &r);
    EXPECT_GT(r.right - r.left, 20);
    GUITHREADINFO info{};
    info.cbSize = sizeof info;
    GetGUIThreadInfo(thread, &info);
    // Keys go to the control with the focus, and to the box itself when none has it.
    HWND focus = info.hwndFocus ? info.hwndFocus : d;
    PostMessageW(focus, WM_KEYDOWN, 'A', 0);
    for (int i = 0; i < 250 && IsWindow(d); ++i) Sleep(20);
  });
  EXPECT_EQ(keyed.result, "1");
  start = GetTickCount();
  bool seen = true;
  Outcome hidden = RunPrompted("x = Display(-1, \"Hidden\", \"Text\")", [&](DWORD thread) {
    // The search gives up after 700 ms, while the script still waits its second, so a box would
    // have been found.
    seen = FindThreadDialog(thread, "Hidden", 700) != nullptr;
  });
  EXPECT_FALSE(seen) << "a negative time shows nothing";
  EXPECT_GE(GetTickCount() - start, 900u);
  EXPECT_EQ(hidden.result, "0");
}

// Once the script's window is gone the box cannot start: 0, not the time it would have waited.
TEST(Display, GoneOwnerWindowAnswersZero) {
  // A destroyed window leaves a handle value that names nothing any more.
  HWND gone = CreateWindowExA(0, "STATIC", "QorDisplayGoneOwner", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(gone, nullptr);
  DestroyWindow(gone);
  for (const char *script : {"x = Display(1, \"Gone\", \"Text\")", "x = Display(-2, \"Gone\", \"Text\")",
                             "x = Display(1, ChrHexToUnicode(\"AC20\"), \"Text\")"}) {
    ScriptRunner r;
    // Both fields get the dead handle. The script runs on this thread, as no box is expected that
    // needs an answer.
    r.ctx()->HostWindow = r.ctx()->ScriptWindow = gone;
    r.Run(script);
    EXPECT_EQ(r.Var("x"), "0") << script;
  }
}

// The window of this thread whose UTF-16 title is the given text.
HWND FindWideTitle(DWORD thread, const wchar_t *title) {
  struct Search {
    const wchar_t *title;
    HWND found;
  } s{title, nullptr};
  for (int i = 0; i < 500 && !s.found; ++i) {
    EnumThreadWindows(
        thread,
        [](HWND w, LPARAM lp) -> BOOL {
          auto *s = reinterpret_cast<Search *>(lp);
          wchar_t t[64] = {};
          GetWindowTextW(w, t, 64);
          if (IsWindowVisible(w) && !wcscmp(t, s->title)) s->found = w;
          return !s->found;
        },
        LPARAM(&s));
    if (!s.found) Sleep(20);
  }
  return s.found;
}

TEST(Display, UnicodeBoxEndsAtEnter) {
  Outcome o = RunPrompted("x = Display(60, ChrHexToUnicode(\"AC20\"), ChrHexToUnicode(\"4100\"))", [](DWORD thread) {
    HWND d = FindWideTitle(thread, L"\x20AC");
    ASSERT_TRUE(d);
    // IDOK is what a dialog receives when Enter is pressed.
    Press(d, IDOK);
  });
  EXPECT_EQ(o.result, "1");
}

// A text longer than 20000 characters shows its first 20000 and "...".
TEST(AskYesNoAndPause, LongTextIsCapped) {
  std::string text;
  RunPrompted("x = AskYesNo(\"Long\", StrFill(\"ab\", 25000))", Click("Long", IDYES, &text));
  std::string expected;
  for (int i = 0; i < 10000; ++i) expected += "ab";
  EXPECT_EQ(text.size(), 20003u);
  // Compared as a bool, so a failure does not print 20000 characters.
  EXPECT_TRUE(text == expected + "...");
}

// ---------------------------------------------------------------- list prompts

std::vector<std::string> Entries(HWND dialog) {
  std::vector<std::string> out;
  HWND list = GetDlgItem(dialog, 101);
  LRESULT n = SendMessageW(list, LB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < n; ++i) {
    // LB_GETTEXT is given no buffer size, so entries must stay under 2100 units.
    wchar_t buf[2100] = {};
    SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(buf));
    char text[4200] = {};
    WideCharToMultiByte(CP_UTF8, 0, buf, -1, text, sizeof text, nullptr, nullptr);
    out.push_back(text);
  }
  return out;
}

std::string Joined(const std::vector<std::string> &v) {
  std::string s;
  // Brackets keep empty entries visible: a, nothing and b give [a][][b].
  for (const std::string &e : v) s += "[" + e + "]";
  return s;
}

// Finds the list prompt, keeps its entries, selects the given indexes (in that order) and presses OK.
std::function<void(DWORD)> Pick(const char *caption, std::vector<int> picks, std::string *shown, int button = IDOK) {
  return [=](DWORD thread) {
    HWND d = FindThreadDialog(thread, caption, 15000);
    ASSERT_TRUE(d) << caption;
    *shown = Joined(Entries(d));
    HWND list = GetDlgItem(d, 101);
    // LB_SETCURSEL works on single-selection lists only and LB_SETSEL on multiple ones only, so
    // the style decides.
    bool multi = GetWindowLongW(list, GWL_STYLE) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL);
    for (int i : picks) {
      if (multi) SendMessageW(list, LB_SETSEL, TRUE, i);
      else SendMessageW(list, LB_SETCURSEL, i, 0);
    }
    Press(d, button);
  };
}

TEST(AskItemList, ListsAndChoices) {
  // The picks show that answers come in list order: 2 then 0 of x|y|z gives x|z. An empty entry
  // between delimiters is kept, but none is added after a trailing one, so a,,b, shows three.
  // ItemSelect sorts its list and TextSelect does not, so index 2 of q r p is r in one and p in
  // the other.
  struct Case {
    const char *script;
    std::vector<int> picks;
    const char *shown;
    const char *expected;
  } cases[] = {
      {"x = AskItemList(\"L\", \"b|a|c\", \"|\", @sorted, @single)", {0}, "[a][b][c]", "a"},
      {"x = AskItemList(\"L\", \"b|a|c\", \"|\", @unsorted, @single)", {0}, "[b][a][c]", "b"},
      {"x = AskItemList(\"L\", StrCat(\"one\", @TAB, \"two\"), \"\", @unsorted, @single)", {1}, "[one][two]", "two"},
      {"x = AskItemList(\"L\", \"a,,b,\", \",\", @unsorted, @single)", {}, "[a][][b]", ""},
      {"x = AskItemList(\"L\", \"x|y|z\", \"|\", @unsorted, @multiple)", {2, 0}, "[x][y][z]", "x|z"},
      {"x = AskItemList(\"L\", \"x|y|z\", \"|\", @unsorted, @extended)", {}, "[x][y][z]", ""},
      {"x = ItemSelect(\"L\", \"q r p\", \" \")", {2}, "[p][q][r]", "r"},
      {"x = TextSelect(\"L\", \"q r p\", \" \")", {2}, "[q][r][p]", "p"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    std::string shown;
    Outcome o = RunPrompted(c.script, Pick("L", c.picks, &shown));
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(o.result, c.expected);
    EXPECT_EQ(o.error, 0u);
  }
}

TEST(AskItemList, OkWaitsForASelectionButADoubleClickChooses) {
  bool enabledAtFirst = true, enabledAfter = false;
  Outcome o = RunPrompted("x = AskItemList(\"Need\", \"a|b\", \"|\", @unsorted, @single, 1)", [&](DWORD thread) {
    HWND d = FindThreadDialog(thread, "Need", 15000);
    ASSERT_TRUE(d);
    enabledAtFirst = IsWindowEnabled(GetDlgItem(d, IDOK));
    HWND list = GetDlgItem(d, 101);
    SendMessageW(list, LB_SETCURSEL, 1, 0);
    // LB_SETCURSEL by itself sends no notification, so the dialog is told by hand; sent, not
    // posted, so that OK is already updated when it is read next.
    SendMessageW(d, WM_COMMAND, MAKEWPARAM(101, LBN_SELCHANGE), LPARAM(list));
    enabledAfter = IsWindowEnabled(GetDlgItem(d, IDOK));
    PostMessageW(d, WM_COMMAND, MAKEWPARAM(101, LBN_DBLCLK), LPARAM(list));
    for (int i = 0; i < 250 && IsWindow(d); ++i) Sleep(20);
  });
  EXPECT_FALSE(enabledAtFirst);
  EXPECT_TRUE(enabledAfter);
  EXPECT_EQ(o.result, "b");
}

TEST(AskItemList, ArgumentErrorsInOrderAndCancel) {
  // The sort flag is checked first, then the selection mode, then the delimiter: 2 with 9 reports
  // 3367 for the flag, and ab with mode 5 reports 3366 before 1705 for the delimiter.
  struct Case {
    const char *script;
    uint32_t error;
  } cases[] = {
      {"x = AskItemList(\"L\", \"a\", \"|\", 2, 9)", 3367},
      {"x = AskItemList(\"L\", \"a\", \"ab\", 1, 5)", 3366},
      {"x = AskItemList(\"L\", \"a\", \"ab\", 1, 2)", 1705},
  };
  for (const Case &c : cases) {
    Outcome o = RunPrompted(c.script, NoPrompt);
    EXPECT_EQ(o.error, c.error) << c.script;
  }
  std::string shown;
  Outcome cancelled = RunPrompted("x = AskItemList(\"L\", \"a\", \"|\", 1, 2)", Pick("L", {0}, &shown, IDCANCEL));
  EXPECT_EQ(cancelled.error, 9999u);
}

std::string WriteTemp(const std::string &bytes) {
  std::string path = TempFileName("lst");
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD put = 0;
  // The length comes from the string, so zero bytes inside it are written too. The caller deletes
  // the file.
  WriteFile(f, bytes.data(), DWORD(bytes.size()), &put, nullptr);
  CloseHandle(f);
  return path;
}

TEST(AskFileText, LinesOfAnsiAndUtf16Files) {
  std::string ansi = WriteTemp("zeta\r\n\r\nalpha\r\nlast");
  // The literal is split because b is a hexadecimal digit and would join the escape before it. The
  // length 12 is given because the text has zero bytes: the two-byte mark and five units of two.
  std::string utf16 = WriteTemp(std::string("\xFF\xFE" "b\0\r\0\n\0\xAC\x20\n\0", 12));
  // The UTF-16 answer as the variable reads back in ANSI.
  char euro[8] = {};
  WideCharToMultiByte(CP_ACP, 0, L"b\t\x20AC", -1, euro, sizeof euro, nullptr, nullptr);
  std::string euroPair = euro;
  // Two picks of the multiple list are joined by a tab, in file order. An empty line is an entry
  // and sorts first. A missing file is no error: the message itself becomes the first entry and
  // can be picked.
  struct Case {
    std::string script;
    std::vector<int> picks;
    const char *shown;
    const char *expected;
  } cases[] = {
      {"x = TextBox(\"F\", \"" + ansi + "\")", {0}, "[zeta][][alpha][last]", "zeta"},
      {"x = TextBoxSort(\"F\", \"" + ansi + "\")", {1}, "[][alpha][last][zeta]", "alpha"},
      {"x = AskFileText(\"F\", \"" + utf16 + "\", @unsorted, @multiple)", {1, 0}, "[b][\xE2\x82\xAC]",
       euroPair.c_str()},
      {"x = TextBox(\"F\", \"" + ansi + ".missing\")", {0}, "[Error opening/finding file:][]",
       "Error opening/finding file:"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.script);
    std::string shown;
    Outcome o = RunPrompted(c.script, Pick("F", c.picks, &shown));
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(o.error, 0u);
    EXPECT_EQ(o.result, c.expected);
  }
  DeleteFileA(ansi.c_str());
  DeleteFileA(utf16.c_str());
}

}  // namespace
