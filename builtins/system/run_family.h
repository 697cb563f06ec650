// The Run family: Run, RunWait, RunHide, RunIcon, RunZoom (and their waits), RunShell, RunEnviron,
// RunWithLogon, Print and ShellExecute.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include <shellapi.h>

// The handler keeps the builtin's name; the system header's macro of that name goes.
#undef ShellExecute

// Display codes of the scripts.
enum : int32_t { RUN_HIDDEN = -1, RUN_ICON = 1, RUN_NORMAL = 2, RUN_ZOOMED = 3, RUN_NOACTIVATE = 4 };
// Wait codes of the scripts.
enum : int32_t { RUN_NOWAIT = 33, RUN_WAIT = 34, RUN_GETPROCID = 35, RUN_GETEXITCODE = 36 };

constexpr uint16_t RUN_SHELL_ERROR_BASE = 1900;   // + the shell's code, where a text exists

// The Run core: starts the program (App Paths, quoted, by its file type, as a shortcut) and waits
// when asked. The builtin's result: 1, the process id or the exit code; 0 on failure.
int32_t RunProgramA(BDS *ctx, const char *program, const char *parameters, const char *directory, int32_t display,
                    int32_t wait, int32_t id, const char *user, const char *domain, const char *password,
                    int32_t logonFlags);
int32_t RunProgramW(BDS *ctx, const wchar_t *program, const wchar_t *parameters, const wchar_t *directory,
                    int32_t display, int32_t wait, int32_t id, const wchar_t *user, const wchar_t *domain,
                    const wchar_t *password, int32_t logonFlags);
// Run, RunWait, RunHide, RunHideWait, RunIcon, RunIconWait, RunZoom, RunZoomWait: the display and
// wait codes follow from the builtin.
void RunSimpleW(BDS *ctx, int32_t id, resultants *result, resultants *args);
// Hands the file to the shell once; 1 when the shell reports success, else 0.
int32_t ShellExecute(BDS *ctx, const char *program, const char *parameters, const char *directory, int32_t display,
                     const char *verb);

// The show command of a display code; -1 for a code that is not one.
int RunShowCommand(int32_t display);
