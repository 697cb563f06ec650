// Finding running programs by module name, waiting for them to end, and stopping them.
#pragma once
#include "builtins/system/system.h"
#include "engine/context.h"
#include "engine/error_numbers.h"
#include <string>
#include <vector>

// Why a performance-data lookup could not run: the code and operation that are logged when the
// process snapshot cannot stand in either.
struct LookupFailure {
  DWORD code = 0;
  const char *operation = nullptr;
};

// One process of the system's process snapshot: its id and its module's file name.
struct SnapshotProcess {
  DWORD id;
  std::wstring file;
};
// The running processes as the system's process snapshot lists them (Toolhelp, looked up at run
// time): the lookup that still answers where the performance data cannot. false when no snapshot
// can be taken.
bool TakeProcessSnapshot(std::vector<SnapshotProcess> &processes);
// A module file name in the form of a performance-data instance name: without its extension.
std::wstring InstanceNameOf(const std::wstring &file);

// The id of a running process whose module name matches (name part, and the extension when one is
// given), 0 when none runs, -1 when the lookup itself failed (logged). sessionOnly: processes of
// the current terminal session; byId: the name is a decimal process id. When the performance data
// cannot be read (no counter names), the process snapshot answers with the same name rules.
int32_t FindProcessByNameA(BDS *ctx, const char *name, int sessionOnly, int byId);
int32_t FindProcessByNameW(BDS *ctx, const wchar_t *name, int sessionOnly);

// AppExist (mode 0) and AppWaitClose (mode 1). Flags bit 0: current session only; bit 1: the
// program is a decimal process id. 1 or 0.
int32_t AppExistWait(BDS *ctx, const char *program, int32_t mode, int32_t flags, int32_t retries);

// Closes a window (name-types 0 and 1), or ends the process of a window (2) or of a module name (3).
int32_t TerminateAppA(BDS *ctx, const char *name, int32_t nameType, int32_t flag);
int32_t TerminateAppW(BDS *ctx, const wchar_t *name, int32_t nameType, int32_t flag);

