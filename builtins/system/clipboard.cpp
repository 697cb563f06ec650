#include "builtins/system/clipboard.h"
#include "engine/error_numbers.h"
#include <cwchar>
#include <initializer_list>
#include "builtins/data/strings_text.h"
#include "engine/message_pump.h"

namespace {

// Opens the clipboard for the script's window, waiting while another program holds it.
bool OpenClip(BDS *ctx) {
  if (OpenClipboardForScript(ctx)) return true;
  ctx->ErrorNumber = ERROR_CLIPBOARD_BUSY;
  return false;
}

// OEM text follows the context's code page only when one is set.
UINT CodePageOf(BDS *ctx, UINT format) {
  if (format == CF_OEMTEXT && !ctx->CodePage) return CP_OEMCP;
  return ctx->CodePage;
}

// The first of the wanted formats in the clipboard's own order; 0 when it has none of them.
UINT FirstFormatOf(std::initializer_list<UINT> wanted) {
  for (UINT f = EnumClipboardFormats(0); f; f = EnumClipboardFormats(f))
    for (UINT w : wanted)
      if (f == w) return f;
  return 0;
}

// The text of a clipboard format, locked; its length stops at the terminator or the block's end,
// since another program may have left the text unterminated.
struct ClipText {
  HGLOBAL handle = nullptr;
  const void *data = nullptr;
  size_t units = 0;
  bool Lock(UINT format) {
    handle = GetClipboardData(format);
    data = handle ? GlobalLock(handle) : nullptr;
    if (!data) return false;
    SIZE_T bytes = GlobalSize(handle);
    if (format == CF_UNICODETEXT) units = wcsnlen(static_cast<const wchar_t *>(data), bytes / sizeof(wchar_t));
    else units = strnlen(static_cast<const char *>(data), bytes);
    return true;
  }
  void Unlock() {
    if (data) GlobalUnlock(handle);
    data = nullptr;
  }
};

// Converted texts: the units written (or needed, with a null output).
size_t ToWide(UINT codePage, const char *text, size_t units, wchar_t *out, size_t room) {
  if (!units) return 0;
  return size_t(MultiByteToWideChar(codePage, 0, text, int(units), out, int(room)));
}
size_t ToNarrow(UINT codePage, const wchar_t *text, size_t units, char *out, size_t room) {
  if (!units) return 0;
  return size_t(WideCharToMultiByte(codePage, 0, text, int(units), out, int(room), nullptr, nullptr));
}

// A get: the source format's text in the asked kind becomes the result.
void GetText(BDS *ctx, resultants *result, UINT asked, UINT source) {
  ClipText clip;
  if (!clip.Lock(source)) {
    ctx->ErrorNumber = ERROR_CLIPBOARD_NO_TEXT;
    return;
  }
  bool wideAsked = asked == CF_UNICODETEXT, wideSource = source == CF_UNICODETEXT;
  if (wideAsked == wideSource) {
    if (wideAsked) SetResultText(ctx, result, static_cast<const wchar_t *>(clip.data), clip.units);
    else SetResultText(ctx, result, static_cast<const char *>(clip.data), clip.units);
  } else if (wideAsked) {
    const char *text = static_cast<const char *>(clip.data);
    UINT cp = CodePageOf(ctx, source);
    size_t n = ToWide(cp, text, clip.units, nullptr, 0);
    if (wchar_t *out = NewResultText<wchar_t>(ctx, result, n)) ToWide(cp, text, clip.units, out, n);
  } else {
    const wchar_t *text = static_cast<const wchar_t *>(clip.data);
    UINT cp = CodePageOf(ctx, asked ? asked : CF_TEXT);
    size_t n = ToNarrow(cp, text, clip.units, nullptr, 0);
    if (char *out = NewResultText<char>(ctx, result, n)) ToNarrow(cp, text, clip.units, out, n);
  }
  clip.Unlock();
}

// The source format of a get or an append to a clipboard that holds something; 0 with 1035.
UINT ChooseSource(BDS *ctx, UINT asked, bool append) {
  UINT source = 0;
  if (asked && IsClipboardFormatAvailable(asked)) {
    source = asked;
    // Appended ANSI text joins the clipboard's first text, whatever its kind.
    if (append && asked == CF_TEXT) {
      UINT first = FirstFormatOf({CF_TEXT, CF_OEMTEXT, CF_UNICODETEXT});
      if (first) source = first;
    }
  } else if (asked == CF_UNICODETEXT) {
    source = FirstFormatOf({CF_TEXT, CF_OEMTEXT});
  } else if (IsClipboardFormatAvailable(CF_UNICODETEXT)) {
    source = CF_UNICODETEXT;
  }
  if (!source) ctx->ErrorNumber = ERROR_CLIPBOARD_NO_TEXT;
  return source;
}

// A put: the clipboard is emptied and gets the earlier text (append) followed by the new text, in
// the target format. 1, or 0 with 1037 when the memory cannot be had.
int PutText(BDS *ctx, UINT target, bool keepOld, const char *narrow, const wchar_t *wide) {
  bool wideTarget = target == CF_UNICODETEXT;
  size_t unit = wideTarget ? sizeof(wchar_t) : 1;
  ClipText old;
  if (keepOld) old.Lock(target);
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, (old.units + 1) * unit);
  void *p = block ? GlobalLock(block) : nullptr;
  if (!p) {
    old.Unlock();
    if (block) GlobalFree(block);
    ctx->ErrorNumber = ERROR_CLIPBOARD_MEMORY;
    return 0;
  }
  if (old.units) memcpy(p, old.data, old.units * unit);
  memset(static_cast<char *>(p) + old.units * unit, 0, unit);
  size_t kept = old.units;
  old.Unlock();
  GlobalUnlock(block);
  EmptyClipboard();

  // The new text in the target's kind: ANSI text by the context's code page, wide text by the
  // target's.
  size_t added;
  if (wideTarget) added = wide ? wcslen(wide) : ToWide(CodePageOf(ctx, CF_TEXT), narrow, strlen(narrow), nullptr, 0);
  else added = narrow ? strlen(narrow) : ToNarrow(CodePageOf(ctx, target), wide, wcslen(wide), nullptr, 0);
  HGLOBAL grown = GlobalReAlloc(block, (kept + added + 1) * unit, GMEM_MOVEABLE);
  p = grown ? GlobalLock(grown) : nullptr;
  if (!p) {
    // The earlier text goes back on the clipboard.
    if (grown) block = grown;
    if (!SetClipboardData(target, block)) GlobalFree(block);
    ctx->ErrorNumber = ERROR_CLIPBOARD_MEMORY;
    return 0;
  }
  block = grown;
  if (wideTarget) {
    wchar_t *at = static_cast<wchar_t *>(p) + kept;
    if (wide) wmemcpy(at, wide, added);
    else ToWide(CodePageOf(ctx, CF_TEXT), narrow, strlen(narrow), at, added);
    at[added] = 0;
  } else {
    char *at = static_cast<char *>(p) + kept;
    if (narrow) memcpy(at, narrow, added);
    else ToNarrow(CodePageOf(ctx, target), wide, wcslen(wide), at, added);
    at[added] = 0;
  }
  GlobalUnlock(block);
  if (!SetClipboardData(target, block)) {
    GlobalFree(block);
    return 0;
  }
  return 1;
}

}  // namespace

bool OpenClipboardForScript(BDS *ctx) {
  constexpr int OPEN_TRIES = 30;
  constexpr DWORD OPEN_RETRY_MS = 1000;
  for (int tries = 1;; ++tries) {
    if (ctx->ScriptWindow && !IsWindow(ctx->ScriptWindow)) return false;
    if (OpenClipboard(ctx->ScriptWindow)) return true;
    if (tries == OPEN_TRIES || ctx->TerminateFlag) return false;
    WaitWithMessages(ctx, OPEN_RETRY_MS);
    if (ctx->TerminateFlag) return false;
  }
}

bool ClipPutFormatCheck(BuiltinCall &c) {
  c.value = c.unicode ? CF_UNICODETEXT : CF_TEXT;
  return true;
}

void ClipboardText(BDS *ctx, int32_t put, int32_t append, resultants *result, resultants *text, int32_t format) {
  const char *narrow = nullptr;
  const wchar_t *wide = nullptr;
  if (put) {
    // The text in the form of the asked format.
    if (format == CF_UNICODETEXT) {
      if (!(text->type & TF_WIDE) && !ConvertToUnicode(ctx, text)) {
        if (!ctx->ErrorNumber) ctx->ErrorNumber = ERROR_NOT_UNICODE;
        return;
      }
      wide = HeapTextW(ctx, text->wide);
      if (!wide) wide = L"";
    } else {
      if (!(text->type & TF_ANSI) && !ConvertToAnsi(ctx, text)) {
        if (!ctx->ErrorNumber) ctx->ErrorNumber = ERR_NOT_STRING;
        return;
      }
      narrow = HeapText(ctx, text->ansi);
      if (!narrow) narrow = "";
    }
  }
  if (!OpenClip(ctx)) return;
  UINT asked = UINT(format);
  if (!put && !asked) asked = FirstFormatOf({CF_TEXT, CF_UNICODETEXT});
  bool empty = CountClipboardFormats() == 0;
  if (put) {
    UINT target = asked;
    bool keepOld = append && !empty;
    if (keepOld) target = ChooseSource(ctx, asked, true);
    result->i = target ? PutText(ctx, target, keepOld, narrow, wide) : 0;
  } else if (empty) {
    if (asked == CF_UNICODETEXT) SetResultText(ctx, result, L"", 0);
    else SetResultText(ctx, result, "", 0);
  } else if (UINT source = ChooseSource(ctx, asked, false)) {
    GetText(ctx, result, asked, source);
  }
  CloseClipboard();
}

int32_t ClipHasFormat(BDS *ctx, int32_t format) {
  if (!OpenClip(ctx)) return 0;
  int32_t has = IsClipboardFormatAvailable(UINT(format)) ? 1 : 0;
  CloseClipboard();
  return has;
}
