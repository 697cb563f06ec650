// Reading a 6.x dialog template: the header variables and the control definition lines.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "dialogs/dialog_engines.h"
#include "dialogs/dialog_v6.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/keywords.h"
#include "engine/number_text.h"

namespace {

constexpr size_t LINE_SIZE = 2050;   // a definition line is read up to 2049 characters
constexpr char NOT_FOUND[] = "<NOT FOUND>";

// An empty field doesn't count as DEFAULT; the field readers below treat the two differently.
bool IsDefault(const std::string &s) { return _stricmp(s.c_str(), "DEFAULT") == 0; }

int ScreenDpi() {
  HDC dc = GetDC(nullptr);
  int dpi = dc ? GetDeviceCaps(dc, LOGPIXELSY) : 96;
  if (dc) ReleaseDC(nullptr, dc);
  return dpi > 0 ? dpi : 96;
}

// Fails the header: the error recorded, the record freed.
int HeaderFails(BDS *ctx, DialogRecord **out, uint16_t number, const char *name, const char *value) {
  DialogError(ctx, number, name, value);
  ctx->ErrorNumber = number;
  FreeDialogV6(ctx, nullptr, out);
  return 0;
}

// Builds the variable name shown in an error: dialog My, suffix "Width=" and number "-5" give
// "MyWidth=-5". A null number leaves the part after the sign open, which marks a missing variable.
std::string Named(BDS *ctx, const char *suffix, const char *number) {
  std::string s = ctx->DialogName;
  s += suffix;
  if (number) s += number;
  return s;
}

// A text of up to two items split like a control field.
std::vector<std::string> SplitItems(const char *text, size_t most) {
  // Items beyond most are dropped without an error, so a caller that wants an exact count can
  // check just for too few.
  std::vector<std::string> items;
  std::string field;
  size_t pos = 0;
  while (items.size() < most && NextDefField(false, false, text, field, pos)) items.push_back(field);
  return items;
}

}  // namespace

// Letters A to Z are folded to lower case, so names that differ in case alone get the same hash:
// "OK" and "ok" both give 111 * 33 + 107 = 3770. Longer names wrap at 32 bits.
uint32_t HashControlName(const char *text) {
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p)
    h = h * 33 + uint32_t(*p >= 'A' && *p <= 'Z' ? *p + 32 : *p);
  return h;
}

// A horizontal dialog unit is a quarter of the base width. With equal DPI and a system base of 8,
// 100 units give 200 pixels. Otherwise the template's own base is scaled by the DPI ratio: base 8,
// template 96 and screen 144 give 100 * 8 * 144 / (96 * 4) = 300.
int DialogUnitsToPixelsX(const DialogRecord *d, int v) {
  if (d->templateDpi == d->screenDpi) return MulDiv(v, d->sysBaseX, 4);
  return MulDiv(v, d->baseX * d->screenDpi, d->templateDpi * 4);
}

// Vertical units are eighths of the base height, so 50 units at a base of 16 give 100 pixels when
// the DPI values match.
int DialogUnitsToPixelsY(const DialogRecord *d, int v) {
  if (d->templateDpi == d->screenDpi) return MulDiv(v, d->sysBaseY, 8);
  return MulDiv(v, d->baseY * d->screenDpi, d->templateDpi * 8);
}

// Reads one comma-separated field and leaves pos after its comma; callers repeat with the same pos
// until 0 comes back. "a,,b" gives an empty field in the middle, but "a," gives just one field,
// since pos is then at the end. Quotes are dropped and keep the commas between them in the field.
int NextDefField(bool keepTabs, bool quoteEscape, const char *line, std::string &field, size_t &pos) {
  field.clear();
  size_t n = strlen(line);
  if (pos >= n) return 0;
  while (pos < n && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
  bool quoted = false;
  for (; pos < n; ++pos) {
    char c = line[pos];
    if (c == '"') {
      // With quoteEscape, two quotes inside a quoted part stand for one: "say ""hi""" in the line
      // becomes say "hi" in the field.
      if (quoteEscape && quoted && pos + 1 < n && line[pos + 1] == '"') {
        field += '"';
        ++pos;
      } else {
        quoted = !quoted;
      }
      continue;
    }
    if (c == ',' && !quoted) {
      ++pos;
      break;
    }
    if (c == '\t' && !(quoted && keepTabs)) continue;
    field += c;
  }
  // A field of one space is kept, so a quoted single space can be given as a text; from two
  // characters on, trailing spaces go, quoted ones too.
  if (field.size() >= 2)
    while (!field.empty() && field.back() == ' ') field.pop_back();
  return 1;
}

// Four kinds exist just in version 62. For another version they give KIND_NONE like an unknown
// word, and the caller refuses the line. CALENDER is accepted as a second spelling.
uint32_t ControlKindFromName(const char *text, int version) {
  if (_stricmp(text, "CALENDER") == 0) return KIND_CALENDAR;
  for (uint32_t k = 1; k <= KIND_COUNT; ++k) {
    const ControlKindEntry *e = KindEntry(k);
    if (_stricmp(text, e->keyword) != 0) continue;
    if (version != 62 && (k == KIND_MENUBAR || k == KIND_MENUITEM || k == KIND_REPORTVIEW || k == KIND_DATETIME))
      return KIND_NONE;
    return k;
  }
  return KIND_NONE;
}

// Takes constants joined by bars and ORs their values. A plain number isn't accepted here, as each
// word must start with @; callers try the integer form first. A bar at the end fails on the empty
// word after it. *bits is written on success alone.
int ParseStyleExpression(const char *text, uint32_t *bits) {
  if (!QuickLookBuilt()) return 0;
  uint32_t result = 0;
  const char *p = text;
  for (;;) {
    while (*p == ' ' || *p == '\t') ++p;
    char word[32];
    size_t n = 0;
    while (IsCharAlphaNumericA(*p) || *p == '@' || *p == '_') {
      if (n == 30) return 0;
      word[n++] = char(tolower(static_cast<unsigned char>(*p)));
      ++p;
    }
    word[n] = 0;
    if (!n || word[0] != '@') return 0;
    // The binary search needs KeywordTable sorted by strcmp, and the word was put in lower case
    // above so that it compares in the same order as the names.
    auto at = std::lower_bound(KeywordTable.begin(), KeywordTable.end(), word,
                               [](const KeywordEntry &e, const char *w) { return strcmp(e.name, w) < 0; });
    // KIND_DISABLED is masked out, so a constant that carries this mark is still found.
    if (at == KeywordTable.end() || strcmp(at->name, word) != 0 || (at->kind & ~KIND_DISABLED) != KIND_CONSTANT)
      return 0;
    result |= uint32_t(KeywordConstantValue(*at));
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p) break;
    if (*p != '|') return 0;
    ++p;
  }
  *bits = result;
  return 1;
}

// Needs exactly three integers from 0 to 255, as in "255|128|0". *colour changes on success alone,
// so callers can pass a field that already holds its default.
int ParseColorTriple(const char *text, COLORREF *colour) {
  int parts[3];
  int count = 0;
  const char *p = text;
  for (;;) {
    const char *bar = strchr(p, '|');
    std::string part = bar ? std::string(p, size_t(bar - p)) : std::string(p);
    // Testing count before the store keeps a fourth part from being written past the end of parts.
    if (count == 3 || part.find_first_not_of(" \t") == std::string::npos || !IsIntegerTextA(part.c_str())) return 0;
    int v = TextToIntA(part.c_str());
    if (v < 0 || v > 255) return 0;
    parts[count++] = v;
    if (!bar) break;
    p = bar + 1;
  }
  if (count != 3) return 0;
  *colour = RGB(parts[0], parts[1], parts[2]);
  return 1;
}

// The text is name, height, style and pitch, joined by bars; parts after the fourth are ignored.
// The DPI and base values of the dialog must be set before, because the height depends on them.
int ParseDialogFont(BDS *, DialogRecord *d, const char *text, HFONT *font) {
  std::vector<std::string> parts;
  const char *p = text;
  for (;;) {
    const char *bar = strchr(p, '|');
    parts.emplace_back(bar ? std::string(p, size_t(bar - p)) : std::string(p));
    if (!bar) break;
    p = bar + 1;
  }
  if (parts.size() < 4) return 0;
  for (int i = 1; i < 4; ++i)
    if (!IsIntegerTextA(parts[size_t(i)].c_str())) return 0;
  LOGFONTA lf = {};
  lstrcpynA(lf.lfFaceName, parts[0].c_str(), 32);
  int height = TextToIntA(parts[1].c_str());
  // The height is in 1/1024 of a vertical dialog unit: 8192 with a system base of 16 gives 8192 *
  // 16 / 8 / 1024 = 16 pixels. A template base of 16 made at 96 DPI and shown at 144 then turns 16
  // into 24.
  int pixels = MulDiv(height < 0 ? -height : height, d->sysBaseY, 8) / 1024;
  if (d->templateDpi != d->screenDpi)
    pixels = MulDiv(pixels, d->baseY * d->screenDpi, d->sysBaseY * d->templateDpi);
  // A negative height asks for the character height without the internal leading.
  lf.lfHeight = -pixels;
  int style = TextToIntA(parts[2].c_str());
  // The style is a sum, taken apart from the largest part down: 1170 is above 1000 and sets
  // underline, the remaining 170 sets italic, and 70 is left for a weight of 700. The tests are
  // strict, so exactly 100 is a weight of 1000 without italic.
  if (style > 10000) {
    lf.lfStrikeOut = 1;
    style -= 10000;
  }
  if (style > 1000) {
    lf.lfUnderline = 1;
    style -= 1000;
  }
  if (style > 100) {
    lf.lfItalic = 1;
    style -= 100;
  }
  lf.lfWeight = style * 10;
  // The low byte is pitch and family, the next one the character set: 290 gives 34 and 1.
  int pitch = TextToIntA(parts[3].c_str());
  lf.lfPitchAndFamily = BYTE(pitch & 0xFF);
  lf.lfCharSet = BYTE((pitch >> 8) & 0xFF);
  *font = CreateFontIndirectA(&lf);
  return *font ? 1 : 0;
}

// Looks for the bare file name in the current directory first, then in the folder the text names,
// then along the system's search path. For "art\logo.bmp", a logo.bmp in the current directory
// wins over the one in art. A result of MAX_PATH or more means the buffer was too small and counts
// as not found.
HBITMAP LoadDialogBitmap(BDS *, const char *text) {
  std::string t = text;
  TrimBlanks(t);
  if (t.empty()) return nullptr;
  size_t cut = t.find_last_of("\\/:");
  std::string file = cut == std::string::npos ? t : t.substr(cut + 1);
  char found[MAX_PATH];
  char *part = nullptr;
  DWORD n = SearchPathA(".", file.c_str(), nullptr, MAX_PATH, found, &part);
  if ((!n || n >= MAX_PATH) && cut != std::string::npos) {
    char folder[MAX_PATH];
    std::string dir = t.substr(0, cut + 1);
    if (GetFullPathNameA(dir.c_str(), MAX_PATH, folder, nullptr)) n = SearchPathA(folder, file.c_str(), nullptr, MAX_PATH, found, &part);
  }
  if (!n || n >= MAX_PATH) n = SearchPathA(nullptr, file.c_str(), nullptr, MAX_PATH, found, &part);
  if (!n || n >= MAX_PATH) return nullptr;
  // Loaded as a DIB section because DrawImageDib needs direct access to the bits. The caller owns
  // the handle.
  return static_cast<HBITMAP>(
      LoadImageA(nullptr, found, IMAGE_BITMAP, 0, 0, LR_LOADFROMFILE | LR_CREATEDIBSECTION | LR_DEFAULTSIZE));
}

// array must already be sorted. Equal tab orders go after those present: a new 3 put into 1, 3, 5
// lands before the 5, so controls with the same order stay in definition order.
void InsertByTabOrder(ControlRecord *record, std::vector<ControlRecord *> &array) {
  auto at = std::upper_bound(array.begin(), array.end(), record,
                             [](const ControlRecord *a, const ControlRecord *b) { return a->tabOrder < b->tabOrder; });
  array.insert(at, record);
}

int ReadDialogHeaderV6(BDS *ctx, int version, DialogRecord **out) {
  *out = new (std::nothrow) DialogRecord();
  DialogRecord *d = *out;
  if (!d) {
    ctx->ErrorNumber = ERR_ARRAY_NO_MEMORY;
    DialogError(ctx, ERR_ARRAY_NO_MEMORY, nullptr, nullptr);
    return 0;
  }
  // These defaults come first because the steps below build on them: equal DPI values select the
  // unscaled conversion, and CLR_INVALID stands for no colour given. The DPI variable may replace
  // the template's values later.
  d->unicode = 1;
  d->version = version;
  d->ctx = ctx;
  d->running = true;
  d->textColor = d->backColor = CLR_INVALID;
  d->screenDpi = d->templateDpi = ScreenDpi();
  LONG units = GetDialogBaseUnits();
  d->sysBaseX = d->baseX = LOWORD(units);
  d->sysBaseY = d->baseY = HIWORD(units);
  d->backgroundText = "DEFAULT";

  d->x = GetDialogVarInt(ctx, "x");
  d->y = GetDialogVarInt(ctx, "y");
  if (d->x == -9999) d->x = -1;
  if (d->y == -9999) d->y = -1;
  d->width = GetDialogVarInt(ctx, "width");
  d->height = GetDialogVarInt(ctx, "height");
  char number[34];
  // GetDialogVarInt gives -9999 for a missing variable, so this one test refuses both a missing
  // and a negative width; the number is shown for the latter alone.
  if (d->width < 0) {
    IntToTextA(d->width, number, 10);
    return HeaderFails(ctx, out, ERROR_DIALOG_BAD_PLACEMENT, Named(ctx, "Width=", d->width == -9999 ? nullptr : number).c_str(), nullptr);
  }
  if (d->height < 0) {
    IntToTextA(d->height, number, 10);
    return HeaderFails(ctx, out, ERROR_DIALOG_BAD_PLACEMENT, Named(ctx, "Height=", d->height == -9999 ? nullptr : number).c_str(), nullptr);
  }

  d->numControls = GetDialogVarInt(ctx, "NumControls");
  // Another negative count passes here and is refused by ReadControlDefsV6. A count above
  // MAX_CONTROLS is cut, and the definitions beyond it aren't read.
  if (d->numControls == -9999) return HeaderFails(ctx, out, ERROR_DIALOG_COUNT_MISSING, "NumControls", NOT_FOUND);
  if (d->numControls >= MAX_CONTROLS) d->numControls = MAX_CONTROLS;

  std::string caption;
  std::wstring wcaption;
  char suffixed[40];
  snprintf(suffixed, sizeof suffixed, "%sCaption", ctx->DialogName);
  if (VariableToDisplayText(ctx, suffixed, wcaption)) lstrcpynW(d->caption, wcaption.c_str(), 255);
  char text[LINE_SIZE];
  GetDialogVarString(ctx, "Procedure", text, sizeof text);
  lstrcpynA(d->procedure, text, 31);
  char fontText[LINE_SIZE];
  // The font text is fetched here but parsed at the end, because ParseDialogFont needs the DPI and
  // base values read further down.
  bool hasFont = GetDialogVarString(ctx, "Font", fontText, sizeof fontText) != 0;

  if (GetDialogVarString(ctx, "TextColor", text, sizeof text) && _stricmp(text, "DEFAULT") != 0 &&
      !ParseColorTriple(text, &d->textColor))
    return HeaderFails(ctx, out, ERROR_DIALOG_TEXT_COLOR, "TextColor", text);

  if (GetDialogVarString(ctx, "Background", text, sizeof text)) {
    bool haveColour = false, haveImage = false, imageFailed = false;
    std::string accepted;
    // A bar marks an item as a colour; any other item is an image file. Each may occur once, in
    // either order, and DEFAULT items are skipped. Without the video library an image is passed
    // over and isn't an error.
    for (const std::string &item : SplitItems(text, 2)) {
      if (IsDefault(item)) continue;
      if (item.find('|') != std::string::npos) {
        if (haveColour) return HeaderFails(ctx, out, ERROR_DIALOG_BACKGROUND_ITEMS, "Background", text);
        if (!ParseColorTriple(item.c_str(), &d->backColor))
          return HeaderFails(ctx, out, ERROR_DIALOG_BACKGROUND_COLOR, "Background", text);
        haveColour = true;
        d->backBrush = CreateSolidBrush(d->backColor);
        // The image's text replaces the colour's, but the colour's never replaces the image's, so
        // backgroundText names the image whenever one was loaded.
        if (accepted.empty()) accepted = item;
      } else {
        if (haveImage) return HeaderFails(ctx, out, ERROR_DIALOG_BACKGROUND_ITEMS, "Background", text);
        haveImage = true;
        if (ctx->VideoLibrary) {
          d->backBitmap = LoadDialogBitmap(ctx, item.c_str());
          if (d->backBitmap) accepted = item;
          else imageFailed = true;
        }
      }
    }
    // A failed image is tolerated when a colour was given too, since its brush can fill the
    // background.
    if (imageFailed && !d->backBrush) return HeaderFails(ctx, out, ERROR_DIALOG_BACKGROUND_IMAGE, "Background", text);
    if (!accepted.empty()) d->backgroundText = accepted;
  }

  const char *minNames[2] = {"minwidth", "minheight"};
  const char *minContext[2] = {"MinWidth=", "MinHeight="};
  int32_t *mins[2] = {&d->minWidth, &d->minHeight};
  // Minimum sizes are compared in dialog units, so this loop has to run before width and height
  // become pixels. A missing minimum takes the starting size, and giving either one makes the
  // dialog resizable.
  const int32_t limits[2] = {d->width, d->height};
  for (int i = 0; i < 2; ++i) {
    int32_t v = GetDialogVarInt(ctx, minNames[i]);
    if (v == -9999) {
      *mins[i] = limits[i];
      continue;
    }
    if (v < 0 || v > limits[i]) {
      IntToTextA(v, number, 10);
      return HeaderFails(ctx, out, ERROR_DIALOG_MIN_SIZE, Named(ctx, minContext[i], number).c_str(), nullptr);
    }
    *mins[i] = v;
    d->resizable = true;
  }

  if (GetDialogVarString(ctx, "DPI", text, sizeof text)) {
    std::vector<std::string> values = SplitItems(text, 3);
    const int most[3] = {460, 40, 80};
    int got[3] = {0, 0, 0};
    bool bad = values.size() < 3;
    for (size_t i = 0; i < 3 && !bad; ++i) {
      got[i] = TextToIntA(values[i].c_str());
      // Zero is refused as well, because the template DPI is a divisor in the conversions.
      bad = got[i] < 1 || got[i] > most[i];
    }
    if (bad) {
      std::string shown = Named(ctx, "DPI=`", text) + "`";
      return HeaderFails(ctx, out, ERROR_DIALOG_DPI, shown.c_str(), nullptr);
    }
    d->templateDpi = got[0];
    d->baseX = got[1];
    d->baseY = got[2];
  }

  // Conversion waits until the DPI variable has been read, as it sets the scale. An x or y of -1
  // isn't converted, because it marks a position that wasn't given; the last dialog's position is
  // then used if there is one.
  d->width = DialogUnitsToPixelsX(d, d->width);
  d->height = DialogUnitsToPixelsY(d, d->height);
  if (d->x != -1) d->x = DialogUnitsToPixelsX(d, d->x);
  if (d->y != -1) d->y = DialogUnitsToPixelsY(d, d->y);
  if (d->x == -1 && ctx->LastDialogX != -1) d->x = MulDiv(ctx->LastDialogX, d->sysBaseX, 4);
  if (d->y == -1 && ctx->LastDialogY != -1) d->y = MulDiv(ctx->LastDialogY, d->sysBaseY, 8);
  d->minWidth = DialogUnitsToPixelsX(d, d->minWidth);
  d->minHeight = DialogUnitsToPixelsY(d, d->minHeight);

  if (hasFont && fontText[0] && _stricmp(fontText, "DEFAULT") != 0 && !ParseDialogFont(ctx, d, fontText, &d->font))
    return HeaderFails(ctx, out, ERROR_DIALOG_FONT, "Font", fontText);
  return 1;
}

namespace {

// Reads one definition line into the record; 0 with the error set and recorded.
int ReadOneControl(BDS *ctx, DialogRecord *d, ControlRecord *c, const char *suffix, const char *line, int *menuItems,
                   bool *haveMenuBar) {
  auto fail = [&](uint16_t number) {
    ctx->ErrorNumber = number;
    DialogError(ctx, number, suffix, line);
    return 0;
  };
  std::string f;
  size_t pos = 0;
  int count = 0;
  int32_t geometry[4] = {0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) {
    if (!NextDefField(false, false, line, f, pos)) return fail(ERROR_DIALOG_TOO_FEW_ITEMS);
    ++count;
    if (f.empty()) return fail(ERROR_DIALOG_CONTROL_POSITION);
    // The four values stay in dialog units until the whole line has been accepted.
    geometry[i] = TextToIntA(f.c_str());
  }
  if (!NextDefField(false, false, line, f, pos)) return fail(ERROR_DIALOG_TOO_FEW_ITEMS);
  ++count;
  c->kind = ControlKindFromName(f.c_str(), d->version);
  if (!c->kind) return fail(ERROR_DIALOG_BAD_CONTROL_TYPE);
  if (c->kind == KIND_FILELISTBOX) {
    if (d->hasFileList) return fail(ERROR_DIALOG_SECOND_FILELIST);
    d->hasFileList = true;
  }
  if (c->kind == KIND_MENUBAR) {
    if (*haveMenuBar) return fail(ERROR_DIALOG_SECOND_MENUBAR);
    *haveMenuBar = true;
    d->hasMenuBar = true;
    d->menuBarRows = 1;   // items with @csmenubreak add theirs when they are placed
    // The smallest 32-bit value sorts the menu bar to the front of the controls. Menu items follow
    // as that value plus 1, 2 and so on, so they keep their definition order and come before
    // controls with ordinary tab orders.
    c->tabOrder = int32_t(0x80000000u);
  }
  if (c->kind == KIND_MENUITEM) c->tabOrder = int32_t(0x80000000u + uint32_t(++*menuItems));
  const ControlKindEntry *entry = KindEntry(c->kind);
  // mask holds the fields this kind takes. Each field clears its bits when read, so what is left
  // at the end shows which were missing, and an empty mask shows that the line should be over.
  uint32_t mask = entry->fieldMask;
  c->creator = entry->creator;
  c->x = geometry[0];
  c->y = geometry[1];
  c->width = geometry[2];
  c->height = geometry[3];
  // Font and text colour start as the dialog's, so DEFAULT in those fields needs no work.
  c->font = d->font;
  c->textColor = d->textColor;

  // The fields after the type, in line order; each clears its bits of the mask when consumed.
  enum Field { NAME, VARIABLE, TEXT, VALUE, TAB, STYLE, FONT, TEXT_COLOUR, BACKGROUND };
  std::vector<Field> order = {VARIABLE, TEXT, VALUE, TAB, STYLE, FONT, TEXT_COLOUR, BACKGROUND};
  if (d->version == 62) order.insert(order.begin(), NAME);
  size_t next = 0;
  // With nothing left in the mask, a further field is one too many; otherwise the kind doesn't
  // take this field and the given error says so.
  auto refuse = [&](uint16_t notDefault) { return fail(mask ? notDefault : ERROR_DIALOG_TOO_MANY_ITEMS); };
  for (;;) {
    // The field's role must be known before it is read, because the text field alone turns doubled
    // quotes into one, and an item box keeps its quoted tabs.
    bool textField = next < order.size() && order[next] == TEXT;
    if (!NextDefField(textField && c->kind == KIND_ITEMBOX, textField, line, f, pos)) break;
    ++count;
    if (next >= order.size()) return fail(ERROR_DIALOG_TOO_MANY_ITEMS);
    const bool deflt = IsDefault(f);
    switch (order[next++]) {
      case NAME:
        // DEFAULT names the control by its number; the hash is then made from the final name, so
        // the two stay in step.
        if (deflt) snprintf(c->name, sizeof c->name, "%d", c->number);
        else if (f.empty()) return fail(ERROR_DIALOG_NAME_MISSING);
        else if (f.size() > 30) return fail(ERROR_DIALOG_CONTROL_NAME_LONG);
        else lstrcpynA(c->name, f.c_str(), sizeof c->name);
        c->nameHash = HashControlName(c->name);
        break;
      case VARIABLE:
        // The same position means different things by kind: a variable name, a licence text or the
        // name of a parent menu. A menu item that names itself as parent is refused.
        if (mask & FIELD_VARIABLE) {
          if (f.empty()) return fail(ERROR_DIALOG_VARIABLE_ATTRIBUTE);
          lstrcpynA(c->variable, f.c_str(), sizeof c->variable);
        } else if (mask & FIELD_LICENCE) {
          if (!deflt) c->imageText = f;   // kept for the hosted control's licence key
        } else if (mask & FIELD_MENU_PARENT) {
          if (!deflt) {
            if (_stricmp(f.c_str(), c->name) == 0) return fail(ERROR_DIALOG_MENU_PARENT);
            lstrcpynA(c->variable, f.c_str(), sizeof c->variable);
            c->parentHash = HashControlName(c->variable);
          }
        } else if (!deflt) {
          return fail(ERROR_DIALOG_BAD_VARIABLE);
        }
        mask &= ~(FIELD_VARIABLE | FIELD_LICENCE | FIELD_MENU_PARENT);
        break;
      case TEXT:
        if (mask & (FIELD_TEXT | FIELD_SELECT_TEXT | FIELD_ANSI_TEXT)) {
          if (!deflt) {
            c->text = AnsiToWide(ctx, f.c_str());
            c->hasText = true;
          }
        } else if (!deflt) {
          return fail(ERROR_DIALOG_TEXT_ATTRIBUTE);
        }
        mask &= ~(FIELD_TEXT | FIELD_SELECT_TEXT | FIELD_ANSI_TEXT);
        break;
      case VALUE:
        if (mask & FIELD_VALUE) {
          if (!IsIntegerTextA(f.c_str())) return fail(ERROR_DIALOG_BAD_VALUE);
          c->value = TextToIntA(f.c_str());
          // Zero is allowed for push and picture buttons alone. DEFAULT isn't an integer, so kinds
          // that take a value must be given one.
          if (c->value == 0 && c->kind != KIND_PUSHBUTTON && c->kind != KIND_PICTUREBUTTON)
            return fail(ERROR_DIALOG_BAD_BUTTON_VALUE);
        } else if (!mask || !deflt) {
          // DEFAULT can fill the place of a field the kind doesn't take as long as later fields
          // are still due. Once the mask is empty, even DEFAULT is refused.
          return refuse(ERROR_DIALOG_VALUE_ATTRIBUTE);
        }
        mask &= ~FIELD_VALUE;
        break;
      case TAB:
        if (mask & (FIELD_TAB_ORDER | FIELD_ITEM_VALUE)) {
          if (!deflt) {
            if (!IsIntegerTextA(f.c_str())) return fail(ERROR_DIALOG_TAB_ORDER);
            // Kinds with FIELD_ITEM_VALUE use this position for their value and keep the tab order
            // they already have.
            if (mask & FIELD_ITEM_VALUE) c->value = TextToIntA(f.c_str());
            else c->tabOrder = TextToIntA(f.c_str());
          }
        } else if (!mask || !deflt) {
          return refuse(ERROR_DIALOG_VALUE_ATTRIBUTE);
        }
        mask &= ~(FIELD_TAB_ORDER | FIELD_ITEM_VALUE);
        break;
      case STYLE:
        if (mask & FIELD_STYLE) {
          if (!deflt) {
            if (IsIntegerTextA(f.c_str())) c->style = uint32_t(TextToIntA(f.c_str()));
            else if (!ParseStyleExpression(f.c_str(), &c->style)) return fail(ERROR_DIALOG_STYLE);
          }
        } else if (!mask || !deflt) {
          return refuse(ERROR_DIALOG_VALUE_ATTRIBUTE);
        }
        mask &= ~FIELD_STYLE;
        break;
      case FONT:
        if (mask & FIELD_FONT) {
          if (!deflt) {
            if (!ParseDialogFont(ctx, d, f.c_str(), &c->font)) {
              c->font = nullptr;
              return fail(ERROR_DIALOG_BAD_FONT);
            }
            // Marks a font made for this line as the control's own; the one inherited from the
            // dialog leaves ownFont false.
            c->ownFont = true;
          }
        } else if (!mask || !deflt) {
          return refuse(ERROR_DIALOG_FONT_ATTRIBUTE);
        }
        mask &= ~FIELD_FONT;
        break;
      case TEXT_COLOUR:
        if (mask & FIELD_TEXT_COLOR) {
          if (!deflt && !ParseColorTriple(f.c_str(), &c->textColor)) return fail(ERROR_DIALOG_BAD_TEXT_COLOR);
        } else if (!mask || !deflt) {
          return refuse(ERROR_DIALOG_TEXT_COLOR_ATTRIBUTE);
        }
        mask &= ~FIELD_TEXT_COLOR;
        break;
      case BACKGROUND:
        if (mask & FIELD_BACK_COLOR) {
          if (!deflt) {
            if (!ParseColorTriple(f.c_str(), &c->backColor)) return fail(ERROR_DIALOG_BAD_BACK_COLOR);
            c->backBrush = CreateSolidBrush(c->backColor);
            c->ownBrush = true;
          }
        } else if (mask & FIELD_IMAGE) {
          // An image that can't be loaded, or one given without the video library, leaves the
          // control without an image and isn't an error.
          if (!deflt && ctx->VideoLibrary) {
            c->image = LoadDialogBitmap(ctx, f.c_str());
            if (c->image) c->imageText = f;
          }
        } else if (!mask || !deflt) {
          return refuse(ERROR_DIALOG_BACK_COLOR_ATTRIBUTE);
        }
        mask &= ~(FIELD_BACK_COLOR | FIELD_IMAGE);
        break;
    }
  }
  // A line that ended early leaves bits in the mask, such as the font's when it stopped after the
  // style.
  if (count < 5 || mask) return fail(ERROR_DIALOG_TOO_FEW_ITEMS);
  c->x = DialogUnitsToPixelsX(d, c->x);
  c->y = DialogUnitsToPixelsY(d, c->y);
  c->width = DialogUnitsToPixelsX(d, c->width);
  c->height = DialogUnitsToPixelsY(d, c->height);
  return 1;
}

}  // namespace

// Has to run after ReadDialogHeaderV6, whose count, font, colours and scale it uses. It stops at
// the first bad line and returns 0, and the controls read so far stay in the dialog.
int ReadControlDefsV6(BDS *ctx, DialogRecord *d) {
  if (d->numControls < 0) {
    ctx->ErrorNumber = ERR_ARRAY_NO_MEMORY;
    DialogError(ctx, ERR_ARRAY_NO_MEMORY, nullptr, nullptr);
    return 0;
  }
  int menuItems = 0;
  bool haveMenuBar = false;
  std::vector<char> line(LINE_SIZE);
  d->controls.reserve(size_t(d->numControls));
  for (int i = 1; i <= d->numControls; ++i) {
    ControlRecord *c = new (std::nothrow) ControlRecord();
    if (!c) {
      ctx->ErrorNumber = ERR_ARRAY_NO_MEMORY;
      DialogError(ctx, ERR_ARRAY_NO_MEMORY, nullptr, nullptr);
      return 0;
    }
    c->unicode = d->unicode;
    c->number = uint16_t(i);
    c->linkA = c->linkB = LINK_NONE;
    c->textColor = c->backColor = CLR_INVALID;
    // The number serves as the name from the start, so versions whose lines have no name field
    // still get a name and a hash.
    snprintf(c->name, sizeof c->name, "%d", i);
    c->nameHash = HashControlName(c->name);
    char suffix[8];
    // Definitions are stored under three-digit suffixes: the seventh control is read from 007.
    snprintf(suffix, sizeof suffix, "%3.3d", i);
    if (!GetDialogVarString(ctx, suffix, line.data(), line.size())) {
      // The record isn't in the dialog's list yet, so it has to be deleted here.
      delete c;
      ctx->ErrorNumber = ERROR_DIALOG_CONTROL_MISSING;
      DialogError(ctx, ERROR_DIALOG_CONTROL_MISSING, suffix, NOT_FOUND);
      return 0;
    }
    // Owned by the dialog from here on, also when its line is bad.
    bool ok = ReadOneControl(ctx, d, c, suffix, line.data(), &menuItems, &haveMenuBar) != 0;
    // Inserted after the line is read, because the tab order it is sorted by comes from that line.
    InsertByTabOrder(c, d->controls);
    if (!ok) return 0;
    // groups gets the same pointer, not a copy, in the same tab order.
    if (c->kind == KIND_GROUPBOX) InsertByTabOrder(c, d->groups);
  }
  // One accelerator entry per menu item at most.
  d->menuItemCount = size_t(menuItems);
  try {
    d->accelerators.reserve(d->menuItemCount);
  } catch (const std::bad_alloc &) {
    ctx->ErrorNumber = ERR_ARRAY_NO_MEMORY;
    DialogError(ctx, ERR_ARRAY_NO_MEMORY, nullptr, nullptr);
    return 0;
  }
  return 1;
}
