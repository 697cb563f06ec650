// COM failures as the script's error numbers, their records in the settings store, and the names
// of VARIANT types.
#pragma once
#include "engine/context.h"

constexpr const char *COM_SETTINGS_SECTION = "COM & CLR Sub-system";
constexpr const char *COM_EXCEPTION_LABEL = "COM/CLR Exception";

// The error number for an HRESULT (1298 for one the table does not know). Records the failing
// function, the HRESULT and the system's text for it in the settings store first.
uint16_t HResultToErrorCode(BDS *ctx, HRESULT hr, const char *function);
// The table alone, with no record written.
uint16_t ErrorCodeOfHResult(HRESULT hr);
// Writes "Function", "ErrorCode" and "ErrorDesc" of the settings section (ErrorDesc removed when the
// system has no text for the HRESULT).
void RecordComError(BDS *ctx, HRESULT hr, const char *function);
// Records an exception an object raised: key source = description in the label's section of the
// settings store, and "label:\n\n    source\n    description" in the extra error information. Takes
// ownership of both BSTRs (either may be null). Without source and description nothing is recorded
// for scode 0, 1 or E_FAIL; otherwise the source becomes "Exception scode".
void RecordComException(BDS *ctx, const char *label, BSTR source, BSTR description, HRESULT scode);

// VARTYPE of a type name ("I4", "VT_BSTR", "UI1|ARRAY", "BSTR|BYREF"), or 0xFFFF when the name is
// not accepted. The text is not changed.
VARTYPE ParseVarTypeName(const char *text);
// The SDK name of one VARTYPE value ("VT_I4", "VT_BYREF|VT_ARRAY" for 0x6000, "<unknown>").
const char *GetVarTypeName(VARTYPE vt);
// The names of a type word, flag part first ("VT_BYREF|VT_BSTR"); the object-value marker is named
// VT_DISPATCH. With strip every part loses its "VT_" prefix.
void VarTypeToName(VARTYPE vt, char *out, size_t size, int strip);
