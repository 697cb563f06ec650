// Constants objects: the enumerations of an object's type library as a tree of named values that
// scripts read as members (ObjectConstantsGet) or list (ObjectConstToArray).
#pragma once
#include "engine/context.h"

class CComObjectAg;
class CParseObject;

// One constant: a node of a search tree ordered by name without regard to case.
struct CConstant {
  char *name;
  VARIANT value;
  CConstant *left, *right;
};

// The constants of a constants object.
struct ConstantsHolder {
  CConstant *root = nullptr;
  uint32_t count = 0;
  uint32_t outOfMemory = 0;
};

// Frees the tree and the holder (null does nothing).
void FreeConstants(ConstantsHolder *holder);
// A deep copy; null when memory fails.
ConstantsHolder *CopyConstants(const ConstantsHolder *holder);
// The constant of that name (compared without case), or null.
const CConstant *FindConstant(const ConstantsHolder *holder, const char *name);

// ObjectConstantsGet: a constants object of the enumerations in the type library of the object's
// type (other than that type itself). 3131 for a value that is no object, 1749 when the object has
// no type information or its library no constants, 1491 without memory.
void ObjectConstantsGet(BDS *ctx, resultants *result, resultants *object);
// ObjectConstToArray: a two-dimensional script array of count + 1 rows: (count, 0), then (name,
// value) in ascending name order. 1750 for a value that is no constants object.
void ObjectConstToArray(BDS *ctx, resultants *result, resultants *object);
// Reads obj.Name or obj.Name() of a constants object into the result: 1255 for an unknown name,
// 3066 for arguments, 3074 for a longer chain.
void GetConstantMember(BDS *ctx, CComObjectAg *object, CParseObject &parser, resultants *result);
