// Shell links and folder shortcuts, hot-key texts and special folders.
#pragma once
#include "engine/context.h"

// A key name of the hot-key notation and its code: the low byte the virtual-key code, 0x10 in the
// high byte for a key without a character of its own.
struct HotkeyNameSlot {
  char name[10];
  uint16_t code;
};
constexpr int HOTKEY_NAME_COUNT = 55;   // the searched slots; an empty slot follows them
extern const HotkeyNameSlot HotkeyNameTable[HOTKEY_NAME_COUNT + 1];
// The same names in UTF-16, for the dialog code.
struct HotkeyWideNames {
  wchar_t names[HOTKEY_NAME_COUNT + 1][10];
};
extern const HotkeyWideNames HotkeyNameTableW;

// The shell-link hot-key code (modifiers 1 Shift, 2 Ctrl, 4 Alt, 8 extended in the high byte) of a
// text such as "^!{F5}"; 0 when it names no key.
uint16_t ParseHotkeyText(BDS *ctx, const char *text);
// The text of a code: 1, or 0 when the code is 0 or the text does not fit.
int FormatHotkeyText(BDS *ctx, uint16_t code, char *buffer, size_t size);

// ShortcutMake, ShortcutEdit (texts: target, parameters, directory; number: show mode) and
// ShortcutExtra (description, hot key, icon file; number: icon index); kind 1 a folder shortcut.
// 1, or 0 with an error.
int32_t ShortcutModify(BDS *ctx, const char *link, const char *text1, const char *text2, const char *text3,
                       int32_t number, int32_t kind, int32_t id);
// The link's fields separated by TAB: target, parameters, directory, show mode, description, hot
// key, icon file, icon index.
void ShortcutInfo(BDS *ctx, resultants *result, const char *link, int32_t kind);
// A special folder's path by name, CSIDL number or known-folder id; empty when unknown.
void ShortcutDir(BDS *ctx, resultants *result, const char *name, int32_t unused, int32_t trailingBackslash);

int KnownFolderPath(BDS *ctx, const char *id, char *buffer, size_t size);
int GetShellFolderPath(const char *name, char *buffer);          // buffer of MAX_PATH bytes
int GetShellFolderFromRegistry(const char *name, char *buffer);  // buffer of MAX_PATH bytes
