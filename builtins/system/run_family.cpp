/*
 * Starts programs by up to four successive attempts and turns the outcome into the script's
 * result, with one template for narrow and wide text. RunProgram checks the codes, allocates the
 * work area and hands it to RunCore, whose attempts go from the App Paths entry over the quoted
 * name and the file type's command to a shortcut. Errors are kept per attempt, since later
 * attempts and the failure report depend on them. The report must therefore come after Start and
 * before the work area is freed. Printing and ShellExecute skip this chain and hand the file to
 * the shell.
 */
#include "builtins/system/run_family.h"
#include "builtins/data/string_primitives.h"
#include "engine/error_numbers.h"
#include "builtins/system/process_start.h"
#include "builtins/system/process_text.h"
#include "dialogs/dialogs.h"
#include "engine/error_report.h"
#include "engine/keywords.h"
#include "engine/messages.h"
#include "engine/string_heap.h"

namespace {

constexpr uint32_t COMMAND_CHARS = 8193;
constexpr uint32_t DETAIL_CHARS = 8392;
constexpr uint32_t ENV_COMPARE_CHARS = 2049;
constexpr DWORD SYS_NOT_FOUND = ERROR_FILE_NOT_FOUND;         // 2
constexpr DWORD SYS_BAD_EXE = ERROR_BAD_EXE_FORMAT;           // 193
constexpr DWORD SYS_ELEVATION = 740;   // ERROR_ELEVATION_REQUIRED

// The values index ran_, error_ and the lines of RunWork, in the order in which Start tries them.
// ATTEMPTS is their count and must stay last.
enum Attempt { APP_PATHS, QUOTED, ASSOCIATION, SHORTCUT, ATTEMPTS };

// The work area of one call: the command being built and the command line of each attempt.
template <class Ch>
struct RunWork {
  // Launch writes the same text here and into line: this copy is handed to StartProcess as a
  // writable buffer, the other is kept for the failure report.
  Ch command[COMMAND_CHARS];
  Ch line[ATTEMPTS][COMMAND_CHARS];
  Ch detail[DETAIL_CHARS];
  // The attempts share this buffer and each overwrites it, so nothing in it may be relied on from
  // one attempt to the next.
  Ch entry[OPEN_COMMAND_CHARS];   // App Paths program, open command, associated program, shortcut file
  Ch arguments[COMMAND_CHARS];
};

// The two overloads give the templates one name for either character type; both answer 0 when
// there is no text.
uint32_t LoadMessage(BDS *ctx, uint32_t id, char *buf, uint32_t size) { return LoadMyString(ctx, id, buf, size); }
uint32_t LoadMessage(BDS *ctx, uint32_t id, wchar_t *buf, uint32_t size) {
  int32_t n = LoadMyStringW(ctx, LibraryInstance(), id, buf, size);
  return n > 0 ? uint32_t(n) : 0;
}
void AddMoreErrorInfo(BDS *ctx, const char *text) { AddMoreErrorInfoA(ctx, text); }
void AddMoreErrorInfo(BDS *ctx, const wchar_t *text) { AddMoreErrorInfoW(ctx, text); }

// text, wrapped in double quotes unless it begins with one, then a blank and the parameters.
template <class Ch>
void QuotedCommand(BDS *ctx, Ch *out, const Ch *program, const Ch *parameters) {
  using P = ProcessText<Ch>;
  // Append adds to what is there, so the buffer must begin empty.
  out[0] = 0;
  // The quotes keep a blank in the path from ending the program's name: C:\My Tools\a.exe with /x
  // becomes "C:\My Tools\a.exe" /x. A name that begins with a quote is taken as already complete.
  if (*program != '"') P::Append(ctx, out, L<Ch>("\""), COMMAND_CHARS);
  P::Append(ctx, out, program, COMMAND_CHARS);
  if (*program != '"') P::Append(ctx, out, L<Ch>("\""), COMMAND_CHARS);
  if (parameters && *parameters) {
    P::Append(ctx, out, L<Ch>(" "), COMMAND_CHARS);
    P::Append(ctx, out, parameters, COMMAND_CHARS);
  }
}

// Puts the App Paths entry's "Path" value in front of PATH; restores PATH when it goes.
template <class Ch>
class PathPrefix {
  using P = ProcessText<Ch>;

 public:
  // Each early return leaves changed_ false, and then the destructor does not touch PATH.
  PathPrefix(BDS *ctx, const Ch *program) {
    Ch value[OPEN_COMMAND_CHARS];
    if (!AppPathsLookup(ctx, program, value, OPEN_COMMAND_CHARS, 1)) return;
    static constexpr auto name = L<Ch>("PATH");
    DWORD n = P::GetEnv(name, nullptr, 0);
    if (n == 0) return;
    old_.assign(n, Ch(0));
    n = P::GetEnv(name, old_.data(), n);
    // The first answer served as a buffer size, the second is used as the text's length, which
    // cuts off the terminator.
    old_.resize(n);
    std::basic_string<Ch> prefix = value;
    if (prefix.back() != ';') prefix += Ch(';');
    size_t compared = prefix.size() < ENV_COMPARE_CHARS ? prefix.size() : ENV_COMPARE_CHARS;
    // When PATH already begins with this folder it is left alone, so nested or repeated starts do
    // not pile up copies.
    if (old_.size() >= compared && P::CompareNcN(old_.c_str(), prefix.c_str(), compared) == 0) return;
    // The prefix already ends in a semicolon, so one at the start of PATH is dropped: C:\T; and
    // ;C:\W give C:\T;C:\W.
    std::basic_string<Ch> joined = prefix + (old_.size() && old_[0] == ';' ? old_.substr(1) : old_);
    changed_ = P::SetEnv(name, joined.c_str()) != 0;
  }
  ~PathPrefix() {
    if (changed_) P::SetEnv(L<Ch>("PATH"), old_.c_str());
  }

 private:
  std::basic_string<Ch> old_;
  bool changed_ = false;
};

// Serves one call: Start first, then either ReportFailure or the public fields. It keeps pointers
// to the caller's texts and work area without owning them, so both must outlive it; the handles of
// a started program are left for the caller to finish with.
template <class Ch>
class RunCore {
  using P = ProcessText<Ch>;

 public:
  RunCore(BDS *ctx, RunWork<Ch> *work, const Ch *program, const Ch *parameters, const Ch *directory, int show,
          const Ch *user, const Ch *domain, const Ch *password, int32_t logonFlags)
      : ctx_(ctx), w_(work), program_(program), parameters_(parameters), directory_(directory),
        user_(user), domain_(domain), password_(password), logonFlags_(logonFlags) {
    si_.cb = sizeof si_;
    si_.dwFlags = RUN_STARTUP_FLAGS;
    si_.wShowWindow = WORD(show);
    // Kept beside si_ because the shell start in ShortcutAttempt does not use the startup
    // information.
    show_ = show;
  }

  // Runs the chain of attempts; true when one started the program.
  bool Start(int wait) {
    // The order can't be changed freely: AssociationAttempt reads the error of QuotedAttempt, and
    // ShortcutAttempt reads the errors of both. The first success ends the chain.
    if (AppPathsAttempt() || QuotedAttempt() || AssociationAttempt()) return true;
    return ShortcutAttempt(wait);
  }

  void ReportFailure() {
    Ch *detail = w_->detail;
    // This comes before the test of detail because choosing a shortcut may already have put a text
    // there, which then takes the place of the system's.
    int chosen = TellingAttempt();
    int32_t code = int32_t(error_[chosen]);
    // 0 and -1 are not looked up as system errors; if detail stays empty, nothing is added to the
    // error report.
    if (!detail[0] && code != 0 && code != -1) SystemText(DWORD(code), w_->line[chosen]);
    if (!detail[0]) return;
    Ch heading[256];
    if (!LoadMessage(ctx_, MSG_RUN_ERROR, heading, 256)) heading[0] = 0;
    std::basic_string<Ch> text = heading;
    text += L<Ch>("\n\n    ");
    text += detail;
    AddMoreErrorInfo(ctx_, text.c_str());
  }

  HANDLE process = nullptr, thread = nullptr;
  DWORD processId = 0;
  bool finished = false;   // the shortcut start has waited already

 private:
  bool Launch(int attempt, const Ch *commandLine) {
    // Marked before the start, so that a failed attempt counts as one that ran.
    ran_[attempt] = true;
    P::Copy(ctx_, w_->line[attempt], commandLine, COMMAND_CHARS);
    P::Copy(ctx_, w_->command, commandLine, COMMAND_CHARS);
    PROCESS_INFORMATION pi = {};
    if (StartProcess<Ch>(ctx_, nullptr, w_->command, nullptr, nullptr, FALSE, ctx_->CreationFlags, nullptr, directory_,
                         &si_, &pi, user_, domain_, password_, logonFlags_)) {
      process = pi.hProcess, thread = pi.hThread, processId = pi.dwProcessId;
      error_[attempt] = 0;
      return true;
    }
    // Fetched at once, before another system call can replace it.
    error_[attempt] = GetLastError();
    return false;
  }

  bool AppPathsAttempt() {
    // Without an entry ran_ stays false, so TellingAttempt will not choose this attempt.
    if (!AppPathsLookup(ctx_, program_, w_->entry, APP_PATH_CHARS, 0)) return false;
    QuotedCommand(ctx_, w_->arguments, w_->entry, parameters_);
    // Must live until Launch returns: the new process takes its environment from this one at the
    // start, and the old PATH comes back when this object goes.
    PathPrefix<Ch> path(ctx_, program_);
    return Launch(APP_PATHS, w_->arguments);
  }

  bool QuotedAttempt() {
    QuotedCommand(ctx_, w_->arguments, program_, parameters_);
    return Launch(QUOTED, w_->arguments);
  }

  bool AssociationAttempt() {
    const Ch *extension = PathExtension(program_);
    // Goes on only when the quoted start found a file that is no program, as with notes.txt. A
    // missing file is left to the shortcut attempt.
    if (error_[QUOTED] != SYS_BAD_EXE || !extension || !*extension) return false;
    // PathExtension answers without the dot, so it is put back here: txt becomes .txt.
    Ch dotted[OPEN_COMMAND_CHARS] = {'.', 0};
    P::Append(ctx_, dotted, extension, OPEN_COMMAND_CHARS);
    Ch *command = w_->entry;
    if (GetOpenCommand(ctx_, static_cast<const Ch *>(dotted), command, OPEN_COMMAND_CHARS)) {
      // The program ends at the first blank; a quoted program at its closing quote.
      Ch *cut = command;
      if (*cut == '"') {
        ++cut;
        while (*cut && *cut != '"') cut = const_cast<Ch *>(NextChar(cut));
        // Steps over the closing quote; with an unclosed quote cut already stands on the
        // terminator.
        if (*cut) ++cut;
      }
      while (*cut && *cut != ' ') cut = const_cast<Ch *>(NextChar(cut));
      // The command "C:\Ed\ed.exe" /p "%1" is split in place: command keeps the quoted program and
      // pattern points to /p "%1" in the same buffer. Command must therefore not be overwritten
      // before the pattern has been expanded.
      const Ch *pattern = EmptyText<Ch>();
      if (*cut) {
        *cut = 0;
        pattern = cut + 1;
        while (*pattern == ' ') ++pattern;
      }
      // With %1 the template decides where the file goes. Without it the template is dropped and
      // the quoted file alone follows the program.
      if (FindTemplateFile(pattern)) {
        ExpandCommandTemplate(ctx_, pattern, program_, parameters_, w_->arguments, COMMAND_CHARS);
      } else {
        QuotedCommand(ctx_, w_->arguments, program_, static_cast<const Ch *>(nullptr));
      }
    } else {
      HINSTANCE found = P::FindAssociated(program_, directory_, command);
      // The shell returns error codes up to 32 in place of a handle, hence the comparison as a
      // number.
      if (reinterpret_cast<INT_PTR>(found) <= 32 || !command[0]) return false;
      P::Copy(ctx_, w_->arguments, program_, COMMAND_CHARS);
      if (parameters_ && *parameters_) {
        P::Append(ctx_, w_->arguments, L<Ch>(" "), COMMAND_CHARS);
        P::Append(ctx_, w_->arguments, parameters_, COMMAND_CHARS);
      }
    }
    // Joined in a string of its own, because both parts lie in the work area that Launch writes
    // to.
    std::basic_string<Ch> line = command;
    line += Ch(' ');
    line += w_->arguments;
    return Launch(ASSOCIATION, line.c_str());
  }

  static bool FindTemplateFile(const Ch *pattern) {
    // Moves by whole characters, so that the second byte of a double-byte character is not taken
    // for a percent sign. Reading p[1] stays within the text because p[0] is not the terminator.
    for (const Ch *p = pattern; *p; p = NextChar(p))
      if (p[0] == '%' && p[1] == '1') return true;
    return false;
  }

  bool ShortcutAttempt(int wait) {
    // Judges by the latest start that ran. An error other than 2 or 193, such as access denied,
    // ends the chain here, since a shortcut is sought only for a name that was missing or no
    // program.
    DWORD last = ran_[ASSOCIATION] ? error_[ASSOCIATION] : error_[QUOTED];
    if (last != SYS_NOT_FOUND && last != SYS_BAD_EXE) return false;
    Ch *file = w_->entry;
    DWORD n = P::Search(program_, L<Ch>(".LNK"), file, OPEN_COMMAND_CHARS);
    // 0 means that no file was found; a number of at least the buffer's size means that the path
    // did not fit.
    if (n == 0 || n >= OPEN_COMMAND_CHARS) return false;
    ran_[SHORTCUT] = true;
    int32_t r = RunShortcutFile(ctx_, static_cast<const Ch *>(file), parameters_, directory_, wait, &processId,
                                w_->line[SHORTCUT], COMMAND_CHARS);
    // Zero is success here, and finished then keeps RunProgram from calling FinishStartedProcess.
    // After any other result the shell gets the same file.
    if (r == 0) {
      finished = true;
      return true;
    }
    typename P::ExecuteInfo info = {};
    info.cbSize = sizeof info;
    // The first flag makes the shell hand back a process handle, which the wait needs; the second
    // keeps it from showing its own error box.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.hwnd = ctx_->HostWindow;
    info.lpFile = file;
    info.lpParameters = parameters_ && *parameters_ ? parameters_ : nullptr;
    info.lpDirectory = directory_;
    info.nShow = show_;
    if (P::ShellOpenEx(&info)) {
      processId = 1;   // the shell reports no id
      process = info.hProcess;
      return true;
    }
    shellTried_ = true;
    error_[SHORTCUT] = GetLastError();
    shortcutResult_ = r;
    return false;
  }

  int TellingAttempt() {
    // Picks the attempt whose error says most. An association that ran comes first; then a quoted
    // start that failed for a reason other than a missing file or a wrong format; then a program
    // named as a .lnk file; then App Paths; and the quoted start as the last resort.
    if (ran_[ASSOCIATION]) return ASSOCIATION;
    DWORD quoted = error_[QUOTED];
    if (quoted != 0 && quoted != SYS_NOT_FOUND && quoted != SYS_BAD_EXE) return QUOTED;
    const Ch *extension = PathExtension(program_);
    if (extension && P::CompareNc(extension, L<Ch>("LNK")) == 0 && ran_[SHORTCUT]) {
      if (!shellTried_) error_[SHORTCUT] = DWORD(shortcutResult_);
      if (int32_t(error_[SHORTCUT]) == -1 && !LoadMessage(ctx_, MSG_RUN_BAD_SHORTCUT, w_->detail, DETAIL_CHARS))
        w_->detail[0] = 0;
      return SHORTCUT;
    }
    if (ran_[APP_PATHS]) return APP_PATHS;
    return QUOTED;
  }

  // The system's text of the error with the command line as its insert, without the line end.
  void SystemText(DWORD code, const Ch *commandLine) {
    Ch *detail = w_->detail;
    DWORD_PTR inserts[9];
    // A system text may name its inserts by number, as in "%1 is not a valid Win32 application",
    // so all nine slots point to the command line.
    for (auto &i : inserts) i = reinterpret_cast<DWORD_PTR>(commandLine);
    DWORD n = P::SystemMessage(code, inserts, detail, DETAIL_CHARS);
    // Keeps the terminator written next inside the buffer, whatever length was answered.
    if (n >= DETAIL_CHARS) n = DETAIL_CHARS - 1;
    detail[n] = 0;
    while (n && (detail[n - 1] == '\r' || detail[n - 1] == '\n')) detail[--n] = 0;
    if (code != SYS_ELEVATION) return;
    Ch host[MAX_PATH + 1];
    DWORD m = P::ModuleName(host, MAX_PATH + 1);
    // A name that filled the whole buffer was cut, so its last place is given to the terminator.
    host[m < MAX_PATH + 1 ? m : MAX_PATH] = 0;
    P::Append(ctx_, detail, L<Ch>("  "), DETAIL_CHARS);
    P::Append(ctx_, detail, host, DETAIL_CHARS);
    P::Append(ctx_, detail, L<Ch>(" does not have sufficient elevation to run "), DETAIL_CHARS);
    P::Append(ctx_, detail, commandLine, DETAIL_CHARS);
    P::Append(ctx_, detail, L<Ch>(".  Use ShellExecute?"), DETAIL_CHARS);
  }

  BDS *ctx_;
  RunWork<Ch> *w_;
  const Ch *program_, *parameters_, *directory_;
  const Ch *user_, *domain_, *password_;
  int32_t logonFlags_;
  typename P::StartupInfo si_ = {};
  int show_ = SW_SHOWNORMAL;
  bool ran_[ATTEMPTS] = {};
  DWORD error_[ATTEMPTS] = {};
  bool shellTried_ = false;
  int32_t shortcutResult_ = 0;
};

// The shell copies the file name into a path buffer of its own: a name that cannot be a path is
// not handed to it, and is answered as a file the shell cannot find.
bool ShellNameFits(const char *name) {
  if (FitsPathA(name)) return true;
  SetLastError(ERROR_FILENAME_EXCED_RANGE);
  return false;
}
bool ShellNameFits(const wchar_t *name) {
  if (wcslen(name) < MAX_PATH) return true;
  SetLastError(ERROR_FILENAME_EXCED_RANGE);
  return false;
}

// Print: the shell's "print" verb; its refusal becomes the shell's own error where one has a text.
template <class Ch>
int32_t PrintFile(BDS *ctx, const Ch *file, const Ch *directory, int show) {
  using P = ProcessText<Ch>;
  INT_PTR code = ShellNameFits(file) ? reinterpret_cast<INT_PTR>(P::ShellOpen(ctx->HostWindow, L<Ch>("print"), file,
                                                                                nullptr, directory, show))
                                     : SE_ERR_FNF;
  // The shell reports success by a value above 32.
  if (code > 32) return 1;
  char text[8];
  // The message is loaded only to learn whether one exists; its text is not used, so a tiny buffer
  // will do. Code 2 becomes error 1902 if that has a text, otherwise ERR_RUN_FAILED.
  ctx->ErrorNumber = code >= 0 && LoadMyString(ctx, uint32_t(RUN_SHELL_ERROR_BASE + code), text, sizeof text)
                         ? uint16_t(RUN_SHELL_ERROR_BASE + code)
                         : ERR_RUN_FAILED;
  return 0;
}

template <class Ch>
int32_t RunProgram(BDS *ctx, const Ch *program, const Ch *parameters, const Ch *directory, int32_t display,
                   int32_t wait, int32_t id, const Ch *user, const Ch *domain, const Ch *password, int32_t logonFlags) {
  const bool print = id == KeywordId("print");
  bool wantId = false, wantCode = false, waits = false;
  if (!print) {
    // The two asking codes are reduced to plain ones and remembered as flags: 35 starts without
    // waiting and returns the id, 36 waits and returns the exit code. Print skips all this, so its
    // wait argument is not checked.
    if (wait == RUN_GETPROCID) wantId = true, wait = RUN_NOWAIT;
    else if (wait == RUN_GETEXITCODE) wantCode = true, wait = RUN_WAIT;
    if (wait != RUN_NOWAIT && wait != RUN_WAIT) {
      ctx->ErrorNumber = ERR_RUN_BAD_WAIT;
      return 0;
    }
    waits = wait == RUN_WAIT;
  }
  int show = RunShowCommand(display);
  // SW_HIDE is 0 and valid, so only a negative answer is refused.
  if (show < 0) {
    ctx->ErrorNumber = ERR_RUN_BAD_DISPLAY;
    return 0;
  }
  // Reset before each start, so the exit code of an earlier program can't be returned for this
  // one.
  ctx->RunExitCode = RUN_EXIT_UNKNOWN;
  if (ctx->Sounds && show != SW_HIDE) PlaySystemSound(ctx, "StartProgram");
  if (!program) program = EmptyText<Ch>();
  // An empty folder becomes null, which stands for the current directory.
  if (directory && !*directory) directory = nullptr;
  if (print) return PrintFile(ctx, program, directory, show);

  // Six command buffers of 8193 characters alone take about 98 KB in wide text, so the area lives
  // on the heap. The zero fill also matters: ReportFailure relies on detail being empty at first.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(RunWork<Ch>));
  auto *work = block ? static_cast<RunWork<Ch> *>(GlobalLock(block)) : nullptr;
  if (!work) {
    if (block) GlobalFree(block);
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return 0;
  }
  RunCore<Ch> core(ctx, work, program, parameters, directory, show, user, domain, password, logonFlags);
  bool started = core.Start(waits);
  if (!started) {
    ctx->ErrorNumber = ERR_RUN_FAILED;
    if (ctx->ErrorMode != ERRORMODE_OFF) core.ReportFailure();
  }
  // Freed only after the report, which reads the lines and the detail. The handles and the id used
  // below are fields of core itself.
  GlobalUnlock(block);
  GlobalFree(block);
  if (!started) return 0;
  if (!core.finished) FinishStartedProcess(ctx, core.process, core.thread, waits);
  if (wantId) return int32_t(core.processId);
  if (wantCode) return int32_t(ctx->RunExitCode);
  return 1;
}

}  // namespace

int RunShowCommand(int32_t display) {
  switch (display) {
    case RUN_HIDDEN: return SW_HIDE;
    case RUN_ICON: return SW_MINIMIZE;
    case RUN_NORMAL: return SW_SHOWNORMAL;
    case RUN_ZOOMED: return SW_MAXIMIZE;
    case RUN_NOACTIVATE: return SW_SHOWNOACTIVATE;
    default: return -1;
  }
}

int32_t RunProgramA(BDS *ctx, const char *program, const char *parameters, const char *directory, int32_t display,
                    int32_t wait, int32_t id, const char *user, const char *domain, const char *password,
                    int32_t logonFlags) {
  return RunProgram<char>(ctx, program, parameters, directory, display, wait, id, user, domain, password, logonFlags);
}

int32_t RunProgramW(BDS *ctx, const wchar_t *program, const wchar_t *parameters, const wchar_t *directory,
                    int32_t display, int32_t wait, int32_t id, const wchar_t *user, const wchar_t *domain,
                    const wchar_t *password, int32_t logonFlags) {
  return RunProgram<wchar_t>(ctx, program, parameters, directory, display, wait, id, user, domain, password,
                             logonFlags);
}

void RunSimpleW(BDS *ctx, int32_t id, resultants *result, resultants *args) {
  struct Simple {
    uint16_t id;
    int32_t display, wait;
  };
  // Each builtin is nothing but a fixed pair of display and wait codes. An id that is not in the
  // table leaves the result untouched.
  static constexpr Simple simple[] = {
      {KeywordId("run"), RUN_NORMAL, RUN_NOWAIT},       {KeywordId("runwait"), RUN_NORMAL, RUN_WAIT},
      {KeywordId("runhide"), RUN_HIDDEN, RUN_NOWAIT},   {KeywordId("runhidewait"), RUN_HIDDEN, RUN_WAIT},
      {KeywordId("runicon"), RUN_ICON, RUN_NOWAIT},     {KeywordId("runiconwait"), RUN_ICON, RUN_WAIT},
      {KeywordId("runzoom"), RUN_ZOOMED, RUN_NOWAIT},   {KeywordId("runzoomwait"), RUN_ZOOMED, RUN_WAIT},
  };
  for (const Simple &s : simple) {
    if (s.id != id) continue;
    // The empty folder is turned into null by RunProgram.
    result->i = RunProgramW(ctx, HeapTextW(ctx, args[1].wide), HeapTextW(ctx, args[2].wide), L"", s.display, s.wait,
                            id, nullptr, nullptr, nullptr, NO_LOGON);
    result->type = TF_INT;
    return;
  }
}

int32_t ShellExecute(BDS *ctx, const char *program, const char *parameters, const char *directory, int32_t display,
                     const char *verb) {
  if (!program || !*program) {
    ctx->ErrorNumber = ERR_SHELLEXECUTE_EMPTY;
    return 0;
  }
  int show;
  switch (display) {
    case RUN_HIDDEN: show = SW_HIDE; break;
    case RUN_ICON: show = SW_MINIMIZE; break;
    // Differs from RunShowCommand, which gives SW_SHOWNORMAL for this code. An unknown display
    // code is no error here either; it falls back to SW_SHOWNORMAL.
    case RUN_NORMAL: show = SW_SHOW; break;
    case RUN_ZOOMED: show = SW_MAXIMIZE; break;
    case RUN_NOACTIVATE: show = SW_SHOWNOACTIVATE; break;
    default: show = SW_SHOWNORMAL; break;
  }
  // Returns 0 without setting ErrorNumber; only the system's last error tells that the name was
  // too long.
  if (!ShellNameFits(program)) return 0;
  // Empty texts become null, so that the shell uses its default verb and the current directory.
  auto orNull = [](const char *s) { return s && *s ? s : nullptr; };
  INT_PTR code = reinterpret_cast<INT_PTR>(
      ShellExecuteA(ctx->HostWindow, orNull(verb), program, orNull(parameters), orNull(directory), show));
  return code > 32 ? 1 : 0;
}
