/*
 * Shows a message box from a shortened private copy of the text, so the caller's text is never
 * altered. Both entry points go through Capped, which measures the cut with CutUnits, builds the
 * copy in a global block and passes it to the Show overload of its text form. The block is held
 * until the box closes.
 */
#include "dialogs/message_box_capped.h"
#include "engine/error_numbers.h"
#include <cstring>
#include <cwchar>
#include "builtins/data/string_primitives.h"
#include "dialogs/dialogs.h"

namespace {

// Units of the first max characters (a double-byte character is one).
size_t CutUnits(const char *text, size_t max) {
  const char *p = text;
  for (size_t n = 0; n < max && *p; ++n) p = AnsiCharNext(p);
  return size_t(p - text);
}
size_t CutUnits(const wchar_t *text, size_t max) {
  size_t n = wcslen(text);
  return n < max ? n : max;
}

int Show(BDS *ctx, HWND owner, const char *text, const char *caption, UINT style) {
  return MyMessageBoxA(ctx, owner, text, caption, style);
}
int Show(BDS *ctx, HWND owner, const wchar_t *text, const wchar_t *caption, UINT style) {
  return MyMessageBoxW(ctx, owner, text, caption, style);
}

template <class Ch>
int Capped(BDS *ctx, HWND owner, const Ch *text, const Ch *caption, UINT style) {
  static constexpr Ch ellipsis[] = {Ch('.'), Ch('.'), Ch('.'), 0};
  // ellipsis + 3 is the terminator alone, which serves as an empty text here and as the plain
  // ending below.
  if (!text) text = ellipsis + 3;
  size_t units = CutUnits(text, MESSAGE_BOX_TEXT_MAX);
  bool cut = text[units] != 0;
  // Room for three dots and the terminator: a cut at 20000 UTF-16 units takes 20004.
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (units + 4) * sizeof(Ch));
  Ch *copy = block ? static_cast<Ch *>(GlobalLock(block)) : nullptr;
  if (!copy) {
    if (block) GlobalFree(block);
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return IDCANCEL;
  }
  memcpy(copy, text, units * sizeof(Ch));
  memcpy(copy + units, cut ? ellipsis : ellipsis + 3, (cut ? 4 : 1) * sizeof(Ch));
  int answer = Show(ctx, owner, copy, caption, style);
  GlobalUnlock(block);
  GlobalFree(block);
  return answer;
}

}  // namespace

int MessageBoxCappedA(BDS *ctx, HWND owner, const char *text, const char *caption, UINT style) {
  return Capped(ctx, owner, text, caption, style);
}

int MessageBoxCappedW(BDS *ctx, HWND owner, const wchar_t *text, const wchar_t *caption, UINT style) {
  return Capped(ctx, owner, text, caption, style);
}
