// Menu files: the line rules, reading a file into its prepared form, and building the menu.
#include "host/menus.h"
#include "builtins/files/locate.h"
#include "builtins/files/shortcuts.h"
#include "builtins/data/strings_text.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/messages.h"
#include "engine/number_text.h"
#include "engine/script_loading.h"
#include "engine/variables.h"
#include "host/host_entry.h"
#include <cstdio>
#include <cstring>

namespace {

// Reads a menu file into one block of prepared text and builds a Windows menu from its indented
// lines. LoadStandardMenu resolves the path, stamps the record, has ReadMenuText decode the text
// and splice in its includes, then hands it to a MenuLoader. The loader keeps a title pending
// until the next line that counts shows whether it is a popup or an item, and AppendMenuEntry then
// puts it into the menu. MenuBuild carries the running command id, the hot-key table and the
// letter of the help variables through that work. Ids go to items in file order, and FindItemCode
// counts them again in the same way, so both must follow the same line rules.
constexpr size_t MENU_TEXT_MAX = 38;       // characters of an entry's text
constexpr size_t SHOWN_TEXT_MAX = 2047;    // bytes of an item's shown text and of its notation
constexpr size_t TITLE_LINE_MAX = 2051;    // bytes of a pending title line kept
constexpr DWORD READ_PIECE = 32767;

bool IsBlankOrTab(char c) { return c == ' ' || c == '\t'; }

std::string UpperAscii(std::string s) {
  for (char &c : s) c = AnsiText::Upper(c);
  return s;
}

}  // namespace

// Bytes beyond MENU_LINE_MAX are passed over but not copied, so an overlong line still counts as
// one line. A byte 26 ends a line just as LF does. With "ab", LF, "cd" and length 5, offset 0
// answers 3 and offset 3 answers 5, which ends the callers' loops.
size_t ReadMenuLine(const char *text, size_t offset, size_t length, char *buffer) {
  size_t n = 0;
  size_t at = offset;
  while (at < length && text[at] != '\n' && text[at] != 26 && text[at] != 0) {
    if (n < MENU_LINE_MAX) buffer[n++] = text[at];
    ++at;
  }
  buffer[n] = 0;
  // The byte that ended the line is passed over; NUL ends the text.
  return at < length && text[at] != 0 ? at + 1 : length;
}

// The blanks before the first other character give the level: "  &Open" is a title of level 2,
// while four blanks, or a TAB among the first four characters, make the line code. The skip test
// comes first, so an indented comment is neither a title nor code and changes no reader's state.
int MenuLineClass(const char *line) {
  const char *p = line;
  while (IsBlankOrTab(*p)) ++p;
  if (!*p || *p == '\'' || *p == ';') return MENU_LINE_SKIP;
  for (int i = 0; i < 4; ++i) {
    if (line[i] == '\t') return MENU_LINE_CODE;
    if (line[i] != ' ') return i;
  }
  return MENU_LINE_CODE;
}

// The fallback pads the id to three digits, so an id of 7 without a text appears as 007 after the
// general message.
void MenuErrorBox(BDS *ctx, const char *caption, HWND owner, uint32_t id) {
  char text[1024];
  if (!LoadMyString(ctx, id, text, sizeof text) || !text[0]) {
    char undefined[200];
    if (!LoadMyString(ctx, MSG_UNDEFINED_ERROR_CODE, undefined, sizeof undefined)) undefined[0] = 0;
    snprintf(text, sizeof text, "%s%03u", undefined, id);
  }
  ReportMessage(ctx, owner, text, caption, MB_SETFOREGROUND);
}

// A call that fails leaves its fields zero instead of reporting. Loading and the later change test
// both use this function, so their stamps are made the same way and can be compared byte for byte.
MenuFileStamp MenuFileStampOf(HANDLE file) {
  MenuFileStamp s;
  FILETIME written = {}, local = {};
  LARGE_INTEGER size = {};
  if (GetFileTime(file, nullptr, nullptr, &written)) {
    memcpy(s.writeTime, &written, sizeof s.writeTime);
    if (FileTimeToLocalFileTime(&written, &local)) FileTimeToDosDateTime(&local, &s.dosDate, &s.dosTime);
  }
  if (GetFileSizeEx(file, &size)) memcpy(s.fileSize, &size, sizeof s.fileSize);
  return s;
}

HGLOBAL ReadMenuText(BDS *ctx, HWND owner, const char *caption, HANDLE file, const char *path,
                     const MenuReadErrors &errors) {
  LARGE_INTEGER size = {};
  // The limit keeps the length within a DWORD and leaves room for the NUL that is added to the
  // allocation.
  if (!GetFileSizeEx(file, &size) || size.QuadPart >= 0x7FFFFFFF) {
    MenuErrorBox(ctx, caption, owner, errors.readFailed);
    return nullptr;
  }
  const DWORD length = DWORD(size.QuadPart);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, SIZE_T(length) + 1);
  if (!block) {
    MenuErrorBox(ctx, caption, owner, errors.noMemory);
    return nullptr;
  }
  // The block is captured by reference because ExpandIncludes gets its address and may put another
  // handle there; the one current at the time of the failure is freed. An id of 0 frees without a
  // box. The block must be unlocked before this runs.
  auto fail = [&](uint32_t id) -> HGLOBAL {
    GlobalFree(block);
    if (id) MenuErrorBox(ctx, caption, owner, id);
    return nullptr;
  };
  char *text = static_cast<char *>(GlobalLock(block));
  if (!text) return fail(errors.noLock);
  for (DWORD done = 0; done < length;) {
    DWORD got = 0;
    const DWORD piece = length - done < READ_PIECE ? length - done : READ_PIECE;
    // A short read counts as a failure too, so a file that yields fewer bytes than its size said
    // is not taken for a complete menu.
    if (!ReadFile(file, text + done, piece, &got, nullptr) || got != piece) {
      GlobalUnlock(block);
      return fail(errors.readFailed);
    }
    done += got;
  }
  text[length] = 0;
  auto failLocked = [&](uint32_t id) {
    GlobalUnlock(block);
    return fail(id);
  };
  // The decoder reports its own failure.
  if (length && (text[0] == 1 || text[0] == 2 || text[0] == 3) && !DecodeEncodedScript(ctx, text, length))
    return failLocked(0);
  // This test looks at the text after any decoding, so the two conversions must stay in this
  // order. A text shorter than two bytes cannot hold the mark.
  if (length >= 2 && HasUtf16Mark(text) && !UnicodeBufferToAnsi(ctx, text, length))
    return failLocked(ERR_UNICODE_CONVERSION);
  // ReadMenuLine does not stop at CR. A blank line holding just a CR would otherwise be classed as
  // a title of level 0.
  NormalizeLineEnds(text);
  // The answer is saved here because the pointer may not be used once the block is unlocked. An
  // empty file is no error: its block is returned and leads to a menu without entries.
  const bool empty = !text[0];
  GlobalUnlock(block);
  if (empty) return block;
  // The folder keeps its last separator: "C:\menus\main.mnu" gives "C:\menus\", and a path without
  // a separator gives an empty folder. CharNextA steps over double-byte characters whole, so a
  // trail byte equal to a backslash is not taken for a separator.
  char folder[SOURCE_NAME_MAX + 1] = {};
  lstrcpynA(folder, path, sizeof folder);
  char *cut = folder;
  for (char *p = folder; *p; p = CharNextA(p))
    if (*p == '\\' || *p == '/') cut = p + 1;
  *cut = 0;
  char failed[SOURCE_NAME_MAX + 1] = {};
  const int64_t expanded = ExpandIncludes(ctx, &block, path, folder, failed, 0);
  if (expanded < 1) {
    return fail(expanded == INCLUDE_NO_MEMORY ? ERR_INCLUDE_MEMORY
                : expanded == INCLUDE_TOO_DEEP ? ERR_INCLUDE_DEPTH
                                               : ERR_INCLUDE_FAILED);
  }
  return block;
}

// The prefixes are gathered first, then one key: "^O" gives 0x4000 + 0x4F = 0x404F. Alt also sets
// the virtual-key bit, so "!x" gives 0x3058. The codes must equal those HotKeyCheck forms from a
// key message, or the key finds no entry.
uint16_t MenuHotKeyCode(const char *notation) {
  uint16_t code = 0;
  const char *p = notation;
  for (;; ++p) {
    if (*p == '!') code |= HOTKEY_ALT | HOTKEY_VIRTUAL;
    else if (*p == '^') code |= HOTKEY_CTRL;
    else if (*p == '+') code |= HOTKEY_SHIFT;
    else break;
  }
  auto single = [&code](char c) {
    const uint8_t upper = uint8_t(AnsiText::Upper(c));
    code |= upper;
    // Ctrl with a key outside 0x40 to 0x5A, such as a digit, is to be matched by its key-down
    // message, hence the virtual-key bit: "^1" gives 0x5031.
    if ((upper < 0x40 || upper > 0x5A) && (code & HOTKEY_CTRL)) code |= HOTKEY_VIRTUAL;
  };
  if (*p == '{') {
    const char *close = strchr(p + 1, '}');
    // A missing closing brace makes the rest of the notation the name. A name of one character is
    // treated as a plain key, which lets a prefix character be the key itself: "{+}" gives 0x2B. A
    // name that is not in the table adds nothing, and the prefix bits stay.
    std::string name = UpperAscii(close ? std::string(p + 1, size_t(close - p - 1)) : std::string(p + 1));
    if (name.size() == 1) {
      single(name[0]);
    } else {
      for (int i = 0; i < HOTKEY_NAME_COUNT; ++i)
        if (name == HotkeyNameTable[i].name) {
          code |= HotkeyNameTable[i].code;
          break;
        }
    }
  } else if (*p) {
    single(*p);
  }
  return code;
}

// "&Open\^o" gives the shown text "&Open", TAB, "Ctrl+o", the notation "^o" and the code 0x404F.
// Without a backslash the function returns early with no notation and a code of 0.
MenuItemText FormatMenuHotKey(const char *text, bool noTab) {
  MenuItemText out;
  const char *p = text;
  for (; *p && *p != '\\'; ++p) {
    if (out.shown.size() >= SHOWN_TEXT_MAX) continue;
    // A double-byte character is copied as a pair so that a trail byte equal to a backslash does
    // not start the notation. The test of p[1] keeps the step from passing the NUL.
    const bool lead = IsDBCSLeadByte(BYTE(*p)) && p[1];
    // A TAB in a Windows menu text starts the right-hand column, so one in the title becomes a
    // blank and the column stays free for the hot key.
    out.shown += *p == '\t' ? ' ' : *p;
    if (lead) out.shown += *++p;
  }
  if (*p != '\\') return out;
  if (!noTab) out.shown += '\t';
  // The prefixes are spelt out; the key stands as written.
  bool prefixes = true;
  // The first character that is no prefix ends the spelling out, so "^{+}" is shown as "Ctrl+{+}"
  // and its inner plus does not become "Shift+". Blanks and TABs are left out of both texts.
  for (++p; *p; ++p) {
    if (IsBlankOrTab(*p)) continue;
    if (out.notation.size() < SHOWN_TEXT_MAX) out.notation += *p;
    const char *word = nullptr;
    if (prefixes) {
      if (*p == '!') word = "Alt+";
      else if (*p == '+') word = "Shift+";
      else if (*p == '^') word = "Ctrl+";
      else prefixes = false;
    }
    if (word) out.shown += word;
    else out.shown += *p;
    if (out.shown.size() > SHOWN_TEXT_MAX) out.shown.resize(SHOWN_TEXT_MAX);
  }
  if (!out.notation.empty()) out.code = MenuHotKeyCode(out.notation.c_str());
  return out;
}

namespace {

// One load: where the entries go and what they take.
struct MenuBuild {
  // nextId is the id the next item will get, and lastId is the highest one allowed, itself
  // included. barMode is set for a menu bar and for an existing menu, but not for a new popup
  // menu.
  BDS *ctx;
  HWND owner;
  const char *caption;
  MenuFileRecord *record;
  MenuHotKeyTable *hotKeys;
  bool barMode;
  uint16_t nextId;
  uint16_t lastId;
  char letter;
};

std::string TrimBlanks(const char *from, const char *to) {
  while (from < to && *from == ' ') ++from;
  while (to > from && to[-1] == ' ') --to;
  return std::string(from, size_t(to - from));
}

// The help variable of an entry: set from the text after ';', or emptied when it exists already.
void SetHelpVariable(MenuBuild &b, const char *line, const char *semicolon, const std::string &following,
                     const char *name) {
  // A lone '^' after the semicolon takes the line right below the title as the help, with its
  // indentation and even if it is a comment. Otherwise the text after the semicolon is used
  // without its outer blanks: "Exit; Leaves " gives "Leaves".
  if (semicolon) {
    const char *after = semicolon + 1;
    std::string help;
    const char *rest = after + 1;
    while (IsBlankOrTab(*rest)) ++rest;
    if (*after == '^' && !*rest) help = following;
    else help = TrimBlanks(after, line + strlen(line));
    SetVarByName(b.ctx, name, help.c_str(), 0, TF_ANSI);
    return;
  }
  char folded[VARNAMESIZE + 1];
  // The slot search works on the folded name. Emptying a variable that exists keeps an older text
  // from being shown for this entry, and a title without help creates no new variable.
  FoldVarName(name, folded);
  if (FindVarSlot(b.ctx, folded) >= 0) SetVarByName(b.ctx, name, "", 0, TF_ANSI);
}

// Appends one pending title (its line with its indentation) as a popup holding `popup`, or as an
// item with the next id. false after its error box.
bool AppendMenuEntry(MenuBuild &b, int level, HMENU parent, HMENU popup, const std::string &titleLine,
                     const std::string &following, bool isPopup) {
  const char *line = titleLine.c_str();
  const char *semicolon = strchr(line, ';');
  // Popups take no command id, so they can still be appended when the range is used up.
  if (!isPopup && b.nextId > b.lastId) {
    MenuErrorBox(b.ctx, b.caption, b.owner, ERR_MENU_TOO_MANY_ITEMS);
    return false;
  }
  // A title of level n has exactly n leading blanks, so this points at its first character. That
  // may be one mark: '_' puts a separator before the entry, '|' starts a new column. The mark is
  // dropped even where the column break does not apply.
  const char *t = line + level;
  UINT flags = 0;
  if (*t == '_') {
    if (!AppendMenuA(parent, MF_SEPARATOR, 0, nullptr)) {
      MenuErrorBox(b.ctx, b.caption, b.owner, ERR_MENU_NEED_TOP_TITLE);
      return false;
    }
    ++t;
  } else if (*t == '|') {
    ++t;
    if (level == 0 || b.barMode) flags |= MF_MENUBARBREAK;
  }
  // The 38 characters include the hot-key notation, so a long title can lose its hot key. The text
  // then ends at the semicolon if that lies within the part kept: "Exit ;Leaves" becomes "Exit".
  char text[MENU_TEXT_MAX + 1];
  lstrcpynA(text, t, sizeof text);
  if (semicolon && semicolon >= t && semicolon < t + strlen(text)) text[semicolon - t] = 0;
  for (size_t n = strlen(text); n > 0 && text[n - 1] == ' '; --n) text[n - 1] = 0;
  char name[VARNAMESIZE + 1];
  if (isPopup) {
    if (!AppendMenuA(parent, MF_POPUP | flags, UINT_PTR(popup), text)) {
      MenuErrorBox(b.ctx, b.caption, b.owner, ERR_MENU_POPUP_1);
      return false;
    }
    char number[16];
    // The low 32 bits of the handle, written as a signed number, name the popup's help variable.
    // MenuSelectProcessing builds the same name from the highlighted popup's handle, so the two
    // formats must stay alike.
    IntToTextA(int32_t(uintptr_t(popup)), number, 10);
    snprintf(name, sizeof name, "%%P%c%s", b.letter, number);
  } else {
    const MenuItemText item = FormatMenuHotKey(text, level == 0 && b.barMode);
    // A title starting with '@' is not put into the menu, yet it takes its id, hot key and help
    // variable. It can therefore be run by its key, and the numbering still agrees with
    // FindItemCode.
    if (item.shown[0] != '@' && !AppendMenuA(parent, MF_STRING | flags, b.nextId, item.shown.c_str())) {
      MenuErrorBox(b.ctx, b.caption, b.owner, ERR_MENU_POPUP_1);
      return false;
    }
    // When the table is full, the item is still appended and just its hot key is left out.
    if (!item.notation.empty() && b.hotKeys->count >= 0 && b.hotKeys->count < MENU_HOTKEYS_MAX)
      b.hotKeys->entries[b.hotKeys->count++] = {item.code, b.nextId};
    snprintf(name, sizeof name, "%%M%c%u", b.letter, unsigned(b.nextId));
    ++b.nextId;
  }
  SetHelpVariable(b, line, semicolon, following, name);
  return true;
}

// The titles not yet appended and the popups made for their entries, by level.
struct PendingTitles {
  std::string title[4], following[4];
  HMENU popup[3] = {};
};

// The loader's state machine over the lines of the prepared text.
class MenuLoader {
 public:
  MenuLoader(MenuBuild &b, HMENU menu) : b_(b), menu_(menu) {}
  ~MenuLoader() {
    // Popups that an error left unattached belong to nobody.
    for (HMENU &m : p_.popup)
      if (m) DestroyMenu(m);
  }
  void Run(const char *text, size_t length) {
    char line[MENU_LINE_MAX + 1], next[MENU_LINE_MAX + 1];
    size_t at = 0;
    while (at < length) {
      at = ReadMenuLine(text, at, length, line);
      const int kind = MenuLineClass(line);
      if (kind == MENU_LINE_SKIP) continue;
      // This looks ahead without moving `at`, so the line is still read in its turn. At the end of
      // the text `next` is empty.
      ReadMenuLine(text, at, length, next);
      last_ = line;
      // An error stops the reading; entries appended before it stay in the menu, while pending
      // titles do not get into it.
      if (!Step(kind, line, next)) {
        Offending(line);
        return;
      }
    }
    Finish();
  }

 private:
  enum class State { BeforeFirstTitle, AfterTitle, InCode };

  HMENU Parent(int level) const { return level == 0 ? menu_ : p_.popup[level - 1]; }
  bool AppendItem(int level) {
    return AppendMenuEntry(b_, level, Parent(level), nullptr, p_.title[level], p_.following[level], false);
  }
  bool AppendPopup(int level) {
    HMENU popup = p_.popup[level];
    if (!AppendMenuEntry(b_, level, Parent(level), popup, p_.title[level], p_.following[level], true)) return false;
    // Windows destroys an attached popup together with its parent. Clearing the handle keeps the
    // destructor from destroying it a second time.
    p_.popup[level] = nullptr;
    return true;
  }
  void Store(int level, const char *line, const char *next) {
    p_.title[level].assign(line, strnlen(line, TITLE_LINE_MAX));
    p_.following[level] = next;
    level_ = level;
    state_ = State::AfterTitle;
  }
  bool Fail(uint32_t id) {
    MenuErrorBox(b_.ctx, b_.caption, b_.owner, id);
    return false;
  }
  // Appends the item of level_ and closes the popups down to level `to`.
  bool Close(int to) {
    if (!AppendItem(level_)) return false;
    for (int k = level_ - 1; k >= to; --k)
      if (!AppendPopup(k)) return false;
    return true;
  }
  bool Step(int kind, const char *line, const char *next) {
    static const uint16_t afterTitleErrors[] = {ERR_MENU_NEED_LEVEL_1, ERR_MENU_NEED_LEVEL_2, ERR_MENU_NEED_LEVEL_3,
                                                ERR_MENU_NEED_CODE_LEVEL_3};
    static const uint16_t inCodeErrors[] = {ERR_MENU_NEED_TOP_TITLE, ERR_MENU_NEED_LEVEL_0_1,
                                            ERR_MENU_NEED_LEVEL_0_2};
    static const uint16_t popupErrors[] = {ERR_MENU_POPUP_1, ERR_MENU_POPUP_2, ERR_MENU_POPUP_3};
    switch (state_) {
      case State::BeforeFirstTitle:
        if (kind == MENU_LINE_CODE) return true;   // start-up code
        if (kind != 0) return Fail(ERR_MENU_NEED_FIRST_TITLE);
        Store(0, line, next);
        return true;
      case State::AfterTitle:
        if (kind == MENU_LINE_CODE) {
          state_ = State::InCode;
          return true;
        }
        // A title must be followed by code or by a title exactly one level deeper. No line is of
        // level 4, so after a level 3 title this fails and the popup arrays below are not indexed
        // with 3.
        if (kind != level_ + 1) return Fail(afterTitleErrors[level_]);
        if (!(p_.popup[level_] = CreatePopupMenu())) return Fail(popupErrors[level_]);
        Store(kind, line, next);
        return true;
      case State::InCode:
        if (kind == MENU_LINE_CODE) return true;
        // Going deeper is not allowed once an item has code. Levels end at 3, so level_ is at most
        // 2 here and the three error numbers suffice.
        if (kind > level_) return Fail(inCodeErrors[level_]);
        if (!Close(kind)) return false;
        Store(kind, line, next);
        return true;
    }
    return false;
  }
  // The end of the text: the last title is an item, with or without code.
  void Finish() {
    if (state_ != State::BeforeFirstTitle && !Close(0)) Offending(last_.c_str());
  }
  void Offending(const char *line) {
    char caption[300];
    if (!LoadMyString(b_.ctx, MSG_MENU_UNEXPECTED_LINE, caption, sizeof caption)) caption[0] = 0;
    ReportMessage(b_.ctx, b_.owner, line, caption, MB_SETFOREGROUND);
  }

  MenuBuild &b_;
  HMENU menu_;
  PendingTitles p_;
  State state_ = State::BeforeFirstTitle;
  // The level of the title stored last. It has a meaning only once state_ has left
  // BeforeFirstTitle.
  int level_ = 0;
  std::string last_;   // the last line that counted, for the box after an error at the end
};

// The resolved path of the record's file: found on the search path, else in the host module's folder.
void ResolveMenuFile(BDS *ctx, MenuFileRecord *record) {
  // The name is copied because the resolved path replaces it in the record. ParseStandardMenu
  // later opens that path without searching again.
  char name[sizeof record->fileName];
  lstrcpynA(name, record->fileName, sizeof name);
  char path[MAX_PATH] = {};
  if (LocateFileA(ctx, path, name, sizeof path, 0) == LOCATE_NOT_FOUND) {
    // A name with a folder of its own stays as it is.
    if (strpbrk(name, "\\/:")) {
      lstrcpynA(path, name, sizeof path);
    } else {
      char module[MAX_PATH] = {};
      GetModuleFileNameA(ctx->HostInstance, module, sizeof module);
      char *cut = module;
      for (char *p = module; *p; p = CharNextA(p))
        if (*p == '\\' || *p == '/' || *p == ':') cut = p + 1;
      *cut = 0;
      // A folder cut at a slash already ends in one, so the backslash is added only after a colon.
      if (cut > module && cut[-1] != '\\' && cut[-1] != '/') lstrcatA(module, "\\");
      snprintf(path, sizeof path, "%s%s", module, name);
    }
  }
  // A search that found nothing may have set an error number, which must not remain as an error of
  // the context.
  ctx->ErrorNumber = 0;
  lstrcpynA(record->fileName, path, sizeof record->fileName);
}

}  // namespace

extern "C" uint64_t LoadStandardMenu(HGLOBAL context, HWND owner, uint16_t firstId, uint16_t lastId,
                                     MenuFileRecord *record, const char *caption, MenuHotKeyTable *hotKeys,
                                     uint64_t menu) {
  HostEntry entry(context);
  BDS *ctx = entry.ctx();
  if (!ctx || !record || !hotKeys) return 0;
  if (!caption) caption = "";
  // The file with index 0 starts the table anew and files with other indexes add to it, so the
  // host has to load index 0 first.
  if (record->menuIndex == 0) hotKeys->count = 0;
  record->lastId = 0;
  ResolveMenuFile(ctx, record);
  HANDLE file = CreateFileA(record->fileName, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    MenuErrorBox(ctx, caption, owner, ERR_MENU_OPEN);
    return 0;
  }
  // The stamp is taken from the handle that is then read. The open call does not share write
  // access, so the stamp belongs to the text that is loaded.
  const MenuFileStamp stamp = MenuFileStampOf(file);
  record->dosDate = stamp.dosDate;
  record->dosTime = stamp.dosTime;
  memcpy(record->writeTime, stamp.writeTime, sizeof stamp.writeTime);
  memcpy(record->fileSize, stamp.fileSize, sizeof stamp.fileSize);
  HGLOBAL block = ReadMenuText(ctx, owner, caption, file, record->fileName,
                               {ERR_MENU_NO_MEMORY, ERR_MENU_NO_LOCK, ERR_MENU_READ});
  CloseHandle(file);
  if (!block) return 0;
  const char *text = static_cast<const char *>(GlobalLock(block));
  if (!text) {
    GlobalFree(block);
    MenuErrorBox(ctx, caption, owner, ERR_MENU_NO_LOCK);
    return 0;
  }
  HMENU target = menu == 0 ? CreatePopupMenu() : menu == 1 ? CreateMenu() : reinterpret_cast<HMENU>(menu);
  if (!target) {
    GlobalUnlock(block);
    GlobalFree(block);
    MenuErrorBox(ctx, caption, owner, ERR_MENU_NO_BAR);
    return 0;
  }
  // This must come before the build, which sets the help variables under names starting with '%';
  // later it would drop them again.
  DropWild(ctx, "%*");
  MenuBuild build{ctx, owner, caption, record, hotKeys, menu != 0, firstId, lastId, char('A' + (record->menuIndex & 0xFF))};
  {
    MenuLoader loader(build, target);
    loader.Run(text, strlen(text));
  }
  GlobalUnlock(block);
  GlobalFree(block);
  // Without any item this is firstId - 1: a first id of 100 gives 99, an empty range.
  record->lastId = uint16_t(build.nextId - 1);
  return reinterpret_cast<uint64_t>(target);
}
