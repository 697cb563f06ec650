// Character primitives shared by every area that scans text. Names ending in A work on ANSI bytes
// (a double-byte character is a lead byte and a trail byte, never split), names ending in W on
// UTF-16 units. None allocates; null or empty input gives the answer for a missing character.
#pragma once
#include "engine/context.h"
#include <cstddef>
#include <cstdint>
#include <string>

// The code page whose lead bytes the ANSI character steps honour: the system's ANSI code page
// (CP_ACP) unless set otherwise, which lets a single-byte system run the double-byte rules.
UINT AnsiStepCodePage();
void SetAnsiStepCodePage(UINT codePage);

// The lead bytes of the step code page, as IsDBCSLeadByteEx reports them: one lookup per step
// instead of one system call.
struct AnsiStepTable {
  UINT codePage = CP_ACP;
  bool built = false;
  bool anyLead = false;   // a double-byte code page
  bool lead[256] = {};
  void Load(UINT cp);
};
inline AnsiStepTable g_ansiStep;
void BuildAnsiStepTable();
inline const AnsiStepTable &AnsiStep() {
  if (!g_ansiStep.built) BuildAnsiStepTable();
  return g_ansiStep;
}

// 1 when the byte begins a double-byte character under the step code page.
inline int IsAnsiLeadByte(char c) { return AnsiStep().lead[static_cast<unsigned char>(c)]; }
// The next character (stays on the terminating NUL), as CharNextA.
inline const char *AnsiCharNext(const char *p) {
  if (!*p) return p;
  // A lead byte before the terminator stands alone, as CharNextA treats it.
  return IsAnsiLeadByte(*p) && p[1] ? p + 2 : p + 1;
}

// Characters: DBCS characters walked one by one (a pair counts 1); UTF-16 units.
int32_t StrLenA(BDS *ctx, const char *text);
int32_t StrLenW(BDS *ctx, const wchar_t *text);

// The first character whose first byte (unit) is c; null when absent, for empty text or for c 0.
const char *FindCharA(const char *text, char c);
const wchar_t *FindCharW(const wchar_t *text, wchar_t c);
// The first position where the pattern follows, tried at every byte (a match may begin on a
// trail byte); null when either is null or empty or when absent. Nc: each byte or unit upper-cased.
const char *FindSubstrA(const char *text, const char *pattern);
const wchar_t *FindSubstrW(const wchar_t *text, const wchar_t *pattern);
const char *FindSubstrNcA(const char *text, const char *pattern);
const wchar_t *FindSubstrNcW(const wchar_t *text, const wchar_t *pattern);

// The next character; at the terminating NUL the position after it.
const char *CharNextSafeA(const char *p);
// The start of the last character; the text itself when empty.
const char *LastCharA(const char *text);
const wchar_t *LastCharW(const wchar_t *text);
// The last character whose first byte is c; null when absent or empty.
const char *FindLastCharA(const char *text, char c);
// The last character that is neither a blank nor a TAB; null when there is none.
const char *LastNonBlankA(const char *text);
// The last backslash or slash (PathSep: or colon); null when there is none.
const char *LastSlashA(const char *path);
const wchar_t *LastSlashW(const wchar_t *path);
const char *LastPathSepA(const char *path);
const wchar_t *LastPathSepW(const wchar_t *path);

// 1 when the characters at both positions are equal (Nc: ignoring case), else 0.
int SameCharA(const char *a, const char *b);
int SameCharNcA(const char *a, const char *b);
int SameCharW(const wchar_t *a, const wchar_t *b);
int SameCharNcW(const wchar_t *a, const wchar_t *b);

// Copies field number field (from 1) of a list of fields separated by the byte into the buffer
// (at most size - 1 bytes, always terminated). 1, also for a field the list does not have (empty
// text); 0 for a null buffer or a size below 1, a null list or field 0.
int GetListFieldText(BDS *ctx, const char *list, char separator, int32_t field, char *buffer, int32_t size);
// The field as an integer; a field that is not integer text gives 0 and 1688 (unless an error is
// pending). A null list or field 0 gives 0.
int32_t GetListFieldInt(BDS *ctx, const char *list, char separator, int32_t field);

// Writable forms of the position finders.
inline char *FindCharA(char *text, char c) { return const_cast<char *>(FindCharA(static_cast<const char *>(text), c)); }
inline wchar_t *FindCharW(wchar_t *text, wchar_t c) {
  return const_cast<wchar_t *>(FindCharW(static_cast<const wchar_t *>(text), c));
}
inline char *FindSubstrA(char *text, const char *pattern) {
  return const_cast<char *>(FindSubstrA(static_cast<const char *>(text), pattern));
}
inline wchar_t *FindSubstrW(wchar_t *text, const wchar_t *pattern) {
  return const_cast<wchar_t *>(FindSubstrW(static_cast<const wchar_t *>(text), pattern));
}
inline char *LastCharA(char *text) { return const_cast<char *>(LastCharA(static_cast<const char *>(text))); }
inline char *LastSlashA(char *path) { return const_cast<char *>(LastSlashA(static_cast<const char *>(path))); }
inline wchar_t *LastSlashW(wchar_t *path) {
  return const_cast<wchar_t *>(LastSlashW(static_cast<const wchar_t *>(path)));
}
inline char *LastPathSepA(char *path) { return const_cast<char *>(LastPathSepA(static_cast<const char *>(path))); }
inline wchar_t *LastPathSepW(wchar_t *path) {
  return const_cast<wchar_t *>(LastPathSepW(static_cast<const wchar_t *>(path)));
}

// An ANSI text in the context's code page as UTF-16.
std::wstring AnsiToWide(BDS *ctx, const char *text);

// Whether the ANSI text, converted as the system's ANSI functions convert it (CP_ACP), takes at
// most units UTF-16 units.
bool FitsUnitsA(const char *text, size_t units);
// The longest text the system's counted strings hold (65,535 bytes): 32,766 UTF-16 units and the
// terminator. Profile, environment and other calls that take such strings fail or fault on more,
// so a longer script text must not reach them.
constexpr size_t SYSTEM_TEXT_UNITS = 32766;
inline bool FitsSystemTextA(const char *text) { return FitsUnitsA(text, SYSTEM_TEXT_UNITS); }
bool FitsSystemTextW(const wchar_t *text);
// A name the system takes as a path of the classic form: fewer than MAX_PATH units.
inline bool FitsPathA(const char *name) { return FitsUnitsA(name, MAX_PATH - 1); }
