/*
 * Builds the call table on first use; entries replaced later stay replaced.
 */
#include "host/system_actions.h"
#include "builtins/system/system.h"

SystemActionCalls &SystemActions() {
  static SystemActionCalls calls = {ExitWindowsEx, SetSystemPowerState, SetLocalTime, EnablePrivilege};
  return calls;
}
