// Names mapped onto target masks, and the list expansion shown by FileNameEval1.
#include <gtest/gtest.h>
#include <string>
#include "builtins/files/long_paths.h"
#include "builtins/files/file_copy.h"
#include "engine/string_heap.h"
#include "tests/unit/test_support.h"

namespace {

// Maps source names onto target masks and checks which files the list expansion writes to the log.
// Each test works in a folder named after the process, which SetUp makes current because a mask
// without a folder is completed from the current directory. The target subfolder exists so that a
// mask naming a real folder can be told from one naming a file.
class NameMappingTest : public testing::Test {
 protected:
  void SetUp() override {
    c = t.ctx();
    GetCurrentDirectoryW(MAX_PATH, savedDir);
    wchar_t name[64];
    swprintf(name, 64, L"Z:\\tmp\\qor_mapping_%lu", GetCurrentProcessId());
    root = name;
    CreateDirectoryW(root.c_str(), nullptr);
    CreateDirectoryW((root + L"\\target").c_str(), nullptr);
    SetCurrentDirectoryW(root.c_str());
  }
  void TearDown() override {
    // Windows does not remove a folder that is a process's current directory, so the old one is
    // restored first. The files go before the folders, since only an empty folder can be removed.
    SetCurrentDirectoryW(savedDir);
    DeleteFileW((root + L"\\one.txt").c_str());
    DeleteFileW((root + L"\\two.txt").c_str());
    RemoveDirectoryW((root + L"\\target").c_str());
    RemoveDirectoryW(root.c_str());
  }
  std::wstring Map(const std::wstring &source, const std::wstring &mask) {
    LongPathBuffer out;
    EXPECT_EQ(MapNameToMask(c, source.c_str(), mask.c_str(), &out), 1);
    return out.text;
  }

  TestContext t;
  BDS *c = nullptr;
  wchar_t savedDir[MAX_PATH];
  std::wstring root;
};

// A "?" takes the character at its own position: x?z on "abc" gives "xbz". Surplus ones add
// nothing, so six of them on "ab" give "ab".
TEST_F(NameMappingTest, NamesAndExtensionsFollowTheMask) {
  struct Case {
    std::wstring source, mask, expect;
  } cases[] = {
      {L"C:\\a\\report.txt", L"Z:\\out\\*.bak", L"Z:\\out\\report.bak"},
      {L"abc.txt", L"Z:\\out\\x?z.*", L"Z:\\out\\xbz.txt"},
      {L"readme", L"Z:\\out\\*.*", L"Z:\\out\\readme"},
      {L"a.txt", L"Z:\\out\\*.?", L"Z:\\out\\a.t"},
      {L"a", L"Z:\\out\\*.?", L"Z:\\out\\a"},            // "?" on an empty extension owes no dot
      {L"ab.c", L"Z:\\out\\??????.*", L"Z:\\out\\ab.c"},
      {L"C:\\x\\file.txt", L"Z:\\out\\new.log", L"Z:\\out\\new.log"},
      {L"C:\\x\\file.txt", root + L"\\target", root + L"\\target\\file.txt"},
      {L"C:\\x\\file.txt", L"Z:\\out\\", L"Z:\\out\\file.txt"},
      {L"C:\\x\\file.txt", L"*.bak", root + L"\\file.bak"},   // the current directory, not the source's
      {L"C:\\x\\file.txt", L"\\\\server\\share\\*.*", L"\\\\server\\share\\file.txt"},
  };
  for (const Case &k : cases) EXPECT_EQ(Map(k.source, k.mask), k.expect) << std::string(k.mask.begin(), k.mask.end());
}

TEST_F(NameMappingTest, FileMapNameGivesUnicodeText) {
  resultants r{};
  ASSERT_EQ(FileMapName(c, &r, L"data.csv", L"Z:\\out\\*.txt"), 1);
  EXPECT_EQ(r.type, uint32_t(TF_WIDE));
  EXPECT_EQ(std::wstring(HeapTextW(c, r.wide)), L"Z:\\out\\data.txt");
}

TEST_F(NameMappingTest, EvalShowsEachFileOfTheList) {
  for (const wchar_t *n : {L"one.txt", L"two.txt"}) {
    // The files stay empty, as only their names matter, and are closed at once so that TearDown
    // can delete them.
    HANDLE h = CreateFileW((root + L"\\" + n).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(h);
  }
  const std::string log = TempFileName("qlg");
  // These two settings must come before the call: they send the list to the log file, where the
  // test can read it.
  c->NoDialogMode = 1;
  lstrcpynA(c->ErrorLogPath, log.c_str(), sizeof c->ErrorLogPath);
  FileNameEval1(c, L"*.txt");
  const std::string text = ReadFileBytes(log);
  DeleteFileA(log.c_str());
  std::string rootA(root.begin(), root.end());
  EXPECT_NE(text.find(rootA + "\\one.txt"), std::string::npos) << text;
  EXPECT_NE(text.find(rootA + "\\two.txt"), std::string::npos) << text;
  EXPECT_NE(text.find("FileNameEval1"), std::string::npos) << text;
}

}  // namespace
