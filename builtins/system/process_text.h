// The system calls of the program starts in both character forms, so that one template serves the
// ANSI and the Unicode worker. The calls shared with other areas come from TextCalls.
#pragma once
#include "builtins/data/string_primitives.h"
#include "engine/context.h"
#include "engine/number_text.h"
#include "engine/text_calls.h"
#include <shellapi.h>
#include <shlobj.h>
#include <cstring>
#include <cwchar>
#include <string>

// Puts the Windows calls and text helpers of program starting behind one set of names, so that a
// worker templated on the character type compiles against either specialization. Both
// specializations offer the same members and differ in the A or W system function behind them; a
// member added to one has to be added to the other before shared templates can use it. The free
// templates after them supply literals in either form and cut a path into file name and extension.
// They step with NextChar, so the same loop is right for double-byte ANSI text and for wide text.
template <class Ch>
struct ProcessText;

template <>
struct ProcessText<char> : TextCalls<char> {
  using Ch = char;
  using StartupInfo = STARTUPINFOA;
  using ExecuteInfo = SHELLEXECUTEINFOA;
  using ShellLink = IShellLinkA;
  // Must name the same interface as the ShellLink alias: a pointer obtained under the other form's
  // id would be called with text of the wrong width.
  static const IID &ShellLinkId() { return IID_IShellLinkA; }
  // Bounded copy and append (size in characters, terminator included).
  static void Copy(BDS *ctx, Ch *d, const Ch *s, size_t size) { xstrcpyA(ctx, d, s, size); }
  static void Append(BDS *ctx, Ch *d, const Ch *s, size_t size) { xstrcatA(ctx, d, s, size); }
  // Compares by the user's locale, while CompareNcN follows the C runtime's locale, so the two can
  // disagree on letters outside ASCII.
  static int CompareNc(const Ch *a, const Ch *b) { return lstrcmpiA(a, b); }
  static int CompareNcN(const Ch *a, const Ch *b, size_t n) { return _strnicmp(a, b, n); }
  static void Upper(Ch *s) { CharUpperA(s); }
  static BOOL Start(const Ch *app, Ch *cmd, SECURITY_ATTRIBUTES *pa, SECURITY_ATTRIBUTES *ta, BOOL inherit,
                            DWORD flags, void *env, const Ch *dir, StartupInfo *si, PROCESS_INFORMATION *pi) {
    return CreateProcessA(app, cmd, pa, ta, inherit, flags, env, dir, si, pi);
  }
  static BOOL StartAsUser(HANDLE token, const Ch *app, Ch *cmd, SECURITY_ATTRIBUTES *pa,
                                  SECURITY_ATTRIBUTES *ta, BOOL inherit, DWORD flags, void *env, const Ch *dir,
                                  StartupInfo *si, PROCESS_INFORMATION *pi) {
    return CreateProcessAsUserA(token, app, cmd, pa, ta, inherit, flags, env, dir, si, pi);
  }
  // A writable static array, because the startup information takes a non-const desktop pointer
  // that must still be valid when the process is created. Callers share this one copy and must not
  // change it.
  static Ch *DefaultDesktop() {
    static char name[] = "winsta0\\default";
    return name;
  }
  static LONG OpenKey(HKEY root, const Ch *path, HKEY *key) { return RegOpenKeyExA(root, path, 0, KEY_READ, key); }
  // The size goes in and comes back in bytes, not characters: a wide buffer of 200 characters is
  // passed as 400. The registry does not guarantee that stored text ends with a terminator.
  static LONG QueryValue(HKEY key, const Ch *name, DWORD *type, Ch *data, DWORD *bytes) {
    return RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE *>(data), bytes);
  }
  // Answers the characters needed with the terminator, so a result above size means the text did
  // not fit; 0 is a failure.
  static DWORD Expand(const Ch *s, Ch *out, DWORD size) { return ExpandEnvironmentStringsA(s, out, size); }
  // Answers the length without the terminator when the value fits, but the size with the
  // terminator when it does not. 0 stands for a missing variable and also for an empty one.
  static DWORD GetEnv(const Ch *name, Ch *out, DWORD size) { return GetEnvironmentVariableA(name, out, size); }
  // A null value removes the variable from this process's environment.
  static BOOL SetEnv(const Ch *name, const Ch *value) { return SetEnvironmentVariableA(name, value); }
  // A null path makes the system use its own search order. The extension is added only to a name
  // that has none, and a result above size means the buffer was too small.
  static DWORD Search(const Ch *name, const Ch *extension, Ch *out, DWORD size) {
    return SearchPathA(nullptr, name, extension, size, out, nullptr);
  }
  static DWORD ShortPath(const Ch *path, Ch *out, DWORD size) { return GetShortPathNameA(path, out, size); }
  // No size is passed on, so out must hold at least MAX_PATH characters. As with ShellOpen, a
  // result above 32 means success and a lower one is an error code.
  static HINSTANCE FindAssociated(const Ch *file, const Ch *dir, Ch *out) { return FindExecutableA(file, dir, out); }
  static HINSTANCE ShellOpen(HWND owner, const Ch *verb, const Ch *file, const Ch *params, const Ch *dir, int show) {
    return ShellExecuteA(owner, verb, file, params, dir, show);
  }
  static BOOL ShellOpenEx(ExecuteInfo *info) { return ShellExecuteExA(info); }
  static DWORD ModuleName(Ch *out, DWORD size) { return GetModuleFileNameA(nullptr, out, size); }
  // With the argument-array flag the system reads the inserts as a plain array of DWORD_PTR, which
  // is why the cast to va_list is valid here. The array must cover each insert the message refers
  // to.
  static DWORD SystemMessage(DWORD code, DWORD_PTR *inserts, Ch *out, DWORD size) {
    return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, code, 0, out, size,
                          reinterpret_cast<va_list *>(inserts));
  }
  // The wide form for the logon start.
  static std::wstring Wide(const Ch *s) {
    if (!s) return std::wstring();
    // The length -1 makes the count include the terminator: "abc" gives 4, the buffer gets 4
    // characters, and the resize to the text length leaves 3. A failed conversion gives 0, and the
    // one-character zero buffer then becomes an empty string.
    int n = MultiByteToWideChar(CP_ACP, 0, s, -1, nullptr, 0);
    std::wstring w(n > 0 ? size_t(n) : 1, L'\0');
    if (n > 0) MultiByteToWideChar(CP_ACP, 0, s, -1, w.data(), n);
    w.resize(wcslen(w.c_str()));
    return w;
  }
};

template <>
struct ProcessText<wchar_t> : TextCalls<wchar_t> {
  using Ch = wchar_t;
  using StartupInfo = STARTUPINFOW;
  using ExecuteInfo = SHELLEXECUTEINFOW;
  using ShellLink = IShellLinkW;
  static const IID &ShellLinkId() { return IID_IShellLinkW; }
  static void Copy(BDS *ctx, Ch *d, const Ch *s, size_t size) { xstrcpyW(ctx, d, s, size); }
  static void Append(BDS *ctx, Ch *d, const Ch *s, size_t size) { xstrcatW(ctx, d, s, size); }
  static int CompareNc(const Ch *a, const Ch *b) { return lstrcmpiW(a, b); }
  static int CompareNcN(const Ch *a, const Ch *b, size_t n) { return _wcsnicmp(a, b, n); }
  static void Upper(Ch *s) { CharUpperW(s); }
  // The command line is not const because CreateProcessW may write into it, so a literal or shared
  // text must be copied to a buffer first.
  static BOOL Start(const Ch *app, Ch *cmd, SECURITY_ATTRIBUTES *pa, SECURITY_ATTRIBUTES *ta, BOOL inherit,
                            DWORD flags, void *env, const Ch *dir, StartupInfo *si, PROCESS_INFORMATION *pi) {
    return CreateProcessW(app, cmd, pa, ta, inherit, flags, env, dir, si, pi);
  }
  static BOOL StartAsUser(HANDLE token, const Ch *app, Ch *cmd, SECURITY_ATTRIBUTES *pa,
                                  SECURITY_ATTRIBUTES *ta, BOOL inherit, DWORD flags, void *env, const Ch *dir,
                                  StartupInfo *si, PROCESS_INFORMATION *pi) {
    return CreateProcessAsUserW(token, app, cmd, pa, ta, inherit, flags, env, dir, si, pi);
  }
  static Ch *DefaultDesktop() {
    static wchar_t name[] = L"winsta0\\default";
    return name;
  }
  static LONG OpenKey(HKEY root, const Ch *path, HKEY *key) { return RegOpenKeyExW(root, path, 0, KEY_READ, key); }
  static LONG QueryValue(HKEY key, const Ch *name, DWORD *type, Ch *data, DWORD *bytes) {
    return RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<BYTE *>(data), bytes);
  }
  static DWORD Expand(const Ch *s, Ch *out, DWORD size) { return ExpandEnvironmentStringsW(s, out, size); }
  static DWORD GetEnv(const Ch *name, Ch *out, DWORD size) { return GetEnvironmentVariableW(name, out, size); }
  static BOOL SetEnv(const Ch *name, const Ch *value) { return SetEnvironmentVariableW(name, value); }
  static DWORD Search(const Ch *name, const Ch *extension, Ch *out, DWORD size) {
    return SearchPathW(nullptr, name, extension, size, out, nullptr);
  }
  static DWORD ShortPath(const Ch *path, Ch *out, DWORD size) { return GetShortPathNameW(path, out, size); }
  static HINSTANCE FindAssociated(const Ch *file, const Ch *dir, Ch *out) { return FindExecutableW(file, dir, out); }
  static HINSTANCE ShellOpen(HWND owner, const Ch *verb, const Ch *file, const Ch *params, const Ch *dir, int show) {
    return ShellExecuteW(owner, verb, file, params, dir, show);
  }
  // Looked up at run time: a system without it skips the shell fallback (FALSE, last error 127).
  static BOOL ShellOpenEx(ExecuteInfo *info) {
    using Entry = BOOL(WINAPI *)(ExecuteInfo *);
    // Looked up on the first call and kept for the life of the process, whether it was found or
    // not.
    static Entry entry = reinterpret_cast<Entry>(
        reinterpret_cast<void *>(GetProcAddress(GetModuleHandleA("shell32.dll"), "ShellExecuteExW")));
    if (!entry) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return FALSE;
    }
    return entry(info);
  }
  static DWORD ModuleName(Ch *out, DWORD size) { return GetModuleFileNameW(nullptr, out, size); }
  static DWORD SystemMessage(DWORD code, DWORD_PTR *inserts, Ch *out, DWORD size) {
    return FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, code, 0, out, size,
                          reinterpret_cast<va_list *>(inserts));
  }
  static std::wstring Wide(const Ch *s) { return s ? std::wstring(s) : std::wstring(); }
};

// Characters of a literal ASCII text in either form.
template <class Ch, size_t N>
struct Lit {
  // N counts the terminator: "PATH" gives five characters, the last of them zero.
  Ch text[N];
  constexpr Lit(const char (&s)[N]) : text{} {
    // Going through unsigned char keeps a byte above 127 from being sign-extended into a wrong
    // wide character.
    for (size_t i = 0; i < N; ++i) text[i] = Ch(static_cast<unsigned char>(s[i]));
  }
  operator const Ch *() const { return text; }
};
// The literal in the character form: L<Ch>("PATH"); lives to the end of the full expression.
template <class Ch, size_t N>
constexpr Lit<Ch, N> L(const char (&s)[N]) {
  return Lit<Ch, N>(s);
}
// The empty text of the form, for pointers that outlive an expression.
template <class Ch>
const Ch *EmptyText() {
  if constexpr (sizeof(Ch) == 1) return "";
  else return L"";
}

// The next character: double-byte pairs stay whole in ANSI text.
inline const char *NextChar(const char *p) { return AnsiCharNext(p); }
// Stays on the terminator instead of stepping past it, as the ANSI form does.
inline const wchar_t *NextChar(const wchar_t *p) { return *p ? p + 1 : p; }

// The file-name part of a path: what follows its last backslash, slash or colon.
template <class Ch>
const Ch *PathFileName(const Ch *path) {
  // Each separator moves the start on, so "C:\a\b.txt" ends at "b.txt" and "C:x.exe" at "x.exe". A
  // path that ends in a separator gives an empty text, not null. Stepping by whole characters
  // keeps a double-byte trail byte from being taken for a backslash.
  const Ch *name = path;
  for (const Ch *p = path; *p; p = NextChar(p))
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  return name;
}
// The extension of the path's file name (after its last dot, without it); null when it has none.
template <class Ch>
const Ch *PathExtension(const Ch *path) {
  // Only the file name is searched, so the dot in "C:\v1.2\tool" does not count and the answer is
  // null. "a.tar.gz" gives "gz", and "name." gives an empty text, which is not null.
  const Ch *dot = nullptr;
  for (const Ch *p = PathFileName(path); *p; p = NextChar(p))
    if (*p == '.') dot = p;
  return dot ? dot + 1 : nullptr;
}
