// String primitives, the basic string builtins, fixed widths, comparison, character classes and
// the Chr conversions, each through both workers where it has two.
#include "tests/unit/strings_test_cells.h"

namespace {

// 日本語 in code page 932: three double-byte characters.
const char NIHONGO[] = "\x93\xfa\x96\x7b\x8c\xea";
// 表 in code page 932: its trail byte is a backslash.
const char HYOU[] = "\x95\x5c";

using Handler = void (*)(BDS *, resultants *, resultants *);

// ---- primitives --------------------------------------------------------------------------------

TEST(StringPrimitives, CountsCharacters) {
  EXPECT_EQ(StrLenA(nullptr, ""), 0);
  EXPECT_EQ(StrLenA(nullptr, nullptr), 0);
  EXPECT_EQ(StrLenA(nullptr, "abc"), 3);
  EXPECT_EQ(StrLenW(nullptr, L"abc"), 3);
  EXPECT_EQ(StrLenW(nullptr, L"\xD83D\xDE00"), 2) << "a surrogate pair counts two";
  // The same six bytes are measured under two step code pages. 1252 has no lead bytes, so every
  // byte is a character, while 932 joins them into three pairs.
  SetAnsiStepCodePage(1252);
  EXPECT_EQ(StrLenA(nullptr, NIHONGO), 6) << "single-byte step code page";
  SetAnsiStepCodePage(932);
  EXPECT_EQ(StrLenA(nullptr, NIHONGO), 3);
  // Pairing the final lead byte with the terminator would carry the scan past the end of the text,
  // so it has to count as a character of its own.
  EXPECT_EQ(StrLenA(nullptr, "a\x93"), 2) << "a lead byte before the end stands alone";
  // The step code page is set without a context and outlives the test, so it is put back for the
  // tests that run later. The plain TEST cases do this themselves; the StringCells fixture does it
  // in TearDown.
  SetAnsiStepCodePage(CP_ACP);
}

TEST(StringPrimitives, FindCharNeverStopsOnATrailByte) {
  // The bytes are 95 5C 5C 78. The backslash at index 1 is the trail byte of the first character,
  // and the one at index 2 is a real backslash.
  std::string s = std::string(HYOU) + "\\x";
  SetAnsiStepCodePage(932);
  EXPECT_EQ(FindCharA(s.c_str(), '\\'), s.c_str() + 2);
  EXPECT_EQ(FindSubstrA(s.c_str(), "\\"), s.c_str() + 1) << "substrings are tried at every byte";
  // The only backslash in HYOU is a trail byte, so as a path it has no separator at all.
  EXPECT_EQ(LastSlashA(HYOU), nullptr);
  EXPECT_EQ(FindLastCharA(s.c_str(), '\\'), s.c_str() + 2);
  // Under 1252 the byte 95 is no lead byte, so the same search now stops at index 1.
  SetAnsiStepCodePage(1252);
  EXPECT_EQ(FindCharA(s.c_str(), '\\'), s.c_str() + 1);
  SetAnsiStepCodePage(CP_ACP);
  // Looking for the character 0 gives null, unlike strchr, which would return the address of the
  // terminator.
  EXPECT_EQ(FindCharA("abc", 0), nullptr);
  EXPECT_EQ(FindCharW(L"abc", 0), nullptr);
  EXPECT_EQ(FindCharA("", 'a'), nullptr);
  const wchar_t *w = L"abcb";
  EXPECT_EQ(FindCharW(w, L'b'), w + 1);
}

TEST(StringPrimitives, FindSubstring) {
  const char *s = "xABcab";
  // The exact search passes over "AB" at index 1 and finds "ab" at index 4. The search without
  // case lets "bC" match "Bc" at index 2.
  EXPECT_EQ(FindSubstrA(s, "ab"), s + 4);
  EXPECT_EQ(FindSubstrNcA(s, "bC"), s + 2);
  // An empty search text is never found, unlike with strstr, which returns the start of the
  // searched text.
  EXPECT_EQ(FindSubstrA(s, ""), nullptr);
  EXPECT_EQ(FindSubstrA("", "a"), nullptr);
  EXPECT_EQ(FindSubstrA(static_cast<const char *>(nullptr), "a"), nullptr);
  EXPECT_EQ(FindSubstrA("ab", "abc"), nullptr);
  const wchar_t *w = L"xABcab";
  EXPECT_EQ(FindSubstrW(w, L"ab"), w + 4);
  EXPECT_EQ(FindSubstrNcW(w, L"Ab"), w + 1);
}

TEST(StringPrimitives, LastCharactersAndSeparators) {
  const char *s = "a\x93\xfa";
  SetAnsiStepCodePage(1252);
  EXPECT_EQ(LastCharA(s), s + 2);
  SetAnsiStepCodePage(932);
  EXPECT_EQ(LastCharA(s), s + 1) << "the start of the last double-byte character";
  SetAnsiStepCodePage(CP_ACP);
  const char *empty = "";
  // An empty text gives its own start rather than null, so the result points at the terminator.
  EXPECT_EQ(LastCharA(empty), empty);
  const wchar_t *w = L"ab";
  EXPECT_EQ(LastCharW(w), w + 1);
  const char *p = "c:file";
  // A colon counts as a separator for LastPathSep but not for LastSlash. In "a\b/c:d" below, the
  // last slash is at index 3 and the last separator is the colon at index 5.
  EXPECT_EQ(LastPathSepA(p), p + 1);
  EXPECT_EQ(LastSlashA(p), nullptr);
  const char *q = "a\\b/c:d";
  EXPECT_EQ(LastSlashA(q), q + 3);
  EXPECT_EQ(LastPathSepA(q), q + 5);
  const wchar_t *qw = L"a\\b/c";
  EXPECT_EQ(LastSlashW(qw), qw + 3);
  EXPECT_EQ(LastPathSepW(L"abc"), nullptr);
  const char *b = "ab \t";
  // Tabs are blanks as well as spaces, and a text of nothing but blanks has no last non-blank,
  // hence the null.
  EXPECT_EQ(LastNonBlankA(b), b + 1);
  EXPECT_EQ(LastNonBlankA(" \t"), nullptr);
  const char *n = "x";
  // The step is taken even from the terminator, where the Windows CharNext would stay put. A
  // caller looping with it must test for the end before stepping.
  EXPECT_EQ(CharNextSafeA(n + 1), n + 2) << "past the terminator";
  EXPECT_EQ(CharNextSafeA(n), n + 1);
}

// Short copies of every length at every alignment: the bytes and nothing around them.
TEST(StringPrimitives, CopyBytesOfEveryShortLength) {
  // The sizes leave room for the largest case: skew 15 with 80 bytes reads up to source index 94
  // and writes up to target index 102.
  uint8_t source[100], target[120];
  // The factor 7 is odd, so the hundred values all differ and a shifted copy shows up. None of
  // them equals the guard value 0xEE, so a stray copied byte cannot pass for an untouched one.
  for (size_t i = 0; i < sizeof source; ++i) source[i] = uint8_t(i * 7 + 1);
  for (size_t skew = 0; skew < 16; ++skew) {
    for (size_t n = 0; n <= 80; ++n) {
      memset(target, 0xEE, sizeof target);
      CopyBytes(target + 8 + skew, source + skew, n);
      ASSERT_EQ(memcmp(target + 8 + skew, source + skew, n), 0) << n << " bytes, skew " << skew;
      for (size_t k = 0; k < sizeof target; ++k)
        if (k < 8 + skew || k >= 8 + skew + n) {
          ASSERT_EQ(target[k], 0xEE) << n << " bytes: byte " << k << " written";
        }
    }
  }
}

// Lengths of texts at every alignment, through both scans of long texts, and of texts that end
// just before a page the process may not read.
TEST(StringPrimitives, TextLengthOfEveryAlignment) {
  // The scan choice is a global shared with the rest of the program, so its starting value is kept
  // for restoring. The wide scan is switched on below only if it was on at the start; otherwise
  // both passes use the other scan.
  const bool wide = g_wideTextScan;
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize;
  char *pages = static_cast<char *>(VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  DWORD old = 0;
  // With the second page closed, any read beyond the end of the first one faults at once instead
  // of quietly returning a neighbouring byte.
  ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_NOACCESS, &old));
  std::vector<char> buffer(1200);
  for (bool scan : {false, true}) {
    g_wideTextScan = scan && wide;
    for (size_t skew = 0; skew < 64; ++skew) {
      // The lengths cluster around 16, 64, 128 and 256, on both sides of each, where a scan
      // working in blocks changes from one step to the next. The largest case, skew 63 with 1000
      // bytes and the terminator, needs 1064 of the 1200 bytes.
      for (size_t n : {0, 1, 15, 16, 17, 63, 64, 65, 127, 128, 129, 191, 200, 255, 256, 300, 1000}) {
        std::fill(buffer.begin(), buffer.end(), 'x');
        buffer[skew + n] = 0;
        ASSERT_EQ(TextLength(buffer.data() + skew), n) << n << " bytes, skew " << skew << ", wide " << g_wideTextScan;
        if (n + 1 > page) continue;
        // The terminator lands (skew & 7) bytes before the last readable byte. Skew 0 puts it on
        // that very byte, and skew 3 leaves three readable bytes behind it.
        char *text = pages + page - n - 1 - (skew & 7);
        memset(text, 'y', n);
        text[n] = 0;
        ASSERT_EQ(TextLength(text), n) << n << " bytes before the page end, wide " << g_wideTextScan;
      }
    }
  }
  g_wideTextScan = wide;
  // MEM_RELEASE demands a size of 0 and gives back the whole reservation, both pages together.
  VirtualFree(pages, 0, MEM_RELEASE);
}

// Names compared in their fields: up to and with the first one's terminator, whatever follows it,
// across the sixteen-byte blocks, and never past the fields (here the end of a readable page).
TEST(StringPrimitives, SameTextInFields) {
  // 261 is sixteen blocks of 16 bytes and 5 bytes more, so a comparison of full fields ends in a
  // tail shorter than a block.
  constexpr size_t FIELD = 261;
  auto *pages = static_cast<char *>(VirtualAlloc(nullptr, 8192, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
  ASSERT_NE(pages, nullptr);
  DWORD old = 0;
  ASSERT_TRUE(VirtualProtect(pages + 4096, 4096, PAGE_NOACCESS, &old));
  // Field a ends on the last readable byte, so running over it faults. Field b lies directly
  // before a, so running over b would read a's bytes.
  char *a = pages + 4096 - FIELD, *b = pages + 4096 - 2 * FIELD;
  auto fill = [&](char *field, const std::string &text, char after) {
    // The two fields are filled with different characters behind their terminators. Two empty
    // names are then 0 followed by 'p' and 0 followed by 'q', and still have to compare as the
    // same.
    memset(field, after, FIELD);
    // The terminator is copied only when the field has room for it. The text must not be longer
    // than FIELD, as nothing here cuts it.
    memcpy(field, text.c_str(), text.size() + (text.size() < FIELD ? 1 : 0));
  };
  struct {
    std::string x, y;
    bool same;
  } cases[] = {
      {"c:\\dir\\a.qor", "c:\\dir\\a.qor", true},  {"c:\\dir\\a.qor", "c:\\dir\\b.qor", false},
      {"", "", true},                                 {"", "x", false},
      {"x", "", false},                               {std::string(15, 'a'), std::string(15, 'a'), true},
      {std::string(16, 'a'), std::string(16, 'a'), true}, {std::string(16, 'a'), std::string(17, 'a'), false},
      {std::string(31, 'a') + "b", std::string(31, 'a') + "c", false},
      {std::string(260, 'a'), std::string(260, 'a'), true}, {std::string(260, 'a'), std::string(259, 'a'), false},
  };
  for (const auto &k : cases) {
    fill(a, k.x, 'p');
    fill(b, k.y, 'q');
    EXPECT_EQ(SameText(a, b, FIELD), k.same) << k.x.size() << " / " << k.y.size();
    // The comparison is repeated with the operands swapped, so that each parameter in turn is the
    // one lying against the closed page.
    EXPECT_EQ(SameText(b, a, FIELD), k.same) << k.y.size() << " / " << k.x.size();
  }
  VirtualFree(pages, 0, MEM_RELEASE);
}

TEST(StringPrimitives, SameCharacter) {
  EXPECT_EQ(SameCharA("a", "a"), 1);
  EXPECT_EQ(SameCharA("a", "A"), 0);
  EXPECT_EQ(SameCharNcA("a", "A"), 1);
  EXPECT_EQ(SameCharW(L"a", L"A"), 0);
  // Ignoring case reaches beyond ASCII: E9 and C9 are the small and capital form of the same
  // accented letter.
  EXPECT_EQ(SameCharNcW(L"\xe9", L"\xc9"), 1);
  SetAnsiStepCodePage(932);
  EXPECT_EQ(SameCharA("\x93\xfa", "\x93\xfb"), 0) << "trail bytes differ";
  EXPECT_EQ(SameCharA("\x93\xfa", "\x93\xfa"), 1);
  EXPECT_EQ(SameCharNcA("\x93\xfa", "a"), 0) << "only one is a double-byte character";
  EXPECT_EQ(SameCharNcA("\x93\xfa", "\x93\xfa"), 1);
  SetAnsiStepCodePage(CP_ACP);
}

TEST(StringPrimitives, ListFields) {
  struct {
    const char *list;
    // Fields count from 1, and size is the room in the buffer with the terminator included, so
    // size 3 cuts "abc" to "ab".
    int32_t field, size;
    // A field beyond the end of the list still answers 1 with an empty text, as field 7 of "a|b"
    // does. Field 0 answers 0 and empties the buffer, while size 0 answers 0 and leaves the buffer
    // untouched.
    int answer;
    const char *text;
  } cases[] = {
      {"a|bc|d", 2, 40, 1, "bc"}, {"a|b|", 3, 40, 1, ""},  {"a|b", 7, 40, 1, ""},  {"a|b", 0, 40, 0, ""},
      {"a||b", 2, 40, 1, ""},     {"abc|d", 1, 3, 1, "ab"}, {"a|b", 1, 0, 0, "?"}, {"|x", 2, 40, 1, "x"},
  };
  for (auto &k : cases) {
    // The "?" tells a buffer that was emptied from one that was never written.
    char buffer[40] = "?";
    EXPECT_EQ(GetListFieldText(nullptr, k.list, '|', k.field, buffer, k.size), k.answer) << k.list << " " << k.field;
    EXPECT_STREQ(buffer, k.text) << k.list << " " << k.field;
  }
  EXPECT_EQ(GetListFieldText(nullptr, "a", '|', 1, nullptr, 10), 0);
  char buffer[4] = "?";
  EXPECT_EQ(GetListFieldText(nullptr, nullptr, '|', 1, buffer, 4), 0);
  EXPECT_STREQ(buffer, "") << "the buffer is emptied first";
}

TEST(StringPrimitives, ListFieldIntegers) {
  TestContext t;
  BDS *c = t.ctx();
  struct {
    const char *list;
    // A field that is empty, not a number or beyond the end of the list gives 0 with error 1688,
    // but field 0 gives 0 without an error. Blanks and tabs around a number are skipped, so " -5 "
    // reads as -5.
    int32_t field, value;
    uint16_t error;
  } cases[] = {
      {"10,x,30", 2, 0, 1688}, {"10,x,30", 3, 30, 0}, {"10, -5 ,30", 2, -5, 0}, {"10,,30", 2, 0, 1688},
      {"10,x,30", 9, 0, 1688}, {"10,x,30", 0, 0, 0},   {"\t7\t", 1, 7, 0},
  };
  for (auto &k : cases) {
    c->ErrorNumber = 0;
    EXPECT_EQ(GetListFieldInt(c, k.list, ',', k.field), k.value) << k.list << " " << k.field;
    EXPECT_EQ(c->ErrorNumber, k.error) << k.list << " " << k.field;
  }
  c->ErrorNumber = 0;
  EXPECT_EQ(GetListFieldInt(c, nullptr, ',', 1), 0);
  EXPECT_EQ(c->ErrorNumber, 0);
  // The text "x" would raise 1688 by itself. The error set beforehand must survive, so that the
  // first failure is the one reported.
  c->ErrorNumber = 3096;
  GetListFieldInt(c, "x", ',', 1);
  EXPECT_EQ(c->ErrorNumber, 3096) << "a pending error stays";
  c->ErrorNumber = 0;
}

TEST(StringPrimitives, CodePageOfTheContext) {
  TestContext t;
  BDS *c = t.ctx();
  c->ErrorNumber = 0;
  EXPECT_EQ(ChrGetCodePage(c, 0), 0);
  // Setting returns the previous code page: first the 0 that SetUp-free contexts start with here,
  // then 65001 when -7 replaces it.
  EXPECT_EQ(ChrSetCodePage(c, 65001), 0);
  EXPECT_EQ(ChrGetCodePage(c, 0), 65001);
  EXPECT_EQ(ChrSetCodePage(c, -7), 65001) << "any value is accepted";
  EXPECT_EQ(ChrGetCodePage(c, 0), -7);
  EXPECT_EQ(ChrGetCodePage(c, 1), int32_t(GetACP()));
  EXPECT_GT(ChrGetCodePage(c, 2), 0);
  EXPECT_EQ(c->ErrorNumber, 0);
  // Selectors 0 to 2 are answered without an error; 3 is the first one refused, with a result of
  // 0.
  EXPECT_EQ(ChrGetCodePage(c, 3), 0);
  EXPECT_EQ(c->ErrorNumber, 1809);
}

// ---- basic builtins ------------------------------------------------------------------------------

class BasicStrings : public StringCells {
 protected:
  // The builtins find their arguments from cell 1 on, so the text goes into args[1] while the
  // whole array is passed.
  template <class T>
  std::string Call(Handler h, const std::string &text) {
    Reset();
    Text<T>(1, text);
    h(c, &result, args);
    return Out<T>();
  }
  template <class T>
  std::string Sub(const std::string &text, int32_t start, int32_t length) {
    Reset();
    Text<T>(1, text);
    Int(2, start);
    Int(3, length);
    (sizeof(typename T::Ch) == 1 ? StrSubA : StrSubW)(c, &result, args);
    // Every call through this helper also checks that no error was raised, so the tables of the
    // substring tests need no error column.
    EXPECT_EQ(c->ErrorNumber, 0);
    return Out<T>();
  }
  template <class T>
  std::string Fill(const std::string &filler, int32_t length) {
    Reset();
    // Unlike the handlers in Sub, these functions take the text as a pointer whose type differs
    // between the two forms, so one conditional expression cannot choose between them.
    if constexpr (sizeof(typename T::Ch) == 1) StrFillA(c, &result, Heap<char>(filler), length);
    else StrFillW(c, &result, Heap<wchar_t>(filler), length);
    return Out<T>();
  }
  template <class T>
  std::string Trim(const std::string &text, int32_t flags) {
    Reset();
    if constexpr (sizeof(typename T::Ch) == 1) StrTrimA(c, Heap<char>(text), flags, &result);
    else StrTrimW(c, Heap<wchar_t>(text), flags, &result);
    return Out<T>();
  }
};

TEST_F(BasicStrings, LengthAndCase) {
  EXPECT_EQ(StrLenA(c, Heap<char>("abc")), 3);
  EXPECT_EQ(StrLenW(c, Heap<wchar_t>("abcd")), 4);
  EXPECT_EQ(Call<AnsiText>(StrLowerA, "AbC1"), "abc1");
  EXPECT_EQ(Call<WideText>(StrLowerW, "AbC1"), "abc1");
  EXPECT_EQ(Call<AnsiText>(StrUpperA, "AbC1"), "ABC1");
  EXPECT_EQ(Call<WideText>(StrUpperW, "AbC1"), "ABC1");
  EXPECT_EQ(Call<AnsiText>(StrUpperA, ""), "");
  EXPECT_EQ(Call<WideText>(StrLowerW, ""), "");
  Reset();
  // A cell refers to its text by the offset from HeapBase, not by address, and the type field says
  // which form it has. Both must be set for the builtin to find the text.
  args[1].wide = uint64_t(reinterpret_cast<const uint8_t *>(HeapW(L"\xc9T\xc9")) - c->HeapBase);
  args[1].type = TF_WIDE;
  StrLowerW(c, &result, args);
  EXPECT_EQ(OutW(), L"\xe9t\xe9");
}

TEST_F(BasicStrings, SubstringNeverFails) {
  struct {
    const char *text;
    // Positions count from 1, and a length of -1 takes the rest; other negative lengths give
    // nothing. A start below 1 is not clipped to the text: -3 with length 5 gives an empty result,
    // not "a". In the case of start 2 and length 2147483647, adding the two in 32 bits would
    // overflow, and the result must still be "bcdef".
    int32_t start, length;
    const char *expect;
  } cases[] = {
      {"abcdef", 3, -1, "cdef"}, {"abcdef", 5, 10, "ef"}, {"abcdef", 0, 2, ""},  {"abcdef", 7, 1, ""},
      {"abcdef", 2, -5, ""},     {"abcdef", 2, 3, "bcd"}, {"abcdef", 6, 1, "f"}, {"abcdef", 1, 0, ""},
      {"abcdef", -3, 5, ""},     {"", 1, 1, ""},          {"abcdef", 1, -1, "abcdef"},
      {"abcdef", 2, 2147483647, "bcdef"}, {"abcdef", -2147483647 - 1, 2147483647, ""},
  };
  for (auto &k : cases) {
    EXPECT_EQ(Sub<AnsiText>(k.text, k.start, k.length), k.expect) << k.text << " " << k.start << " " << k.length;
    EXPECT_EQ(Sub<WideText>(k.text, k.start, k.length), k.expect) << k.text << " " << k.start << " " << k.length;
  }
}

TEST_F(BasicStrings, SubstringCountsDoubleByteCharacters) {
  SetAnsiStepCodePage(932);
  std::string s = std::string("a") + NIHONGO + "b";
  // Characters 2 and 3 are the first two pairs, so a length of 2 returns four bytes.
  EXPECT_EQ(Sub<AnsiText>(s, 2, 2), "\x93\xfa\x96\x7b");
  // The literal is split because "b" is a hex digit and would otherwise be read as part of the
  // escape before it.
  EXPECT_EQ(Sub<AnsiText>(s, 4, -1), "\x8c\xea" "b");
  EXPECT_EQ(Sub<AnsiText>(s, 6, 1), "");
}

TEST_F(BasicStrings, InsertAndOverlay) {
  struct {
    bool overlay;
    // The pad fills both the gap before the text and the shortage behind it, starting afresh each
    // time. For "a", "X", pad "12", start 4 and length 5, the gap takes "12", and X is then filled
    // up with "1212", giving "a12X1212". An empty pad stands for a blank.
    const wchar_t *base, *text, *pad;
    // Start -1 appends to the base; 0 and anything below -1 give error 1826, and a negative length
    // gives 1827. The length is the width the text is cut or padded to: "WXYZ" with length 2
    // inserts only "WX".
    int32_t start, length;
    // Overlaying replaces characters instead of moving them along, but may lengthen the base:
    // start 5 and length 4 on "abcdef" keep "abcd" and add "XY--".
    const wchar_t *expect;
    uint16_t error;
  } cases[] = {
      {false, L"abc", L"XY", L"*", 6, 2, L"abc**XY", 0},
      {false, L"abc", L"XY", L"", -1, 4, L"abcXY  ", 0},
      {false, L"abc", L"XY", L" ", 0, 2, L"", 1826},
      {false, L"abc", L"XY", L" ", -2, 2, L"", 1826},
      {false, L"abc", L"XY", L" ", 2, -1, L"", 1827},
      {false, L"abcdef", L"XY", L" ", 2, 2, L"aXYbcdef", 0},
      {false, L"abc", L"WXYZ", L" ", 1, 2, L"WXabc", 0},
      {false, L"a", L"X", L"12", 4, 5, L"a12X1212", 0},
      {false, L"", L"", L" ", 1, 0, L"", 0},
      {true, L"abcdef", L"XY", L" ", 2, 2, L"aXYdef", 0},
      {true, L"ab", L"XY", L".", 4, 2, L"ab.XY", 0},
      {true, L"abcdef", L"XY", L"-", 5, 4, L"abcdXY--", 0},
      {true, L"abcdef", L"XY", L" ", 1, 0, L"abcdef", 0},
      {true, L"abc", L"XY", L" ", -1, 2, L"abcXY", 0},
      {true, L"abc", L"XY", L" ", 0, 2, L"", 1826},
  };
  for (auto &k : cases) {
    Reset();
    auto h = k.overlay ? StrOverlay : StrInsert;
    h(c, &result, HeapW(k.base), HeapW(k.text), HeapW(k.pad), k.start, k.length);
    EXPECT_EQ(c->ErrorNumber, k.error) << k.base << " " << k.start;
    if (!k.error) {
      EXPECT_EQ(OutW(), k.expect) << k.base << " " << k.start;
    }
    else EXPECT_EQ(result.type, TF_INT);
  }
  Reset();
  StrInsert(c, &result, HeapW(L"ab"), HeapW(L"c"), nullptr, 3, 1);
  EXPECT_EQ(OutW(), L"abc") << "a missing pad is a blank";
}

TEST_F(BasicStrings, Fill) {
  struct {
    const char *filler;
    // The length is that of the result: the filler is repeated and cut, so "abc" at 7 gives
    // "abcabca". An empty filler counts as a blank, and a length of 0 or less gives an empty text.
    int32_t length;
    const char *expect;
  } cases[] = {
      {"abc", 7, "abcabca"}, {"", 3, "   "}, {"ab", 0, ""}, {"ab", -4, ""}, {"x", 1, "x"}, {"abc", 2, "ab"},
  };
  for (auto &k : cases) {
    EXPECT_EQ(Fill<AnsiText>(k.filler, k.length), k.expect) << k.filler << " " << k.length;
    EXPECT_EQ(Fill<WideText>(k.filler, k.length), k.expect) << k.filler << " " << k.length;
  }
  SetAnsiStepCodePage(932);
  // Three characters take five bytes here: a pair, "a", and the pair again from the start of the
  // filler.
  EXPECT_EQ(Fill<AnsiText>("\x93\xfa" "a", 3), "\x93\xfa" "a\x93\xfa") << "characters, never split";
  EXPECT_EQ(Fill<AnsiText>("\x93\xfa", 1), "\x93\xfa");
}

TEST_F(BasicStrings, Trim) {
  struct {
    const char *text;
    // Bit 1 trims the front and bit 2 the end; with neither set, both ends are trimmed. Higher
    // bits have no effect in these cases, so 4 behaves like 0, and 5 like 1.
    int32_t flags;
    const char *expect;
  } cases[] = {
      {"  a b  ", 3, "a b"}, {"  a b  ", 1, "a b  "}, {"  a b  ", 2, "  a b"}, {"  a b  ", 0, "a b"},
      {"  a b  ", 4, "a b"}, {" \t ", 1, ""},        {"", 3, ""},             {"\tx\t", 3, "x"},
      {"x", 2, "x"},         {"  a b  ", 5, "a b  "},
  };
  for (auto &k : cases) {
    EXPECT_EQ(Trim<AnsiText>(k.text, k.flags), k.expect) << "[" << k.text << "] " << k.flags;
    EXPECT_EQ(Trim<WideText>(k.text, k.flags), k.expect) << "[" << k.text << "] " << k.flags;
  }
  SetAnsiStepCodePage(932);
  EXPECT_EQ(Trim<AnsiText>(std::string(" ") + HYOU + " ", 3), HYOU) << "the trail byte stays";
}

TEST(StringHeap, FullHeapGives3096) {
  TestContext t(1 << 16, 1 << 16);
  BDS *c = t.ctx();
  resultants r;
  InitValue(c, &r, CELL_TEMP, 0);
  c->ErrorNumber = 0;
  // The fill asks for 1,048,576 characters while the context was made with sizes of 65,536, so the
  // allocation cannot succeed.
  StrFillA(c, &r, "ab", 1 << 20);
  EXPECT_EQ(c->ErrorNumber, 3096);
  EXPECT_EQ(r.type, TF_INT);
  // Without this reset the error of the first call would still be standing, and the check after
  // the second would pass whatever that call did.
  c->ErrorNumber = 0;
  StrFillW(c, &r, L"ab", 1 << 20);
  EXPECT_EQ(c->ErrorNumber, 3096);
  c->ErrorNumber = 0;
}

// ---- fixed widths ------------------------------------------------------------------------------

class FixedStrings : public StringCells {
 protected:
  template <class T>
  std::string Fix(Handler h, const std::string &base, const std::string &pad, int32_t length) {
    Reset();
    Text<T>(1, base);
    Text<T>(2, pad);
    Int(3, length);
    h(c, &result, args);
    // An error is returned as text, so a table can hold results and expected errors in the same
    // column.
    if (c->ErrorNumber) return "error " + std::to_string(c->ErrorNumber);
    return Out<T>();
  }
};

TEST_F(FixedStrings, WidthsInCharacters) {
  struct {
    // The left forms work at the front for both jobs: they pad before the base and cut its
    // beginning, so "abcdef" at 3 keeps "def". The padding still begins with the pad's first
    // character, as in "12312ab".
    bool left;
    const char *base, *pad;
    int32_t length;
    const char *expect;
  } cases[] = {
      {false, "abc", "*", 6, "abc***"},   {false, "abcdef", "*", 3, "abc"}, {false, "ab", "123", 7, "ab12312"},
      {false, "abc", "", 5, "abc  "},     {false, "abc", "*", 0, ""},       {false, "abc", "*", -1, "error 1571"},
      {false, "abc", "*", 3, "abc"},      {false, "", "xy", 3, "xyx"},      {true, "abc", "*", 6, "***abc"},
      {true, "abcdef", "*", 3, "def"},    {true, "ab", "123", 7, "12312ab"}, {true, "abc", "", 4, " abc"},
      {true, "abc", "*", 0, ""},          {true, "abc", "*", -5, "error 1571"},
  };
  for (auto &k : cases) {
    Handler a = k.left ? StrFixLeftA : StrFixA, w = k.left ? StrFixLeftW : StrFixW;
    EXPECT_EQ(Fix<AnsiText>(a, k.base, k.pad, k.length), k.expect) << k.base << " " << k.length << " " << k.left;
    EXPECT_EQ(Fix<WideText>(w, k.base, k.pad, k.length), k.expect) << k.base << " " << k.length << " " << k.left;
  }
}

TEST_F(FixedStrings, WidthsInBytes) {
  struct {
    bool left;
    const char *base, *pad;
    int32_t length;
    // The length is in bytes, and a UTF-16 unit takes two. Length 6 therefore pads the ANSI "abc"
    // to "abc***" but fits the wide one exactly, and an odd length such as 5 is an error for the
    // wide form only.
    const char *ansi, *wide;
  } cases[] = {
      {false, "abc", "*", 6, "abc***", "abc"},  {false, "abcdef", "*", 5, "abcde", "error 1571"},
      {false, "abcdef", "*", 4, "abcd", "ab"},  {false, "ab", "12", 8, "ab121212", "ab12"},
      {false, "a", "*", -2, "error 1571", "error 1571"},
      {true, "abc", "*", 6, "***abc", "abc"},   {true, "abcdef", "*", 5, "bcdef", "error 1571"},
      {true, "abcdef", "*", 4, "cdef", "ef"},   {true, "ab", "12", 8, "121212ab", "12ab"},
      {true, "a", "-", 6, "-----a", "--a"},
  };
  for (auto &k : cases) {
    Handler a = k.left ? StrFixBytesLA : StrFixBytesA, w = k.left ? StrFixBytesLW : StrFixBytesW;
    EXPECT_EQ(Fix<AnsiText>(a, k.base, k.pad, k.length), k.ansi) << k.base << " " << k.length << " " << k.left;
    EXPECT_EQ(Fix<WideText>(w, k.base, k.pad, k.length), k.wide) << k.base << " " << k.length << " " << k.left;
  }
}

TEST_F(FixedStrings, DoubleByteCharactersStayWhole) {
  SetAnsiStepCodePage(932);
  EXPECT_EQ(Fix<AnsiText>(StrFixA, NIHONGO, "*", 2), "\x93\xfa\x96\x7b");
  // The first pair uses two of the three bytes, and the one left over is not padded, so the result
  // is shorter than the width asked for.
  EXPECT_EQ(Fix<AnsiText>(StrFixBytesA, NIHONGO, "*", 3), "\x93\xfa") << "the second character does not fit";
  EXPECT_EQ(Fix<AnsiText>(StrFixLeftA, NIHONGO, "*", 1), "\x8c\xea");
  EXPECT_EQ(Fix<AnsiText>(StrFixBytesLA, NIHONGO, "*", 3), "\x8c\xea");
  EXPECT_EQ(Fix<AnsiText>(StrFixA, "a", NIHONGO, 3), "a\x93\xfa\x96\x7b");
  // Three bytes are left for padding: the first pair takes two and the next would need two more,
  // so the result has three bytes instead of four.
  EXPECT_EQ(Fix<AnsiText>(StrFixBytesA, "a", NIHONGO, 4), "a\x93\xfa") << "padding cut before a pair";
  EXPECT_EQ(Fix<AnsiText>(StrFixLeftA, "a", "\x93\xfa" "b", 3), "\x93\xfa" "ba");
}

// ---- comparison and classes -------------------------------------------------------------------

TEST(StringCompare, LocaleOrderNotCodeOrder) {
  struct {
    // By code, "B" (42) comes before "a" (61) and E9 comes after "f" (66); the expected order is
    // the opposite in both. Case only breaks ties: "a" sorts before "A", and the two are equal
    // when case is ignored.
    const wchar_t *a, *b;
    int32_t cmp, icmp;
  } cases[] = {
      {L"a", L"B", -1, -1}, {L"a", L"A", -1, 0},  {L"abc", L"abc", 0, 0}, {L"b", L"a", 1, 1},
      {L"", L"a", -1, -1},  {L"\xe9", L"f", -1, -1}, {L"a", L"\xc0", -1, -1},
  };
  for (auto &k : cases) {
    EXPECT_EQ(StrCmpW(nullptr, k.a, k.b), k.cmp) << k.a << " " << k.b;
    EXPECT_EQ(StrICmpW(nullptr, k.a, k.b), k.icmp) << k.a << " " << k.b;
    char a[8], b[8];
    // The length -1 makes the conversion include the terminator, which the ANSI comparison needs.
    WideCharToMultiByte(1252, 0, k.a, -1, a, 8, nullptr, nullptr);
    WideCharToMultiByte(1252, 0, k.b, -1, b, 8, nullptr, nullptr);
    EXPECT_EQ(StrCmpA(nullptr, a, b), k.cmp) << a << " " << b;
    EXPECT_EQ(StrICmpA(nullptr, a, b), k.icmp) << a << " " << b;
  }
  EXPECT_EQ(StrCmpW(nullptr, nullptr, L""), 0);
}

class TypeInfo : public StringCells {};

TEST_F(TypeInfo, ClassesAndNames) {
  struct {
    const wchar_t *value;
    // Flag 0 keeps the class bits shared by all characters, and flag 1 collects those of any. "A"
    // is 897 (1 + 128 + 256 + 512) and "1" is 644 (4 + 128 + 512), so "A1" gives 640 with flag 0
    // and 901 with flag 1. Flag -1 instead reads the value as a number and names its bits; bit 512
    // has no name, so 512 alone gives an empty text, while 0 gives "Undef".
    int32_t flag;
    const wchar_t *expect;
    uint16_t error;
  } cases[] = {
      {L"AB", 0, L"897", 0},
      {L"A1", 0, L"640", 0},
      {L"A1", 1, L"901", 0},
      {L"", 0, L"0", 0},
      {L"", 1, L"0", 0},
      {L"897", -1, L"Upper HexDg Alpha", 0},
      {L"0", -1, L"Undef", 0},
      {L" 514 ", -1, L"Lower", 0},
      {L"1023", -1, L"Upper Lower Digit Space Punct Cntrl Blank HexDg Alpha", 0},
      {L"512", -1, L"", 0},
      {L"x", -1, L"", 1824},
      {L"a", 2, L"", 1822},
      {L"a", -2, L"", 1822},
  };
  for (auto &k : cases) {
    Reset();
    StrTypeInfoW(c, &result, HeapW(k.value), k.flag);
    EXPECT_EQ(c->ErrorNumber, k.error) << k.value << " " << k.flag;
    if (!k.error) {
      EXPECT_EQ(OutW(), k.expect) << k.value << " " << k.flag;
    }
  }
}

// ---- Chr conversions --------------------------------------------------------------------------

class ChrConversions : public StringCells {};

TEST_F(ChrConversions, HexToText) {
  struct {
    // Digits are taken in pairs, so an odd count is an error, as is any other character, even a
    // leading blank. A pair of zeros ends the text as it is read back: "4142004344" shows only
    // "AB".
    const char *hex;
    const char *expect;
    uint16_t error;
  } cases[] = {
      {"414243", "ABC", 0}, {"", "", 0},   {"61626a6B", "abjk", 0}, {"41424", "", 1819},
      {"4G", "", 1819},     {"4142004344", "AB", 0}, {" 41", "", 1819},
  };
  for (auto &k : cases) {
    Reset();
    ChrHexToString(c, &result, Heap<char>(k.hex));
    EXPECT_EQ(c->ErrorNumber, k.error) << k.hex;
    if (!k.error) {
      EXPECT_EQ(OutA(), k.expect) << k.hex;
    }
  }
}

TEST_F(ChrConversions, HexAndUnicodeBothByteOrders) {
  struct {
    const char *hex;
    // Order 0 puts the low byte first, so "4100" is "A". Both 1 and 7 put the high byte first, so
    // "3D00D8DE" gives the units 3D00 and D8DE.
    int32_t order;
    const wchar_t *text;
    uint16_t error;
  } cases[] = {
      {"4100", 0, L"A", 0},      {"0041", 1, L"A", 0},          {"41004200", 0, L"AB", 0},
      {"e900", 0, L"\xe9", 0},   {"3D00D8DE", 7, L"\x3d00\xd8de", 0}, {"410", 0, L"", 1819},
      {"41000", 0, L"", 1819},   {"zz00", 0, L"", 1819},        {"", 0, L"", 0},
  };
  for (auto &k : cases) {
    Reset();
    ChrHexToUnicode(c, &result, Heap<char>(k.hex), k.order);
    EXPECT_EQ(c->ErrorNumber, k.error) << k.hex;
    if (k.error) continue;
    EXPECT_EQ(OutW(), k.text) << k.hex;
    Reset();
    // The same order is passed back, so the digits must return unchanged except for their case:
    // "e900" comes back as "E900".
    ChrUnicodeToHex(c, &result, HeapW(k.text), k.order);
    std::string upper = k.hex;
    for (char &ch : upper) ch = char(toupper(ch));
    EXPECT_EQ(OutA(), upper) << "read back " << k.hex;
  }
}

TEST_F(ChrConversions, TextToHex) {
  Reset();
  ChrStringToHex(c, &result, Heap<char>("a b"));
  EXPECT_EQ(OutA(), "612062");
  Reset();
  ChrStringToHex(c, &result, Heap<char>(""));
  EXPECT_EQ(OutA(), "");
  Reset();
  // FF must give exactly two digits, so the byte has to be taken as unsigned, and 0A must keep its
  // leading zero.
  ChrStringToHex(c, &result, Heap<char>("\xff\x0a"));
  EXPECT_EQ(OutA(), "FF0A") << "upper-case digits";
  Reset();
  ChrStringToUnicode(c, &result, HeapW(L"x\xe9"));
  EXPECT_EQ(OutW(), L"x\xe9");
}

TEST_F(ChrConversions, ContextCodePageDrivesTheConversion) {
  struct {
    uint32_t codePage;
    const wchar_t *text;
    const char *hex;
  } cases[] = {
      {65001, L"\xe9", "C3A9"},
      {1252, L"\xe9", "E9"},
      {932, L"\x65e5\x672c", "93FA967B"},
      {65001, L"", ""},
  };
  for (auto &k : cases) {
    ChrSetCodePage(c, int32_t(k.codePage));
    Reset();
    ChrUnicodeToString(c, &result, HeapW(k.text));
    ASSERT_EQ(result.type, TF_ANSI);
    // The address is taken before Reset, which turns the result cell back into the integer 0 and
    // loses the offset.
    const char *bytes = HeapText(c, result.ansi);
    Reset();
    ChrStringToHex(c, &result, bytes);
    EXPECT_EQ(OutA(), k.hex) << k.codePage;
  }
  // Text that came from the context's double-byte code page is walked by characters.
  ChrSetCodePage(c, 932);
  // Two settings are involved: the context's code page decides which bytes the conversion writes,
  // and the step code page decides how they are walked. If the step code page were 1252, the six
  // bytes would count as six characters.
  SetAnsiStepCodePage(932);
  Reset();
  ChrUnicodeToString(c, &result, HeapW(L"\x65e5\x672c\x8a9e"));
  EXPECT_EQ(StrLenA(c, HeapText(c, result.ansi)), 3);
  // Conversions of values follow the context's code page too.
  uint64_t wide = HeapWideFromAnsi(c, NIHONGO);
  EXPECT_STREQ(HeapTextW(c, wide), L"\x65e5\x672c\x8a9e");
}

}  // namespace
