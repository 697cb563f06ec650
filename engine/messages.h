// Message texts and the settings store.
#pragma once
#include "engine/context.h"

extern "C" uint32_t LoadMyStringEx(BDS *ctx, HINSTANCE module, uint32_t id, char *buf, uint32_t size);
extern "C" int32_t LoadMyStringW(BDS *ctx, HINSTANCE module, uint32_t id, wchar_t *buf, uint32_t size);
// The library's own string table (or language file).
inline uint32_t LoadMyString(BDS *ctx, uint32_t id, char *buf, uint32_t size) {
  return LoadMyStringEx(ctx, LibraryInstance(), id, buf, size);
}

void GetSettingsDir(char *buf, uint32_t size, int withSeparator);
void ReadSettingsIni(BDS *ctx, const char *section, const char *key, const char *def, char *buf, uint32_t size);
void WriteSettingsIni(BDS *ctx, const char *section, const char *key, const char *value);
int ReadSettingStringA(const char *section, const char *name, const char *def, char *buf, uint32_t size,
                       const char *iniName, REGSAM extraAccess);
int32_t ReadSettingInt(const char *section, const char *name, int32_t def, const char *iniName, REGSAM extraAccess);
int WriteSettingStringA(const char *section, const char *name, const char *text, const char *iniName,
                        REGSAM extraAccess);
// Creates a folder and every missing level above it.
void CreateFolderLevels(const char *path);
