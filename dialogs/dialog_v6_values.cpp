// The SPINNER control of the 6.x dialogs: an up-down control with its edit box, the range read
// from the variable, the edit box kept a number inside the range, and the spinner's requests.
#include <windows.h>
#include <commctrl.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "dialogs/dialog_v6.h"
#include "engine/error_numbers.h"
#include "engine/number_text.h"
#include "engine/variables.h"

namespace {

// The longest field of a range text and the longest variable text read.
constexpr size_t RANGE_FIELD_MAX = 2047;
constexpr size_t VARIABLE_TEXT_SIZE = 8192;
// What an up-down control's 16-bit range can hold.
constexpr int64_t UPDOWN_LIMIT = 32767;

// A sign and at least one digit, nothing else.
template <class Ch>
bool IsStrictInteger(const std::basic_string<Ch> &text) {
  size_t i = (!text.empty() && (text[0] == '+' || text[0] == '-')) ? 1 : 0;
  if (i >= text.size()) return false;
  for (; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

// The up-down range, lower bound first, whichever way round it was set.
void UpDownRange(HWND updown, int *lower, int *upper) {
  const LRESULT r = SendMessageW(updown, UDM_GETRANGE, 0, 0);
  const int a = short(HIWORD(r)), b = short(LOWORD(r));
  *lower = a < b ? a : b;
  *upper = a < b ? b : a;
}

// WM_GETTEXT of the edit box: a number outside the range is corrected in the box and in the
// answer. The whole text is judged, also when the caller's buffer holds only its start.
LRESULT ReadClampedText(ControlRecord *c, HWND w, WPARAM size, LPARAM lp) {
  auto *buffer = reinterpret_cast<wchar_t *>(lp);
  if (!buffer || size == 0) return 0;
  const LRESULT length = CallWindowProcW(c->previousProc, w, WM_GETTEXTLENGTH, 0, 0);
  std::wstring text(size_t(length > 0 ? length : 0) + 1, L'\0');
  const LRESULT n = CallWindowProcW(c->previousProc, w, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
  text.resize(size_t(n > 0 ? n : 0));
  if (!text.empty() && c->window) {
    const int64_t value = TextToInt64W(text.c_str());
    int lower, upper;
    UpDownRange(c->window, &lower, &upper);
    if (value < lower || value > upper) {
      text = std::to_wstring(value > upper ? upper : lower);
      CallWindowProcW(c->previousProc, w, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
  }
  // The caller's buffer holds size units, the terminator included.
  const size_t copied = text.size() < size ? text.size() : size - 1;
  text.copy(buffer, copied);
  buffer[copied] = 0;
  return LRESULT(copied);
}

// WM_CHAR: signs go to the front, replacing a sign there; a digit typed before a sign goes after
// it; control characters pass; everything else is dropped.
LRESULT TypeCharacter(ControlRecord *c, HWND w, WPARAM ch, LPARAM lp) {
  DWORD start = 0, end = 0;
  SendMessageW(w, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  wchar_t first[2] = {};
  CallWindowProcW(c->previousProc, w, WM_GETTEXT, 2, reinterpret_cast<LPARAM>(first));
  const bool signed_ = first[0] == L'-' || first[0] == L'+';
  if (ch == L'+' || ch == L'-') {
    if (signed_) SendMessageW(w, EM_SETSEL, 0, 1);
    else if (start != 0) SendMessageW(w, EM_SETSEL, 0, 0);
  } else if (ch >= L'0' && ch <= L'9') {
    if (start == 0 && end == 0 && signed_) SendMessageW(w, EM_SETSEL, 1, 1);
  } else if (ch >= 32) {
    return 0;
  }
  LRESULT answer = CallWindowProcW(c->previousProc, w, WM_CHAR, ch, lp);
  wchar_t shown[36];
  SendMessageW(w, WM_GETTEXT, 36, reinterpret_cast<LPARAM>(shown));
  return answer;
}

// The clipboard's text when it is an integer, its blanks removed; empty when it is not.
std::wstring ClipboardInteger(HWND w) {
  std::wstring text;
  if (!IsClipboardFormatAvailable(CF_UNICODETEXT) || !OpenClipboard(w)) return text;
  if (HANDLE h = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto *p = static_cast<const wchar_t *>(GlobalLock(h))) {
      // The data may lack its terminator: read no further than the block.
      const size_t units = GlobalSize(h) / sizeof(wchar_t);
      size_t n = 0;
      while (n < units && p[n]) ++n;
      text.assign(p, n);
      GlobalUnlock(h);
    }
  }
  CloseClipboard();
  TrimBlanks(text);
  if (!IsStrictInteger(text)) text.clear();
  return text;
}

// WM_PASTE: only an integer text is pasted, without its blanks; a sign only at the front. The
// cleaned text is put in place of the selection; the clipboard keeps what the user copied.
LRESULT PasteInteger(HWND w) {
  std::wstring text = ClipboardInteger(w);
  if (text.empty()) return 0;
  if (text[0] == L'+' || text[0] == L'-') {
    DWORD start = 0, end = 0;
    SendMessageW(w, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    wchar_t first[2] = {};
    GetWindowTextW(w, first, 2);
    if (start != 0) return 0;
    if ((first[0] == L'-' || first[0] == L'+') && end < 1) return 0;
  }
  SendMessageW(w, EM_REPLACESEL, TRUE, reinterpret_cast<LPARAM>(text.c_str()));
  return 0;
}

LRESULT CALLBACK SpinnerEditSubclassProc(HWND w, UINT m, WPARAM wp, LPARAM lp) {
  DialogRecord *d = nullptr;
  ControlRecord *c = SubclassedControl(w, &d);
  if (!c || !c->previousProc) return DefWindowProcW(w, m, wp, lp);
  switch (m) {
    case WM_GETTEXT: return ReadClampedText(c, w, wp, lp);
    case WM_CHAR: return TypeCharacter(c, w, wp, lp);
    case WM_PASTE: return PasteInteger(w);
    case WM_CONTEXTMENU:
      if (ControlHasContextMenu(d, c)) return DefWindowProcA(w, m, wp, lp);
      break;
    default: break;
  }
  return CallWindowProcW(c->previousProc, w, m, wp, lp);
}

// The edit box of a spinner, made with the edit box's common steps over the spinner's rectangle.
HWND CreateSpinnerEdit(DialogRecord *d, ControlRecord *c, int index, HWND dialog) {
  if (!c->unicode) return nullptr;
  DWORD style = WS_CHILD | WS_TABSTOP | ES_RIGHT | (c->insideGroup ? 0 : WS_GROUP);
  StyleBitsToWindowStyle(c->kind, c->style, &style);
  SetLastError(0);
  HWND w = CreateWindowExW(WS_EX_CLIENTEDGE, L"Edit", nullptr, style, c->x, c->y, c->width, c->height, dialog,
                           reinterpret_cast<HMENU>(intptr_t(index + CONTROL_ID_BASE)), LibraryInstance(), nullptr);
  if (!w) {
    d->ctx->ErrorNumber = ERROR_DIALOG_WINDOW_FAILED;
    AddApiFailure(d->ctx, "EditBox");
    return nullptr;
  }
  SetControlFont(w, c);
  return w;
}

void SpinnerCommand(DialogRecord *d, HWND dialog, int index, int code) {
  if (code == EN_CHANGE && d->events[EVENT_SPINNER_CHANGE])
    InvokeDialogCallback(d->ctx, d, dialog, EVENT_SPINNER_CHANGE, index, nullptr);
}

// The position; false when the up-down control reports an error (its edit box holds no number).
bool SpinnerPosition(const ControlRecord *c, int32_t *position) {
  const LRESULT r = SendMessageW(c->window, UDM_GETPOS, 0, 0);
  if (HIWORD(r)) return false;
  *position = short(LOWORD(r));
  return true;
}

bool SpinnerGet(BDS *ctx, DialogRecord *d, HWND, int index, uint32_t request, resultants *, resultants *result) {
  if (request != REQ_SPIN) return false;
  int32_t position = 0;
  char text[16] = "";
  if (SpinnerPosition(d->controls[size_t(index)], &position)) snprintf(text, sizeof text, "%d", position);
  DialogResultAnsi(ctx, result, text);
  return true;
}

bool SpinnerSet(BDS *ctx, DialogRecord *d, HWND, int index, uint32_t request, resultants *value, int32_t *answer) {
  if (request != REQ_SPIN) return false;
  int32_t number = 0;
  *answer = 0;
  if (!DialogValueInteger(ctx, value, &number)) return true;
  SendMessageW(d->controls[size_t(index)]->window, UDM_SETPOS, 0, MAKELPARAM(LOWORD(number), 0));
  *answer = 1;
  return true;
}

int SpinnerSave(BDS *ctx, DialogRecord *d, HWND, int index) {
  const ControlRecord *c = d->controls[size_t(index)];
  int32_t position = 0;
  if (c->window && SpinnerPosition(c, &position)) SetVarByName(ctx, c->variable, nullptr, position, TF_INT);
  else SetVarByName(ctx, c->variable, "", 0, TF_ANSI);
  return 1;
}

}  // namespace

bool ReadVariableText(BDS *ctx, const char *name, std::string &out, bool *tooLong) {
  std::string text(VARIABLE_TEXT_SIZE, '\0');
  const uint16_t kept = ctx->ErrorNumber;
  const int found = GetVarAsText(ctx, name, text.data(), text.size());
  ctx->ErrorNumber = kept;
  if (!found) return false;
  text.resize(strlen(text.c_str()));
  *tooLong = text.size() >= VARIABLE_TEXT_SIZE - 1;
  out = text;
  return true;
}

const KindHandlers SPINNER_HANDLERS = {
    .command = SpinnerCommand,
    .get = SpinnerGet,
    .set = SpinnerSet,
    .save = SpinnerSave,
};

uint16_t ParseSpinnerRange(const char *text, SpinnerRange *range) {
  const std::string all = text ? text : "";
  int32_t *fields[3] = {&range->minimum, &range->maximum, &range->step};
  size_t at = 0;
  for (int i = 0; i < 3 && at <= all.size(); ++i) {
    // The last field takes the rest: a fourth one makes it no integer.
    size_t bar = i < 2 ? all.find('|', at) : std::string::npos;
    std::string field = all.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
    at = bar == std::string::npos ? all.size() + 1 : bar + 1;
    TrimBlanks(field);
    if (field.empty()) continue;
    if (field.size() > RANGE_FIELD_MAX || !IsStrictInteger(field)) return ERROR_DIALOG_SPINNER_VALUES;
    const int64_t v = TextToInt64A(field.c_str());
    if (v < -UPDOWN_LIMIT || v > UPDOWN_LIMIT) return ERROR_DIALOG_SPINNER_RANGE;
    *fields[i] = int32_t(v);
  }
  const int64_t span = int64_t(range->maximum) - range->minimum;
  if (span > UPDOWN_LIMIT || span < -UPDOWN_LIMIT) return ERROR_DIALOG_SPINNER_RANGE;
  return 0;
}

int CreateSpinner(DialogRecord *d, int index, HWND dialog) {
  ControlRecord *c = d->controls[size_t(index)];
  if (c->window) return 1;
  BDS *ctx = d->ctx;
  std::wstring start = c->text;
  TrimBlanks(start);
  HWND edit = CreateSpinnerEdit(d, c, index, dialog);
  if (!edit) return 0;
  c->buddy = edit;

  DWORD style = WS_CHILD | UDS_NOTHOUSANDS | UDS_ARROWKEYS | UDS_ALIGNRIGHT | UDS_SETBUDDYINT | (c->insideGroup ? 0 : WS_GROUP);
  StyleBitsToWindowStyle(c->kind, c->style, &style);
  style &= ~DWORD(ES_READONLY);
  SetLastError(0);
  // The right third of the rectangle; the control moves itself to its edit box's right edge.
  HWND updown = CreateWindowExW(WS_EX_CLIENTEDGE, KindEntry(c->kind)->windowClass, nullptr, style,
                                c->x + 2 * (c->width / 3), c->y, c->width / 3, c->height, dialog,
                                reinterpret_cast<HMENU>(intptr_t(index + CONTROL_ID_BASE)), LibraryInstance(), nullptr);
  if (!updown) {
    ctx->ErrorNumber = ERROR_DIALOG_WINDOW_FAILED;
    AddApiFailure(ctx, KindEntry(c->kind)->label);
    return 0;
  }
  c->window = updown;
  SendMessageW(updown, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
  SubclassControl(d, c, edit, SpinnerEditSubclassProc);

  SpinnerRange range;
  std::string text;
  bool tooLong = false;
  const bool exists = ReadVariableText(ctx, c->variable, text, &tooLong);
  if (exists && !text.empty()) {
    const uint16_t error = tooLong ? ERROR_DIALOG_SPINNER_VALUES : ParseSpinnerRange(text.c_str(), &range);
    if (error == ERROR_DIALOG_SPINNER_RANGE) return RefuseWithError(ctx, error, c->variable, nullptr);
    if (error) return RefuseWithError(ctx, error, c->variable, text.c_str());
  }
  SendMessageW(updown, UDM_SETRANGE, 0, MAKELPARAM(LOWORD(range.maximum), LOWORD(range.minimum)));
  UDACCEL accel = {0, UINT(range.step)};
  SendMessageW(updown, UDM_SETACCEL, 1, reinterpret_cast<LPARAM>(&accel));

  int32_t position = range.minimum;
  if (!start.empty()) {
    if (start.size() > RANGE_FIELD_MAX || !IsStrictInteger(start))
      return RefuseWithError(ctx, ERROR_DIALOG_SPINNER_START, nullptr, WideToAnsi(ctx, c->text.c_str()).c_str());
    const int64_t v = TextToInt64W(start.c_str());
    position = int32_t(v < range.minimum ? range.minimum : v > range.maximum ? range.maximum : v);
  }
  SendMessageW(updown, UDM_SETPOS, 0, MAKELPARAM(LOWORD(position), 0));
  if (!exists) SetVarByName(ctx, c->variable, "", 0, TF_ANSI);
  DefaultColours(d, c);
  return 1;
}

namespace {

// The edit box attached to its up-down control again, which then takes its place at the edit
// box's right edge. The control hooks the edit box anew: that is done with our procedure off, so
// that the two stay in one chain.
void AttachSpinnerEdit(ControlRecord *c) {
  if (c->previousProc) SetWindowLongPtrW(c->buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(c->previousProc));
  SendMessageW(c->window, UDM_SETBUDDY, reinterpret_cast<WPARAM>(c->buddy), 0);
  c->previousProc = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrW(c->buddy, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SpinnerEditSubclassProc)));
}

}  // namespace

void PlaceSpinner(DialogRecord *d, ControlRecord *c, int x, int y, int width, int height) {
  if (!c->buddy || !c->window) return;
  if (d->resizeMoves) {
    // Inside a resize callback both join the batch; the edit box is attached once it has moved.
    d->resizeMoves = DeferWindowPos(d->resizeMoves, c->buddy, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    if (d->resizeMoves)
      d->resizeMoves = DeferWindowPos(d->resizeMoves, c->window, nullptr, x + 2 * (width / 3), y, width / 3, height,
                                      SWP_NOZORDER | SWP_NOACTIVATE);
    if (d->resizeMoves) {
      c->state |= STATE_ATTACH_PENDING;
      return;
    }
  }
  MoveWindow(c->buddy, x, y, width, height, TRUE);
  MoveWindow(c->window, x + 2 * (width / 3), y, width / 3, height, TRUE);
  AttachSpinnerEdit(c);
}

void AttachMovedSpinners(DialogRecord *d) {
  for (ControlRecord *c : d->controls) {
    if (c->kind != KIND_SPINNER || !(c->state & STATE_ATTACH_PENDING)) continue;
    c->state &= ~STATE_ATTACH_PENDING;
    if (c->window && IsWindow(c->window)) AttachSpinnerEdit(c);
  }
}

void ApplySpinnerEditStyle(const ControlRecord *c, bool add, uint32_t bits) {
  HWND edit = c->buddy;
  if (!edit) return;
  bits &= uint32_t(KindEntry(c->kind)->styleMask);
  if (bits & CS_INVISIBLE) {
    ShowWindow(edit, add ? SW_HIDE : SW_SHOWNA);
    EnableWindow(edit, add ? FALSE : !(c->style & CS_DISABLED));
  }
  if (bits & CS_DISABLED) {
    if (add) EnableWindow(edit, FALSE);
    else if (!(c->style & CS_INVISIBLE)) EnableWindow(edit, TRUE);
  }
  if (bits & CS_READONLY) SendMessageW(edit, EM_SETREADONLY, add, 0);
}
