// The Windows calls that come as an ANSI and a UTF-16 twin, chosen by the character type. A file's
// own traits for its text forms derive from these and add only what is theirs.
#pragma once
#include <windows.h>
#include <cstring>
#include <cwchar>

template <class Ch>
struct TextCalls;

template <>
struct TextCalls<char> {
  static size_t Len(const char *t) { return strlen(t); }
  static int Compare(const char *a, const char *b) { return lstrcmpA(a, b); }
  static int Title(HWND w, char *buf, int size) { return GetWindowTextA(w, buf, size); }
  static LRESULT Send(HWND w, UINT m, WPARAM wp, LPARAM lp) { return SendMessageA(w, m, wp, lp); }
  static DWORD Attributes(const char *path) { return GetFileAttributesA(path); }
  static HANDLE OpenRead(const char *path) {
    return CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
};

template <>
struct TextCalls<wchar_t> {
  static size_t Len(const wchar_t *t) { return wcslen(t); }
  static int Compare(const wchar_t *a, const wchar_t *b) { return lstrcmpW(a, b); }
  static int Title(HWND w, wchar_t *buf, int size) { return GetWindowTextW(w, buf, size); }
  static LRESULT Send(HWND w, UINT m, WPARAM wp, LPARAM lp) { return SendMessageW(w, m, wp, lp); }
  static DWORD Attributes(const wchar_t *path) { return GetFileAttributesW(path); }
  static HANDLE OpenRead(const wchar_t *path) {
    return CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
};
