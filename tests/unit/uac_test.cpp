// The UAC queries: elevation level, the elevation test of a command line, the host's manifest.
#include "builtins/system/uac.h"
#include "tests/unit/builtin_call_cells.h"

namespace {

// Runs the elevation queries by name through the fixture: Wide and Int fill numbered argument
// cells, Call returns an error code, and the answer is read from result. Where an answer depends
// on the machine or the host program, the test works out the expected value itself. The manifest
// helpers are also called directly, with fixed texts and a path that does not exist.
class UacBuiltins : public BuiltinCallTest {};

TEST_F(UacBuiltins, ElevationLevelIsATokenElevationType) {
  EXPECT_EQ(Call("uacelevationlevel", 0), 0);
  // Windows numbers the token elevation types 1 to 3. The account running the test decides which
  // one comes back, so only the range is checked, and 0 passes too.
  EXPECT_GE(result.i, 0);
  EXPECT_LE(result.i, 3);
}

TEST_F(UacBuiltins, ExePromptTestStartsNothingAndAnswersByTheStart) {
  wchar_t cmd[MAX_PATH];
  GetSystemDirectoryW(cmd, MAX_PATH);
  std::wstring marker = L"Z:\\tmp\\qor_uac_prompt_test.txt";
  // A marker left by an earlier run would look like a started program.
  DeleteFileW(marker.c_str());
  Wide(1, std::wstring(L"\"") + cmd + L"\\cmd.exe\" /c echo x> " + marker);
  EXPECT_EQ(Call("uacexeprompttest", 1), 0);
  EXPECT_EQ(result.i, 0) << "starts without elevation";
  // Gives a program started by mistake time to write the marker before its absence is checked.
  Sleep(300);
  EXPECT_EQ(GetFileAttributesW(marker.c_str()), INVALID_FILE_ATTRIBUTES) << "the program never ran";
  Wide(1, L"Z:\\no\\such\\program.exe");
  EXPECT_EQ(Call("uacexeprompttest", 1), 0);
  EXPECT_EQ(result.i, -1);
}

// Runs of blanks cost one program search each, not one per blank; a line longer than the system
// starts is refused.
TEST_F(UacBuiltins, ExePromptTestOfLongAndBlankLines) {
  wchar_t dir[MAX_PATH];
  GetSystemDirectoryW(dir, MAX_PATH);
  const std::wstring cmd = std::wstring(L"\"") + dir + L"\\cmd.exe\"";
  struct Case {
    std::wstring line;
    // The quoted program plus " /c rem " takes cmd.size() + 8 characters, so the fill brings the
    // line to exactly 32766, which is accepted. One more x makes 32767 and gives -1.
    int32_t expected;
  } cases[] = {
      {std::wstring(30000, L' '), -1},
      {L"qor_uac_no_such_program" + std::wstring(30000, L' ') + L"x", -1},
      {cmd + std::wstring(30000, L' ') + L"/c rem", 0},
      {cmd + L" /c rem " + std::wstring(32766 - cmd.size() - 8, L'x'), 0},   // the longest line
      {cmd + L" /c rem " + std::wstring(32767 - cmd.size() - 8, L'x'), -1},
      {std::wstring(70000, L'x'), -1},
  };
  for (const Case &c : cases) {
    Wide(1, c.line);
    EXPECT_EQ(Call("uacexeprompttest", 1), 0) << c.line.size();
    EXPECT_EQ(result.i, c.expected) << c.line.size();
  }
}

TEST_F(UacBuiltins, ManifestRequestsAnswerByTheHostsManifest) {
  char host[MAX_PATH];
  GetModuleFileNameA(nullptr, host, MAX_PATH);
  char manifest[MANIFEST_CHARS];
  // The test program is the host, so its own manifest, read directly, supplies the expected
  // answers.
  int has = LoadResourceFromFile(ctx, host, manifest, MANIFEST_CHARS);
  Int(1, 0);
  EXPECT_EQ(Call("uacmanifestsettings", 1), 0);
  EXPECT_EQ(result.i, has);
  Int(1, 1);
  EXPECT_EQ(Call("uacmanifestsettings", 1), 0);
  EXPECT_EQ(ResultText(), has ? ManifestAttribute(manifest, " level=\"") : "");
  Int(1, 3);
  EXPECT_EQ(Call("uacmanifestsettings", 1), 0);
  EXPECT_EQ(result.i, VerifyFileSignature(ctx, host));
  EXPECT_EQ(result.i, 0) << "test programs are not signed";
  // These lie just outside the lowest and highest requests made above, 0 and 3.
  for (int bad : {-1, 4}) {
    Int(1, bad);
    EXPECT_EQ(Call("uacmanifestsettings", 1), ERR_BAD_REQUEST) << bad;
  }
}

TEST(UacManifest, AttributeOfTheRequestedLevel) {
  struct Case {
    // The attribute is passed with its leading blank, equals sign and opening quote. An absent
    // attribute, a missing closing quote or a level on another element gives empty text.
    const char *manifest, *attribute, *expected;
  } cases[] = {
      {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>", " level=\"", "asInvoker"},
      {"<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>", " uiAccess=\"", "false"},
      {"<requestedExecutionLevel level=\"requireAdministrator\"/>", " uiAccess=\"", ""},
      {"<requestedExecutionLevel level=\"unclosed/>", " level=\"", ""},
      {"<assembly level=\"x\"/>", " level=\"", ""},
      {"", " level=\"", ""},
  };
  for (const Case &c : cases) EXPECT_EQ(ManifestAttribute(c.manifest, c.attribute), c.expected) << c.manifest;
}

TEST(UacManifest, ResourceOfAFileWithoutOneIsNotFound) {
  // Starts non-empty so that the last check shows a failed load clears the buffer.
  char buf[64] = "x";
  EXPECT_EQ(LoadResourceFromFile(nullptr, "Z:\\no\\such\\module.exe", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
}

}  // namespace
