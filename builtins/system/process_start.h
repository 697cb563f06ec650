// Starting programs: the one process start, App Paths, file-type open commands and shortcuts.
// Every function is one template over the character type, instantiated for char and wchar_t.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"

constexpr int32_t NO_LOGON = -1;              // logon flags: no other credentials
constexpr uint32_t RUN_STARTUP_FLAGS = STARTF_USESHOWWINDOW | STARTF_FORCEONFEEDBACK;
constexpr DWORD RUN_EXIT_UNKNOWN = 99999;     // RunExitCode before a wait has ended

// Buffer limits in characters, terminator included.
constexpr uint32_t APP_PATH_CHARS = 261;
constexpr uint32_t APP_PATH_VALUE_CHARS = 200;
constexpr uint32_t OPEN_COMMAND_CHARS = 2050;
constexpr uint32_t SHORTCUT_TEXT_CHARS = 260;

// CreateProcess, or under the context's impersonation token, or (logonFlags not NO_LOGON) under the
// given credentials through the system's logon start. Non-zero on success; else the system's last
// error tells why.
template <class Ch>
BOOL StartProcess(BDS *ctx, const Ch *application, Ch *commandLine, SECURITY_ATTRIBUTES *processAttributes,
                  SECURITY_ATTRIBUTES *threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                  void *environment, const Ch *directory, void *startupInfo, PROCESS_INFORMATION *info,
                  const Ch *user, const Ch *domain, const Ch *password, int32_t logonFlags);

// The program's App Paths entry: mode 0 its program path, mode 1 its "Path" value. The length
// written (0 when there is no usable entry); with a null buffer the size needed.
template <class Ch>
uint32_t AppPathsLookup(BDS *ctx, const Ch *program, Ch *buffer, uint32_t size, int mode);

// 1 when the program name and the full path name the same file.
template <class Ch>
int SameProgram(BDS *ctx, const Ch *program, const Ch *fullPath, const Ch *defaultExtension);

// The open command of the extension (".ext"): 1 with the command in the buffer, else 0.
template <class Ch>
int GetOpenCommand(BDS *ctx, const Ch *extension, Ch *buffer, uint32_t size);

// Fills output (size in characters) from the template: %1 the file, %2..%9 the parameter tokens,
// %* the parameters after the last numbered reference, %% a percent sign.
template <class Ch>
void ExpandCommandTemplate(BDS *ctx, const Ch *pattern, const Ch *file, const Ch *parameters, Ch *output,
                           uint32_t size);

// Starts the shortcut's target. 0 on success, the system error of the failed start, or -1 when
// the shortcut cannot be read. commandOut receives the command line tried.
template <class Ch>
int32_t RunShortcutFile(BDS *ctx, const Ch *shortcut, const Ch *parameters, const Ch *directory, int wait,
                        DWORD *processId, Ch *commandOut, uint32_t commandSize);

// Starts the command line with the show command and, when asked, waits for its end. 0 on success
// or the system's last error.
template <class Ch>
DWORD StartProgramAndWait(BDS *ctx, const Ch *commandLine, const Ch *directory, int show, int wait,
                          DWORD *processId);

// The start of a command line for the host's launch service: 100 on success, 0 with 1932.
template <class Ch>
int32_t RunCommandAndWait(BDS *ctx, const Ch *commandLine, int show, int wait);

// After a successful start: the wait for input idle, the wait for the end when asked (pumping
// messages, ended by TerminateFlag; the exit code goes to RunExitCode), and both handles closed.
void FinishStartedProcess(BDS *ctx, HANDLE process, HANDLE thread, int wait);
