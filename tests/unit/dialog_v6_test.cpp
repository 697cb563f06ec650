// The 6.x dialog engine: the template grammar and its errors in their order, the field and value
// parsers, dialogs driven from a second thread as a user would, and the system objects a dialog
// leaves behind.
#include <gtest/gtest.h>
#include <functional>
#include <string>
#include <thread>
#include "dialogs/dialog_v6.h"
#include "tests/unit/test_support.h"
#include "tests/unit/script_runner.h"

namespace {

// A 6.2 template named G of the given control lines, with header lines before them.
std::string Template(const std::string &header, const std::vector<std::string> &controls) {
  // The fixed lines form a valid 6.2 dialog, so a case's header is the sole thing that can break
  // it. With a width of 100, for example, the header "GMinWidth = 101" asks for a minimum above
  // the width, and the test expects 3226.
  std::string s = "GFormat = \"VIRARARO,6.2\"\nGCaption = \"dlgcore grammar\"\nGWidth = 100\nGHeight = 60\n";
  s += header;
  // The count comes from the vector, so it always agrees with the lines written below. The case of
  // a missing control therefore has to rename a line afterwards.
  s += "GNumControls = " + std::to_string(controls.size()) + "\n";
  for (size_t i = 0; i < controls.size(); ++i) {
    char n[8];
    // Three digits with leading zeros: index 0 becomes "001", so the first control is G001.
    snprintf(n, sizeof n, "%3.3d", int(i) + 1);
    // Backquotes delimit the script string because a control line may itself hold double quotes,
    // as in "Text".
    s += std::string("G") + n + " = `" + controls[i] + "`\n";
  }
  return s + "r = Dialog(\"G\")\n";
}

// A button with all 14 fields: four for the place, then type, name, variable, text, value, tab
// order, style, font, text colour and background. Being valid, it lets the header cases fail on
// their header alone. Its value 1 also makes it the first OK button in the case that adds a second
// one.
const char OK[] = "4,40,40,14,PUSHBUTTON,ok,DEFAULT,DEFAULT,1,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT";

uint32_t RunError(const std::string &script) {
  ScriptRunner r;
  r.Run(script);
  // LastErrorNumber wins and ErrorNumber is asked only when it is 0, so a result of 0 means that
  // neither was set. RunDriven makes the same choice.
  return r.ctx()->LastErrorNumber ? r.ctx()->LastErrorNumber : r.ctx()->ErrorNumber;
}

TEST(DialogTemplate, ErrorsInTheirOrder) {
  // A valid static text of 14 fields. One more field makes 15 and gives 3225, while the case with
  // 13 gives 3951. A calendar line of 13 fields already counts as too long.
  const std::string st = "4,4,60,10,STATICTEXT,s,DEFAULT,\"Text\",DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT";
  struct Case {
    const char *what;
    std::string script;
    // The number belongs to the check that comes first, not to everything wrong with the line. The
    // DATETIME line under format 6.1 has just 13 fields, yet 3223 for its type is expected and not
    // 3951 for the missing field.
    uint32_t error;
  } cases[] = {
      {"no format", "r = Dialog(\"G\")\n", 3219},
      {"width missing", "GFormat = \"VIRARARO,6.1\"\nGHeight = 5\nr = Dialog(\"G\")\n", 3221},
      {"negative height", "GFormat = \"VIRARARO,6.1\"\nGWidth = 5\nGHeight = -1\nr = Dialog(\"G\")\n", 3221},
      {"count missing", "GFormat = \"VIRARARO,6.1\"\nGWidth = 5\nGHeight = 5\nr = Dialog(\"G\")\n", 3968},
      {"text colour", Template("GTextColor = \"1|2\"\n", {OK}), 3943},
      {"two background images", Template("GBackground = \"a.bmp,b.bmp\"\n", {OK}), 3969},
      {"two background colours", Template("GBackground = \"1|2|3,4|5|6\"\n", {OK}), 3969},
      {"bad background colour", Template("GBackground = \"1|2\"\n", {OK}), 3970},
      {"minimum width", Template("GMinWidth = 101\n", {OK}), 3226},
      {"minimum height", Template("GMinHeight = -1\n", {OK}), 3226},
      {"DPI values", Template("GDPI = \"96,8\"\n", {OK}), 3609},
      {"DPI limit", Template("GDPI = \"96,41,16\"\n", {OK}), 3609},
      {"dialog font", Template("GFont = \"Arial|x|70|34\"\n", {OK}), 3941},
      {"control missing", Template("", {OK}).replace(Template("", {OK}).find("G001"), 4, "G002"), 3222},
      {"empty position", Template("", {",4,60,10,STATICTEXT,s,DEFAULT,a,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT"}), 3959},
      {"unknown type", Template("", {"4,4,60,10,LABEL,s,DEFAULT,a,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT"}), 3223},
      {"6.2 kind in 6.1",
       "GFormat = \"VIRARARO,6.1\"\nGWidth = 9\nGHeight = 9\nGNumControls = 1\n"
       "G001 = `1,1,1,1,DATETIME,v,DEFAULT,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\nr = Dialog(\"G\")\n",
       3223},
      {"second file list",
       Template("", {"1,1,9,9,FILELISTBOX,f1,v,DEFAULT,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT",
                     "1,1,9,9,FILELISTBOX,f2,v,DEFAULT,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT"}),
       3967},
      {"empty name", Template("", {"4,4,60,10,STATICTEXT,,DEFAULT,a,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT"}), 3982},
      {"long name",
       Template("", {"4,4,60,10,STATICTEXT,abcdefghijabcdefghijabcdefghijk,DEFAULT,a,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT"}),
       3983},
      {"edit without variable", Template("", {"4,4,60,10,EDITBOX,e,,a,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT"}), 3946},
      {"static with variable", Template("", {"4,4,60,10,STATICTEXT,s,v,a,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT"}), 3957},
      {"menu bar with text", Template("", {"0,0,0,0,MENUBAR,m,DEFAULT,text"}), 3953},
      {"value not a number", Template("", {"4,4,60,10,RADIOBUTTON,r,v,a,x,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT"}), 3958},
      {"radio value 0", Template("", {"4,4,60,10,RADIOBUTTON,r,v,a,0,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT"}), 3224},
      {"static with value", Template("", {"4,4,60,10,STATICTEXT,s,DEFAULT,a,5,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT"}), 3947},
      {"tab order", Template("", {"4,4,60,10,STATICTEXT,s,DEFAULT,a,DEFAULT,x,DEFAULT,DEFAULT,DEFAULT,DEFAULT"}), 3971},
      {"style", Template("", {"4,4,60,10,STATICTEXT,s,DEFAULT,a,DEFAULT,1,@csdisabled+1,DEFAULT,DEFAULT,DEFAULT"}), 3972},
      {"control font", Template("", {"4,4,60,10,STATICTEXT,s,DEFAULT,a,DEFAULT,1,DEFAULT,Arial,DEFAULT,DEFAULT"}), 3954},
      {"control text colour", Template("", {"4,4,60,10,STATICTEXT,s,DEFAULT,a,DEFAULT,1,DEFAULT,DEFAULT,256|0|0,DEFAULT"}), 3955},
      {"control background", Template("", {"4,4,60,10,STATICTEXT,s,DEFAULT,a,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,255|0"}), 3956},
      {"picture with font", Template("", {"4,4,60,10,PICTURE,p,DEFAULT,a,DEFAULT,1,DEFAULT,Arial|9|40|0,DEFAULT,DEFAULT"}), 3948},
      {"picture with text colour", Template("", {"4,4,60,10,PICTURE,p,DEFAULT,a,DEFAULT,1,DEFAULT,DEFAULT,0|0|0,DEFAULT"}), 3949},
      {"too few fields", Template("", {"4,4,60,10,STATICTEXT,s,DEFAULT,a,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT"}), 3951},
      {"too many fields", Template("", {st + ",DEFAULT"}), 3225},
      {"calendar text colour", Template("", {"4,4,60,10,CALENDAR,c,v,DEFAULT,DEFAULT,1,DEFAULT,DEFAULT,DEFAULT"}), 3225},
      {"second OK button", Template("", {OK, "50,40,40,14,PUSHBUTTON,ok2,DEFAULT,DEFAULT,1,2,DEFAULT,DEFAULT,DEFAULT,DEFAULT"}), 3965},
      {"second Cancel button",
       Template("", {"4,40,40,14,PUSHBUTTON,c1,DEFAULT,DEFAULT,0,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT",
                     "50,40,40,14,PUSHBUTTON,c2,DEFAULT,DEFAULT,0,2,DEFAULT,DEFAULT,DEFAULT,DEFAULT"}),
       3966},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // RunError makes a new runner for each script, so no variables or error numbers of one case
    // reach the next.
    EXPECT_EQ(RunError(c.script), c.error);
  }
}

TEST(DialogTemplate, ErrorRecordTexts) {
  struct Case {
    uint16_t number;
    // With a value, the text is the dialog's name, the item's name and the value in backquotes: D,
    // TextColor and 1|2 give DTextColor=`1|2`. With a null value the name is taken as the finished
    // text, so "DWidth=-5" gets no second D. Without a name the brackets stay empty and there is
    // no extra text.
    const char *name, *value, *record, *extra;
  } cases[] = {
      {3943, "TextColor", "1|2", "3943 (DTextColor=`1|2`)", "Bad colour:\n\n    DTextColor=`1|2`"},
      {3221, "DWidth=-5", nullptr, "3221 (DWidth=-5)", "Bad colour:\n\n    DWidth=-5"},
      {1631, nullptr, nullptr, "1631 ()", ""},
  };
  for (const Case &c : cases) {
    std::string record, extra;
    FormatDialogErrorTexts("D", c.number, c.name, c.value, "Bad colour", record, extra);
    EXPECT_EQ(record, c.record);
    EXPECT_EQ(extra, c.extra);
  }
  std::string record, extra;
  // Uncut, the record would have 407 characters: six for "3943 (", 400 for the name and one for
  // the closing bracket.
  FormatDialogErrorTexts("D", 3943, std::string(400, 'n').c_str(), nullptr, "m", record, extra);
  EXPECT_EQ(record.size(), 254u) << "the record is cut";
}

TEST(DialogTemplate, Fields) {
  struct Case {
    const char *line;
    // When set, a doubled quote inside a quoted field stands for one quote, so the first line
    // gives a,"b". When not set, the same line loses all its quotes and gives a,b. In both cases
    // the comma inside the quotes does not end the field.
    bool quoteEscape;
    const char *field;
  } cases[] = {
      {"\"a,\"\"b\"\"\"", true, "a,\"b\""},
      {"\"a,\"\"b\"\"\"", false, "a,b"},
      {"  plain text  ,next", false, "plain text"},
      {"a\tb", false, "ab"},
  };
  for (const Case &c : cases) {
    std::string f;
    size_t pos = 0;
    // Reading starts at position 0, so each case checks the first field of its line. Blanks at
    // both ends go and those between words stay, while a tab inside the text is dropped.
    ASSERT_EQ(NextDefField(false, c.quoteEscape, c.line, f, pos), 1) << c.line;
    EXPECT_EQ(f, c.field) << c.line;
  }
  std::string f;
  // Position 3 is the length of "a,b": nothing is left to read, and the answer is 0 instead of an
  // empty field.
  size_t pos = 3;
  EXPECT_EQ(NextDefField(false, false, "a,b", f, pos), 0) << "at the end of the line";
}

TEST(DialogTemplate, KindsStylesAndColours) {
  // The second argument is the format version as a whole number, 61 for 6.1. Case does not matter,
  // and this other spelling of the calendar is accepted as well. A kind that the version does not
  // have gives 0, as DateTime does for 61.
  EXPECT_EQ(ControlKindFromName("calender", 61), uint32_t(KIND_CALENDAR));
  EXPECT_EQ(ControlKindFromName("DateTime", 61), 0u);
  EXPECT_EQ(ControlKindFromName("DateTime", 62), uint32_t(KIND_DATETIME));
  ScriptRunner r;
  r.Run("x = 1");   // the keyword index the style names are looked up in
  struct StyleCase {
    const char *text;
    int ok;
    // The names are joined by | alone: disabled and invisible together give 3, whereas a plus sign
    // makes the whole expression fail. An empty text fails too and does not count as "no style".
    uint32_t bits;
  } styles[] = {{"@csdisabled | @csinvisible", 1, 3}, {"@csdisabled+1", 0, 0}, {"@cslistonly", 1, 4}, {"@nosuch", 0, 0}, {"", 0, 0}};
  for (const StyleCase &s : styles) {
    uint32_t bits = 0;
    EXPECT_EQ(ParseStyleExpression(s.text, &bits), s.ok) << s.text;
    if (s.ok) {
      EXPECT_EQ(bits, s.bits) << s.text;
    }
  }
  struct ColourCase {
    const char *text;
    int ok;
    // A COLORREF keeps red in its lowest byte, so "1|2|3" becomes 0x030201. Exactly three numbers
    // from 0 to 255 are accepted.
    COLORREF colour;
  } colours[] = {{"255|0|0", 1, 0x0000FF}, {"1|2|3", 1, 0x030201}, {"255|0", 0, 0}, {"255|0|0|0", 0, 0}, {"256|0|0", 0, 0}, {"a|0|0", 0, 0}};
  for (const ColourCase &c : colours) {
    COLORREF got = 0;
    EXPECT_EQ(ParseColorTriple(c.text, &got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.colour) << c.text;
    }
  }
}

TEST(DialogTemplate, FontsAndTabOrder) {
  TestContext t;
  DialogRecord d{};
  d.sysBaseY = d.baseY = 16;
  // Equal resolutions for template and screen leave the font height unscaled, so the expected
  // height below needs just the base height.
  d.templateDpi = d.screenDpi = 96;
  HFONT font = nullptr;
  ASSERT_EQ(ParseDialogFont(t.ctx(), &d, "Arial|6656|170|34", &font), 1);
  LOGFONTA lf;
  GetObjectA(font, sizeof lf, &lf);
  EXPECT_STREQ(lf.lfFaceName, "Arial");
  // The size is given in 1024ths of a dialog unit. 6656 is 6.5 units, and with a base height of 16
  // pixels for 8 units that makes 13 pixels. The minus sign tells Windows that this is the
  // character height and not the cell height.
  EXPECT_EQ(lf.lfHeight, -MulDiv(6656, 16, 8) / 1024);
  // The third part, 170, carries two things: it comes back as weight 700 and, in the next check,
  // as italic.
  EXPECT_EQ(lf.lfWeight, 700);
  EXPECT_EQ(lf.lfItalic, 1);
  EXPECT_EQ(lf.lfPitchAndFamily, 34);
  // The parser hands the font over to its caller, who has to delete it.
  DeleteObject(font);
  EXPECT_EQ(ParseDialogFont(t.ctx(), &d, "Arial|10|40", &font), 0) << "four parts";

  ControlRecord a{}, b{}, c{};
  a.tabOrder = 5;
  b.tabOrder = 1;
  c.tabOrder = 5;
  std::vector<ControlRecord *> order;
  for (ControlRecord *r : {&a, &b, &c}) InsertByTabOrder(r, order);
  // The control with order 1 goes to the front although it came second. Of the two with order 5,
  // the one inserted first stays first, so equal tab orders keep the order of the template.
  EXPECT_EQ(order, (std::vector<ControlRecord *>{&b, &a, &c}));
}

// The blocks in use in all heaps of the process.
long LiveHeapBlocks() {
  HANDLE heaps[64];
  DWORD n = GetProcessHeaps(64, heaps);
  long busy = 0;
  // GetProcessHeaps returns the number of heaps even when it exceeds the array, hence the second
  // bound on the index.
  for (DWORD i = 0; i < n && i < 64; ++i) {
    // The lock keeps other threads from changing the heap during the walk. A heap that cannot be
    // locked is left out of the count.
    if (!HeapLock(heaps[i])) continue;
    // HeapWalk starts at the beginning when it gets a zeroed entry and then uses the entry to find
    // the next one, so every heap needs a fresh one.
    PROCESS_HEAP_ENTRY e = {};
    while (HeapWalk(heaps[i], &e))
      if (e.wFlags & PROCESS_HEAP_ENTRY_BUSY) ++busy;
    HeapUnlock(heaps[i]);
  }
  return busy;
}

// Every run gives back its windows, fonts, brushes, bitmaps, handles and memory.
TEST(DialogResources, TwoHundredRunsLeaveTheObjectCounts) {
  // The dialog needs no user: its init event starts a timer, and the answer 2 to the timer event
  // ends it with 2. The controls carry fonts, colours and backgrounds of their own so that each
  // run creates objects that have to be given back.
  const std::string script =
      "#DefineFunction P(h, e, c, z, i)\n"
      "  If e == @deinit Then DialogProcOptions(h, @detimer, 1)\n"
      "  If e == @detimer Then Return 2\n"
      "  Return -1\n"
      "#EndFunction\n"
      "RFormat = \"VIRARARO,6.2\"\nRCaption = \"dlgcore resources\"\nRWidth = 150\nRHeight = 80\n"
      "RProcedure = \"P\"\nRFont = \"Arial|8192|40|0\"\nRBackground = \"200|200|255\"\nRNumControls = 6\n"
      "R001 = `4,4,100,10,STATICTEXT,s,DEFAULT,\"Label\",DEFAULT,1,DEFAULT,Arial|9000|70|0,255|0|0,0|255|0`\n"
      "R002 = `4,16,100,12,EDITBOX,e,v,\"x\",DEFAULT,2,DEFAULT,DEFAULT,DEFAULT,1|2|3`\n"
      "R003 = `4,30,60,10,CHECKBOX,c,cb,\"c\",1,3,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n"
      "R004 = `1,1,140,60,GROUPBOX,g,DEFAULT,\"Group\",DEFAULT,4,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n"
      "R005 = `4,46,40,14,PUSHBUTTON,ok,DEFAULT,DEFAULT,1,5,@csdefbutton|@csflat,DEFAULT,DEFAULT,9|9|9`\n"
      "R006 = `50,46,40,14,PICTUREBUTTON,p,DEFAULT,\"Pic\",3,6,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n"
      "For i = 1 To RUNS\n  r = Dialog(\"R\")\nNext\n";
  // One runner serves the warm-up and the measured runs, so what it holds itself is in the counts
  // before and after alike.
  ScriptRunner r;
  auto run = [&](int runs) {
    std::string s = script;
    s.replace(s.find("RUNS"), 4, std::to_string(runs));
    r.Run(s);
    EXPECT_EQ(r.ctx()->LastErrorNumber, 0u);
    // The 2 comes from the timer callback. It shows that the dialog really ran, as a dialog that
    // failed early would also leave the object counts unchanged.
    EXPECT_EQ(r.Var("r"), "2");
  };
  run(2);   // the first runs load what stays loaded (classes, stock objects)
  HANDLE self = GetCurrentProcess();
  const DWORD gdi = GetGuiResources(self, GR_GDIOBJECTS), user = GetGuiResources(self, GR_USEROBJECTS);
  // Counts that also mean something where the system answers 0 for the object counts (the
  // handle count may be 0 there too; the windows and heap blocks are real).
  const size_t windows = ThreadWindowCount();
  DWORD handles = 0;
  ASSERT_TRUE(GetProcessHandleCount(self, &handles));
  // Taken last before the measured runs, so that the steps of the other measurements are already
  // behind it.
  const long blocks = LiveHeapBlocks();
  run(200);
  EXPECT_EQ(GetGuiResources(self, GR_GDIOBJECTS), gdi);
  EXPECT_EQ(GetGuiResources(self, GR_USEROBJECTS), user);
  EXPECT_EQ(ThreadWindowCount(), windows);
  DWORD handlesAfter = 0;
  ASSERT_TRUE(GetProcessHandleCount(self, &handlesAfter));
  EXPECT_EQ(handlesAfter, handles);
  // A leak of one block a run shows as 200; caches of the system may move a few.
  EXPECT_GT(blocks, 0) << "the heaps could be walked";
  EXPECT_LT(LiveHeapBlocks() - blocks, 50);
}

// Runs the script on this thread while `drive` works on its dialog from a second thread, as a
// user would: finds it by its title, types, clicks, presses keys.
struct DrivenOutcome {
  uint32_t error = 0;
  std::string result, name, flags;
};
// The script thread stays inside Dialog until the dialog ends, so `drive` has to close what the
// script opens. Otherwise neither the run nor the join comes to an end.
DrivenOutcome RunDriven(const std::string &script, const std::function<void()> &drive) {
  DrivenOutcome o;
  // Started before the script, since Run does not return while the dialog is open. The driver
  // waits for the title to appear, so its head start does no harm.
  std::thread driver(drive);
  {
    // The runner lives just for this block, so the results are copied out before it goes.
    ScriptRunner r;
    r.Run(script);
    o.error = r.ctx()->LastErrorNumber ? r.ctx()->LastErrorNumber : r.ctx()->ErrorNumber;
    o.result = r.Var("r");
    o.name = r.Var("name");
    o.flags = r.Var("flags");
  }
  // A std::thread must be joined before it is destroyed, or the program terminates. The join also
  // makes it correct to read, after RunDriven, the locals that a driver filled by reference.
  driver.join();
  return o;
}

// The dialog every driven test runs, with a title of its own (the tests run in parallel).
std::string Driven(const char *title) {
  // The controls get the ids 100 to 103 in the order of their lines. The variable `name` is set to
  // "before" while the control text says "start", so a test can tell which of the two is shown.
  // The check box saves 2, Save ends with 7, and the button of value 0 cancels.
  return std::string("DFormat = \"VIRARARO,6.1\"\nDCaption = \"") + title + "\"\nDWidth = 150\nDHeight = 70\nDNumControls = 4\n"
    "D001 = `4,4,100,12,EDITBOX,name,\"start\",DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n"
    "D002 = `4,20,60,10,CHECKBOX,flags,\"two\",2,2,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n"
    "D003 = `4,40,40,14,PUSHBUTTON,DEFAULT,\"Save\",7,3,@csdefbutton,DEFAULT,DEFAULT,DEFAULT`\n"
    "D004 = `50,40,40,14,PUSHBUTTON,DEFAULT,DEFAULT,0,4,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n"
    "name = \"before\"\nr = Dialog(\"D\")\n";
}

TEST(DialogDriven, TypedThenEnterPressesTheDefaultButton) {
  DrivenOutcome o = RunDriven(Driven("dlgcore driven enter"), [] {
    HWND d = WaitForDialogTitle(L"dlgcore driven enter");
    ASSERT_TRUE(d);
    HWND edit = GetDlgItem(d, 100);
    wchar_t shown[32] = {};
    GetWindowTextW(edit, shown, 32);
    EXPECT_STREQ(shown, L"before") << "the variable's value, not the control text";
    wchar_t caption[32] = {};
    GetWindowTextW(GetDlgItem(d, 103), caption, 32);
    EXPECT_STREQ(caption, L"&Cancel") << "a value-0 button without text";
    // The caption lives in the engine; a copy never writes past the caller's buffer.
    wchar_t small[4] = {L'#', L'#', L'#', L'#'};
    // The size of 3 includes the closing null, so "Save" is cut to "Sa" and the count returned is
    // 2. The fourth character must keep its mark.
    EXPECT_EQ(SendMessageW(GetDlgItem(d, 102), WM_GETTEXT, 3, reinterpret_cast<LPARAM>(small)), 2);
    EXPECT_STREQ(small, L"Sa");
    EXPECT_EQ(small[3], L'#');
    EXPECT_EQ(SendMessageW(GetDlgItem(d, 102), WM_GETTEXT, 0, reinterpret_cast<LPARAM>(small)), 0);
    EXPECT_EQ(small[0], L'S') << "nothing written for a buffer of size 0";
    SetWindowTextW(edit, L"typed");
    // Sent, so the box is checked before Enter is posted.
    SendMessageW(GetDlgItem(d, 101), BM_CLICK, 0, 0);
    // Posted because a sent message goes straight to the window procedure and passes by the
    // message loop, where dialog keys are normally handled.
    PostMessageW(edit, WM_KEYDOWN, VK_RETURN, 0);
    WaitWindowGone(d);
    EXPECT_FALSE(IsWindow(d));
  });
  EXPECT_EQ(o.error, 0u);
  EXPECT_EQ(o.result, "7");
  EXPECT_EQ(o.name, "typed");
  EXPECT_EQ(o.flags, "2");
}

TEST(DialogDriven, EscapeCancelsAndWritesNothing) {
  DrivenOutcome o = RunDriven(Driven("dlgcore driven escape"), [] {
    HWND d = WaitForDialogTitle(L"dlgcore driven escape");
    ASSERT_TRUE(d);
    SetWindowTextW(GetDlgItem(d, 100), L"typed");
    PostMessageW(GetDlgItem(d, 100), WM_KEYDOWN, VK_ESCAPE, 0);
    WaitWindowGone(d);
    EXPECT_FALSE(IsWindow(d));
  });
  // Cancelling is reported as error 9999, and the text typed above must not reach the variable.
  EXPECT_EQ(o.error, 9999u);
  EXPECT_EQ(o.name, "before");
}

TEST(DialogDriven, CloseBoxEndsWithTheCloseValue) {
  DrivenOutcome o = RunDriven(Driven("dlgcore driven close"), [] {
    HWND d = WaitForDialogTitle(L"dlgcore driven close");
    ASSERT_TRUE(d);
    SetWindowTextW(GetDlgItem(d, 100), L"closed");
    PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0);
    WaitWindowGone(d);
  });
  EXPECT_EQ(o.error, 0u);
  // No button of this template has the value 1, so the result can only come from the close box.
  // Unlike Escape, closing saves the variables.
  EXPECT_EQ(o.result, "1");
  EXPECT_EQ(o.name, "closed");
}

HWND FocusOfThread(HWND w) {
  GUITHREADINFO info = {};
  // GetGUIThreadInfo fails unless the size is filled in. It is used because GetFocus sees just the
  // calling thread's own windows, and the driver runs on another thread.
  info.cbSize = sizeof info;
  return GetGUIThreadInfo(GetWindowThreadProcessId(w, nullptr), &info) ? info.hwndFocus : nullptr;
}

// The focused control is kept in the context while the dialog is inactive and given back when it
// is active again; the run's end restores what an owner had.
TEST(DialogDriven, FocusWindowIsKeptWhileInactive) {
  // Run directly and not through RunDriven, because the driver reads the context while the dialog
  // is open and the test reads it again afterwards.
  ScriptRunner r;
  BDS *ctx = r.ctx();
  std::thread driver([ctx] {
    HWND d = WaitForDialogTitle(L"dlgcore driven focus");
    ASSERT_TRUE(d);
    HWND edit = GetDlgItem(d, 100), check = GetDlgItem(d, 101);
    EXPECT_EQ(ctx->DialogFocusWindow, edit) << "the initial focus";
    // The system's own activation changes (other programs' windows, under load) may come between
    // the steps; a round that saw none decides.
    std::string seen;
    for (int round = 0; round < 10 && seen != "check edit check"; ++round) {
      auto name = [&](HWND f) { return std::string(f == check ? "check" : f == edit ? "edit" : "other"); };
      // With TRUE as the last argument the message takes a control's handle and moves the focus
      // there on the dialog's own thread. SetFocus from this thread would not reach it.
      SendMessageW(d, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(check), TRUE);
      SendMessageW(d, WM_ACTIVATE, WA_INACTIVE, 0);
      seen = name(ctx->DialogFocusWindow);   // remembered on deactivation
      // The focus moves away while the dialog counts as inactive. Without this step the check box
      // would still have it, and activation would have nothing visible to restore.
      SendMessageW(d, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(edit), TRUE);
      seen += " " + name(FocusOfThread(d));
      SendMessageW(d, WM_ACTIVATE, WA_ACTIVE, 0);
      seen += " " + name(FocusOfThread(d));   // given back on activation
    }
    EXPECT_EQ(seen, "check edit check");
    SendMessageW(d, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(check), TRUE);
    SendMessageW(d, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_EQ(ctx->DialogFocusWindow, check) << "remembered on minimising";
    PostMessageW(GetDlgItem(d, 102), BM_CLICK, 0, 0);
    WaitWindowGone(d);
  });
  r.Run(Driven("dlgcore driven focus"));
  driver.join();
  EXPECT_EQ(r.ctx()->LastErrorNumber, 0u);
  EXPECT_EQ(r.Var("r"), "7");
  EXPECT_EQ(ctx->DialogFocusWindow, nullptr) << "what the script had before the dialog";
}

// A dialog opened from a callback takes the focus window over; when it ends, its owner has its own
// focused control back.
TEST(DialogDriven, NestedDialogGivesTheOwnerItsFocusBack) {
  // Pressing Nest opens the inner dialog from within the outer one's callback, and a timer ends it
  // with 1. The answer -2 keeps the outer dialog open, as the press would otherwise end it with 2
  // and not with the 3 expected at the end. The environment carries the inner result to the test.
  const std::string script =
      "#DefineFunction Inner(h, e, c, z, i)\n"
      "  If e == @deinit Then DialogProcOptions(h, @detimer, 30)\n"
      "  If e == @detimer Then Return 1\n"
      "  Return -1\n"
      "#EndFunction\n"
      "#DefineFunction Outer(h, e, c, z, i)\n"
      "  If e == @deinit Then DialogProcOptions(h, @depbpush, 1)\n"
      "  If e == @depbpush && c == \"nest\"\n"
      "    IFormat = \"VIRARARO,6.2\"\n    ICaption = \"dlgcore focus inner\"\n    IWidth = 100\n    IHeight = 40\n"
      "    IProcedure = \"Inner\"\n    INumControls = 1\n"
      "    I001 = `4,4,60,12,EDITBOX,e,iv,\"x\",DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n"
      "    EnvironSet(\"DLGCORE_FOCUS_INNER\", Dialog(\"I\"))\n"
      "    Return -2\n"
      "  EndIf\n"
      "  Return -1\n"
      "#EndFunction\n"
      "OFormat = \"VIRARARO,6.2\"\nOCaption = \"dlgcore focus outer\"\nOWidth = 150\nOHeight = 60\n"
      "OProcedure = \"Outer\"\nONumControls = 3\n"
      "O001 = `4,4,100,12,EDITBOX,e,v,\"x\",DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n"
      "O002 = `4,30,40,14,PUSHBUTTON,nest,DEFAULT,\"Nest\",2,2,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n"
      "O003 = `50,30,40,14,PUSHBUTTON,ok,DEFAULT,DEFAULT,3,3,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n"
      "r = Dialog(\"O\")\n";
  ScriptRunner r;
  BDS *ctx = r.ctx();
  std::thread driver([ctx] {
    HWND d = WaitForDialogTitle(L"dlgcore focus outer");
    ASSERT_TRUE(d);
    HWND nest = GetDlgItem(d, 101);
    SendMessageW(d, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(nest), TRUE);
    // This click must be posted. Its callback runs the whole inner dialog, so a sent click would
    // return only after that dialog had gone, and the driver would never find it.
    PostMessageW(nest, BM_CLICK, 0, 0);
    HWND inner = WaitForDialogTitle(L"dlgcore focus inner");
    ASSERT_TRUE(inner);
    WaitWindowGone(inner);
    // The inner window disappears before its owner has the focus again, so the driver asks for up
    // to 5 seconds, 250 times 20 ms.
    for (int i = 0; i < 250 && FocusOfThread(d) != nest; ++i) Sleep(20);
    EXPECT_EQ(ctx->DialogFocusWindow, nest);
    EXPECT_EQ(FocusOfThread(d), nest);
    PostMessageW(GetDlgItem(d, 102), BM_CLICK, 0, 0);
    WaitWindowGone(d);
  });
  r.Run(script);
  driver.join();
  EXPECT_EQ(r.ctx()->LastErrorNumber, 0u);
  char inner[8] = {};
  GetEnvironmentVariableA("DLGCORE_FOCUS_INNER", inner, sizeof inner);
  EXPECT_STREQ(inner, "1");
  EXPECT_EQ(r.Var("r"), "3");
}

// A control's place in dialog units of the system font, as the position request gives it.
std::string PlaceOf(HWND dialog, HWND control) {
  RECT r;
  GetWindowRect(control, &r);
  // The rectangle goes as two points from screen to client coordinates, so its width and height
  // remain.
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT *>(&r), 2);
  const LONG units = GetDialogBaseUnits();
  char t[64];
  // A base unit is 4 dialog units wide and 8 high. With base units of 8 by 16 pixels, a left edge
  // at 80 pixels gives 40.
  snprintf(t, sizeof t, "%d %d %d %d", MulDiv(r.left, 4, LOWORD(units)), MulDiv(r.top, 8, HIWORD(units)),
           MulDiv(r.right - r.left, 4, LOWORD(units)), MulDiv(r.bottom - r.top, 8, HIWORD(units)));
  return t;
}

std::string ClientDu(HWND dialog) {
  RECT r;
  GetClientRect(dialog, &r);
  const LONG units = GetDialogBaseUnits();
  // A client rectangle starts at 0,0, so right and bottom are its size. The form "width height"
  // matches the end of the event's text, which is compared with it.
  return std::to_string(MulDiv(r.right, 4, LOWORD(units))) + " " + std::to_string(MulDiv(r.bottom, 8, HIWORD(units)));
}

// Resizing the dialog raises the resize event with the changes and the new size; a move requested
// in its callback waits for the callback's end (the control still stands where it was while the
// callback asks), then takes place. A change of one dialog unit raises nothing.
TEST(DialogDriven, ResizeEventsAndTheMovesOfTheirCallback) {
  const std::string script =
      "#DefineFunction P(h, e, c, z, i)\n"
      "  If e == @deinit Then DialogProcOptions(h, @deresize, 1)\n"
      "  If e == @deresize\n"
      "    DialogControlSet(h, \"b\", @dcposition, \"10 20\")\n"
      "    EnvironSet(\"DLGCORE_RESIZE\", Environment(\"DLGCORE_RESIZE\") : i : \"|\" : DialogControlGet(h, \"b\", @dcposition) : \";\")\n"
      "  EndIf\n"
      "  Return -1\n"
      "#EndFunction\n"
      "SFormat = \"VIRARARO,6.2\"\nSCaption = \"dlgcore driven resize\"\nSWidth = 150\nSHeight = 70\n"
      "SMinWidth = 50\nSMinHeight = 30\nSProcedure = \"P\"\nSNumControls = 2\n"
      "S001 = `40,4,60,12,STATICTEXT,b,DEFAULT,\"moved\",DEFAULT,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n"
      "S002 = `4,40,40,14,PUSHBUTTON,ok,DEFAULT,DEFAULT,5,2,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n"
      "r = Dialog(\"S\")\n";
  // The callback appends to this variable, so text left by an earlier run would look like an extra
  // event.
  SetEnvironmentVariableA("DLGCORE_RESIZE", nullptr);
  std::string before, after, start, moved;
  int dx = 0;
  DrivenOutcome o = RunDriven(script, [&] {
    HWND d = WaitForDialogTitle(L"dlgcore driven resize");
    ASSERT_TRUE(d);
    HWND b = GetDlgItem(d, 100);
    start = PlaceOf(d, b);
    before = ClientDu(d);
    RECT w;
    GetWindowRect(d, &w);
    // One horizontal dialog unit in pixels, for example 2 with a base width of 8.
    const int unit = LOWORD(GetDialogBaseUnits()) / 4;
    SetWindowPos(d, nullptr, 0, 0, w.right - w.left + unit, w.bottom - w.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    EXPECT_EQ(PlaceOf(d, b), start) << "one dialog unit raises no event";
    // The width is counted from the first size, not from the one just set. SetWindowPos returns
    // after the dialog's thread has handled the change, so the new place can be read at once.
    SetWindowPos(d, nullptr, 0, 0, w.right - w.left + 40 * unit, w.bottom - w.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    after = ClientDu(d);
    // stoi stops at the blank, so both calls read the width alone.
    dx = std::stoi(after) - std::stoi(before);
    moved = PlaceOf(d, b);
    PostMessageW(GetDlgItem(d, 101), BM_CLICK, 0, 0);
    WaitWindowGone(d);
  });
  EXPECT_EQ(o.error, 0u);
  EXPECT_EQ(o.result, "5");
  EXPECT_GT(dx, 2);
  char events[256] = {};
  GetEnvironmentVariableA("DLGCORE_RESIZE", events, sizeof events);
  // A single entry proves that the small change raised nothing. Its difference runs from the size
  // before both changes, so the unreported unit is included. The place after the bar is still the
  // old one, as the callback asked before its move took place.
  EXPECT_EQ(std::string(events), std::to_string(dx) + " 0 " + after + "|" + start + ";");
  // Keeps everything from the second blank on: "40 4 60 12" gives " 60 12", which joins directly
  // to the new position.
  auto size = [](const std::string &place) { return place.substr(place.find(' ', place.find(' ') + 1)); };
  EXPECT_EQ(moved, "10 20" + size(start)) << "moved, the size kept";
}

// A dialog without a place of its own stands where the last one that ended by a button or the
// close box stood; a cancelled one leaves the remembered place as it was.
TEST(DialogDriven, NextDialogStandsWhereTheLastOneEnded) {
  std::string script = "PFormat = \"VIRARARO,6.1\"\nPWidth = 120\nPHeight = 50\nPX = -1\nPY = -1\nPNumControls = 2\n"
                       "P001 = `4,20,40,14,PUSHBUTTON,DEFAULT,\"Keep\",4,1,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n"
                       "P002 = `50,20,40,14,PUSHBUTTON,DEFAULT,DEFAULT,0,2,DEFAULT,DEFAULT,DEFAULT,DEFAULT`\n";
  // The second letter tells the names apart: n, w and h choose the variables r1, r2 and r3.
  for (const char *n : {"one", "two", "three"})
    script += std::string("PCaption = \"dlgcore place ") + n + "\"\nr" + (n[1] == 'n' ? "1" : n[1] == 'w' ? "2" : "3") +
              " = Dialog(\"P\")\n";
  // All three dialogs run in one runner because the remembered place is kept in its context.
  ScriptRunner r;
  BDS *ctx = r.ctx();
  const LONG units = GetDialogBaseUnits();
  const int bx = LOWORD(units), by = HIWORD(units);
  auto topLeft = [](HWND w) {
    RECT rc;
    GetWindowRect(w, &rc);
    return std::to_string(rc.left) + "," + std::to_string(rc.top);
  };
  auto remembered = [&] {
    // The context keeps the place in dialog units, while the window's corner is read in pixels, so
    // the place is converted before the two are compared.
    return std::to_string(MulDiv(ctx->LastDialogX, bx, 4)) + "," + std::to_string(MulDiv(ctx->LastDialogY, by, 8));
  };
  auto moveTo = [](HWND w, int x, int y) { SetWindowPos(w, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE); };
  std::thread driver([&] {
    HWND d = WaitForDialogTitle(L"dlgcore place one");
    ASSERT_TRUE(d);
    EXPECT_EQ(ctx->LastDialogX, -1);
    // Whole multiples of the base units convert without rounding: 8 widths are 8 * 4 = 32 units
    // and 8 heights are 8 * 8 = 64, as checked below. The second move gives 12 * 4 = 48 and 6 * 8
    // = 48.
    moveTo(d, 8 * bx, 8 * by);
    PostMessageW(GetDlgItem(d, 100), BM_CLICK, 0, 0);
    WaitWindowGone(d);
    EXPECT_EQ(ctx->LastDialogX, 32);
    EXPECT_EQ(ctx->LastDialogY, 64);
    d = WaitForDialogTitle(L"dlgcore place two");
    ASSERT_TRUE(d);
    EXPECT_EQ(topLeft(d), remembered()) << "placed where the first ended";
    moveTo(d, 12 * bx, 6 * by);
    PostMessageW(d, WM_SYSCOMMAND, SC_CLOSE, 0);
    WaitWindowGone(d);
    EXPECT_EQ(ctx->LastDialogX, 48) << "the close box with a close value remembers too";
    EXPECT_EQ(ctx->LastDialogY, 48);
    d = WaitForDialogTitle(L"dlgcore place three");
    ASSERT_TRUE(d);
    EXPECT_EQ(topLeft(d), remembered());
    // If the cancelled dialog were remembered, the context would hold 8 and 16 at the end and not
    // 48 and 48.
    moveTo(d, 2 * bx, 2 * by);
    PostMessageW(GetDlgItem(d, 101), BM_CLICK, 0, 0);
    WaitWindowGone(d);
  });
  r.Run(script);
  driver.join();
  EXPECT_EQ(r.ctx()->LastErrorNumber ? r.ctx()->LastErrorNumber : r.ctx()->ErrorNumber, 9999u)
      << "the last one was cancelled";
  EXPECT_EQ(r.Var("r1"), "4");
  EXPECT_EQ(r.Var("r2"), "1");
  EXPECT_EQ(ctx->LastDialogX, 48) << "a cancelled dialog is not remembered";
  EXPECT_EQ(ctx->LastDialogY, 48);
}

}  // namespace
