/*
 * Starts programs and works out what to start: registered paths, open commands of file types,
 * expanded command templates and shortcut contents. RunCommandAndWait and RunShortcutFile both
 * lead to StartProgramAndWait, which prepares the startup data, calls StartProcess and hands the
 * new handles to FinishStartedProcess for waiting and closing. StartProcess takes one of three
 * routes: other credentials, the impersonated user, or a plain start. The text type is a template
 * parameter, with ProcessText supplying the matching system calls, and the macro at the end
 * creates the char and wchar_t forms.
 */
#include "builtins/system/process_start.h"
#include "engine/error_numbers.h"
#include "builtins/system/process_text.h"
#include "dialogs/dialogs.h"
#include "engine/message_pump.h"
#include <objidl.h>

namespace {

using LogonStart = BOOL(WINAPI *)(LPCWSTR, LPCWSTR, LPCWSTR, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR,
                                  LPSTARTUPINFOW, LPPROCESS_INFORMATION);

// The entry is looked up once, and a null result is kept as well. The library is not freed, so the
// pointer stays valid.
LogonStart LogonStartEntry() {
  static LogonStart entry = reinterpret_cast<LogonStart>(
      reinterpret_cast<void *>(GetProcAddress(LoadLibraryA("advapi32.dll"), "CreateProcessWithLogonW")));
  return entry;
}

// The start under other credentials, with its retries for a local account.
template <class Ch>
BOOL StartWithLogon(const Ch *application, Ch *commandLine, DWORD flags, void *environment, const Ch *directory,
                    const typename ProcessText<Ch>::StartupInfo *si, PROCESS_INFORMATION *info, const Ch *user,
                    const Ch *domain, const Ch *password, int32_t logonFlags) {
  using P = ProcessText<Ch>;
  LogonStart start = LogonStartEntry();
  if (!start) {
    // Callers read GetLastError after a FALSE, so a missing entry point must leave an error code
    // too.
    SetLastError(ERROR_PROC_NOT_FOUND);
    return FALSE;
  }
  STARTUPINFOW wsi = {};
  wsi.cb = sizeof wsi;
  wsi.dwFlags = si->dwFlags;
  wsi.wShowWindow = si->wShowWindow;
  wsi.dwX = si->dwX, wsi.dwY = si->dwY, wsi.dwXSize = si->dwXSize, wsi.dwYSize = si->dwYSize;
  // The system offers this start for wide text only, so the texts are converted whatever Ch is.
  std::wstring wUser = P::Wide(user), wDomain = P::Wide(domain), wPassword = P::Wide(password);
  std::wstring wApp = P::Wide(application), wCommand = P::Wide(commandLine), wDir = P::Wide(directory);
  auto attempt = [&](const wchar_t *dom, const wchar_t *pwd) {
    std::wstring command = wCommand;   // the logon start may write into it
    // The null tests look at the caller's pointers, because a converted string can no longer tell
    // null from empty.
    return start(wUser.c_str(), dom, pwd, DWORD(logonFlags), application ? wApp.c_str() : nullptr,
                 commandLine ? command.data() : nullptr, flags, environment, directory ? wDir.c_str() : nullptr,
                 &wsi, info);
  };
  const wchar_t *dom = domain ? wDomain.c_str() : nullptr;
  const wchar_t *pwd = password ? wPassword.c_str() : nullptr;
  if (attempt(dom, pwd)) return TRUE;
  // Kept because a retry overwrites the last error. If the retries fail too, the caller sees the
  // reason of the first attempt.
  DWORD first = GetLastError();
  // The domain "." stands for the local machine. When the logon fails with it, the computer's own
  // name is tried in its place.
  if ((first == ERROR_LOGON_FAILURE || first == ERROR_NO_LOGON_SERVERS) && wDomain == L".") {
    wchar_t computer[MAX_COMPUTERNAME_LENGTH + 1];
    DWORD n = MAX_COMPUTERNAME_LENGTH + 1;
    if (GetComputerNameW(computer, &n) && attempt(computer, pwd)) return TRUE;
    SetLastError(first);
    return FALSE;
  }
  // An empty password is tried once more as a null pointer.
  if (first == ERROR_LOGON_FAILURE && wPassword.empty()) {
    if (attempt(dom, nullptr)) return TRUE;
    SetLastError(first);
    return FALSE;
  }
  // The fall-back of logging the user on here after "access denied" needs the logon and desktop
  // services, which the library does not have yet: the start fails with that error.
  SetLastError(first);
  return FALSE;
}

// Cuts off a text that filled its buffer without a terminator. size must be at least 1; the buffer
// is returned so that the call can stand inside a condition.
template <class Ch>
Ch *Terminated(Ch *buffer, uint32_t size) {
  buffer[size - 1] = 0;
  return buffer;
}

// A registry text value of at most limit characters (terminator included) into out, which holds
// OPEN_COMMAND_CHARS: 1 with the value, a REG_EXPAND_SZ expanded; 0 when it is missing, not text,
// too long or empty.
template <class Ch>
int ReadTextValue(HKEY key, const Ch *name, Ch *out, uint32_t limit) {
  using P = ProcessText<Ch>;
  Ch raw[OPEN_COMMAND_CHARS];
  // raw has a fixed size, so a larger limit would let the query write past its end.
  if (limit > OPEN_COMMAND_CHARS) limit = OPEN_COMMAND_CHARS;
  DWORD type = 0, bytes = DWORD(limit * sizeof(Ch));
  // A value longer than the limit makes the query fail, and so counts as missing.
  if (P::QueryValue(key, name, &type, raw, &bytes) != ERROR_SUCCESS) return 0;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return 0;
  // Registry text may be stored with or without a terminator, so one is dropped if present and
  // added again below. With limit 5, "abcd" fits either way, while an unterminated "abcde" is
  // refused.
  size_t units = bytes / sizeof(Ch);
  if (units && raw[units - 1] == 0) --units;
  if (units >= limit) return 0;   // no room for the terminator
  raw[units] = 0;
  if (!raw[0]) return 0;
  if (type == REG_SZ) {
    memcpy(out, raw, (units + 1) * sizeof(Ch));
    return 1;
  }
  // The expansion gives the count with terminator, or the size needed when out is too small, hence
  // the upper test. The expanded text may exceed limit, but not OPEN_COMMAND_CHARS.
  DWORD n = P::Expand(raw, out, OPEN_COMMAND_CHARS);
  return n > 0 && n <= OPEN_COMMAND_CHARS && out[0];
}

}  // namespace

// startupInfo is untyped but must point to the structure that belongs to Ch. commandLine must be
// writable, as the system may change it during the start.
template <class Ch>
BOOL StartProcess(BDS *ctx, const Ch *application, Ch *commandLine, SECURITY_ATTRIBUTES *processAttributes,
                  SECURITY_ATTRIBUTES *threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                  void *environment, const Ch *directory, void *startupInfo, PROCESS_INFORMATION *info,
                  const Ch *user, const Ch *domain, const Ch *password, int32_t logonFlags) {
  using P = ProcessText<Ch>;
  auto *si = static_cast<typename P::StartupInfo *>(startupInfo);
  // The system rejects a start that asks for both a detached process and a new console.
  if (ctx->NewConsoleMode && !(creationFlags & DETACHED_PROCESS)) creationFlags |= CREATE_NEW_CONSOLE;
  // Credentials take precedence over an impersonation token. This route does not use the security
  // attributes or inheritHandles.
  if (logonFlags != NO_LOGON)
    return StartWithLogon(application, commandLine, creationFlags, environment, directory, si, info, user, domain,
                          password, logonFlags);
  if (ctx->ImpersonationToken) {
    // A copy, so that the change of desktop does not reach the caller's structure.
    typename P::StartupInfo copy = *si;
    if (ctx->ImpersonationOptions & 1) {
      copy.lpDesktop = P::DefaultDesktop();
      creationFlags |= CREATE_NEW_CONSOLE;
    } else {
      // Drops any desktop the caller had set.
      copy.lpDesktop = nullptr;
    }
    return P::StartAsUser(ctx->ImpersonationToken, application, commandLine, processAttributes,
                                  threadAttributes, inheritHandles, creationFlags, environment, directory, &copy,
                                  info);
  }
  return P::Start(application, commandLine, processAttributes, threadAttributes, inheritHandles,
                          creationFlags, environment, directory, si, info);
}

// Mode 0 gives the program's file, other modes the entry's Path value. The result is the length of
// the text in buffer, or 0 when there is no answer.
template <class Ch>
uint32_t AppPathsLookup(BDS *ctx, const Ch *program, Ch *buffer, uint32_t size, int mode) {
  using P = ProcessText<Ch>;
  if (!program) return 0;
  const Ch *name = PathFileName(program);
  const Ch *extension = PathExtension(program);
  // extension points behind the dot, hence the -1: in "edit.exe" it is at 5, so the name has 5 - 1
  // - 0 = 4 units.
  size_t nameUnits = extension ? size_t(extension - 1 - name) : P::Len(name);
  if (nameUnits == 0) return 0;
  const bool hasPath = name != program;

  static constexpr auto root = L<Ch>("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\");
  Ch keyName[321];
  P::Copy(ctx, keyName, root, 321);
  size_t base = P::Len(keyName);
  // Leaves room for the terminator, since memcpy does no check of its own.
  if (base + nameUnits >= 321) return 0;
  memcpy(keyName + base, name, nameUnits * sizeof(Ch));
  keyName[base + nameUnits] = 0;
  if (extension) {
    P::Append(ctx, keyName, L<Ch>("."), 321);
    P::Append(ctx, keyName, extension, 321);
  }
  P::Upper(keyName + base);
  HKEY key = nullptr;
  if (P::OpenKey(HKEY_LOCAL_MACHINE, keyName, &key) != ERROR_SUCCESS) {
    // A given extension must match exactly. Without one, "edit" is looked for as EDIT and then as
    // EDIT.EXE.
    if (extension) return 0;
    P::Append(ctx, keyName, L<Ch>(".EXE"), 321);
    if (P::OpenKey(HKEY_LOCAL_MACHINE, keyName, &key) != ERROR_SUCCESS) return 0;
  }
  Ch value[OPEN_COMMAND_CHARS], entryProgram[OPEN_COMMAND_CHARS];
  int found;
  if (mode == 0) {
    found = ReadTextValue<Ch>(key, nullptr, value, APP_PATH_CHARS);
  } else {
    found = ReadTextValue<Ch>(key, L<Ch>("Path"), value, APP_PATH_VALUE_CHARS);
    // The entry's Path belongs to the file the entry names, not to another of the same name.
    if (found && hasPath)
      found = ReadTextValue<Ch>(key, nullptr, entryProgram, APP_PATH_CHARS) &&
              SameProgram(ctx, program, entryProgram, static_cast<const Ch *>(L<Ch>(".EXE")));
  }
  RegCloseKey(key);
  if (!found) return 0;
  // A program given with its path is run from there; the entry only confirms it is registered.
  const Ch *answer = mode == 0 && hasPath ? program : value;
  uint32_t units = uint32_t(P::Len(answer));
  // A null buffer asks for the size: an answer of 20 characters gives 21, with the terminator. A
  // filled buffer gives the length without it, measured after the copy.
  if (!buffer) return units + 1;
  if (size == 0) return 0;
  P::Copy(ctx, buffer, answer, size);
  return uint32_t(P::Len(buffer));
}

// A program given with a path is compared as a full file path, one without by file name alone.
// That is why the same name in two directories counts as equal only in the second case.
template <class Ch>
int SameProgram(BDS *ctx, const Ch *program, const Ch *fullPath, const Ch *defaultExtension) {
  using P = ProcessText<Ch>;
  (void)ctx;
  if (PathFileName(program) != program) {
    Ch found[MAX_PATH], shortFound[MAX_PATH], shortFull[MAX_PATH];
    DWORD n = P::Search(program, defaultExtension, found, MAX_PATH);
    // A result of MAX_PATH or more means the buffer was too small, so found is unusable and the
    // given text is taken.
    const Ch *first = n && n < MAX_PATH ? found : program;
    // Both sides are turned into short names, so that a long and a short spelling of one path
    // compare equal. Where this fails, as for a missing file, the text is compared as it is.
    n = P::ShortPath(first, shortFound, MAX_PATH);
    if (n && n < MAX_PATH) first = shortFound;
    const Ch *second = fullPath;
    n = P::ShortPath(fullPath, shortFull, MAX_PATH);
    if (n && n < MAX_PATH) second = shortFull;
    return P::CompareNc(first, second) == 0;
  }
  // The 8 extra units take the default extension: "edit" with ".exe" becomes "edit.exe", which
  // equals the name part of "C:\Tools\edit.exe".
  Ch name[MAX_PATH + 8];
  P::Copy(ctx, name, program, MAX_PATH);
  if (!PathExtension(name)) P::Append(ctx, name, defaultExtension, MAX_PATH + 8);
  return P::CompareNc(name, PathFileName(fullPath)) == 0;
}

// Goes from the extension to its type and then to the command: ".txt" may name the type "txtfile",
// whose command is under "txtfile\shell\open\command".
template <class Ch>
int GetOpenCommand(BDS *ctx, const Ch *extension, Ch *buffer, uint32_t size) {
  using P = ProcessText<Ch>;
  if (!extension || !buffer || size == 0) return 0;
  static constexpr auto suffix = L<Ch>("\\shell\\open\\command");
  auto readDefault = [&](HKEY root, const Ch *path, Ch *out, uint32_t units) {
    HKEY key = nullptr;
    if (P::OpenKey(root, path, &key) != ERROR_SUCCESS) return 0;
    int ok = ReadTextValue<Ch>(key, nullptr, out, units);
    RegCloseKey(key);
    return ok;
  };
  Ch type[OPEN_COMMAND_CHARS];
  // The type name may take 200 bytes, which is 200 char or 100 wchar_t units. An extension without
  // a type ends the search here, before its own command is tried.
  if (!readDefault(HKEY_CLASSES_ROOT, extension, type, 200 / sizeof(Ch))) return 0;
  Ch path[OPEN_COMMAND_CHARS], command[OPEN_COMMAND_CHARS];
  // The type's command comes first; the one directly under the extension is used only when the
  // type has none.
  for (const Ch *owner : {static_cast<const Ch *>(type), extension}) {
    P::Copy(ctx, path, owner, OPEN_COMMAND_CHARS);
    P::Append(ctx, path, suffix, OPEN_COMMAND_CHARS);
    if (readDefault(HKEY_CLASSES_ROOT, path, command, OPEN_COMMAND_CHARS)) {
      P::Copy(ctx, buffer, command, size);
      return 1;
    }
  }
  return 0;
}

// With the file a.txt and the parameters "x y z", the pattern "edit %1 %2 %*" gives "edit a.txt x
// y z": %2 takes x, and %* the rest after it. Text that does not fit is cut off at a whole
// character.
template <class Ch>
void ExpandCommandTemplate(BDS *ctx, const Ch *pattern, const Ch *file, const Ch *parameters, Ch *output,
                           uint32_t size) {
  using P = ProcessText<Ch>;
  if (!output || size == 0) return;
  output[0] = 0;
  if (!pattern || !*pattern) return;
  if (!file) file = EmptyText<Ch>();
  if (!parameters) parameters = EmptyText<Ch>();

  // Tokens %2 to %9: start and end of each in the parameter text.
  const Ch *tokenStart[8], *tokenEnd[8];
  int tokens = 0;
  const Ch *p = parameters;
  while (tokens < 8) {
    while (*p == ' ') ++p;
    if (!*p) break;
    tokenStart[tokens] = p;
    bool quoted = false;
    // Spaces inside quotes do not end a token, and the quotes stay part of it: "a b" c gives two
    // tokens.
    while (*p && (quoted || *p != ' ')) {
      if (*p == '"') quoted = !quoted;
      p = NextChar(p);
    }
    tokenEnd[tokens++] = p;
  }

  size_t used = 0;
  bool full = false;
  // Appends whole characters while they fit.
  auto put = [&](const Ch *from, const Ch *to) {
    while (!full && from < to && *from) {
      const Ch *next = NextChar(from);
      size_t n = size_t(next - from);
      // One unit stays free for the terminator: with size 4, three single-unit characters fit.
      // Once full is set nothing more is added, so a later, shorter piece cannot follow a gap.
      if (used + n >= size) {
        full = true;
        break;
      }
      memcpy(output + used, from, n * sizeof(Ch));
      used += n;
      from = next;
    }
  };
  auto putAll = [&](const Ch *text) { put(text, text + P::Len(text)); };

  int lastNumber = 0;   // 0 before any numbered reference, -1 after %* or %9
  for (const Ch *t = pattern; *t && !full;) {
    if (*t != '%') {
      const Ch *next = NextChar(t);
      put(t, next);
      t = next;
      continue;
    }
    // A percent sign at the very end gives c = 0 and reaches the last branch, which steps by one
    // and so stays inside the pattern.
    Ch c = t[1];
    if (c == '%') {
      putAll(L<Ch>("%"));
      t += 2;
    } else if (c == '1') {
      putAll(file);
      lastNumber = 1;
      t += 2;
    } else if (c >= '2' && c <= '9') {
      int n = c - '0';
      // %2 is token 0. A reference to a token that is not there adds nothing.
      if (n - 2 < tokens) put(tokenStart[n - 2], tokenEnd[n - 2]);
      // %9 takes the last token that is recorded, so no start is known for a %* after it.
      lastNumber = n < 9 ? n : -1;
      t += 2;
    } else if (c == '*') {
      // Copies from a token's start to the end of the parameters, keeping their spacing and
      // anything beyond the eighth token. After %1 that is token 0, so all parameters; before any
      // numbered reference %* adds nothing.
      if (lastNumber > 0 && lastNumber - 1 < tokens) putAll(tokenStart[lastNumber - 1]);
      lastNumber = -1;
      t += 2;
    } else {
      // A lone percent sign; the character after it is copied as any other.
      putAll(L<Ch>("%"));
      t += 1;
    }
  }
  output[used] = 0;
}

// Answers -1 when the shortcut cannot be read or has no target path, 0 when the program started,
// and otherwise the error code of the start.
template <class Ch>
int32_t RunShortcutFile(BDS *ctx, const Ch *shortcut, const Ch *parameters, const Ch *directory, int wait,
                        DWORD *processId, Ch *commandOut, uint32_t commandSize) {
  using P = ProcessText<Ch>;
  if (commandOut && commandSize) commandOut[0] = 0;
  HRESULT init = CoInitialize(nullptr);
  int32_t result = -1;
  typename P::ShellLink *link = nullptr;
  IPersistFile *file = nullptr;
  // The steps run in order and stop at the first failure. Both pointers begin as null, so the
  // cleanup below can tell what was obtained.
  if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, P::ShellLinkId(),
                                 reinterpret_cast<void **>(&link))) &&
      SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file))) &&
      SUCCEEDED(file->Load(P::Wide(shortcut).c_str(), STGM_READ))) {
    Ch target[SHORTCUT_TEXT_CHARS] = {}, arguments[SHORTCUT_TEXT_CHARS] = {}, folder[SHORTCUT_TEXT_CHARS] = {};
    int show = SW_SHOWNORMAL;
    if (SUCCEEDED(link->GetPath(target, SHORTCUT_TEXT_CHARS, nullptr, 0)) && Terminated(target, SHORTCUT_TEXT_CHARS)[0]) {
      if (FAILED(link->GetArguments(arguments, SHORTCUT_TEXT_CHARS))) arguments[0] = 0;
      if (FAILED(link->GetWorkingDirectory(folder, SHORTCUT_TEXT_CHARS))) folder[0] = 0;
      if (FAILED(link->GetShowCmd(&show))) show = SW_SHOWNORMAL;
      Terminated(arguments, SHORTCUT_TEXT_CHARS);
      Terminated(folder, SHORTCUT_TEXT_CHARS);
      // The shortcut's own arguments replace the caller's rather than joining them; the working
      // folder below follows the same rule.
      const Ch *args = arguments[0] ? arguments : parameters;
      std::basic_string<Ch> command = target;
      if (args && *args) {
        command += Ch(' ');
        command += args;
      }
      // Filled before the start, so the caller has the command even when the start fails.
      if (commandOut && commandSize) P::Copy(ctx, commandOut, command.c_str(), commandSize);
      const Ch *dir = folder[0] ? folder : directory;
      result = int32_t(StartProgramAndWait(ctx, command.c_str(), dir, show, wait, processId));
    }
  }
  if (file) file->Release();
  if (link) link->Release();
  // Each successful CoInitialize needs its counterpart, also when COM was already initialized on
  // this thread. A failed one must not be balanced.
  if (SUCCEEDED(init)) CoUninitialize();
  return result;
}

template <class Ch>
DWORD StartProgramAndWait(BDS *ctx, const Ch *commandLine, const Ch *directory, int show, int wait,
                          DWORD *processId) {
  using P = ProcessText<Ch>;
  // Set before anything can fail, so a run that does not start, or is not waited for, leaves no
  // exit code of an earlier one.
  ctx->RunExitCode = RUN_EXIT_UNKNOWN;
  if (ctx->Sounds && show != SW_HIDE) PlaySystemSound(ctx, "StartProgram");
  typename P::StartupInfo si = {};
  si.cb = sizeof si;
  si.dwFlags = RUN_STARTUP_FLAGS;
  si.wShowWindow = WORD(show);
  // Null means the current directory, whereas an empty directory text would make the start fail.
  if (directory && !*directory) directory = nullptr;
  // A private copy, because the start needs writable text and commandLine is const.
  std::basic_string<Ch> command = commandLine ? commandLine : EmptyText<Ch>();
  PROCESS_INFORMATION pi = {};
  if (!StartProcess<Ch>(ctx, nullptr, command.data(), nullptr, nullptr, FALSE, ctx->CreationFlags, nullptr, directory,
                        &si, &pi, nullptr, nullptr, nullptr, NO_LOGON))
    return GetLastError();
  if (processId) *processId = pi.dwProcessId;
  // The handles pass to this call, which closes them, so they must not be used afterwards.
  FinishStartedProcess(ctx, pi.hProcess, pi.hThread, wait);
  return 0;
}

// 100 says that the program started, whatever its exit code; that one is in RunExitCode after a
// wait.
template <class Ch>
int32_t RunCommandAndWait(BDS *ctx, const Ch *commandLine, int show, int wait) {
  if (StartProgramAndWait<Ch>(ctx, commandLine, nullptr, show, wait, nullptr) == 0) return 100;
  ctx->ErrorNumber = ERR_RUN_FAILED;
  return 0;
}

// Takes over both handles and closes them. Closing does not end the process, which runs on if it
// was not waited for.
void FinishStartedProcess(BDS *ctx, HANDLE process, HANDLE thread, int wait) {
  if (process && ctx->InputIdleTimeout > 0) WaitForInputIdle(process, DWORD(ctx->InputIdleTimeout));
  if (wait && process) {
    // Bounded waits, so that a Ctrl+Break is seen even when no message arrives.
    const DWORD slice = 250;
    DWORD r = MsgWaitForMultipleObjects(1, &process, FALSE, slice, QS_ALLINPUT);
    // A timeout and a waiting message both enter the loop. WAIT_FAILED must leave it, or a bad
    // handle would loop until TerminateFlag is set.
    while (r != WAIT_OBJECT_0 && r != WAIT_FAILED) {
      PumpMessages(ctx);
      if (ctx->TerminateFlag) break;
      // Keeps a steady stream of messages from turning the loop into a busy one.
      Sleep(20);
      r = MsgWaitForMultipleObjects(1, &process, FALSE, slice, QS_ALLINPUT);
    }
    DWORD code = STILL_ACTIVE;
    // After a break by TerminateFlag the process may still run, and the code stored is then
    // STILL_ACTIVE.
    if (GetExitCodeProcess(process, &code)) ctx->RunExitCode = code;
  }
  if (thread) CloseHandle(thread);
  if (process) CloseHandle(process);
}

// The template bodies are in this source file, so other sources can link only to the forms listed
// here. A changed signature or a new shared template needs its line here as well.
#define QOR_PROCESS_START_FORMS(Ch)                                                                              \
  template BOOL StartProcess<Ch>(BDS *, const Ch *, Ch *, SECURITY_ATTRIBUTES *, SECURITY_ATTRIBUTES *, BOOL,     \
                                 DWORD, void *, const Ch *, void *, PROCESS_INFORMATION *, const Ch *, const Ch *, \
                                 const Ch *, int32_t);                                                             \
  template uint32_t AppPathsLookup<Ch>(BDS *, const Ch *, Ch *, uint32_t, int);                                   \
  template int SameProgram<Ch>(BDS *, const Ch *, const Ch *, const Ch *);                                        \
  template int GetOpenCommand<Ch>(BDS *, const Ch *, Ch *, uint32_t);                                             \
  template void ExpandCommandTemplate<Ch>(BDS *, const Ch *, const Ch *, const Ch *, Ch *, uint32_t);             \
  template int32_t RunShortcutFile<Ch>(BDS *, const Ch *, const Ch *, const Ch *, int, DWORD *, Ch *, uint32_t);  \
  template DWORD StartProgramAndWait<Ch>(BDS *, const Ch *, const Ch *, int, int, DWORD *);                      \
  template int32_t RunCommandAndWait<Ch>(BDS *, const Ch *, int, int);
QOR_PROCESS_START_FORMS(char)
QOR_PROCESS_START_FORMS(wchar_t)
