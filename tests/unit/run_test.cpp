// The Run family and the process-start workers: codes, waits and exit codes, the chain of attempts
// (App Paths, quoted, file type, shortcut), failure reports and the command-template expansion.
#include "builtins/system/process_start.h"
#include "builtins/system/run_family.h"
#include "tests/unit/builtin_call_cells.h"
#include <objidl.h>
#include <tlhelp32.h>
#include <shlobj.h>
#include <fstream>

namespace {

// The full path of the system's own cmd.exe, used where a test needs a real executable file to
// copy, register or link to, not just a name to search for.
std::wstring SystemCmd() {
  wchar_t dir[MAX_PATH];
  GetSystemDirectoryW(dir, MAX_PATH);
  return std::wstring(dir) + L"\\cmd.exe";
}

// Cuts each wide character down to one char, so the text survives only if it is plain ASCII.
std::string Narrow(const std::wstring &w) {
  std::string s;
  for (wchar_t c : w) s.push_back(char(c));
  return s;
}

std::wstring EnvPath() {
  // 32768 characters hold the longest value Windows allows for a variable, with its terminator. A
  // missing PATH gives n = 0 and so an empty string.
  wchar_t buf[32768];
  DWORD n = GetEnvironmentVariableW(L"PATH", buf, 32768);
  return std::wstring(buf, n);
}

// A registry tree made for one test and removed afterwards.
struct RegTree {
  HKEY root;
  std::wstring path;
  RegTree(HKEY r, std::wstring p) : root(r), path(std::move(p)) {}
  // Deletes the key with everything below it when the test's scope ends, also when an ASSERT
  // leaves the test early. The path must therefore name a key that belongs to the test alone.
  ~RegTree() { RegDeleteTreeW(root, path.c_str()); }
  // An empty sub writes to the tree's own key, and a null name sets that key's default value. The
  // key is created on first use, so a RegTree that was never Set leaves the registry as it was.
  // Writing under HKEY_LOCAL_MACHINE normally needs elevated rights.
  void Set(const std::wstring &sub, const wchar_t *name, const std::wstring &value, DWORD type = REG_SZ) {
    HKEY key;
    std::wstring full = sub.empty() ? path : path + L"\\" + sub;
    // A failed ASSERT here returns from Set only; the calling test goes on without the value.
    ASSERT_EQ(RegCreateKeyExW(root, full.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr), ERROR_SUCCESS);
    // The size is in bytes and counts the terminating null, as the registry expects for string
    // types.
    RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE *>(value.c_str()),
                   DWORD((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
  }
};

class RunBuiltins : public BuiltinCallTest {
 protected:
  void SetUp() override {
    BuiltinCallTest::SetUp();
    // Tests that need the error number without the explanatory text switch to ERRORMODE_OFF
    // themselves.
    ctx->ErrorMode = ERRORMODE_CANCEL;
    ctx->InputIdleTimeout = 0;
    ctx->Sounds = 0;
  }
  // RunShell(program, parameters, directory, display, wait): the answer, -1 on an error.
  int32_t RunShell(const std::wstring &program, const std::wstring &parameters, int32_t display, int32_t wait,
                   const std::wstring &directory = L"") {
    Wide(1, program);
    Wide(2, parameters);
    // The directory is the builtin's third argument, though it comes last in this helper so that
    // it can default to empty.
    Wide(3, directory);
    Int(4, display);
    Int(5, wait);
    // Call returns the error number, zero for success. The -1 hides which error it was, so tests
    // look in ctx->ErrorNumber for it.
    return Call("runshell", 5) ? -1 : result.i;
  }
  int32_t Simple(const char *name, const std::wstring &program, const std::wstring &parameters) {
    Wide(1, program);
    Wide(2, parameters);
    return Call(name, 2) ? -1 : result.i;
  }
};

TEST_F(RunBuiltins, WaitCodesGiveOneTheProcessIdOrTheExitCode) {
  EXPECT_EQ(RunShell(L"cmd.exe", L"/c exit 5", RUN_HIDDEN, RUN_GETEXITCODE), 5);
  EXPECT_EQ(ctx->RunExitCode, 5u);

  // The plain waiting form answers 1 for a successful start, even though the program ended with 3.
  // The exit code is found only in ctx->RunExitCode.
  EXPECT_EQ(Simple("runhidewait", L"cmd.exe", L"/c exit 3"), 1);
  EXPECT_EQ(ctx->RunExitCode, 3u);

  int32_t id = RunShell(L"cmd.exe", L"/c exit 0", RUN_HIDDEN, RUN_GETPROCID);
  // An answer above 1 tells a process id from the plain success answer.
  EXPECT_GT(id, 1);
  // The 3 left by the run before must be gone: a start without a wait overwrites the old exit code
  // with the unknown mark.
  EXPECT_EQ(ctx->RunExitCode, RUN_EXIT_UNKNOWN) << "no wait, no exit code";
  // The short-lived program may already be gone, in which case the open fails and there is nothing
  // to wait for.
  HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, DWORD(id));
  if (p) {
    WaitForSingleObject(p, 10000);
    CloseHandle(p);
  }

  EXPECT_EQ(RunShell(L"cmd.exe", L"/c exit 4", RUN_HIDDEN, RUN_NOWAIT), 1);
  EXPECT_EQ(ctx->RunExitCode, RUN_EXIT_UNKNOWN);
}

// Children of this process by module name, ended; how many there were.
int EndChildren(const wchar_t *module) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e = {};
  // Process32FirstW refuses the structure unless its size is filled in first.
  e.dwSize = sizeof e;
  int ended = 0;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) {
    // The parent check spares copies of the same program that the user or another process started.
    if (e.th32ParentProcessID != GetCurrentProcessId() || lstrcmpiW(e.szExeFile, module) != 0) continue;
    HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, e.th32ProcessID);
    if (!p) continue;
    TerminateProcess(p, 0);
    // TerminateProcess only begins the ending, so the wait lets the process really go before the
    // caller continues.
    WaitForSingleObject(p, 5000);
    CloseHandle(p);
    ++ended;
  }
  CloseHandle(snap);
  return ended;
}

// A timer callback has no parameter for user data, so the context to stop reaches it through this
// global. It must be set before the timer starts.
BDS *g_breakContext = nullptr;
void CALLBACK StopTheScript(HWND, UINT, UINT_PTR id, DWORD) {
  // A timer without a window is known by the id the system gave it, which arrives here as a
  // parameter. Killing it makes the callback a one-shot.
  KillTimer(nullptr, id);
  g_breakContext->TerminateFlag = 1;
}

TEST_F(RunBuiltins, WaitPumpsMessagesAndEndsWhenTheScriptStops) {
  // The timer only fires while the wait pumps messages.
  g_breakContext = ctx;
  // With no window, the timer's message goes to this thread's queue and the callback runs when
  // that message is dispatched. After about 300 ms it raises TerminateFlag, which must end the
  // wait although notepad is still open.
  SetTimer(nullptr, 0, 300, StopTheScript);
  DWORD start = GetTickCount();
  EXPECT_EQ(RunShell(L"notepad.exe", L"", RUN_NOACTIVATE, RUN_GETEXITCODE), int32_t(STILL_ACTIVE));
  // The unsigned difference stays right even if the tick count wraps to zero during the wait.
  EXPECT_LT(GetTickCount() - start, 10000u);
  EXPECT_EQ(ctx->RunExitCode, DWORD(STILL_ACTIVE)) << "left while the program still ran";
  // Ends the notepad left open and also proves that exactly one was started.
  EXPECT_EQ(EndChildren(L"notepad.exe"), 1);
  // The flag is cleared so that the context is no longer marked as stopped after this test.
  ctx->TerminateFlag = 0;
}

TEST_F(RunBuiltins, LaunchServiceAnswersOneHundredOrFails) {
  // The 100 means the program was started and waited for, whatever its exit code: here it ended
  // with 11, which goes to ctx->RunExitCode. A failed start answers 0 and sets the error number.
  EXPECT_EQ(RunCommandAndWait<char>(ctx, "cmd.exe /c exit 11", SW_HIDE, 1), 100);
  EXPECT_EQ(ctx->RunExitCode, 11u);
  EXPECT_EQ(RunCommandAndWait<wchar_t>(ctx, L"Z:\\no\\such\\qor_program.exe", SW_HIDE, 1), 0);
  EXPECT_EQ(ctx->ErrorNumber, ERR_RUN_FAILED);
}

TEST_F(RunBuiltins, EnvironAndSimpleFormsRunTheProgram) {
  Wide(1, L"cmd.exe");
  Wide(2, L"/c exit 6");
  // This form takes no directory, so display and wait move up to arguments 3 and 4.
  Int(3, RUN_HIDDEN);
  Int(4, RUN_GETEXITCODE);
  EXPECT_EQ(Call("runenviron", 4), 0);
  EXPECT_EQ(result.i, 6);
  for (const char *name : {"runwait", "runiconwait", "runzoomwait"}) {
    EXPECT_EQ(Simple(name, L"cmd.exe", L"/c exit 2"), 1) << name;
    EXPECT_EQ(ctx->RunExitCode, 2u) << name;
  }
}

TEST_F(RunBuiltins, BadCodesStopBeforeAnyStart) {
  // The last row has both codes wrong and expects the wait error, which fixes the order of the
  // checks: wait first, then display. The first row shows that display 0 alone is refused.
  struct Case {
    int32_t display, wait;
    uint16_t error;
  } cases[] = {{0, RUN_WAIT, ERR_RUN_BAD_DISPLAY}, {5, RUN_WAIT, ERR_RUN_BAD_DISPLAY},
               {-2, RUN_NOWAIT, ERR_RUN_BAD_DISPLAY}, {RUN_NORMAL, 32, ERR_RUN_BAD_WAIT},
               {RUN_NORMAL, 37, ERR_RUN_BAD_WAIT}, {0, 0, ERR_RUN_BAD_WAIT}};
  for (const Case &c : cases) {
    // The 7 is a marker. A start would replace it with an exit code or the unknown mark, so
    // finding it unchanged shows that nothing was launched.
    ctx->RunExitCode = 7;
    Wide(1, L"cmd.exe");
    Wide(2, L"/c exit 1");
    Wide(3, L"");
    Int(4, c.display);
    Int(5, c.wait);
    EXPECT_EQ(Call("runshell", 5), c.error) << c.display << " " << c.wait;
    EXPECT_EQ(ctx->RunExitCode, 7u) << "the checks come first";
  }
}

TEST_F(RunBuiltins, PrintIgnoresItsWaitButNotItsDisplay) {
  Ansi(1, "Z:\\no\\such\\file.txt");
  Ansi(2, "");
  // Argument 3 is the display code, and 5 is one of the refused values; argument 4 is the wait
  // code, 99. Getting the display error although both are odd shows that the wait code is not
  // checked.
  Int(3, 5);
  Int(4, 99);
  EXPECT_EQ(Call("print", 4), ERR_RUN_BAD_DISPLAY);
  Int(3, RUN_HIDDEN);
  // The display is valid now while the wait is still 99, so the call gets as far as the missing
  // file and fails there. The test accepts either the general failure or a number from 1900 to
  // 1932.
  uint16_t error = Call("print", 4);
  EXPECT_NE(error, ERR_RUN_BAD_WAIT);
  EXPECT_TRUE(error == ERR_RUN_FAILED || (error >= 1900 && error <= 1932)) << error;
  EXPECT_EQ(result.i, 0);
}

TEST_F(RunBuiltins, FailureReportsTheSystemTextUnlessErrorsAreOff) {
  EXPECT_EQ(Simple("run", L"Z:\\no\\such\\qor_program.exe", L"-x"), -1);
  EXPECT_EQ(ctx->ErrorNumber, ERR_RUN_FAILED);
  std::string info = MoreErrorInfo();
  // Searching backwards from position 0 can match only at the start, so this is a test for the
  // prefix.
  EXPECT_EQ(info.rfind("WinExec Error:\n\n    ", 0), 0u) << info;
  EXPECT_GT(info.size(), strlen("WinExec Error:\n\n    ")) << "the system's explanation follows";
  // Line breaks in the report must be bare newlines, without carriage returns.
  EXPECT_EQ(info.find('\r'), std::string::npos);

  // Drops the text of the first failure. Otherwise the empty text expected at the end could not be
  // told from a leftover.
  FreeMoreErrorInfo(ctx);
  ctx->ErrorMode = ERRORMODE_OFF;
  EXPECT_EQ(Simple("run", L"Z:\\no\\such\\qor_program.exe", L""), -1);
  EXPECT_EQ(ctx->ErrorNumber, ERR_RUN_FAILED);
  EXPECT_EQ(MoreErrorInfo(), "");
}

TEST_F(RunBuiltins, ProgramPathsWithBlanksAreQuotedAndQuotedOnesKept) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // GetTempPathW ends its answer with a backslash, so the name is added directly.
  std::wstring dir = std::wstring(temp) + L"qor run test";
  CreateDirectoryW(dir.c_str(), nullptr);
  std::wstring copy = dir + L"\\my cmd.exe";
  ASSERT_TRUE(CopyFileW(SystemCmd().c_str(), copy.c_str(), FALSE));
  // The path has blanks in both the folder and the file name. It works bare, and the next call
  // shows that quotes already present are not doubled.
  EXPECT_EQ(RunShell(copy, L"/c exit 9", RUN_HIDDEN, RUN_GETEXITCODE), 9);
  EXPECT_EQ(RunShell(L"\"" + copy + L"\"", L"/c exit 8", RUN_HIDDEN, RUN_GETEXITCODE), 8);
  // The directory argument becomes the program's current directory.
  EXPECT_EQ(RunShell(L"cmd.exe", L"/c if exist \"my cmd.exe\" exit 12", RUN_HIDDEN, RUN_GETEXITCODE, dir), 12);
  DeleteFileW(copy.c_str());
  // RemoveDirectoryW takes only an empty folder, so the copy is deleted first.
  RemoveDirectoryW(dir.c_str());
}

TEST_F(RunBuiltins, DataFileStartsThroughItsTypesOpenCommand) {
  RegTree ext(HKEY_CLASSES_ROOT, L".qorruntest");
  RegTree type(HKEY_CLASSES_ROOT, L"QorRunTest.File");
  ext.Set(L"", nullptr, L"QorRunTest.File");
  // With the parameters "14 ignored", %2 becomes 14 and %1 the data file, giving /c exit 14 & rem
  // "file". The word "ignored" is dropped because the template has no place for it.
  type.Set(L"shell\\open\\command", nullptr, L"\"" + SystemCmd() + L"\" /c exit %2 & rem \"%1\"");
  std::string file = TempFileName("qrt") + ".qorruntest";
  // The temporary stream closes at the end of this statement, so the file is complete and unlocked
  // before it is started.
  std::ofstream(file) << "data";
  std::wstring wfile(file.begin(), file.end());
  EXPECT_EQ(RunShell(wfile, L"14 ignored", RUN_HIDDEN, RUN_GETEXITCODE), 14);
  DeleteFileA(file.c_str());
}

TEST_F(RunBuiltins, NameOfAShortcutOnThePathStartsItsTarget) {
  wchar_t cwd[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, cwd);
  // The link lies in the current directory, where the bare name without its .lnk extension must
  // find it.
  std::wstring link = std::wstring(cwd) + L"\\qorrunlink.lnk";
  CoInitialize(nullptr);
  IShellLinkW *sl = nullptr;
  IPersistFile *pf = nullptr;
  ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                         reinterpret_cast<void **>(&sl))));
  sl->SetPath(SystemCmd().c_str());
  ASSERT_TRUE(SUCCEEDED(sl->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&pf))));
  ASSERT_TRUE(SUCCEEDED(pf->Save(link.c_str(), TRUE)));
  pf->Release();
  sl->Release();
  // COM is closed only after both interfaces are released, since they must not be used or released
  // later.
  CoUninitialize();
  // A shortcut without arguments of its own passes the script's parameters on.
  EXPECT_EQ(RunShell(L"qorrunlink", L"/c exit 4", RUN_HIDDEN, RUN_GETEXITCODE), 4);
  EXPECT_EQ(RunShell(link, L"/c exit 6", RUN_HIDDEN, RUN_GETEXITCODE), 6);
  DeleteFileW(link.c_str());
}

TEST_F(RunBuiltins, AppPathsEntryRunsItsProgramWithItsPathFirst) {
  const std::wstring key = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\QORRUNAPP.EXE";
  RegTree entry(HKEY_LOCAL_MACHINE, key);
  entry.Set(L"", nullptr, SystemCmd());
  entry.Set(L"", L"Path", L"Z:\\qor\\app\\dir");
  std::string out = TempFileName("qpa");
  std::wstring wout(out.begin(), out.end());
  std::wstring before = EnvPath();
  // The child's cmd expands %PATH%, so the file records the PATH the program received, not the one
  // this process has afterwards. The name also lacks .exe, which the registered key carries.
  EXPECT_EQ(RunShell(L"qorrunapp", L"/c echo %PATH%> \"" + wout + L"\"", RUN_HIDDEN, RUN_GETEXITCODE), 0);
  // The entry's Path must stand in front, followed by a semicolon and then the rest.
  EXPECT_EQ(ReadFileBytes(out).rfind("Z:\\qor\\app\\dir;", 0), 0u) << ReadFileBytes(out);
  EXPECT_EQ(EnvPath(), before) << "PATH comes back";

  // A Path value of 200 characters or more counts as absent.
  entry.Set(L"", L"Path", L"Z:\\" + std::wstring(197, L'p'));
  EXPECT_EQ(RunShell(L"qorrunapp", L"/c echo %PATH%> \"" + wout + L"\"", RUN_HIDDEN, RUN_GETEXITCODE), 0);
  EXPECT_EQ(ReadFileBytes(out).find("ppppp"), std::string::npos);
  DeleteFileA(out.c_str());

  wchar_t found[APP_PATH_CHARS];
  EXPECT_GT(AppPathsLookup<wchar_t>(ctx, L"qorrunapp", found, APP_PATH_CHARS, 0), 0u);
  EXPECT_EQ(std::wstring(found), SystemCmd());
  // A null buffer of size 0 asks for the room needed, counted in characters with the terminator.
  EXPECT_EQ(AppPathsLookup<wchar_t>(ctx, L"qorrunapp", nullptr, 0, 0), SystemCmd().size() + 1);
  // Given with a path, the program itself is the answer; the entry's Path only for that file.
  EXPECT_GT(AppPathsLookup<char>(ctx, "Z:\\elsewhere\\qorrunapp.exe", reinterpret_cast<char *>(found), 200, 0), 0u);
  EXPECT_STREQ(reinterpret_cast<char *>(found), "Z:\\elsewhere\\qorrunapp.exe");
  // A short Path is put back so that the 0 below comes from the file being a different one, not
  // from the Path being too long.
  entry.Set(L"", L"Path", L"Z:\\qor\\app\\dir");
  EXPECT_EQ(AppPathsLookup<char>(ctx, "Z:\\elsewhere\\qorrunapp.exe", reinterpret_cast<char *>(found), 200, 1), 0u);
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::wstring copy = std::wstring(temp) + L"qorrunapp.exe";
  ASSERT_TRUE(CopyFileW(SystemCmd().c_str(), copy.c_str(), FALSE));
  // The entry now names the copy itself, so the full path given and the registered program are the
  // same file and the Path is handed out.
  entry.Set(L"", nullptr, copy);
  EXPECT_GT(AppPathsLookup<wchar_t>(ctx, copy.c_str(), found, APP_PATH_CHARS, 1), 0u) << "same file";
  EXPECT_EQ(std::wstring(found), L"Z:\\qor\\app\\dir");
  DeleteFileW(copy.c_str());
  EXPECT_EQ(AppPathsLookup<wchar_t>(ctx, L"qor_not_registered", found, APP_PATH_CHARS, 0), 0u);
}

TEST_F(RunBuiltins, ShellExecuteNeedsAProgram) {
  Ansi(1, "");
  Ansi(2, "");
  Ansi(3, "");
  Int(4, RUN_NORMAL);
  Ansi(5, "");
  EXPECT_EQ(Call("shellexecute", 5), ERR_SHELLEXECUTE_EMPTY);
  EXPECT_EQ(result.i, 0);
  Ansi(1, "Z:\\no\\such\\file.qornothing");
  // Unlike the Run forms, a failed start shows only in the answer 0; an empty program is the case
  // that raises an error.
  EXPECT_EQ(Call("shellexecute", 5), 0) << "a refusal sets no error";
  EXPECT_EQ(result.i, 0);
  Ansi(1, Narrow(SystemCmd()));
  Ansi(2, "/c exit 0");
  Int(4, RUN_HIDDEN);
  EXPECT_EQ(Call("shellexecute", 5), 0);
  // The 1 stands for a successful start.
  EXPECT_EQ(result.i, 1);
}

TEST_F(RunBuiltins, RunWithLogonOfAnUnknownUserFails) {
  Wide(1, L"cmd.exe");
  Wide(2, L"/c exit 0");
  Wide(3, L"");
  Int(4, RUN_HIDDEN);
  Int(5, RUN_WAIT);
  Wide(6, L"qor_no_such_user");
  Wide(7, L".");
  Wide(8, L"wrong");
  Int(9, 0);
  // Turning the errors off does not hide the failure: the call still returns its number and
  // answers 0.
  ctx->ErrorMode = ERRORMODE_OFF;
  EXPECT_EQ(Call("runwithlogon", 9), ERR_RUN_FAILED);
  EXPECT_EQ(result.i, 0);
}

// %1 is the file and %2 onwards are the parameters' words, so "%2" with "a b c" gives a. %* gives
// what follows the last numbered word used: "[%3] %*" with a "b c" d puts "b c" in the brackets
// and leaves d. It gives nothing before any numbered place or when used a second time. A number
// past the last word is empty, %% becomes one percent sign, and an unknown %x stays as written.
TEST(CommandTemplate, ExpandsFileParametersAndPercents) {
  struct Case {
    const char *pattern, *file, *parameters, *expected;
  } cases[] = {
      {"%1", "C:\\a b\\f.txt", "", "C:\\a b\\f.txt"},
      {"\"%1\"", "C:\\a b\\f.txt", "", "\"C:\\a b\\f.txt\""},
      {"%1 %2 %3", "f", "one two", "f one two"},
      {"[%3] %*", "f", "a \"b c\" d", "[\"b c\"] d"},
      {"%1 %*", "f", "  a   b ", "f a   b "},
      {"%2 %*", "f", "a b c", "a b c"},
      {"%* x", "f", "a b", " x"},
      {"%1 %* %*", "f", "a b", "f a b "},
      {"%9 %*", "f", "1 2 3 4 5 6 7 8 9", "8 "},
      {"%5.", "f", "a b", "."},
      {"100%% %x %", "f", "", "100% %x %"},
      {"", "f", "a", ""},
  };
  for (const Case &c : cases) {
    char out[200];
    ExpandCommandTemplate<char>(nullptr, c.pattern, c.file, c.parameters, out, sizeof out);
    EXPECT_STREQ(out, c.expected) << c.pattern << " / " << c.parameters;
    wchar_t wide[200];
    std::wstring p(c.pattern, c.pattern + strlen(c.pattern)), f(c.file, c.file + strlen(c.file)),
        a(c.parameters, c.parameters + strlen(c.parameters));
    // The size is a count of characters, so the wide call passes 200 and not sizeof, which would
    // be larger than the array.
    ExpandCommandTemplate<wchar_t>(nullptr, p.c_str(), f.c_str(), a.c_str(), wide, 200);
    EXPECT_EQ(Narrow(wide), c.expected) << c.pattern;
  }
  char small[6];
  ExpandCommandTemplate<char>(nullptr, "%1 and more", "file", "", small, sizeof small);
  // Six chars hold five characters and the terminator, so "file and more" ends after the blank.
  EXPECT_STREQ(small, "file ") << "cut at the output size";
}

TEST(OpenCommand, ReadsTheTypesCommandOrTheExtensionsOwn) {
  RegTree ext(HKEY_CLASSES_ROOT, L".qoropentest");
  RegTree type(HKEY_CLASSES_ROOT, L"QorOpenTest.File");
  wchar_t out[OPEN_COMMAND_CHARS];
  // Neither key exists yet, since a RegTree writes nothing until Set is called, so the answer is
  // 0.
  EXPECT_EQ(GetOpenCommand<wchar_t>(nullptr, L".qoropentest", out, OPEN_COMMAND_CHARS), 0);
  ext.Set(L"", nullptr, L"QorOpenTest.File");
  ext.Set(L"shell\\open\\command", nullptr, L"own.exe %1");
  // The extension names a type that has no command yet, so the command stored under the extension
  // itself is used.
  EXPECT_EQ(GetOpenCommand<wchar_t>(nullptr, L".qoropentest", out, OPEN_COMMAND_CHARS), 1);
  EXPECT_EQ(std::wstring(out), L"own.exe %1");
  type.Set(L"shell\\open\\command", nullptr, L"%SystemRoot%\\typed.exe \"%1\"", REG_EXPAND_SZ);
  char ansi[OPEN_COMMAND_CHARS];
  // Once the type has a command, it wins over the extension's own. Its REG_EXPAND_SZ value comes
  // back with %SystemRoot% replaced, while "%1" is left for the later template expansion.
  EXPECT_EQ(GetOpenCommand<char>(nullptr, ".qoropentest", ansi, OPEN_COMMAND_CHARS), 1);
  char root[MAX_PATH];
  GetEnvironmentVariableA("SystemRoot", root, MAX_PATH);
  EXPECT_EQ(std::string(ansi), std::string(root) + "\\typed.exe \"%1\"");
}

}  // namespace
