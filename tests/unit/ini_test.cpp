// The INI file builtins through the router: private files, WIN.INI under a section of the test's
// own, the [386Enh] guard, long values and lists, and the change notice of IniWrite (which sends
// to top-level windows, so it needs the display ./test provides).
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>
#include "tests/unit/builtin_call_cells.h"

namespace {

// TearDown deletes this section from WIN.INI, so a test may count on finding it absent, as
// WinIniForms does in its first two calls.
constexpr const char *OWN_SECTION = "QorIniUnitTest";

// Gives a test a private file name of its own and a way to compare a builtin's answer as plain
// text, whatever the type of the result.
class IniTest : public BuiltinCallTest {
 protected:
  void TearDown() override {
    DeleteFileA(file.c_str());
    // A null key deletes the whole section. Without this line the keys would stay in the user's
    // WIN.INI and change what the next test or run reads.
    WriteProfileStringA(OWN_SECTION, nullptr, nullptr);
    BuiltinCallTest::TearDown();
  }
  // Hides the Win32 function of the same name inside the fixture, which is why the body has to say
  // ::WriteFile. The text goes out byte for byte, so callers supply the \r\n themselves, and
  // CREATE_ALWAYS drops what the file held before.
  void WriteFile(const std::string &text) {
    HANDLE h = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD done = 0;
    ::WriteFile(h, text.data(), DWORD(text.size()), &done, nullptr);
    CloseHandle(h);
  }
  // The builtin's result as text (integers in decimal), or "error N".
  std::string Run(const char *builtin, std::initializer_list<const char *> texts) {
    int k = 0;
    // Argument cells count from 1 and k ends as the argument count: {"S", "k", "d", f} fills cells
    // 1 to 4 and calls with 4.
    for (const char *t : texts) Ansi(++k, t);
    uint16_t error = Call(builtin, k);
    // The error takes the place of the result in the returned text, but the result cell can still
    // be read afterwards, as the [386Enh] test does.
    if (error) return "error " + std::to_string(error);
    if (result.type & TF_ANSI) return ResultText();
    return std::to_string(result.i);
  }
  std::string file = TempFileName("qin");
};

TEST_F(IniTest, PrivateFileRoundTrip) {
  const char *f = file.c_str();
  // The rows are one sequence on one file and cannot be reordered. After the first four writes
  // Alpha holds one and two, and Beta holds 692837 and b. Deleting key one leaves "two" in Alpha,
  // and deleting 692837 takes b along with it, so the section list shrinks to "Alpha".
  struct Case {
    const char *builtin;
    // The arrays behind these lists live as long as cases only because the struct is an aggregate
    // initialised in place. With a constructor in between they would dangle by the time the loop
    // reads them.
    std::initializer_list<const char *> args;
    const char *expected;
  } cases[] = {
      {"iniitemizepvt", {"", f}, "(NONE)"},   // no file yet
      {"iniwritepvt", {"Alpha", "one", "1", f}, "1"},
      {"iniwritepvt", {"Alpha", "two", "", f}, "1"},
      {"iniwritepvt", {"Beta", "692837", "x", f}, "1"},
      {"iniwritepvt", {"Beta", "b", "y", f}, "1"},
      {"inireadpvt", {"alpha", "ONE", "dflt", f}, "1"},
      {"inireadpvt", {"Alpha", "two", "dflt", f}, ""},
      {"inireadpvt", {"Alpha", "three", "dflt", f}, "dflt"},
      {"inireadpvt", {"Gamma", "one", "", f}, ""},
      {"iniitemizepvt", {"", f}, "Alpha\tBeta"},
      {"iniitemizepvt", {"Alpha", f}, "one\ttwo"},
      {"iniitemizepvt", {"Gamma", f}, "(NONE)"},
      {"inideletepvt", {"Alpha", "one", f}, "0"},
      {"iniitemizepvt", {"Alpha", f}, "two"},
      {"inideletepvt", {"Alpha", "missing", f}, "0"},
      // The key text of @WHOLESECTION always means the whole section.
      {"inideletepvt", {"Beta", "692837", f}, "0"},
      {"iniitemizepvt", {"", f}, "Alpha"},
      {"iniwritepvt", {"", "", "", f}, nullptr},   // only writes the cached copy: the system's answer
      {"iniitemizepvt", {"", f}, "Alpha"},
      {"iniwritepvt", {"Alpha", "k", "v", "Z:\\no\\such\\folder\\x.ini"}, "0"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.builtin) + " " + *c.args.begin() + " " + *(c.args.begin() + 1));
    std::string got = Run(c.builtin, c.args);
    if (c.expected) {
      EXPECT_EQ(got, c.expected);
    }
    else EXPECT_TRUE(got == "0" || got == "1") << got;
  }
}

// The guard compares section and key without regard to case and answers 1335 for both reading and
// writing. Other keys of the section stay readable.
TEST_F(IniTest, DeviceKeyOf386EnhIsGuarded) {
  WriteFile("[386Enh]\r\ndevice=old\r\nother=1\r\n");
  const char *f = file.c_str();
  EXPECT_EQ(Run("inireadpvt", {"386enh", "device", "d", f}), "error 1335");
  EXPECT_EQ(Run("inireadpvt", {"386ENH", "Device", "d", f}), "error 1335");
  EXPECT_EQ(Run("iniwritepvt", {"386Enh", "DEVICE", "new", f}), "error 1335");
  EXPECT_EQ(result.i, 0);
  EXPECT_EQ(Run("inireadpvt", {"386Enh", "other", "d", f}), "1");
  // The section name has to match as a whole: 386Enh2 passes the guard and gets the default, since
  // the file has no such section.
  EXPECT_EQ(Run("inireadpvt", {"386Enh2", "device", "d", f}), "d");
  EXPECT_EQ(Run("iniitemizepvt", {"386Enh", f}), "device\tother") << "nothing was written";
  // Deleting is not covered by the guard: the device key goes, and only "other" is left in the
  // list.
  EXPECT_EQ(Run("inideletepvt", {"386enh", "device", f}), "0");
  EXPECT_EQ(Run("iniitemizepvt", {"386Enh", f}), "other");
}

TEST_F(IniTest, LongValueIsCutToTheReadBuffer) {
  std::string value(70000, 'v');
  // Index 65533 is the 65534th character, the last one that fits. Finding the marker at the end of
  // the result shows that the value was cut there and not shifted.
  value[65533] = 'L';
  WriteFile("[S]\r\nk=" + value + "\r\n");
  std::string read = Run("inireadpvt", {"S", "k", "", file.c_str()});
  ASSERT_EQ(read.size(), 65534u);
  EXPECT_EQ(read.back(), 'L');
}

// Texts the profile functions cannot take never reach them: a file whose path passes MAX_PATH,
// and sections, keys and values over 32,766 characters. Each builtin answers as for the system's
// refusal: the default, 0 or "(NONE)"; a default that long is cut to what the system takes.
TEST_F(IniTest, OverLongTextsAreRefused) {
  WriteFile("[S]\r\nk=old\r\n");
  // MAX_PATH is 260. The bare name has 600 characters and the full path 3 + 300 + 6 = 309, so both
  // forms of file name are over the limit.
  const std::string bareName(600, 'y'), longPath = "C:\\" + std::string(300, 'p') + "\\x.ini";
  const std::string t32766(32766, 't'), t32767(32767, 't'), t40000(40000, 't'), t70000(70000, 't');
  const char *f = file.c_str();
  struct Case {
    const char *builtin;
    std::vector<std::string> args;
    // iniwrite answers "1" even for an over-long section or value, unlike iniwritepvt with its
    // "0". The iniread row after it, which gets its default "none", is what shows that nothing was
    // stored.
    std::string expected;
  } cases[] = {
      {"inireadpvt", {"S", "k", "def", bareName}, "def"},
      {"inireadpvt", {"S", "k", "def", longPath}, "def"},
      {"iniwritepvt", {"S", "k", "v", bareName}, "0"},
      {"iniwritepvt", {"S", "k", "v", longPath}, "0"},
      {"iniwritepvt", {"", "", "", bareName}, "0"},
      {"inideletepvt", {"S", "k", bareName}, "0"},
      {"inideletepvt", {"S", "692837", longPath}, "0"},
      {"iniitemizepvt", {"", bareName}, "(NONE)"},
      {"iniitemizepvt", {"S", longPath}, "(NONE)"},
      {"inireadpvt", {t32767, "k", "d", f}, "d"},
      {"inireadpvt", {t70000, "k", "d", f}, "d"},
      {"inireadpvt", {"S", t40000, "d", f}, "d"},
      {"iniwritepvt", {t40000, "k", "v", f}, "0"},
      {"iniwritepvt", {"S", t70000, "v", f}, "0"},
      {"iniwritepvt", {"S", "k", t32767, f}, "0"},
      {"inideletepvt", {t40000, "k", f}, "0"},
      {"inideletepvt", {"S", t40000, f}, "0"},
      {"iniitemizepvt", {t40000, f}, "(NONE)"},
      {"inireadpvt", {"S", "k", "d", f}, "old"},   // nothing above changed the file
      {"iniwritepvt", {"S", "k", t32766, f}, "1"},   // the longest text the system takes
      {"inireadpvt", {"S", "k", "d", f}, t32766},
      {"inireadpvt", {"S", "missing", t40000, f}, t32766},
      {"iniread", {t40000, "k", "d"}, "d"},
      {"iniread", {OWN_SECTION, t70000, "d"}, "d"},
      {"iniwrite", {t40000, "k", "v"}, "1"},
      {"iniwrite", {OWN_SECTION, "k", t40000}, "1"},
      {"iniread", {OWN_SECTION, "k", "none"}, "none"},
      {"inidelete", {t40000, "k"}, "0"},
      {"iniitemize", {t70000}, "(NONE)"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.builtin) + " " + std::to_string(c.args[0].size()) + " " +
                 std::to_string(c.args[1].size()));
    // The same steps as Run, but an error fails the test here: an over-long text has to give an
    // ordinary answer.
    int k = 0;
    for (const std::string &t : c.args) Ansi(++k, t);
    uint16_t error = Call(c.builtin, k);
    ASSERT_EQ(error, 0);
    std::string got = result.type & TF_ANSI ? ResultText() : std::to_string(result.i);
    // Size and content are checked apart, and only 40 characters are printed, so that a mismatch
    // in a text of 32,766 characters does not flood the output.
    EXPECT_EQ(got.size(), c.expected.size());
    EXPECT_TRUE(got == c.expected) << got.substr(0, 40);
  }
}

TEST_F(IniTest, ListOfALargeFileComesBackWhole) {
  std::string text = "[Many]\r\n";
  const int keys = 4000;   // 36000 bytes of names: more than the usual buffer
  char line[32];
  for (int i = 0; i < keys; ++i) {
    // Four digits keep each name at 8 characters, so the whole list is 4000 * 8 + 3999 tabs =
    // 35999 characters.
    snprintf(line, sizeof line, "key_%04d=1\r\n", i);
    text += line;
  }
  WriteFile(text);
  std::string list = Run("iniitemizepvt", {"Many", file.c_str()});
  // Has to be an ASSERT: the substr below would throw on a list shorter than 8 characters.
  ASSERT_GT(list.size(), 32000u);
  EXPECT_EQ(std::count(list.begin(), list.end(), '\t'), keys - 1);
  EXPECT_EQ(list.substr(0, 9), "key_0000\t");
  EXPECT_EQ(list.substr(list.size() - 8), "key_3999");
}

TEST_F(IniTest, WinIniForms) {
  EXPECT_EQ(Run("iniread", {OWN_SECTION, "k", "none"}), "none");
  EXPECT_EQ(Run("iniitemize", {OWN_SECTION}), "(NONE)");
  EXPECT_EQ(Run("iniwrite", {OWN_SECTION, "k", "v"}), "1");
  EXPECT_EQ(Run("iniwrite", {OWN_SECTION, "k2", "w"}), "1");
  EXPECT_EQ(Run("iniread", {OWN_SECTION, "k", "none"}), "v");
  EXPECT_EQ(Run("iniitemize", {OWN_SECTION}), "k\tk2");
  // With a tab at both ends the search finds the section only as a whole name, also when it is the
  // first or last of the list.
  std::string sections = "\t" + Run("iniitemize", {""}) + "\t";
  EXPECT_NE(sections.find(std::string("\t") + OWN_SECTION + "\t"), std::string::npos) << sections;
  EXPECT_EQ(Run("inidelete", {OWN_SECTION, "k"}), "0");
  EXPECT_EQ(Run("iniitemize", {OWN_SECTION}), "k2");
  EXPECT_EQ(Run("iniwrite", {"", "", ""}), "1");
  // The whole-section key works in WIN.INI too: k2 disappears although it is not named.
  EXPECT_EQ(Run("inidelete", {OWN_SECTION, "692837"}), "0");
  EXPECT_EQ(Run("iniitemize", {OWN_SECTION}), "(NONE)");
  EXPECT_EQ(Run("iniread", {OWN_SECTION, "k2", "gone"}), "gone");
}

// Uses a context of its own, because the test fills the heap completely and gives nothing back.
// Both builtins have to report 3096 and leave an integer result, not a half-made text.
TEST(IniHeap, FullHeapGives3096) {
  std::string file = TempFileName("qih");
  WritePrivateProfileStringA("S", "k", "value", file.c_str());
  TestContext t(64 << 10, 1 << 20);
  BDS *ctx = t.ctx();
  resultants args[5] = {}, result = {};
  const char *texts[] = {"S", "k", "", file.c_str()};
  for (int k = 1; k <= 4; ++k) {
    // The argument texts are stored before the heap is filled, while there is still room for them.
    InitValue(ctx, &args[k], CELL_TEMP, 0);
    SetValueText(ctx, &args[k], texts[k - 1]);
  }
  // Large blocks use up the heap quickly; the single bytes after them take the remainders that are
  // too small for 4096.
  while (VMalloc(ctx, 4096)) {
  }
  while (VMalloc(ctx, 1)) {
  }
  for (uint16_t id : {KeywordId("inireadpvt"), KeywordId("iniitemizepvt")}) {
    const char *builtin = KeywordTable[id].name;
    // Both are reset for each builtin, so that the second cannot pass on the 3096 left by the
    // first.
    InitValue(ctx, &result, CELL_TEMP, 0);
    ctx->ErrorNumber = 0;
    int count = KeywordTable[id].required;
    // This overwrites the key "k" in cell 2, so inireadpvt, which needs that key, has to stay
    // first in the loop.
    if (count == 2) args[2] = args[4];   // the itemizer's file is its second argument
    CallBuiltin(ctx, "", id, &result, args, 0, count, KeywordTable[id].signature);
    EXPECT_EQ(ctx->ErrorNumber, 3096) << builtin;
    EXPECT_EQ(result.type, uint32_t(TF_INT)) << builtin;
  }
  DeleteFileA(file.c_str());
}

// What the probe window saw of the change notice.
std::string g_noticeSection;
uint32_t g_noticeFlag = 0;
// Doubles as the switch of the probe: while it is null, notices are ignored.
BDS *g_noticeContext = nullptr;

LRESULT CALLBACK NoticeProbe(HWND w, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_WININICHANGE && lp && g_noticeContext) {
    // Copied at once, because the text belongs to the sender and need not outlive the message.
    g_noticeSection = reinterpret_cast<const char *>(lp);
    g_noticeFlag = g_noticeContext->IniBroadcast;
  }
  return DefWindowProcA(w, msg, wp, lp);
}

TEST_F(IniTest, WriteAnnouncesTheSection) {
  HWND probe = MakeProbeWindow("QorIniNoticeProbe", NoticeProbe);
  ASSERT_NE(probe, nullptr);
  g_noticeContext = ctx;
  EXPECT_EQ(Run("iniwrite", {OWN_SECTION, "k", "v"}), "1");
  EXPECT_EQ(g_noticeSection, OWN_SECTION);
  EXPECT_EQ(g_noticeFlag, 1u) << "the flag is set while the notice is sent";
  EXPECT_EQ(ctx->IniBroadcast, 0u);
  // Cleared so that a name found after the flush could only come from a second notice.
  g_noticeSection.clear();
  EXPECT_EQ(Run("iniwrite", {"", "", ""}), "1");
  EXPECT_EQ(g_noticeSection, "") << "a flush announces nothing";
  g_noticeContext = nullptr;
  DestroyWindow(probe);
}

// A window whose thread no longer takes messages delays the notice, but does not stop the script.
TEST_F(IniTest, HungWindowDoesNotBlockTheWrite) {
  // Both are manual-reset events that start unsignalled, so a signal set before the other thread
  // waits is not lost.
  HANDLE created = CreateEventA(nullptr, TRUE, FALSE, nullptr), release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread hung([&] {
    HWND w = MakeProbeWindow("QorIniHungProbe", DefWindowProcA);
    SetEvent(created);
    WaitForSingleObject(release, 60000);
    // A window can be destroyed only by the thread that created it, so this cannot move to the
    // test's thread.
    DestroyWindow(w);
  });
  // Without this wait the write could run before the window exists and prove nothing.
  WaitForSingleObject(created, 10000);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Run("iniwrite", {OWN_SECTION, "k", "v"}), "1");
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // The limit lies well below the 60 seconds for which the thread holds the window, so a write
  // that waited for the window would fail here.
  EXPECT_LT(seconds, 20.0);
  EXPECT_EQ(Run("iniread", {OWN_SECTION, "k", "none"}), "v");
  // The thread has to be released before the join, which would otherwise last until its own wait
  // runs out. The handles are closed only once the thread no longer uses them.
  SetEvent(release);
  hung.join();
  CloseHandle(created);
  CloseHandle(release);
}

}  // namespace
