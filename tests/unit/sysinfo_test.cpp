// System facts and the named Windows parameters: request checks, number forms and parameter texts.
#include <gtest/gtest.h>
#include "builtins/windows/system_info.h"
#include "engine/string_heap.h"
#include "engine/values.h"
#include "tests/unit/test_support.h"
#include <string>

namespace {

class SysInfoTest : public ::testing::Test {
 protected:
  void SetUp() override { c = t.ctx(); }
  void Fresh() {
    // A text left in the cell by the previous call is freed before the cell is zeroed, since the
    // offset to it would be lost. TearDown calls this once more for the last result.
    if (HoldsStorage(&r)) FreeValue(c, &r, NO_SLOT, CELL_TEMP);
    r = {};
    c->ErrorNumber = 0;
  }
  void TearDown() override { Fresh(); }
  std::string Text() { return r.ansi ? HeapText(c, r.ansi) : std::string("(none)"); }
  std::string Parm(int32_t request) {
    Fresh();
    // The last argument 0 only reads the parameter; the tests that change it pass 1.
    WinParmGetSet(c, &r, request, "", 0, 0);
    EXPECT_EQ(c->ErrorNumber, 0) << request;
    return Text();
  }
  TestContext t;
  BDS *c = nullptr;
  resultants r = {};
};

TEST_F(SysInfoTest, RequestNumbersOutsideTheTablesAreErrors) {
  for (int32_t request : {-1, 5, 6, 7, 8, 9, 18, 100}) {
    Fresh();
    WinResources(c, &r, request, 0);
    EXPECT_EQ(c->ErrorNumber, 3197) << request;
  }
  for (int32_t request : {-1, 0, 21}) {
    Fresh();
    WinParmGetSet(c, &r, request, "", 0, 0);
    EXPECT_EQ(c->ErrorNumber, 3198) << request;
  }
  for (int32_t request : {-1, 3}) {
    Fresh();
    DirWindowsW(c, &r, request);
    EXPECT_EQ(c->ErrorNumber, 1679) << request;
  }
}

TEST_F(SysInfoTest, LargeMemoryFiguresAreFloatOrDecimalText) {
  MEMORYSTATUSEX m = {};
  // GlobalMemoryStatusEx fails unless the structure's size is filled in first.
  m.dwLength = sizeof m;
  ASSERT_TRUE(GlobalMemoryStatusEx(&m));
  // A figure of at least 2^31 does not fit a signed 32-bit integer, which is why a float or a text
  // is expected below.
  ASSERT_GE(m.ullTotalVirtual, 0x80000000ull);  // a 64-bit process's address space
  Fresh();
  WinResources(c, &r, 15, 0);
  EXPECT_EQ(r.type, uint32_t(TF_FLOAT));
  EXPECT_EQ(r.f, double(m.ullTotalVirtual));
  Fresh();
  WinResources(c, &r, 15, 1);
  EXPECT_EQ(Text(), std::to_string(m.ullTotalVirtual));
  Fresh();
  // Request 10 stays an integer even with the text flag 1, as its value is small.
  WinResources(c, &r, 10, 1);
  EXPECT_EQ(r.type, uint32_t(TF_INT));
  EXPECT_LE(r.i, 100);
}

TEST_F(SysInfoTest, FlagTextsOfTheBeepParameter) {
  // The writes below change a real Windows setting, so the old text is kept and written back at
  // the end.
  const std::string old = Parm(1);
  struct Case { const char *text; const char *after; };
  // Words and numbers both count, and leading blanks are skipped, so "  7" switches the beep on.
  // An empty text and the negative "-2" switch it off.
  for (Case k : {Case{"@TRUE", "1"}, {"no", "0"}, {"Yes", "1"}, {"", "0"}, {"1", "1"}, {"f", "0"}, {"  7", "1"},
                 {"-2", "0"}}) {
    Fresh();
    WinParmGetSet(c, &r, 1, k.text, 0, 1);
    EXPECT_EQ(c->ErrorNumber, 0) << k.text;
    EXPECT_EQ(Parm(1), k.after) << k.text;
  }
  Fresh();
  WinParmGetSet(c, &r, 1, old.c_str(), 0, 1);
}

TEST_F(SysInfoTest, MouseParameterTakesThreeNumbers) {
  const std::string old = Parm(2);
  Fresh();
  WinParmGetSet(c, &r, 2, "4 9 1", 0, 1);
  // A writing call returns the setting that was in force before it.
  EXPECT_EQ(Text(), old);
  EXPECT_EQ(Parm(2), "4 9 1");
  Fresh();
  WinParmGetSet(c, &r, 2, old.c_str(), 0, 1);
  EXPECT_EQ(Parm(2), old);
}

TEST_F(SysInfoTest, WindowsFolderIsUpperCasedWithBackslash) {
  Fresh();
  DirWindowsW(c, &r, 0);
  ASSERT_NE(r.wide, 0u);
  std::wstring dir = reinterpret_cast<wchar_t *>(c->HeapBase + r.wide);
  ASSERT_GT(dir.size(), 3u);
  EXPECT_EQ(dir.back(), L'\\');
  wchar_t expected[MAX_PATH + 2];
  // The returned length leaves out the terminator, and upper-casing in place leaves it valid for
  // building the expected text.
  UINT n = GetWindowsDirectoryW(expected, MAX_PATH);
  CharUpperW(expected);
  EXPECT_EQ(dir, std::wstring(expected, n) + L"\\");
}

}  // namespace
