// Shortcuts: hot-key texts both ways, the link builtins through scripts (with the stored link
// header checked byte by byte), and special folders.
#include <gtest/gtest.h>
#include "builtins/files/shortcuts.h"
#include "tests/unit/script_runner.h"
#include <shlobj.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Fields of the stored link header.
constexpr size_t HEADER_SHOW = 60, HEADER_HOTKEY = 64;

// Reads a little-endian field of up to four bytes. Bytes not copied stay 0, so a two-byte field
// comes back without garbage above it. A file too short for the field answers 0, which then fails
// the comparison with the nonzero value each caller expects.
uint32_t HeaderWord(const std::string &bytes, size_t at, size_t size) {
  uint32_t v = 0;
  if (bytes.size() >= at + size) memcpy(&v, bytes.data() + at, size);
  return v;
}

// Starts with one empty part and opens another at each tab, so empty fields keep their places:
// "a\t\tb" gives "a", "" and "b", and an empty text gives one empty part.
std::vector<std::string> SplitTabs(const std::string &text) {
  std::vector<std::string> parts(1);
  for (char c : text) {
    if (c == '\t') parts.emplace_back();
    else parts.back() += c;
  }
  return parts;
}

class ShortcutScripts : public ::testing::Test {
 protected:
  // The process id and the test name make the directory private to one test, so links left by
  // another test or a parallel run cannot cause a false "already exists" error. GetTempPathA ends
  // its answer with a backslash, so none is added here.
  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    dir = std::string(temp) + "qor_links_" + std::to_string(GetCurrentProcessId()) + "_" +
          ::testing::UnitTest::GetInstance()->current_test_info()->name();
    CreateDirectoryA(dir.c_str(), nullptr);
  }
  // RemoveDirectoryA takes only an empty directory, so the files go first. The pattern also finds
  // "." and "..", on which DeleteFileA merely fails. Subdirectories are not descended into; a test
  // that makes one must remove it itself.
  void TearDown() override {
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((dir + "\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
      do DeleteFileA((dir + "\\" + fd.cFileName).c_str());
      while (FindNextFileA(h, &fd));
      // The search has to be closed before the removal, because an open search handle can keep the
      // directory in place.
      FindClose(h);
    }
    RemoveDirectoryA(dir.c_str());
  }
  std::string Link(const char *name) { return dir + "\\" + name; }
  // Quotes a text for use in a script line. Nothing is escaped, so the text must not contain a
  // double quote.
  std::string Q(const std::string &text) { return "\"" + text + "\""; }
  std::string dir;
  ScriptRunner r;
};

// The low byte is the virtual key and the high byte the modifiers: + is 1, ^ is 2, ! is 4.
// "^!{F5}" is therefore 2 + 4 = 6 over 0x74, or 0x0674. A braced name that is not known falls back
// to its first character, so {FOO} is F and {} is the closing brace itself. Modifiers without a
// key give 0.
TEST(HotkeyText, Parse) {
  struct {
    const char *text;
    uint16_t code;
  } cases[] = {
      {"^!{F5}", 0x0674},  {"+{FOO}", 0x0146}, {"{DEL}", 0x002E}, {"{del}", 0x002E}, {"a", 0x0041},
      {"^+x", 0x0358},     {"!{a}", 0x0441},   {"{NUMPAD*}", 0x006A}, {"{SP}", 0x0020}, {"", 0},
      {"^", 0},            {"^!+", 0},         {"{}", 0x007D},    {"{TOOLONGNAMEX}", 0x0054}, {"7", 0x0037},
  };
  for (auto &k : cases) EXPECT_EQ(ParseHotkeyText(nullptr, k.text), k.code) << k.text;
}

// Modifiers are written in the fixed order + ^ ! ?, whatever order they were typed in, and letters
// and digits go without braces. The bit 8 is written as "?": 0x0820 is 8 over the space key. Parse
// and Format are not exact inverses, since {DEL} parses to 0x002E and comes back as {DELETE}.
TEST(HotkeyText, Format) {
  struct {
    uint16_t code;
    const char *text;
  } cases[] = {
      {0x0674, "^!{F5}"}, {0x002E, "{DELETE}"}, {0x0041, "A"}, {0x0137, "+7"}, {0x0820, "?{SPACE}"},
      {0x0008, "{BACKSPACE}"}, {0x00C0, "{{?}}"}, {0x0F1B, "+^!?{ESCAPE}"},
  };
  char buf[32];
  for (auto &k : cases) {
    ASSERT_EQ(FormatHotkeyText(nullptr, k.code, buf, sizeof buf), 1) << k.text;
    EXPECT_STREQ(buf, k.text);
  }
  // Code 0 means no hot key and is answered like a failure, so callers cannot tell it from a
  // buffer that is too small.
  EXPECT_EQ(FormatHotkeyText(nullptr, 0, buf, sizeof buf), 0);
  EXPECT_EQ(FormatHotkeyText(nullptr, 0x0674, buf, 6), 0);   // "^!{F5}" needs seven bytes
  EXPECT_EQ(FormatHotkeyText(nullptr, 0x0674, buf, 7), 1);
}

TEST(HotkeyText, TableAndItsWideCopy) {
  EXPECT_STREQ(HotkeyNameTable[0].name, "BACKSPACE");
  EXPECT_STREQ(HotkeyNameTable[54].name, "xyz");
  EXPECT_EQ(HotkeyNameTable[55].name[0], 0);
  // The bound is inclusive and all ten characters are compared, so padding after short names must
  // match too. Going through unsigned char keeps a byte of 0x80 or more from being sign-extended
  // into a different wide character.
  for (int i = 0; i <= HOTKEY_NAME_COUNT; ++i)
    for (int k = 0; k < 10; ++k)
      EXPECT_EQ(HotkeyNameTableW.names[i][k], wchar_t(static_cast<unsigned char>(HotkeyNameTable[i].name[k])));
}

// ShortcutInfo answers eight fields with tabs between them: target, arguments, working directory,
// show mode, description, hot key, icon file and icon index. The calls name the link with and
// without its extension and must reach the same file. Each step changes some fields, and the next
// Info shows that the others survived.
TEST_F(ShortcutScripts, MakeInfoEditExtra) {
  const std::string target = "C:\\windows\\notepad.exe";
  r.Run("m = ShortcutMake(" + Q(Link("first")) + ", " + Q(target) + ", \"-a b\", \"C:\\windows\", 3)\n"
        "i1 = ShortcutInfo(" + Q(Link("first")) + ")\n"
        "x = ShortcutExtra(" + Q(Link("first.lnk")) + ", \"the words\", \"^!{F5}\", " + Q(target) + ", 2)\n"
        "i2 = ShortcutInfo(" + Q(Link("first")) + ")\n"
        "e = ShortcutEdit(" + Q(Link("first")) + ", \"\", \"\", \"C:\\users\", 0)\n"
        "i3 = ShortcutInfo(" + Q(Link("first")) + ")\n");
  EXPECT_EQ(r.ctx()->ErrorNumber, 0);
  EXPECT_EQ(r.Var("m"), "1");
  EXPECT_EQ(r.Var("x"), "1");
  EXPECT_EQ(r.Var("e"), "1");
  auto f1 = SplitTabs(r.Var("i1"));
  ASSERT_EQ(f1.size(), 8u);
  EXPECT_EQ(f1[0], target);
  EXPECT_EQ(f1[1], "-a b");
  EXPECT_EQ(f1[2], "C:\\windows");
  // Only the range is checked here; the value stored for each mode is checked in
  // ShowModesAsStored.
  EXPECT_TRUE(f1[3] == "0" || f1[3] == "1" || f1[3] == "2" || f1[3] == "3") << f1[3];
  EXPECT_EQ(f1[4], "");
  EXPECT_EQ(f1[5], "");
  EXPECT_EQ(f1[7], "0");
  auto f2 = SplitTabs(r.Var("i2"));
  ASSERT_EQ(f2.size(), 8u);
  EXPECT_EQ(f2[1], "-a b");
  EXPECT_EQ(f2[4], "the words");
  EXPECT_EQ(f2[5], "^!{F5}");
  EXPECT_EQ(f2[6], target);
  EXPECT_EQ(f2[7], "2");
  // Empty texts keep the link's fields.
  auto f3 = SplitTabs(r.Var("i3"));
  ASSERT_EQ(f3.size(), 8u);
  EXPECT_EQ(f3[0], target);
  EXPECT_EQ(f3[1], "-a b");
  EXPECT_EQ(f3[2], "C:\\users");
  EXPECT_EQ(f3[5], "^!{F5}");
  // The two bytes at offset 64 hold the same code that ParseHotkeyText gives for "^!{F5}", still
  // there after the later edit.
  EXPECT_EQ(HeaderWord(ReadFileBytes(Link("first.LNK")), HEADER_HOTKEY, 2), 0x0674u);
}

// The script's mode numbers differ from the stored window states: mode 1 is stored as the
// minimised state and mode 2 as the normal one. Each mode gets its own file because ShortcutMake
// refuses a link that exists.
TEST_F(ShortcutScripts, ShowModesAsStored) {
  struct {
    int mode;
    uint32_t state;
  } cases[] = {{1, SW_SHOWMINNOACTIVE}, {2, SW_SHOWNORMAL}, {3, SW_SHOWMAXIMIZED}};
  for (auto &k : cases) {
    std::string name = Link(("show" + std::to_string(k.mode)).c_str());
    r.Run("m = ShortcutMake(" + Q(name) + ", \"C:\\windows\\notepad.exe\", \"\", \"\", " + std::to_string(k.mode) + ")\n");
    EXPECT_EQ(r.Var("m"), "1") << k.mode;
    EXPECT_EQ(HeaderWord(ReadFileBytes(name + ".LNK"), HEADER_SHOW, 4), k.state) << k.mode;
  }
}

// An unknown key name is no error but sets its first letter, so {FOO} reads back as F. An empty
// hot-key text keeps the present key, so clearing it takes the separate text "-1".
TEST_F(ShortcutScripts, HotkeyClearedAndUnknownNames) {
  r.Run("m = ShortcutMake(" + Q(Link("keys")) + ", \"C:\\windows\\notepad.exe\", \"\", \"\", 0)\n"
        "a = ShortcutExtra(" + Q(Link("keys")) + ", \"\", \"{FOO}\", \"\", 0)\n"
        "ia = ShortcutInfo(" + Q(Link("keys")) + ")\n"
        "b = ShortcutExtra(" + Q(Link("keys")) + ", \"\", \"{DEL}\", \"\", 0)\n"
        "ib = ShortcutInfo(" + Q(Link("keys")) + ")\n"
        "c = ShortcutExtra(" + Q(Link("keys")) + ", \"\", \"-1\", \"\", 0)\n"
        "ic = ShortcutInfo(" + Q(Link("keys")) + ")\n");
  EXPECT_EQ(r.Var("a"), "1");
  EXPECT_EQ(SplitTabs(r.Var("ia"))[5], "F");
  EXPECT_EQ(SplitTabs(r.Var("ib"))[5], "{DELETE}");
  EXPECT_EQ(r.Var("c"), "1");
  EXPECT_EQ(SplitTabs(r.Var("ic"))[5], "");
}

TEST_F(ShortcutScripts, ErrorsStopWithTheirNumbers) {
  // This link must exist before the table runs: the 1412 cases need a file in the way, and the
  // mode and hot-key cases need a link that can be opened.
  r.Run("m = ShortcutMake(" + Q(Link("here")) + ", \"C:\\windows\\notepad.exe\", \"\", \"\", 0)\n");
  ASSERT_EQ(r.Var("m"), "1");
  struct {
    std::string call;
    uint16_t error;
  } cases[] = {
      {"ShortcutMake(" + Q(Link("here")) + ", \"x\", \"\", \"\", 0)", 1412},
      {"ShortcutMake(" + Q(Link("here.lnk")) + ", \"x\", \"\", \"\", 0)", 1412},
      {"ShortcutMake(" + Q(Link("notes.txt")) + ", \"x\", \"\", \"\", 0)", 1410},
      {"ShortcutMake(" + Q(Link("other")) + ", \"x\", \"\", \"\", 4)", 1413},
      {"ShortcutEdit(" + Q(Link("here")) + ", \"x\", \"\", \"\", -1)", 1413},
      {"ShortcutEdit(" + Q(Link("missing")) + ", \"x\", \"\", \"\", 0)", 1411},
      {"ShortcutExtra(" + Q(Link("missing")) + ", \"x\", \"\", \"\", 0)", 1411},
      {"ShortcutExtra(" + Q(Link("here")) + ", \"\", \"^!\", \"\", 0)", 1414},
      {"ShortcutInfo(" + Q(Link("missing")) + ")", 1411},
      {"ShortcutDir(\"\")", 1541},
  };
  for (auto &k : cases) {
    // With ErrorMode off the failing call lets the script go on, so the third line can fetch the
    // number. Without it the run would end at the call and e would not be set.
    r.Run("ErrorMode(@OFF)\nx = " + k.call + "\ne = LastError()\n");
    EXPECT_EQ(r.Var("e"), std::to_string(k.error)) << k.call;
  }
  // A refused call must leave no file behind, neither for the bad mode nor for the wrong
  // extension.
  EXPECT_EQ(GetFileAttributesA((Link("other") + ".LNK").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesA(Link("notes.txt").c_str()), INVALID_FILE_ATTRIBUTES);
}

// A folder can be given by name in any case, by its CSIDL number as text (CSIDL_PERSONAL is 5), or
// by a known-folder id with or without braces. A third argument of 1 adds a backslash. An unknown
// name answers an empty text without that backslash and without an error, unlike an empty name,
// which gives 1541.
TEST(ShortcutFolders, NamesNumbersAndKnownIds) {
  char documents[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL, nullptr, 0, documents), S_OK);
  ScriptRunner r;
  r.Run("a = ShortcutDir(\"personal\")\n"
        "b = ShortcutDir(\"PERSONAL\", 0, 0)\n"
        "c = ShortcutDir(\"5\")\n"
        "d = ShortcutDir(\"Personal\", 0, 1)\n"
        "e = ShortcutDir(\"no such folder\", 0, 1)\n"
        "f = ShortcutDir(\"{FDD39AD0-238F-46AF-ADB4-6C85480369C7}\")\n"
        "g = ShortcutDir(\"FDD39AD0-238F-46AF-ADB4-6C85480369C7\")\n");
  EXPECT_EQ(r.ctx()->ErrorNumber, 0);
  EXPECT_EQ(r.Var("a"), documents);
  EXPECT_EQ(r.Var("b"), documents);
  EXPECT_EQ(r.Var("c"), documents);
  EXPECT_EQ(r.Var("d"), std::string(documents) + "\\");
  EXPECT_EQ(r.Var("e"), "");
  EXPECT_EQ(r.Var("f"), documents);
  EXPECT_EQ(r.Var("g"), documents);
}

// The expected paths are asked from the shell at run time, since they differ between users and
// machines.
TEST(ShortcutFolders, TableEntriesThroughTheShell) {
  struct {
    const char *name;
    int csidl;
  } cases[] = {{"AppData", CSIDL_APPDATA}, {"local appdata", CSIDL_LOCAL_APPDATA}, {"Common AppData", CSIDL_COMMON_APPDATA},
               {"Fonts", CSIDL_FONTS}, {"Desktop", CSIDL_DESKTOP}};
  for (auto &k : cases) {
    char expected[MAX_PATH], got[MAX_PATH];
    ASSERT_EQ(SHGetFolderPathA(nullptr, k.csidl, nullptr, 0, expected), S_OK) << k.name;
    EXPECT_EQ(GetShellFolderPath(k.name, got), 1) << k.name;
    EXPECT_STREQ(got, expected) << k.name;
  }
  char buf[MAX_PATH];
  EXPECT_EQ(GetShellFolderPath("Unknown Folder", buf), 0);
}

}  // namespace
