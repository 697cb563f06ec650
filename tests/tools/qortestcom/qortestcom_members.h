// The member tables of the test server's interfaces: the one description that both the type
// library (made at registration) and the objects' GetIDsOfNames / Invoke read.
#pragma once
#include <string>
#include "tests/tools/qortestcom/qortestcom.h"

// A parameter's type: VT_BYREF|X is a pointer to X, VT_ARRAY|X a SAFEARRAY of X.
struct QtParam {
  const wchar_t *name;
  VARTYPE vt;
  USHORT flags;  // PARAMFLAG_FIN / FOUT / FOPT
};

struct QtMember {
  const wchar_t *name;
  DISPID id;
  INVOKEKIND kind;
  VARTYPE result;  // VT_EMPTY: none
  int count;       // parameters; for a put, the last one is the value assigned
  QtParam params[5];
  WORD funcFlags;
};

struct QtInterface {
  const wchar_t *name;
  const GUID *iid;
  const QtMember *members;
  int count;
};

extern const QtInterface kQtServerInterface, kQtItemsInterface, kQtEventsInterface, kQtPlainInterface;

// The entry of a member called with these dispatch flags; nullptr when there is none.
const QtMember *QtFindMember(const QtInterface &face, DISPID id, WORD flags);
// GetIDsOfNames over a table: the member's id, then its parameters' positions.
HRESULT QtNamesToIds(const QtInterface &face, LPOLESTR *names, UINT count, DISPID *ids);

// The type library file next to the DLL.
std::wstring QtTypeLibPath();
// Builds and writes the type library file.
HRESULT QtWriteTypeLib(const std::wstring &path);
