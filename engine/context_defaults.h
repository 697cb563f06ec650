// The context's start values. Each area gives its own fields theirs, in a file of the area;
// SetContextDefaults (engine/entry.cpp) calls them all after clearing the block.
#pragma once
#include "engine/context.h"

void SetDataDefaults(BDS *ctx);      // builtins/data/data_settings.cpp
void SetFileDefaults(BDS *ctx);      // builtins/files/file_settings.cpp
void SetWindowDefaults(BDS *ctx);    // builtins/windows/window_settings.cpp
void SetSystemDefaults(BDS *ctx);    // builtins/system/system_settings.cpp
void SetDialogDefaults(BDS *ctx);    // dialogs/dialog_settings.cpp
void SetHostDefaults(BDS *ctx);      // host/host_settings.cpp
