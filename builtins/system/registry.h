// Registry builtins: key handles held by scripts, the 32/64-bit view rule, "subkey[value]" paths,
// key builtins and value builtins with their text forms.
#pragma once
#include <string>
#include "engine/context.h"

// A key the script opened, with the view of the remote system it came from (0 local, 1 32-bit,
// 2 64-bit; recorded only, no access depends on it).
struct RegKeyEntry {
  HKEY key;
  int32_t view;
};

// The system key of a script handle: a key of the table whose low 32 bits match, else the handle
// sign-extended (so the root constants become the predefined keys).
HKEY RegKeyFromHandle(BDS *ctx, int32_t handle);
// Records a key just opened below parent and answers its script handle; 0 with 1588 (and the key
// closed) when the table cannot grow.
int32_t RegRecordKey(BDS *ctx, HKEY key, int32_t parent, int32_t remoteView);

// The access bits of a view argument (0 = the script's view), or -1 with 1822 or 1458. With
// testSubkey, views 32 and 64 refuse a subkey that names the WOW6432Node redirection key.
int32_t RegViewAccessW(BDS *ctx, int32_t view, const wchar_t *subkey, bool testSubkey = true);
// "subkey[value]" into its parts; false with 1402 or 1460.
bool SplitRegKeyValueW(BDS *ctx, const wchar_t *text, std::wstring &subkey, std::wstring &value);

int32_t RegOpenFlags(BDS *ctx, int32_t flag);
int32_t RegConnect(BDS *ctx, const char *computer, int32_t root, const char *viewText);
// RegCreateKey, RegDeleteKey, RegDelValue, RegExistKey, RegExistValue, RegOpenKey, RegUnloadHive.
int32_t RegKeyCommandW(BDS *ctx, int32_t id, int32_t handle, const wchar_t *subkey, int32_t view);
// The script names clash with the system's functions of the same name.
namespace builtin {
int32_t RegOpenKeyExW(BDS *ctx, int32_t handle, const wchar_t *subkey, const char *mode, const char *viewText,
                      const char *unused);
int32_t RegCloseKey(BDS *ctx, int32_t handle);
}  // namespace builtin

void RegQueryKeyW(BDS *ctx, resultants *result, int32_t handle, int32_t index);
void RegQueryKeysW(BDS *ctx, resultants *result, int32_t handle);
void RegQueryItemW(BDS *ctx, resultants *result, int32_t handle, const wchar_t *subkey, int32_t view);
void RegDoQueryKeyLastWriteTime(BDS *ctx, resultants *result, int32_t handle, const wchar_t *subkey, int32_t view);
int32_t RegLoadHiveW(BDS *ctx, int32_t handle, const wchar_t *subkey, const wchar_t *file);
int32_t RegAppW(BDS *ctx, const wchar_t *program, const wchar_t *path, int32_t view);

// The readers (id of RegQueryValue, RegQueryStr, ...) and writers (id of RegSetValue, ...; 0 for a
// value without data). For the DWORD builtins view holds the flags: bit 0 hexadecimal.
void RegQueryValueAsTextW(BDS *ctx, resultants *result, int32_t id, int32_t handle, const wchar_t *keyValue,
                          const wchar_t *delimiter, int32_t view);
int32_t RegSetValueFromTextW(BDS *ctx, int32_t id, int32_t handle, const wchar_t *keyValue, const wchar_t *text,
                             const wchar_t *delimiter, int32_t view);
int32_t RegEntryTypeW(BDS *ctx, int32_t handle, const wchar_t *keyValue, int32_t view);
// The value named by keyValue opened for access: the key and whether it must be closed. false
// with 1402, 1460, 1822, 1458 or (when reportOpen) 1452.
struct RegValueKey {
  HKEY key = nullptr;
  bool opened = false;
  std::wstring name;
  ~RegValueKey();
};
bool OpenRegValueKey(BDS *ctx, int32_t handle, const wchar_t *keyValue, int32_t view, REGSAM access, bool create,
                     bool reportOpen, RegValueKey &out);
