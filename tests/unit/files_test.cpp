// Long-path buffers, path resolution, locating files and the name builtins.
#include <gtest/gtest.h>
#include <algorithm>
#include <string>
#include <vector>
#include "builtins/data/string_primitives.h"
#include "builtins/files/file_lists.h"
#include "builtins/files/file_names.h"
#include "builtins/files/locate.h"
#include "builtins/files/long_paths.h"
#include "engine/string_heap.h"
#include "tests/unit/test_support.h"

namespace {

// One unit per byte, good for the ASCII names of these tests.
std::wstring Wide(const std::string &s) { return std::wstring(s.begin(), s.end()); }

// A fresh folder under Z:\tmp that is made current for the test and removed after it.
class FilesTest : public testing::Test {
 protected:
  void SetUp() override {
    c = t.ctx();
    // Kept so that TearDown can leave the test folder; Windows does not remove a folder that is a
    // process's current directory.
    GetCurrentDirectoryW(MAX_PATH, savedDir);
    wchar_t name[64];
    // The process id keeps test runs that go on at the same time out of each other's folder.
    swprintf(name, 64, L"Z:\\tmp\\qor_files_%lu", GetCurrentProcessId());
    root = name;
    CreateDirectoryW(root.c_str(), nullptr);
    SetCurrentDirectoryW(root.c_str());
  }
  void TearDown() override {
    SetCurrentDirectoryW(savedDir);
    // Backwards, because a folder is noted before the files put into it and RemoveDirectoryW takes
    // only empty folders. DeleteFileW fails on a folder, which is how the two kinds are told
    // apart.
    for (auto it = made.rbegin(); it != made.rend(); ++it) {
      if (!DeleteFileW(it->c_str())) RemoveDirectoryW(it->c_str());
    }
    RemoveDirectoryW(root.c_str());
  }
  std::wstring File(const std::wstring &relative, const char *content = "x") {
    // The parent folder must exist already, so tests call Dir before they place a file inside it.
    // The absolute path is noted for TearDown, which has left the folder by the time it deletes.
    std::wstring path = root + L"\\" + relative;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n;
    WriteFile(h, content, DWORD(strlen(content)), &n, nullptr);
    CloseHandle(h);
    made.push_back(path);
    return path;
  }
  std::wstring Dir(const std::wstring &relative) {
    std::wstring path = root + L"\\" + relative;
    CreateDirectoryW(path.c_str(), nullptr);
    made.push_back(path);
    return path;
  }
  std::wstring Full(const std::wstring &name) {
    wchar_t out[1024];
    EXPECT_EQ(GetFullPathW(c, name.c_str(), out, 1024), 1);
    return out;
  }
  // The result cell holds a heap reference, not a pointer; the text is copied out, so a later
  // builtin may reuse the cell.
  std::wstring ResultText(const resultants &r) { return HeapTextW(c, r.wide); }

  TestContext t;
  BDS *c = nullptr;
  std::wstring root;
  std::vector<std::wstring> made;
  wchar_t savedDir[MAX_PATH];
};

TEST_F(FilesTest, AppendMovesLongTextsToTheHeapWithTheirPrefix) {
  // Limits count the terminator. "C:\" with 256 letters is 259 units and 260 in all, which still
  // fits a file path; for directories 3 + 244 + 1 = 248 fits and one letter more does not. A
  // relative path or a device path moves to the heap without a prefix, and a path that has its
  // prefix does not get a second one.
  struct Case {
    std::wstring current, appended;
    uint32_t limit;
    std::wstring expect;
    bool heap;
  } cases[] = {
      {L"", L"C:\\" + std::wstring(300, L'a'), PLAIN_LIMIT_FILE, L"\\\\?\\C:\\" + std::wstring(300, L'a'), true},
      {L"", L"\\\\srv\\sh\\" + std::wstring(300, L'a'), PLAIN_LIMIT_FILE,
       L"\\\\?\\UNC\\srv\\sh\\" + std::wstring(300, L'a'), true},
      {L"\\\\?\\C:\\x", L"\\" + std::wstring(300, L'b'), PLAIN_LIMIT_FILE,
       L"\\\\?\\C:\\x\\" + std::wstring(300, L'b'), true},
      {L"", std::wstring(300, L'r'), PLAIN_LIMIT_FILE, std::wstring(300, L'r'), true},
      {L"C:\\", std::wstring(256, L'a'), PLAIN_LIMIT_FILE, L"C:\\" + std::wstring(256, L'a'), false},   // 260 total
      {L"C:\\", std::wstring(245, L'a'), PLAIN_LIMIT_DIRECTORY, L"\\\\?\\C:\\" + std::wstring(245, L'a'), true},
      {L"C:\\", std::wstring(244, L'a'), PLAIN_LIMIT_DIRECTORY, L"C:\\" + std::wstring(244, L'a'), false},
      {L"\\\\.\\pipe\\", std::wstring(300, L'p'), PLAIN_LIMIT_FILE, L"\\\\.\\pipe\\" + std::wstring(300, L'p'), true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.expect.size() << " units, limit " << k.limit);
    LongPathBuffer b;
    // The first append uses the file limit throughout, so the limit of the case acts only on the
    // joined text in the second append.
    ASSERT_EQ(LongPathAppend(c, &b, k.current.c_str(), PLAIN_LIMIT_FILE), 1);
    ASSERT_EQ(LongPathAppend(c, &b, k.appended.c_str(), k.limit), 1);
    EXPECT_EQ(std::wstring(b.text), k.expect);
    // Text on the heap is recognised by the pointer no longer leading to the buffer's own array.
    EXPECT_EQ(b.text != b.inlineText, k.heap);
    EXPECT_GT(b.capacity, k.expect.size());
  }
}

TEST_F(FilesTest, AppendBeyondTheLongestPathFailsAndKeepsTheText) {
  LongPathBuffer b;
  ASSERT_EQ(LongPathAppend(c, &b, L"C:\\keep", PLAIN_LIMIT_FILE), 1);
  // 32767 letters after the 7 units of "C:\keep" exceed the longest path Windows takes. The append
  // has to refuse before it touches the text.
  std::wstring huge(32767, L'z');
  EXPECT_EQ(LongPathAppend(c, &b, huge.c_str(), PLAIN_LIMIT_FILE), 0);
  EXPECT_EQ(c->ErrorNumber, ERR_PATH_TOO_LONG);
  EXPECT_EQ(std::wstring(b.text), L"C:\\keep");
  c->ErrorNumber = 0;
  EXPECT_EQ(LongPathReserve(c, 32768, &b), 0);
  EXPECT_EQ(c->ErrorNumber, ERR_PATH_TOO_LONG);
  c->ErrorNumber = 0;
  // A reserve that fits the present capacity leaves the text alone. One that needs more room, as
  // with 1000 below, gives capacity for the units and a terminator (1001) and empties the text, so
  // a caller must not count on the old content.
  EXPECT_EQ(LongPathReserve(c, 100, &b), 1);
  EXPECT_EQ(std::wstring(b.text), L"C:\\keep");
  EXPECT_EQ(LongPathReserve(c, 1000, &b), 1);
  EXPECT_EQ(b.capacity, 1001u);
  EXPECT_EQ(b.text[0], 0);
  // Freeing returns the buffer to its inline array and starting capacity.
  LongPathFree(&b);
  EXPECT_EQ(b.text, b.inlineText);
  EXPECT_EQ(b.capacity, LONG_PATH_INLINE);
}

TEST_F(FilesTest, PrefixKinds) {
  // UNC counts only as a whole component: "\\?\UNCx" has no backslash after it and is taken as the
  // drive form. Its case does not matter.
  struct Case {
    const wchar_t *text;
    int kind;
  } cases[] = {{L"C:\\a", PREFIX_NONE},       {L"\\\\srv\\s", PREFIX_NONE},      {L"\\\\?\\C:\\a", PREFIX_DRIVE},
               {L"\\\\?\\UNC\\s\\h", PREFIX_UNC}, {L"\\\\?\\unc\\s\\h", PREFIX_UNC}, {L"\\\\?\\UNCx", PREFIX_DRIVE}};
  for (const Case &k : cases) EXPECT_EQ(GetLongPathPrefixKind(k.text), k.kind) << k.text;
}

TEST_F(FilesTest, SplitLongPath) {
  // The drive form of the prefix is dropped, while the UNC form stays in the directory part with
  // an empty drive. Only the last dot of the last component starts the extension, which comes
  // without its dot: "d.tar.gz" splits into "d.tar" and "gz", and the dot in "a.b\" is ignored.
  struct Case {
    const wchar_t *path, *drive, *directory, *name, *extension;
  } cases[] = {
      {L"\\\\?\\C:\\a.b\\c", L"C:", L"\\a.b\\", L"c", L""},
      {L"C:\\x\\d.tar.gz", L"C:", L"\\x\\", L"d.tar", L"gz"},
      {L"sub/.profile", L"", L"sub/", L"", L"profile"},
      {L"\\\\?\\UNC\\srv\\sh\\f.txt", L"", L"\\\\?\\UNC\\srv\\sh\\", L"f", L"txt"},
      {L"plain", L"", L"", L"plain", L""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(testing::Message() << k.path);
    wchar_t drive[3], name[SPLIT_PART], extension[SPLIT_PART];
    LongPathBuffer directory;
    ASSERT_EQ(SplitLongPathW(c, k.path, drive, &directory, name, extension), 1);
    EXPECT_STREQ(drive, k.drive);
    EXPECT_STREQ(directory.text, k.directory);
    EXPECT_STREQ(name, k.name);
    EXPECT_STREQ(extension, k.extension);
  }
  // The plain split walks double-byte characters whole and skips absent outputs.
  char dir[SPLIT_PART], name[SPLIT_PART];
  SplitPathA("D:\\a\\b.c.txt", nullptr, dir, name, nullptr);
  EXPECT_STREQ(dir, "\\a\\");
  EXPECT_STREQ(name, "b.c");
}

TEST_F(FilesTest, FullPathsResolveByTheDrivesOwnCurrentDirectory) {
  Dir(L"sub");
  SetCurrentDirectoryW((root + L"\\sub").c_str());
  // Windows keeps the current directory of each drive in a hidden environment variable of this
  // form; setting it lets "C:q" resolve without leaving drive Z:.
  SetEnvironmentVariableW(L"=C:", L"C:\\windows");
  // A path that would climb above its root comes back unchanged instead of being cut at the root,
  // and forward slashes stay as they were typed. "Z:" alone stands for the current directory of
  // that drive.
  struct Case {
    std::wstring name, expect;
  } cases[] = {
      {L"..\\x", root + L"\\x"},
      {L".\\y", root + L"\\sub\\y"},
      {L"\\z", L"Z:\\z"},
      {L"/z/./w", L"Z:/z/w"},
      {L"C:q", L"C:\\windows\\q"},
      {L"c:\\a\\.\\b\\..\\c", L"c:\\a\\c"},
      {L"Z:\\tmp\\..\\..\\x", L"Z:\\tmp\\..\\..\\x"},   // climbs above the root
      {L"Z:\\tmp\\..", L"Z:\\"},
      {L"Z:", root + L"\\sub"},
      {L"\\\\srv\\share\\..\\x", L"\\\\srv\\share\\..\\x"},
      {L"", L""},
  };
  for (const Case &k : cases) EXPECT_EQ(Full(k.name), k.expect) << k.name;
  // A drive letter that names no drive.
  for (wchar_t letter = L'Y'; letter > L'D'; --letter) {
    wchar_t root[] = {letter, L':', L'\\', 0};
    // Looks for the first free letter from Y down to E. One is enough, and if all are in use this
    // step checks nothing.
    if (GetDriveTypeW(root) != DRIVE_NO_ROOT_DIR) continue;
    std::wstring name = std::wstring(1, letter) + L":x\\..\\y";
    EXPECT_EQ(Full(name), name);
    break;
  }
  // The ANSI form gives the same and bounds its output.
  char out[8];
  // Eight bytes hold the 7 characters of "C:\abc\" and the terminator; the call still answers 1
  // although the rest is cut off.
  EXPECT_EQ(GetFullPathA(c, "C:\\abc\\def\\ghi", out, sizeof out), 1);
  EXPECT_STREQ(out, "C:\\abc\\");
  // A drive whose current directory is not known counts as at its root.
  SetEnvironmentVariableW(L"=C:", nullptr);
  EXPECT_EQ(Full(L"C:q"), L"C:\\q");
}

// Under a double-byte code page a trail byte that equals a backslash separates nothing.
TEST_F(FilesTest, AnsiPathsWalkDoubleByteCharacters) {
  // In code page 932 the bytes 95 5C are one character, so ".." removes it whole and "C:\a\y"
  // remains. With single bytes the 5C is a separator: ".." then removes just the empty component
  // between the two backslashes, and 95 stays.
  SetAnsiStepCodePage(932);
  char out[MAX_PATH];
  GetFullPathA(c, "C:\\a\\\x95\\\\..\\y", out, sizeof out);
  EXPECT_STREQ(out, "C:\\a\\y");
  char dir[SPLIT_PART], name[SPLIT_PART];
  SplitPathA("C:\\d\\\x95\\", nullptr, dir, name, nullptr);
  EXPECT_STREQ(dir, "\\d\\");
  EXPECT_STREQ(name, "\x95\\");
  // The setting is made without a context, so it would outlast this test if it were not put back.
  SetAnsiStepCodePage(CP_ACP);
  GetFullPathA(c, "C:\\a\\\x95\\\\..\\y", out, sizeof out);
  EXPECT_STREQ(out, "C:\\a\\\x95\\y");
}

TEST_F(FilesTest, LocateSearchesCurrentDirectoryThenPathThenTheSystem) {
  Dir(L"onpath");
  File(L"onpath\\probe.txt");
  wchar_t savedPath[4096];
  DWORD had = GetEnvironmentVariableW(L"PATH", savedPath, 4096);
  // The first folder on the path does not exist; the search has to go on to the second one.
  SetEnvironmentVariableW(L"PATH", (L"C:\\nothere;" + root + L"\\onpath").c_str());
  wchar_t out[LOCATE_RESULT_AREA];
  EXPECT_EQ(LocateFileW(c, out, L"probe.txt", LOCATE_RESULT_AREA, 0), LOCATE_FOUND);
  EXPECT_EQ(std::wstring(out), root + L"\\onpath\\probe.txt");
  // Now the name exists in both places, and the answer must change to the copy in the current
  // directory.
  File(L"probe.txt");
  char outA[LOCATE_RESULT_AREA];
  EXPECT_EQ(LocateFileA(c, outA, "probe.txt", sizeof outA, 0), LOCATE_FOUND);
  EXPECT_EQ(Wide(outA), root + L"\\probe.txt");
  // Not on PATH: the system's search order finds it.
  EXPECT_EQ(LocateFileW(c, out, L"cmd.exe", LOCATE_RESULT_AREA, 0), LOCATE_FOUND);
  EXPECT_NE(std::wstring(out).find(L"cmd.exe"), std::wstring::npos);
  // A PATH that was not set before is removed again, not left empty.
  SetEnvironmentVariableW(L"PATH", had ? savedPath : nullptr);

  // Empty and blank names, a plain missing name and a missing name with a folder all give the same
  // answer, and the output is emptied instead of keeping the path found before.
  for (const wchar_t *name : {L"", L"  \t", L"no_such.file", L"onpath\\missing.txt"})
    EXPECT_EQ(LocateFileW(c, out, name, LOCATE_RESULT_AREA, 0), LOCATE_NOT_FOUND) << name;
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(LocateFileW(c, out, L"probe.txt", 0, 0), LOCATE_NOT_FOUND);
  // A directory is present, but does not open.
  EXPECT_EQ(LocateFileW(c, out, L"onpath", LOCATE_RESULT_AREA, 0), LOCATE_FOUND);
  EXPECT_EQ(LocateFileW(c, out, L"onpath", LOCATE_RESULT_AREA, 1), LOCATE_NOT_FOUND);
}

TEST_F(FilesTest, FileExistAnswersInUseForAFileHeldWithoutSharing) {
  std::wstring path = File(L"held.txt");
  EXPECT_EQ(FileExistW(c, path.c_str(), 1), LOCATE_FOUND);
  EXPECT_EQ(FileExistA(c, "held.txt", 1), LOCATE_FOUND);
  // Share mode 0 makes a second open fail, which the last argument of 1 turns into "in use". With
  // 0 the file is not opened, so the same held file counts as found.
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(FileExistW(c, path.c_str(), 1), LOCATE_IN_USE);
  EXPECT_EQ(FileExistW(c, (L"\\\\?\\" + path).c_str(), 1), LOCATE_IN_USE);
  EXPECT_EQ(FileExistW(c, path.c_str(), 0), LOCATE_FOUND);
  CloseHandle(h);
  EXPECT_EQ(FileExistW(c, L"missing.txt", 1), LOCATE_NOT_FOUND);
  // A directory: the open test fails, except in the prefixed form.
  EXPECT_EQ(FileExistW(c, root.c_str(), 1), LOCATE_NOT_FOUND);
  EXPECT_EQ(FileExistW(c, (L"\\\\?\\" + root).c_str(), 1), LOCATE_FOUND);
  EXPECT_EQ(FileExistW(c, (L"\\\\?\\" + root + L"\\nothing").c_str(), 1), LOCATE_NOT_FOUND);
}

TEST_F(FilesTest, DirectoryTests) {
  Dir(L"d");
  File(L"f.txt");
  // One trailing backslash is accepted but two are not, and "d*" must not pass just because a
  // search for it would find the folder d.
  struct Case {
    std::wstring path;
    int expect;
  } cases[] = {
      {root + L"\\d", 1},        {root + L"\\d\\", 1},      {root + L"\\d\\\\", 0}, {root + L"\\d*", 0},
      {root + L"\\f.txt", 0},    {root + L"\\none", 0},     {L"d", 1},              {L".", 1},
      {L"..", 1},                {L"\\", 1},                {L"Z:\\", 1},           {L"\\\\?\\" + root + L"\\d", 1},
      {L"\\\\?\\" + root + L"\\d\\", 1}, {L"\\\\?\\" + root + L"\\f.txt", 0}, {L"\\\\?\\Z:", 1},
  };
  for (const Case &k : cases) {
    LongPathBuffer b;
    ASSERT_EQ(LongPathAppend(c, &b, k.path.c_str(), PLAIN_LIMIT_FILE), 1);
    EXPECT_EQ(DirectoryExistsW(c, &b), k.expect) << k.path;
  }
}

TEST_F(FilesTest, LongNamesAreTheStoredNames) {
  Dir(L"Mixed Case");
  File(L"Mixed Case\\Long Name.text");
  // substr(6) cuts "Z:\tmp" from the root and keeps "\qor_files_" with the process id, so the
  // start can be typed in another case.
  std::wstring typed = L"z:\\TMP" + root.substr(6) + L"\\MIXED CASE\\long name.TEXT";
  LongPathBuffer in, out;
  ASSERT_EQ(LongPathAppend(c, &in, typed.c_str(), PLAIN_LIMIT_FILE), 1);
  // Each component takes its stored spelling, but the drive letter stays as typed.
  std::wstring expect = L"z:\\tmp" + root.substr(6) + L"\\Mixed Case\\Long Name.text";
  EXPECT_EQ(ExpandLongFileNameW(c, &in, &out), int(expect.size()));
  EXPECT_EQ(std::wstring(out.text), expect);

  // Written with short 8.3 components.
  wchar_t shortName[MAX_PATH];
  ASSERT_GT(GetShortPathNameW(typed.c_str(), shortName, MAX_PATH), 0u);
  // Needs a volume that makes short names; without a tilde the expansion below would prove
  // nothing.
  ASSERT_NE(std::wstring(shortName).find(L'~'), std::wstring::npos) << shortName;
  // LongPathAppend adds to what the buffer holds, so it is emptied before the next path goes in.
  in.text[0] = 0;
  ASSERT_EQ(LongPathAppend(c, &in, shortName, PLAIN_LIMIT_FILE), 1);
  EXPECT_GT(ExpandLongFileNameW(c, &in, &out), 0);
  EXPECT_EQ(std::wstring(out.text), std::wstring(shortName, 3) + L"tmp" + root.substr(6) + L"\\Mixed Case\\Long Name.text");

  char outA[MAX_PATH];
  std::string typedA(typed.begin(), typed.end());
  EXPECT_EQ(ExpandLongFileNameA(c, typedA.c_str(), outA, sizeof outA), int(expect.size()));
  EXPECT_EQ(Wide(outA), expect);
  // Eight bytes are too few for the path: the call returns the length it needs and leaves the
  // buffer untouched, so a caller must compare the answer with its size.
  char small[8] = "keep";
  EXPECT_EQ(ExpandLongFileNameA(c, typedA.c_str(), small, sizeof small), int(expect.size()));
  EXPECT_STREQ(small, "keep");

  wchar_t plain[MAX_PATH];
  // The 4 extra units are the "\\?\" prefix, which is kept.
  EXPECT_EQ(LongFileNameW(c, (L"\\\\?\\" + typed).c_str(), plain, MAX_PATH), int(expect.size() + 4));
  EXPECT_EQ(std::wstring(plain), L"\\\\?\\" + expect);

  // A missing folder in the middle and a missing last component have to fail alike.
  for (const std::wstring &missing : {root + L"\\nope\\Long Name.text", root + L"\\Mixed Case\\nope"}) {
    c->ErrorNumber = 0;
    in.text[0] = 0;
    LongPathAppend(c, &in, missing.c_str(), PLAIN_LIMIT_FILE);
    EXPECT_EQ(ExpandLongFileNameW(c, &in, &out), 0) << missing;
    EXPECT_EQ(c->ErrorNumber, ERR_LONG_NAME_NOT_FOUND) << missing;
  }
}

TEST_F(FilesTest, NameBuiltins) {
  File(L"here.txt");
  resultants r;
  InitTemp(&r);
  EXPECT_EQ(FileFullName(c, &r, L".\\a\\..\\here.txt"), 1);
  EXPECT_EQ(ResultText(r), root + L"\\here.txt");
  // A long name is not cut.
  std::wstring longName = L"\\\\?\\" + root + L"\\" + std::wstring(400, L'n');
  EXPECT_EQ(FileFullName(c, &r, longName.c_str()), 1);
  EXPECT_EQ(ResultText(r), longName);

  EXPECT_EQ(FileLocate(c, &r, L"here.txt"), 1);
  EXPECT_EQ(ResultText(r), root + L"\\here.txt");
  // A file that is not found is no error for FileLocate: it answers 1 with an empty text.
  // FileNameLong below answers 0 for the same name and sets an error.
  EXPECT_EQ(FileLocate(c, &r, L"gone.txt"), 1);
  EXPECT_EQ(ResultText(r), L"");
  EXPECT_EQ(c->ErrorNumber, 0);

  // FileNameLong keeps an error that was pending before a successful call.
  c->ErrorNumber = 1234;
  EXPECT_EQ(FileNameLong(c, &r, L"HERE.TXT"), 1);
  EXPECT_EQ(ResultText(r), root + L"\\here.txt");
  EXPECT_EQ(c->ErrorNumber, 1234);
  EXPECT_EQ(FileNameLong(c, &r, L"gone.txt"), 0);
  EXPECT_EQ(c->ErrorNumber, ERR_LONG_NAME_NOT_FOUND);
}

// The engine's callback of the tests: records each path; fails (with 9999) on a name holding "bad".
struct Walk {
  std::vector<std::wstring> seen;
};
// The walk hands its argB through, here the Walk that Run keeps on its stack. The path is noted
// before the check, so a failing one is listed too.
int Record(BDS *ctx, const wchar_t *path, const void *, void *argB, uint32_t, uint32_t) {
  static_cast<Walk *>(argB)->seen.push_back(path);
  if (!wcsstr(path, L"bad")) return 1;
  ctx->ErrorNumber = 9999;
  return 0;
}

class FileListTest : public FilesTest {
 protected:
  // The names the callback saw, relative to the test folder, joined by spaces.
  std::wstring Run(const std::wstring &list, uint32_t flags = 0, int tolerate = 0, int *answer = nullptr) {
    c->ErrorNumber = 0;
    // The walk works on writable text, so it gets a copy; comparing it with the list afterwards
    // shows that changes made on the way are undone.
    std::wstring text = list;
    Walk w;
    int a = ForEachFileInList(c, text.data(), L"", &w, 0, flags, &Record, tolerate);
    EXPECT_EQ(text, list) << "the list is restored";
    if (answer) *answer = a;
    std::wstring names;
    for (const std::wstring &p : w.seen) {
      if (!names.empty()) names += L' ';
      // Paths outside the plain root spelling stay whole, which is why the list with a "\\?\"
      // prefix expects a full path.
      names += p.compare(0, root.size() + 1, root + L"\\") == 0 ? p.substr(root.size() + 1) : p;
    }
    return names;
  }
};

TEST_F(FileListTest, ListsSplitAtEverySeparator) {
  File(L"a.txt");
  File(L"b.txt");
  // The comma is an extra separator beside the bar and the tab. Empty entries between separators
  // are skipped.
  c->ListDelimiterW = L',';
  for (const wchar_t *list : {L"a.txt|b.txt", L"a.txt\tb.txt", L"a.txt,b.txt", L"||a.txt\t\t|b.txt,", L",a.txt||,b.txt|"}) {
    int answer = -1;
    EXPECT_EQ(Run(list, 0, 0, &answer), L"a.txt b.txt") << list;
    EXPECT_EQ(answer, 1) << list;
  }
  int answer = -1;
  // With nothing but separators the answer is 0 and yet no error is set, so a caller cannot take 0
  // alone as a failure.
  EXPECT_EQ(Run(L"|\t,|", 0, 0, &answer), L"");
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(c->ErrorNumber, 0);
  EXPECT_EQ(Run(std::wstring(32766, L'n'), 0, 0, &answer), L"");
  EXPECT_EQ(c->ErrorNumber, ERR_LIST_ITEM_TOO_LONG);
}

TEST_F(FileListTest, WildcardsExpandToMatchingFilesOnly) {
  Dir(L"sub.txt");
  for (const wchar_t *name : {L"a.htm", L"a.html", L"noext", L"z.txt"}) File(name);
  // The order in which a folder search returns names depends on the file system, so the names are
  // sorted before comparing. The mode goes back to MASK_MODE_OWN after each run.
  auto sorted = [&](const std::wstring &list, int mode = MASK_MODE_OWN) {
    c->FileMaskMode = mode;
    std::wstring names = Run(list);
    c->FileMaskMode = MASK_MODE_OWN;
    std::vector<std::wstring> parts;
    size_t at = 0;
    // Splits at single spaces, so names used here must not contain one. For "b a" the parts start
    // at 0 and 2, and the next start, 4, lies past the length 3 and ends the loop.
    while (at <= names.size() && !names.empty()) {
      size_t sp = names.find(L' ', at);
      if (sp == std::wstring::npos) sp = names.size();
      parts.push_back(names.substr(at, sp - at));
      at = sp + 1;
    }
    std::sort(parts.begin(), parts.end());
    std::wstring joined;
    for (const std::wstring &p : parts) joined += (joined.empty() ? L"" : L" ") + p;
    return joined;
  };
  EXPECT_EQ(sorted(L"*.*"), L"a.htm a.html noext z.txt");   // never the directory sub.txt
  EXPECT_EQ(sorted(L"*"), L"a.htm a.html noext z.txt");
  // A mask ending in a dot takes only names without an extension.
  EXPECT_EQ(sorted(L"*."), L"noext");
  EXPECT_EQ(sorted(L"*.htm"), L"a.htm");
  EXPECT_EQ(sorted(root + L"\\?.t*"), L"z.txt");
  EXPECT_EQ(sorted(L"\\\\?\\" + root + L"\\*.htm"), L"\\\\?\\" + root + L"\\a.htm");
  EXPECT_EQ(sorted(L"*.htm", MASK_MODE_SYSTEM), L"a.htm");
  // The system's search also returns a.html through its short name A~....HTM; mode 1 takes it.
  EXPECT_EQ(sorted(L"*.htm", MASK_MODE_ALL), L"a.htm a.html");
  // Mode 1 takes whatever the system's search returns.
  EXPECT_EQ(sorted(L"*.*", MASK_MODE_ALL), L"a.htm a.html noext z.txt");
}

TEST_F(FileListTest, MissingFilesAndUnmatchedWildcards) {
  File(L"here.txt");
  int answer = -1;
  EXPECT_EQ(Run(L"*.tmp|here.txt", 0, 1, &answer), L"here.txt");
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(c->ErrorNumber, 0);
  // Without tolerance an unmatched wildcard ends the walk at once, so here.txt behind it is not
  // reached.
  EXPECT_EQ(Run(L"*.tmp|here.txt", 0, 0, &answer), L"");
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(c->ErrorNumber, ERR_LIST_NO_MATCH);
  // A missing named file: skipped when tolerated, else handed to the callback.
  EXPECT_EQ(Run(L"gone.txt|here.txt", 0, 1, &answer), L"here.txt");
  EXPECT_EQ(Run(L"gone.txt|here.txt", 0, 0, &answer), L"gone.txt here.txt");
  EXPECT_EQ(answer, 1);
  // When the callback fails on a named file that does not exist, the walk ends; on an existing one
  // it goes on, as the next test shows.
  EXPECT_EQ(Run(L"badgone.txt|here.txt", 0, 0, &answer), L"badgone.txt");
  EXPECT_EQ(answer, 0);
}

TEST_F(FileListTest, AFailureOnANamedFileLetsTheListGoOn) {
  for (const wchar_t *name : {L"one.txt", L"bad.txt", L"three.txt"}) File(name);
  int answer = -1;
  // The answer is 1 although one file failed. Only ErrorNumber still tells of it, so a caller has
  // to look at both.
  EXPECT_EQ(Run(L"one.txt|bad.txt|three.txt", 0, 0, &answer), L"one.txt bad.txt three.txt");
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(c->ErrorNumber, 9999);
  // A failure on a wildcard entry stops the walk.
  EXPECT_EQ(Run(L"bad*.*|one.txt", 0, 0, &answer), L"bad.txt");
  EXPECT_EQ(answer, 0);
}

TEST_F(FileListTest, BuiltinsWithoutWildcards) {
  File(L"a.txt");
  int answer = -1;
  // The refusal comes when the entry's turn comes, so a.txt before it has already been handed to
  // the callback.
  EXPECT_EQ(Run(L"a.txt|new*", LIST_NO_WILDCARDS, 0, &answer), L"a.txt");
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(c->ErrorNumber, ERR_LIST_NO_WILDCARDS);
  // Taken literally: a missing name is handed on as it is.
  EXPECT_EQ(Run(L"new*", LIST_NO_WILDCARDS | LIST_LITERAL_WILDCARDS, 0, &answer), L"new*");
  EXPECT_EQ(answer, 1);
}

TEST_F(FileListTest, MaskTests) {
  // Folders in the mask and letter case are ignored, and a mask without wildcards matches any
  // name. The extension is compared apart from the name: "*.tar" does not take "d.tar.gz", and
  // "a*" has no extension part and so refuses "abc.txt".
  struct Case {
    const wchar_t *name, *mask;
    int match;
  } cases[] = {
      {L"a.htm", L"*.htm", 1},   {L"a.html", L"*.htm", 0},       {L"A.HTM", L"c:\\x\\*.htm", 1},
      {L"noext", L"*.", 1},      {L"a.b", L"*.", 0},             {L"abc.txt", L"a?c.*", 1},
      {L"abc.txt", L"a?.*", 0},  {L".profile", L"*.profile", 1}, {L"anything", L"plain.txt", 1},
      {L"d.tar.gz", L"*.gz", 1}, {L"d.tar.gz", L"d.*.gz", 1},
      {L"d.tar.gz", L"*.tar", 0}, {L"abc.txt", L"a*", 0},
  };
  for (const Case &k : cases) {
    EXPECT_EQ(MatchFileSpecW(c, k.name, k.mask), k.match) << k.name << L" " << k.mask;
    std::string name(k.name, k.name + wcslen(k.name)), mask(k.mask, k.mask + wcslen(k.mask));
    EXPECT_EQ(MatchFileSpecA(c, name.c_str(), mask.c_str()), k.match) << name << " " << mask;
  }
  // "*." is not a match-all mask, as it leaves out names with an extension; a folder in front of
  // "*.*" changes nothing.
  struct All {
    const char *mask;
    int all;
  } masks[] = {{"*", 1}, {"*.*", 1}, {"c:\\d\\*.*", 1}, {"*.", 0}, {"*.txt", 0}, {"a*", 0}, {"*a.*", 0}};
  for (const All &k : masks) {
    EXPECT_EQ(IsMatchAllMaskA(c, k.mask), k.all) << k.mask;
    std::wstring w(k.mask, k.mask + strlen(k.mask));
    EXPECT_EQ(IsMatchAllMaskW(c, w.c_str()), k.all) << k.mask;
  }
}

}  // namespace
