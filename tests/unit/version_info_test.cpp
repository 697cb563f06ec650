// The ANSI worker of FileVerInfo, which other parts of the library call directly, on the test DLL
// verinfo_probe.dll (next to the tests), answering as the Unicode worker does.
#include <gtest/gtest.h>
#include <string>
#include "builtins/files/version_info.h"
#include "tests/unit/builtin_call_cells.h"

namespace {

// Puts the same questions about the probe DLL to the ANSI and the Unicode worker and expects one
// answer from both, then checks how a failed lookup differs from a file without version data. The
// fixture adds nothing to BuiltinCallTest, whose context and result cell carry the error number
// and the answer of each call.
class VersionInfoTest : public BuiltinCallTest {};

TEST_F(VersionInfoTest, AnsiAndUnicodeWorkersAgree) {
  struct Case {
    const char *language, *item, *answer;
  } cases[] = {
      {"", "#FileVersion", "3,14,159,2653"},
      {"", "#productversion", "2,7,18,28"},
      {"", "#FileFlags", "34"},
      {"", "CompanyName", "Probe Works"},
      {"040904B0", "CompanyName", "Probe Works (Unicode table)"},
      {"", "OnlyHere", "only in 040904B0"},
      {"", "#Odd", "a string named with #"},
      {"", "", "040904b0\t040904e4"},
      {"040904E4", "", ""},
      {"", "Missing", ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.language) + "|" + c.item);
    // The cell still holds the answer of the case before, so it is released before a worker writes
    // into it again.
    FreeValue(ctx, &result, NO_SLOT, CELL_TEMP);
    ctx->ErrorNumber = 0;
    ASSERT_EQ(FileVerInfoA(ctx, &result, "verinfo_probe.dll", c.language, c.item), 1);
    EXPECT_EQ(ResultText(), c.answer);
    FreeValue(ctx, &result, NO_SLOT, CELL_TEMP);
    // Copying char by char into a wide string is a correct conversion here because the table holds
    // plain ASCII.
    const std::string language = c.language, item = c.item;
    ASSERT_EQ(FileVerInfoW(ctx, &result, L"verinfo_probe.dll", std::wstring(language.begin(), language.end()).c_str(),
                           std::wstring(item.begin(), item.end()).c_str()),
              1);
    const std::string answer = c.answer;
    EXPECT_EQ(ResultWide(), std::wstring(answer.begin(), answer.end()));
  }
}

TEST_F(VersionInfoTest, NoResourceAndNoFile) {
  ASSERT_EQ(FileVerInfoA(ctx, &result, "test_support_none.dll", "", ""), 0);
  EXPECT_EQ(ctx->ErrorNumber, ERR_VERINFO_NOT_FOUND);
  // Cleared so that the next check cannot pass on the number left by the call before.
  ctx->ErrorNumber = 0;
  ASSERT_EQ(FileVerInfoA(ctx, &result, "", "", "#FileVersion"), 0);
  EXPECT_EQ(ctx->ErrorNumber, ERR_VERINFO_NOT_FOUND);
  ctx->ErrorNumber = 0;
  const std::string plain = TempFileName("qvi");
  HANDLE f = CreateFileA(plain.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD written = 0;
  WriteFile(f, "text", 4, &written, nullptr);
  CloseHandle(f);
  // A readable file without version data is a success: the worker returns 1 and the text NONE, not
  // 0 with an error.
  ASSERT_EQ(FileVerInfoA(ctx, &result, plain.c_str(), "", "CompanyName"), 1);
  EXPECT_EQ(ResultText(), "NONE");
  DeleteFileA(plain.c_str());
}

}  // namespace
