// AskColor and AskFont: the system's colour and font pickers, the choice returned as text, the
// last state kept per user under a name the script gives.
#include <cstdio>
#include <cstring>

#include "builtins/data/strings_text.h"
#include "dialogs/dialogs.h"
#include "engine/callback_table.h"
#include "engine/error_numbers.h"

namespace {

constexpr COLORREF DEFAULT_COLOR = 0x808080;
constexpr int CUSTOM_COLORS = 16;
constexpr int32_t FONT_FLAGS_MAX = 127;

// Greys the Close item, so that the picker ends only with OK or Cancel.
UINT_PTR CALLBACK PickerHookProc(HWND w, UINT m, WPARAM, LPARAM) {
  if (m == WM_INITDIALOG) EnableMenuItem(GetSystemMenu(w, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_GRAYED);
  // Zero leaves the message to the picker's own handling.
  return 0;
}

// The picker's name is the last part of the key, so AskColor and AskFont can use the same script
// name without sharing state. A key longer than the buffer is cut.
void PickerKey(const char *name, const char *picker, char *out, size_t size) {
  snprintf(out, size, "Software\\Pellmor\\%s\\%s", name, picker);
}

// A stored value of exactly this type and size; false leaves out as it was.
bool ReadStored(const char *key, const char *value, DWORD type, void *out, DWORD size) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  DWORD t = 0, n = size;
  // The value is read into a local buffer first, so that one of the wrong type or size cannot
  // spoil the defaults the caller has put in out.
  unsigned char buf[128];
  bool ok = size <= sizeof buf && RegQueryValueExA(k, value, nullptr, &t, buf, &n) == ERROR_SUCCESS && t == type &&
            n == size;
  RegCloseKey(k);
  if (ok) memcpy(out, buf, size);
  return ok;
}

// Failures are silent: the script still gets its choice, and only the stored state is missing next
// time.
void Store(const char *key, const char *value, DWORD type, const void *data, DWORD size) {
  HKEY k;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS) return;
  RegSetValueExA(k, value, 0, type, static_cast<const BYTE *>(data), size);
  RegCloseKey(k);
}

// The cast matters because isxdigit is undefined for negative char values. A terminator is no hex
// digit, so a short text fails before it is overrun.
bool HexDigits(const char *p, int n) {
  for (int i = 0; i < n; ++i)
    if (!isxdigit(static_cast<unsigned char>(p[i]))) return false;
  return true;
}

// A COLORREF keeps red in its low byte: 0x000000FF gives "#FF0000", or "255|0|0" with format 1.
void ColorText(COLORREF c, int format, char *out, size_t size) {
  if (format == 1) snprintf(out, size, "%d|%d|%d", GetRValue(c), GetGValue(c), GetBValue(c));
  else snprintf(out, size, "#%02X%02X%02X", GetRValue(c), GetGValue(c), GetBValue(c));
}

// The default printer's device context, or null.
HDC DefaultPrinterDC() {
  char device[512];
  // The entry has the form device,driver,port. The default of bare commas makes a missing entry
  // end as empty fields, and so as null.
  GetProfileStringA("windows", "device", ",,,", device, sizeof device);
  char *fields[3] = {};
  char *p = device;
  // Cuts the text in place at its commas; after the last comma p becomes null and the remaining
  // fields stay null.
  for (int i = 0; i < 3; ++i) {
    fields[i] = p;
    char *comma = p ? strchr(p, ',') : nullptr;
    if (comma) *comma = 0;
    p = comma ? comma + 1 : nullptr;
  }
  for (char *f : fields)
    if (!f || !*f) return nullptr;
  // CreateDC wants the driver before the device, the reverse of their order in the entry.
  return CreateDCA(fields[1], fields[0], fields[2], nullptr);
}

}  // namespace

void AskColor(BDS *ctx, resultants *result, const char *defaultColor, const char *name, int32_t format) {
  COLORREF start = DEFAULT_COLOR;
  if (defaultColor && *defaultColor) {
    if (strlen(defaultColor) != 7 || defaultColor[0] != '#' || !HexDigits(defaultColor + 1, 6)) {
      ctx->ErrorNumber = ERROR_ASKCOLOR_DEFAULT;
      return;
    }
    // "#FF8000" is read as 0xFF8000 with red on top, and RGB turns it round to 0x0080FF as a
    // COLORREF needs.
    unsigned long rgb = strtoul(defaultColor + 1, nullptr, 16);
    start = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
  }
  COLORREF custom[CUSTOM_COLORS];
  // The slots start white and remain so when nothing fitting is stored under the name.
  for (COLORREF &c : custom) c = 0x00FFFFFF;
  char key[300] = "";
  bool named = name && *name;
  if (named) {
    PickerKey(name, "AskColor", key, sizeof key);
    ReadStored(key, "CustomColors", REG_BINARY, custom, sizeof custom);
  }
  // A wrong format is refused before the picker opens, so the user never makes a choice that could
  // not be returned.
  if (format != 0 && format != 1) {
    ctx->ErrorNumber = ERROR_ASKCOLOR_FORMAT;
    return;
  }
  CHOOSECOLORA cc = {};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = ctx->HostWindow;
  cc.rgbResult = start;
  cc.lpCustColors = custom;
  cc.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ENABLEHOOK;
  cc.lpfnHook = PickerHookProc;
  int inputState = SuspendIgnoreInput(ctx, 1);
  BOOL chosen = MyChooseColorA(ctx, &cc);
  // The input state is restored before the answer is looked at, so both ways out are covered.
  SuspendIgnoreInput(ctx, inputState);
  if (!chosen) {
    // The common dialog reports no extended error when the user simply cancels.
    ctx->ErrorNumber = CommDlgExtendedError() ? ERROR_ASKCOLOR_FAILED : ERROR_CANCEL;
    return;
  }
  // Custom colours are stored only after OK; changes made before a Cancel are lost.
  if (named) Store(key, "CustomColors", REG_BINARY, custom, sizeof custom);
  char text[32];
  ColorText(cc.rgbResult, format, text, sizeof text);
  if (!SetResultText(ctx, result, text)) ctx->ErrorNumber = ERR_HEAP_FULL;
}

void AskFont(BDS *ctx, resultants *result, int32_t type, int32_t flags, const char *name, int32_t format) {
  if (type < 0 || type > 2) {
    ctx->ErrorNumber = ERROR_ASKFONT_TYPE;
    return;
  }
  if (flags < 0 || flags > FONT_FLAGS_MAX) {
    ctx->ErrorNumber = ERROR_ASKFONT_FLAGS;
    return;
  }
  // Checked before a printer's device context exists, so that none is left behind.
  if (format != 0) {
    ctx->ErrorNumber = ERROR_ASKFONT_FORMAT;
    return;
  }
  // Types 0, 1 and 2 become 1, 2 and 3, the values of CF_SCREENFONTS, CF_PRINTERFONTS and CF_BOTH.
  DWORD cf = DWORD(type + 1);
  // Each script bit switches on its own set of picker flags: 36 is 4 + 32 and asks for fixed-pitch
  // TrueType fonts.
  static const DWORD BITS[][2] = {{1, CF_SCRIPTSONLY}, {2, CF_NOVECTORFONTS}, {4, CF_FIXEDPITCHONLY},
                                  {8, CF_WYSIWYG | CF_SCALABLEONLY | CF_BOTH}, {16, CF_SCALABLEONLY},
                                  {32, CF_TTONLY}, {64, CF_NOVERTFONTS}};
  for (const auto &b : BITS)
    if (flags & b[0]) cf |= b[1];
  HDC printer = nullptr;
  // Tested after the flags are merged, because bit 8 brings in CF_BOTH and so needs a printer even
  // with type 0.
  if (cf & CF_PRINTERFONTS) {
    printer = DefaultPrinterDC();
    if (!printer) {
      ctx->ErrorNumber = ERROR_ASKFONT_PRINTER;
      return;
    }
  }
  LOGFONTA lf = {};
  CHOOSEFONTA cf2 = {};
  cf2.lStructSize = sizeof cf2;
  cf2.hwndOwner = ctx->HostWindow;
  cf2.hDC = printer;
  cf2.lpLogFont = &lf;
  cf2.Flags = cf | CF_EFFECTS | CF_ENABLEHOOK;
  cf2.rgbColors = 0;
  cf2.lpfnHook = PickerHookProc;
  char key[300] = "";
  bool named = name && *name;
  if (named) {
    PickerKey(name, "AskFont", key, sizeof key);
    DWORD color;
    if (ReadStored(key, "Color", REG_DWORD, &color, sizeof color)) cf2.rgbColors = color;
    // Only a stored font makes the picker start from lf; otherwise the zeroed structure is not
    // used as a preset.
    if (ReadStored(key, "LogFont", REG_BINARY, &lf, sizeof lf)) cf2.Flags |= CF_INITTOLOGFONTSTRUCT;
  }
  int inputState = SuspendIgnoreInput(ctx, 1);
  BOOL chosen = MyChooseFontA(ctx, &cf2);
  SuspendIgnoreInput(ctx, inputState);
  // The device context is no longer needed once the picker has closed, and deleting it here covers
  // Cancel as well as OK.
  if (printer) DeleteDC(printer);
  if (!chosen) {
    ctx->ErrorNumber = CommDlgExtendedError() ? ERROR_ASKFONT_FAILED : ERROR_CANCEL;
    return;
  }
  if (named) {
    DWORD color = cf2.rgbColors;
    Store(key, "Color", REG_DWORD, &color, sizeof color);
    Store(key, "LogFont", REG_BINARY, &lf, sizeof lf);
  }
  char colorText[16], text[512];
  ColorText(cf2.rgbColors, 0, colorText, sizeof colorText);
  // Thirteen numbers and the face name are joined by bars, then point size, colour and font type
  // follow after tabs. The point size is in tenths, so 12 points read 120.
  snprintf(text, sizeof text, "%ld|%ld|%ld|%ld|%ld|%d|%d|%d|%d|%d|%d|%d|%d|%s\t%d\t%s\t%d", lf.lfHeight, lf.lfWidth,
           lf.lfEscapement, lf.lfOrientation, lf.lfWeight, lf.lfItalic, lf.lfUnderline, lf.lfStrikeOut, lf.lfCharSet,
           lf.lfOutPrecision, lf.lfClipPrecision, lf.lfQuality, lf.lfPitchAndFamily, lf.lfFaceName, cf2.iPointSize,
           colorText, cf2.nFontType);
  if (!SetResultText(ctx, result, text)) ctx->ErrorNumber = ERR_HEAP_FULL;
}
