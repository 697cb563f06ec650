// File and directory itemizing beyond what a script test can set up quickly: thousands of files,
// sizes beyond 32 bits, the host's "itemizenull" functions and the directory part of each mask form.
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include "builtins/data/arrays.h"
#include "builtins/files/file_itemize.h"
#include "tests/unit/builtin_call_cells.h"

namespace {

std::wstring Widen(const std::string &s) { return std::wstring(s.begin(), s.end()); }

// A fresh folder of the test's own under the temporary folder, removed with what it holds.
class Folder {
 public:
  explicit Folder(const char *prefix) {
    path_ = Widen(TempFileName(prefix));
    DeleteFileW(path_.c_str());
    CreateDirectoryW(path_.c_str(), nullptr);
    path_ += L"\\";
  }
  ~Folder() {
    WIN32_FIND_DATAW e;
    HANDLE h = FindFirstFileW((path_ + L"*").c_str(), &e);
    if (h != INVALID_HANDLE_VALUE) {
      do DeleteFileW((path_ + e.cFileName).c_str());
      while (FindNextFileW(h, &e));
      FindClose(h);
    }
    RemoveDirectoryW(path_.c_str());
  }
  const std::wstring &path() const { return path_; }
  // A file of that size; sizes beyond the written bytes are left as a hole.
  void File(const std::wstring &name, uint64_t size) const {
    HANDLE f = CreateFileW((path_ + name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(f, INVALID_HANDLE_VALUE);
    LARGE_INTEGER at;
    at.QuadPart = LONGLONG(size);
    ASSERT_TRUE(SetFilePointerEx(f, at, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(f));
    CloseHandle(f);
  }

 private:
  std::wstring path_;
};

class ItemizeTest : public BuiltinCallTest {
 protected:
  const StoredValue &Cell(uint32_t row, uint32_t column) {
    ArrayHeader *a = CellArray(&result);
    return a->elements[row * a->dims[1] + column];
  }
  std::wstring CellWide(uint32_t row, uint32_t column) {
    const StoredValue &v = Cell(row, column);
    return (v.type & TF_WIDE) ? HeapTextW(ctx, v.wide) : L"<none>";
  }
  std::string CellAnsi(uint32_t row, uint32_t column) {
    const StoredValue &v = Cell(row, column);
    return (v.type & TF_ANSI) ? HeapText(ctx, v.ansi) : "<none>";
  }
};

TEST_F(ItemizeTest, ThousandsOfFilesComeBackWhole) {
  Folder folder("qim");
  constexpr int COUNT = 5000;
  for (int k = 0; k < COUNT; ++k) folder.File(L"item_file_number_" + std::to_wstring(k) + L".dat", 0);
  folder.File(L"other.txt", 0);

  Wide(1, folder.path() + L"*.dat");
  ASSERT_EQ(Call("fileitemize", 1), 0);
  const std::wstring list = ResultWide();
  size_t tabs = 0;
  for (wchar_t c : list) tabs += c == L'\t';
  EXPECT_EQ(tabs, size_t(COUNT - 1));
  EXPECT_GT(list.size(), size_t(32768));   // past the first capacity of the result block
  for (int k : {0, 1234, COUNT - 1})
    EXPECT_NE(list.find(L"item_file_number_" + std::to_wstring(k) + L".dat"), std::wstring::npos) << k;
  EXPECT_EQ(list.find(L"other.txt"), std::wstring::npos);

  ASSERT_EQ(Call("fileitempath", 1), 0);
  EXPECT_EQ(ResultWide().size(), list.size() + COUNT * folder.path().size());

  ASSERT_EQ(Call("fileinfotoarray", 1), 0);
  ArrayHeader *a = CellArray(&result);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->dims[0], uint32_t(COUNT + 1));
  EXPECT_EQ(a->dims[1], 7u);
  EXPECT_EQ(Cell(0, 0).i, COUNT);
  EXPECT_EQ(Cell(0, 1).i, 0);
  EXPECT_EQ(CellWide(COUNT, 0).rfind(L"item_file_number_", 0), 0u);
}

// Names beyond the ANSI code page come back as they are stored.
TEST_F(ItemizeTest, UnicodeNames) {
  Folder folder("qiu");
  const std::wstring names[] = {L"\u00fcber.txt", L"\u65e5\u672c.txt", L"\u0436.log"};
  for (const std::wstring &n : names) folder.File(n, 1);
  Wide(1, folder.path() + L"*.txt|" + folder.path() + L"\u0436.*");
  ASSERT_EQ(Call("fileitemize", 1), 0);
  const std::wstring list = ResultWide();
  EXPECT_EQ(list.size(), names[0].size() + names[1].size() + names[2].size() + 2);
  for (const std::wstring &n : names) EXPECT_NE(list.find(n), std::wstring::npos);
  EXPECT_EQ(list.substr(list.size() - names[2].size()), names[2]);   // the second mask's name last
  ASSERT_EQ(Call("fileinfotoarray", 1), 0);
  EXPECT_EQ(CellWide(3, 0), names[2]);
}

// Sizes beyond 2147483647: a float, or with flag 1 the decimal text; the total the same way.
TEST_F(ItemizeTest, LargeSizes) {
  Folder folder("qil");
  folder.File(L"big.bin", 3000000000ull);
  folder.File(L"mid.bin", 2147483647ull);
  folder.File(L"small.bin", 10);
  struct Case {
    const wchar_t *second;
    int32_t flags;
    uint32_t totalType;
    double total;
    const char *totalText;
  } cases[] = {
      {L"small.bin", 0, TF_INT, 0, nullptr},
      {L"big.bin", 0, TF_FLOAT, 3000000010.0, nullptr},
      {L"big.bin", 1, TF_ANSI, 0, "3000000010"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.second, c.second + wcslen(c.second)) + " " + std::to_string(c.flags));
    Wide(1, folder.path() + L"small.bin|" + folder.path() + c.second);
    Int(2, c.flags);
    ASSERT_EQ(Call("fileinfotoarray", 2), 0);
    EXPECT_EQ(Cell(0, 0).i, 2);
    EXPECT_EQ(Cell(1, 1).i, 10);
    const StoredValue &total = Cell(0, 1);
    EXPECT_NE(total.type & c.totalType, 0u);
    if (c.totalType == TF_FLOAT) {
      EXPECT_EQ(total.f, c.total);
    }
    if (c.totalText) {
      EXPECT_EQ(CellAnsi(0, 1), c.totalText);
    }
  }
  // The integer edge: 2147483647 stays an integer; the sum with 10 does not.
  Wide(1, folder.path() + L"small.bin|" + folder.path() + L"mid.bin");
  ASSERT_EQ(Call("fileinfotoarray", 1), 0);
  EXPECT_EQ(Cell(2, 1).type, uint32_t(TF_INT));
  EXPECT_EQ(Cell(2, 1).i, 2147483647);
  EXPECT_EQ(Cell(0, 1).type, uint32_t(TF_FLOAT));
  EXPECT_EQ(Cell(0, 1).f, 2147483657.0);
  Wide(1, folder.path() + L"big.bin");
  Int(2, 1);
  ASSERT_EQ(Call("fileinfotoarray", 2), 0);
  EXPECT_EQ(CellAnsi(1, 1), "3000000000");
}

// An empty mask list asks the host: "itemizenull2" for FileItemPath, "itemizenull" for the others,
// with "1" for directories and "0" for files; its ANSI answer comes back in UTF-16.
std::string g_hostArgument;
int g_hostOp = -1;
const char g_hostAnswer[] = "from the host";
using AnswerFn = int32_t (*)(int32_t, int64_t, void *, StoredValue *);

int32_t __cdecl ItemizeHost(HWND, HINSTANCE, uint32_t, int32_t op, void *answer, void *services, void *, void *block,
                            uint32_t count, void *) {
  const auto *cells = static_cast<const StoredValue *>(block);
  g_hostOp = op;
  g_hostArgument = count && cells[0].ansi ? reinterpret_cast<const char *>(cells[0].ansi) : "<none>";
  StoredValue value{};
  value.type = TF_ANSI;
  value.ansi = reinterpret_cast<uint64_t>(g_hostAnswer);
  reinterpret_cast<AnswerFn>(answer)(0, 0, services, &value);
  return 0;
}

TEST_F(ItemizeTest, EmptyListAsksTheHost) {
  KeywordEntry table[] = {HostFunctionEntry("itemizenull", 0, 0x66666), HostFunctionEntry("itemizenull2", 0, 0x66666),
                          KeywordEntry{}};
  struct Case {
    const char *builtin;
    int table;   // entries of the table offered: 0 none, 1 only "itemizenull", 2 both
    std::wstring answer;
    std::string argument;
  } cases[] = {
      {"fileitemize", 2, L"from the host", "0"}, {"diritemize", 2, L"from the host", "1"},
      {"fileitempath", 2, L"from the host", "0"}, {"fileitempath", 1, L"", "<not called>"},
      {"fileitemize", 0, L"", "<not called>"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.builtin) + " " + std::to_string(c.table));
    KeywordEntry offered[3] = {};
    for (int k = 0; k < c.table; ++k) offered[k] = table[k];
    ctx->HostKeywordTable = offered;
    ctx->HostCallback = &ItemizeHost;
    g_hostArgument = "<not called>";
    Wide(1, L"");
    ASSERT_EQ(Call(c.builtin, 1), 0);
    EXPECT_EQ(ResultWide(), c.answer);
    EXPECT_EQ(g_hostArgument, c.argument);
  }
  ctx->HostKeywordTable = nullptr;
  ctx->HostCallback = nullptr;
}

// The directory that the path forms put in front of an item's names.
TEST(ItemDirectoryTest, EachMaskForm) {
  TestContext t;
  BDS *ctx = t.ctx();
  wchar_t current[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, current);
  std::wstring here = current;
  if (here.back() != L'\\') here += L'\\';
  wchar_t driveC[MAX_PATH];
  GetFullPathNameW(L"C:", MAX_PATH, driveC, nullptr);
  std::wstring onC = driveC;
  if (onC.back() != L'\\') onC += L'\\';
  struct Case {
    std::wstring item, directory;
  } cases[] = {
      {L"*.txt", here},
      {L"sub\\*.txt", here + L"sub\\"},
      {L"sub/x/*.txt", here + L"sub/x/"},   // the separators kept as written
      {L"C:\\Windows\\*.*", L"C:\\Windows\\"},
      {L"C:\\a\\..\\b\\*.txt", L"C:\\b\\"},
      {L"C:*.ini", onC},
      {L"\\\\?\\C:\\long\\name\\*.txt", L"\\\\?\\C:\\long\\name\\"},
      {L"\\\\?\\C:/mixed/x.txt", L"\\\\?\\C:/mixed/"},
      {L"\\\\?\\nothing", L""},
  };
  for (const Case &c : cases) {
    std::wstring out = L"<unset>";
    ASSERT_EQ(ItemDirectory(ctx, c.item.c_str(), c.item.size(), out), 1);
    EXPECT_EQ(out, c.directory) << std::string(c.item.begin(), c.item.end());
  }
}

}  // namespace
