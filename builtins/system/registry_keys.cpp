// Registry key handles, views, key paths and the builtins that work on whole keys.
#include "builtins/system/registry.h"
#include "engine/error_numbers.h"
#include <cstring>
#include <cwchar>
#include "builtins/data/dates.h"
#include "builtins/data/string_primitives.h"
#include "builtins/data/strings_text.h"
#include "builtins/system/system.h"
#include "engine/error_report.h"
#include "engine/keywords.h"
#include "engine/number_text.h"

namespace {

// Implements the script commands on whole registry keys: opening, creating, connecting, listing,
// deleting, and loading or unloading hives. Scripts hold 32-bit handles; RegRecordKey enters an
// opened key in the context's table, RegKeyFromHandle turns a handle back into the key, and
// CloseRegistryKeys releases what is left. Commands that take a view turn it into access bits with
// RegViewAccessW before they open anything. Failures are mostly reported as 0 with the context's
// ErrorNumber set, while the existence tests answer a plain 0 for something that is not there.
constexpr uint32_t PATH_PART_MAX = 2049;
// The table grows by this many entries at a time and does not shrink before CloseRegistryKeys
// frees it.
constexpr uint32_t KEY_TABLE_STEP = 128;
// Equals KEY_READ | KEY_WRITE: 0x20019 | 0x20006 = 0x2001F. The DELETE right is not part of it,
// and the view bits are added at the call.
constexpr REGSAM KEY_READ_WRITE = 0x2001F;

// Pairs a system error with the script error reported for it; each command keeps its own table,
// since the same system error can mean different things to a script.
struct ErrorMap {
  LONG system;
  uint16_t error;
};

// The first matching pair wins, and a code without a pair becomes the command's general error.
uint16_t MapError(LONG code, const ErrorMap *map, size_t count, uint16_t other) {
  for (size_t i = 0; i < count; ++i)
    if (map[i].system == code) return map[i].error;
  return other;
}

// The 0 serves as the failed result of the integer commands and also converts to false in
// SplitRegKeyValueW, so one return statement both sets the error and ends the call.
int32_t Fail(BDS *ctx, uint16_t error) {
  ctx->ErrorNumber = error;
  return 0;
}

// Compares the low 32 bits of each stored key with the handle. A null key marks a free slot, so
// handle 0 finds nothing. The pointer is valid only until RegRecordKey next grows the table,
// because growing may move it.
RegKeyEntry *FindEntry(BDS *ctx, int32_t handle) {
  for (uint32_t i = 0; i < ctx->RegKeyCapacity; ++i)
    if (ctx->RegKeys[i].key && int32_t(uintptr_t(ctx->RegKeys[i].key)) == handle) return &ctx->RegKeys[i];
  return nullptr;
}

// A new subkey opened (create: created or opened) below the handle; its script handle, or 0 with
// the error set.
int32_t OpenSubkey(BDS *ctx, int32_t handle, const wchar_t *subkey, REGSAM access, bool create, bool log,
                   uint16_t error, const char *operation) {
  // The path is taken relative to the key behind the handle, and the new key joins the table with
  // that handle as its parent, so it inherits the recorded remote view. The operation name is used
  // only when log is set and may otherwise be null.
  HKEY key = nullptr;
  LONG rc = create ? RegCreateKeyExW(RegKeyFromHandle(ctx, handle), subkey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     access, nullptr, &key, nullptr)
                   : RegOpenKeyExW(RegKeyFromHandle(ctx, handle), subkey, 0, access, &key);
  if (rc != ERROR_SUCCESS) {
    if (log) LogApiError(ctx, DWORD(rc), operation, 1);
    return Fail(ctx, error);
  }
  return RegRecordKey(ctx, key, handle, 0);
}

// Deletes the key and every key below it.
LONG DeleteKeyTree(BDS *ctx, HKEY parent, const wchar_t *subkey, REGSAM viewBits) {
  HKEY key;
  // DELETE is asked for here, so a key that may not be deleted fails before any of its subkeys is
  // touched.
  LONG rc = RegOpenKeyExW(parent, subkey, 0, KEY_ENUMERATE_SUB_KEYS | DELETE | viewBits, &key);
  if (rc != ERROR_SUCCESS) return rc;
  for (;;) {
    // Key names have at most 255 characters, so 256 with the terminator holds each of them.
    wchar_t name[256];
    DWORD length = 256;
    // The index stays 0 because each pass deletes the first subkey and the rest move up; counting
    // upwards would skip keys. The loop ends when none is left.
    rc = RegEnumKeyExW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    if (rc == ERROR_SUCCESS) rc = DeleteKeyTree(ctx, key, name, viewBits);
    // The first failure stops the whole deletion. Subkeys removed before it stay removed, so a
    // failed call can leave a partly emptied tree.
    if (rc != ERROR_SUCCESS) {
      RegCloseKey(key);
      return rc;
    }
  }
  RegCloseKey(key);
  // The extended call carries the view bits, so the key is deleted in the same view it was opened
  // in. The plain call, used when the context has no such entry, has no view argument.
  if (ctx->RegDeleteKeyExWEntry) return ctx->RegDeleteKeyExWEntry(parent, subkey, viewBits, 0);
  return RegDeleteKeyW(parent, subkey);
}

// The view is checked before the name, so a bad view is the error reported when both are wrong. An
// empty name is refused because opening it yields the handle's own key, and DeleteKeyTree would
// then empty that key.
int32_t DeleteKeyCommand(BDS *ctx, int32_t handle, const wchar_t *subkey, int32_t view) {
  int32_t bits = RegViewAccessW(ctx, view, subkey);
  if (bits < 0) return 0;
  if (!*subkey) return Fail(ctx, ERR_DELETE_BLANK);
  LONG rc = DeleteKeyTree(ctx, RegKeyFromHandle(ctx, handle), subkey, REGSAM(bits));
  if (rc != ERROR_SUCCESS) {
    LogApiError(ctx, DWORD(rc), "RegDeleteKey", 1);
    return Fail(ctx, ERR_REGDELETEKEY);
  }
  return 1;
}

// A key that cannot be opened answers 0 without setting an error, whatever the reason; only a
// refused view or subkey name sets one.
int32_t ExistKeyCommand(BDS *ctx, int32_t handle, const wchar_t *subkey, int32_t view) {
  int32_t bits = RegViewAccessW(ctx, view, subkey);
  if (bits < 0) return 0;
  HKEY key;
  if (RegOpenKeyExW(RegKeyFromHandle(ctx, handle), subkey, 0, KEY_QUERY_VALUE | REGSAM(bits), &key) != ERROR_SUCCESS)
    return 0;
  RegCloseKey(key);
  return 1;
}

// The argument has the form "subkey[value]". A missing key is not reported as an error, and asking
// for neither type nor data makes the query a plain test for existence.
int32_t ExistValueCommand(BDS *ctx, int32_t handle, const wchar_t *keyValue, int32_t view) {
  RegValueKey v;
  if (!OpenRegValueKey(ctx, handle, keyValue, view, KEY_QUERY_VALUE, false, false, v)) return 0;
  return RegQueryValueExW(v.key, v.name.c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// Unlike the existence test, this reports a key that cannot be opened as an error. A failed
// deletion in an opened key answers 0 without setting an error number.
int32_t DelValueCommand(BDS *ctx, int32_t handle, const wchar_t *keyValue, int32_t view) {
  RegValueKey v;
  if (!OpenRegValueKey(ctx, handle, keyValue, view, KEY_SET_VALUE, false, true, v)) return 0;
  return RegDeleteValueW(v.key, v.name.c_str()) == ERROR_SUCCESS;
}

// Enables one privilege for hive loading and unloading.
bool RestorePrivilege(BDS *ctx) {
  return EnablePrivilege(ctx, "SeRestorePrivilege");
}

// The privilege must be enabled before the system call, which is refused without it. The system's
// reason is logged first and then narrowed to a script error through the map.
int32_t UnloadHiveCommand(BDS *ctx, int32_t handle, const wchar_t *subkey) {
  if (!RestorePrivilege(ctx)) return Fail(ctx, ERR_HIVE_PRIVILEGE);
  LONG rc = RegUnLoadKeyW(RegKeyFromHandle(ctx, handle), subkey);
  if (rc == ERROR_SUCCESS) return 1;
  LogApiError(ctx, DWORD(rc), "RegUnLoadKey", 1);
  static constexpr ErrorMap map[] = {{ERROR_ACCESS_DENIED, ERR_HIVE_ACCESS},
                                     {ERROR_INVALID_HANDLE, ERR_HIVE_HANDLE},
                                     {ERROR_INVALID_PARAMETER, ERR_UNLOAD_SUBKEY},
                                     {ERROR_BADKEY, ERR_UNLOAD_BAD_KEY}};
  return Fail(ctx, MapError(rc, map, std::size(map), ERR_HIVE_FAILED));
}

// Mode text of RegOpenKeyEx: READ, WRITE, FULL or an integer text with at least one digit.
bool OpenModeAccess(const char *mode, REGSAM *access) {
  // Names are compared without regard to case and tried before numbers. A number is used as the
  // raw access mask: "131097" is 0x20019, the same as READ. The output is left untouched when the
  // mode is refused.
  static constexpr struct {
    const char *name;
    REGSAM access;
  } names[] = {{"READ", KEY_READ}, {"WRITE", KEY_WRITE}, {"FULL", KEY_ALL_ACCESS}};
  if (!mode || !*mode) return false;
  for (const auto &n : names)
    if (lstrcmpiA(mode, n.name) == 0) {
      *access = n.access;
      return true;
    }
  if (!IsIntegerTextA(mode) || !strpbrk(mode, "0123456789")) return false;
  *access = REGSAM(TextToIntA(mode));
  return true;
}

// Hands the enumerator a function that appends one name and a tab, then drops the last tab: "a"
// and "b" become "a<tab>b". With no names the result is an empty text.
template <class Enumerate>
void NameList(BDS *ctx, resultants *result, Enumerate &&enumerate) {
  std::wstring list;
  enumerate([&](const wchar_t *name, DWORD length) {
    list.append(name, length);
    list.push_back(L'\t');
  });
  if (!list.empty()) list.pop_back();
  SetResultText<wchar_t>(ctx, result, list.data(), list.size());
}

}  // namespace

// The table comes first because a real key may not survive being cut to 32 bits and extended
// again. A handle not found there is sign-extended, which turns 0x80000002 into the value of
// HKEY_LOCAL_MACHINE in a 64-bit process.
HKEY RegKeyFromHandle(BDS *ctx, int32_t handle) {
  if (RegKeyEntry *e = FindEntry(ctx, handle)) return e->key;
  return reinterpret_cast<HKEY>(intptr_t(handle));
}

int32_t RegRecordKey(BDS *ctx, HKEY key, int32_t parent, int32_t remoteView) {
  // A key opened below a remote key takes over its parent's view. The lookup has to come before
  // the table grows, as growing can move the entries.
  if (!remoteView)
    if (RegKeyEntry *p = FindEntry(ctx, parent)) remoteView = p->view;
  RegKeyEntry *slot = nullptr;
  for (uint32_t i = 0; i < ctx->RegKeyCapacity && !slot; ++i)
    if (!ctx->RegKeys[i].key) slot = &ctx->RegKeys[i];
  if (!slot) {
    uint32_t capacity = ctx->RegKeyCapacity + KEY_TABLE_STEP;
    // The zero-memory flag clears the added part, and those null keys are what marks the new slots
    // as free. A full table of 128 grows to 256 and the new key takes index 128.
    void *grown = ctx->RegKeys ? HeapReAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, ctx->RegKeys, capacity * sizeof(RegKeyEntry))
                               : HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, capacity * sizeof(RegKeyEntry));
    if (!grown) {
      // Without a slot the script could never close the key, so it is closed here. The old table
      // stays valid, because its pointer is replaced only after a successful allocation.
      RegCloseKey(key);
      return Fail(ctx, ERR_NO_MEMORY);
    }
    ctx->RegKeys = static_cast<RegKeyEntry *>(grown);
    slot = &ctx->RegKeys[ctx->RegKeyCapacity];
    ctx->RegKeyCapacity = capacity;
  }
  *slot = {key, remoteView};
  return int32_t(uintptr_t(key));
}

// Closes the keys scripts left open, then frees the table. Pointer and capacity are reset
// together, so a second call does nothing and a later RegRecordKey starts a new table.
void CloseRegistryKeys(BDS *ctx) {
  for (uint32_t i = 0; i < ctx->RegKeyCapacity; ++i)
    if (ctx->RegKeys[i].key) RegCloseKey(ctx->RegKeys[i].key);
  if (ctx->RegKeys) HeapFree(GetProcessHeap(), 0, ctx->RegKeys);
  ctx->RegKeys = nullptr;
  ctx->RegKeyCapacity = 0;
}

// View 0 stands for the context's setting; an explicit argument must be 32 or 64. The result is
// 32-bit access for 1 and 32, otherwise 64-bit access. The WOW6432Node test also applies when 32
// or 64 came from the context, but not to settings 1 and 2. Callers test for a negative result
// before using the bits.
int32_t RegViewAccessW(BDS *ctx, int32_t view, const wchar_t *subkey, bool testSubkey) {
  uint16_t error = 0;
  if (view == 0) view = ctx->RegistryView;
  else if (view != 32 && view != 64) error = ERR_BAD_FLAG;
  if (!error && testSubkey && (view == 32 || view == 64) && subkey && FindSubstrNcW(subkey, L"WOW6432NODE"))
    error = ERR_WOW6432NODE;
  if (error) {
    ctx->ErrorNumber = error;
    return -1;
  }
  return view == 1 || view == 32 ? KEY_WOW64_32KEY : KEY_WOW64_64KEY;
}

// "Software\App\[Ver]" gives the subkey "Software\App" and the value "Ver": the bracket is at 13,
// and the backslash before it is dropped, leaving 12 characters. The first "[" splits the text and
// the last character must be "]". "App[]" gives an empty value name, which is the key's default
// value, and text without a bracket is all subkey.
bool SplitRegKeyValueW(BDS *ctx, const wchar_t *text, std::wstring &subkey, std::wstring &value) {
  subkey.clear();
  value.clear();
  if (!text || !*text) return true;
  const wchar_t *open = wcschr(text, L'[');
  if (!open) {
    subkey = text;
    return true;
  }
  size_t rest = wcslen(open + 1);
  if (rest == 0 || open[rest] != L']') return Fail(ctx, ERR_BAD_DATA_ITEM);
  size_t keyLength = size_t(open - text);
  if (keyLength && text[keyLength - 1] == L'\\') --keyLength;
  if (keyLength > PATH_PART_MAX) return Fail(ctx, ERR_SUBKEY_TOO_LONG);
  subkey.assign(text, keyLength);
  value.assign(open + 1, rest - 1);
  return true;
}

// Answers the setting that was in force before, so a script can put it back later. Flag 0 selects
// 2, the 64-bit view, and a refused flag leaves the setting as it was.
int32_t RegOpenFlags(BDS *ctx, int32_t flag) {
  int32_t previous = ctx->RegistryView;
  switch (flag) {
    case 0: ctx->RegistryView = 2; break;
    case 1: case 2: case 32: case 64: ctx->RegistryView = flag; break;
    default: return Fail(ctx, ERR_BAD_FLAG);
  }
  return previous;
}

int32_t RegConnect(BDS *ctx, const char *computer, int32_t root, const char *viewText) {
  // The view text is checked before connecting, so a bad one fails without touching the network. 0
  // lets RegRecordKey take the view from the root handle's entry, if it has one.
  int32_t view = 0;
  if (viewText && *viewText) {
    if (lstrcmpiA(viewText, "REMOTEOS32") == 0) view = 1;
    else if (lstrcmpiA(viewText, "REMOTEOS64") == 0) view = 2;
    else return Fail(ctx, ERR_BAD_FLAG);
  }
  HKEY key = nullptr;
  // A name the system cannot hold as a computer's path is an invalid computer name.
  LONG rc = computer && !FitsPathA(computer)
                ? LONG(ERROR_INVALID_COMPUTERNAME)
                : RegConnectRegistryA(computer && *computer ? computer : nullptr, RegKeyFromHandle(ctx, root), &key);
  if (rc != ERROR_SUCCESS) {
    LogApiError(ctx, DWORD(rc), "RegConnectRegistry", 1);
    static constexpr ErrorMap map[] = {{ERROR_INVALID_HANDLE, ERR_CONNECT_HANDLE},
                                       {ERROR_BAD_NETPATH, ERR_CONNECT_COMPUTER},
                                       {ERROR_INVALID_COMPUTERNAME, ERR_CONNECT_COMPUTER},
                                       {ERROR_DLL_INIT_FAILED, ERR_CONNECT_NO_SERVICE}};
    return Fail(ctx, MapError(rc, map, std::size(map), ERR_CONNECT_FAILED));
  }
  return RegRecordKey(ctx, key, root, view);
}

// For the two value commands the subkey argument is the whole "subkey[value]" text. Null becomes
// an empty text first, since the commands read it without a test. An id outside the list answers 0
// and sets no error.
int32_t RegKeyCommandW(BDS *ctx, int32_t id, int32_t handle, const wchar_t *subkey, int32_t view) {
  if (!subkey) subkey = L"";
  switch (id) {
    case KeywordId("regopenkey"):
    case KeywordId("regcreatekey"): {
      int32_t bits = RegViewAccessW(ctx, view, subkey);
      if (bits < 0) return 0;
      return id == KeywordId("regopenkey")
                 ? OpenSubkey(ctx, handle, subkey, KEY_READ_WRITE | REGSAM(bits), false, true, ERR_REGOPENKEY, "RegOpenKey")
                 : OpenSubkey(ctx, handle, subkey, KEY_READ_WRITE | REGSAM(bits), true, true, ERR_REGCREATEKEY,
                              "RegCreateKey");
    }
    case KeywordId("regdeletekey"): return DeleteKeyCommand(ctx, handle, subkey, view);
    case KeywordId("regexistkey"): return ExistKeyCommand(ctx, handle, subkey, view);
    case KeywordId("regexistvalue"): return ExistValueCommand(ctx, handle, subkey, view);
    case KeywordId("regdelvalue"): return DelValueCommand(ctx, handle, subkey, view);
    case KeywordId("regunloadhive"): return UnloadHiveCommand(ctx, handle, subkey);
  }
  return 0;
}

namespace builtin {

int32_t RegOpenKeyExW(BDS *ctx, int32_t handle, const wchar_t *subkey, const char *mode, const char *viewText,
                      const char *) {
  // Mode and view text are checked before anything is opened, and a missing view text means the
  // context's view. A failed open sets the error number but writes no log entry, which is why the
  // operation name may be null.
  REGSAM access;
  if (!OpenModeAccess(mode, &access)) return Fail(ctx, ERR_OPENKEYEX_MODE);
  if (viewText && *viewText && !IsIntegerTextA(viewText)) return Fail(ctx, ERR_BAD_FLAG);
  if (!subkey) subkey = L"";
  int32_t bits = RegViewAccessW(ctx, viewText ? TextToIntA(viewText) : 0, subkey);
  if (bits < 0) return 0;
  return OpenSubkey(ctx, handle, subkey, access | REGSAM(bits), false, false, ERR_REGOPENKEY, nullptr);
}

int32_t RegCloseKey(BDS *ctx, int32_t handle) {
  // The key is looked up before its entry is cleared; afterwards the handle could only be
  // sign-extended. The entry is cleared even if the close fails, so the slot can be used again.
  HKEY key = RegKeyFromHandle(ctx, handle);
  if (RegKeyEntry *e = FindEntry(ctx, handle)) *e = {};
  // The leading :: is needed, because inside this namespace the plain name means the builtin
  // itself.
  if (::RegCloseKey(key) != ERROR_SUCCESS) return Fail(ctx, ERR_REGCLOSEKEY);
  return 1;
}

}  // namespace builtin

void RegQueryKeyW(BDS *ctx, resultants *result, int32_t handle, int32_t index) {
  wchar_t name[256];
  DWORD length = 256;
  // Indexes count from 0. A negative one is refused here, as it would turn into a huge unsigned
  // index. An index past the last subkey gives an empty result and no error.
  if (index < 0 ||
      RegEnumKeyExW(RegKeyFromHandle(ctx, handle), DWORD(index), name, &length, nullptr, nullptr, nullptr, nullptr) !=
          ERROR_SUCCESS)
    length = 0;
  SetResultText<wchar_t>(ctx, result, name, length);
}

void RegQueryKeysW(BDS *ctx, resultants *result, int32_t handle) {
  // The handle is resolved once for the whole listing. Any failed enumeration ends the list, so an
  // invalid handle gives an empty result.
  HKEY key = RegKeyFromHandle(ctx, handle);
  NameList(ctx, result, [&](auto &&add) {
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
      DWORD length = 256;
      if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      add(name, length);
    }
  });
}

namespace {

// The key a query reads: the handle's own, or its subkey opened for the query and closed after it.
struct QueriedKey {
  HKEY key = nullptr;
  // Set only when Open itself opened a subkey, so that the destructor never closes a key that
  // belongs to the script or a predefined key.
  bool opened = false;
  bool Open(BDS *ctx, int32_t handle, const wchar_t *subkey, int32_t view) {
    key = RegKeyFromHandle(ctx, handle);
    // Without a subkey the handle's own key is read, and the view argument is not looked at or
    // checked.
    if (!subkey || !*subkey) return true;
    int32_t bits = RegViewAccessW(ctx, view, subkey);
    if (bits < 0) return false;
    if (RegOpenKeyExW(key, subkey, 0, KEY_QUERY_VALUE | REGSAM(bits), &key) != ERROR_SUCCESS) {
      Fail(ctx, ERR_OPEN_SUBKEY);
      return false;
    }
    opened = true;
    return true;
  }
  ~QueriedKey() {
    if (opened) RegCloseKey(key);
  }
};

}  // namespace

void RegQueryItemW(BDS *ctx, resultants *result, int32_t handle, const wchar_t *subkey, int32_t view) {
  QueriedKey queried;
  if (!queried.Open(ctx, handle, subkey, view)) return;
  HKEY key = queried.key;
  NameList(ctx, result, [&](auto &&add) {
    // The registry's own limit on value names, so that no name is cut or stops the list.
    wchar_t name[16384];
    for (DWORD i = 0;; ++i) {
      DWORD length = 16384;
      if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      // The default value has an empty name and is left out of the list.
      if (length) add(name, length);
    }
  });
}

void RegDoQueryKeyLastWriteTime(BDS *ctx, resultants *result, int32_t handle, const wchar_t *subkey, int32_t view) {
  QueriedKey queried;
  if (!queried.Open(ctx, handle, subkey, view)) return;
  HKEY key = queried.key;
  FILETIME written, local;
  SYSTEMTIME st;
  LONG rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, &written);
  if (rc != ERROR_SUCCESS) {
    LogApiError(ctx, DWORD(rc), "RegQueryInfoKey", 1);
    Fail(ctx, ERR_LAST_WRITE_TIME);
    return;
  }
  // The registry keeps the time in UTC. This conversion applies the daylight-saving offset in
  // force now, not the one in force at the time of the write.
  FileTimeToLocalFileTime(&written, &local);
  FileTimeToSystemTime(&local, &st);
  const int64_t fields[6] = {st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond};
  char text[YMDHMS_TEXT_SIZE];
  FormatYmdHms(text, sizeof text, fields, ctx->FourDigitYear);
  wchar_t wide[YMDHMS_TEXT_SIZE];
  size_t n = 0;
  for (; text[n]; ++n) wide[n] = wchar_t(static_cast<unsigned char>(text[n]));
  SetResultText<wchar_t>(ctx, result, wide, n);
}

int32_t RegLoadHiveW(BDS *ctx, int32_t handle, const wchar_t *subkey, const wchar_t *file) {
  if (!RestorePrivilege(ctx)) return Fail(ctx, ERR_HIVE_PRIVILEGE);
  // Null is treated as an empty name, which the blank test then refuses.
  if (!file) file = L"";
  // The system frees a bad pointer on an empty or blank name: such a name, and one longer than a
  // path part's 2049 characters, never reaches it.
  const size_t units = wcslen(file);
  const bool blank = wcsspn(file, L" \t") == units;
  if (blank || units > PATH_PART_MAX) {
    LogApiError(ctx, blank ? ERROR_INVALID_PARAMETER : ERROR_FILENAME_EXCED_RANGE, "RegLoadKey", 1);
    return Fail(ctx, ERR_HIVE_FAILED);
  }
  LONG rc = RegLoadKeyW(RegKeyFromHandle(ctx, handle), subkey ? subkey : L"", file);
  if (rc == ERROR_SUCCESS) return 1;
  LogApiError(ctx, DWORD(rc), "RegLoadKey", 1);
  static constexpr ErrorMap map[] = {{ERROR_BADKEY, ERR_LOAD_BAD_KEY},          {ERROR_BADDB, ERR_HIVE_INVALID},
                                     {ERROR_REGISTRY_IO_FAILED, ERR_HIVE_NOT_FOUND}, {ERROR_ACCESS_DENIED, ERR_HIVE_ACCESS},
                                     {ERROR_INVALID_HANDLE, ERR_HIVE_HANDLE},    {ERROR_SHARING_VIOLATION, ERR_HIVE_SHARING}};
  return Fail(ctx, MapError(rc, map, std::size(map), ERR_HIVE_FAILED));
}

int32_t RegAppW(BDS *ctx, const wchar_t *program, const wchar_t *path, int32_t view) {
  wchar_t found[PATH_PART_MAX + 1];
  wchar_t *namePart = nullptr;
  // A program name without an extension is searched for with ".EXE". The call answers the size
  // needed when the buffer is too small, so a result above PATH_PART_MAX counts as not found, as
  // does a result without a file-name part.
  DWORD n = program && *program ? SearchPathW(nullptr, program, L".EXE", PATH_PART_MAX + 1, found, &namePart) : 0;
  if (n == 0 || n > PATH_PART_MAX || !namePart) return Fail(ctx, ERR_REGAPP_NOT_FOUND);
  // The key path is fixed, so there is no subkey to test for the redirection name.
  int32_t bits = RegViewAccessW(ctx, view, nullptr, false);
  if (bits < 0) return 0;
  wchar_t name[PATH_PART_MAX + 1];
  lstrcpynW(name, namePart, PATH_PART_MAX + 1);
  CharUpperW(name);
  wchar_t keyName[320];
  int length = _snwprintf(keyName, 320, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\%ls", name);
  // The fixed part takes 52 characters, which leaves 267 for the name. A result of exactly 320
  // would have no terminator, so it is refused like a negative one.
  if (length < 0 || length >= 320) return Fail(ctx, ERR_REGAPP_WRITE);
  HKEY key;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE | REGSAM(bits),
                      nullptr, &key, nullptr) != ERROR_SUCCESS)
    return Fail(ctx, ERR_REGAPP_WRITE);
  // A null name writes the key's default value, here the full path that was found. The size is in
  // bytes with the terminator: "C:\a.exe" has 8 characters and takes 18 bytes.
  RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE *>(found), DWORD((wcslen(found) + 1) * 2));
  if (path && *path)
    RegSetValueExW(key, L"Path", 0, REG_SZ, reinterpret_cast<const BYTE *>(path), DWORD((wcslen(path) + 1) * 2));
  RegCloseKey(key);
  return 1;
}
