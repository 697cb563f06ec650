// Object expressions: the text of a ?oleobject token and what follows it in the script line
// (argument lists, further members, the '=' of an assignment to a member), read through the
// engine's tokenizer.
#pragma once
#include "com/com_objects.h"

constexpr size_t MEMBER_NAME_SIZE = 2051;
constexpr size_t HEAD_NAME_SIZE = 31;

// The variable an object came from: a slot of a table, or an array element.
struct ObjectOwner {
  uint16_t slot = NO_SLOT;
  uint16_t scope = NO_SCOPE;
  uint64_t element = 0;
};

// One argument of a member call as it was written: its explicit VARTYPE (0 none).
struct ArgumentDescriptor {
  VARTYPE type = 0;
};

class CParseObject {
 public:
  CParseObject(BDS *ctx, const char *text);
  virtual ~CParseObject() = default;
  // The object the chain starts from: the wrapper (owned when *owned is set, then the caller
  // deletes it) and the variable that holds it. 1, or 0 with 3246, 3131, 1540, 1635 ...
  int ResolveObject(CComObjectAg **object, int *owned, ObjectOwner *owner);
  // The next member name of the chain (also one continued in the script text after a ')'): 1, or 0
  // at the end (an error number when the chain is malformed).
  int NextMember(size_t size, char *name);
  // Starts the arguments of a member call: positional mode, no argument read.
  void BeginArguments() {
    mode_ = 2;
    count_ = 0;
  }
  // The next argument into the cell (its descriptor filled; a named argument's name appended to
  // names as UTF-16): 1 while arguments come, 0 at the end or on an error.
  int ParseArgument(wchar_t **names, int *nameCount, int nameCapacity, ArgumentDescriptor *descriptor,
                    resultants *cell);
  // 1 when the expression assigns to its last member (the value evaluated into the cell).
  int ParseAssignment(resultants *value);
  // Whether the member just read has an argument list ('(' current).
  bool HasArguments() const;
  uint32_t ArgumentCount() const { return count_; }

 private:
  int CopyMember(size_t size, char *out);
  int ResolveArrayElement(const StoredValue &variable, resultants *cell, ObjectOwner *owner);
  int ParseTypePrefix(ArgumentDescriptor *descriptor);

  const char *cursor_;
  char text_[MEMBER_NAME_SIZE];
  BDS *ctx_;
  uint32_t mode_ = 4;
  uint32_t count_ = 0;
};

// Reads up to n arguments of ObjectGet from the script text ('(' current) into the cells, an empty
// position leaving its cell untouched (type 0); *n becomes the number read. 1, or 0 with 3068/3066.
int ParseObjectGetArgs(BDS *ctx, int *n, resultants *cells);
// Reads the two arguments of ObjectType: the VARTYPE by its name and the value. 1, or 0 with 3056,
// 1702, 3068, 3066.
int ParseObjectTypeArgs(BDS *ctx, VARTYPE *vt, resultants *value);
// Reads a bracketed subscript list ('[' current or next) of up to five integers. 1, or 0 with 1632,
// 1633, 1634, 1628, 1635.
int ParseSubscripts(BDS *ctx, int *count, uint32_t *subscripts);
