#include "engine/keywords.h"
#include "engine/trace_calls.h"
#include "builtins/data/arrays.h"
#include "engine/error_report.h"
#include "engine/user_functions.h"
#include "engine/variables.h"
#include "engine/process_state.h"
#include <cstdio>
#include <cstring>

namespace {

// ---- The static table, built from the sorted list at compile time ----

constexpr size_t Length(const char *s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

constexpr int CodeCount(const char *codes) {
  int n = 0;
  for (size_t i = 0; codes[i]; ++i)
    if (codes[i] != ' ' && (i == 0 || codes[i - 1] == ' ')) ++n;
  return n;
}

constexpr uint64_t Signature(const char *codes) {
  uint64_t sig = 0;
  int shift = 0;
  for (size_t i = 0; codes[i];) {
    if (codes[i] == ' ') {
      ++i;
      continue;
    }
    uint64_t code = 0;
    while (codes[i] >= '0' && codes[i] <= '9') code = code * 10 + uint64_t(codes[i++] - '0');
    sig |= code << shift;
    shift += 4;
  }
  return sig;
}

constexpr bool NameLess(const char *a, const char *b) {
  for (size_t i = 0;; ++i) {
    uint8_t x = uint8_t(a[i]), y = uint8_t(b[i]);
    if (x != y) return x < y;   // the terminator makes a prefix the smaller
    if (!x) return false;
  }
}

constexpr bool SourceIsSound() {
  const auto &s = KeywordSourceList;
  if (std::size(s) != size_t(NKEYTOKENS)) return false;
  for (size_t i = 0; i < std::size(s); ++i) {
    size_t n = Length(s[i].name);
    if (n == 0 || n > sizeof(KeywordEntry::name) - 1) return false;
    if (i > 0 && !NameLess(s[i - 1].name, s[i].name)) return false;
    if (s[i].kind == KIND_CONSTANT || s[i].kind == KIND_UNUSED) continue;
    if (s[i].required == ANY_ARGUMENTS) {
      if (s[i].optional || CodeCount(s[i].codes)) return false;
    } else if (CodeCount(s[i].codes) != s[i].required + s[i].optional || s[i].required + s[i].optional > 16) {
      return false;
    }
    for (const char *c = s[i].codes; *c; ++c)
      if (*c != ' ' && (*c < '0' || *c > '9')) return false;
  }
  return true;
}
static_assert(SourceIsSound(), "keyword_list.inc: 780 sorted names, codes matching the counts");

constexpr KeywordEntry MakeEntry(size_t i) {
  const KeywordSource &s = KeywordSourceList[i];
  KeywordEntry e{};
  e.id = uint32_t(i);
  e.kind = s.kind;
  if (s.kind == KIND_CONSTANT) {
    uint32_t v = uint32_t(s.value);
    e.required = uint8_t(v);
    e.optional = uint8_t(v >> 8);
    e.reserved = uint16_t(v >> 16);
  } else {
    e.signature = Signature(s.codes);
    e.required = s.required;
    e.optional = s.optional;
  }
  size_t n = Length(s.name);
  e.nameLength = uint16_t(n);
  for (size_t k = 0; k < n; ++k) e.name[k] = s.name[k];
  return e;
}

template <size_t... I>
constexpr std::array<KeywordEntry, NKEYTOKENS> MakeTable(std::index_sequence<I...>) {
  return {MakeEntry(I)...};
}

constexpr double FLOAT_CONSTANTS[] = {
    3.141592653589793, 2.718281828459045, 0.017453292519943, 57.29577951308232, 6.6256e-34,
    6.6252e-27,        32.174,            9.80665,           1.66043e-27,       6.02252e23,
    1.38054e-23,       8.8541853e-12,     0.5772156649015339, 96487.0,          1.618033988749895,
    6.67e-11,          299792500.0,       1.256637,          206.265,           186272.0,
};
const char *const STRING_CONSTANTS[] = {"\r\n", "\t", "\r", "\n"};

// ---- Character classes of the process's ANSI code page ----

struct CharTables {
  uint8_t lower[256];
  bool alnum[256];
};

const CharTables &Chars() {
  static CharTables t;
  static bool built = false;
  if (!built) {
    for (int c = 0; c < 256; ++c) {
      char ch = char(c);
      CharLowerBuffA(&ch, 1);
      t.lower[c] = uint8_t(ch);
      t.alnum[c] = c != 0 && IsCharAlphaNumericA(char(c));
    }
    built = true;
  }
  return t;
}

inline uint8_t Lower(const CharTables &t, char c) { return t.lower[uint8_t(c)]; }
inline bool IsWordChar(const CharTables &t, char c) { return t.alnum[uint8_t(c)] || c == '_' || c == '@'; }

// ---- QuickLook ----

uint32_t g_quickLook[QUICKLOOK_SIZE];
uint32_t g_quickLookCopy[QUICKLOOK_SIZE];
bool g_quickLookBuilt = false;

void EnsureQuickLook(BDS *ctx) {
  if (g_quickLookBuilt) return;
  BuildQuickLook(ctx, KeywordTable.data(), NKEYTOKENS, g_quickLook, g_quickLookCopy);
  g_quickLookBuilt = true;
}

// ---- Index of the function names of the user-defined, extender and host tables ----

constexpr int MAX_FUNCTION_NAME = int(sizeof(KeywordEntry::name));
constexpr int HOST_FUNCTION_MAX = 999;   // ids PARENTSTART to 1998

// Hash chains over one table's names: each chain lists its records in ascending index order, so
// the first record of the right name and length is the one a scan in table order meets first.
template <int Records, int Buckets>
struct NameChains {
  uint16_t head[Buckets];    // record index + 1, 0 empty
  uint16_t next[Records];
  uint64_t lengths;          // bit L: some record's name has L bytes
  const void *source;        // the table indexed (host table)
  uint32_t count;
  uint32_t stamp;
  uint8_t valid;
  uint8_t capped;            // the host table had more records than ids
  uint8_t wordsOnly;         // every name is made of word characters only
};

struct FunctionIndex {
  NameChains<UDF_MAX, 64> udf;
  NameChains<EXTENDER_FUNCTION_MAX, 128> extender;
  NameChains<HOST_FUNCTION_MAX, 128> host;
};
static_assert(sizeof(FunctionIndex) <= sizeof(BDS::FunctionNameIndex), "grow BDS::FunctionNameIndex");
static_assert(alignof(FunctionIndex) <= 8);

FunctionIndex &IndexOf(BDS *ctx) { return *reinterpret_cast<FunctionIndex *>(ctx->FunctionNameIndex); }

// Name of a record: pointer and length, a length outside 1 to MAX_FUNCTION_NAME never matches.
struct NameRef {
  const char *text;
  int length;
};

template <class Chains, class NameOf>
void BuildChains(Chains &c, uint32_t count, NameOf nameOf) {
  const CharTables &t = Chars();
  memset(c.head, 0, sizeof c.head);
  c.lengths = 0;
  c.wordsOnly = 1;
  for (int i = int(count) - 1; i >= 0; --i) {
    NameRef n = nameOf(i);
    c.next[i] = 0;
    if (n.length < 1 || n.length > MAX_FUNCTION_NAME) continue;
    uint32_t b = NameHash(n.text, n.length) % std::size(c.head);
    c.next[i] = c.head[b];
    c.head[b] = uint16_t(i + 1);
    c.lengths |= uint64_t(1) << n.length;
    for (int k = 0; k < n.length && c.wordsOnly; ++k)
      if (!IsWordChar(t, n.text[k])) c.wordsOnly = 0;
  }
  c.count = count;
  c.valid = 1;
}

// The longest name among the records that equals the start of the lowered text (the first record
// of that name); in word mode the source character after it must not continue a word. -1: none.
template <class Chains, class NameOf>
int FindLongest(const Chains &c, NameOf nameOf, const char *lowered, int loweredLength, const char *source,
                bool wordMode, const CharTables &t) {
  int top = loweredLength, bottom = 1;
  if (wordMode && c.wordsOnly) {
    // Only a name as long as the word can match: a shorter one is followed by a word character,
    // and a longer one would have a word character where the text has none.
    int word = 0;
    while (word <= loweredLength && IsWordChar(t, source[word])) ++word;
    if (word == 0 || word > loweredLength) return -1;
    top = bottom = word;
  }
  for (int len = top; len >= bottom; --len) {
    if (!(c.lengths >> len & 1)) continue;
    if (wordMode && IsWordChar(t, source[len])) continue;
    uint32_t b = NameHash(lowered, len) % std::size(c.head);
    for (uint16_t k = c.head[b]; k; k = c.next[k - 1]) {
      NameRef n = nameOf(k - 1);
      if (n.length == len && memcmp(n.text, lowered, size_t(len)) == 0) return k - 1;
    }
  }
  return -1;
}

NameRef UdfName(BDS *ctx, int i) {
  const UdfRecord *r = static_cast<const UdfRecord *>(ctx->UdfRecords[i]);
  if (!r || r->nameLength > VARNAMESIZE) return {nullptr, 0};
  return {r->name, r->nameLength};
}

NameRef EntryName(const KeywordEntry *table, int i) { return {table[i].name, table[i].nameLength}; }

// Records of the host's table before its terminator, at most HOST_FUNCTION_MAX.
uint32_t HostCount(const KeywordEntry *table, bool &capped) {
  uint32_t n = 0;
  while (n < uint32_t(HOST_FUNCTION_MAX) && table[n].nameLength) ++n;
  capped = n == uint32_t(HOST_FUNCTION_MAX);
  return n;
}

bool HostChainsCurrent(const NameChains<HOST_FUNCTION_MAX, 128> &c, const KeywordEntry *table) {
  if (!c.valid || c.source != table) return false;
  if (c.capped) return true;
  return table[c.count].nameLength == 0 && (c.count == 0 || table[c.count - 1].nameLength != 0);
}

// Steps over the user-defined, extender and host functions; the id, or -1.
int FindFunction(BDS *ctx, bool wordMode, const CharTables &t) {
  char lowered[MAX_FUNCTION_NAME + 1];
  int n = 0;
  while (n < MAX_FUNCTION_NAME && ctx->prog[n]) {
    lowered[n] = char(Lower(t, ctx->prog[n]));
    ++n;
  }
  lowered[n] = 0;
  FunctionIndex &index = IndexOf(ctx);

  if (ctx->UdfHighestBlock >= 0 && ctx->UdfCount > 0) {
    uint32_t count = uint32_t(ctx->UdfCount > UDF_MAX ? UDF_MAX : ctx->UdfCount);
    auto name = [ctx](int i) { return UdfName(ctx, i); };
    if (!index.udf.valid || index.udf.count != count) BuildChains(index.udf, count, name);
    int i = FindLongest(index.udf, name, lowered, n, ctx->prog, wordMode, t);
    if (i >= 0) return UDFSTART + i;
  }

  if (ctx->nNextExtEntry > 0) {
    uint32_t count = uint32_t(ctx->nNextExtEntry > EXTENDER_FUNCTION_MAX ? EXTENDER_FUNCTION_MAX : ctx->nNextExtEntry);
    const KeywordEntry *rows = ExtenderRows(ctx);
    auto name = [rows](int i) { return EntryName(rows, i); };
    if (!index.extender.valid || index.extender.count != count || index.extender.stamp != ExtenderTableGeneration) {
      BuildChains(index.extender, count, name);
      index.extender.stamp = ExtenderTableGeneration;
    }
    int i = FindLongest(index.extender, name, lowered, n, ctx->prog, wordMode, t);
    if (i >= 0) return ADDONSTART + i;
  }

  const KeywordEntry *host = ctx->HostKeywordTable;
  if (wordMode && host && host[0].nameLength) {
    auto name = [host](int i) { return EntryName(host, i); };
    if (!HostChainsCurrent(index.host, host)) {
      bool capped;
      uint32_t count = HostCount(host, capped);
      BuildChains(index.host, count, name);
      index.host.source = host;
      index.host.capped = capped;
    }
    int i = FindLongest(index.host, name, lowered, n, ctx->prog, wordMode, t);
    if (i >= 0) return PARENTSTART + i;
  }
  return -1;
}

// ---- Static table ----

// A word followed by '.', or by a subscript and '.' on a variable that holds an array, starts an
// object expression.
bool IsObjectExpression(BDS *ctx, const CharTables &t) {
  const char *p = ctx->prog;
  char name[VARNAMESIZE + 2];
  int n = 0;
  while (n <= VARNAMESIZE && (t.alnum[uint8_t(p[n])] || p[n] == '_' || (n == 0 && p[n] == '@'))) {
    name[n] = char(t.lower[uint8_t(p[n])]);
    ++n;
  }
  if (n > VARNAMESIZE || p[n] == '@') return false;
  name[n] = 0;
  if (p[n] == '.') return true;
  if (p[n] != '[' || !IsSubscriptThenDot(p + n)) return false;
  int slot = FindVarSlot(ctx, name);
  if (slot < 0) return false;
  const StoredValue &v = ctx->VarTable[slot].value;
  if (v.type & TF_ARRAY) return true;
  if ((v.type & TF_VARIANT) && (v.var.vt & VT_ARRAY)) return true;
  // A variable pointer naming an array is left to the variables' pointer checks once they exist.
  return false;
}

int CompareName(const KeywordEntry &e, const char *word, int length) {
  int n = e.nameLength < length ? e.nameLength : length;
  int c = memcmp(e.name, word, size_t(n));
  if (c) return c;
  return e.nameLength - length;
}

// The static names hashed at compile time: a word is found with one hash and, as a rule, one
// comparison. The table is sorted without repeats, so the exact match is the one a binary search
// over the names of its first letter would find.
constexpr uint32_t WORD_HASH_SLOTS = 2048;   // a power of two, well above NKEYTOKENS

constexpr uint32_t WordSlot(const char *word, int length) { return NameHash(word, length) & (WORD_HASH_SLOTS - 1); }

struct WordHash {
  uint16_t slot[WORD_HASH_SLOTS];   // index + 1, 0 empty
};

constexpr WordHash MakeWordHash() {
  WordHash h{};
  for (int i = 0; i < NKEYTOKENS; ++i) {
    uint32_t b = WordSlot(KeywordSourceList[i].name, int(Length(KeywordSourceList[i].name)));
    while (h.slot[b]) b = (b + 1) & (WORD_HASH_SLOTS - 1);
    h.slot[b] = uint16_t(i + 1);
  }
  return h;
}

constexpr WordHash g_wordHash = MakeWordHash();

int FindWord(const char *word, int length) {
  for (uint32_t b = WordSlot(word, length); g_wordHash.slot[b]; b = (b + 1) & (WORD_HASH_SLOTS - 1)) {
    const int i = g_wordHash.slot[b] - 1;
    if (CompareName(KeywordTable[i], word, length) == 0) return KeywordTable[i].kind == KIND_UNUSED ? -1 : i;
  }
  return -1;
}

int FindOperator(const char *text, uint32_t first, uint32_t end, const CharTables &t) {
  int best = -1, bestLength = 0;
  for (uint32_t i = first; i < end; ++i) {
    const KeywordEntry &e = KeywordTable[i];
    if (e.kind == KIND_UNUSED || e.nameLength <= bestLength) continue;
    int k = 0;
    while (k < e.nameLength && text[k] && char(Lower(t, text[k])) == e.name[k]) ++k;
    if (k == e.nameLength) {
      best = int(i);
      bestLength = k;
    }
  }
  return best;
}

void ShowRangeBoxes(BDS *ctx, uint32_t first, uint32_t end) {
  char text[16];
  snprintf(text, sizeof text, "%u", first);
  ReportMessage(ctx, GetFocus(), text, "X'n'Y are:", MB_OK | MB_SETFOREGROUND);
  snprintf(text, sizeof text, "%u", end);
  ReportMessage(ctx, GetFocus(), text, "X'n'Y are:", MB_OK | MB_SETFOREGROUND);
}

}  // namespace

constinit std::array<KeywordEntry, NKEYTOKENS> KeywordTable = MakeTable(std::make_index_sequence<NKEYTOKENS>());

double FloatConstantValue(int32_t code) {
  uint32_t i = uint32_t(code) & 31;
  return i < std::size(FLOAT_CONSTANTS) ? FLOAT_CONSTANTS[i] : 0.0;
}

const char *StringConstantText(int32_t code) {
  uint32_t i = uint32_t(code) & 31;
  return i < std::size(STRING_CONSTANTS) ? STRING_CONSTANTS[i] : "";
}

void BuildQuickLook(BDS *ctx, const KeywordEntry *table, int count, uint32_t *index, uint32_t *copy) {
  memset(index, 0, QUICKLOOK_SIZE * sizeof *index);
  memset(copy, 0, QUICKLOOK_SIZE * sizeof *copy);
  int previous = 0;
  for (int i = 0; i < count; ++i) {
    int b = uint8_t(table[i].name[0]);
    if (b == previous) continue;
    if (b < previous) ReportMessage(ctx, GetFocus(), table[i].name, "FSOP782", MB_OK);
    if (table[i].id != uint32_t(i)) ReportMessage(ctx, GetFocus(), table[i].name, "FNP983", MB_OK);
    for (int c = previous + 1; c <= b && c < QUICKLOOK_SIZE; ++c) index[c] = copy[c] = uint32_t(i);
    previous = b;
  }
  for (int c = previous + 1; c < QUICKLOOK_SIZE; ++c) index[c] = copy[c] = uint32_t(NKEYTOKENS);
}

const uint32_t *QuickLookIndex(int copy) { return copy ? g_quickLookCopy : g_quickLook; }
bool QuickLookBuilt() { return g_quickLookBuilt; }

void InvalidateFunctionIndex(BDS *ctx) {
  g_nameMeaningGeneration.fetch_add(1, std::memory_order_relaxed);
  FunctionIndex &index = IndexOf(ctx);
  index.udf.valid = index.extender.valid = index.host.valid = 0;
}

int LookupKeyword(BDS *ctx, int wordMode) {
  EnsureQuickLook(ctx);
  if (ctx->TraceOptions & 4) [[unlikely]]
    TraceKeywordLookup(ctx);
  const CharTables &t = Chars();
  const char *prog = ctx->prog;
  if (!prog) return 0;
  if (wordMode && IsObjectExpression(ctx, t)) {
    ctx->delim_type = KeywordId("?oleobject");
    return 1;
  }
  int found = -1;
  uint8_t c = Lower(t, prog[0]);
  if (c < 128) {
    uint32_t first = g_quickLook[c], end = g_quickLook[c + 1];
    if (ctx->DebugWords[0] == 12) ShowRangeBoxes(ctx, first, end);
    if (wordMode) {
      char word[VARNAMESIZE + 1];
      int n = 0;
      while (n <= VARNAMESIZE && IsWordChar(t, prog[n])) {
        if (n < VARNAMESIZE) word[n] = char(Lower(t, prog[n]));
        ++n;
      }
      if (n <= VARNAMESIZE) {
        found = FindWord(word, n);
        if (found == KeywordId("mod") && prog[n] == '=') found = KeywordId("mod=");
      }
    } else {
      found = FindOperator(prog, first, end, t);
    }
  }
  if (found < 0) found = FindFunction(ctx, wordMode != 0, t);
  if (found < 0) return 0;
  ctx->delim_type = found;
  return 1;
}

int SetKeywordsDisabled(const char *names, char separator, bool disable) {
  if (!names || !*names || !separator) return 0;
  g_nameMeaningGeneration.fetch_add(1, std::memory_order_relaxed);
  int answer = 1;
  int from = 0;
  const char *p = names;
  while (*p) {
    while (*p == separator) ++p;
    if (!*p) break;
    const char *start = p;
    while (*p && *p != separator) ++p;
    size_t length = size_t(p - start);
    if (length > size_t(VARNAMESIZE)) {
      answer = 0;
      continue;
    }
    int i = from;
    while (i < NKEYTOKENS && !(KeywordTable[i].kind != KIND_UNUSED && KeywordTable[i].nameLength == length &&
                               memcmp(KeywordTable[i].name, start, length) == 0))
      ++i;
    if (i == NKEYTOKENS) {
      answer = 0;
      continue;
    }
    if (disable) KeywordTable[i].kind |= KIND_DISABLED;
    else KeywordTable[i].kind &= ~uint32_t(KIND_DISABLED);
    from = i + 1;
  }
  return answer;
}
