// Services the parts of the 6.x dialog engine share: error records, control windows, styles,
// default colours and texts.
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <windows.h>
#include <commctrl.h>

#include "dialogs/dialog_v6.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/messages.h"
#include "engine/string_heap.h"
#include "engine/variables.h"

namespace {

constexpr size_t RECORD_TEXT_MAX = 254;
constexpr size_t EXTRA_TEXT_MAX = 511;

// Cut to at most n bytes without splitting a double-byte character.
void CutText(std::string &s, size_t n) {
  if (s.size() <= n) return;
  // The walk starts at the front because a byte alone doesn't tell whether it is the second half
  // of a character. With n = 3 and two double-byte characters, at goes from 0 to 2, the next step
  // would reach 4, and the cut falls at 2.
  size_t at = 0;
  while (at < n) {
    size_t step = IsDBCSLeadByte(BYTE(s[at])) ? 2 : 1;
    if (at + step > n) break;
    at += step;
  }
  s.resize(at);
}

}  // namespace

// The dialog name is put in front just when name and value are both given; a lone name or value is
// taken as it is. Number 100 with the lone name Width gives the record "100 (Width)". Number 0, or
// neither name nor value, leaves extra empty, and DialogError then adds nothing to the error
// report.
void FormatDialogErrorTexts(const char *dialogName, uint16_t number, const char *name, const char *value,
                            const char *messageText, std::string &record, std::string &extra) {
  std::string context;
  if (name && value) context = std::string(dialogName) + name + "=`" + value + "`";
  else if (name) context = name;
  else if (value) context = value;
  char head[16];
  snprintf(head, sizeof head, "%u (", unsigned(number));
  record = head + context + ")";
  CutText(record, RECORD_TEXT_MAX);
  extra.clear();
  if (number && (name || value)) {
    extra = std::string(messageText) + ":\n\n    " + context;
    CutText(extra, EXTRA_TEXT_MAX);
  }
}

// wide decides how both untyped pointers are read, so name and value must have the same character
// type. ErrorNumber isn't set here; the callers below do that themselves.
void DialogError(BDS *ctx, uint16_t number, const void *name, const void *value, bool wide) {
  std::string n, v;
  if (wide) {
    if (name) n = WideToAnsi(ctx, static_cast<const wchar_t *>(name));
    if (value) v = WideToAnsi(ctx, static_cast<const wchar_t *>(value));
  } else {
    if (name) n = static_cast<const char *>(name);
    if (value) v = static_cast<const char *>(value);
  }
  char message[512];
  if (!number || !LoadMyString(ctx, number, message, sizeof message)) message[0] = 0;
  std::string record, extra;
  FormatDialogErrorTexts(ctx->DialogName, number, name ? n.c_str() : nullptr, value ? v.c_str() : nullptr, message,
                         record, extra);
  WriteSettingsIni(ctx, "Dialog Template", "LastError", record.c_str());
  if (!extra.empty()) AddMoreErrorInfoA(ctx, extra.c_str());
}

int RefuseWithError(BDS *ctx, uint16_t number, const char *name, const char *value) {
  ctx->ErrorNumber = number;
  DialogError(ctx, number, name, value);
  return 0;
}

int RefuseWithError(BDS *ctx, uint16_t number, const std::wstring &name) {
  ctx->ErrorNumber = number;
  DialogError(ctx, number, name.c_str(), nullptr, true);
  return 0;
}

// The shown number travels as a name without a value, so no dialog name is put before it: number
// 100 with shown -2 is recorded as "100 (--> -2)".
void DialogErrorNumber(BDS *ctx, uint16_t number, int32_t shown) {
  char text[40];
  snprintf(text, sizeof text, "--> %d", shown);
  ctx->ErrorNumber = number;
  DialogError(ctx, number, text, nullptr);
}

void AddApiFailure(BDS *ctx, const char *label) {
  DWORD code = GetLastError();
  if (code) AddApiErrorInfo(ctx, code, label);
}

// The control ID is index plus CONTROL_ID_BASE, and SubclassedControl subtracts the same base to
// find the record again, so index has to be the record's place in the dialog's controls. The kind
// must have a table entry, which supplies the window class.
HWND CreateDialogControl(const ControlRecord *c, DWORD exStyle, const wchar_t *text, DWORD style, HWND dialog,
                         int index) {
  if (!c->unicode) return nullptr;
  // Clears an older code, so that AddApiFailure after a null window doesn't report an error left
  // by an earlier call.
  SetLastError(0);
  return CreateWindowExW(exStyle, KindEntry(c->kind)->windowClass, text, style, c->x, c->y, c->width, c->height,
                         dialog, reinterpret_cast<HMENU>(intptr_t(index + CONTROL_ID_BASE)), LibraryInstance(),
                         nullptr);
}

void SetControlFont(HWND window, const ControlRecord *c) {
  SendMessageW(window, WM_SETFONT, reinterpret_cast<WPARAM>(c->font ? c->font : GetStockObject(DEFAULT_GUI_FONT)),
               FALSE);
}

// Goes back from a window to its record: the dialog pointer comes from the user data
// SubclassControl stored, the index from the control ID. idWindow supplies the ID when the
// subclassed window isn't the one that carries it. When null is returned, *dialog is left as it
// was.
ControlRecord *SubclassedControl(HWND w, DialogRecord **dialog, HWND idWindow) {
  auto *d = reinterpret_cast<DialogRecord *>(GetWindowLongPtrW(w, GWLP_USERDATA));
  const int index = GetDlgCtrlID(idWindow ? idWindow : w) - CONTROL_ID_BASE;
  if (!d || index < 0 || size_t(index) >= d->controls.size()) return nullptr;
  *dialog = d;
  return d->controls[size_t(index)];
}

void SubclassControl(DialogRecord *d, ControlRecord *c, HWND window, WNDPROC proc) {
  // The old procedure and the dialog pointer are stored before the procedure is swapped, so the
  // first message that reaches proc finds both.
  c->previousProc = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(window, GWLP_WNDPROC));
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(d));
  SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(proc));
}

// Changes just the styles whose flag is in the kind's mask and leaves the rest of *style alone.
// The mask matters because control classes reuse the same low bits: a flag meant for one class
// would switch on something else in another.
void StyleBitsToWindowStyle(uint32_t kind, uint32_t bits, DWORD *style) {
  const ControlKindEntry *e = KindEntry(kind);
  if (!e) return;
  const uint64_t mask = e->styleMask;
  DWORD s = *style;
  auto apply = [&](uint32_t bit, DWORD windowStyle) {
    if (!(mask & bit)) return;
    if (bits & bit) s |= windowStyle;
    else s &= ~windowStyle;
  };
  // Hiding also disables where the kind has both flags, and the next block keeps it so: with
  // CS_INVISIBLE alone given, WS_DISABLED is set here and not cleared there, because clearing
  // needs both flags off.
  if (mask & CS_INVISIBLE) {
    if (bits & CS_INVISIBLE) {
      s &= ~WS_VISIBLE;
      if (mask & CS_DISABLED) s |= WS_DISABLED;
    } else {
      s |= WS_VISIBLE;
    }
  }
  if (mask & CS_DISABLED) {
    if (bits & CS_DISABLED) s |= WS_DISABLED;
    else if (!(bits & CS_INVISIBLE)) s &= ~WS_DISABLED;
  }
  // CBS_DROPDOWN is 2 and CBS_DROPDOWNLIST is 3, values of one field and not separate flags, so
  // the field is emptied before one of them is written. The apply helper would leave 0 where 2 is
  // needed.
  if (mask & CS_LISTONLY) s = (s & ~DWORD(CBS_DROPDOWN | CBS_DROPDOWNLIST)) | ((bits & CS_LISTONLY) ? CBS_DROPDOWNLIST : CBS_DROPDOWN);
  apply(CS_READONLY, ES_READONLY);
  apply(CS_PASSWORD, ES_PASSWORD);
  apply(CS_DIGITS, ES_NUMBER);
  apply(CS_FLAT, BS_FLAT);
  apply(CS_NOADJUST, LBS_NOINTEGRALHEIGHT);
  // Report views are left out because DTS_SHOWNONE is 2, and the low two bits of a list view hold
  // its view type: LVS_REPORT, 1, would become 3, LVS_LIST.
  if (kind != KIND_REPORTVIEW) apply(CS_CHECKBOX, DTS_SHOWNONE);
  apply(CS_SPINNER, DTS_UPDOWN);
  apply(CS_NOHEADER, LVS_NOCOLUMNHEADER);
  apply(CS_SINGLESEL, LVS_SINGLESEL);
  apply(CS_COLEDIT, LVS_EDITLABELS);
  // Centre is 1 and right is 2 in the same field, so setting one has to clear the other. When both
  // flags are given, right wins: this step writes 1 and the next replaces it with 2.
  if ((mask & CS_CENTER) && (bits & CS_CENTER)) s = (s & ~DWORD(SS_RIGHT)) | SS_CENTER;
  else if (mask & CS_CENTER) s &= ~DWORD(SS_CENTER);
  if ((mask & CS_RIGHT) && (bits & CS_RIGHT)) s = (s & ~DWORD(SS_CENTER)) | SS_RIGHT;
  else if ((mask & CS_RIGHT) && !(bits & CS_CENTER)) s &= ~DWORD(SS_RIGHT);
  *style = s;
}

void DefaultButtonTextColor(DialogRecord *d, ControlRecord *c) {
  c->textColor = d->textColor;
  if (c->textColor != CLR_INVALID) return;
  if (c->kind == KIND_PUSHBUTTON) c->textColor = GetSysColor(COLOR_BTNTEXT);
  else if (c->kind == KIND_ITEMBOX || c->kind == KIND_DROPLISTBOX) c->textColor = GetSysColor(COLOR_WINDOWTEXT);
}

// ownBrush tells a brush made for this control from a shared one, and just the former is deleted.
// Both fields are reset, so a second call does nothing.
void ReleaseControlBrush(ControlRecord *c) {
  if (c->backBrush && c->ownBrush) DeleteObject(c->backBrush);
  c->backBrush = nullptr;
  c->ownBrush = false;
}

// The old brush is released before the fields are overwritten, as the handle of an owned brush
// would otherwise be lost. The result is 0 just for a kind without a table entry, and such a
// record keeps its brush.
int DefaultControlBackground(ControlRecord *c) {
  switch (c->kind) {
    case KIND_STATICTEXT:
    case KIND_RADIOBUTTON:
    case KIND_CHECKBOX:
    case KIND_VARYTEXT:
      ReleaseControlBrush(c);
      c->backColor = CLR_INVALID;
      c->backBrush = static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
      return 1;
    case KIND_EDITBOX:
    case KIND_DROPLISTBOX:
    case KIND_MULTILINEBOX:
    case KIND_SPINNER:
      ReleaseControlBrush(c);
      c->backColor = GetSysColor(COLOR_WINDOW);
      return 1;
    case KIND_COMCONTROL:
      ReleaseControlBrush(c);
      c->backColor = GetSysColor(COLOR_BTNFACE);
      return 1;
    default:
      if (!KindEntry(c->kind)) return 0;
      ReleaseControlBrush(c);
      c->backColor = CLR_INVALID;
      return 1;
  }
}

std::string WideToAnsi(BDS *ctx, const wchar_t *text) {
  if (!text || !*text) return std::string();
  // A length of -1 makes the count include the terminating zero: "abc" gives n = 4 in a
  // single-byte code page, four bytes are written, and the resize to 3 drops the zero.
  int n = WideCharToMultiByte(ctx->CodePage, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string a(size_t(n), '\0');
  WideCharToMultiByte(ctx->CodePage, 0, text, -1, a.data(), n, nullptr, nullptr);
  a.resize(size_t(n - 1));
  return a;
}

bool VariableToDisplayText(BDS *ctx, const char *name, std::wstring &out) {
  out.clear();
  // A UTF-16 value is taken as it is; every other form through its ANSI text.
  if (!strchr(name, '[')) {
    char folded[VARNAMESIZE + 1];
    char lower[VARNAMESIZE * 4 + 1];
    lstrcpynA(lower, name, sizeof lower);
    CharLowerA(lower);
    FoldVarName(lower, folded);
    int slot = FindVarSlot(ctx, folded);
    if (slot >= 0) {
      const StoredValue &v = ctx->VarTable[slot].value;
      if ((v.type & TF_WIDE) && !(v.type & TF_ARRAY)) {
        const wchar_t *w = HeapTextW(ctx, v.wide);
        if (w) out = w;
        return true;
      }
      // A text of any length (an item list) is taken whole, not through the bounded buffer.
      if (v.type == TF_ANSI) {
        const char *a = HeapText(ctx, v.ansi);
        out = AnsiToWide(ctx, a ? a : "");
        return true;
      }
    }
  }
  std::vector<char> text(8192);
  // ErrorNumber is put back because a missing variable is told by the return value alone; a dialog
  // without a caption, for example, is no error.
  const uint16_t kept = ctx->ErrorNumber;
  int found = GetVarAsText(ctx, name, text.data(), text.size());
  ctx->ErrorNumber = kept;
  if (!found) return false;
  out = AnsiToWide(ctx, text.data());
  return true;
}

std::wstring ControlWindowText(HWND window) {
  int n = int(SendMessageW(window, WM_GETTEXTLENGTH, 0, 0));
  if (n <= 0) return std::wstring();
  std::wstring text(size_t(n) + 1, L'\0');
  int got = int(SendMessageW(window, WM_GETTEXT, WPARAM(n + 1), reinterpret_cast<LPARAM>(text.data())));
  // WM_GETTEXTLENGTH may report more than the text holds, so the count from WM_GETTEXT sets the
  // length, kept between 0 and n.
  text.resize(size_t(got < 0 ? 0 : got > n ? n : got));
  return text;
}

namespace {

using DrawDibOpenFn = void *(WINAPI *)();
using DrawDibRealizeFn = UINT(WINAPI *)(void *, HDC, BOOL);
using DrawDibDrawFn = BOOL(WINAPI *)(void *, HDC, int, int, int, int, BITMAPINFOHEADER *, void *, int, int, int, int, UINT);
using DrawDibCloseFn = BOOL(WINAPI *)(void *);
enum { DRAWDIB_OPEN, DRAWDIB_REALIZE, DRAWDIB_DRAW, DRAWDIB_CLOSE };
constexpr UINT DDF_BACKGROUND_PALETTE = 0x200;

template <class Fn>
Fn DrawDibEntry(const BDS *ctx, int which) {
  return ctx && ctx->VideoLibrary ? reinterpret_cast<Fn>(ctx->DrawDibEntries[which]) : nullptr;
}

// A DIB section's header with its bit-field masks or colour table, as DrawDibDraw reads it.
struct DibHeader {
  BITMAPINFOHEADER header;
  // Has to follow the header directly, because the draw call gets the header's address alone. 256
  // entries hold the largest table, that of 8-bit images; bit-field masks take the first three.
  RGBQUAD colours[256];
};

bool StretchImage(HDC dc, const RECT *r, HBITMAP image) {
  HDC memory = CreateCompatibleDC(dc);
  if (!memory) return false;
  BITMAP info = {};
  GetObjectW(image, sizeof info, &info);
  HGDIOBJ old = SelectObject(memory, image);
  SetStretchBltMode(dc, HALFTONE);
  BOOL drawn = r ? StretchBlt(dc, r->left, r->top, r->right - r->left, r->bottom - r->top, memory, 0, 0, info.bmWidth,
                              info.bmHeight, SRCCOPY)
                 : BitBlt(dc, 0, 0, info.bmWidth, info.bmHeight, memory, 0, 0, SRCCOPY);
  SelectObject(memory, old);
  DeleteDC(memory);
  return drawn != 0;
}

// The image through the video library: 0 when the library or the image's DIB section is missing.
BOOL DrawImageDib(BDS *ctx, HDC dc, const RECT *r, HBITMAP image, HPALETTE *palette, void **drawDib, bool foreground) {
  auto open = DrawDibEntry<DrawDibOpenFn>(ctx, DRAWDIB_OPEN);
  auto draw = DrawDibEntry<DrawDibDrawFn>(ctx, DRAWDIB_DRAW);
  DIBSECTION section = {};
  // GetObject fills a whole DIBSECTION just for a DIB section; for a device bitmap it returns the
  // smaller BITMAP size, and DrawDialogImage falls back to StretchImage.
  if (!open || !draw || GetObjectW(image, sizeof section, &section) != int(sizeof section) || !section.dsBm.bmBits)
    return 0;
  // The palette and the DrawDib handle are made at the first draw and kept through the caller's
  // pointers for later ones, so the caller has to release both.
  if (!*palette) CreatePaletteFromBitmap(image, palette);
  HPALETTE old = *palette ? SelectPalette(dc, *palette, !foreground) : nullptr;
  if (*palette) RealizePalette(dc);
  if (!*drawDib) *drawDib = open();
  BOOL drawn = 0;
  if (*drawDib) {
    DibHeader dib = {};
    dib.header = section.dsBmih;
    if (dib.header.biCompression == BI_BITFIELDS) memcpy(dib.colours, section.dsBitfields, sizeof section.dsBitfields);
    else GetBitmapColorTable(dib.colours, 256, image);
    const int width = section.dsBm.bmWidth, height = section.dsBm.bmHeight;
    const RECT whole = {0, 0, width, height};
    const RECT &to = r ? *r : whole;
    drawn = draw(*drawDib, dc, to.left, to.top, to.right - to.left, to.bottom - to.top, &dib.header, section.dsBm.bmBits,
                 0, 0, width, height, foreground ? 0 : DDF_BACKGROUND_PALETTE);
  }
  if (old) SelectPalette(dc, old, TRUE);
  return drawn;
}

}  // namespace

// The table can be read only through a DC that has the bitmap selected, so bitmap mustn't be
// selected in another DC during the call. Images above 8 bits per pixel have no table and give 0.
int GetBitmapColorTable(RGBQUAD *colours, int count, HBITMAP bitmap) {
  HDC memory = CreateCompatibleDC(nullptr);
  if (!memory) return 0;
  HGDIOBJ old = SelectObject(memory, bitmap);
  const int n = int(GetDIBColorTable(memory, 0, UINT(count), colours));
  SelectObject(memory, old);
  DeleteDC(memory);
  return n;
}

// An image with a colour table gets a palette of those colours; a null bitmap or one without a
// table gets the halftone palette. The caller owns *out, which is null when 0 is returned.
int CreatePaletteFromBitmap(HBITMAP bitmap, HPALETTE *out) {
  RGBQUAD colours[256];
  const int n = bitmap ? GetBitmapColorTable(colours, 256, bitmap) : 0;
  if (n > 0) {
    // The entries run on past the one LOGPALETTE declares.
    alignas(LOGPALETTE) BYTE block[offsetof(LOGPALETTE, palPalEntry) + 256 * sizeof(PALETTEENTRY)] = {};
    auto *palette = reinterpret_cast<LOGPALETTE *>(block);
    auto *entries = reinterpret_cast<PALETTEENTRY *>(block + offsetof(LOGPALETTE, palPalEntry));
    palette->palVersion = 0x300;
    palette->palNumEntries = WORD(n);
    // Copied member by member because RGBQUAD stores blue first and PALETTEENTRY red first.
    for (int i = 0; i < n; ++i) entries[i] = {colours[i].rgbRed, colours[i].rgbGreen, colours[i].rgbBlue, 0};
    *out = CreatePalette(palette);
  } else {
    HDC screen = GetDC(nullptr);
    *out = screen ? CreateHalftonePalette(screen) : nullptr;
    if (screen) ReleaseDC(nullptr, screen);
  }
  return *out ? 1 : 0;
}

bool DrawDialogImage(BDS *ctx, HDC dc, const RECT *r, HBITMAP image, HPALETTE *palette, void **drawDib, bool foreground) {
  if (!image) return false;
  if (DrawImageDib(ctx, dc, r, image, palette, drawDib, foreground)) return true;
  return StretchImage(dc, r, image);
}

void CloseDialogDrawDib(BDS *ctx, void **drawDib) {
  if (!*drawDib) return;
  if (auto close = DrawDibEntry<DrawDibCloseFn>(ctx, DRAWDIB_CLOSE)) close(*drawDib);
  *drawDib = nullptr;
}

bool RealizeDialogPalettes(DialogRecord *d, HWND dialog) {
  auto realize = DrawDibEntry<DrawDibRealizeFn>(d->ctx, DRAWDIB_REALIZE);
  if (!realize) return false;
  bool any = false;
  auto one = [&](HWND w, HPALETTE palette, void *drawDib) {
    if (!w || !palette || !drawDib) return;
    HDC dc = GetDC(w);
    if (!dc) return;
    HPALETTE old = SelectPalette(dc, palette, FALSE);
    const UINT changed = realize(drawDib, dc, FALSE);
    SelectPalette(dc, old, TRUE);
    ReleaseDC(w, dc);
    any = true;
    // A nonzero count means that colours moved to other places in the system palette, so what is
    // already on screen no longer matches and the window is repainted.
    if (changed && changed != GDI_ERROR) {
      InvalidateRect(w, nullptr, TRUE);
      UpdateWindow(w);
    }
  };
  one(dialog, d->backPalette, d->backDrawDib);
  for (const ControlRecord *c : d->controls) one(c->window, c->imagePalette, c->imageDrawDib);
  return any;
}

void MoveMouseTo(HWND w) {
  RECT r;
  if (GetWindowRect(w, &r)) MoveMouseToRect(r);
}

void MoveMouseToRect(const RECT &r) {
  INPUT in = {};
  in.type = INPUT_MOUSE;
  // Absolute mouse positions run from 0 to 65535 over the primary screen, whatever its size. On a
  // screen 1920 wide, a rectangle from 100 to 200 has its centre at 150, and 150 * 65535 / 1919
  // rounds to 5123.
  in.mi.dx = MulDiv((r.left + r.right) / 2, 65535, GetSystemMetrics(SM_CXSCREEN) - 1);
  in.mi.dy = MulDiv((r.top + r.bottom) / 2, 65535, GetSystemMetrics(SM_CYSCREEN) - 1);
  in.mi.dwFlags = MOUSEEVENTF_MOVE | MOUSEEVENTF_ABSOLUTE;
  SendInput(1, &in, sizeof in);
}
