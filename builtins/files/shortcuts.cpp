/*
 * Creates, changes and reads Windows shell links through COM, converts hot keys between text and
 * link code, and looks up the paths of special folders. Writing goes from ShortcutModify, which
 * resolves the name and checks the arguments, to WriteShellLink; reading goes from ShortcutInfo to
 * ReadShellLink. Both use a ShellLinkObject, which holds COM and the two interfaces for one call,
 * so nothing is kept between calls. The folder lookup is separate: ShortcutDir tries three sources
 * in turn and takes the first that answers. Failures of link work are reported through
 * ctx->ErrorNumber, while a folder that is not found gives an empty text.
 */
#include "builtins/files/shortcuts.h"
#include "builtins/data/string_primitives.h"
#include "engine/error_numbers.h"
#include "builtins/data/strings_text.h"
#include "engine/keywords.h"
#include "engine/number_text.h"
#include "engine/process_state.h"
#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <cstdlib>
#include <cstring>

// Order matters where two names share a code: FormatHotkeyText takes the first slot with a
// matching low byte, so 0x08 is written as BACKSPACE and not BS. ParseHotkeyText accepts either.
constexpr HotkeyNameSlot HotkeyNameTable[HOTKEY_NAME_COUNT + 1] = {
    {"BACKSPACE", 0x0008}, {"BS", 0x0008},      {"CLEAR", 0x100C},   {"DELETE", 0x102E},  {"DEL", 0x102E},
    {"DOWN", 0x1028},      {"END", 0x1023},     {"ENTER", 0x000D},   {"ESCAPE", 0x001B},  {"ESC", 0x001B},
    {"HELP", 0x102F},      {"HOME", 0x1024},    {"INSERT", 0x102D},  {"INS", 0x102D},     {"LEFT", 0x1025},
    {"PGDN", 0x1022},      {"PGUP", 0x1021},    {"PRTSC", 0x102C},   {"RIGHT", 0x1027},   {"TAB", 0x1009},
    {"UP", 0x1026},        {"F1", 0x1070},      {"F2", 0x1071},      {"F3", 0x1072},      {"F4", 0x1073},
    {"F5", 0x1074},        {"F6", 0x1075},      {"F7", 0x1076},      {"F8", 0x1077},      {"F9", 0x1078},
    {"F10", 0x1079},       {"F11", 0x107A},     {"F12", 0x107B},     {"F13", 0x107C},     {"F14", 0x107D},
    {"F15", 0x107E},       {"F16", 0x107F},     {"SPACE", 0x0020},   {"SP", 0x0020},      {"NUMPAD0", 0x1060},
    {"NUMPAD1", 0x1061},   {"NUMPAD2", 0x1062}, {"NUMPAD3", 0x1063}, {"NUMPAD4", 0x1064}, {"NUMPAD5", 0x1065},
    {"NUMPAD6", 0x1066},   {"NUMPAD7", 0x1067}, {"NUMPAD8", 0x1068}, {"NUMPAD9", 0x1069}, {"NUMPAD*", 0x106A},
    {"NUMPAD+", 0x106B},   {"NUMPAD-", 0x106D}, {"NUMPAD.", 0x106E}, {"NUMPAD/", 0x106F},
    {"xyz", 0x00FF},   // ends the searched range: no upper-cased name equals it
    {"", 0},
};

namespace {

// Evaluated at compile time from the narrow table, so the two cannot drift apart. All ten
// characters of a slot are copied, terminator and padding included.
constexpr HotkeyWideNames MakeWideNames() {
  HotkeyWideNames w{};
  for (int i = 0; i <= HOTKEY_NAME_COUNT; ++i)
    for (int k = 0; k < 10; ++k) w.names[i][k] = wchar_t(static_cast<unsigned char>(HotkeyNameTable[i].name[k]));
  return w;
}

}  // namespace

constexpr HotkeyWideNames HotkeyNameTableW = MakeWideNames();

namespace {

// These bits sit in the high byte of a link's hot-key code, above the virtual-key code.
constexpr uint8_t HOTKEY_SHIFT = 0x01, HOTKEY_CTRL = 0x02, HOTKEY_ALT = 0x04, HOTKEY_EXT = 0x08;
constexpr size_t LINK_NAME_MAX = 2045;
// The room for one field when a link is read: up to 2049 bytes and the terminator.
constexpr size_t FIELD_SIZE = 2050;

const CLSID CLSID_FolderShortcutObject = {0x0AFACED1, 0xE828, 0x11D1, {0x91, 0x87, 0xB5, 0x32, 0xF1, 0xE9, 0x57, 0x5D}};

char UpperChar(char c) { return AnsiText::Upper(c); }

// Script show modes 0 to 3 and the window states a link stores.
int ShowStateOfMode(int32_t mode) {
  // Mode 0 gives 0, which WriteShellLink takes as "leave the stored state alone", and a mode out
  // of range gives -1, which ShortcutModify turns into an error. Mode 3, for example, gives
  // SW_SHOWMAXIMIZED.
  static constexpr int states[] = {0, SW_SHOWMINNOACTIVE, SW_SHOWNORMAL, SW_SHOWMAXIMIZED};
  return mode >= 0 && mode <= 3 ? states[mode] : -1;
}
// The way back for reading. A state outside these three, or one that could not be read, is
// reported as mode 0.
int ModeOfShowState(int state) {
  switch (state) {
    case SW_SHOWMINNOACTIVE: return 1;
    case SW_SHOWNORMAL: return 2;
    case SW_SHOWMAXIMIZED: return 3;
    default: return 0;
  }
}

bool IsMinusOne(const char *text) { return text && strcmp(text, "-1") == 0; }
// The text for a setter: "-1" clears the field.
const char *SetterText(const char *text) { return IsMinusOne(text) ? nullptr : text; }

// The path the link name stands for; found tells whether it exists. 0 with 1410 for a shell link
// whose name has another extension than LNK.
int ResolveLinkName(BDS *ctx, const char *name, int32_t kind, char *path, size_t size, bool *found) {
  *found = SearchPathA(nullptr, name, kind == 1 ? nullptr : ".LNK", DWORD(size), path, nullptr) != 0;
  if (*found) return 1;
  // The copy is limited to 2046 bytes although callers pass a buffer of 2053, which leaves room
  // for appending ".LNK" below.
  xstrcpyA(ctx, path, name, size < LINK_NAME_MAX + 1 ? size : LINK_NAME_MAX + 1);
  if (kind == 1) return 1;
  const char *start = path;
  if (AcpIsAlpha(start[0]) && start[1] == ':') start += 2;
  const char *dot = nullptr;
  for (const char *p = start; *p; p = AnsiText::Next(p)) {
    // A separator forgets the dots before it, so only a dot in the last path component counts as
    // an extension: "C:\my.dir\tool" gets ".LNK" appended, while "C:\my.dir\tool.txt" is refused.
    if (*p == '\\' || *p == '/') dot = nullptr;
    else if (*p == '.') dot = p;
  }
  if (!dot) {
    xstrcatA(ctx, path, ".LNK", size);
    return 1;
  }
  if (lstrcmpiA(dot + 1, "LNK") != 0) {
    ctx->ErrorNumber = ERR_LINK_EXTENSION;
    return 0;
  }
  return 1;
}

// The link object of the kind with its file interface, COM initialised for its lifetime.
class ShellLinkObject {
 public:
  // Loads the file unless making a new one; ok() false with the error stored.
  ShellLinkObject(BDS *ctx, const char *path, int32_t kind, bool load) {
    // A path that does not fit in MAX_PATH units fails to convert; the buffer is then made an
    // empty string instead of being left without a terminator.
    if (!MultiByteToWideChar(CP_ACP, 0, path, -1, path_, MAX_PATH)) path_[0] = 0;
    // CoInitialize also succeeds, with S_FALSE, when the thread already has COM initialised, and
    // that call needs its CoUninitialize too. It fails if the thread was set up with another
    // threading model.
    if (FAILED(CoInitialize(nullptr))) {
      ctx->ErrorNumber = ERR_COINITIALIZE;
      return;
    }
    // Set before the remaining steps, because the destructor also runs after the early returns
    // below and must balance the initialisation.
    initialised_ = true;
    const CLSID &clsid = kind == 1 ? CLSID_FolderShortcutObject : CLSID_ShellLink;
    // Both classes are asked for the same interface, so the code that sets and reads fields need
    // not know the kind.
    if (FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA,
                                reinterpret_cast<void **>(&link_)))) {
      link_ = nullptr;
      ctx->ErrorNumber = ERR_COCREATE;
      return;
    }
    if (FAILED(link_->QueryInterface(IID_IPersistFile, reinterpret_cast<void **>(&file_)))) {
      file_ = nullptr;
      ctx->ErrorNumber = ERR_QUERY_INTERFACE;
      return;
    }
    // An existing link is loaded before it is edited, so the fields that no setter touches keep
    // their stored values when it is saved again.
    if (load && FAILED(file_->Load(path_, STGM_READ))) {
      ctx->ErrorNumber = ERR_LINK_LOAD;
      return;
    }
    ok_ = true;
  }
  // The interfaces have to be released before CoUninitialize, since that may unload the servers
  // that implement them.
  ~ShellLinkObject() {
    if (file_) file_->Release();
    if (link_) link_->Release();
    if (initialised_) CoUninitialize();
  }
  // A copy would release the same interfaces and uninitialise COM a second time.
  ShellLinkObject(const ShellLinkObject &) = delete;
  ShellLinkObject &operator=(const ShellLinkObject &) = delete;
  bool ok() const { return ok_; }
  IShellLinkA *link() const { return link_; }
  // Call only when ok() is true, as file_ may be null otherwise. TRUE makes path_ the object's
  // current file.
  bool Save() { return SUCCEEDED(file_->Save(path_, TRUE)); }

 private:
  wchar_t path_[MAX_PATH];
  bool initialised_ = false, ok_ = false;
  IShellLinkA *link_ = nullptr;
  IPersistFile *file_ = nullptr;
};

// The texts are borrowed from the caller for the length of the call and must not be null, because
// WriteShellLink dereferences them without a test.
struct LinkFields {
  const char *text1, *text2, *text3;
  // With basic set, the window state to store, where 0 leaves it unchanged; otherwise the icon
  // index.
  int32_t number;
  bool basic;        // Make and Edit: target, parameters, directory, show state
  bool hotkeyGiven;  // Extra: text2 became hotkey
  // Zero together with hotkeyGiven removes the link's hot key.
  uint16_t hotkey;
};

int WriteShellLink(BDS *ctx, const char *path, const LinkFields &f, bool make, int32_t kind) {
  ShellLinkObject object(ctx, path, kind, !make);
  if (!object.ok()) return 0;
  IShellLinkA *link = object.link();
  // The target, the working directory and the icon file are paths of the classic length in a link:
  // the link is not saved with such a field missing.
  if (f.basic ? !FitsPathA(f.text1) || !FitsPathA(f.text3) : !FitsPathA(f.text3)) {
    ctx->ErrorNumber = ERR_LINK_SAVE;
    return 0;
  }
  if (f.basic) {
    // Each text has three cases: empty keeps the stored value, "-1" passes a null pointer to the
    // setter, and anything else replaces the value.
    if (*f.text1) link->SetPath(SetterText(f.text1));
    if (*f.text2) link->SetArguments(SetterText(f.text2));
    if (*f.text3) link->SetWorkingDirectory(SetterText(f.text3));
    if (f.number) link->SetShowCmd(f.number);
  } else {
    if (*f.text1) link->SetDescription(SetterText(f.text1));
    // The flag is needed because a hot key of 0 is a real request to clear and cannot also mean
    // "not given".
    if (f.hotkeyGiven) link->SetHotkey(f.hotkey);
    // The icon index takes effect only together with an icon file; a number given alone changes
    // nothing.
    if (*f.text3) link->SetIconLocation(SetterText(f.text3), f.number);
  }
  if (!object.Save()) {
    ctx->ErrorNumber = ERR_LINK_SAVE;
    return 0;
  }
  return 1;
}

// Appends a field and its TAB; fields are at most FIELD_SIZE - 1 bytes, the buffer holds eight.
void AppendField(char *&at, const char *field, bool last = false) {
  // The cap keeps the sum within the buffer: seven fields of at most 2049 bytes with a TAB, then
  // the last with its terminator, make 8 * 2050 = 16400 bytes of the 16401 allocated.
  size_t n = strnlen(field, FIELD_SIZE - 1);
  memcpy(at, field, n);
  at += n;
  if (!last) *at++ = '\t';
  *at = 0;
}

void ReadShellLink(BDS *ctx, resultants *result, const char *path, int32_t kind) {
  ShellLinkObject object(ctx, path, kind, true);
  if (!object.ok()) return;
  IShellLinkA *link = object.link();
  char *text = static_cast<char *>(malloc(8 * FIELD_SIZE + 1));
  char *field = static_cast<char *>(malloc(FIELD_SIZE));
  if (!text || !field) {
    // Either allocation may be the one that failed; free accepts a null pointer, so both can be
    // passed.
    free(text);
    free(field);
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return;
  }
  char *at = text;
  // Appends whatever the shared field buffer holds, or an empty field when the getter failed, so
  // the number and order of the TAB-separated fields stay the same for every link. The last byte
  // is zeroed in case a getter filled the buffer without a terminator.
  auto put = [&](HRESULT hr, bool last = false) {
    if (FAILED(hr)) field[0] = 0;
    field[FIELD_SIZE - 1] = 0;
    AppendField(at, field, last);
  };
  // Cleared before each getter, because one can succeed without writing a text, and the previous
  // field would then appear twice.
  field[0] = 0;
  // SLGP_RAWPATH returns the target as stored, with environment variables such as %windir% not
  // expanded.
  put(link->GetPath(field, FIELD_SIZE, nullptr, SLGP_RAWPATH));
  field[0] = 0;
  put(link->GetArguments(field, FIELD_SIZE));
  field[0] = 0;
  put(link->GetWorkingDirectory(field, FIELD_SIZE));
  int show = 0;
  if (FAILED(link->GetShowCmd(&show))) show = 0;
  IntToTextA(ModeOfShowState(show), field, 10);
  put(S_OK);
  field[0] = 0;
  put(link->GetDescription(field, FIELD_SIZE));
  WORD hotkey = 0;
  // A link without a hot key has code 0, for which FormatHotkeyText returns 0, so the field comes
  // out empty.
  if (FAILED(link->GetHotkey(&hotkey)) || !FormatHotkeyText(ctx, hotkey, field, FIELD_SIZE)) field[0] = 0;
  put(S_OK);
  field[0] = 0;
  int icon = 0;
  // One call delivers both the icon file and the index; the index is written afterwards as the
  // closing field, without a TAB.
  put(link->GetIconLocation(field, FIELD_SIZE, &icon));
  IntToTextA(icon, field, 10);
  put(S_OK, true);
  SetResultText<char>(ctx, result, text);
  free(text);
  free(field);
}

// A folder name serves two lookups: it selects the CSIDL for the shell call, and it is itself the
// value name read in the registry.
struct ShellFolder {
  // Exactly large enough for the longest entry, "Common Administrative Tools", with 27 characters
  // and the terminator.
  char name[28];
  int32_t csidl;
  // Nonzero for folders shared by all users; the registry lookup then reads HKEY_LOCAL_MACHINE
  // instead of HKEY_CURRENT_USER.
  uint32_t common;
};
const ShellFolder SHELL_FOLDERS[] = {
    {"Desktop", 0, 0},
    {"Programs", 2, 0},
    {"Personal", 5, 0},
    {"Favorites", 6, 0},
    {"Startup", 7, 0},
    {"Recent", 8, 0},
    {"SendTo", 9, 0},
    {"Start Menu", 11, 0},
    {"My Music", 13, 0},
    {"My Video", 14, 0},
    {"NetHood", 19, 0},
    {"Fonts", 20, 0},
    {"Templates", 21, 0},
    {"Common Start Menu", 22, 1},
    {"Common Startup", 24, 1},
    {"Common Desktop", 25, 1},
    {"AppData", 26, 0},
    {"PrintHood", 27, 0},
    {"Local AppData", 28, 0},
    {"Common Favorites", 31, 1},
    {"Cache", 32, 0},
    {"Cookies", 33, 0},
    {"History", 34, 0},
    {"Common AppData", 35, 1},
    {"My Pictures", 39, 0},
    {"Common Programs", 23, 1},
    {"Common Templates", 45, 1},
    {"Common Documents", 46, 1},
    {"Common Administrative Tools", 47, 1},
    {"Administrative Tools", 48, 0},
    {"CommonMusic", 53, 1},
    {"CommonPictures", 54, 1},
    {"CommonVideo", 55, 1},
    {"CD Burning", 59, 0},
    {"", -1, 0},
};

// The comparison ignores case, and the slot with the empty name ends the search. Null means the
// name is unknown.
const ShellFolder *FindShellFolder(const char *name) {
  for (const ShellFolder *f = SHELL_FOLDERS; f->name[0]; ++f)
    if (lstrcmpiA(f->name, name) == 0) return f;
  return nullptr;
}

// Gives null both for a module that did not load and for a function it does not export, so callers
// test only the pointer.
template <class Fn>
Fn LibraryEntry(HMODULE module, const char *name) {
  return module ? reinterpret_cast<Fn>(reinterpret_cast<void *>(GetProcAddress(module, name))) : nullptr;
}

}  // namespace

// Collects modifier signs until the first key, and ignores what follows it. For "^!{F5}" the signs
// give 0x02 | 0x04 = 0x06, F5 has code 0x1074 of which 0x74 is kept, and the result is 0x0674.
uint16_t ParseHotkeyText(BDS *, const char *text) {
  uint8_t modifiers = 0, key = 0;
  const char *p = text ? text : "";
  while (*p && !key) {
    char c = UpperChar(*p);
    if (c == '!') modifiers |= HOTKEY_ALT;
    else if (c == '+') modifiers |= HOTKEY_SHIFT;
    else if (c == '^') modifiers |= HOTKEY_CTRL;
    else if (c == '{') {
      // Ten characters and a terminator. Table names have at most nine, so a longer name that is
      // cut here cannot match one by accident.
      char name[11];
      size_t n = 0;
      // The end of the text closes the name as well as a brace does, so "{F5" is read like "{F5}".
      for (const char *q = p + 1; *q && *q != '}' && n < 10; ++q) name[n++] = UpperChar(*q);
      name[n] = 0;
      // A single character in braces is the key itself. This is how a modifier sign is given as a
      // key: "{+}" yields 0x2B instead of setting Shift.
      if (n == 1) {
        key = uint8_t(name[0]);
        break;
      }
      if (n >= 2) {
        for (int i = 0; i < HOTKEY_NAME_COUNT; ++i)
          if (strcmp(HotkeyNameTable[i].name, name) == 0 && (HotkeyNameTable[i].code & 0xFF)) {
            key = uint8_t(HotkeyNameTable[i].code & 0xFF);
            break;
          }
      }
      // An unknown name: its first character is taken as the key on the next pass.
    } else {
      // An upper-cased letter or a digit has the same value as its virtual-key code, so "a"
      // becomes 0x41.
      key = uint8_t(c);
    }
    ++p;
  }
  // Modifiers without a key count as no hot key, so "^!" gives 0.
  return key ? uint16_t(modifiers << 8 | key) : 0;
}

int FormatHotkeyText(BDS *, uint16_t code, char *buffer, size_t size) {
  if (!code) return 0;
  // The longest text needs 16 bytes: four modifier signs, two braces, a name of nine characters
  // and the terminator.
  char text[32];
  size_t n = 0;
  uint8_t modifiers = uint8_t(code >> 8), key = uint8_t(code & 0xFF);
  if (modifiers & HOTKEY_SHIFT) text[n++] = '+';
  if (modifiers & HOTKEY_CTRL) text[n++] = '^';
  if (modifiers & HOTKEY_ALT) text[n++] = '!';
  if (modifiers & HOTKEY_EXT) text[n++] = '?';
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) {
    text[n++] = char(key);
    text[n] = 0;
  } else {
    const char *name = "{?}";
    for (int i = 0; i < HOTKEY_NAME_COUNT; ++i)
      if ((HotkeyNameTable[i].code & 0xFF) == key) {
        name = HotkeyNameTable[i].name;
        break;
      }
    text[n++] = '{';
    size_t len = strlen(name);
    memcpy(text + n, name, len);
    n += len;
    text[n++] = '}';
    text[n] = 0;
  }
  // The text is built completely before the size is checked, so a buffer that is too small is left
  // untouched and never holds a partial text.
  if (!buffer || size < n + 1) return 0;
  memcpy(buffer, text, n + 1);
  return 1;
}

int32_t ShortcutModify(BDS *ctx, const char *linkName, const char *text1, const char *text2, const char *text3,
                       int32_t number, int32_t kind, int32_t id) {
  // Any id other than these two is handled as an edit of the basic fields.
  const bool make = id == KeywordId("shortcutmake");
  const bool extra = id == KeywordId("shortcutextra");
  char path[LINK_NAME_MAX + 8];
  bool found = false;
  if (!ResolveLinkName(ctx, linkName ? linkName : "", kind, path, sizeof path, &found)) return 0;
  // Existence is judged by SearchPathA, so a name without a directory also counts as found when
  // the file lies elsewhere on the system's search path.
  if (make && found) {
    ctx->ErrorNumber = ERR_LINK_EXISTS;
    return 0;
  }
  if (!make && !found) {
    ctx->ErrorNumber = ERR_LINK_NOT_FOUND;
    return 0;
  }
  LinkFields f{text1 ? text1 : "", text2 ? text2 : "", text3 ? text3 : "", number, !extra, false, 0};
  if (!extra) {
    // The script's mode is replaced by the window state here; for the extra fields the number
    // stays the icon index as given.
    f.number = ShowStateOfMode(number);
    if (f.number < 0) {
      ctx->ErrorNumber = ERR_SHOW_MODE;
      return 0;
    }
  } else if (*f.text2) {
    f.hotkeyGiven = true;
    // For "-1" the hot key stays 0 with hotkeyGiven set, which clears it. Any other text must name
    // a key, so a mistyped one is an error and does not remove the existing hot key.
    if (!IsMinusOne(f.text2)) {
      f.hotkey = ParseHotkeyText(ctx, f.text2);
      if (!f.hotkey) {
        ctx->ErrorNumber = ERR_HOTKEY;
        return 0;
      }
    }
  }
  return WriteShellLink(ctx, path, f, make, kind);
}

void ShortcutInfo(BDS *ctx, resultants *result, const char *linkName, int32_t kind) {
  char path[LINK_NAME_MAX + 8];
  // Only an existing file is of use here, so the name is searched directly, without the extension
  // rules that apply to a new link. When nothing is found the result is left as it was.
  if (!SearchPathA(nullptr, linkName ? linkName : "", kind == 1 ? nullptr : ".LNK", sizeof path, path, nullptr)) {
    ctx->ErrorNumber = ERR_LINK_NOT_FOUND;
    return;
  }
  ReadShellLink(ctx, result, path, kind);
}

// Expects a folder id in GUID form, with or without braces. Any other text, such as "Desktop",
// fails to parse and returns 0, which lets ShortcutDir go on to the next source.
int KnownFolderPath(BDS *ctx, const char *id, char *buffer, size_t size) {
  using UuidFromStringFn = RPC_STATUS(RPC_ENTRY *)(RPC_CSTR, UUID *);
  using KnownFolderFn = HRESULT(WINAPI *)(REFKNOWNFOLDERID, DWORD, HANDLE, PWSTR *);
  HMODULE rpc = LoadLibraryA("Rpcrt4.dll");
  HMODULE shell = LoadLibraryA("SHELL32.DLL");
  auto uuidFromString = LibraryEntry<UuidFromStringFn>(rpc, "UuidFromStringA");
  // Looked up at run time because SHGetKnownFolderPath exists only from Windows Vista on; a static
  // import would keep the program from loading on older systems.
  auto knownFolder = LibraryEntry<KnownFolderFn>(shell, "SHGetKnownFolderPath");
  int ok = 0;
  if (uuidFromString && knownFolder) {
    char text[FIELD_SIZE];
    // UuidFromStringA accepts only the bare form, so the braces are removed in a local copy.
    xstrcpyA(ctx, text, id[0] == '{' ? id + 1 : id, sizeof text);
    size_t n = strlen(text);
    if (n && text[n - 1] == '}') text[n - 1] = 0;
    UUID folder;
    PWSTR wide = nullptr;
    if (uuidFromString(reinterpret_cast<RPC_CSTR>(text), &folder) == RPC_S_OK &&
        SUCCEEDED(knownFolder(folder, 0, nullptr, &wide)) && wide) {
      // The count includes the terminator, so 1 is an empty path and 0 a failed conversion; both
      // count as not found.
      ok = WideCharToMultiByte(ctx->CodePage, 0, wide, -1, buffer, int(size), nullptr, nullptr) > 1;
    }
    // The shell allocates this text and the caller has to free it with CoTaskMemFree.
    if (wide) CoTaskMemFree(wide);
  }
  if (!ok && size) buffer[0] = 0;
  // The libraries are released only after the last call through the pointers taken from them.
  if (shell) FreeLibrary(shell);
  if (rpc) FreeLibrary(rpc);
  return ok;
}

int GetShellFolderPath(const char *name, char *buffer) {
  using FolderPathFn = HRESULT(WINAPI *)(HWND, int, HANDLE, DWORD, LPSTR);
  int csidl;
  // A number is used directly as a CSIDL without consulting the table, so "26" and "AppData" ask
  // for the same folder.
  if (IsIntegerTextA(name)) {
    csidl = TextToIntA(name);
  } else {
    const ShellFolder *f = FindShellFolder(name);
    if (!f || f->csidl == -1) return 0;
    csidl = f->csidl;
  }
  HMODULE shell = LoadLibraryA("SHELL32.DLL");
  auto folderPath = LibraryEntry<FolderPathFn>(shell, "SHGetFolderPathA");
  HMODULE shfolder = nullptr;
  if (!folderPath) {
    shfolder = LoadLibraryA("SHFOLDER.DLL");
    folderPath = LibraryEntry<FolderPathFn>(shfolder, "SHGetFolderPathA");
  }
  // Compared with S_OK and not tested with SUCCEEDED, because S_FALSE means that the CSIDL is
  // valid but the folder does not exist.
  int ok = folderPath && folderPath(nullptr, csidl, nullptr, 0, buffer) == S_OK;
  if (!ok) buffer[0] = 0;
  if (shfolder) FreeLibrary(shfolder);
  if (shell) FreeLibrary(shell);
  return ok;
}

int GetShellFolderFromRegistry(const char *name, char *buffer) {
  // A name missing from the table is still tried, under HKEY_CURRENT_USER, so values the table
  // does not list can be found too.
  const ShellFolder *f = FindShellFolder(name);
  HKEY root = f && f->common ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
  HKEY key;
  buffer[0] = 0;
  if (RegOpenKeyExA(root, "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders", 0, KEY_READ,
                    &key) != ERROR_SUCCESS)
    return 0;
  // One byte is held back for the terminator written below, because registry strings need not be
  // stored with one. A value longer than this fails with ERROR_MORE_DATA and counts as not found.
  DWORD type = 0, bytes = MAX_PATH - 1;
  LONG r = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE *>(buffer), &bytes);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) {
    buffer[0] = 0;
    return 0;
  }
  buffer[bytes < MAX_PATH ? bytes : MAX_PATH - 1] = 0;
  return buffer[0] != 0;
}

void ShortcutDir(BDS *ctx, resultants *result, const char *name, int32_t, int32_t trailingBackslash) {
  if (!name || !*name) {
    ctx->ErrorNumber = ERR_FOLDER_NAME;
    return;
  }
  char path[FIELD_SIZE + 2];
  // The sources go from newest to oldest, and each runs only if those before it found nothing. The
  // two later helpers write up to MAX_PATH bytes without being told a size, which this larger
  // buffer covers.
  bool found = Os().major >= 6 && KnownFolderPath(ctx, name, path, FIELD_SIZE);
  if (!found) found = GetShellFolderPath(name, path);
  if (!found) found = GetShellFolderFromRegistry(name, path);
  if (!found) path[0] = 0;
  size_t n = strlen(path);
  // A path that already ends in a backslash, such as the root "C:\", does not get a second one.
  // The two bytes beyond FIELD_SIZE leave room for the addition.
  if (found && trailingBackslash && n && path[n - 1] != '\\') {
    path[n] = '\\';
    path[n + 1] = 0;
  }
  SetResultText<char>(ctx, result, path);
}
