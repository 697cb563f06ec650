// FileLockItemize over a Restart Manager of the test's own: the records it reports are checked
// against the running processes, joined by the file-list delimiter, and every failing step gives
// its error. (This system's Restart Manager reports no process at all.)
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "builtins/files/file_locks.h"
#include "tests/unit/builtin_call_cells.h"

namespace {

struct FakeManager {
  std::vector<RM_PROCESS_INFO> records;
  DWORD startAnswer = 0, registerAnswer = 0, listAnswer = 0, endAnswer = 0;
  bool imageNames = true;
  std::vector<RM_PROCESS_INFO> lateComers;   // join the records after the first call
  std::wstring registered;
  int sessions = 0, ended = 0, listCalls = 0;
};
FakeManager g_fake;

DWORD WINAPI FakeStart(DWORD *session, DWORD, WCHAR *key) {
  *session = 77;
  key[0] = L'k';
  if (!g_fake.startAnswer) ++g_fake.sessions;
  return g_fake.startAnswer;
}
DWORD WINAPI FakeRegister(DWORD session, UINT files, LPCWSTR *names, UINT, RM_UNIQUE_PROCESS *, UINT, LPCWSTR *) {
  if (session == 77 && files == 1) g_fake.registered = names[0];
  return g_fake.registerAnswer;
}
DWORD WINAPI FakeList(DWORD, UINT *needed, UINT *count, RM_PROCESS_INFO *records, LPDWORD reasons) {
  ++g_fake.listCalls;
  *reasons = 0;
  if (g_fake.listAnswer && g_fake.listCalls == 2) return g_fake.listAnswer;
  if (g_fake.listCalls == 2 && !g_fake.lateComers.empty()) {
    g_fake.records.insert(g_fake.records.end(), g_fake.lateComers.begin(), g_fake.lateComers.end());
    g_fake.lateComers.clear();
  }
  *needed = UINT(g_fake.records.size());
  if (!records) {
    *count = 0;
    return g_fake.records.empty() ? ERROR_SUCCESS : ERROR_MORE_DATA;
  }
  if (*count < *needed) return ERROR_MORE_DATA;
  for (size_t k = 0; k < g_fake.records.size(); ++k) records[k] = g_fake.records[k];
  *count = *needed;
  return ERROR_SUCCESS;
}
DWORD WINAPI FakeEnd(DWORD) {
  ++g_fake.ended;
  return g_fake.endAnswer;
}
BOOL WINAPI FakeImageName(HANDLE process, DWORD flags, LPWSTR name, PDWORD units) {
  if (!g_fake.imageNames) return FALSE;
  return QueryFullProcessImageNameW(process, flags, name, units);
}

// A record of this process (its true start time unless told otherwise) named by the application.
RM_PROCESS_INFO Record(DWORD pid, const wchar_t *appName, bool trueStart = true) {
  RM_PROCESS_INFO r = {};
  r.Process.dwProcessId = pid;
  FILETIME created, exited, kernel, user;
  GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
  if (!trueStart) created.dwLowDateTime ^= 0x12345;
  r.Process.ProcessStartTime = created;
  wcscpy(r.strAppName, appName);
  return r;
}

class FileLocksTest : public BuiltinCallTest {
 protected:
  void SetUp() override {
    BuiltinCallTest::SetUp();
    g_fake = FakeManager{};
    RmApi *api = RmGetObject(ctx);
    ASSERT_NE(api, nullptr);
    api->loaded = 1;
    api->StartSession = &FakeStart;
    api->RegisterResources = &FakeRegister;
    api->GetList = &FakeList;
    api->EndSession = &FakeEnd;
    api->QueryImageName = &FakeImageName;
    file_ = TempFileName("qfl");
    HANDLE f = CreateFileA(file_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    CloseHandle(f);
    wchar_t self[MAX_PATH];
    DWORD units = MAX_PATH;
    QueryFullProcessImageNameW(GetCurrentProcess(), 0, self, &units);
    self_ = self;
  }
  void TearDown() override {
    RmFreeObject(ctx);
    DeleteFileA(file_.c_str());
    BuiltinCallTest::TearDown();
  }
  uint16_t Itemize(const std::string &name, int reportMissing = 0) {
    Wide(1, std::wstring(name.begin(), name.end()));
    Int(2, reportMissing);
    return Call("filelockitemize", 2);
  }
  std::string file_;
  std::wstring self_;
};

TEST_F(FileLocksTest, RecordsOfLiveProcessesOnly) {
  const DWORD me = GetCurrentProcessId();
  struct Case {
    std::vector<RM_PROCESS_INFO> records;
    bool imageNames;
    std::wstring answer;   // "SELF" stands for this process's executable
  } cases[] = {
      {{}, true, L""},
      {{Record(me, L"app")}, true, L"SELF"},
      {{Record(me, L"app"), Record(me, L"again")}, true, L"SELF\tSELF"},
      {{Record(me, L"app"), Record(me, L"reused", false)}, true, L"SELF"},   // another start time: a reused id
      {{Record(0xFFFFFFF0, L"gone"), Record(me, L"app")}, true, L"SELF"},     // a process that cannot be opened
      {{Record(me, L"app name"), Record(me, L"x"), Record(me, L"y"), Record(me, L"z"), Record(me, L"more")},
       false, L"app name\tx\ty\tz\tmore"},   // more than the records on the stack; names without paths
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.records.size());
    g_fake = FakeManager{};
    g_fake.records = c.records;
    g_fake.imageNames = c.imageNames;
    ASSERT_EQ(Itemize(file_), 0);
    std::wstring expected = c.answer;
    for (size_t at; (at = expected.find(L"SELF")) != std::wstring::npos;) expected.replace(at, 4, self_);
    EXPECT_EQ(ResultWide(), expected);
    EXPECT_EQ(g_fake.sessions, 1);
    EXPECT_EQ(g_fake.ended, 1);
    EXPECT_NE(g_fake.registered.find(L"qfl"), std::wstring::npos);
  }
  // The file-list delimiter joins them.
  ctx->ListDelimiterW = L'|';
  g_fake = FakeManager{};
  g_fake.records = {Record(me, L"a"), Record(me, L"b")};
  g_fake.imageNames = false;
  ASSERT_EQ(Itemize(file_), 0);
  EXPECT_EQ(ResultWide(), L"a|b");
}

// Processes that open the file between the count and the list are asked for again.
TEST_F(FileLocksTest, ListThatGrowsMeanwhile) {
  const DWORD me = GetCurrentProcessId();
  for (size_t late : {1, 3, 6}) {
    SCOPED_TRACE(late);
    g_fake = FakeManager{};
    g_fake.records = {Record(me, L"first")};
    g_fake.lateComers.assign(late, Record(me, L"late"));
    g_fake.imageNames = false;
    ASSERT_EQ(Itemize(file_), 0);
    std::wstring expected = L"first";
    for (size_t k = 0; k < late; ++k) expected += L"\tlate";
    EXPECT_EQ(ResultWide(), expected);
  }
}

TEST_F(FileLocksTest, FailingStepsAndMissingFiles) {
  const DWORD me = GetCurrentProcessId();
  struct Case {
    const char *what;
    DWORD start, registerCode, list, end;
    uint16_t error;
    int ended;
  } cases[] = {
      {"session refused", ERROR_OUTOFMEMORY, 0, 0, 0, 1825, 0},
      {"registration refused", 0, ERROR_BAD_ARGUMENTS, 0, 0, 1825, 1},
      {"list refused", 0, 0, ERROR_ACCESS_DENIED, 0, 1825, 1},
      {"end refused", 0, 0, 0, ERROR_INVALID_HANDLE, 1825, 1},
      {"list and end refused: the first error stands", 0, 0, ERROR_ACCESS_DENIED, ERROR_INVALID_HANDLE, 1825, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    g_fake = FakeManager{};
    g_fake.records = {Record(me, L"a")};
    g_fake.startAnswer = c.start;
    g_fake.registerAnswer = c.registerCode;
    g_fake.listAnswer = c.list;
    g_fake.endAnswer = c.end;
    EXPECT_EQ(Itemize(file_), c.error);
    EXPECT_EQ(g_fake.ended, c.ended);
    EXPECT_NE(result.type & TF_WIDE, 0u);   // the result is set all the same
    EXPECT_NE(MoreErrorInfo().find("FileLockItemize"), std::string::npos) << MoreErrorInfo();
    FreeMoreErrorInfo(ctx);
  }
  g_fake = FakeManager{};
  const std::string missing = file_ + ".none";
  EXPECT_EQ(Itemize(missing), 0);
  EXPECT_EQ(ResultWide(), L"");
  EXPECT_EQ(Itemize(missing, 1), 1604);
  EXPECT_EQ(ResultWide(), L"");
  EXPECT_EQ(g_fake.sessions, 0);
}

// An object without its entry points loads them on the next call.
TEST_F(FileLocksTest, LoadsTheSystemLibrary) {
  RmApi *api = RmGetObject(ctx);
  api->loaded = 0;
  api->library = nullptr;
  api->StartSession = nullptr;
  // Loading again finds this system's library, which lists nothing for a file no one holds.
  EXPECT_EQ(Itemize(file_), 0);
  EXPECT_EQ(ResultWide(), L"");
  EXPECT_EQ(api->loaded, 1);
}

}  // namespace
