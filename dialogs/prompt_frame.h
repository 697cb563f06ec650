// What every prompt of the library shares: the frame around its modal dialog, the start of its
// dialog procedure, and the window calls in the ANSI and UTF-16 forms.
#pragma once
#include "engine/context.h"
#include "engine/error_numbers.h"
#include "engine/text_calls.h"
#include <cstring>
#include <cwchar>

constexpr int PROMPT_TEXT_MAX = 2049;   // characters of a title, prompt or answer

// The dialog calls of one text form, besides the shared ones.
template <class Ch>
struct Win;
template <>
struct Win<char> : TextCalls<char> {
  static BOOL SetText(HWND w, const char *t) { return SetWindowTextA(w, t); }
  static BOOL SetItemText(HWND d, int id, const char *t) { return SetDlgItemTextA(d, id, t); }
  static UINT ItemText(HWND d, int id, char *buf, int size) { return GetDlgItemTextA(d, id, buf, size); }
  static LRESULT ItemMessage(HWND d, int id, UINT m, WPARAM wp, LPARAM lp) { return SendDlgItemMessageA(d, id, m, wp, lp); }
  static LONG_PTR GetLong(HWND w, int index) { return GetWindowLongPtrA(w, index); }
  static LONG_PTR SetLong(HWND w, int index, LONG_PTR v) { return SetWindowLongPtrA(w, index, v); }
  static INT_PTR Box(BDS *ctx, const char *name, DLGPROC proc);
  static void Copy(char *to, const char *from, int size) { lstrcpynA(to, from ? from : "", size); }
};
template <>
struct Win<wchar_t> : TextCalls<wchar_t> {
  static BOOL SetText(HWND w, const wchar_t *t) { return SetWindowTextW(w, t); }
  static BOOL SetItemText(HWND d, int id, const wchar_t *t) { return SetDlgItemTextW(d, id, t); }
  static UINT ItemText(HWND d, int id, wchar_t *buf, int size) { return GetDlgItemTextW(d, id, buf, size); }
  static LRESULT ItemMessage(HWND d, int id, UINT m, WPARAM wp, LPARAM lp) { return SendDlgItemMessageW(d, id, m, wp, lp); }
  static LONG_PTR GetLong(HWND w, int index) { return GetWindowLongPtrW(w, index); }
  static LONG_PTR SetLong(HWND w, int index, LONG_PTR v) { return SetWindowLongPtrW(w, index, v); }
  static INT_PTR Box(BDS *ctx, const char *name, DLGPROC proc);
  static void Copy(wchar_t *to, const wchar_t *from, int size) { lstrcpynW(to, from ? from : L"", size); }
};

// Runs the named dialog template of the library modally, owned by the host's window, with the
// context as its parameter: the input block lifted meanwhile, the script's window brought to the
// front first; afterwards messages are pumped and the script's cursor comes back. The dialog's
// answer (0 for Cancel). With keepSuspendedOnCancel the input block stays lifted after a 0.
template <class Ch>
INT_PTR RunPrompt(BDS *ctx, const char *templateName, DLGPROC proc, bool keepSuspendedOnCancel = false);

// The start of a prompt's dialog procedure: registers the window, sets the button captions and the
// title, centres it, plays the question sound and brings it to the front when so set.
template <class Ch>
void StartPromptDialog(BDS *ctx, HWND dialog, const Ch *title);
// Moves and sizes the dialog to the placement IntControl set for the next box (thousandths of the
// screen) when it has a right and a bottom edge; the placement is used once.
void ApplyNextBoxPlacement(BDS *ctx, HWND dialog);
// Moves the dialog's two buttons, widths and gap kept, centred as a pair with their top at top.
void CentreButtonPair(HWND dialog, int width, int top);
RECT ChildRect(HWND dialog, int id);
// Ends a prompt's dialog with the answer, its window unregistered.
void EndPromptDialog(HWND dialog, INT_PTR answer);
