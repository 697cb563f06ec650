// Process lookup, AppExist and AppWaitClose, and TerminateApp by every name-type.
#include "builtins/system/process_lookup.h"
#include "builtins/system/run_family.h"
#include "engine/error_handling.h"
#include "tests/unit/builtin_call_cells.h"
#include <cstdio>
#include <string>
#include <vector>

namespace {

// Tests the lookup of processes and the builtins AppExist, AppWaitClose and TerminateApp, some
// through numbered argument cells and some by direct C++ calls. A call through the cells returns
// an error code, with the script's answer apart in result.i, so both are checked. Windows made
// with ClosingProbe note in g_seen which close message reached them, and RunningProbe supplies
// live processes. TerminateApp's second argument decides how the target is named and ended: 0 and
// 1 send a window a message, 2 ends the process behind a window, 3 takes a program name.
constexpr UINT CLOSE_BY_SYSCOMMAND = 0x540, CLOSE_BY_USER_MESSAGE = WM_USER + 24;
// Set by ClosingProbe just before its window goes; each case puts it back to 0, so an old message
// cannot pass for a new one.
UINT g_seen = 0;

// Only the two exact messages are recorded. A WM_SYSCOMMAND with another wParam goes to
// DefWindowProcA and leaves g_seen alone, so a window closed in some other way still fails the
// message check.
LRESULT CALLBACK ClosingProbe(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if ((m == WM_SYSCOMMAND && wp == CLOSE_BY_SYSCOMMAND) || m == CLOSE_BY_USER_MESSAGE) {
    g_seen = m;
    DestroyWindow(w);
    return 0;
  }
  return DefWindowProcA(w, m, wp, lp);
}

// Eight upper-case hexadecimal digits of the handle's low 32 bits follow the prefix: handle 0x1A2B
// gives #WIN$ID#00001A2B, 16 characters, well within the buffer.
std::wstring WindowIdOf(HWND w) {
  wchar_t id[32];
  swprintf(id, 32, L"#WIN$ID#%08X", unsigned(uintptr_t(w) & 0xFFFFFFFF));
  return id;
}

class ProcessBuiltins : public BuiltinCallTest {
 protected:
  uint16_t Terminate(const std::wstring &name, int32_t type, int32_t flag = 0) {
    Wide(1, name);
    Int(2, type);
    Int(3, flag);
    return Call("terminateapp", 3);
  }
  uint16_t AppCall(const char *builtin, const std::string &program, int32_t flags, int32_t retries) {
    Ansi(1, program);
    Int(2, flags);
    Int(3, retries);
    return Call(builtin, 3);
  }
};

TEST_F(ProcessBuiltins, LookupOfABadNameFailsAndAnUnknownOneFindsNothing) {
  // A file name that is nothing but an extension is a bad name and gives -1; 0 is kept for a good
  // name that no process has.
  EXPECT_EQ(FindProcessByNameA(ctx, "Z:\\dir\\.exe", 0, 0), -1);
  EXPECT_EQ(FindProcessByNameW(ctx, L"", 1), -1);
  int32_t id = FindProcessByNameA(ctx, "qor_never_running.exe", 1, 0);
  EXPECT_TRUE(id == 0 || id == -1) << id;
  EXPECT_EQ(ctx->ErrorNumber, 0) << "lookups set no error number";
}

TEST_F(ProcessBuiltins, AppExistAndAppWaitCloseOfAProgramThatDoesNotRun) {
  EXPECT_EQ(AppCall("appexist", "qor_never_running.exe", 0, -1), 0);
  EXPECT_EQ(result.i, 0);
  EXPECT_EQ(AppCall("appexist", "99999999", 2, 5), 0);
  EXPECT_EQ(result.i, 0);
  DWORD start = GetTickCount();
  EXPECT_EQ(AppCall("appwaitclose", "qor_never_running", 1, 1), 0);
  EXPECT_EQ(result.i, 0);
  DWORD spent = GetTickCount() - start;
  // Two tries with a pause after each when the session list answers; at once when the lookup fails.
  EXPECT_LT(spent, 3000u);
  ctx->TerminateFlag = 1;
  EXPECT_EQ(AppCall("appexist", "qor_never_running", 0, 7), 0);
  EXPECT_EQ(result.i, 0);
  ctx->TerminateFlag = 0;
}

TEST_F(ProcessBuiltins, TerminateAppNeedsTheWindowAndAKnownNameType) {
  EXPECT_EQ(Terminate(L"qor no such window title~", 0), ERR_TERMINATEAPP_WINDOW);
  EXPECT_EQ(Terminate(L"qor no such window title~", 4), ERR_TERMINATEAPP_WINDOW) << "the window comes first";
  HWND probe = MakeProbeWindow("QorTerminateProbe", ClosingProbe);
  // The window must exist for the name type to be looked at at all; 4 and -1 lie just outside the
  // range 0 to 3.
  EXPECT_EQ(Terminate(WindowIdOf(probe), 4), ERR_TERMINATEAPP_NAME_TYPE);
  EXPECT_EQ(Terminate(WindowIdOf(probe), -1), ERR_TERMINATEAPP_NAME_TYPE);
  DestroyWindow(probe);
  EXPECT_EQ(Terminate(L"qor_never_running.exe", 3), 0);
  EXPECT_EQ(result.i, 0);
}

TEST_F(ProcessBuiltins, TerminateAppOfTheScriptsOwnWindowEndsTheScript) {
  HWND probe = MakeProbeWindow("QorTerminateProbe", ClosingProbe);
  ctx->ScriptWindow = probe;
  EXPECT_EQ(Terminate(L"", 0), ERR_EXIT);
  EXPECT_EQ(result.i, 1);
  EXPECT_TRUE(IsWindow(probe)) << "no message is sent";
  // Cleared first, so the context does not hold the handle of a destroyed window.
  ctx->ScriptWindow = nullptr;
  DestroyWindow(probe);
}

// The window is named by its id or by its title, as WinExist names it.
TEST_F(ProcessBuiltins, TerminateAppSendsEachNameTypeItsMessage) {
  // A title with a trailing tilde is given whole, one without matches by its beginning, and a
  // leading tilde matches the end.
  struct Case {
    const wchar_t *title;   // null: the window id
    int32_t type;
    UINT message;
  } cases[] = {
      {nullptr, 0, WM_SYSCOMMAND},
      {nullptr, 1, CLOSE_BY_USER_MESSAGE},
      {L"QOR terminate probe title~", 0, WM_SYSCOMMAND},
      {L"QOR terminate probe", 1, CLOSE_BY_USER_MESSAGE},
      {L"~probe title", 0, WM_SYSCOMMAND},
  };
  for (const Case &c : cases) {
    HWND probe = MakeProbeWindow("QorTerminateProbe", ClosingProbe);
    SetWindowTextW(probe, L"QOR terminate probe title");
    std::wstring name = c.title ? c.title : WindowIdOf(probe);
    g_seen = 0;
    EXPECT_EQ(Terminate(name, c.type), 0) << name;
    EXPECT_EQ(g_seen, c.message) << name;
    EXPECT_EQ(result.i, 1) << name << ": the window is gone";
    EXPECT_FALSE(IsWindow(probe)) << name;
    // After a failed case the window would still carry the title that later cases look up.
    if (IsWindow(probe)) DestroyWindow(probe);
  }
}

TEST_F(ProcessBuiltins, TerminateAppEndsTheProcessOfAWindow) {
  Wide(1, L"notepad.exe");
  Wide(2, L"");
  Wide(3, L"");
  Int(4, RUN_NOACTIVATE);
  Int(5, RUN_GETPROCID);
  ASSERT_EQ(Call("runshell", 5), 0);
  DWORD pid = DWORD(result.i);
  ASSERT_GT(pid, 1u);
  // Opened while the process runs: the handle stays valid after its end, so the wait below has
  // something to wait on.
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  struct Search {
    DWORD pid;
    HWND found;
  } s{pid, nullptr};
  // Up to 100 tries 100 ms apart, about ten seconds, for the program to show a window.
  for (int t = 0; t < 100 && !s.found; ++t) {
    EnumWindows(
        [](HWND w, LPARAM lp) -> BOOL {
          auto *s = reinterpret_cast<Search *>(lp);
          DWORD owner = 0;
          GetWindowThreadProcessId(w, &owner);
          if (owner == s->pid && IsWindowVisible(w)) {
            s->found = w;
            return FALSE;
          }
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&s));
    if (!s.found) Sleep(100);
  }
  ASSERT_NE(s.found, nullptr);
  EXPECT_EQ(Terminate(WindowIdOf(s.found), 2), 0);
  EXPECT_EQ(result.i, 1);
  EXPECT_EQ(WaitForSingleObject(process, 5000), WAIT_OBJECT_0);
  CloseHandle(process);
}

// A program of a name no other test runs (each test its own, since tests run in parallel): a copy
// of the windowless idle_probe in TEMP, so that no window of it takes the foreground from others.
class RunningProbe {
 public:
  explicit RunningProbe(const char *name) {
    char self[MAX_PATH], temp[MAX_PATH];
    GetModuleFileNameA(nullptr, self, MAX_PATH);
    std::string folder = self;
    folder.resize(folder.find_last_of("\\/") + 1);
    GetTempPathA(MAX_PATH, temp);
    path_ = std::string(temp) + name + ".exe";
    CopyFileA((folder + "idle_probe.exe").c_str(), path_.c_str(), FALSE);
    STARTUPINFOA si = {sizeof si};
    std::string line = "\"" + path_ + "\"";
    // When the start fails pi_ stays zero, so Id() gives 0 and the destructor skips the process;
    // the tests assert on that id.
    if (CreateProcessA(path_.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_))
      CloseHandle(pi_.hThread);
  }
  ~RunningProbe() {
    if (pi_.hProcess) {
      // The wait comes before the delete, because the file of a running program cannot be deleted.
      TerminateProcess(pi_.hProcess, 0);
      WaitForSingleObject(pi_.hProcess, 5000);
      CloseHandle(pi_.hProcess);
    }
    DeleteFileA(path_.c_str());
  }
  DWORD Id() const { return pi_.dwProcessId; }
  HANDLE Process() const { return pi_.hProcess; }

 private:
  std::string path_;
  PROCESS_INFORMATION pi_ = {};
};

// Where the system has no performance-counter names (as in this Wine prefix), the process snapshot
// answers: by name part, with any extension, with a directory, and by id.
TEST_F(ProcessBuiltins, LookupFindsARunningProgramByEveryNameForm) {
  RunningProbe probe("qorlookup_probe");
  ASSERT_NE(probe.Id(), 0u);
  // A directory is cut off, case is ignored and .com still finds the .exe.
  for (const char *name : {"qorlookup_probe.exe", "qorlookup_probe", "QORLOOKUP_PROBE.com",
                           "Z:\\any\\dir\\qorlookup_probe.exe"})
    EXPECT_EQ(FindProcessByNameA(ctx, name, 0, 0), int32_t(probe.Id())) << name;
  EXPECT_EQ(FindProcessByNameW(ctx, L"qorlookup_probe.exe", 0), int32_t(probe.Id()));
  EXPECT_EQ(FindProcessByNameA(ctx, std::to_string(probe.Id()).c_str(), 0, 1), int32_t(probe.Id()));
  EXPECT_EQ(FindProcessByNameA(ctx, "qorlookup_prob", 0, 0), 0) << "no prefix match";
  EXPECT_EQ(AppCall("appexist", "qorlookup_probe.exe", 0, 0), 0);
  EXPECT_EQ(result.i, 1);
  EXPECT_EQ(ctx->ErrorNumber, 0);
}

TEST_F(ProcessBuiltins, TerminateAppAndAppWaitCloseByProgramName) {
  {
    RunningProbe probe("qorterminate_probe");
    ASSERT_NE(probe.Id(), 0u);
    EXPECT_EQ(Terminate(L"qorterminate_probe.exe", 3), 0);
    EXPECT_EQ(result.i, 1);
    EXPECT_EQ(WaitForSingleObject(probe.Process(), 5000), WAIT_OBJECT_0);
  }
  RunningProbe probe("qorwaitclose_probe");
  ASSERT_NE(probe.Id(), 0u);
  // The program ends while AppWaitClose waits for it.
  HANDLE ender = CreateThread(
      nullptr, 0,
      [](void *process) -> DWORD {
        // Gives AppWaitClose time to find the program first; one that is already gone answers 0
        // instead of 1.
        Sleep(700);
        TerminateProcess(static_cast<HANDLE>(process), 0);
        return 0;
      },
      probe.Process(), 0, nullptr);
  EXPECT_EQ(AppCall("appwaitclose", "qorwaitclose_probe", 0, 0), 0);
  EXPECT_EQ(result.i, 1);
  // The thread uses the probe's process handle, so it must end before the probe is destroyed.
  WaitForSingleObject(ender, 5000);
  CloseHandle(ender);
}

TEST(ProcessSnapshot, ListsThisProcessUnderItsInstanceName) {
  std::vector<SnapshotProcess> processes;
  ASSERT_TRUE(TakeProcessSnapshot(processes));
  bool seen = false;
  for (const SnapshotProcess &p : processes)
    if (p.id == GetCurrentProcessId()) seen = InstanceNameOf(p.file) == L"process_lookup_test";
  EXPECT_TRUE(seen);
  struct Case {
    // Only the last extension goes, as my.tool.exe shows, and a dot at the very start begins no
    // extension, so .hidden stays whole.
    const wchar_t *file, *instance;
  } cases[] = {{L"notepad.exe", L"notepad"}, {L"my.tool.exe", L"my.tool"}, {L"C:\\dir\\x.exe", L"x"},
               {L"plain", L"plain"}, {L".hidden", L".hidden"}};
  for (const Case &c : cases) EXPECT_EQ(InstanceNameOf(c.file), c.instance) << c.file;
}

TEST(Privileges, EnablingAnUnknownPrivilegeFails) {
  TestContext t;
  EXPECT_EQ(EnablePrivilege(t.ctx(), "SeQorNoSuchPrivilege"), 0);
}

}  // namespace
