// Process lookup, AppExist and AppWaitClose, and TerminateApp by every name-type.
#include "builtins/system/process_lookup.h"
#include "builtins/system/run_family.h"
#include "engine/error_handling.h"
#include "tests/unit/builtin_call_cells.h"
#include <cstdio>

namespace {

constexpr UINT CLOSE_BY_SYSCOMMAND = 0x540, CLOSE_BY_USER_MESSAGE = WM_USER + 24;
UINT g_seen = 0;

LRESULT CALLBACK ClosingProbe(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  if ((m == WM_SYSCOMMAND && wp == CLOSE_BY_SYSCOMMAND) || m == CLOSE_BY_USER_MESSAGE) {
    g_seen = m;
    DestroyWindow(w);
    return 0;
  }
  return DefWindowProcA(w, m, wp, lp);
}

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
  EXPECT_EQ(Terminate(WindowIdOf(probe), 4), ERR_TERMINATEAPP_NAME_TYPE);
  EXPECT_EQ(Terminate(WindowIdOf(probe), -1), ERR_TERMINATEAPP_NAME_TYPE);
  DestroyWindow(probe);
  EXPECT_EQ(Terminate(L"qor_never_running.exe", 3), 0);
  EXPECT_EQ(result.i, 0);
}

TEST_F(ProcessBuiltins, TerminateAppOfTheScriptsOwnWindowEndsTheScript) {
  HWND probe = MakeProbeWindow("QorTerminateProbe", ClosingProbe);
  ctx->ScriptWindow = probe;
  EXPECT_EQ(Terminate(L"", 0), CODE_EXIT_RUN);
  EXPECT_EQ(result.i, 1);
  EXPECT_TRUE(IsWindow(probe)) << "no message is sent";
  ctx->ScriptWindow = nullptr;
  DestroyWindow(probe);
}

TEST_F(ProcessBuiltins, TerminateAppSendsEachNameTypeItsMessage) {
  struct Case {
    int32_t type;
    UINT message;
  } cases[] = {{0, WM_SYSCOMMAND}, {1, CLOSE_BY_USER_MESSAGE}};
  for (const Case &c : cases) {
    HWND probe = MakeProbeWindow("QorTerminateProbe", ClosingProbe);
    g_seen = 0;
    EXPECT_EQ(Terminate(WindowIdOf(probe), c.type), 0) << c.type;
    EXPECT_EQ(g_seen, c.message) << c.type;
    EXPECT_EQ(result.i, 1) << "the window is gone";
    EXPECT_FALSE(IsWindow(probe));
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
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
  struct Search {
    DWORD pid;
    HWND found;
  } s{pid, nullptr};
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

TEST(Privileges, EnablingAnUnknownPrivilegeFails) {
  TestContext t;
  EXPECT_EQ(EnablePrivilege(t.ctx(), "SeQorNoSuchPrivilege"), 0);
}

}  // namespace
