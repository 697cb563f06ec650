// Registry values read and written as text.
#include <cwchar>
#include "engine/error_numbers.h"
#include <vector>
#include "builtins/data/strings_text.h"
#include "builtins/system/registry.h"
#include "engine/keywords.h"
#include "engine/number_text.h"

namespace {

// Bit 0 of the view argument. Only the DWORD builtins read it, as the wish for hexadecimal text,
// and they clear it before the view goes to OpenRegValueKey.
constexpr int32_t HEX_FLAG = 1;

// The false also converts to 0, so the same return statement serves the bool helpers and the
// int32_t entry points.
bool Fail(BDS *ctx, uint16_t error) {
  ctx->ErrorNumber = error;
  return false;
}

bool IsGap(wchar_t c) { return c == L' ' || c == L'\t'; }

// The error for a value of this type read by the builtin, 0 when the builtin reads it.
uint16_t TypeError(int32_t id, DWORD type) {
  switch (id) {
    case KeywordId("regqueryvalue"):
      switch (type) {
        case REG_SZ: case REG_DWORD: case REG_DWORD_BIG_ENDIAN: return 0;
        case REG_EXPAND_SZ: return ERR_QUERYVALUE_EXPAND;
        case REG_BINARY: return ERR_QUERYVALUE_BINARY;
        case REG_MULTI_SZ: return ERR_QUERYVALUE_MULTI;
        case REG_QWORD: return ERR_QUERYVALUE_QWORD;
      }
      return ERR_QUERYVALUE_OTHER;
    // REG_EXPAND_SZ passes here because ValueText expands its environment references for this id;
    // regqueryexpsz gets the same type unexpanded.
    case KeywordId("regquerystr"): return type == REG_SZ || type == REG_EXPAND_SZ ? 0 : ERR_QUERYSTR_TYPE;
    case KeywordId("regqueryexpsz"): return type == REG_EXPAND_SZ ? 0 : ERR_QUERYEXPSZ_TYPE;
    case KeywordId("regquerymulsz"): return type == REG_MULTI_SZ ? 0 : ERR_QUERYMULSZ_TYPE;
    case KeywordId("regquerydword"): return type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN ? 0 : ERR_QUERYDWORD_TYPE;
    case KeywordId("regqueryqword"): return type == REG_QWORD ? 0 : ERR_QUERYQWORD_TYPE;
    case KeywordId("regquerybin"): return type == REG_BINARY ? 0 : ERR_QUERYBIN_TYPE;
  }
  return ERR_QUERYVALUE_OTHER;
}

// Null, empty text and two or more characters fail. The order of the tests matters: delimiter[1]
// is read only once delimiter[0] is known not to be the terminator.
bool OneCharacter(const wchar_t *delimiter) { return delimiter && delimiter[0] && !delimiter[1]; }

// The bytes as "%02X " each, the last blank dropped.
void HexBytes(std::wstring &out, const BYTE *data, DWORD size) {
  static const wchar_t digits[] = L"0123456789ABCDEF";
  for (DWORD i = 0; i < size; ++i) {
    // The blank goes before each byte but the first: bytes 0A and FF give "0A FF", and size 0 adds
    // nothing.
    if (i) out.push_back(L' ');
    out.push_back(digits[data[i] >> 4]);
    out.push_back(digits[data[i] & 15]);
  }
}

// The data of a value as the builtin's text; false with the error set.
bool ValueText(BDS *ctx, int32_t id, DWORD type, const BYTE *data, DWORD size, wchar_t delimiter, bool hex,
               std::wstring &out) {
  const wchar_t *text = reinterpret_cast<const wchar_t *>(data);
  // An odd last byte is dropped: 7 bytes count as 3 units.
  const size_t units = size / sizeof(wchar_t);
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ: {
      // Stops at the first zero or at the stored size, so data stored without a terminator still
      // ends in time.
      out.assign(text, wcsnlen(text, units));
      if (type == REG_EXPAND_SZ && id == KeywordId("regquerystr")) {
        // Without a buffer the call answers the units needed, terminator included; 0 means
        // failure.
        DWORD need = ExpandEnvironmentStringsW(out.c_str(), nullptr, 0);
        std::vector<wchar_t> expanded(need + 1);
        if (!need || !ExpandEnvironmentStringsW(out.c_str(), expanded.data(), need + 1)) return Fail(ctx, ERR_REG_NO_MEMORY);
        // Assigned from the pointer, so the copy ends at the terminator and the spare units of the
        // vector stay out.
        out = expanded.data();
      }
      return true;
    }
    case REG_BINARY:
    case REG_QWORD: HexBytes(out, data, size); return true;
    case REG_DWORD:
    case REG_DWORD_BIG_ENDIAN: {
      // Four bytes are read whatever the size says; the zero padding made by RegQueryValueAsTextW
      // stands in for missing ones. Bytes 2C 01 00 00 give 300.
      uint32_t v = uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 | uint32_t(data[3]) << 24;
      // Bytes 00 00 01 2C were put together as 0x2C010000; swapped they are 0x0000012C, again 300.
      if (type == REG_DWORD_BIG_ENDIAN) v = __builtin_bswap32(v);
      wchar_t number[16];
      swprintf(number, 16, hex ? L"%lX" : L"%lu", static_cast<unsigned long>(v));
      out = number;
      return true;
    }
    case REG_MULTI_SZ:
      // Every zero but the last unit becomes the delimiter; then one trailing delimiter goes.
      if (units >= 1) out.assign(text, units - 1);
      // With the delimiter |, the units a 0 b 0 0 have lost their last zero, become a|b| here and
      // a|b after the pop. A list stored as a single zero gives empty text.
      for (wchar_t &c : out)
        if (!c) c = delimiter;
      if (!out.empty() && out.back() == delimiter) out.pop_back();
      return true;
  }
  return Fail(ctx, ERR_QUERYVALUE_OTHER);
}

// Pairs of hexadecimal digits separated by blanks or tabs; false for a pair of another length.
bool HexPairs(const wchar_t *p, std::vector<BYTE> &out) {
  while (IsGap(*p)) ++p;
  // At each turn p stands on the start of a run or on the terminator, so empty or blank text
  // succeeds with no bytes.
  while (*p) {
    const wchar_t *end = p;
    while (*end && !IsGap(*end)) ++end;
    // Two pairs need a gap between them: 0A0B is one run of four and is refused.
    if (end - p != 2) return false;
    wchar_t pair[3] = {p[0], p[1], 0};
    int32_t v = RadixTextToIntW(pair, 16);
    // Only the length of a pair can refuse the text; a pair that converts to a negative number is
    // stored as FE.
    out.push_back(v < 0 ? 0xFE : BYTE(v));
    for (p = end; IsGap(*p);) ++p;
  }
  return true;
}

// A DWORD text: decimal, or with the hexadecimal flag radix 16; blanks around, an optional sign.
bool DwordText(const wchar_t *text, bool hex, uint32_t *out) {
  // The check must come first, because the hexadecimal loop below turns characters into digits
  // without testing them.
  if (!(hex ? IsHexTextW(text) : IsIntegerTextW(text))) return false;
  if (!hex) {
    *out = uint32_t(TextToIntW(text));
    return true;
  }
  while (IsGap(*text)) ++text;
  // The sign is applied to the finished number modulo 2^32, so -1 is stored as FFFFFFFF.
  bool negative = *text == L'-';
  if (*text == L'+' || *text == L'-') ++text;
  uint32_t v = 0;
  for (; *text && !IsGap(*text); ++text) {
    wchar_t c = *text;
    // Setting bit 0x20 makes a letter lower case, so both cases count alike: 1F gives 1 * 16 + 15
    // = 31. Beyond eight digits the high ones are shifted out.
    v = v * 16 + uint32_t(c <= L'9' ? c - L'0' : (c | 0x20) - L'a' + 10);
  }
  *out = negative ? 0u - v : v;
  return true;
}

// The bytes and type written for the builtin's text; false with the error set.
bool ValueData(BDS *ctx, int32_t id, const wchar_t *text, wchar_t delimiter, bool hex, DWORD *type,
               std::vector<BYTE> &out) {
  auto putText = [&](const wchar_t *from, size_t units) {
    const BYTE *b = reinterpret_cast<const BYTE *>(from);
    out.insert(out.end(), b, b + units * sizeof(wchar_t));
  };
  const size_t length = wcslen(text);
  switch (id) {
    // Id 0 stores a value without data; the text is not looked at.
    case 0: *type = REG_NONE; return true;
    case KeywordId("regsetvalue"):
    case KeywordId("regsetexpsz"):
      *type = id == KeywordId("regsetvalue") ? REG_SZ : REG_EXPAND_SZ;
      // The terminator is stored with the text, hence the extra unit.
      putText(text, length + 1);
      return true;
    case KeywordId("regsetmulsz"): {
      *type = REG_MULTI_SZ;
      std::wstring list(text);
      for (wchar_t &c : list)
        if (c == delimiter) c = 0;
      // Each entry needs its own zero and the list one more: a|b and a|b| both give a 0 b 0 0, and
      // empty text gives two zeros. The empty test guards text[length - 1].
      if (list.empty() || text[length - 1] != delimiter) list.push_back(0);
      list.push_back(0);
      putText(list.data(), list.size());
      return true;
    }
    case KeywordId("regsetdword"): {
      *type = REG_DWORD;
      uint32_t v;
      if (!DwordText(text, hex, &v)) return Fail(ctx, ERR_SETDWORD_TEXT);
      const BYTE *b = reinterpret_cast<const BYTE *>(&v);
      out.assign(b, b + 4);
      return true;
    }
    case KeywordId("regsetbin"):
    case KeywordId("regsetqword"): {
      bool bin = id == KeywordId("regsetbin");
      *type = bin ? REG_BINARY : REG_QWORD;
      // Fail answers false, so the right side only sets the error and the result stays that of the
      // parse.
      return HexPairs(text, out) || Fail(ctx, bin ? ERR_SETBIN_TEXT : ERR_SETQWORD_TEXT);
    }
  }
  return Fail(ctx, ERR_REGSETVALUE);
}

}  // namespace

// A key taken straight from the handle is not closed here; opened is set only after a subkey was
// opened or created.
RegValueKey::~RegValueKey() {
  if (opened) RegCloseKey(key);
}

bool OpenRegValueKey(BDS *ctx, int32_t handle, const wchar_t *keyValue, int32_t view, REGSAM access, bool create,
                     bool reportOpen, RegValueKey &out) {
  std::wstring subkey;
  if (!SplitRegKeyValueW(ctx, keyValue, subkey, out.name)) return false;
  out.key = RegKeyFromHandle(ctx, handle);
  // Without a subkey the handle's own key is used as it stands, and neither view nor access has an
  // effect.
  if (subkey.empty()) return true;
  int32_t bits = RegViewAccessW(ctx, view, subkey.c_str());
  if (bits < 0) return false;
  // Saved first, because out.key is also the place where the call stores the new key.
  HKEY parent = out.key;
  LONG rc = create ? RegCreateKeyExW(parent, subkey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                     access | REGSAM(bits), nullptr, &out.key, nullptr)
                   : RegOpenKeyExW(parent, subkey.c_str(), 0, access | REGSAM(bits), &out.key);
  if (rc != ERROR_SUCCESS) {
    // The parent must not remain here as if it were the requested key; opened is still false, so
    // the destructor closes nothing.
    out.key = nullptr;
    return reportOpen ? Fail(ctx, ERR_OPEN_OR_CREATE) : false;
  }
  out.opened = true;
  return true;
}

// Every failure returns before SetResultText, so the result stays as the caller prepared it and
// only the error is set.
void RegQueryValueAsTextW(BDS *ctx, resultants *result, int32_t id, int32_t handle, const wchar_t *keyValue,
                          const wchar_t *delimiter, int32_t view) {
  bool hex = false;
  if (id == KeywordId("regquerydword")) {
    hex = view & HEX_FLAG;
    view &= ~HEX_FLAG;
  }
  if (id == KeywordId("regquerymulsz") && !OneCharacter(delimiter)) {
    Fail(ctx, ERR_MULSZ_DELIMITER);
    return;
  }
  RegValueKey v;
  if (!OpenRegValueKey(ctx, handle, keyValue, view, KEY_QUERY_VALUE, false, true, v)) return;
  DWORD type = 0, size = 0;
  std::vector<BYTE> data;
  LONG rc;
  // The value may grow between the two questions: ask again until it fits.
  do {
    rc = RegQueryValueExW(v.key, v.name.c_str(), nullptr, &type, nullptr, &size);
    if (rc != ERROR_SUCCESS) break;
    // Room for the terminators the registry does not promise, and four bytes for a short DWORD.
    data.assign(size + 2 * sizeof(wchar_t), 0);
    // Size goes in as the stored length without the padding, so a value that has grown answers
    // ERROR_MORE_DATA; it comes back as the number of bytes read.
    rc = RegQueryValueExW(v.key, v.name.c_str(), nullptr, &type, data.data(), &size);
  } while (rc == ERROR_MORE_DATA);
  if (rc != ERROR_SUCCESS) {
    Fail(ctx, ERR_REGQUERYVALUE);
    return;
  }
  if (uint16_t error = TypeError(id, type)) {
    Fail(ctx, error);
    return;
  }
  std::wstring text;
  if (!ValueText(ctx, id, type, data.data(), size, delimiter ? delimiter[0] : L'\0', hex, text)) return;
  SetResultText<wchar_t>(ctx, result, text.data(), text.size());
}

int32_t RegSetValueFromTextW(BDS *ctx, int32_t id, int32_t handle, const wchar_t *keyValue, const wchar_t *text,
                             const wchar_t *delimiter, int32_t view) {
  bool hex = false;
  if (id == KeywordId("regsetdword")) {
    hex = view & HEX_FLAG;
    view &= ~HEX_FLAG;
  }
  if (id == KeywordId("regsetmulsz") && !OneCharacter(delimiter)) return Fail(ctx, ERR_MULSZ_DELIMITER);
  // The data is made first, so that a bad text creates no subkey.
  DWORD type;
  std::vector<BYTE> data;
  // Null text counts as empty text. A missing delimiter becomes zero, which regsetmulsz can't
  // reach because it was checked above.
  if (!ValueData(ctx, id, text ? text : L"", delimiter ? delimiter[0] : L'\0', hex, &type, data)) return 0;
  RegValueKey v;
  if (!OpenRegValueKey(ctx, handle, keyValue, view, KEY_SET_VALUE, true, true, v)) return 0;
  if (RegSetValueExW(v.key, v.name.c_str(), 0, type, data.data(), DWORD(data.size())) != ERROR_SUCCESS)
    return Fail(ctx, ERR_REGSETVALUE);
  return 1;
}

// Returns the registry's type number. REG_NONE is itself 0, so a result of 0 alone does not prove
// a failure.
int32_t RegEntryTypeW(BDS *ctx, int32_t handle, const wchar_t *keyValue, int32_t view) {
  RegValueKey v;
  if (!OpenRegValueKey(ctx, handle, keyValue, view, KEY_QUERY_VALUE, false, true, v)) return 0;
  DWORD type = 0;
  if (RegQueryValueExW(v.key, v.name.c_str(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
    return Fail(ctx, ERR_ENTRYTYPE);
  return int32_t(type);
}
