// DLL structures: native C structures laid out from a descriptor text, kept in a binary buffer of
// their own, read and written member by member.
#include "builtins/data/arrays.h"
#include "engine/error_numbers.h"
#include "builtins/data/binary_buffers.h"
#include "builtins/data/dll_calls.h"
#include "builtins/data/strings_text.h"
#include "engine/error_report.h"
#include "engine/messages.h"
#include "engine/number_text.h"
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <string>
#include <string_view>

namespace {

// Slot k of the context's table has the handle 987787 + k; DllStructAlloc adds this base and
// DllStructSlotFromHandle takes it off again.
constexpr int32_t STRUCT_HANDLE_BASE = 987787;
// A member's type byte holds its code and two flags, so a code must stay below 64 and be masked
// with TYPE_MASK before a switch or a lookup in ElementSizes.
constexpr uint8_t TYPE_MASK = 0x3F, MEMBER_ARRAY = 0x40, MEMBER_OWNS_TEXT = 0x80;
constexpr uint8_t UNKNOWN_TYPE = 255;
enum : uint8_t {
  // The order counts: each code is also the index of its size in ElementSizes, so a new code needs
  // its entry there and a case in both MemberToQorType and QorTypeToMember.
  SM_BYTE, SM_CHAR, SM_WCHAR, SM_SHORT, SM_LONG, SM_INT64, SM_FLOAT, SM_DOUBLE, SM_LPSTR, SM_LPWSTR,
  SM_POINTER, SM_HANDLE,
};

struct TypeName {
  std::wstring_view name;
  uint8_t code;
};
// Many native names share one code, which settles only the width and the conversion; signedness is
// dropped, as with "int" and "uint". Names are compared without case and must match whole.
constexpr TypeName TypeNames[] = {
    {L"byte", SM_BYTE},           {L"char", SM_CHAR},          {L"uchar", SM_CHAR},
    {L"unsigned char", SM_CHAR},  {L"wchar", SM_WCHAR},        {L"atom", SM_SHORT},
    {L"short", SM_SHORT},         {L"ushort", SM_SHORT},       {L"unsigned short", SM_SHORT},
    {L"word", SM_SHORT},          {L"bool", SM_LONG},          {L"boolean", SM_LONG},
    {L"colorref", SM_LONG},       {L"dword", SM_LONG},         {L"hresult", SM_LONG},
    {L"int", SM_LONG},            {L"uint", SM_LONG},          {L"unsigned int", SM_LONG},
    {L"long", SM_LONG},           {L"ulong", SM_LONG},         {L"unsigned long", SM_LONG},
    {L"dwordlong", SM_INT64},     {L"dword_ptr", SM_INT64},    {L"int_ptr", SM_INT64},
    {L"int64", SM_INT64},         {L"long_ptr", SM_INT64},     {L"long64", SM_INT64},
    {L"lparam", SM_INT64},        {L"wparam", SM_INT64},       {L"wndproc", SM_INT64},
    {L"float", SM_FLOAT},         {L"double", SM_DOUBLE},      {L"lpstr", SM_LPSTR},
    {L"lpcstr", SM_LPSTR},        {L"lpwstr", SM_LPWSTR},      {L"lpcwstr", SM_LPWSTR},
    {L"lptr", SM_POINTER},        {L"lpvoid", SM_POINTER},     {L"handle", SM_HANDLE},
    {L"hbitmap", SM_HANDLE},      {L"hbrush", SM_HANDLE},      {L"hcursor", SM_HANDLE},
    {L"hdesk", SM_HANDLE},        {L"hfile", SM_HANDLE},       {L"hfont", SM_HANDLE},
    {L"hglobal", SM_HANDLE},      {L"hicon", SM_HANDLE},       {L"hinstance", SM_HANDLE},
    {L"hkey", SM_HANDLE},         {L"hmenu", SM_HANDLE},       {L"hmodule", SM_HANDLE},
    {L"hmonitor", SM_HANDLE},     {L"hpen", SM_HANDLE},        {L"hrgn", SM_HANDLE},
    {L"hwnd", SM_HANDLE},
};
// Bytes per element by type code. The size is also the alignment ParseDescriptor gives the member,
// so no entry may be 0: it divides by it.
constexpr uint32_t ElementSizes[] = {1, 1, 2, 2, 4, 8, 4, 8, 8, 8, 8, 8};

// Returns false so that a caller can set the error and leave in one statement; in DllStructPoke
// that false becomes the 0 it answers on failure.
bool Fail(BDS *ctx, uint16_t error) {
  ctx->ErrorNumber = error;
  return false;
}

void InternalError(BDS *ctx, const char *text) {
  ReportMessage(ctx, ctx->HostWindow, text, "QOR Internal Error", MB_OK | MB_ICONSTOP);
  ctx->ErrorNumber = ERR_INTERNAL;
}

bool SameName(std::wstring_view a, std::wstring_view b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k)
    if (towlower(a[k]) != towlower(b[k])) return false;
  return true;
}

// Runs of separators are skipped before each member and after the last, so "byte:a;; long:b;" is
// as good as "byte:a;long:b".
bool IsSeparator(wchar_t c) { return c == L' ' || c == L'\t' || c == L';' || c == L'\n'; }

// The extra error text: a message of the table, optionally followed by two blanks and a detail.
void AddDescriptorInfo(BDS *ctx, uint32_t message, std::wstring_view detail = {}) {
  char text[256];
  LoadMyString(ctx, message, text, sizeof text);
  std::wstring info(text, text + strlen(text));
  if (!detail.empty()) info.append(L"  ").append(detail);
  AddMoreErrorInfoW(ctx, info.c_str());
}

// Reads the bytes of a member element into a script value; stops nothing, reports by error number.
bool MemberToQorType(BDS *ctx, const DllStructSlot &s, uint8_t type, uint32_t offset, resultants *out);
bool QorTypeToMember(BDS *ctx, DllStructSlot &s, DllStructMember &m, uint32_t offset, resultants *value);

}  // namespace

uint8_t ParseDllStructType(const wchar_t *text, size_t length) {
  std::wstring_view t(text, length);
  // A trailing star makes a pointer of any known type: "long *" loses the star and the blank,
  // "long" is found, and the answer is SM_POINTER. The recursion lets "long**" through as well,
  // while an unknown base stays unknown.
  if (!t.empty() && t.back() == L'*') {
    t.remove_suffix(1);
    while (!t.empty() && (t.back() == L' ' || t.back() == L'\t')) t.remove_suffix(1);
    return ParseDllStructType(t.data(), t.size()) == UNKNOWN_TYPE ? UNKNOWN_TYPE : SM_POINTER;
  }
  for (const TypeName &n : TypeNames)
    if (SameName(n.name, t)) return n.code;
  return UNKNOWN_TYPE;
}

uint32_t SizeofSMType(BDS *ctx, uint8_t code) {
  if (code < std::size(ElementSizes)) return ElementSizes[code];
  InternalError(ctx, "Invalid case in SizeofSMType");
  return 0;
}

int DllStructSlotFromHandle(BDS *ctx, int32_t handle) {
  // Subtracted in 64 bits because a very negative handle would overflow an int32_t; the range test
  // then covers handles on both sides of the table.
  const int64_t slot = int64_t(handle) - STRUCT_HANDLE_BASE;
  if (slot < 0 || slot >= DLL_STRUCT_COUNT || !ctx->DllStructs[slot]) {
    ctx->ErrorNumber = ERR_BAD_STRUCT_HANDLE;
    return -1;
  }
  return int(slot);
}

DllStructMember *FindDllStructMember(BDS *ctx, DllStructSlot *s, const wchar_t *name) {
  // A null name is looked up as an empty one, which matches nothing because ParseDescriptor
  // refuses members without a name.
  for (uint32_t k = 0; k < s->count; ++k)
    if (SameName(s->members[k].name, name ? name : L"")) return &s->members[k];
  ctx->ErrorNumber = ERR_NO_MEMBER;
  return nullptr;
}

bool IsBinaryBufferInStruct(BDS *ctx, int32_t handle) {
  // Scanning up to the high-water mark is enough: DllStructAlloc raises it past each slot it
  // fills, and freeing a single structure doesn't lower it.
  for (int k = 0; k < ctx->DllStructHighWater; ++k)
    if (ctx->DllStructs[k] && ctx->DllStructs[k]->storage == handle) return true;
  return false;
}

int32_t DllStructSize(BDS *ctx, int32_t handle) {
  int slot = DllStructSlotFromHandle(ctx, handle);
  return slot < 0 ? 0 : int32_t(ctx->DllStructs[slot]->size);
}

uint8_t *DllStructBufferAddress(BDS *ctx, int32_t handle) {
  int slot = DllStructSlotFromHandle(ctx, handle);
  if (slot < 0) return nullptr;
  BinaryBuffer *b = BinBufFromHandle(ctx, ctx->DllStructs[slot]->storage);
  return b ? b->data : nullptr;
}

namespace {

uint8_t *StorageBytes(BDS *ctx, const DllStructSlot &s) {
  BinaryBuffer *b = BinBufFromHandle(ctx, s.storage);
  return b ? b->data : nullptr;
}

// Text blocks that pokes made, one flag per element of the text members (a fixed block).
bool &OwnsText(DllStructSlot &s, const DllStructMember &m, uint32_t element) {
  // Flags of all text members lie in one row. With "lpstr:a[3];lpstr:b", a starts at 0 and b at 3,
  // so b's only element uses flag 3 of 4.
  return s.owned[m.ownedIndex + element];
}

// Call it only for an element whose flag is set. Pointers copied in from a source address have no
// flag and belong to someone else. The stored pointer is left as it was, so the caller must
// overwrite it or drop the storage.
void FreeOwnedText(uint8_t *storage, const DllStructMember &m, uint32_t element) {
  void *old;
  memcpy(&old, storage + m.offset + element * 8, 8);
  if (old && !ProbeReadable(old, 1)) GlobalFree(old);
}

// Also takes a structure that failed half-way through DllStructAlloc: storage 0 and a null flag
// block are skipped. Text blocks go first, since their addresses can be read only while the
// storage exists.
void ReleaseStruct(BDS *ctx, DllStructSlot *s) {
  if (uint8_t *storage = s->storage ? StorageBytes(ctx, *s) : nullptr)
    for (uint32_t k = 0; k < s->count; ++k) {
      const DllStructMember &m = s->members[k];
      // The bit is set by the first text poke, so untouched members are passed over; for members
      // that aren't text, ownedIndex means nothing and must not be used.
      if (!(m.type & MEMBER_OWNS_TEXT)) continue;
      for (uint32_t e = 0; e < m.size / 8; ++e)
        if (OwnsText(*s, m, e)) FreeOwnedText(storage, m, e);
    }
  if (s->storage) {
    const int32_t storage = s->storage;
    s->storage = 0;   // no longer a structure's: BinaryFree may release it
    BinaryFree(ctx, storage);
  }
  if (s->owned) GlobalFree(s->owned);
  GlobalFree(s);
}

// Lays the members out; false with the error (and its extra text).
bool ParseDescriptor(BDS *ctx, DllStructSlot *s, const wchar_t *p, uint32_t count) {
  // The names lie in the same block as the slot and its members, so they live as long as the
  // structure and need no release of their own.
  wchar_t *names = reinterpret_cast<wchar_t *>(reinterpret_cast<uint8_t *>(s) + s->namesOffset);
  uint32_t owned = 0;
  int64_t offset = 0;
  for (uint32_t k = 0; k < count; ++k) {
    while (IsSeparator(*p)) ++p;
    // The type is everything up to the colon, inner blanks included, which is how "unsigned
    // char:c" works. A colon inside a name adds one to count, so "byte:a:b" fails here when the
    // second member is sought.
    const wchar_t *colon = wcschr(p, L':');
    if (!*p || !colon) {
      AddDescriptorInfo(ctx, MSG_MEMBER_PAIR);
      return Fail(ctx, ERR_BAD_DESCRIPTOR);
    }
    const std::wstring_view typeText(p, size_t(colon - p));
    const uint8_t code = ParseDllStructType(typeText.data(), typeText.size());
    if (code == UNKNOWN_TYPE) {
      AddDescriptorInfo(ctx, MSG_UNSUPPORTED_TYPE, typeText);
      return Fail(ctx, ERR_BAD_DESCRIPTOR);
    }
    const uint32_t element = SizeofSMType(ctx, code);
    // Rounds the offset up to a multiple of the element size. For "byte:a;long:b" the offset after
    // a is 1, and (1 + 3) / 4 * 4 puts b at 4; the structure is then 8 bytes long.
    offset = (offset + element - 1) / element * element;
    const wchar_t *name = colon + 1, *end = name;
    while (*end && !IsSeparator(*end) && *end != L'[') ++end;
    if (end == name) {
      AddDescriptorInfo(ctx, MSG_MEMBER_PAIR);
      return Fail(ctx, ERR_BAD_DESCRIPTOR);
    }
    DllStructMember &m = s->members[k];
    m.type = code;
    m.offset = uint32_t(offset);
    m.name = names;
    wmemcpy(names, name, size_t(end - name));
    names += end - name + 1;   // the block is zero-filled: the terminator is there
    int64_t n = 1;
    p = end;
    // The bracket must follow the name directly. A missing closing bracket and a subscript that
    // isn't an integer end in the same error.
    if (*p == L'[') {
      const wchar_t *digits = ++p;
      while (*p && *p != L']') ++p;
      std::wstring number(digits, size_t(p - digits));
      if (*p != L']' || number.size() > 31 || !IsIntegerTextW(number.c_str())) return Fail(ctx, ERR_SUBSCRIPT_NOT_NUMBER);
      n = TextToInt64W(number.c_str());
      ++p;
      if (n <= 0) {
        AddDescriptorInfo(ctx, MSG_UNSUPPORTED_TYPE, std::wstring(typeText) + L"[" + number + L"]");
        return Fail(ctx, ERR_BAD_DESCRIPTOR);
      }
      // Set for "[1]" too: such a member is peeked as an array of one element and must be poked
      // from an array.
      m.type |= MEMBER_ARRAY;
    }
    const int64_t size = n * element;
    // Sums are kept in 64 bits and held to INT32_MAX here, so that offsets, sizes and the length
    // later passed to BinaryAlloc fit 32 bits.
    if (size > INT32_MAX || offset + size > INT32_MAX) return Fail(ctx, ERR_ALLOC);
    m.size = uint32_t(size);
    if (code == SM_LPSTR || code == SM_LPWSTR) {
      // Counted in elements across all text members; the final count is the length of the flag
      // block allocated below.
      m.ownedIndex = owned;
      owned += uint32_t(n);
    }
    offset += size;
  }
  while (IsSeparator(*p)) ++p;
  // Text left after the last counted member has no colon, as in "byte:a;foo", and is refused
  // rather than ignored.
  if (*p) {
    AddDescriptorInfo(ctx, MSG_MEMBER_PAIR);
    return Fail(ctx, ERR_BAD_DESCRIPTOR);
  }
  s->size = uint32_t(offset);
  if (owned) {
    // Zero-filled, so no element owns its text until PokeText stores a block in it.
    s->owned = static_cast<bool *>(GlobalAlloc(GPTR, owned));
    if (!s->owned) return Fail(ctx, ERR_NO_MEMORY);
  }
  return true;
}

template <class Ch>
bool CopyTextAt(BDS *ctx, resultants *out, uint64_t address) {
  // A null pointer is read as text of length 0 and isn't an error.
  const Ch *text = reinterpret_cast<const Ch *>(uintptr_t(address));
  size_t n = 0;
  if (text)
    for (;; ++n) {
      // The address comes out of the structure's bytes, so each character is probed before it is
      // read; text that runs into unreadable memory ends with ERR_UNREADABLE.
      if (ProbeReadable(text + n, sizeof(Ch))) return Fail(ctx, ERR_UNREADABLE);
      if (!text[n]) break;
    }
  return SetResultText<Ch>(ctx, out, text, n);
}

bool MemberToQorType(BDS *ctx, const DllStructSlot &s, uint8_t type, uint32_t offset, resultants *out) {
  uint8_t *storage = StorageBytes(ctx, s);
  if (!storage) return false;
  const uint8_t *p = storage + offset;
  uint64_t raw = 0;
  switch (type) {
    case SM_BYTE:
    case SM_SHORT:
    case SM_LONG: {
      int32_t v = BinaryPeek(ctx, s.storage, 0, int32_t(offset), 0, 0, int32_t(ElementSizes[type]));
      // Success is judged by the error number alone, so it must be 0 on entry; DllStructPeek
      // clears it for this reason.
      if (ctx->ErrorNumber) return false;
      InitTempValue(out, v);
      return true;
    }
    // A zero byte gives empty text, any other a text of one character. SM_WCHAR does the same with
    // its two bytes.
    case SM_CHAR: return SetResultText<char>(ctx, out, reinterpret_cast<const char *>(p), *p ? 1 : 0);
    case SM_WCHAR: {
      wchar_t c;
      memcpy(&c, p, 2);
      return SetResultText<wchar_t>(ctx, out, &c, c ? 1 : 0);
    }
    // Given as decimal text even when the value is small, unlike pointers and handles below.
    case SM_INT64: {
      char digits[66];
      memcpy(&raw, p, 8);
      Int64ToTextA(int64_t(raw), digits, 10);
      return SetResultText<char>(ctx, out, digits);
    }
    case SM_FLOAT: {
      if (offset + 4 > s.size) return Fail(ctx, ERR_PEEK_BEYOND_SIZE);
      float f;
      // The value widens to double, so a float member holding 0.1 is read as about 0.10000000149.
      memcpy(&f, p, 4);
      InitTemp(out);
      out->f = f;
      out->type = TF_FLOAT;
      return true;
    }
    case SM_DOUBLE:
      InitTemp(out);
      memcpy(&out->f, p, 8);
      out->type = TF_FLOAT;
      return true;
    case SM_LPSTR:
    case SM_LPWSTR:
      memcpy(&raw, p, 8);
      return type == SM_LPSTR ? CopyTextAt<char>(ctx, out, raw) : CopyTextAt<wchar_t>(ctx, out, raw);
    case SM_POINTER:
    case SM_HANDLE: {
      int64_t v;
      memcpy(&v, p, 8);
      // Pointers and handles that fit 32 bits become integers, so -1 stays the number -1;
      // 4294967296 doesn't fit and is given as decimal text.
      if (v >= INT32_MIN && v <= INT32_MAX) {
        InitTempValue(out, int32_t(v));
        return true;
      }
      wchar_t digits[66];
      Int64ToTextW(v, digits, 10);
      return SetResultText<wchar_t>(ctx, out, digits);
    }
  }
  InternalError(ctx, "Invalid case in MemberToQorType");
  return false;
}

template <class Ch>
bool PokeText(BDS *ctx, DllStructSlot &s, DllStructMember &m, uint32_t offset, const Ch *text) {
  const size_t bytes = (std::char_traits<Ch>::length(text) + 1) * sizeof(Ch);
  // The new block is made and filled before the old one is touched, so running out of memory
  // leaves the member's former text in place.
  void *block = GlobalAlloc(GPTR, bytes);
  if (!block) return Fail(ctx, ERR_NO_MEMORY);
  memcpy(block, text, bytes);
  uint8_t *storage = StorageBytes(ctx, s);
  // Back from byte offset to element number: a member at offset 8 poked at offset 24 gives (24 -
  // 8) / 8 = 2.
  const uint32_t element = (offset - m.offset) / 8;
  // Must come before the new pointer is stored, because FreeOwnedText takes the old address from
  // the same eight bytes.
  if (OwnsText(s, m, element)) FreeOwnedText(storage, m, element);
  memcpy(storage + offset, &block, 8);
  OwnsText(s, m, element) = true;
  m.type |= MEMBER_OWNS_TEXT;
  if (BinaryBuffer *b = BinBufFromHandle(ctx, s.storage)) RaiseEod(*b, int64_t(offset) + 8);
  return true;
}

// Converts value in place, so the caller's temporary may change its type or text. The offset is
// that of one element, and the caller keeps it within the member.
bool QorTypeToMember(BDS *ctx, DllStructSlot &s, DllStructMember &m, uint32_t offset, resultants *value) {
  const uint8_t type = m.type & TYPE_MASK;
  BinaryBuffer *b = BinBufFromHandle(ctx, s.storage);
  if (!b) return false;
  switch (type) {
    case SM_BYTE:
    case SM_SHORT:
    case SM_LONG:
      if (!ConvertToInteger(ctx, value, 1)) return Fail(ctx, ERR_NOT_NUMBER);
      BinaryPeek(ctx, s.storage, 1, int32_t(offset), value->i, 0, int32_t(ElementSizes[type]));
      // As in MemberToQorType, only the error number tells whether the buffer call worked, so a
      // number left from earlier would count as a failure.
      return !ctx->ErrorNumber;
    case SM_CHAR:
      if (!ConvertToAnsi(ctx, value) || !(value->type & TF_ANSI)) return Fail(ctx, ERR_NOT_STRING);
      // Only the first character is stored: "abc" writes the a, and empty text writes its
      // terminator, 0, which a peek turns back into empty text.
      b->data[offset] = uint8_t(*HeapText(ctx, value->ansi));
      RaiseEod(*b, int64_t(offset) + 1);
      return true;
    case SM_WCHAR: {
      if (!ConvertToUnicode(ctx, value) || !(value->type & TF_WIDE)) return Fail(ctx, ERROR_NOT_UNICODE);
      const wchar_t c = *HeapTextW(ctx, value->wide);
      memcpy(b->data + offset, &c, 2);
      RaiseEod(*b, int64_t(offset) + 2);
      return true;
    }
    case SM_INT64:
    case SM_POINTER:
    case SM_HANDLE: {
      int64_t v;
      if (!ConvertToInt64(ctx, value, &v, 1)) return Fail(ctx, ERR_BAD_VALUE);
      memcpy(b->data + offset, &v, 8);
      RaiseEod(*b, int64_t(offset) + 8);
      return true;
    }
    case SM_FLOAT: {
      if (!ConvertToFloat(ctx, value)) return Fail(ctx, ERR_NOT_NUMBER);
      // The limits apply to the magnitude, so -1e39 is too large just as 1e39 is. 1e-40 is too
      // small, while 0 is let through by its own test.
      const double v = std::fabs(value->f);
      if (v > 3.4028234663852886e38) return Fail(ctx, ERR_FLOAT_TOO_LARGE);
      if (v != 0 && v < 1.1754943508222875e-38) return Fail(ctx, ERR_FLOAT_TOO_SMALL);
      if (offset + 4 > s.size) return Fail(ctx, ERR_PEEK_BEYOND_SIZE);
      const float f = float(value->f);
      memcpy(b->data + offset, &f, 4);
      RaiseEod(*b, int64_t(offset) + 4);
      return true;
    }
    case SM_DOUBLE:
      if (!ConvertToFloat(ctx, value)) return Fail(ctx, ERR_NOT_NUMBER);
      memcpy(b->data + offset, &value->f, 8);
      RaiseEod(*b, int64_t(offset) + 8);
      return true;
    case SM_LPSTR:
      if (!ConvertToAnsi(ctx, value) || !(value->type & TF_ANSI)) return Fail(ctx, ERR_NOT_STRING);
      // The member gets a pointer to a copy, not to the script's text, so later changes to that
      // text don't reach the structure.
      return PokeText(ctx, s, m, offset, HeapText(ctx, value->ansi));
    case SM_LPWSTR:
      if (!ConvertToUnicode(ctx, value) || !(value->type & TF_WIDE)) return Fail(ctx, ERROR_NOT_UNICODE);
      return PokeText(ctx, s, m, offset, HeapTextW(ctx, value->wide));
  }
  InternalError(ctx, "Invalid case in QorTypeToMember");
  return false;
}

// A temporary with its own copies of an element's texts, which conversions may replace.
bool OwnedCopy(BDS *ctx, const StoredValue &e, resultants *v) {
  InitTemp(v);
  // An element that is itself an array or a variant can't fill a member, whatever the member's
  // type.
  if (e.type & (TF_ARRAY | TF_VARIANT)) return Fail(ctx, ERR_NOT_NUMBER);
  if (e.type & TF_ANSI) {
    if (!SetResultText<char>(ctx, v, HeapText(ctx, e.ansi))) return false;
  } else if (e.type & TF_WIDE) {
    if (!SetResultText<wchar_t>(ctx, v, HeapTextW(ctx, e.wide))) return false;
  } else {
    v->type = e.type;
  }
  v->i = e.i;
  v->f = e.f;
  return true;
}

// The structure and member of a peek or poke; null with 3998 or 1537.
DllStructMember *LookUp(BDS *ctx, int32_t handle, const wchar_t *name, DllStructSlot **s) {
  int slot = DllStructSlotFromHandle(ctx, handle);
  if (slot < 0) return nullptr;
  *s = ctx->DllStructs[slot];
  return FindDllStructMember(ctx, *s, name);
}

}  // namespace

int32_t DllStructAlloc(BDS *ctx, const wchar_t *descriptor, int64_t address) {
  const wchar_t *p = descriptor ? descriptor : L"";
  while (*p == L' ' || *p == L'\t' || *p == L'\n') ++p;
  // One colon per member, so the colons give the number of members before anything is parsed; a
  // text without one is refused before memory is taken.
  uint32_t count = 0;
  for (const wchar_t *q = p; *q; ++q) count += *q == L':';
  if (!*p || !count) {
    ctx->ErrorNumber = ERR_BAD_DESCRIPTOR;
    return 0;
  }
  // One block holds the slot, its members and the names. On x64 these take 24 and 32 bytes, so
  // with two members the names start at 24 + 64 = 88. The text's length plus one character per
  // member leaves room for each name's terminator.
  const size_t namesOffset = sizeof(DllStructSlot) + count * sizeof(DllStructMember);
  auto *s = static_cast<DllStructSlot *>(GlobalAlloc(GPTR, namesOffset + (wcslen(p) + count + 1) * sizeof(wchar_t)));
  if (!s) {
    ctx->ErrorNumber = ERR_NO_MEMORY;
    return 0;
  }
  s->count = count;
  s->namesOffset = uint32_t(namesOffset);
  // Used for each failure once the block exists. An error of 0 keeps the number that the failing
  // call has already set.
  auto fail = [&](uint16_t error) {
    if (error) ctx->ErrorNumber = error;
    ReleaseStruct(ctx, s);
    return 0;
  };
  if (!ParseDescriptor(ctx, s, p, count)) return fail(0);
  const void *source = reinterpret_cast<const void *>(uintptr_t(address));
  // Probed as soon as the size is known, before a buffer is allocated for the copy.
  if (source && ProbeReadable(source, s->size)) return fail(ERR_UNREADABLE);
  int slot = 0;
  while (slot < DLL_STRUCT_COUNT && ctx->DllStructs[slot]) ++slot;
  if (slot == DLL_STRUCT_COUNT) return fail(ERR_TOO_MANY_STRUCTS);
  const int32_t storage = BinaryAlloc(ctx, int32_t(s->size));
  // No free binary buffer is reported as too many structures, since each structure needs one;
  // other errors of BinaryAlloc stand as they are.
  if (!storage) return fail(ctx->ErrorNumber == ERR_BINARY_NO_SLOT ? ERR_TOO_MANY_STRUCTS : 0);
  s->storage = storage;
  if (source) {
    BinaryBuffer *b = BinBufFromHandle(ctx, storage);
    memcpy(b->data, source, s->size);
    // The copy fills the whole buffer, so the end of data is its full size; without a source,
    // later pokes raise it.
    b->eod = int32_t(s->size);
  }
  // Entered in the table last, so a handle never leads to a structure that is only partly built.
  // The lowest free slot is taken, which means a freed handle can come back for a new structure.
  ctx->DllStructs[slot] = s;
  if (slot >= ctx->DllStructHighWater) ctx->DllStructHighWater = slot + 1;
  return slot + STRUCT_HANDLE_BASE;
}

void FreeDllStructSlot(BDS *ctx, int slot) {
  DllStructSlot *s = ctx->DllStructs[slot];
  if (!s) return;
  // Cleared before the release, so that IsBinaryBufferInStruct no longer finds the buffer when
  // BinaryFree is called for it.
  ctx->DllStructs[slot] = nullptr;
  ReleaseStruct(ctx, s);
}

int32_t DllStructFree(BDS *ctx, int32_t handle) {
  int slot = DllStructSlotFromHandle(ctx, handle);
  if (slot < 0) return 0;
  FreeDllStructSlot(ctx, slot);
  return 1;
}

int FreeAllDllStructs(BDS *ctx) {
  int freed = 0;
  for (int k = 0; k < ctx->DllStructHighWater; ++k)
    if (ctx->DllStructs[k]) {
      FreeDllStructSlot(ctx, k);
      ++freed;
    }
  ctx->DllStructHighWater = 0;
  return freed;
}

void DllStructPeek(BDS *ctx, int32_t handle, const wchar_t *name, resultants *result) {
  // The caller's error number is set aside, since the helpers read theirs as the outcome, and is
  // put back at the end unless the peek raised one of its own.
  const uint16_t pending = ctx->ErrorNumber;
  ctx->ErrorNumber = 0;
  DllStructSlot *s;
  DllStructMember *m = LookUp(ctx, handle, name, &s);
  if (m) {
    const uint8_t type = m->type & TYPE_MASK;
    if (!(m->type & MEMBER_ARRAY)) {
      MemberToQorType(ctx, *s, type, m->offset, result);
    } else {
      const uint32_t element = ElementSizes[type], n = m->size / element;
      if (CreateMyArray(ctx, result, n, 0, 0, 0, 0, 0, 1) > 0) {
        ArrayHeader *a = CellArray(result);
        for (uint32_t i = 0; i < n; ++i) {
          resultants v;
          InitTemp(&v);
          // A failing element ends the loop with its error; the array stays in the result with the
          // elements read so far.
          if (!MemberToQorType(ctx, *s, type, m->offset + i * element, &v)) break;
          StoredValue &e = a->elements[i];
          e.type = v.type;
          e.i = v.i;
          e.f = v.f;
          // The element takes over the temporary's text handles, which is why v isn't freed here,
          // unlike in DllStructPoke.
          e.ansi = v.ansi;
          e.wide = v.wide;
        }
      }
    }
  }
  if (!ctx->ErrorNumber) ctx->ErrorNumber = pending;
}

int32_t DllStructPoke(BDS *ctx, int32_t handle, const wchar_t *name, resultants *value) {
  const uint16_t pending = ctx->ErrorNumber;
  ctx->ErrorNumber = 0;
  DllStructSlot *s;
  DllStructMember *m = LookUp(ctx, handle, name, &s);
  if (!m) return 0;
  if (!(m->type & MEMBER_ARRAY)) {
    if (!QorTypeToMember(ctx, *s, *m, m->offset, value)) return 0;
  } else {
    ArrayHeader *a = (value->type & TF_ARRAY) ? CellArray(value) : nullptr;
    if (!a) return Fail(ctx, ERROR_NOT_ARRAY);
    // The header is probed first, because the second probe reads the element address and count
    // from it.
    if (ProbeReadable(a, sizeof(ArrayHeader)) || ProbeReadable(a->elements, size_t(a->count) * ARRAY_CELL_SIZE))
      return Fail(ctx, ERR_ARRAY_ACCESS);
    if (a->dimCount != 1) return Fail(ctx, ERR_BAD_DIMENSIONS);
    const uint32_t element = ElementSizes[m->type & TYPE_MASK];
    // The shorter side decides: an array of 3 poked into a member of 4 leaves the last element as
    // it was, and surplus array elements are ignored.
    const uint32_t n = std::min(m->size / element, a->count);
    for (uint32_t i = 0; i < n; ++i) {
      resultants v;
      // The conversions work in place, so each element is copied first and the script's array
      // keeps its types and texts.
      if (!OwnedCopy(ctx, a->elements[i], &v)) return 0;
      const bool ok = QorTypeToMember(ctx, *s, *m, m->offset + i * element, &v);
      // Released before the result is tested, so a failed element doesn't leave its copy behind.
      // Elements poked before the failure keep their new values.
      FreeValue(ctx, &v, NO_SLOT, CELL_TEMP);
      if (!ok) return 0;
    }
  }
  // Reached only on success; the failing returns above leave their own error number for the
  // caller.
  ctx->ErrorNumber = pending;
  return 1;
}
