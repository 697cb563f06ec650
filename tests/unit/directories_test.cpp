// Directory creation, changes, renames and sizes on a folder under Z:\tmp.
#include <gtest/gtest.h>
#include <string>
#include "builtins/files/directories.h"
#include "builtins/files/long_paths.h"
#include "engine/string_heap.h"
#include "tests/unit/test_support.h"

namespace {

// Runs the directory builtins against a real folder on Z: whose name holds the process id, so that
// two runs at once do not share it. SetUp notes the current directory and makes the folder;
// TearDown goes back first and then deletes the tree, because Windows does not remove a directory
// that is still a current one. The tests share two pieces of process-wide state, the current
// directory and the hidden variable "=Z:", in which Windows keeps the last directory used on that
// drive.
class DirectoriesTest : public testing::Test {
 protected:
  void SetUp() override {
    c = t.ctx();
    GetCurrentDirectoryW(MAX_PATH, savedDir);
    wchar_t name[64];
    swprintf(name, 64, L"Z:\\tmp\\qor_dirs_%lu", GetCurrentProcessId());
    root = name;
    CreateDirectoryW(root.c_str(), nullptr);
  }
  void TearDown() override {
    SetCurrentDirectoryW(savedDir);
    RemoveTree(root);
  }
  // Works depth first, because RemoveDirectoryW takes only empty directories. Results are ignored:
  // a file that cannot be deleted leaves its parent folders behind without failing the test.
  static void RemoveTree(const std::wstring &dir) {
    WIN32_FIND_DATAW e;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &e);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = e.cFileName;
        // Without this skip the recursion would enter the same folder again and its parent. The
        // continue goes to the loop condition, so FindNextFileW still advances.
        if (name == L"." || name == L"..") continue;
        const std::wstring path = dir + L"\\" + name;
        if (e.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoveTree(path);
        else DeleteFileW(path.c_str());
      } while (FindNextFileW(h, &e));
      // An open search keeps the directory in use, so it ends before the removal below.
      FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
  }
  // Gives a file its length without writing data, by moving the file pointer and setting the end
  // there. The parent folder must exist already, since CreateFileW makes none.
  std::wstring Sized(const std::wstring &relative, int64_t length) {
    std::wstring path = root + L"\\" + relative;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    LARGE_INTEGER at;
    at.QuadPart = length;
    SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
    CloseHandle(h);
    return path;
  }

  TestContext t;
  BDS *c = nullptr;
  wchar_t savedDir[MAX_PATH];
  std::wstring root;
};

TEST_F(DirectoriesTest, CreateWalksEveryLevel) {
  struct Case {
    std::wstring path;
    int prefixKind, expect;
  } cases[] = {
      {root + L"\\a\\b\\c", PREFIX_NONE, 1},
      {root + L"\\a\\b\\c", PREFIX_NONE, 1},   // existing levels are no failure
      {L"\\\\?\\" + root + L"\\p\\q", PREFIX_DRIVE, 1},
      {root + L"\\x\\\\y", PREFIX_NONE, 0},    // a doubled separator
      {root + L"\\trailing\\", PREFIX_NONE, 0},
      {L"", PREFIX_NONE, 0},
      {L"\\\\server", PREFIX_NONE, 0},         // no share
      {L"\\\\?\\Zq", PREFIX_DRIVE, 0},
  };
  // The rows run in order and build on each other: the second one needs the levels that the first
  // has made.
  for (const Case &k : cases)
    EXPECT_EQ(DirCreateW(c, k.path.c_str(), k.prefixKind), k.expect) << std::string(k.path.begin(), k.path.end());
  EXPECT_EQ(DirExistW(c, (root + L"\\a\\b\\c").c_str()), 1);
  EXPECT_EQ(DirExistW(c, (root + L"\\p\\q").c_str()), 1);
  EXPECT_EQ(DirExistW(c, (root + L"\\x").c_str()), 0);   // the doubled separator is seen before x is made
  EXPECT_EQ(DirExistW(c, (root + L"\\x\\y").c_str()), 0);
}

TEST_F(DirectoriesTest, ChangeRemembersTheDrivesDirectory) {
  ASSERT_EQ(DirChangeW(c, (root + L"\\").c_str()), 1);
  wchar_t value[MAX_PATH] = {};
  // The path was given with a trailing backslash, but the variable holds it without one.
  GetEnvironmentVariableW(L"=Z:", value, MAX_PATH);
  EXPECT_EQ(std::wstring(value), root);
  // The plain Win32 call leaves "=Z:" alone, so the bare "Z:" below can only lead back to root
  // through that variable.
  SetCurrentDirectoryW(L"C:\\");
  ASSERT_EQ(DirChangeW(c, L"Z:"), 1);   // the drive's remembered directory
  resultants r{};
  ASSERT_EQ(DirGetW(c, &r), 1);
  EXPECT_EQ(std::wstring(HeapTextW(c, r.wide)), root + L"\\");
  EXPECT_EQ(DirChangeW(c, L"1:"), 0);
  EXPECT_EQ(c->ErrorNumber, ERR_ILLEGAL_DRIVE);
}

// The drive's remembered directory may be the one removed: the removal does not stay inside it.
TEST_F(DirectoriesTest, RemoveOfTheDrivesRememberedDirectory) {
  const std::wstring victim = root + L"\\victim";
  ASSERT_TRUE(CreateDirectoryW(victim.c_str(), nullptr));
  ASSERT_EQ(DirChangeW(c, victim.c_str()), 1);
  // The current directory is now on C:, while "=Z:" still names victim, which is the state this
  // test needs.
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\"));
  EXPECT_EQ(DirRemove(c, victim.c_str()), 1) << c->ErrorNumber;
  EXPECT_EQ(c->ErrorNumber, 0);
  EXPECT_EQ(DirExistW(c, victim.c_str()), 0);
  wchar_t here[MAX_PATH] = {}, remembered[MAX_PATH] = {};
  GetCurrentDirectoryW(MAX_PATH, here);
  EXPECT_EQ(std::wstring(here), L"C:\\") << "the current directory comes back";
  GetEnvironmentVariableW(L"=Z:", remembered, MAX_PATH);
  EXPECT_EQ(std::wstring(remembered), root) << "the drive remembers the parent";
}

TEST_F(DirectoriesTest, RenameRefusesListsAndKeepsTheCurrentDirectory) {
  CreateDirectoryW((root + L"\\old").c_str(), nullptr);
  SetCurrentDirectoryW(savedDir);
  struct Case {
    std::wstring from, to;
    int expect;
    uint16_t error;
  } cases[] = {
      {root + L"\\old\ty", root + L"\\new", 0, ERR_RENAME_FROM_ILLEGAL},
      {root + L"\\old", root + L"\\new\t", 0, ERR_RENAME_TO_ILLEGAL},
      {root + L"\\old", L"C:\\new", 0, ERR_DIR_RENAME_FAILED},
      {root + L"\\none", root + L"\\new", 0, ERR_DIR_RENAME_FAILED},
      {root + L"\\old", root + L"\\new", 1, 0},
  };
  // The successful rename stands last because it uses up "old"; the refused rows before it must
  // leave that folder in place.
  for (const Case &k : cases) {
    c->ErrorNumber = 0;
    EXPECT_EQ(DirRename(c, k.from.c_str(), k.to.c_str()), k.expect);
    EXPECT_EQ(c->ErrorNumber, k.error);
    wchar_t here[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, here);
    EXPECT_EQ(std::wstring(here), std::wstring(savedDir));
  }
  EXPECT_EQ(DirExistW(c, (root + L"\\new").c_str()), 1);
}

TEST_F(DirectoriesTest, LargeTotalsAsFloatOrExactText) {
  CreateDirectoryW((root + L"\\sub").c_str(), nullptr);
  CreateDirectoryW((root + L"\\.dot").c_str(), nullptr);
  // 3 GiB is 3221225472 bytes, beyond the 2147483647 of a signed 32-bit integer, so the total
  // cannot come back as one.
  Sized(L"sub\\big.bin", 3LL << 30);
  Sized(L"one.bin", 1);
  Sized(L".dot\\skipped.bin", 100);
  resultants r{};
  ASSERT_EQ(DirSize(c, &r, root.c_str(), 0, 0), 1);
  EXPECT_EQ(r.type, uint32_t(TF_FLOAT));
  // A double holds whole numbers exactly up to 2^53, so an exact comparison works here.
  EXPECT_EQ(r.f, double((3LL << 30) + 1));
  ASSERT_EQ(DirSize(c, &r, root.c_str(), 0, 1), 1);
  EXPECT_EQ(std::string(HeapText(c, r.ansi)), "3221225473");
  const int cluster = GetClusterSizeW(c, root.c_str());
  ASSERT_GT(cluster, 0);
  ASSERT_EQ(DirSize(c, &r, root.c_str(), 1, 1), 1);
  // Sizes are now rounded up to whole clusters: with 4096 bytes each, the 1-byte file counts 4096
  // and the 3 GiB file stays as it is, giving 3221229568.
  EXPECT_EQ(std::string(HeapText(c, r.ansi)), std::to_string((3LL << 30) + cluster));
}

}  // namespace
