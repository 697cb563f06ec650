// File times and their text forms, sizes of large and held files, comparison and temporary files.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "builtins/data/dates.h"
#include "builtins/files/file_attributes.h"
#include "builtins/files/file_info.h"
#include "engine/keywords.h"
#include "engine/string_heap.h"
#include "tests/unit/test_support.h"

namespace {

// A fresh folder under Z:\tmp, removed with its files after the test.
class FileInfoTest : public testing::Test {
 protected:
  void SetUp() override {
    c = t.ctx();
    wchar_t name[64];
    // The name depends on the process alone, so the tests of one run use the same folder in turn,
    // and TearDown has to leave nothing behind for the next.
    swprintf(name, 64, L"Z:\\tmp\\qor_fileinfo_%lu", GetCurrentProcessId());
    root = name;
    CreateDirectoryW(root.c_str(), nullptr);
  }
  void TearDown() override {
    for (const std::wstring &f : made) {
      SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(f.c_str());
    }
    // Succeeds only on an empty folder, so every file made in a test must be listed in made.
    RemoveDirectoryW(root.c_str());
  }
  std::wstring File(const std::wstring &relative, const std::string &content, int64_t length = -1) {
    std::wstring path = root + L"\\" + relative;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n;
    WriteFile(h, content.data(), DWORD(content.size()), &n, nullptr);
    // A length of 0 or more moves the end of the file there without writing data, which makes
    // files of several gigabytes cheap; -1 leaves the file as long as its content.
    if (length >= 0) {
      LARGE_INTEGER at;
      at.QuadPart = length;
      SetFilePointerEx(h, at, nullptr, FILE_BEGIN);
      SetEndOfFile(h);
    }
    CloseHandle(h);
    made.push_back(path);
    return path;
  }
  // Sets the last-write time from a local time.
  void SetWriteTime(const std::wstring &path, WORD year, WORD month, WORD day, WORD hour, WORD minute,
                    WORD second, WORD ms = 0) {
    SYSTEMTIME st{year, month, 0, day, hour, minute, second, ms};
    FILETIME local, utc;
    ASSERT_TRUE(SystemTimeToFileTime(&st, &local));
    // Starting from local time keeps the expected texts independent of the machine's time zone.
    // The conversion applies the current offset from UTC, not the one in force on the given date.
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
    HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetFileTime(h, nullptr, nullptr, &utc);
    CloseHandle(h);
  }
  // The cell holds only a reference into the context's string heap, so the text has to be fetched
  // through the context.
  std::string Ansi(const resultants &r) { return HeapText(c, r.ansi); }
  std::wstring Wide(const resultants &r) { return HeapTextW(c, r.wide); }

  TestContext t;
  BDS *c = nullptr;
  std::wstring root;
  std::vector<std::wstring> made;
};

TEST_F(FileInfoTest, YmdHmsFollowsTheYearDigitsSetting) {
  std::wstring f = File(L"t.txt", "x");
  SetWriteTime(f, 2024, 1, 31, 12, 0, 0);
  resultants r{};
  ASSERT_EQ(FileTimeGet(c, &r, f.c_str(), 1), 1);
  EXPECT_EQ(Ansi(r), "2024:01:31:12:00:00");
  c->FourDigitYear = 0;
  ASSERT_EQ(FileTimeGet(c, &r, f.c_str(), 1), 1);
  EXPECT_EQ(Ansi(r), "24:01:31:12:00:00");
  // Field 2 is the last-write time, so it must give the same text as the plain form and follow the
  // same year setting.
  ASSERT_EQ(FileTimeGetEx(c, &r, f.c_str(), 2), 1);
  EXPECT_EQ(Ansi(r), "24:01:31:12:00:00");
}

TEST_F(FileInfoTest, TimeCodeIsTheDosDateAndTime) {
  std::wstring f = File(L"t.txt", "x");
  SetWriteTime(f, 1980, 1, 1, 0, 0, 0);
  resultants r{};
  ASSERT_EQ(FileTimeGet(c, &r, f.c_str(), 2), 1);
  EXPECT_EQ(r.type, uint32_t(TF_INT));
  // The date is the high word: year since 1980 times 512, month times 32, plus day. For 1 January
  // 1980 that is 0 + 32 + 1 = 33, and midnight leaves the low word 0.
  EXPECT_EQ(r.i, 33 * 65536);
  SetWriteTime(f, 2000, 12, 31, 23, 59, 58);
  ASSERT_EQ(FileTimeGet(c, &r, f.c_str(), 2), 1);
  // The year 2000 is stored as 20, and the seconds in steps of two, so 58 becomes 29.
  EXPECT_EQ(uint32_t(r.i), ((20u << 9 | 12u << 5 | 31u) << 16) | (23u << 11 | 59u << 5 | 29u));
}

TEST_F(FileInfoTest, WithoutAValidSystemTimeTheDosFormIsUsed) {
  // An all-zero SYSTEMTIME has month 0 and is no valid date, which forces the packed fields below
  // to be used: year 44 + 1980 = 2024, and 15 two-second steps = 30 seconds.
  c->LastFileTime = SYSTEMTIME{};
  c->LastFileDosDate = uint16_t(44 << 9 | 2 << 5 | 29);
  c->LastFileDosTime = uint16_t(13 << 11 | 14 << 5 | 15);
  char out[YMDHMS_TEXT_SIZE];
  LastFileTimeToYmdHms(c, out, sizeof out);
  EXPECT_STREQ(out, "2024:02:29:13:14:30");
  c->FourDigitYear = 0;
  LastFileTimeToYmdHms(c, out, sizeof out);
  EXPECT_STREQ(out, "24:02:29:13:14:30");
}

// The answer is 0 when the first file is older and 1 when it is newer or equally old. A missing
// file gives a negative answer instead, -1 for the first and -2 for the second.
TEST_F(FileInfoTest, CompareFileTimes) {
  std::wstring older = File(L"old.txt", "x"), newer = File(L"new.txt", "x"), same = File(L"same.txt", "x");
  SetWriteTime(older, 2020, 5, 5, 10, 0, 0);
  SetWriteTime(newer, 2020, 5, 5, 10, 0, 1, 500);   // same DOS time (two-second steps), later second
  SetWriteTime(same, 2020, 5, 5, 10, 0, 0);
  struct Case {
    const std::wstring *first;
    std::wstring second;
    int expect;
  } cases[] = {
      {&older, newer, 0}, {&newer, older, 1}, {&older, same, 1}, {&older, root + L"\\none", -2},
  };
  for (const Case &k : cases)
    EXPECT_EQ(CompareFileTimesW(c, k.first->c_str(), k.second.c_str()), k.expect) << k.second.size();
  EXPECT_EQ(CompareFileTimesW(c, (root + L"\\none").c_str(), older.c_str()), -1);
  std::string olderA(older.begin(), older.end()), newerA(newer.begin(), newer.end());
  EXPECT_EQ(CompareFileTimesA(c, olderA.c_str(), newerA.c_str()), 0);
}

TEST_F(FileInfoTest, TimeSetExPutsTheTimeFieldBack) {
  std::wstring f = File(L"t.txt", "x");
  EXPECT_EQ(FileTimeSetEx(c, f.c_str(), "2021:03:04:05:06:07", 3), 1);
  // The chosen field is kept in the context during the call, so it must be back at 0 or later
  // calls would work on the wrong time.
  EXPECT_EQ(c->FileTimeOption, 0u);
  resultants r{};
  ASSERT_EQ(FileTimeGetEx(c, &r, f.c_str(), 3), 1);
  EXPECT_EQ(Ansi(r), "2021:03:04:05:06:07");
  // 0 names no time field and is refused with an error.
  EXPECT_EQ(FileTimeSetEx(c, f.c_str(), "2021:03:04:05:06:07", 0), 0);
  EXPECT_EQ(c->ErrorNumber, ERR_TIME_FIELD);
}

TEST_F(FileInfoTest, InfoLineEndsInTheSize) {
  std::wstring f = File(L"s.txt", "12345");
  char line[200];
  ASSERT_EQ(FormatFileInfoLineW(c, f.c_str(), line, sizeof line, 1), 1);
  EXPECT_NE(strstr(line, "   5 bytes"), nullptr) << line;
  EXPECT_EQ(c->SizeFormat, 0u);
  EXPECT_EQ(FormatFileInfoLineW(c, (root + L"\\none").c_str(), line, sizeof line, 1), 0);
  EXPECT_EQ(c->ErrorNumber, ERR_TIME_FILE_NOT_FOUND);
  // On failure the buffer is emptied, so the line of the previous file cannot be taken for this
  // one.
  EXPECT_STREQ(line, "");
}

TEST_F(FileInfoTest, LargeSizesAsFloatOrExactText) {
  // 3 GiB is 3221225472, above the largest signed 32-bit number, 2147483647, so an integer result
  // cannot hold it. Together with the one byte of one.bin the total is 3221225473, which a double
  // still holds exactly.
  const int64_t big = 3LL << 30;
  std::wstring f = File(L"big.bin", "", big);
  File(L"one.bin", "1");
  resultants r{};
  ASSERT_EQ(FileSize(c, &r, (root + L"\\*.bin").c_str(), 0), 1);
  EXPECT_EQ(r.type, uint32_t(TF_FLOAT));
  EXPECT_EQ(r.f, double(big + 1));
  ASSERT_EQ(FileSizeEx(c, &r, (root + L"\\*.bin").c_str(), 1), 1);
  EXPECT_EQ(Ansi(r), "3221225473");
  EXPECT_EQ(c->SizeFormat, 0u);
  resultants cell{};
  c->SizeFormat = 1;
  // The return value carries only the low 32 bits, here read as the negative number -1073741824;
  // the true size has to be taken from the cell.
  EXPECT_EQ(GetFileSizeByOpenW(c, f.c_str(), &cell), int32_t(uint32_t(big)));
  EXPECT_EQ(SizeInCell(c, &cell), uint64_t(big));
  c->SizeFormat = 0;
  std::wstring huge = File(L"huge.bin", "", 5LL << 30);
  // 5 GiB does not fit in 32 bits at all, so the return value is a marker, while the cell still
  // has the full size.
  EXPECT_EQ(GetFileSizeByFindW(c, huge.c_str(), &cell), SIZE_TOO_LARGE);
  EXPECT_EQ(cell.f, double(5LL << 30));
}

TEST_F(FileInfoTest, HeldFileCountsOnlyBySearch) {
  std::wstring f = File(L"held.txt", "abcd");
  // Opened without sharing, so any second open for reading fails. FileSize then counts the file as
  // 0 yet still succeeds, whereas FileSizeEx takes the 4 bytes from the directory entry.
  HANDLE h = CreateFileW(f.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  resultants r{};
  ASSERT_EQ(FileSize(c, &r, f.c_str(), 0), 1);
  EXPECT_EQ(r.i, 0);
  ASSERT_EQ(FileSizeEx(c, &r, f.c_str(), 0), 1);
  EXPECT_EQ(r.type, uint32_t(TF_INT));
  EXPECT_EQ(r.i, 4);
  CloseHandle(h);
}

// The size of the answer tells the kind of difference: 1 for content of equal length, 2 for
// length, 3 for one missing file, 4 for both missing. The sign tells the side; in this data the
// file that is older is also the lesser in content or length. Equal content gives 0 even though
// the write times differ.
TEST_F(FileInfoTest, CompareContentsSizesAndOpenFailures) {
  std::wstring a = File(L"a.txt", "hello"), b = File(L"b.txt", "hellp"), longer = File(L"c.txt", "hello!");
  std::wstring copy = File(L"d.txt", "hello");
  SetWriteTime(a, 2020, 1, 1, 0, 0, 0);
  SetWriteTime(b, 2021, 1, 1, 0, 0, 0);
  SetWriteTime(longer, 2022, 1, 1, 0, 0, 0);
  SetWriteTime(copy, 2019, 1, 1, 0, 0, 0);
  struct Case {
    std::wstring first, second;
    int expect;
  } cases[] = {
      {a, copy, 0}, {a, b, -1}, {b, a, 1}, {a, longer, -2}, {longer, a, 2},
      {root + L"\\none", a, -3}, {a, root + L"\\none", 3}, {root + L"\\none", root + L"\\none2", 4},
  };
  for (const Case &k : cases) {
    c->ErrorNumber = 0;
    EXPECT_EQ(FileCompare(c, k.first.c_str(), k.second.c_str()), k.expect);
    // Missing files are reported through the answer alone, not as an error.
    EXPECT_EQ(c->ErrorNumber, 0);
  }
  std::wstring empty1 = File(L"e1.txt", ""), empty2 = File(L"e2.txt", "");
  HANDLE h = CreateFileW(empty1.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A file that exists but cannot be opened also gives 0, the answer for equal files, so only the
  // error number tells the two apart.
  EXPECT_EQ(FileCompare(c, empty1.c_str(), empty2.c_str()), 0);
  EXPECT_EQ(c->ErrorNumber, ERR_COMPARE_OPEN_FIRST);
  c->ErrorNumber = 0;
  EXPECT_EQ(FileCompare(c, empty2.c_str(), empty1.c_str()), 0);
  EXPECT_EQ(c->ErrorNumber, ERR_COMPARE_OPEN_SECOND);
  CloseHandle(h);
}

TEST_F(FileInfoTest, TempFileFailsWhereTheTemporaryFolderIsMissing) {
  wchar_t saved[1024];
  const DWORD had = GetEnvironmentVariableW(L"TMP", saved, 1024);
  wchar_t savedTemp[1024];
  const DWORD hadTemp = GetEnvironmentVariableW(L"TEMP", savedTemp, 1024);
  const std::wstring missing = root + L"\\no_such_folder";
  SetEnvironmentVariableW(L"TMP", missing.c_str());
  // Windows looks at TMP first and then at TEMP, so both must point to the missing folder or the
  // second would step in.
  SetEnvironmentVariableW(L"TEMP", missing.c_str());
  resultants r{};
  EXPECT_EQ(FileCreateTemp(c, &r, L"q"), 0);
  EXPECT_EQ(c->ErrorNumber, ERR_TEMP_FILE);
  SetEnvironmentVariableW(L"TMP", root.c_str());
  SetEnvironmentVariableW(L"TEMP", root.c_str());
  c->ErrorNumber = 0;
  ASSERT_EQ(FileCreateTemp(c, &r, L"q"), 1);
  const std::wstring made1 = Wide(r);
  made.push_back(made1);
  // The two extra characters cover the backslash and the prefix q.
  EXPECT_EQ(made1.compare(0, root.size() + 2, root + L"\\q"), 0) << std::string(made1.begin(), made1.end());
  EXPECT_NE(GetFileAttributesW(made1.c_str()), INVALID_FILE_ATTRIBUTES);
  // A length of 0 means the variable was not set before, and passing null removes it again.
  SetEnvironmentVariableW(L"TMP", had ? saved : nullptr);
  SetEnvironmentVariableW(L"TEMP", hadTemp ? savedTemp : nullptr);
}

TEST_F(FileInfoTest, AttributeMasksLeaveTheDirectoryBitAlone) {
  std::wstring f = File(L"m.txt", "x");
  const int32_t file = KeywordId("fileattrsetex"), dir = KeywordId("dirattrsetex");
  // The directory bit in the mask is dropped and the rest applied, so the call succeeds with
  // read-only set.
  EXPECT_EQ(FileAttrSetEx(c, f.c_str(), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY, 0, file), 1);
  const DWORD bits = GetFileAttributesW(f.c_str());
  EXPECT_TRUE(bits & FILE_ATTRIBUTE_READONLY);
  EXPECT_FALSE(bits & FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_EQ(FileAttrGetEx(c, f.c_str(), KeywordId("fileattrgetex")), int(bits));
  // The directory forms refuse a file, the file forms a directory.
  EXPECT_EQ(FileAttrSetEx(c, f.c_str(), 0, 0, dir), 0);
  EXPECT_EQ(c->ErrorNumber, ERR_ATTR_SET_DIR);
  c->ErrorNumber = 0;
  EXPECT_EQ(FileAttrSetEx(c, root.c_str(), 0, 0, file), 0);
  EXPECT_EQ(c->ErrorNumber, ERR_ATTR_SET);
  // The same query through the directory keyword accepts the folder and reports its directory bit.
  EXPECT_EQ(FileAttrGetEx(c, root.c_str(), KeywordId("dirattrgetex")) & FILE_ATTRIBUTE_DIRECTORY,
            FILE_ATTRIBUTE_DIRECTORY);
}

TEST_F(FileInfoTest, SizeByFindForAnsiNames) {
  std::wstring f = File(L"ansi.txt", "abc");
  std::string name(f.begin(), f.end());
  resultants cell{};
  EXPECT_EQ(GetFileSizeByFindA(c, name.c_str(), &cell), 3);
  EXPECT_EQ(cell.f, 3.0);
  // A missing file gives 0 in both the return value and the cell, just as an empty file would, and
  // replaces the 3 left there by the call before.
  EXPECT_EQ(GetFileSizeByFindA(c, (name + "x").c_str(), &cell), 0);
  EXPECT_EQ(cell.f, 0.0);
}

}  // namespace
