/*
 * Translates COM failures into script error numbers and VARTYPEs to and from text. An HRESULT is
 * first written to the COM settings section with its function and system message, then looked up
 * in a table. Exception details from a call are cut to fixed buffers, stored under a label and
 * added to the extended error text. Type names use two tables: a short one for names that scripts
 * may write, and a fuller one for names that are reported.
 */
#include "com/com_errors.h"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include "com/com_values.h"
#include "engine/error_numbers.h"
#include "engine/error_report.h"
#include "engine/messages.h"

namespace {

struct HResultRow {
  uint32_t hr;
  uint16_t error;
};

// Searched by the full 32-bit value, so the order of the rows does not matter as long as no code
// appears twice.
constexpr HResultRow HRESULT_ROWS[] = {
    {0x80020001, ERR_COM_UNKNOWN_INTERFACE}, {0x80020003, ERR_COM_MEMBER_NOT_FOUND},
    {0x80020004, ERR_COM_PARAM_NOT_FOUND},   {0x80020005, ERR_COM_TYPE_MISMATCH},
    {0x80020006, ERR_COM_UNKNOWN_NAME},      {0x80020007, ERR_COM_NO_NAMED_ARGS},
    {0x80020008, ERR_COM_BAD_VARTYPE},       {0x80020009, ERR_COM_EXCEPTION},
    {0x8002000A, ERR_COM_OVERFLOW},          {0x8002000B, ERR_COM_BAD_INDEX},
    {0x8002000C, ERR_COM_UNKNOWN_LCID},      {0x8002000D, ERR_COM_ARRAY_LOCKED},
    {0x8002000E, ERR_COM_BAD_PARAM_COUNT},   {0x8002000F, ERR_COM_PARAM_NOT_OPTIONAL},
    {0x80020010, ERR_COM_BAD_CALLEE},        {0x80020011, ERR_COM_NOT_COLLECTION},
    {0x80028016, ERR_COM_BUFFER_TOO_SMALL},  {0x80028018, ERR_COM_INVALID_DATA_READ},
    {0x80028019, ERR_COM_UNSUPPORTED_FORMAT}, {0x8002801C, ERR_COM_REGISTRY_ACCESS},
    {0x8002801D, ERR_COM_LIB_NOT_REGISTERED}, {0x80028027, ERR_COM_UNDEFINED_TYPE},
    {0x80028028, ERR_COM_QUALIFIED_NAME},    {0x80028029, ERR_COM_INVALID_STATE},
    {0x8002802A, ERR_COM_WRONG_TYPE_KIND},   {0x8002802B, ERR_COM_ELEMENT_NOT_FOUND},
    {0x8002802C, ERR_COM_AMBIGUOUS_NAME},    {0x8002802F, ERR_COM_DLL_FUNCTION_NOT_FOUND},
    {0x800288BD, ERR_COM_BAD_MODULE_KIND},   {0x80028CA0, ERR_COM_INVOKE_MISMATCH},
    {0x80028CA2, ERR_COM_IO_ERROR},          {0x80028CA3, ERR_COM_CANT_CREATE_TEMP},
    {0x80029C4A, ERR_COM_CANT_LOAD_LIBRARY}, {0x800401F3, ERR_COM_CLASS_STRING},
    {0x80040201, ERR_COM_ADVISE_LIMIT},      {0x80040202, ERR_COM_CANNOT_CONNECT},
    {0x80045848, ERR_CLR_TYPE_NOT_FOUND},    {0x80045851, ERR_CLR_SIGNATURE_NOT_FOUND},
    {0x80070002, ERR_DLL_NOT_FOUND},         {0x80070005, ERR_COM_ACCESS_DENIED},
    {0x8007000E, ERR_COM_OUT_OF_MEMORY},     {0x80070057, ERR_OLE_INVALID_PARAMETER},
};

// The mask drops the severity bits and the low 16-bit code: 0x80131604 leaves 0x00130000 and so
// counts as a .NET exception.
constexpr uint32_t CLR_FACILITY_MASK = 0x1FFF0000, CLR_FACILITY = 0x00130000;

struct TypeName {
  const char *name;
  VARTYPE vt;
};

// Stored without "VT_", because AcceptedType strips that prefix from the input before it compares.
constexpr TypeName ACCEPTED_NAMES[] = {
    {"ARRAY", VT_ARRAY}, {"BOOL", VT_BOOL}, {"BSTR", VT_BSTR}, {"BYREF", VT_BYREF}, {"CY", VT_CY},
    {"DATE", VT_DATE}, {"DECIMAL", VT_DECIMAL}, {"DISPATCH", VT_DISPATCH}, {"I1", VT_I1}, {"I2", VT_I2},
    {"I4", VT_I4}, {"I8", VT_I8}, {"INT", VT_INT}, {"NULL", VT_NULL}, {"R4", VT_R4}, {"R8", VT_R8},
    {"UI1", VT_UI1}, {"UI2", VT_UI2}, {"UI4", VT_UI4}, {"UI8", VT_UI8}, {"UNKNOWN", VT_UNKNOWN},
    {"UINT", VT_UINT}, {"VARIANT", VT_VARIANT},
};

// VT_BYREF|VT_ARRAY has a row of its own because VarTypeToName looks up the four high bits as one
// value.
constexpr TypeName SDK_NAMES[] = {
    {"VT_EMPTY", 0}, {"VT_NULL", 1}, {"VT_I2", 2}, {"VT_I4", 3}, {"VT_R4", 4}, {"VT_R8", 5}, {"VT_CY", 6},
    {"VT_DATE", 7}, {"VT_BSTR", 8}, {"VT_DISPATCH", 9}, {"VT_ERROR", 10}, {"VT_BOOL", 11}, {"VT_VARIANT", 12},
    {"VT_UNKNOWN", 13}, {"VT_DECIMAL", 14}, {"VT_I1", 16}, {"VT_UI1", 17}, {"VT_UI2", 18}, {"VT_UI4", 19},
    {"VT_I8", 20}, {"VT_UI8", 21}, {"VT_INT", 22}, {"VT_UINT", 23}, {"VT_VOID", 24}, {"VT_HRESULT", 25},
    {"VT_PTR", 26}, {"VT_SAFEARRAY", 27}, {"VT_CARRAY", 28}, {"VT_USERDEFINED", 29}, {"VT_LPSTR", 30},
    {"VT_LPWSTR", 31}, {"VT_RECORD", 36}, {"VT_FILETIME", 64}, {"VT_BLOB", 65}, {"VT_STREAM", 66},
    {"VT_STORAGE", 67}, {"VT_STREAMED_OBJECT", 68}, {"VT_STORED_OBJECT", 69}, {"VT_BLOB_OBJECT", 70},
    {"VT_CF", 71}, {"VT_CLSID", 72}, {"VT_BSTR_BLOB", 0x0FFF}, {"VT_VECTOR", 0x1000}, {"VT_ARRAY", 0x2000},
    {"VT_BYREF", 0x4000}, {"VT_BYREF|VT_ARRAY", 0x6000}, {"VT_RESERVED", 0x8000}, {"VT_ILLEGAL", 0xFFFF},
};

// One accepted name (its "VT_" prefix optional), or 0xFFFF.
VARTYPE AcceptedType(const char *name, size_t n) {
  // The name may end at a '|' instead of a terminator, so n must be respected throughout.
  if (n >= 3 && _strnicmp(name, "VT_", 3) == 0) {
    name += 3;
    n -= 3;
  }
  // Comparing lengths first keeps a beginning from matching: "UI" is not "UINT".
  for (const TypeName &t : ACCEPTED_NAMES)
    if (strlen(t.name) == n && _strnicmp(t.name, name, n) == 0) return t.vt;
  return 0xFFFF;
}

// A BSTR as ANSI text of at most size - 1 bytes (system code page); true when it had to be cut.
bool BstrToAnsi(BSTR text, char *out, int size) {
  out[0] = 0;
  if (!text || !*text) return false;
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, out, size, nullptr, nullptr);
  if (n > 0) return false;
  // Too long: cut at the buffer's end.
  int length = WideCharToMultiByte(CP_ACP, 0, text, int(SysStringLen(text)), nullptr, 0, nullptr, nullptr);
  char *whole = length > 0 ? static_cast<char *>(calloc(size_t(length) + 1, 1)) : nullptr;
  if (!whole) return false;
  WideCharToMultiByte(CP_ACP, 0, text, int(SysStringLen(text)), whole, length, nullptr, nullptr);
  // Copies at most size - 1 bytes and always ends the text, so a size of 256 keeps 255 bytes.
  lstrcpynA(out, whole, size);
  free(whole);
  return true;
}

}  // namespace

uint16_t ErrorCodeOfHResult(HRESULT hr) {
  const uint32_t code = uint32_t(hr);
  // Exact rows win over the facility test below, which catches the remaining .NET codes.
  for (const HResultRow &row : HRESULT_ROWS)
    if (row.hr == code) return row.error;
  if ((code & CLR_FACILITY_MASK) == CLR_FACILITY) return ERR_COM_EXCEPTION;
  return ERR_COM_UNRECOGNIZED;
}

void RecordComError(BDS *ctx, HRESULT hr, const char *function) {
  WriteSettingsIni(ctx, COM_SETTINGS_SECTION, "Function", function ? function : "");
  char code[48];
  // The low 16 bits in decimal, then the whole code: 0x80020005 becomes "5 (0x80020005)".
  snprintf(code, sizeof code, "%u (0x%08lX)", unsigned(uint32_t(hr) & 0xFFFF), static_cast<unsigned long>(uint32_t(hr)));
  WriteSettingsIni(ctx, COM_SETTINGS_SECTION, "ErrorCode", code);
  char text[201] = "";
  // System messages end in a line break, which the loop after this call trims. A code without a
  // system message gives n = 0 and is written as null.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, DWORD(hr), 0, text,
                           sizeof text - 1, nullptr);
  while (n && (text[n - 1] == '\n' || text[n - 1] == '\r' || text[n - 1] == ' ')) text[--n] = 0;
  WriteSettingsIni(ctx, COM_SETTINGS_SECTION, "ErrorDesc", n ? text : nullptr);
}

uint16_t HResultToErrorCode(BDS *ctx, HRESULT hr, const char *function) {
  RecordComError(ctx, hr, function);
  return ErrorCodeOfHResult(hr);
}

// Takes ownership of both BSTRs and frees them on every path, so the caller must not use them
// afterwards.
void RecordComException(BDS *ctx, const char *label, BSTR source, BSTR description, HRESULT scode) {
  char src[256], desc[260];
  const bool hasSource = source && *source, hasDescription = description && *description;
  if (hasSource) {
    BstrToAnsi(source, src, sizeof src);
  } else if (hasDescription) {
    src[0] = 0;
  } else if (scode == 0 || scode == 1 || scode == E_FAIL) {
    SysFreeString(source);
    SysFreeString(description);
    return;
  } else {
    strcpy(src, "Exception scode");
  }
  if (hasDescription) {
    // The cut at 256 leaves room in the 260-byte buffer: 255 bytes, three dots and the terminator
    // make 259.
    if (BstrToAnsi(description, desc, 256)) strcat(desc, "...");
  } else if (!hasSource) {
    snprintf(desc, sizeof desc, "%u (0x%08lX)", unsigned(uint32_t(scode) & 0xFFFF),
             static_cast<unsigned long>(uint32_t(scode)));
  } else {
    desc[0] = 0;
  }
  SysFreeString(source);
  SysFreeString(description);
  if (!src[0] && !desc[0]) return;
  WriteSettingsIni(ctx, label, src, desc);
  char info[600];
  snprintf(info, sizeof info, "%s:\n\n    %s\n    %s", label, src, desc);
  AddMoreErrorInfoA(ctx, info);
}

VARTYPE ParseVarTypeName(const char *text) {
  if (!text) return 0xFFFF;
  const char *bar = strchr(text, '|');
  // A single name is returned without the checks below, so "ARRAY" alone gives VT_ARRAY.
  if (!bar) return AcceptedType(text, strlen(text));
  // Splits at the first bar only. A second bar stays in the right half, which then matches no
  // name.
  VARTYPE a = AcceptedType(text, size_t(bar - text)), b = AcceptedType(bar + 1, strlen(bar + 1));
  if (a == 0xFFFF || b == 0xFFFF) return 0xFFFF;
  VARTYPE vt = a | b;
  // A pair needs a base type besides its flag, which refuses "ARRAY|BYREF"; an array of VT_NULL is
  // refused too.
  if (!(vt & 0x0FFF) || vt == (VT_ARRAY | VT_NULL)) return 0xFFFF;
  // Exactly one of the two flags must be set: "ARRAY|I4" gives 0x2003, while "I2|I4" has neither
  // and is refused.
  if (bool(vt & VT_ARRAY) == bool(vt & VT_BYREF)) return 0xFFFF;
  return vt;
}

const char *GetVarTypeName(VARTYPE vt) {
  for (const TypeName &t : SDK_NAMES)
    if (t.vt == vt) return t.name;
  return "<unknown>";
}

void VarTypeToName(VARTYPE vt, char *out, size_t size, int strip) {
  if (!size) return;
  out[0] = 0;
  // Adds one name, with a bar before it if text is already there. Each strncat gets the room that
  // is left less the terminator, so a short buffer cuts the text and never overflows.
  auto append = [&](const char *name) {
    if (strip && strncmp(name, "VT_", 3) == 0) name += 3;
    if (out[0]) strncat(out, "|", size - strlen(out) - 1);
    // A joined flag name ("VT_BYREF|VT_ARRAY") loses both prefixes.
    if (strip && strchr(name, '|')) {
      char copy[40];
      lstrcpynA(copy, name, sizeof copy);
      char *bar = strchr(copy, '|');
      *bar = 0;
      strncat(out, copy, size - strlen(out) - 1);
      strncat(out, "|", size - strlen(out) - 1);
      const char *rest = bar + 1;
      if (strncmp(rest, "VT_", 3) == 0) rest += 3;
      strncat(out, rest, size - strlen(out) - 1);
      return;
    }
    strncat(out, name, size - strlen(out) - 1);
  };
  // Needs its own branch, since 0 has no bits for the two tests at the end and would give an empty
  // text.
  if (vt == VT_EMPTY) {
    append("VT_EMPTY");
    return;
  }
  // Must come before the split into bits, which would read the marker as flags and a base type.
  if (vt == OBJECT_VALUE_MARKER) {
    append("VT_DISPATCH");
    return;
  }
  // Flags come first, then the base type: 0x6003 with strip gives "BYREF|ARRAY|I4". A flag
  // combination without a row, such as 0x3000, gives "<unknown>".
  if (vt & 0xF000) append(GetVarTypeName(VARTYPE(vt & 0xF000)));
  if (vt & 0x0FFF) append(GetVarTypeName(VARTYPE(vt & 0x0FFF)));
}

void VarTypeToNameEntry(BDS *, VARTYPE vt, char *out, size_t size) { VarTypeToName(vt, out, size, 1); }
