#include "builtins/files/ini_files.h"
#include "engine/error_numbers.h"
#include "builtins/data/string_primitives.h"
#include "builtins/data/strings_text.h"
#include "builtins/files/file_info.h"
#include "engine/number_text.h"
#include <string>

namespace {

constexpr SIZE_T READ_BUFFER = 65535;
constexpr SIZE_T ITEMIZE_BUFFER = 32000;
// The @WHOLESECTION constant as the delete builtins receive it: converted to text.
constexpr char WHOLE_SECTION_KEY[] = "692837";
// How long the change notice waits for each window: a hung window must not stop the script.
constexpr UINT BROADCAST_TIMEOUT_MS = 2000;

// The profile functions build the path of the file they open in a buffer of MAX_PATH units
// without checking: a bare name joined to the Windows folder, any other name made full. A name
// whose path does not fit is refused as the system refuses a path that is too long.
bool ProfileFileFits(const char *file) {
  if (!FitsSystemTextA(file)) return false;
  int units = MultiByteToWideChar(CP_ACP, 0, file, -1, nullptr, 0);
  if (units <= 0) return false;
  std::wstring wide(size_t(units), L'\0');
  MultiByteToWideChar(CP_ACP, 0, file, -1, &wide[0], units);
  wide.resize(size_t(units - 1));
  bool bare = wide.find_first_of(L"\\/") == std::wstring::npos && !(wide.size() >= 2 && wide[1] == L':');
  DWORD needed;   // units of the path with its terminator
  if (bare) {
    wchar_t folder[MAX_PATH];
    UINT n = GetWindowsDirectoryW(folder, MAX_PATH);
    needed = n && n < MAX_PATH ? DWORD(n + 1 + wide.size() + 1) : DWORD(MAX_PATH + 1);
  } else {
    needed = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  }
  return needed != 0 && needed <= MAX_PATH;
}

// True when every text fits the profile functions, whose strings are the system's counted ones;
// otherwise the system's error for such a text is left in the last error.
bool ProfileCallFits(std::initializer_list<const char *> texts, const char *file) {
  for (const char *t : texts) {
    if (t && !FitsSystemTextA(t)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return false;
    }
  }
  if (file && !ProfileFileFits(file)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  return true;
}

// Argument k's text; the empty text when the cell has none.
const char *ArgText(const BuiltinCall &c, int k) {
  const char *t = k <= c.argCount ? HeapText(c.ctx, c.args[k].ansi) : nullptr;
  return t ? t : "";
}

bool IsGuardedEntry(const char *section, const char *key) {
  return lstrcmpiA(section, "386ENH") == 0 && lstrcmpiA(key, "DEVICE") == 0;
}

// IniRead and IniReadPvt; file null means WIN.INI. A default longer than the profile functions
// take is cut to what they take; when the entry cannot be asked for, the default is the answer,
// as it is when the system finds no entry.
void ReadEntry(BuiltinCall &c, const char *file) {
  BDS *ctx = c.ctx;
  HGLOBAL block = GlobalAlloc(GHND, READ_BUFFER);
  char *buffer = block ? static_cast<char *>(GlobalLock(block)) : nullptr;
  if (!buffer) {
    if (block) GlobalFree(block);
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return;
  }
  const char *section = ArgText(c, 1), *key = ArgText(c, 2), *fallback = ArgText(c, 3);
  std::string cut;
  if (!FitsSystemTextA(fallback)) {
    cut.assign(SYSTEM_TEXT_UNITS + 1, '\0');
    xstrcpyA(ctx, &cut[0], fallback, cut.size());
    fallback = cut.c_str();
  }
  DWORD n;
  if (!ProfileCallFits({section, key}, file)) {
    xstrcpyA(ctx, buffer, fallback, READ_BUFFER);
    n = DWORD(strlen(buffer));
  } else if (file) {
    n = GetPrivateProfileStringA(section, key, fallback, buffer, DWORD(READ_BUFFER), file);
  } else {
    n = GetProfileStringA(section, key, fallback, buffer, DWORD(READ_BUFFER));
  }
  buffer[n < READ_BUFFER ? n : READ_BUFFER - 1] = 0;   // a cut value is not always terminated
  SetResultText(ctx, c.result, buffer);
  GlobalUnlock(block);
  GlobalFree(block);
}

// Tells every top-level window that the section of WIN.INI changed. The notice goes out in UTF-16:
// a broadcast of ANSI text reaches ANSI windows garbled under Wine. A window that does not take
// messages is given up after a while, so that a hung program cannot stop the script.
void AnnounceChange(BDS *ctx, const char *section) {
  int units = MultiByteToWideChar(ctx->CodePage, 0, section, -1, nullptr, 0);
  HGLOBAL block = units > 0 ? GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, SIZE_T(units) * sizeof(wchar_t)) : nullptr;
  wchar_t *copy = block ? static_cast<wchar_t *>(GlobalLock(block)) : nullptr;
  if (copy) {
    MultiByteToWideChar(ctx->CodePage, 0, section, -1, copy, units);
    ctx->IniBroadcast = 1;
    SendMessageTimeoutW(HWND_BROADCAST, WM_WININICHANGE, 0, reinterpret_cast<LPARAM>(copy),
                        SMTO_NORMAL | SMTO_ABORTIFHUNG, BROADCAST_TIMEOUT_MS, nullptr);
    ctx->IniBroadcast = 0;
    GlobalUnlock(block);
  }
  if (block) GlobalFree(block);
}

// IniDelete and IniDeletePvt: the one key, or the whole section for the @WHOLESECTION key.
void DeleteEntry(BuiltinCall &c, const char *file) {
  const char *section = ArgText(c, 1), *key = ArgText(c, 2);
  if (strcmp(key, WHOLE_SECTION_KEY) == 0) key = nullptr;
  if (!ProfileCallFits({section, key}, file)) return;
  if (file) WritePrivateProfileStringA(section, key, nullptr, file);
  else WriteProfileStringA(section, key, nullptr);
}

}  // namespace

bool IniPrivateGuard(BuiltinCall &c) {
  if (!IsGuardedEntry(ArgText(c, 1), ArgText(c, 2))) return true;
  c.ctx->ErrorNumber = ERROR_INI_386ENH_DEVICE;
  return false;
}

void InlineIniRead(BuiltinCall &c) { ReadEntry(c, nullptr); }
void InlineIniReadPvt(BuiltinCall &c) { ReadEntry(c, ArgText(c, 4)); }

void InlineIniWrite(BuiltinCall &c) {
  const char *section = ArgText(c, 1), *key = ArgText(c, 2), *value = ArgText(c, 3);
  if (!*section && !*key && !*value) {
    WriteProfileStringA(nullptr, nullptr, nullptr);   // writes the system's cached copy to disk
  } else if (ProfileCallFits({section, key, value}, nullptr)) {
    WriteProfileStringA(section, key, value);
    AnnounceChange(c.ctx, section);
  }
  c.result->i = 1;
}

void InlineIniWritePvt(BuiltinCall &c) {
  const char *section = ArgText(c, 1), *key = ArgText(c, 2), *value = ArgText(c, 3), *file = ArgText(c, 4);
  BOOL done = FALSE;
  if (ProfileCallFits({section, key, value}, file)) {
    if (!*section && !*key && !*value) done = WritePrivateProfileStringA(nullptr, nullptr, nullptr, file);
    else done = WritePrivateProfileStringA(section, key, value, file);
  }
  c.result->i = done ? 1 : 0;
}

void InlineIniDelete(BuiltinCall &c) { DeleteEntry(c, nullptr); }
void InlineIniDeletePvt(BuiltinCall &c) { DeleteEntry(c, ArgText(c, 3)); }

void IniItemize(BDS *ctx, resultants *result, const char *section, const char *file) {
  SIZE_T size = ITEMIZE_BUFFER;
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
  char *list = block ? static_cast<char *>(GlobalLock(block)) : nullptr;
  if (!list) {
    if (block) GlobalFree(block);
    ctx->ErrorNumber = ERR_HEAP_FULL;
    return;
  }
  bool winIni = !file || !*file;
  if (!ProfileCallFits({section}, winIni ? nullptr : file)) {
    strcpy(list, "(NONE)");
    SetResultText(ctx, result, list);
    GlobalUnlock(block);
    GlobalFree(block);
    return;
  }
  xstrcpyA(ctx, ctx->WorkText1, winIni ? "WIN.INI" : file, sizeof ctx->WorkText1);
  // A list is never longer than the file it comes from: a large file gets a buffer of its size.
  resultants found{};
  const uint32_t sizeFormat = ctx->SizeFormat;
  ctx->SizeFormat = 1;
  GetFileSizeByFindA(ctx, ctx->WorkText1, &found);
  const uint64_t fileSize = SizeInCell(ctx, &found);
  ctx->SizeFormat = sizeFormat;
  if (fileSize > size) {
    GlobalUnlock(block);
    GlobalFree(block);
    size = fileSize;
    block = fileSize <= MAXDWORD ? GlobalAlloc(GMEM_MOVEABLE, size) : nullptr;
    list = block ? static_cast<char *>(GlobalLock(block)) : nullptr;
    if (!list) {
      if (block) GlobalFree(block);
      ctx->ErrorNumber = ERR_HEAP_FULL;
      return;
    }
  }
  const char *asked = section && *section ? section : nullptr;
  DWORD n = winIni ? GetProfileStringA(asked, nullptr, "(NONE)", list, DWORD(size))
                   : GetPrivateProfileStringA(asked, nullptr, "(NONE)", list, DWORD(size), ctx->WorkText1);
  if (n == 0 || !list[0]) {
    strcpy(list, "(NONE)");
  } else {
    // The names end in NULs and the list in a second one; the walk also stops at the count
    // returned, so a list cut short by the buffer ends where the names do.
    char *end = list + n, *p = list;
    while (p < end) {
      if (*p) {
        p = const_cast<char *>(CharNextSafeA(p));
        continue;
      }
      if (p + 1 >= end || !p[1]) break;
      *p++ = '\t';
    }
    *(p < end ? p : end) = 0;
  }
  SetResultText(ctx, result, list);
  GlobalUnlock(block);
  GlobalFree(block);
}
