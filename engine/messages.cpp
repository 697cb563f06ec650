/*
 * Looks up message texts and stores settings in an ini file and in the registry. A text comes from
 * the language file if one was found, otherwise from the module's string table. The language
 * choice is made on first use and cached separately for the ANSI and the wide entry point; it
 * reads the ini file, whose folder is created on the way. The registry functions work
 * independently of that file, under HKEY_LOCAL_MACHINE.
 */
#include "engine/messages.h"
#include <cstdio>
#include <cstring>
#include <cstdlib>

namespace {

const char SETTINGS_INI[] = "PLMKORVL.INI";

struct LanguageChoice {
  int state = 0;  // 0 not chosen, 1 no language file, 2 language file found
  char candidate[260] = {};
  char found[260] = {};
};
LanguageChoice g_langA, g_langW;

bool FileExistsA(const char *p) {
  DWORD a = GetFileAttributesA(p);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

void ChooseLanguage(BDS *ctx, LanguageChoice &lc) {
  // Set before the search, so that a failed search is remembered too and not repeated for each
  // text.
  lc.state = 1;
  lc.found[0] = 0;
  char lang[20];
  ReadSettingsIni(ctx, "MAIN", "Language", "XXX", lang, sizeof lang);
  if (!strcmp(lang, "XXX")) GetProfileStringA("INTL", "sLanguage", "enu", lang, sizeof lang);
  char mod[260];
  DWORD n = GetModuleFileNameA(LibraryInstance(), mod, sizeof mod);
  // A length equal to the buffer size means the path was cut off; the candidate then becomes a
  // bare file name.
  if (n == 0 || n >= sizeof mod) mod[0] = 0;
  char *slash = strrchr(mod, '\\');
  if (slash) slash[1] = 0; else mod[0] = 0;
  snprintf(lc.candidate, sizeof lc.candidate, "%sPLMDLANG.%s", mod, lang);
  if (FileExistsA(lc.candidate)) {
    lstrcpynA(lc.found, lc.candidate, sizeof lc.found);
    lc.state = 2;
    return;
  }
  char *part;
  if (SearchPathA(nullptr, "PLMDLANG", nullptr, sizeof lc.found, lc.found, &part) > 0) lc.state = 2;
  else lc.found[0] = 0;
}

uint32_t LookUp(BDS *ctx, LanguageChoice &lc, HINSTANCE module, uint32_t id, char *buf, uint32_t size) {
  if (!buf || size == 0) return 0;
  // Id 0 forces a new choice, but only in the cache passed in; the other entry point keeps its
  // own.
  if (lc.state == 0 || id == 0) ChooseLanguage(ctx, lc);
  uint32_t count = 0;
  bool fromTable = true;
  if (id >= 100 && lc.state == 2) {
    char key[16];
    snprintf(key, sizeof key, "X%u", id);
    count = GetPrivateProfileStringA("MAIN", key, "XXX", buf, size, lc.found);
    // The default XXX doubles as the mark for a missing key, which sends the lookup on to the
    // string table.
    fromTable = !strcmp(buf, "XXX");
  }
  if (fromTable) {
    // Removes the XXX marker, so an id missing from the table as well gives an empty text.
    buf[0] = 0;
    count = LoadStringA(module, id, buf, size);
  }
  // CharNextA steps over whole double-byte characters, so a trail byte equal to ~ or | stays
  // intact. Each replacement is one byte for one, which keeps count right.
  for (char *p = buf; *p; p = CharNextA(p)) {
    if (*p == '~') *p = '\n';
    else if (*p == '|') *p = '\t';
  }
  return count;
}

void IniPath(char *out, uint32_t size) {
  char dir[MAX_PATH + 2];
  GetSettingsDir(dir, sizeof dir, 0);
  CreateFolderLevels(dir);
  snprintf(out, size, "%s\\%s", dir, SETTINGS_INI);
}

void SettingKey(const char *section, const char *iniName, char *key, size_t size) {
  char base[MAX_PATH];
  lstrcpynA(base, iniName ? iniName : "", sizeof base);
  // Cuts the name at its first dot, so ABC.INI with section MAIN gives a key ending in
  // Settings\ABC\MAIN.
  if (char *dot = strchr(base, '.')) *dot = 0;
  snprintf(key, size, "Software\\Pellmor\\Settings\\%s\\%s", base, section);
}

}  // namespace

extern "C" uint32_t LoadMyStringEx(BDS *ctx, HINSTANCE module, uint32_t id, char *buf, uint32_t size) {
  return LookUp(ctx, g_langA, module, id, buf, size);
}

extern "C" int32_t LoadMyStringW(BDS *ctx, HINSTANCE module, uint32_t id, wchar_t *buf, uint32_t size) {
  char scratch[2051];
  uint32_t n = LookUp(ctx, g_langW, module, id, scratch, 2051);
  if (buf && size) {
    int w = MultiByteToWideChar(ctx ? ctx->CodePage : CP_ACP, 0, scratch, -1, buf, size);
    // The conversion fails when the text does not fit, so a long text comes back empty, not
    // shortened. The return value counts the bytes of the ANSI text.
    if (w <= 0) buf[0] = 0;
    buf[size - 1] = 0;
  }
  return int32_t(n);
}

// Creates each level from the top down: C:\A\B makes C:\A, then C:\A\B. The separator after a
// drive colon is skipped, and failures are ignored because a level may already exist.
void CreateFolderLevels(const char *path) {
  char buf[MAX_PATH + 2];
  lstrcpynA(buf, path, sizeof buf);
  for (char *p = buf; *p; p = CharNextA(p)) {
    if ((*p == '\\' || *p == '/') && p > buf && p[-1] != ':') {
      char c = *p;
      *p = 0;
      CreateDirectoryA(buf, nullptr);
      *p = c;
    }
  }
  CreateDirectoryA(buf, nullptr);
}

void GetSettingsDir(char *buf, uint32_t size, int withSeparator) {
  if (!buf || !size) return;
  buf[0] = 0;
  using Fn = HRESULT(WINAPI *)(HWND, int, HANDLE, DWORD, LPSTR);
  HMODULE shell = LoadLibraryA("SHELL32.DLL");
  Fn fn = shell ? reinterpret_cast<Fn>(GetProcAddress(shell, "SHGetFolderPathA")) : nullptr;
  HMODULE folder = nullptr;
  if (!fn) {
    folder = LoadLibraryA("SHFOLDER.DLL");
    fn = folder ? reinterpret_cast<Fn>(GetProcAddress(folder, "SHGetFolderPathA")) : nullptr;
  }
  char path[MAX_PATH] = {};
  // The call has to come before the FreeLibrary calls, since fn points into one of those
  // libraries. If it fails, the Windows directory takes its place.
  bool ok = fn && fn(nullptr, 26, nullptr, 0, path) >= 0 && path[0];
  if (shell) FreeLibrary(shell);
  if (folder) FreeLibrary(folder);
  if (!ok) GetWindowsDirectoryA(path, sizeof path);
  size_t len = strlen(path);
  if (len && path[len - 1] != '\\') strcat(path, "\\");
  snprintf(buf, size, "%sKorvel\\Settings%s", path, withSeparator ? "\\" : "");
}

void ReadSettingsIni(BDS *, const char *section, const char *key, const char *def, char *buf, uint32_t size) {
  char ini[MAX_PATH + 20];
  IniPath(ini, sizeof ini);
  GetPrivateProfileStringA(section, key, def, buf, size, ini);
}

void WriteSettingsIni(BDS *, const char *section, const char *key, const char *value) {
  char ini[MAX_PATH + 20];
  IniPath(ini, sizeof ini);
  WritePrivateProfileStringA(section, key, value, ini);
}

int ReadSettingStringA(const char *section, const char *name, const char *def, char *buf, uint32_t size,
                       const char *iniName, REGSAM extra) {
  if (!buf || !size) return 0;
  // The default goes in first, so every later failure return leaves it in buf; the result 1 means
  // a stored value replaced it.
  lstrcpynA(buf, def ? def : "", size);
  char key[600];
  SettingKey(section, iniName, key, sizeof key);
  HKEY h;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | extra, &h) != ERROR_SUCCESS) return 0;
  char tmp[4096];
  // One byte is held back for the terminator written at tmp[len]. A value longer than 4095 bytes
  // fails the query and leaves the default.
  DWORD type, len = sizeof tmp - 1;
  LONG r = RegQueryValueExA(h, name, nullptr, &type, reinterpret_cast<BYTE *>(tmp), &len);
  RegCloseKey(h);
  if (r != ERROR_SUCCESS) return 0;
  tmp[len] = 0;
  lstrcpynA(buf, tmp, size);
  return 1;
}

int32_t ReadSettingInt(const char *section, const char *name, int32_t def, const char *iniName, REGSAM extra) {
  char d[16], buf[257];
  snprintf(d, sizeof d, "%d", def);
  ReadSettingStringA(section, name, d, buf, sizeof buf, iniName, extra);
  // A stored text that does not start with a number gives 0, not def; 12abc gives 12.
  return int32_t(strtol(buf, nullptr, 10));
}

int WriteSettingStringA(const char *section, const char *name, const char *text, const char *iniName,
                        REGSAM extra) {
  char key[600];
  SettingKey(section, iniName, key, sizeof key);
  HKEY h;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | extra,
                      nullptr, &h, nullptr) != ERROR_SUCCESS)
    return 0;
  // A null text deletes the value; deleting one that does not exist returns 0.
  LONG r = text ? RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text), DWORD(strlen(text) + 1))
                : RegDeleteValueA(h, name);
  RegCloseKey(h);
  return r == ERROR_SUCCESS;
}
