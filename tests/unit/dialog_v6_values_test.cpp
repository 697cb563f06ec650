// The value controls of the 6.x dialogs: spinner ranges and their errors, the spinner's edit box
// as a user types and pastes into it, calendar and date-time values set, read back and saved, the
// date-time picker's size for its format and its change event, driven from a second thread.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <thread>

#include "dialogs/dialog_v6.h"
#include "engine/error_numbers.h"
#include "tests/unit/test_support.h"
#include "tests/unit/script_runner.h"

namespace {

struct Outcome {
  uint32_t error = 0;
  std::string result;
  std::string vars[4];
};

// Runs the script here while `drive` acts on its dialog from a second thread; reads the variables.
Outcome RunDriven(const std::string &script, const std::function<void()> &drive,
                  std::initializer_list<const char *> names = {}) {
  Outcome o;
  std::thread driver(drive ? drive : [] {});
  {
    ScriptRunner r;
    r.Run(script);
    o.error = r.ctx()->LastErrorNumber ? r.ctx()->LastErrorNumber : r.ctx()->ErrorNumber;
    o.result = r.Var("r");
    size_t i = 0;
    for (const char *n : names) o.vars[i++] = r.Var(n);
  }
  driver.join();
  return o;
}

// The child of the dialog with the given id and window class.
HWND ChildOfClass(HWND dialog, int id, const wchar_t *cls) {
  for (HWND w = GetWindow(dialog, GW_CHILD); w; w = GetWindow(w, GW_HWNDNEXT)) {
    wchar_t name[64] = {};
    GetClassNameW(w, name, 64);
    if (GetDlgCtrlID(w) == id && lstrcmpiW(name, cls) == 0) return w;
  }
  return nullptr;
}

// An environment variable the script's callback sets ("" when it is not set).
std::string EnvironmentText(const char *name) {
  char text[256] = {};
  GetEnvironmentVariableA(name, text, sizeof text);
  return text;
}

// Waits up to 5 seconds for the callback to set the environment variable.
void AwaitEnvironment(const char *name) {
  for (int i = 0; i < 250 && EnvironmentText(name).empty(); ++i) Sleep(20);
}

std::wstring TextOf(HWND w) {
  wchar_t t[64] = {};
  GetWindowTextW(w, t, 64);
  return t;
}

// A 6.2 dialog named V of the given controls and an OK button of value 1 at the end.
std::string Dialog62(const char *title, const std::vector<std::string> &controls, const std::string &before = "") {
  std::string s = "VFormat = \"VIRARARO,6.2\"\nVCaption = \"" + std::string(title) +
                  "\"\nVWidth = 200\nVHeight = 120\nVNumControls = " + std::to_string(controls.size() + 1) + "\n";
  for (size_t i = 0; i <= controls.size(); ++i) {
    char n[8];
    snprintf(n, sizeof n, "%3.3d", int(i) + 1);
    const std::string line = i < controls.size() ? controls[i]
                                                 : "4,100,40,14,PUSHBUTTON,ok,DEFAULT,\"OK\",1," + std::to_string(i + 1) +
                                                       ",@csdefbutton,DEFAULT,DEFAULT,DEFAULT";
    s += std::string("V") + n + " = `" + line + "`\n";
  }
  return s + before + "r = Dialog(\"V\")\n";
}

// A callback that enables the event at the init event and runs the line when the event comes.
std::string OnEvent(const char *event, const std::string &line) {
  return std::string("#DefineFunction P(h, e, c, z, i)\n  If e == @deinit Then DialogProcOptions(h, ") + event +
         ", 1)\n  If e == " + event + " Then " + line + "\n  Return -1\n#EndFunction\nVProcedure = \"P\"\n";
}

TEST(DlgValuesSpinner, RangeTexts) {
  const std::string longField(2048, '1');
  struct Case {
    const char *what;
    std::string text;
    uint16_t error;
    int32_t minimum, maximum, step;
  } cases[] = {
      {"minimum and maximum", "1|10", 0, 1, 10, 1},
      {"with a step", "10|20|5", 0, 10, 20, 5},
      {"blanks around the fields", " -3 |\t7 | 2 ", 0, -3, 7, 2},
      {"empty fields keep the defaults", "|5", 0, -16383, 5, 1},
      {"nothing given", "", 0, -16383, 16383, 1},
      {"a letter", "5|x", ERROR_DIALOG_SPINNER_VALUES, 0, 0, 0},
      {"a sign alone", "-|5", ERROR_DIALOG_SPINNER_VALUES, 0, 0, 0},
      {"a fourth field", "1|2|3|4", ERROR_DIALOG_SPINNER_VALUES, 0, 0, 0},
      {"a field of 2048 digits", "1|" + longField, ERROR_DIALOG_SPINNER_VALUES, 0, 0, 0},
      {"a span above 32767", "-20000|20000", ERROR_DIALOG_SPINNER_RANGE, 0, 0, 0},
      {"a bound the up-down control cannot hold", "40000|40001", ERROR_DIALOG_SPINNER_RANGE, 0, 0, 0},
      {"the widest span", "0|32767", 0, 0, 32767, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SpinnerRange range;
    EXPECT_EQ(ParseSpinnerRange(c.text.c_str(), &range), c.error);
    if (c.error) continue;
    EXPECT_EQ(range.minimum, c.minimum);
    EXPECT_EQ(range.maximum, c.maximum);
    EXPECT_EQ(range.step, c.step);
  }
}

// The errors stop the dialog before it shows; a good range starts at its minimum or at the text.
TEST(DlgValuesSpinner, CreationErrorsAndStartPositions) {
  struct Case {
    const char *what, *variable, *text;
    uint32_t error;
    const char *saved;
  } cases[] = {
      {"range 1..10 starts at 1", "1|10", "DEFAULT", 0, "1"},
      {"a step and no text starts at the minimum", "10|20|5", "DEFAULT", 0, "10"},
      {"a start text", "10|20|5", "\" 15\"", 0, "15"},
      {"a start above the range", "1|10", "\"99\"", 0, "10"},
      {"a letter in the range", "5|x", "DEFAULT", 3962, nullptr},
      {"too wide a range", "-20000|20000", "DEFAULT", 3964, nullptr},
      {"a start that is no number", "1|10", "\"abc\"", 3963, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string script =
        "#DefineFunction P(h, e, c, z, i)\n  If e == @deinit Then Return 1\n  Return -1\n#EndFunction\n"
        "VProcedure = \"P\"\n" +
        Dialog62("dlgvalues spinner start", {std::string("4,4,60,12,SPINNER,s,sv,") + c.text + ",DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT"},
                 std::string("sv = \"") + c.variable + "\"\n");
    Outcome o = RunDriven(script, nullptr, {"sv"});
    EXPECT_EQ(o.error, c.error);
    if (c.saved) {
      EXPECT_EQ(o.result, "1");
      EXPECT_EQ(o.vars[0], c.saved);
    }
  }
}

// Puts text on the clipboard; false when another program holds it.
bool SetClipboardText(HWND owner, const wchar_t *text) {
  for (int i = 0; i < 50; ++i) {
    if (OpenClipboard(owner)) {
      EmptyClipboard();
      const size_t bytes = (wcslen(text) + 1) * sizeof(wchar_t);
      HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes);
      memcpy(GlobalLock(h), text, bytes);
      GlobalUnlock(h);
      SetClipboardData(CF_UNICODETEXT, h);
      CloseClipboard();
      return true;
    }
    Sleep(20);
  }
  return false;
}

// Pastes text into the edit box in place of its whole text; another program's use of the
// clipboard between the two steps makes it try again.
std::wstring PasteInto(HWND edit, const wchar_t *text, const wchar_t *before, int from = 0, int to = -1) {
  std::wstring shown;
  for (int attempt = 0; attempt < 5; ++attempt) {
    SetWindowTextW(edit, before);
    SendMessageW(edit, EM_SETSEL, WPARAM(from), to);
    if (!SetClipboardText(nullptr, text)) continue;
    SendMessageW(edit, WM_PASTE, 0, 0);
    shown = TextOf(edit);
    std::wstring still;
    if (OpenClipboard(nullptr)) {
      if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
        still = static_cast<const wchar_t *>(GlobalLock(h));
        GlobalUnlock(h);
      }
      CloseClipboard();
    }
    if (still == text) break;
  }
  return shown;
}

void Type(HWND edit, const wchar_t *keys) {
  for (const wchar_t *k = keys; *k; ++k) SendMessageW(edit, WM_CHAR, *k, 0);
}

// The edit box keeps a number inside the range: typed text is read back clamped, letters are
// dropped, signs go to the front, a pasted number loses its blanks and the clipboard keeps it.
TEST(DlgValuesSpinner, EditBoxKeepsANumberInsideTheRange) {
  SetEnvironmentVariableA("DLGVALUES_CHANGES", nullptr);
  const std::string script =
      "#DefineFunction P(h, e, c, z, i)\n"
      "  If e == @deinit\n"
      "    DialogProcOptions(h, @despchange, 1)\n"
      "    EnvironSet(\"DLGVALUES_FOCUS\", DialogControlState(h, \"\", @dcsgetfocus, \"\"))\n"
      "    EnvironSet(\"DLGVALUES_ACTIVE\", DllCall(\"user32.dll\", long_ptr:\"GetActiveWindow\") == h)\n"
      "  EndIf\n"
      "  If e == @despchange Then EnvironSet(\"DLGVALUES_CHANGES\", Environment(\"DLGVALUES_CHANGES\") : \"x\")\n"
      "  Return -1\n"
      "#EndFunction\n"
      "VProcedure = \"P\"\n" +
      Dialog62("dlgvalues spinner typing", {"4,4,60,12,SPINNER,s,sv,DEFAULT,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT",
                                            "4,20,60,12,SPINNER,t,tv,\"0\",DEFAULT,2,DEFAULT,DEFAULT,DEFAULT,DEFAULT"},
               "sv = \"0|10\"\ntv = \"-100|100\"\n");
  struct Step {
    const char *what;
    HWND *edit;
    const wchar_t *before, *keys, *shown;
    DWORD caret;
  };
  Outcome o = RunDriven(
      script,
      [] {
        HWND d = WaitForDialogTitle(L"dlgvalues spinner typing");
        ASSERT_TRUE(d);
        HWND s = ChildOfClass(d, 100, L"Edit"), t = ChildOfClass(d, 101, L"Edit");
        ASSERT_TRUE(s && t);
        EXPECT_EQ(GetDlgItem(d, 100), s) << "the edit box answers for the spinner's id";
        EXPECT_EQ(TextOf(s), L"0");
        const Step steps[] = {
            {"typing 25 into 0..10", &s, L"", L"25", L"10", 2},
            {"a letter is dropped", &s, L"4", L"a", L"4", 1},
            {"a sign goes to the front", &t, L"5", L"-", L"-5", 1},
            {"a second sign replaces the first", &t, L"-5", L"+", L"+5", 1},
            {"a digit before the sign goes after it", &t, L"+5", L"3", L"+35", 0},
            {"the bound after the sign", &t, L"-35", L"0", L"-100", 3},
        };
        for (const Step &st : steps) {
          SCOPED_TRACE(st.what);
          SetWindowTextW(*st.edit, st.before);
          SendMessageW(*st.edit, EM_SETSEL, st.caret, st.caret);
          Type(*st.edit, st.keys);
          EXPECT_EQ(TextOf(*st.edit), st.shown);
        }
        // A reader's small buffer gets the start of the corrected number and nothing past its end.
        SetWindowTextW(s, L"250");
        wchar_t small[4] = {L'#', L'#', L'#', L'#'};
        EXPECT_EQ(SendMessageW(s, WM_GETTEXT, 2, reinterpret_cast<LPARAM>(small)), 1);
        EXPECT_EQ(std::wstring(small, 4), std::wstring(L"1\0##", 4));
        EXPECT_EQ(SendMessageW(s, WM_GETTEXT, 0, reinterpret_cast<LPARAM>(small)), 0);
        EXPECT_EQ(small[0], L'1') << "nothing written for a buffer of size 0";
        EXPECT_EQ(TextOf(s), L"10");
        EXPECT_EQ(PasteInto(s, L" 7 ", L"3"), L"7") << "blanks removed";
        EXPECT_EQ(PasteInto(s, L"x7", L"3"), L"3") << "no number: nothing pasted";
        EXPECT_EQ(PasteInto(t, L"-2", L"5", 1, 1), L"5") << "a sign only at the front";
        EXPECT_EQ(PasteInto(t, L"-2", L"-5", 1, 1), L"-5") << "a sign only in place of the sign";
        EXPECT_EQ(PasteInto(t, L"-2", L"5", 0, 0), L"-25");
        EXPECT_EQ(PasteInto(t, L"+", L"5"), L"5") << "a sign alone is no number";
        EXPECT_EQ(PasteInto(t, L"-2", L"-5"), L"-2") << "a signed number over the whole text";
        SetWindowTextW(s, L"8");
        PostMessageW(ChildOfClass(d, 102, L"Button"), BM_CLICK, 0, 0);
        WaitWindowGone(d);
      },
      {"sv", "tv"});
  EXPECT_EQ(o.error, 0u);
  EXPECT_EQ(o.result, "1");
  EXPECT_EQ(o.vars[0], "8");
  EXPECT_EQ(o.vars[1], "-2") << "a signed paste over the whole text";
  // Another test's window may hold the activation under load: the focus is only the dialog's
  // when the system let it become the active window.
  const std::string focus = EnvironmentText("DLGVALUES_FOCUS");
  if (EnvironmentText("DLGVALUES_ACTIVE") == "1") {
    EXPECT_EQ(focus, "s") << "the first spinner's edit box has the focus";
  }
  const std::string changes = EnvironmentText("DLGVALUES_CHANGES");
  EXPECT_GT(changes.size(), 6u) << "the changes of the edit boxes raised the event";
}

// A callback that ends the dialog on the spinner's change event: the dialog closes once the edit
// box is done with its notification, and the typed position is saved.
TEST(DlgValuesSpinner, ChangeEventEndsTheDialog) {
  const std::string script =
      OnEvent("@despchange", "Return 3") +
      Dialog62("dlgvalues spinner ends", {"4,4,60,12,SPINNER,s,sv,DEFAULT,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT"},
               "sv = \"0|10\"\n");
  Outcome o = RunDriven(
      script,
      [] {
        HWND d = WaitForDialogTitle(L"dlgvalues spinner ends");
        ASSERT_TRUE(d);
        HWND edit = ChildOfClass(d, 100, L"Edit");
        SendMessageW(edit, EM_SETSEL, 0, -1);
        PostMessageW(edit, WM_CHAR, L'5', 0);
        WaitWindowGone(d);
        if (IsWindow(d)) PostMessageW(d, WM_DLGCLOSE, 0, 0);
      },
      {"sv"});
  EXPECT_EQ(o.error, 0u);
  EXPECT_EQ(o.result, "3");
  EXPECT_EQ(o.vars[0], "5");
}

// A spinner moved by a resize callback moves with the batch of the callback; afterwards its
// up-down control stands at the right edge of its edit box again.
TEST(DlgValuesSpinner, MovedByAResizeCallback) {
  const std::string script =
      OnEvent("@deresize", "DialogControlSet(h, \"s\", @dcposition, \"10 40 80 14\")") + "VMinWidth = 50\nVMinHeight = 30\n" +
      Dialog62("dlgvalues spinner resize", {"4,4,60,12,SPINNER,s,sv,DEFAULT,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT"},
               "sv = \"0|10\"\n");
  RECT edit = {}, updown = {}, before = {};
  Outcome o = RunDriven(
      script,
      [&] {
        HWND d = WaitForDialogTitle(L"dlgvalues spinner resize");
        ASSERT_TRUE(d);
        HWND e = ChildOfClass(d, 100, L"Edit"), u = ChildOfClass(d, 100, UPDOWN_CLASSW);
        ASSERT_TRUE(e && u);
        auto place = [&](HWND w) {
          RECT r;
          GetWindowRect(w, &r);
          MapWindowPoints(nullptr, d, reinterpret_cast<POINT *>(&r), 2);
          return r;
        };
        before = place(e);
        RECT w;
        GetWindowRect(d, &w);
        SetWindowPos(d, nullptr, 0, 0, w.right - w.left + 80, w.bottom - w.top + 40, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        edit = place(e);
        updown = place(u);
        PostMessageW(GetDlgItem(d, 101), BM_CLICK, 0, 0);
        WaitWindowGone(d);
      },
      {"sv"});
  EXPECT_EQ(o.error, 0u);
  const LONG units = GetDialogBaseUnits();
  EXPECT_EQ(before.left, MulDiv(4, LOWORD(units), 4));
  EXPECT_EQ(edit.left, MulDiv(10, LOWORD(units), 4));
  EXPECT_EQ(edit.top, MulDiv(40, HIWORD(units), 8));
  EXPECT_LT(edit.right, MulDiv(90, LOWORD(units), 4)) << "the edit box makes room for its up-down control";
  EXPECT_NEAR(updown.left, edit.right, 3) << "the up-down control at the edit box's right edge";
  EXPECT_NEAR(updown.right, MulDiv(90, LOWORD(units), 4), 3);
}

TEST(DlgValuesDates, FormatPictures) {
  struct Case {
    const wchar_t *format, *date, *time;
  } cases[] = {
      {L"dd MMM yyyy hh:mm", L"dd MMM yyyy :", L"hhmm"},
      {L"'hour' H 'o''clock'", L"'hour'  'o''clock'", L"H"},
      {L"tt", L"", L"tt"},
  };
  for (const Case &c : cases) {
    std::wstring date, time;
    SplitDateTimeFormat(c.format, date, time);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
  }
}

// A callback that ends the dialog at once with 1, so that the values are saved as they started.
const char SAVE_AT_INIT[] = "#DefineFunction P(h, e, c, z, i)\n  If e == @deinit Then Return 1\n  Return -1\n#EndFunction\n"
                            "VProcedure = \"P\"\n";

TEST(DlgValuesDates, ValuesFromTheVariablesAndSavedBack) {
  const std::string cal = "4,4,150,90,CALENDAR,c,cv,DEFAULT,DEFAULT,1,DEFAULT,DEFAULT";
  const std::string dt = "4,4,80,12,DATETIME,d,dv,DEFAULT,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT";
  const std::string dtCheck = "4,4,80,12,DATETIME,d,dv,DEFAULT,DEFAULT,1,@cscheckbox,DEFAULT,DEFAULT,DEFAULT";
  struct Case {
    const char *what;
    std::string control;
    std::string value;   // the variable's text, or an expression after =
    std::string before;
    uint32_t error;
    const char *saved;
  } cases[] = {
      {"a calendar's date", cal, "2020:05:17", "", 0, "2020:05:17:00:00:00"},
      {"a calendar drops the time", cal, "2020:05:17:13:14:15", "", 0, "2020:05:17:00:00:00"},
      {"a two-digit year of this century", cal, "20:5:7", "", 0, "2020:05:07:00:00:00"},
      {"a two-digit year of the last", cal, "99:12:31", "", 0, "1999:12:31:00:00:00"},
      {"a calendar's range", cal, "2021:03:04|2021:01:01|2021:12:31", "", 0, "2021:03:04:00:00:00"},
      {"an impossible calendar date", cal, "2023:02:30", "", 3977, nullptr},
      {"no date", cal, "2023-02-01", "", 3977, nullptr},
      {"a bad maximum", cal, "2021:03:04||2021:13", "", 3977, nullptr},
      {"a date-time", dt, "2021:06:07:08:09:10", "", 0, "2021:06:07:08:09:10"},
      {"a date-time of a date only", dt, "2021:06:07", "", 0, "2021:06:07:00:00:00"},
      {"blanks around the parts", dt, "  2021:06:07:08:09:10 | 2021:01:01 ", "", 0, "2021:06:07:08:09:10"},
      {"two-digit years in the saved text", dt, "2024:02:29:10:11:12", "IntControl(41, 0, 0, 0, 0)\n", 0,
       "24:02:29:10:11:12"},
      {"an impossible date-time", dt, "2024:02:30:10:00:00", "", 3977, nullptr},
      {"an hour of 24", dt, "2024:02:01:24:00:00", "", 3977, nullptr},
      {"a field no date holds", dt, "2024:70000:01", "", 3977, nullptr},
      {"a part of 2051 characters", dt, "=\"2021:06:07\" : StrFill(\"0\", 2040) : \"1\"", "", 3977, nullptr},
      {"an empty value clears a check box", dtCheck, "", "", 0, ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string control = c.control;
    const bool calendar = control.find("CALENDAR") != std::string::npos;
    // A value beginning with = is an expression.
    const std::string value = c.value[0] == '=' ? c.value.substr(1) : "\"" + c.value + "\"";
    Outcome o = RunDriven(std::string(SAVE_AT_INIT) + c.before +
                              Dialog62("dlgvalues dates saved", {control}, std::string(calendar ? "cv" : "dv") + " = " + value + "\n"),
                          nullptr, {calendar ? "cv" : "dv"});
    EXPECT_EQ(o.error, c.error);
    if (c.saved) {
      EXPECT_EQ(o.result, "1");
      EXPECT_EQ(o.vars[0], c.saved);
    }
  }
}

// A variable that does not exist shows the current date and is then written with it.
TEST(DlgValuesDates, MissingVariablesTakeTheCurrentDate) {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char today[16];
  snprintf(today, sizeof today, "%04d:%02d:%02d", now.wYear, now.wMonth, now.wDay);
  Outcome o = RunDriven(std::string(SAVE_AT_INIT) +
                            Dialog62("dlgvalues dates missing", {"4,4,150,90,CALENDAR,c,cv,DEFAULT,DEFAULT,1,DEFAULT,DEFAULT",
                                                                 "4,100,80,12,DATETIME,d,dv,DEFAULT,DEFAULT,2,DEFAULT,DEFAULT,DEFAULT,DEFAULT"}),
                        nullptr, {"cv", "dv"});
  EXPECT_EQ(o.error, 0u);
  EXPECT_EQ(o.vars[0], std::string(today) + ":00:00:00");
  EXPECT_EQ(o.vars[1].substr(0, 10), today) << "the time may have passed midnight: " << o.vars[1];
}

// The picker grows to its format's text with one W more and a scroll bar's width; it never shrinks.
TEST(DlgValuesDates, DateTimeSizedForItsFormat) {
  SIZE expected = {}, shown = {}, wide = {};
  // The focus as the dialog's own thread sees it once the controls are made.
  std::string script = "#DefineFunction P(h, e, c, z, i)\n"
                       "  If e == @deinit\n"
                       "    EnvironSet(\"DLGVALUES_FOCUS\", DialogControlState(h, \"\", @dcsgetfocus, \"\"))\n"
                       "    EnvironSet(\"DLGVALUES_ACTIVE\", DllCall(\"user32.dll\", long_ptr:\"GetActiveWindow\") == h)\n"
                       "  EndIf\n"
                       "  Return -1\n#EndFunction\nVProcedure = \"P\"\n" +
                       Dialog62("dlgvalues dates size", {"4,4,20,8,DATETIME,d,dv,\"dd MMM yyyy hh:mm\",DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT",
                                                         "4,30,190,20,DATETIME,w,wv,\"dd MMM yyyy hh:mm\",DEFAULT,2,DEFAULT,DEFAULT,DEFAULT,DEFAULT"});
  Outcome o = RunDriven(script, [&] {
    HWND d = WaitForDialogTitle(L"dlgvalues dates size");
    ASSERT_TRUE(d);
    HWND small = GetDlgItem(d, 100), large = GetDlgItem(d, 101);
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t date[64], time[64];
    GetDateFormatW(LOCALE_USER_DEFAULT, 0, &now, L"dd MMM yyyy ", date, 64);
    GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, L"hh:mm", time, 64);
    const std::wstring text = std::wstring(date) + time + L"W";
    HDC dc = GetDC(small);
    HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
    SIZE extent;
    GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &extent);
    SelectObject(dc, old);
    ReleaseDC(small, dc);
    expected = {extent.cx + GetSystemMetrics(SM_CXVSCROLL), extent.cy * 3 / 2};
    RECT r;
    GetWindowRect(small, &r);
    shown = {r.right - r.left, r.bottom - r.top};
    GetWindowRect(large, &r);
    wide = {r.right - r.left, r.bottom - r.top};
    PostMessageW(GetDlgItem(d, 102), BM_CLICK, 0, 0);
    WaitWindowGone(d);
  });
  EXPECT_EQ(o.error, 0u);
  const std::string focus = EnvironmentText("DLGVALUES_FOCUS");
  if (EnvironmentText("DLGVALUES_ACTIVE") == "1") {
    EXPECT_EQ(focus, "d") << "the first date-time picker has the focus";
  }
  EXPECT_NEAR(shown.cx, expected.cx, 2) << "the date and time in the format plus one W";
  EXPECT_EQ(shown.cy, expected.cy);
  const LONG units = GetDialogBaseUnits();
  EXPECT_EQ(wide.cx, MulDiv(190, LOWORD(units), 4)) << "a wider control keeps its width";
}

// A change of the picker raises its event with the new date-time; an answer of 5 ends the dialog
// with the picker's value saved, after the picker's notification has returned.
TEST(DlgValuesDates, DateTimeChangeEventEndsTheDialog) {
  SetEnvironmentVariableA("DLGVALUES_DTCHANGE", nullptr);
  const std::string script =
      "#DefineFunction P(h, e, c, z, i)\n"
      "  If e == @deinit Then DialogProcOptions(h, @dedtchange, 1)\n"
      "  If e == @dedtchange\n"
      "    EnvironSet(\"DLGVALUES_DTCHANGE\", c : \" \" : i)\n"
      "    Return 5\n"
      "  EndIf\n"
      "  Return -1\n"
      "#EndFunction\nVProcedure = \"P\"\n" +
      Dialog62("dlgvalues dates change", {"4,4,100,12,DATETIME,d,dv,\"yyyy MM dd\",DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT"},
               "dv = \"2021:06:07:08:09:10\"\n");
  Outcome o = RunDriven(
      script,
      [] {
        HWND d = WaitForDialogTitle(L"dlgvalues dates change");
        ASSERT_TRUE(d);
        HWND picker = GetDlgItem(d, 100);
        // The first field (the year) is chosen by a click on it, then the up key counts it up. The
        // picker places its fields when it paints.
        RedrawWindow(picker, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
        PostMessageW(picker, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(6, 6));
        PostMessageW(picker, WM_LBUTTONUP, 0, MAKELPARAM(6, 6));
        PostMessageW(picker, WM_KEYDOWN, VK_UP, 0);
        PostMessageW(picker, WM_KEYUP, VK_UP, 0);
        WaitWindowGone(d);
        if (IsWindow(d)) PostMessageW(d, WM_DLGCLOSE, 0, 0);
      },
      {"dv"});
  const std::string event = EnvironmentText("DLGVALUES_DTCHANGE");
  EXPECT_EQ(o.error, 0u);
  EXPECT_EQ(o.result, "5");
  EXPECT_EQ(event, "d 2022:06:07:08:09:10");
  EXPECT_EQ(o.vars[0], "2022:06:07:08:09:10");
}

// Clearing the picker's check box raises the event with an empty text and leaves the variable empty.
TEST(DlgValuesDates, CheckBoxClearedRaisesAnEmptyChange) {
  SetEnvironmentVariableA("DLGVALUES_DTCLEAR", nullptr);
  const std::string script =
      OnEvent("@dedtchange", "EnvironSet(\"DLGVALUES_DTCLEAR\", \"[\" : i : \"]\")") +
      Dialog62("dlgvalues dates clear", {"4,4,100,12,DATETIME,d,dv,DEFAULT,DEFAULT,1,@cscheckbox,DEFAULT,DEFAULT,DEFAULT"},
               "dv = \"2021:06:07:08:09:10\"\n");
  Outcome o = RunDriven(
      script,
      [] {
        HWND d = WaitForDialogTitle(L"dlgvalues dates clear");
        ASSERT_TRUE(d);
        HWND check = FindWindowExW(GetDlgItem(d, 100), nullptr, L"Button", nullptr);
        ASSERT_TRUE(check) << "the picker's check box";
        SendMessageW(check, BM_CLICK, 0, 0);
        AwaitEnvironment("DLGVALUES_DTCLEAR");
        PostMessageW(GetDlgItem(d, 101), BM_CLICK, 0, 0);
        WaitWindowGone(d);
      },
      {"dv"});
  const std::string seen = EnvironmentText("DLGVALUES_DTCLEAR");
  EXPECT_EQ(o.error, 0u);
  EXPECT_EQ(seen, "[]");
  EXPECT_EQ(o.vars[0], "");
}

// MCN_SELECT raises the calendar's event; of a run of MCN_SELCHANGE every second one does.
TEST(DlgValuesDates, CalendarSelectionEvents) {
  SetEnvironmentVariableA("DLGVALUES_CACHANGE", nullptr);
  const std::string script =
      OnEvent("@decachange", "EnvironSet(\"DLGVALUES_CACHANGE\", Environment(\"DLGVALUES_CACHANGE\") : c)") +
      Dialog62("dlgvalues dates calendar", {"4,4,150,90,CALENDAR,c,cv,DEFAULT,DEFAULT,1,DEFAULT,DEFAULT"}, "cv = \"2021:06:07\"\n");
  std::string seen;
  Outcome o = RunDriven(
      script,
      [&] {
        HWND d = WaitForDialogTitle(L"dlgvalues dates calendar");
        ASSERT_TRUE(d);
        HWND calendar = GetDlgItem(d, 100);
        auto notify = [&](UINT code) {
          NMSELCHANGE n = {};
          n.nmhdr = {calendar, 100, code};
          SendMessageW(d, WM_NOTIFY, 100, reinterpret_cast<LPARAM>(&n));
          seen += std::to_string(EnvironmentText("DLGVALUES_CACHANGE").size());
        };
        for (UINT code : {MCN_SELCHANGE, MCN_SELCHANGE, MCN_SELCHANGE, MCN_SELECT, MCN_SELCHANGE, MCN_SELCHANGE})
          notify(code);
        PostMessageW(GetDlgItem(d, 101), BM_CLICK, 0, 0);
        WaitWindowGone(d);
      },
      {"cv"});
  EXPECT_EQ(o.error, 0u);
  EXPECT_EQ(seen, "011223") << "events after each notification";
  EXPECT_EQ(o.vars[0], "2021:06:07:00:00:00");
}

// The measured text: the format's date and time, or the locale's short date without a format or
// for a format too long to measure; a check box adds five average characters.
TEST(DlgValuesDates, IdealSizeOfTheFormats) {
  INITCOMMONCONTROLSEX icc = {sizeof icc, ICC_DATE_CLASSES};
  ASSERT_TRUE(InitCommonControlsEx(&icc));
  HWND picker = CreateWindowExW(0, DATETIMEPICK_CLASSW, L"", WS_POPUP, 0, 0, 50, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(picker);
  HDC dc = GetDC(picker);
  HGDIOBJ old = SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  TEXTMETRICW metrics;
  GetTextMetricsW(dc, &metrics);
  auto width = [&](const std::wstring &text) {
    SIZE e;
    GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &e);
    return LONG(e.cx + GetSystemMetrics(SM_CXVSCROLL));
  };
  SYSTEMTIME now;
  GetLocalTime(&now);
  wchar_t shortDate[128], date[128], time[64];
  GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &now, nullptr, shortDate, 128);
  GetDateFormatW(LOCALE_USER_DEFAULT, 0, &now, L"yyyy'h' ", date, 128);
  GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &now, L"HH", time, 64);
  struct Case {
    const char *what;
    std::wstring format;
    uint32_t style;
    LONG width;
  } cases[] = {
      {"no format", L"", 0, width(std::wstring(shortDate) + L"W")},
      {"a format too long to measure", std::wstring(2050, L'd'), 0, width(std::wstring(shortDate) + L"W")},
      {"a quoted time letter stays in the date", L"yyyy'h' HH", 0, width(std::wstring(date) + time + L"W")},
      {"a check box", L"", CS_CHECKBOX, width(std::wstring(shortDate) + L"W") + 5 * metrics.tmAveCharWidth},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ControlRecord r{};
    r.kind = KIND_DATETIME;
    r.text = c.format;
    r.style = c.style;
    SIZE size = {};
    ASSERT_EQ(FormatDateForControl(nullptr, &r, picker, &size), 1);
    EXPECT_NEAR(size.cx, c.width, 1);
    EXPECT_EQ(size.cy, metrics.tmHeight * 3 / 2);
  }
  SelectObject(dc, old);
  ReleaseDC(picker, dc);
  DestroyWindow(picker);
}

// A click on another day of the calendar selects it and raises the change event.
TEST(DlgValuesDates, CalendarClickSelectsADay) {
  SetEnvironmentVariableA("DLGVALUES_CACLICK", nullptr);
  const std::string script =
      OnEvent("@decachange", "EnvironSet(\"DLGVALUES_CACLICK\", DialogControlGet(h, c, @dcdate))") +
      Dialog62("dlgvalues dates click", {"4,4,150,90,CALENDAR,c,cv,DEFAULT,DEFAULT,1,DEFAULT,DEFAULT"}, "cv = \"2021:06:07\"\n");
  Outcome o = RunDriven(
      script,
      [&] {
        HWND d = WaitForDialogTitle(L"dlgvalues dates click");
        ASSERT_TRUE(d);
        HWND calendar = GetDlgItem(d, 100);
        RECT r;
        GetClientRect(calendar, &r);
        // The first point that shows the 15th of the month.
        MCHITTESTINFO hit = {};
        bool found = false;
        for (int y = r.top + 2; y < r.bottom && !found; y += 3)
          for (int x = r.left + 2; x < r.right && !found; x += 3) {
            hit = {};
            hit.cbSize = sizeof hit;
            hit.pt = {x, y};
            SendMessageW(calendar, MCM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
            found = hit.uHit == MCHT_CALENDARDATE && hit.st.wDay == 15 && hit.st.wMonth == 6;
          }
        ASSERT_TRUE(found);
        PostMessageW(calendar, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(hit.pt.x, hit.pt.y));
        PostMessageW(calendar, WM_LBUTTONUP, 0, MAKELPARAM(hit.pt.x, hit.pt.y));
        AwaitEnvironment("DLGVALUES_CACLICK");
        PostMessageW(GetDlgItem(d, 101), BM_CLICK, 0, 0);
        WaitWindowGone(d);
      },
      {"cv"});
  const std::string seen = EnvironmentText("DLGVALUES_CACLICK");
  EXPECT_EQ(o.error, 0u);
  EXPECT_EQ(seen, "2021:06:15:00:00:00");
  EXPECT_EQ(o.vars[0], "2021:06:15:00:00:00");
}

}  // namespace
