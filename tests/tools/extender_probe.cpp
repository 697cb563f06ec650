// A test extender, built once per protocol (PROTOCOL 1, 2, 4 or 100005) and in a few other forms
// (PROBE_FAIL_INIT refuses to load; PROBE_MANY reports that many functions). Its functions answer
// in each answer form, fail on request and run the service callbacks.
#include <windows.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#ifndef PROTOCOL
#define PROTOCOL 4
#endif

namespace {

struct Cell {   // a 56-byte value cell, texts as pointers
  uint8_t var[24];   // VARIANT
  double f;
  int32_t i;
  uint32_t type;
  // Holds the pointer for ANSI and wide text alike. The type, T_ANSI or T_WIDE, tells how to read
  // it.
  uint64_t text;
  uint64_t wide;
};
struct ArgRecord {   // protocols 2 and 3
  double f;
  int32_t i;
  uint32_t type;
  uint64_t pointer;
};
// Lies over an ArgRecord, since both are 24 bytes: block falls on pointer at offset 16, and unused
// falls on type at offset 12. A record can therefore carry its T_ARRAY mark and the array's shape
// at once.
struct ArrayForm {
  uint16_t dims[5];
  uint8_t dimCount, flags;
  uint32_t unused;
  uint64_t block;
};
struct Services {
  void *context, *result;
  uint32_t version, size;
  void *dllServices, *handle, *token, *window;
  void *callbacks[9];
};
// The name starts at offset 22, straight after nameLength, so the fields fill 56 bytes without
// padding.
struct Entry {
  uint32_t id, kind;
  uint64_t signature;
  uint8_t required, optional;
  uint16_t reserved, nameLength;
  char name[34];
};
// These structs cross the DLL boundary as raw memory, and the callbacks are told the cell size as
// a plain 56. A field change that shifts the layout should stop the build here.
static_assert(sizeof(Cell) == 56 && sizeof(ArgRecord) == 24 && sizeof(Entry) == 56 && sizeof(Services) == 128);

using Answer4 = int32_t(__cdecl *)(int32_t, int64_t, Services *, const Cell *);
using Answer2 = int32_t(__cdecl *)(int32_t, int64_t, Services *, const ArgRecord *);
using Answer1 = int32_t(__cdecl *)(int32_t, int64_t, Services *, uint32_t, int32_t, const char *);

enum : uint32_t { T_INT = 1, T_ANSI = 2, T_FLOAT = 0x20, T_WIDE = 0x80, T_ARRAY = 0x100 };
constexpr uint32_t INTERFACE_SEEN_FIRST = 0;

struct Function {
  int number;
  const char *name;   // after the protocol's prefix
  // One hex digit per argument, the first in the lowest digit: 0 integer, 1 text, 2 float, 3
  // array. Fail's 0x10 is thus an integer followed by a text, which matches its use of args[0].i
  // and args[1].text.
  uint64_t signature;
  uint8_t required;
};
// Each protocol lists all these rows, but not each one implements them all. A number without a
// case, such as Array under protocol 4 or Wide under protocol 2, answers integer 0.
const Function Functions[] = {
    {1, "Text", 0x1, 1}, {2, "Int", 0x0, 1},   {3, "Float", 0x2, 1},   {4, "Fail", 0x10, 2},
    {5, "Wide", 0, 0},   {6, "Data", 0, 0},    {7, "Array", 0x3, 1},   {8, "TypedFail", 0, 0},
    {9, "MakeArray", 0, 0}, {10, "Iface", 0, 0}, {11, "Services", 0x3, 1},
    {12, "Variant", 0, 0}, {13, "Object", 0, 0}, {14, "ArrayAnswer", 0, 0}, {15, "Pointer", 0x1, 1},
};

#if PROTOCOL == 1
const char *const Prefix = "xp1";
#elif PROTOCOL == 100005
const char *const Prefix = "xpw";
#else
const char Prefix[] = {'x', 'p', char('0' + PROTOCOL), 0};
#endif

uint32_t InterfaceSeen = INTERFACE_SEEN_FIRST;
bool InterfaceSteady = true;
// Static, so that the pointer handed to the answer callback does not refer to a dead stack frame.
// Text, Services and Pointer share it, and each call overwrites the last text.
char TextBuffer[600];
wchar_t WideBuffer[64];
int Terminations;

// The first nonzero value becomes the reference, and any later different value clears
// InterfaceSteady for as long as the DLL stays loaded. The sequence 7, 7, 9 ends unsteady. Iface
// reports the flag.
void NoteInterface(uint32_t value) {
  if (InterfaceSeen == INTERFACE_SEEN_FIRST) InterfaceSeen = value;
  else if (InterfaceSeen != value) InterfaceSteady = false;
}

using VarAccess = uint32_t(__cdecl *)(void *, const char *, Cell *, uint32_t, uint32_t);
using VarAccessW = uint32_t(__cdecl *)(void *, const wchar_t *, Cell *, uint32_t, uint32_t);
using ArrayElement = uint32_t(__cdecl *)(void *, const Cell *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, Cell *,
                                         uint32_t, uint32_t);
using ArrayInfo = uint32_t(__cdecl *)(void *, Cell *, uint32_t, void *, uint32_t, uint32_t);
using AddErrorInfo = uint32_t(__cdecl *)(void *, const char *);
using BinaryBuffer = int64_t(__cdecl *)(void *, int32_t, int32_t, uint32_t);
using ArrayTexts = uint32_t(__cdecl *)(void *, const Cell *, uint32_t);
using ArraySwap = uint32_t(__cdecl *)(void *, const Cell *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                      uint32_t, uint32_t, uint32_t, uint32_t, uint32_t);

// Runs each service callback on the array argument and on variables of its own; answers a line
// of what they answered.
[[maybe_unused]] void RunServices(Services *s, const Cell &array, char *out, size_t size) {
  void *h = s->handle;
  // The slot order is the contract with the host. Each slot has its own signature, so a wrong
  // index here would call a function with the wrong arguments.
  auto var = reinterpret_cast<VarAccess>(s->callbacks[0]);
  auto element = reinterpret_cast<ArrayElement>(s->callbacks[1]);
  auto info = reinterpret_cast<ArrayInfo>(s->callbacks[2]);
  auto addInfo = reinterpret_cast<AddErrorInfo>(s->callbacks[3]);
  auto buffer = reinterpret_cast<BinaryBuffer>(s->callbacks[4]);
  auto varW = reinterpret_cast<VarAccessW>(s->callbacks[5]);
  auto toAnsi = reinterpret_cast<ArrayTexts>(s->callbacks[6]);
  auto toWide = reinterpret_cast<ArrayTexts>(s->callbacks[7]);
  auto swap = reinterpret_cast<ArraySwap>(s->callbacks[8]);
  Cell c = {};
  c.type = T_ANSI;
  c.text = reinterpret_cast<uint64_t>("hello");
  uint32_t set = var(h, "ExtSvc_A", &c, 56, 2);
  Cell got = {};
  // Reads back under another letter case than the one it was set with, so get= also shows whether
  // names ignore case. The last argument picks the operation: 1 reads, 2 sets, 3 deletes.
  uint32_t get = var(h, "extsvc_a", &got, 56, 1);
  char text[64];
  // Copied at once, because got is filled again by later reads and the text is not printed until
  // the end.
  snprintf(text, sizeof text, "%s", got.text ? reinterpret_cast<char *>(got.text) : "?");
  uint32_t inHeap = var(h, "extsvc_b", &got, 56, 2);   // got's text lies in the string heap
  Cell wide = {};
  wide.type = T_WIDE;
  wide.text = reinterpret_cast<uint64_t>(L"w\x263A");
  uint32_t setW = varW(h, L"extsvc_w", &wide, 56, 2);
  Cell gotA = {}, gotS = {};
  uint32_t getA = var(h, "extsvc_w", &gotA, 56, 1), getS = var(h, "extsvc_w", &gotS, 56, 5);
  // Declarators run left to right, so the delete comes before the read that should miss the
  // variable.
  uint32_t del = var(h, "extsvc_a", nullptr, 0, 3), missing = var(h, "extsvc_a", &got, 56, 1);
  // Three bad calls, each wrong in one way: an empty name, a cell size of 10 instead of 56, and an
  // operation number of 9.
  uint32_t empty = var(h, "", &got, 56, 1), small = var(h, "extsvc_w", &got, 10, 1), badOp = var(h, "extsvc_w", &got, 56, 9);
  char longName[80];
  memset(longName, 'a', 70);
  longName[70] = 0;
  uint32_t tooLong = var(h, longName, &got, 56, 1);
  // Buffers.
  int64_t b = buffer(h, 0, 16, 1);
  // The buffer was made with 16, so 20 asks for too much and 4 fits. The value for used is fetched
  // after both, so it reflects whatever they did.
  int64_t over = buffer(h, int32_t(b), 20, 6), eod = buffer(h, int32_t(b), 4, 6), used = buffer(h, int32_t(b), 0, 4);
  int64_t bsize = buffer(h, int32_t(b), 0, 5);
  char *data = reinterpret_cast<char *>(buffer(h, int32_t(b), 0, 3));
  if (data) memcpy(data, "AB", 2);
  Cell bc = {};
  bc.type = T_INT;
  bc.i = int32_t(b);
  // Leaves the buffer's handle in a script variable, so the script can look at the "AB" written
  // above after this function returns.
  var(h, "extsvc_buf", &bc, 56, 2);
  int64_t badHandle = buffer(h, 5, 0, 4);
  // Arrays.
  uint8_t facts[32] = {};
  uint32_t inf = info(h, const_cast<Cell *>(&array), 56, facts, 32, 1);
  uint32_t count;
  // The count sits at byte 24 of the facts. It is copied out because facts is a plain byte array.
  memcpy(&count, facts + 24, 4);
  Cell e1 = {};
  uint32_t ge = element(h, &array, 1, 0, 0, 0, 0, &e1, 56, 1);
  Cell nine = {};
  nine.type = T_INT;
  nine.i = 99;
  uint32_t se = element(h, &array, 0, 0, 0, 0, 0, &nine, 56, 2);
  // Passes e1 again, so the elem= value printed below is that of the first read as long as this
  // failing call leaves the cell alone.
  uint32_t outside = element(h, &array, 7, 0, 0, 0, 0, &e1, 56, 1);
  // Each element is named by five indexes, so this swaps element 1 with element 2.
  uint32_t sw = swap(h, &array, 56, 1, 0, 0, 0, 0, 2, 0, 0, 0, 0);
  uint32_t ta = toAnsi(h, &array, 56), tw = toWide(h, &array, 56);
  Cell made = {};
  uint32_t dims[5] = {2, 0, 0, 0, 0};
  uint32_t mk = info(h, &made, 56, dims, 20, 2);
  Cell seven = {};
  seven.type = T_INT;
  seven.i = 7;
  uint32_t init = info(h, &made, 56, &seven, 56, 3);
  // Comes after the fill with 7, which would otherwise overwrite it. The two-element array stored
  // in extsvc_made then holds 7 and "hello", as c still carries the first text.
  element(h, &made, 1, 0, 0, 0, 0, &c, 56, 2);
  var(h, "extsvc_made", &made, 56, 2);
  // A zero dimension between two used ones, to see how the host answers a shape with a gap.
  uint32_t gap[5] = {2, 0, 3, 0, 0};
  Cell bad = {};
  uint32_t zero = info(h, &bad, 56, gap, 20, 2);
  uint32_t ai = addInfo(h, "probe info");
  // The handle differs between runs, so buf= prints just whether it is above 987658. The key set=
  // appears twice, first for the variable and later for the array element.
  snprintf(out, size,
           "set=%u get=%u:%s heap=%u setw=%u geta=%u:%s gets=%u:%X del=%u missing=%u empty=%u small=%u op=%u long=%u "
           "buf=%d over=%lld eod=%lld used=%lld size=%lld bad=%lld info=%u:%u elem=%u:%d set=%u out=%u swap=%u "
           "texts=%u%u make=%u init=%u zero=%u addinfo=%u",
           set, get, text, inHeap, setW, getA, gotA.text ? reinterpret_cast<char *>(gotA.text) : "?", getS, gotS.type,
           del, missing, empty, small, badOp, tooLong, b > 987658, (long long)over, (long long)eod, (long long)used,
           (long long)bsize, (long long)badHandle, inf, count, ge, e1.i, se, outside, sw, ta, tw, mk, init, zero, ai);
}

// Protocols 4, 5 and the wide form: answers through the value-cell callback.
[[maybe_unused]] int32_t Call4(int op, void *answer, Services *s, uint32_t *data, Cell *args, uint32_t count) {
  auto reply = reinterpret_cast<Answer4>(answer);
  Cell a = {};
  switch (op) {
    case 1:
      snprintf(TextBuffer, sizeof TextBuffer, "text:%s", args[0].text ? reinterpret_cast<char *>(args[0].text) : "");
      a.type = T_ANSI;
      a.text = reinterpret_cast<uint64_t>(TextBuffer);
      return reply(0, 0, s, &a);
    case 2: a.type = T_INT; a.i = args[0].i * 2; return reply(0, 0, s, &a);
    case 3: a.type = T_FLOAT; a.f = args[0].f / 4; return reply(0, 0, s, &a);
    // The first argument becomes the answer's code and the second its text: Fail(5, "bad") replies
    // with code 5 and "bad".
    case 4:
      a.type = T_ANSI;
      a.text = args[1].text;
      return reply(args[0].i, 0, s, &a);
    case 5:
      wcscpy(WideBuffer, L"wide\x263A");
      a.type = T_WIDE;
      a.text = reinterpret_cast<uint64_t>(WideBuffer);
      return reply(0, 0, s, &a);
    // The counter lives in the host's memory behind data, not in this DLL. Starting from 0,
    // successive calls answer 1, 2, 3.
    case 6: a.type = T_INT; a.i = int32_t(++*data); return reply(0, 0, s, &a);
    case 8: a.type = T_INT; a.i = 5; return reply(-2, 0, s, &a);
    case 10: a.type = T_INT; a.i = InterfaceSteady && count < 17; return reply(0, 0, s, &a);
    case 12: {
      // A VARIANT of type VT_I4 holding 42.
      uint16_t vt = 3;
      int32_t value = 42;
      // A VARIANT keeps its type in the first two bytes and its value from offset 8, so the two
      // are copied to those places separately.
      memcpy(a.var, &vt, 2);
      memcpy(a.var + 8, &value, 4);
      a.type = 0x200;
      return reply(0, 0, s, &a);
    }
    case 13: a.type = 0x600; return reply(0, 0, s, &a);
    case 15: {
      // Reads the variable the argument names (a pointer text) and sets it to "set:" and that.
      using VarAccess = uint32_t(__cdecl *)(void *, const char *, Cell *, uint32_t, uint32_t);
      auto var = reinterpret_cast<VarAccess>(s->callbacks[0]);
      const char *name = args[0].text ? reinterpret_cast<const char *>(args[0].text) : "";
      Cell got = {};
      // A failed read returns -3 without calling reply, so this path gives the host no answer
      // cell.
      if (var(s->handle, name, &got, 56, 1)) return -3;
      snprintf(TextBuffer, sizeof TextBuffer, "set:%s", got.text ? reinterpret_cast<char *>(got.text) : "");
      Cell put = {};
      put.type = T_ANSI;
      put.text = reinterpret_cast<uint64_t>(TextBuffer);
      a.type = T_INT;
      // Answers what the set operation returned, not the text. A variable holding "abc" becomes
      // "set:abc".
      a.i = int32_t(var(s->handle, name, &put, 56, 2));
      return reply(0, 0, s, &a);
    }
    case 14: {
      // An array made through the services, two elements set.
      using ArrayInfo = uint32_t(__cdecl *)(void *, Cell *, uint32_t, void *, uint32_t, uint32_t);
      using ArrayElement = uint32_t(__cdecl *)(void *, const Cell *, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t,
                                               Cell *, uint32_t, uint32_t);
      uint32_t dims[5] = {2, 0, 0, 0, 0};
      // The callback fills in a itself, including its type, so the finished cell can go straight
      // to reply. If it fails, -3 is returned and no answer is sent.
      if (reinterpret_cast<ArrayInfo>(s->callbacks[2])(s->handle, &a, 56, dims, 20, 2)) return -3;
      Cell e = {};
      e.type = T_ANSI;
      e.text = reinterpret_cast<uint64_t>("first");
      reinterpret_cast<ArrayElement>(s->callbacks[1])(s->handle, &a, 0, 0, 0, 0, 0, &e, 56, 2);
      e.type = T_INT;
      e.i = 2;
      reinterpret_cast<ArrayElement>(s->callbacks[1])(s->handle, &a, 1, 0, 0, 0, 0, &e, 56, 2);
      return reply(0, 0, s, &a);
    }
    case 11:
      RunServices(s, args[0], TextBuffer, sizeof TextBuffer);
      a.type = T_ANSI;
      a.text = reinterpret_cast<uint64_t>(TextBuffer);
      return reply(0, 0, s, &a);
  }
  a.type = T_INT;
  return reply(0, 0, s, &a);
}

// Protocols 2 and 3: records, arrays as copies.
[[maybe_unused]] int32_t Call2(int op, void *answer, Services *s, uint32_t *data, ArgRecord *args, uint32_t count) {
  auto reply = reinterpret_cast<Answer2>(answer);
  ArgRecord a = {};
  switch (op) {
    case 1:
      snprintf(TextBuffer, sizeof TextBuffer, "text:%s", args[0].pointer ? reinterpret_cast<char *>(args[0].pointer) : "");
      a.type = T_ANSI;
      a.pointer = reinterpret_cast<uint64_t>(TextBuffer);
      return reply(0, 0, s, &a);
    case 2: a.type = T_INT; a.i = args[0].i * 2; return reply(0, 0, s, &a);
    case 3: a.type = T_FLOAT; a.f = args[0].f / 4; return reply(0, 0, s, &a);
    case 4:
      a.type = T_ANSI;
      a.pointer = args[1].pointer;
      return reply(args[0].i, 0, s, &a);
    case 6: a.type = T_INT; a.i = int32_t(++*data); return reply(0, 0, s, &a);
    case 7: {
      // Adds 100 to the integer of element 1 and answers the element count.
      auto *form = reinterpret_cast<ArrayForm *>(&args[0]);
      if (args[0].type != T_ARRAY || !form->block) return -3;
      auto *elements = reinterpret_cast<ArgRecord *>(form->block);
      uint32_t n = 1;
      // Dimensions of 2 and 3 give 6 elements. With no dimensions n stays 1, and the check below
      // then keeps element 1 from being touched.
      for (int d = 0; d < form->dimCount; ++d) n *= form->dims[d];
      if (n > 1) {
        elements[1].i += 100;
        // Makes the sum readable as an integer whatever the element held before.
        elements[1].type = T_INT;
      }
      a.type = T_INT;
      a.i = int32_t(n);
      return reply(0, 0, s, &a);
    }
    case 8: a.type = T_INT; a.i = 5; return reply(-2, 0, s, &a);
    case 9: {
      // Static, so the block's address stays valid after the return. The elements are 10, 20 and
      // 30.
      static ArgRecord elements[3];
      for (int k = 0; k < 3; ++k) elements[k] = {0, 10 * (k + 1), T_INT, 0};
      auto *form = reinterpret_cast<ArrayForm *>(&a);
      form->dims[0] = 3;
      form->dimCount = 1;
      form->block = reinterpret_cast<uint64_t>(elements);
      // Lands in the form's unused field, so it leaves the dimensions and block set above intact.
      a.type = T_ARRAY;
      return reply(0, 0, s, &a);
    }
    case 10: a.type = T_INT; a.i = InterfaceSteady && count < 17; return reply(0, 0, s, &a);
  }
  a.type = T_INT;
  return reply(0, 0, s, &a);
}

// Called with rising indexes from 0; each call fills one entry and returns 1, and 0 marks the end
// of the list.
int32_t Enumerate(uint32_t index, void *buffer) {
#ifdef PROBE_MANY
  if (index >= PROBE_MANY) return 0;
  Entry *e = static_cast<Entry *>(buffer);
  e->id = index;
  e->kind = 2;
  snprintf(e->name, sizeof e->name, "xm%03u", index);
  e->nameLength = uint16_t(strlen(e->name));
  return 1;
#else
  if (index >= sizeof Functions / sizeof Functions[0]) return 0;
  const Function &f = Functions[index];
  char name[40];
  snprintf(name, sizeof name, "%s%s", Prefix, f.name);
#if PROTOCOL == 1
  // Protocol 1 has a packed record of its own: number at 0, kind at 2, counts at 4, name length at
  // 8 and name at 10. Bytes 6 and 7 are left as the caller had them.
  auto *p = static_cast<uint8_t *>(buffer);
  int16_t number = int16_t(f.number), kind = 2;
  uint16_t counts = f.required, length = uint16_t(strlen(name));
  memcpy(p, &number, 2);
  memcpy(p + 2, &kind, 2);
  memcpy(p + 4, &counts, 2);
  memcpy(p + 8, &length, 2);
  strcpy(reinterpret_cast<char *>(p + 10), name);
#else
  Entry *e = static_cast<Entry *>(buffer);
  e->id = uint32_t(f.number);
  e->kind = 2;
  e->signature = f.signature;
  e->required = f.required;
  e->nameLength = uint16_t(strlen(name));
#if PROTOCOL == 100005
  // The limit of 37 wide characters reaches beyond Entry's 34 name bytes, to byte 96 of the
  // buffer. The longest name here, xpwArrayAnswer, takes 30 bytes with its terminator.
  MultiByteToWideChar(CP_ACP, 0, name, -1, reinterpret_cast<wchar_t *>(e->name), 37);
#else
  strcpy(e->name, name);
#endif
#endif
  return 1;
#endif
}

}  // namespace

extern "C" {

__declspec(dllexport) int ProbeTerminations() { return Terminations; }

#if PROTOCOL == 1
__declspec(dllexport) int32_t __cdecl QORExtender(HWND, HINSTANCE, uint32_t iface, int32_t op, void *answer,
                                                  Services *s, uint32_t *data, void *v1, void *v2, void *v3,
                                                  void *v4, void *v5) {
  NoteInterface(iface);
  (void)v4;
  (void)v5;
  if (op == 98) {
    uint32_t version = *static_cast<uint32_t *>(v3);
    // Here v2 is not a pointer but the index itself, so index 0 arrives as null. v1 is the buffer
    // for the entry.
    return version == 1003 ? Enumerate(uint32_t(reinterpret_cast<uintptr_t>(v2)), v1) : -1;
  }
  if (op == 99) {
    ++Terminations;
    return 0;
  }
  auto reply = reinterpret_cast<Answer1>(answer);
  const char *a = v1 ? static_cast<const char *>(v1) : "";
  switch (op) {
    case 1:
      snprintf(TextBuffer, sizeof TextBuffer, "text:%s", a);
      return reply(0, 0, s, 1, 0, TextBuffer);
    // Protocol 1 arguments arrive as text, so "21" is parsed and answered as 42. The fourth
    // argument of reply names the form: 0 integer, 1 text, 2 a float written as text.
    case 2: return reply(0, 0, s, 0, atoi(a) * 2, nullptr);
    case 3: return reply(0, 0, s, 2, 0, "2.5");
    case 4: return reply(atoi(a), 0, s, 1, 0, v2 ? static_cast<const char *>(v2) : "");
    case 6: return reply(0, 0, s, 0, int32_t(++*data), nullptr);
  }
  return reply(0, 0, s, 0, 0, nullptr);
}
#else

#if PROTOCOL == 100005
__declspec(dllexport) int32_t __cdecl QORExtenderQueryW(uint32_t op, void *buffer, uint32_t size) {
  if (op == 1) {
    if (size) wcscpy(static_cast<wchar_t *>(buffer), L"wide test extender");
    return 7;
  }
  // The wide form is built as 100005 but reports protocol 5. The W in the export names sets it
  // apart.
  return 5;
}
#define ENTRY_NAME QORExtender2W
#else
__declspec(dllexport) int32_t __cdecl QORExtenderQuery(uint32_t op, void *buffer, uint32_t size) {
  if (op == 1) {
    if (size) strcpy(static_cast<char *>(buffer), "test extender");
    return 7;
  }
  return PROTOCOL;
}
#define ENTRY_NAME QORExtender2
#endif

__declspec(dllexport) int32_t __cdecl ENTRY_NAME(HWND, HINSTANCE, uint32_t iface, int32_t op, void *answer,
                                                 Services *s, uint32_t *data, void *block, uint32_t count, void *) {
  NoteInterface(iface);
  // Checked before any operation, because the functions below reach the callbacks through fixed
  // offsets in this struct.
  if (!s || s->version != 1010 || s->size != 128) return -1;
  if (op == -1) {
#ifdef PROBE_FAIL_INIT
#if PROTOCOL == 100005
    wcscpy(static_cast<wchar_t *>(block), L"probe refuses");
#else
    strcpy(static_cast<char *>(block), "probe refuses");
#endif
    return -1;
#else
    return count == 256 ? 0 : -1;
#endif
  }
  // For this operation count carries the index to list and block receives the entry. For function
  // calls the same two hold the argument count and the arguments.
  if (op == -2) return Enumerate(count, block);
  if (op == -3) {
    ++Terminations;
    return 0;
  }
#if PROTOCOL == 2 || PROTOCOL == 3
  // The cast must match the protocol: arguments are 24 bytes apart as records and 56 as cells, so
  // the wrong one would misread everything after the first.
  return Call2(op, answer, s, data, static_cast<ArgRecord *>(block), count);
#else
  return Call4(op, answer, s, data, static_cast<Cell *>(block), count);
#endif
}
#endif
}
