/*
 * Turns a numbered system-parameter request into one SystemParametersInfo call and reports the
 * outcome as text. SysParamInfo searches the structure table first and classifies the remaining
 * numbers by range; the resulting family decides which argument of the call carries the value.
 * Structure requests are driven by field tables that serve both directions: a read formats a
 * filled buffer into a delimited list, and a setting overlays the parsed list on the current
 * structure before passing it back. Arguments rejected here set ctx->ErrorNumber and leave the
 * result unassigned, while a call refused by the system normally still produces an answer.
 */
#include "builtins/windows/system_params.h"
#include "engine/error_numbers.h"
#include "builtins/data/string_primitives.h"
#include "builtins/data/strings_text.h"
#include "engine/error_report.h"
#include "engine/number_text.h"
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>

namespace {

constexpr int SCRATCH_CHARS = 2049;
// The length told to the system; the receiving array is one byte longer and zeroed, so a path
// filling all 500 bytes still ends in a null.
constexpr UINT WALLPAPER_PATH_BYTES = 500;

// How a request reaches SystemParametersInfo.
enum class Family : uint8_t {
  Invalid,
  ReadNumber,     // a variable as pointer parameter, answered in decimal
  SetInteger,     // the value as integer parameter
  SetPointer,     // the value itself as pointer parameter
  SetVariable,    // the address of a variable holding the value
  ReadOrSet,      // ReadNumber without a value, SetInteger with one
  NoValue,        // no parameters
  Wallpaper,      // the value's text as pointer parameter
  Extension,      // the call's own answer in decimal
  WallpaperPath,  // a text buffer
  Structure,
};

// Classifies actions up to 115. Structure actions do not get this far because FindStruct claims
// them first; a number in neither place, such as 7, is invalid.
Family SmallFamily(uint32_t a) {
  switch (a) {
    case 1: case 5: case 10: case 14: case 16: case 22: case 25: case 27: case 38: case 56: case 68: case 70:
    case 74: case 79: case 80: case 83: case 84: case 89: case 94: case 95: case 98: case 100: case 102:
    case 104: case 106: case 110: case 112: case 114:
      return Family::ReadNumber;
    case 2: case 6: case 11: case 15: case 17: case 23: case 26: case 28: case 29: case 30: case 32: case 33:
    case 37: case 49: case 57: case 69: case 71: case 75: case 76: case 77: case 81: case 82: case 85: case 86:
    case 93: case 96: case 99: case 101: case 103: case 105: case 107: case 111:
      return Family::SetInteger;
    case 113: return Family::SetPointer;
    case 90: return Family::SetVariable;   // an input-locale handle, pointer-sized
    // One action number serves both directions here, so the presence of a value is what tells a
    // setting from a read.
    case 13: case 24: return Family::ReadOrSet;
    case 21: case 87: case 88: case 91: return Family::NoValue;
    case 20: return Family::Wallpaper;
    case 92: return Family::Extension;
    case 115: return Family::WallpaperPath;
  }
  return Family::Invalid;
}

// The two high ranges: reads on even numbers, pointer-parameter settings on odd ones.
Family HighFamily(uint32_t a) {
  if (a >= 0x1000 && a <= 0x103F) {
    // These gaps are refused before the parity rule applies. For example 0x1012 is even and
    // becomes a read, 0x1013 is odd and becomes a setting, but 0x1010 is invalid.
    if ((a >= 0x1010 && a <= 0x1011) || (a >= 0x1026 && a <= 0x103D)) return Family::Invalid;
    // 0x101F (mouse ClickLock) takes its on/off value in the pointer parameter like its neighbours;
    // the integer parameter is ignored by the system.
    return a & 1 ? Family::SetPointer : Family::ReadNumber;
  }
  if (a >= 0x2000 && a <= 0x2011) {
    // Must come before the parity test: 0x2009 is odd and would otherwise send its value in the
    // pointer parameter.
    if (a == 0x2009) return Family::SetInteger;   // ClickLock time: the integer parameter
    // 0x200D (font-smoothing contrast) takes the value itself as pointer parameter: the address of
    // a variable would be stored as the contrast.
    return a & 1 ? Family::SetPointer : Family::ReadNumber;
  }
  return Family::Invalid;
}

// Structures are field lists; each field is written and read in its own text form.
enum class Kind : uint8_t {
  Unsigned,   // 32-bit, "%u"
  Signed,     // 32-bit, "%d"
  Byte,       // 8-bit, "%d"
  FaceName,   // a font's face name held in the structure (at most 31 characters)
  Font,       // a LOGFONT held in the structure, as a "|" list of its own
  Text,       // a pointer to a text; "*NULL*" stands for a null pointer where the structure allows
};

// Ties one list position to a place in the structure. The order of a field array is the order of
// the text, so reordering entries changes the format scripts see.
struct FieldSpec {
  Kind kind;
  uint16_t offset;
};

#define F(kind, type, member) FieldSpec{Kind::kind, uint16_t(offsetof(type, member))}

// Serves both the font request of its own and the fonts nested in larger structures. A font text
// therefore needs exactly 14 fields, that is 13 "|" characters.
constexpr FieldSpec LOGFONT_FIELDS[] = {
    F(Signed, LOGFONTA, lfHeight),       F(Signed, LOGFONTA, lfWidth),          F(Signed, LOGFONTA, lfEscapement),
    F(Signed, LOGFONTA, lfOrientation),  F(Signed, LOGFONTA, lfWeight),         F(Byte, LOGFONTA, lfItalic),
    F(Byte, LOGFONTA, lfUnderline),      F(Byte, LOGFONTA, lfStrikeOut),        F(Byte, LOGFONTA, lfCharSet),
    F(Byte, LOGFONTA, lfOutPrecision),   F(Byte, LOGFONTA, lfClipPrecision),    F(Byte, LOGFONTA, lfQuality),
    F(Byte, LOGFONTA, lfPitchAndFamily), F(FaceName, LOGFONTA, lfFaceName),
};
// This parameter is a bare array of three integers without a structure type, hence the handwritten
// offsets.
constexpr FieldSpec MOUSE_FIELDS[] = {{Kind::Signed, 0}, {Kind::Signed, 4}, {Kind::Signed, 8}};
constexpr FieldSpec RECT_FIELDS[] = {F(Signed, RECT, left), F(Signed, RECT, top), F(Signed, RECT, right),
                                     F(Signed, RECT, bottom)};
// A list of 15 fields, five of them fonts. The tab between outer fields keeps them apart from the
// "|" inside each font.
constexpr FieldSpec NONCLIENT_FIELDS[] = {
    F(Unsigned, NONCLIENTMETRICSA, cbSize),         F(Signed, NONCLIENTMETRICSA, iBorderWidth),
    F(Signed, NONCLIENTMETRICSA, iScrollWidth),     F(Signed, NONCLIENTMETRICSA, iScrollHeight),
    F(Signed, NONCLIENTMETRICSA, iCaptionWidth),    F(Signed, NONCLIENTMETRICSA, iCaptionHeight),
    F(Font, NONCLIENTMETRICSA, lfCaptionFont),      F(Signed, NONCLIENTMETRICSA, iSmCaptionWidth),
    F(Signed, NONCLIENTMETRICSA, iSmCaptionHeight), F(Font, NONCLIENTMETRICSA, lfSmCaptionFont),
    F(Signed, NONCLIENTMETRICSA, iMenuWidth),       F(Signed, NONCLIENTMETRICSA, iMenuHeight),
    F(Font, NONCLIENTMETRICSA, lfMenuFont),         F(Font, NONCLIENTMETRICSA, lfStatusFont),
    F(Font, NONCLIENTMETRICSA, lfMessageFont),
};
constexpr FieldSpec MINIMIZED_FIELDS[] = {
    F(Unsigned, MINIMIZEDMETRICS, cbSize), F(Signed, MINIMIZEDMETRICS, iWidth), F(Signed, MINIMIZEDMETRICS, iHorzGap),
    F(Signed, MINIMIZEDMETRICS, iVertGap), F(Signed, MINIMIZEDMETRICS, iArrange)};
constexpr FieldSpec ICON_FIELDS[] = {F(Unsigned, ICONMETRICSA, cbSize), F(Signed, ICONMETRICSA, iHorzSpacing),
                                     F(Signed, ICONMETRICSA, iVertSpacing), F(Signed, ICONMETRICSA, iTitleWrap),
                                     F(Font, ICONMETRICSA, lfFont)};
constexpr FieldSpec FILTER_FIELDS[] = {F(Unsigned, FILTERKEYS, cbSize),      F(Unsigned, FILTERKEYS, dwFlags),
                                       F(Unsigned, FILTERKEYS, iWaitMSec),   F(Unsigned, FILTERKEYS, iDelayMSec),
                                       F(Unsigned, FILTERKEYS, iRepeatMSec), F(Unsigned, FILTERKEYS, iBounceMSec)};
constexpr FieldSpec TOGGLE_FIELDS[] = {F(Unsigned, TOGGLEKEYS, cbSize), F(Unsigned, TOGGLEKEYS, dwFlags)};
constexpr FieldSpec MOUSEKEYS_FIELDS[] = {
    F(Unsigned, MOUSEKEYS, cbSize),    F(Unsigned, MOUSEKEYS, dwFlags),     F(Unsigned, MOUSEKEYS, iMaxSpeed),
    F(Unsigned, MOUSEKEYS, iTimeToMaxSpeed), F(Unsigned, MOUSEKEYS, iCtrlSpeed), F(Unsigned, MOUSEKEYS, dwReserved1),
    F(Unsigned, MOUSEKEYS, dwReserved2)};
constexpr FieldSpec STICKY_FIELDS[] = {F(Unsigned, STICKYKEYS, cbSize), F(Unsigned, STICKYKEYS, dwFlags)};
constexpr FieldSpec TIMEOUT_FIELDS[] = {F(Unsigned, ACCESSTIMEOUT, cbSize), F(Unsigned, ACCESSTIMEOUT, dwFlags),
                                        F(Unsigned, ACCESSTIMEOUT, iTimeOutMSec)};
constexpr FieldSpec SERIAL_FIELDS[] = {
    F(Unsigned, SERIALKEYSA, cbSize),    F(Unsigned, SERIALKEYSA, dwFlags),    F(Text, SERIALKEYSA, lpszActivePort),
    F(Text, SERIALKEYSA, lpszPort),      F(Unsigned, SERIALKEYSA, iBaudRate),  F(Unsigned, SERIALKEYSA, iPortState),
    F(Unsigned, SERIALKEYSA, iActive)};
constexpr FieldSpec SENTRY_FIELDS[] = {
    F(Unsigned, SOUNDSENTRYA, cbSize),
    F(Unsigned, SOUNDSENTRYA, dwFlags),
    F(Unsigned, SOUNDSENTRYA, iFSTextEffect),
    F(Unsigned, SOUNDSENTRYA, iFSTextEffectMSec),
    F(Unsigned, SOUNDSENTRYA, iFSTextEffectColorBits),
    F(Unsigned, SOUNDSENTRYA, iFSGrafEffect),
    F(Unsigned, SOUNDSENTRYA, iFSGrafEffectMSec),
    F(Unsigned, SOUNDSENTRYA, iFSGrafEffectColor),
    F(Unsigned, SOUNDSENTRYA, iWindowsEffect),
    F(Unsigned, SOUNDSENTRYA, iWindowsEffectMSec),
    F(Text, SOUNDSENTRYA, lpszWindowsEffectDLL),
    F(Unsigned, SOUNDSENTRYA, iWindowsEffectOrdinal)};
constexpr FieldSpec CONTRAST_FIELDS[] = {F(Unsigned, HIGHCONTRASTA, cbSize), F(Unsigned, HIGHCONTRASTA, dwFlags),
                                         F(Text, HIGHCONTRASTA, lpszDefaultScheme)};
constexpr FieldSpec ANIMATION_FIELDS[] = {F(Unsigned, ANIMATIONINFO, cbSize), F(Signed, ANIMATIONINFO, iMinAnimate)};

#undef F

// One row joins a read action and its matching setting to the layout and call conventions they
// share.
struct StructSpec {
  UINT read, set;
  uint16_t size;
  char separator;
  // The system checks this leading size, so it must be stored before either call.
  bool sized;          // the first field is the structure's size
  UINT param;          // the integer parameter of a structure without a size field
  // When false, a null pointer reads as an empty field, and a setting stores a pointer to a text
  // even for "*NULL*".
  bool nullWord;       // "*NULL*" stands for a null text pointer
  const FieldSpec *fields;
  uint8_t count;
};

// N is deduced from the array, so the count cannot drift from the field table. The row keeps a
// pointer to that array, which must therefore have static lifetime.
template <size_t N>
constexpr StructSpec Spec(UINT read, UINT set, uint16_t size, char separator, bool sized, UINT param,
                          const FieldSpec (&fields)[N], bool nullWord = false) {
  return {read, set, size, separator, sized, param, nullWord, fields, uint8_t(N)};
}

// The 344 bytes include the padded-border member; headers targeting a Windows version without it
// give a smaller structure and stop the build here.
static_assert(sizeof(LOGFONTA) == 60 && sizeof(NONCLIENTMETRICSA) == 344 && sizeof(ICONMETRICSA) == 76);
// These sizes depend on 8-byte pointers, so a 32-bit build fails here.
static_assert(sizeof(SERIALKEYSA) == 40 && sizeof(SOUNDSENTRYA) == 56 && sizeof(HIGHCONTRASTA) == 16);

// An action number may appear in one row only, because FindStruct stops at the first match. The
// read number is not necessarily the lower one: the work area is read with 48 and set with 47.
constexpr StructSpec STRUCTS[] = {
    Spec(3, 4, 12, ',', false, 0, MOUSE_FIELDS),
    Spec(31, 34, sizeof(LOGFONTA), '|', false, sizeof(LOGFONTA), LOGFONT_FIELDS),
    Spec(41, 42, sizeof(NONCLIENTMETRICSA), '\t', true, 0, NONCLIENT_FIELDS),
    Spec(43, 44, sizeof(MINIMIZEDMETRICS), '\t', true, 0, MINIMIZED_FIELDS),
    Spec(45, 46, sizeof(ICONMETRICSA), '\t', true, 0, ICON_FIELDS),
    Spec(48, 47, sizeof(RECT), ',', false, 0, RECT_FIELDS),
    Spec(50, 51, sizeof(FILTERKEYS), '\t', true, 0, FILTER_FIELDS),
    Spec(52, 53, sizeof(TOGGLEKEYS), '\t', true, 0, TOGGLE_FIELDS),
    Spec(54, 55, sizeof(MOUSEKEYS), '\t', true, 0, MOUSEKEYS_FIELDS),
    Spec(58, 59, sizeof(STICKYKEYS), '\t', true, 0, STICKY_FIELDS),
    Spec(60, 61, sizeof(ACCESSTIMEOUT), '\t', true, 0, TIMEOUT_FIELDS),
    Spec(62, 63, sizeof(SERIALKEYSA), '\t', true, 0, SERIAL_FIELDS, true),
    Spec(64, 65, sizeof(SOUNDSENTRYA), '\t', true, 0, SENTRY_FIELDS, true),
    Spec(66, 67, sizeof(HIGHCONTRASTA), '\t', true, 0, CONTRAST_FIELDS),
    Spec(72, 73, sizeof(ANIMATIONINFO), '\t', true, 0, ANIMATION_FIELDS),
};
// This and the next constant must equal the set number of their rows, since the special cases
// compare against it.
constexpr UINT SET_WORK_AREA = 47;
constexpr UINT SET_ICON_TITLE_FONT = 34;
// Sizes the buffers of both structure paths; a row with a larger structure needs this raised, or
// the system call would write past the end.
constexpr size_t LARGEST_STRUCT = sizeof(NONCLIENTMETRICSA);

// Sets isSet only on a match, so the caller initialises it. Action 47 yields the RECT row with
// isSet true, 48 the same row with false.
const StructSpec *FindStruct(uint32_t action, bool *isSet) {
  for (const StructSpec &s : STRUCTS) {
    if (s.read == action || s.set == action) {
      *isSet = s.set == action;
      return &s;
    }
  }
  return nullptr;
}

// Copying bytes avoids alignment and aliasing assumptions about a field inside a raw buffer.
uint32_t LoadU32(const uint8_t *p) {
  uint32_t v;
  memcpy(&v, p, sizeof v);
  return v;
}
void StoreU32(uint8_t *p, uint32_t v) { memcpy(p, &v, sizeof v); }
const char *LoadText(const uint8_t *p) {
  const char *t;
  memcpy(&t, p, sizeof t);
  return t;
}
// Stores the pointer, not the characters, so the text must outlive the call that uses the
// structure.
void StoreText(uint8_t *p, const char *t) { memcpy(p, &t, sizeof t); }

// Appends to out rather than replacing it, which lets a font field recurse into the same string. A
// RECT of 0, 0, 1920, 1040 becomes "0,0,1920,1040".
void FormatFields(const uint8_t *base, const FieldSpec *fields, int count, char separator, bool nullWord,
                  std::string &out) {
  // The longest number, "-2147483648", takes 11 characters and a null.
  char number[16];
  for (int i = 0; i < count; ++i) {
    if (i) out += separator;
    const uint8_t *p = base + fields[i].offset;
    switch (fields[i].kind) {
      case Kind::Unsigned: snprintf(number, sizeof number, "%u", LoadU32(p)); out += number; break;
      case Kind::Signed: snprintf(number, sizeof number, "%d", int32_t(LoadU32(p))); out += number; break;
      case Kind::Byte: snprintf(number, sizeof number, "%d", *p); out += number; break;
      case Kind::FaceName: {
        const char *face = reinterpret_cast<const char *>(p);
        // The scan stops at 31 characters, so a face name without a terminator cannot run into the
        // next field.
        out.append(face, strnlen(face, LF_FACESIZE - 1));
        break;
      }
      case Kind::Font: FormatFields(p, LOGFONT_FIELDS, int(std::size(LOGFONT_FIELDS)), '|', false, out); break;
      case Kind::Text:
        if (const char *t = LoadText(p)) out += t;
        else if (nullWord) out += "*NULL*";
        break;
    }
  }
}

// Counts separators plus one: "0,0,1920,1040" gives 4, and an empty list gives 1. Empty fields
// count too.
int CountFields(const char *list, char separator) {
  int n = 1;
  for (const char *p = list; *p; ++p) n += *p == separator;
  return n;
}

// Parses a list into the structure's fields; text fields are copied into texts, which the caller
// keeps until the call. 1, or 0 with 1687 or 1688.
int ParseFields(BDS *ctx, const char *list, uint8_t *base, const FieldSpec *fields, int count, char separator,
                bool nullWord, std::list<std::string> &texts) {
  // The count is checked before anything is stored. A later failure can leave the structure partly
  // filled, so the caller must discard it when 0 comes back.
  if (CountFields(list, separator) != count) {
    ctx->ErrorNumber = ERR_SPI_FIELD_COUNT;
    return 0;
  }
  // Each recursion level has its own buffer; the nested font parse reads from this one while
  // filling another.
  std::string field(SCRATCH_CHARS + 1, '\0');
  for (int i = 0; i < count; ++i) {
    uint8_t *p = base + fields[i].offset;
    switch (fields[i].kind) {
      case Kind::Unsigned:
      case Kind::Signed:
      case Kind::Byte: {
        int32_t v = GetListFieldInt(ctx, list, separator, i + 1);
        // Failure is detected through ErrorNumber, not the returned value, so an error already
        // pending on entry would also end the parse.
        if (ctx->ErrorNumber) return 0;
        // Keeps the low 8 bits: 256 is stored as 0, and -1 as 255, which then reads back as 255.
        if (fields[i].kind == Kind::Byte) *p = uint8_t(v);
        else StoreU32(p, uint32_t(v));
        break;
      }
      case Kind::FaceName:
        GetListFieldText(ctx, list, separator, i + 1, reinterpret_cast<char *>(p), LF_FACESIZE);
        break;
      case Kind::Font:
        GetListFieldText(ctx, list, separator, i + 1, field.data(), int32_t(field.size()));
        if (!ParseFields(ctx, field.c_str(), p, LOGFONT_FIELDS, int(std::size(LOGFONT_FIELDS)), '|', false, texts))
          return 0;
        break;
      case Kind::Text: {
        GetListFieldText(ctx, list, separator, i + 1, field.data(), int32_t(field.size()));
        if (nullWord && lstrcmpiA(field.c_str(), "*NULL*") == 0) {
          StoreText(p, nullptr);
          break;
        }
        // A std::list does not move its elements as it grows, so pointers stored for earlier
        // fields stay valid. A vector could relocate short strings and leave those pointers
        // dangling.
        texts.emplace_back(field.c_str());
        StoreText(p, texts.back().c_str());
        break;
      }
    }
  }
  return 1;
}

// The setting call of a parsed structure. The icon-title font goes through the UTF-16 call: the
// ANSI one of some systems stores the face name's bytes unconverted.
BOOL CallSetStructure(const StructSpec &s, uint8_t *buffer, UINT flags) {
  // Structures without a size field pass the row's param instead, which is 0 for the mouse values
  // and the rectangle.
  if (s.set != SET_ICON_TITLE_FONT) return SystemParametersInfoA(s.set, s.sized ? s.size : s.param, buffer, flags);
  LOGFONTA a;
  memcpy(&a, buffer, sizeof a);
  LOGFONTW w = {};
  // The two LOGFONT forms agree byte for byte up to the face name: five 4-byte numbers and eight
  // single bytes, 28 in all.
  memcpy(&w, &a, offsetof(LOGFONTA, lfFaceName));
  // A face name that cannot be converted becomes empty, and the call still goes ahead with the
  // other font attributes.
  if (!MultiByteToWideChar(CP_ACP, 0, a.lfFaceName, -1, w.lfFaceName, LF_FACESIZE)) w.lfFaceName[0] = 0;
  w.lfFaceName[LF_FACESIZE - 1] = 0;
  return SystemParametersInfoW(s.set, sizeof w, &w, flags);
}

void Answer(BDS *ctx, resultants *result, const char *text) {
  // The heap error is a fallback: an error number already set by the failed assignment is kept.
  if (!SetResultText<char>(ctx, result, text) && !ctx->ErrorNumber) ctx->ErrorNumber = ERR_HEAP_FULL;
}

// The answer of a call: the text, or "*UNSUPPORTED*" with the system's error logged.
void CallAnswer(BDS *ctx, resultants *result, BOOL ok, const char *text) {
  // The text is ignored when ok is false, so callers may format it before knowing whether the call
  // succeeded.
  if (ok) return Answer(ctx, result, text);
  LogApiError(ctx, GetLastError(), "SystemParametersInfo", 0);
  Answer(ctx, result, SPI_UNSUPPORTED);
}

// Requires at least one digit besides the integer check, so an empty text or a lone sign is
// refused whatever IsIntegerTextA says about it.
bool IsNumberValue(const char *value) {
  if (!value || !IsIntegerTextA(value)) return false;
  for (const char *p = value; *p; ++p)
    if (*p >= '0' && *p <= '9') return true;
  return false;
}

// The numeric value of a setting: 1685 without one, 1686 when it is not an integer.
bool NumberValue(BDS *ctx, const char *value, int32_t *out) {
  // Null and empty differ: null means no value was given, while an empty text is reported as not a
  // number.
  if (!value) {
    ctx->ErrorNumber = ERR_SPI_NO_VALUE;
    return false;
  }
  if (!IsNumberValue(value)) {
    ctx->ErrorNumber = ERR_SPI_NOT_A_NUMBER;
    return false;
  }
  *out = TextToIntA(value);
  return true;
}

void ReadNumber(BDS *ctx, resultants *result, UINT action) {
  // Some reads store a pointer-sized value (an input-locale handle): room for it, the low 32 bits answered.
  uint64_t room[2] = {};
  BOOL ok = SystemParametersInfoA(action, 0, room, 0);
  char text[16];
  // Values are shown as signed 32-bit numbers, so 0xFFFFFFFF is answered as "-1". A 4-byte answer
  // leaves the rest of the zeroed room untouched.
  snprintf(text, sizeof text, "%d", int32_t(uint32_t(room[0])));
  CallAnswer(ctx, result, ok, text);
}

void ReadStructure(BDS *ctx, resultants *result, const StructSpec &s) {
  alignas(8) uint8_t buffer[LARGEST_STRUCT] = {};
  if (s.sized) StoreU32(buffer, s.size);
  BOOL ok = SystemParametersInfoA(s.read, s.sized ? s.size : s.param, buffer, 0);
  std::string text;
  // The buffer is formatted only after success; on failure the empty text is passed on and
  // replaced by the unsupported answer.
  if (ok) FormatFields(buffer, s.fields, s.count, s.separator, s.nullWord, text);
  CallAnswer(ctx, result, ok, text.c_str());
}

void SetStructure(BDS *ctx, resultants *result, const StructSpec &s, const char *value, UINT flags) {
  if (!value) {
    ctx->ErrorNumber = ERR_SPI_NO_VALUE;
    return;
  }
  // An empty text for the work area passes a null pointer in place of a rectangle. This test must
  // precede the general one, which treats empty text as a wrong field count.
  if (!*value && s.set == SET_WORK_AREA) {
    CallAnswer(ctx, result, SystemParametersInfoA(s.set, 0, nullptr, flags), "");
    return;
  }
  if (!*value) {
    ctx->ErrorNumber = ERR_SPI_FIELD_COUNT;
    return;
  }
  // Fields the text does not carry (the padded border of the non-client metrics) keep their
  // current values.
  alignas(8) uint8_t buffer[LARGEST_STRUCT] = {};
  if (s.sized) StoreU32(buffer, s.size);
  // A failed read may have left partial data, so the setting then starts from zeros. This also
  // wipes the size, which is stored again after parsing.
  if (!SystemParametersInfoA(s.read, s.sized ? s.size : s.param, buffer, 0)) memset(buffer, 0, sizeof buffer);
  std::list<std::string> texts;   // the copies the structure points to, kept until the call
  if (!ParseFields(ctx, value, buffer, s.fields, s.count, s.separator, s.nullWord, texts)) return;
  // The list's first field has just overwritten the size. Restoring it means the number in the
  // text does not matter: "0<tab>1" for action 73 still goes out with size 8.
  if (s.sized) StoreU32(buffer, s.size);
  CallAnswer(ctx, result, CallSetStructure(s, buffer, flags), "");
}

}  // namespace

void SysParamInfo(BDS *ctx, resultants *result, int32_t request, const char *value, int32_t flags) {
  // A negative request turns into a large unsigned number, which falls outside both high ranges
  // and is reported as an unknown request.
  const uint32_t action = uint32_t(request);
  bool isSet = false;
  const StructSpec *structure = FindStruct(action, &isSet);
  Family family = structure ? Family::Structure : action <= 115 ? SmallFamily(action) : HighFamily(action);
  if (family == Family::Invalid) {
    ctx->ErrorNumber = ERR_SPI_REQUEST;
    return;
  }
  // Without a value the flags are dropped unchecked, so a bad flag raises no error there. With a
  // value they are checked even for reads, which do not use them.
  if (!value) {
    flags = 0;
  } else if (flags < 0 || flags > (SPIF_UPDATEINIFILE | SPIF_SENDCHANGE)) {
    ctx->ErrorNumber = ERR_SPI_INI_FLAG;
    return;
  }
  const UINT ini = UINT(flags);
  int32_t number = 0;
  switch (family) {
    case Family::ReadNumber:
      return ReadNumber(ctx, result, action);
    case Family::ReadOrSet:
      if (!value) return ReadNumber(ctx, result, action);
      [[fallthrough]];
    case Family::SetInteger:
      if (!NumberValue(ctx, value, &number)) return;
      return CallAnswer(ctx, result, SystemParametersInfoA(action, UINT(number), nullptr, ini), "");
    case Family::SetPointer:
      if (!NumberValue(ctx, value, &number)) return;
      // The number itself travels as the pointer and is sign-extended, so -1 becomes all ones; the
      // system does not dereference it for these actions.
      return CallAnswer(ctx, result,
                        SystemParametersInfoA(action, 0, reinterpret_cast<void *>(intptr_t(number)), ini), "");
    case Family::SetVariable: {
      if (!NumberValue(ctx, value, &number)) return;
      // Pointer-sized because the system reads a whole input-locale handle from this address; a
      // 32-bit variable would be too short.
      intptr_t variable = number;
      return CallAnswer(ctx, result, SystemParametersInfoA(action, 0, &variable, ini), "");
    }
    case Family::NoValue:
      return CallAnswer(ctx, result, SystemParametersInfoA(action, 0, nullptr, ini), "");
    case Family::Wallpaper: {
      if (!value) {
        ctx->ErrorNumber = ERR_SPI_NO_VALUE;
        return;
      }
      // "*DEFAULT*" in any letter case becomes a null pointer, whereas an empty value is still
      // passed as a pointer to an empty text.
      char *path = lstrcmpiA(value, "*DEFAULT*") == 0 ? nullptr : const_cast<char *>(value);
      return CallAnswer(ctx, result, SystemParametersInfoA(action, 0, path, ini), "");
    }
    case Family::Extension: {
      char text[16];
      // The return value is the answer here, so 0 is reported as "0" and is neither logged nor
      // replaced by the unsupported text.
      snprintf(text, sizeof text, "%d", int(SystemParametersInfoA(action, 1, nullptr, 0)));
      return Answer(ctx, result, text);
    }
    case Family::WallpaperPath: {
      char path[WALLPAPER_PATH_BYTES + 1] = {};
      BOOL ok = SystemParametersInfoA(action, WALLPAPER_PATH_BYTES, path, 0);
      return CallAnswer(ctx, result, ok, path);
    }
    case Family::Structure:
      // The direction comes from the action number, not from the value: a value supplied with a
      // read action is ignored.
      if (isSet) return SetStructure(ctx, result, *structure, value, ini);
      return ReadStructure(ctx, result, *structure);
    case Family::Invalid:
      break;
  }
}
