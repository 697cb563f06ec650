// Search, count, replace and wildcard builtins through both workers, and the wildcard matcher.
#include "builtins/data/wildcards.h"
#include "tests/unit/strings_test_cells.h"
#include <chrono>

namespace {

// Runs the string search builtins and the wildcard matcher over tables of cases, once with ANSI
// and once with wide text, expecting the same answers from both. The fixture's helpers reset the
// context, build the arguments as cells or heap strings, call the A or W worker that fits the
// character type and hand back a plain value to compare. Positions count from 1, and 0 stands for
// no match. Separate cases under code page 932 cover double-byte characters, where positions in
// characters and in bytes differ.
constexpr int32_t FWD = 0, BACK = 1;

class SearchStrings : public StringCells {
 protected:
  // Lays out the cells as the builtin expects them: text, substring, start and direction in 1 to
  // 4. Case matching is passed apart from the cells. Both workers have the same signature, so a
  // plain conditional can choose between them.
  template <class T>
  int32_t Index(const std::string &text, const std::string &sub, int32_t start, int32_t direction, int32_t matchCase) {
    Reset();
    Text<T>(1, text);
    Text<T>(2, sub);
    Int(3, start);
    Int(4, direction);
    return (sizeof(typename T::Ch) == 1 ? StrIndexA : StrIndexW)(c, args, matchCase);
  }
  template <class T>
  int32_t ScanFor(const std::string &text, const std::string &set, int32_t start, int32_t direction) {
    Reset();
    Text<T>(1, text);
    Text<T>(2, set);
    Int(3, start);
    Int(4, direction);
    return (sizeof(typename T::Ch) == 1 ? StrScanA : StrScanW)(c, args);
  }
  template <class T>
  std::string Replace(const std::string &text, const std::string &old, const std::string &replacement) {
    Reset();
    using Ch = typename T::Ch;
    // These workers take typed character pointers, so the branch for the other width must be
    // discarded at compile time or it would not compile.
    if constexpr (sizeof(Ch) == 1) StrReplaceA(c, &result, Heap<Ch>(text), Heap<Ch>(old), Heap<Ch>(replacement));
    else StrReplaceW(c, &result, Heap<Ch>(text), Heap<Ch>(old), Heap<Ch>(replacement));
    return Out<T>();
  }
  template <class T>
  std::string Clean(const std::string &source, const std::string &list, const std::string &replacement,
                    int32_t matchCase, int32_t mode) {
    Reset();
    using Ch = typename T::Ch;
    if constexpr (sizeof(Ch) == 1)
      StrCleanA(c, &result, Heap<Ch>(source), Heap<Ch>(list), Heap<Ch>(replacement), matchCase, mode);
    else StrCleanW(c, &result, Heap<Ch>(source), Heap<Ch>(list), Heap<Ch>(replacement), matchCase, mode);
    // Turns a failure into text so that error cases can stand in the same table as results.
    if (c->ErrorNumber) return "error " + std::to_string(c->ErrorNumber);
    return Out<T>();
  }
  template <class T>
  int32_t Count(const std::string &text, const std::string &sub, int32_t start, int32_t end, int32_t flags) {
    Reset();
    using Ch = typename T::Ch;
    if constexpr (sizeof(Ch) == 1) return StrCntA(c, Heap<Ch>(text), Heap<Ch>(sub), start, end, flags);
    else return StrCntW(c, Heap<Ch>(text), Heap<Ch>(sub), start, end, flags);
  }
  // StrIndexWild, StrLenWild and StrSubWild of the same arguments, as "index len sub".
  template <class T>
  std::string Wild(const std::string &text, const std::string &pattern, int32_t start) {
    // One reset serves all three calls, since they share the same two heap strings. With no match
    // the answer is "0 0 ", with the trailing space before an empty text.
    Reset();
    using Ch = typename T::Ch;
    const Ch *s = Heap<Ch>(text), *p = Heap<Ch>(pattern);
    int32_t index, length;
    if constexpr (sizeof(Ch) == 1) {
      index = StrIndexWildA(c, s, p, start);
      length = StrLenWildA(c, s, p, start);
      StrSubWildA(c, &result, s, p, start);
    } else {
      index = StrIndexWildW(c, s, p, start);
      length = StrLenWildW(c, s, p, start);
      StrSubWildW(c, &result, s, p, start);
    }
    return std::to_string(index) + " " + std::to_string(length) + " " + Out<T>();
  }
};

TEST_F(SearchStrings, IndexForwardAndBackward) {
  // Start 0 means the first character going forward and the end of the text going backward. A
  // backward match must lie wholly within the first start characters: in "abcabc" the "bc" at 2 is
  // found from 3 but not from 2. An empty substring answers the start position, or the length for
  // a backward search from 0, but an empty text always gives 0. Starts that are negative or past
  // the end find nothing.
  struct {
    const char *text, *sub;
    int32_t start, direction, matchCase, expect;
  } cases[] = {
      {"abcabc", "bc", 0, FWD, 1, 2},  {"abcabc", "bc", 0, BACK, 1, 5}, {"abcabc", "bc", 4, BACK, 1, 2},
      {"abc", "", 2, FWD, 1, 2},       {"", "a", 0, FWD, 1, 0},         {"", "", 0, FWD, 1, 0},
      {"ABC", "bc", 1, FWD, 0, 2},     {"ABC", "bc", 1, FWD, 1, 0},     {"abcabc", "bc", 3, FWD, 1, 5},
      {"abcabc", "bc", 6, FWD, 1, 0},  {"abcabc", "bc", 7, FWD, 1, 0},  {"abcabc", "bc", -1, FWD, 1, 0},
      {"abcabc", "bc", 2, BACK, 1, 0}, {"abcabc", "bc", 3, BACK, 1, 2}, {"abcabc", "abc", 6, BACK, 1, 4},
      {"abc", "abcd", 0, FWD, 1, 0},   {"aaa", "aa", 0, BACK, 1, 2},    {"abc", "", 0, BACK, 1, 3},
      {"xAbC", "aBc", 0, BACK, 0, 2},
  };
  for (auto &k : cases) {
    std::string what = std::string(k.text) + "/" + k.sub + " " + std::to_string(k.start) + " " +
                       std::to_string(k.direction) + " " + std::to_string(k.matchCase);
    EXPECT_EQ(Index<AnsiText>(k.text, k.sub, k.start, k.direction, k.matchCase), k.expect) << what;
    EXPECT_EQ(Index<WideText>(k.text, k.sub, k.start, k.direction, k.matchCase), k.expect) << what;
  }
}

TEST_F(SearchStrings, IndexCountsDoubleByteCharacters) {
  // In code page 932 the byte 0x95 leads a two-byte character whose trail byte may be 0x5C, the
  // same value as a backslash.
  SetAnsiStepCodePage(932);
  // a 表 \ b: the backslash inside 表 is no match, the real one is character 3.
  std::string s = std::string("a") + "\x95\x5c" + "\\b";
  EXPECT_EQ(Index<AnsiText>(s, "\\", 0, FWD, 1), 3);
  EXPECT_EQ(Index<AnsiText>(s, "b", 0, FWD, 1), 4);
  // The character sits in bytes 2 and 3, and the answer is its character position even when the
  // search runs backward and ignores case.
  EXPECT_EQ(Index<AnsiText>(s, "\x95\x5c", 0, BACK, 0), 2);
  EXPECT_EQ(Index<AnsiText>(s, "\x95\x5d", 0, FWD, 1), 0) << "the trail bytes differ";
  EXPECT_EQ(ScanFor<AnsiText>(s, "\\", 0, FWD), 3);
}

TEST_F(SearchStrings, Scan) {
  // Finds the first character that belongs to the set, looking from start in the given direction.
  // In "a,b;c" the separators are at 2 and 4, so a scan from 3 gives 4 forward and 2 backward. An
  // empty set answers the start position, and case always matters, so "b" is not found in "aBc".
  struct {
    const char *text, *set;
    int32_t start, direction, expect;
  } cases[] = {
      {"a,b;c", ",;", 0, BACK, 4}, {"a,b;c", ",;", 0, FWD, 2}, {"a,b;c", ",;", 3, FWD, 4},
      {"a,b;c", ",;", 3, BACK, 2}, {"a,b;c", "", 3, FWD, 3},   {"a,b;c", "x", 0, FWD, 0},
      {"", ",", 0, FWD, 0},        {"a,b;c", ",", 6, FWD, 0},  {"aBc", "b", 0, FWD, 0},
      {"a,b", ",", -2, BACK, 0},
  };
  for (auto &k : cases) {
    std::string what = std::string(k.text) + "/" + k.set + " " + std::to_string(k.start) + " " +
                       std::to_string(k.direction);
    EXPECT_EQ(ScanFor<AnsiText>(k.text, k.set, k.start, k.direction), k.expect) << what;
    EXPECT_EQ(ScanFor<WideText>(k.text, k.set, k.start, k.direction), k.expect) << what;
  }
}

TEST_F(SearchStrings, Replace) {
  // Matches are taken from left to right without overlap, which is why "aaa" with "aa" to "b"
  // gives "ba" and not "ab". An empty search text changes nothing, and case has to match.
  struct {
    const char *text, *old, *replacement, *expect;
  } cases[] = {
      {"aaaa", "aa", "b", "bb"},   {"abc", "", "x", "abc"}, {"", "a", "x", ""},      {"abcabc", "b", "", "acac"},
      {"abc", "abc", "", ""},      {"aaa", "aa", "b", "ba"}, {"Abc", "a", "x", "Abc"}, {"abc", "c", "xyz", "abxyz"},
  };
  for (auto &k : cases) {
    EXPECT_EQ(Replace<AnsiText>(k.text, k.old, k.replacement), k.expect) << k.text << "/" << k.old;
    EXPECT_EQ(Replace<WideText>(k.text, k.old, k.replacement), k.expect) << k.text << "/" << k.old;
  }
  SetAnsiStepCodePage(932);
  std::string s = std::string("\x95\x5c") + "\\";
  EXPECT_EQ(Replace<AnsiText>(s, "\\", "/"), "\x95\x5c/") << "no match begins on a trail byte";
}

// Long texts: occurrences across the sixteen-byte blocks the search reads, overlapping candidates,
// more occurrences than the stack keeps, and pieces up to and past the end of the result and of
// the vector the copy moves them in.
TEST_F(SearchStrings, ReplaceLongTexts) {
  // A simple reference to compare with. It goes on after the inserted text, so replacing "a" by
  // "a" ends, and a match formed across a removal is not taken: "aabb" without "ab" stays "ab".
  auto expected = [](std::string text, const std::string &old, const std::string &replacement) {
    for (size_t at = 0; (at = text.find(old, at)) != std::string::npos; at += replacement.size())
      text.replace(at, old.size(), replacement);
    return text;
  };
  uint32_t seed = 12345;
  auto random = [&](uint32_t n) {
    seed = seed * 1103515245u + 12345u;
    // Uses the upper bits because the low bits of such a generator repeat after short periods.
    return (seed >> 16) % n;
  };
  // The texts hold only a, b and c, so the long entry ending in x never matches; it makes the
  // search begin on promising candidates and give them up late.
  const std::string olds[] = {"a", "ab", "aa", "aba", "abc", "abca", "abcabcabcabcabcabcx", "bb"};
  // Replacements up to and past a vector's size in either width.
  const std::string replacements[] = {"", "x", "xyz", "a", "01234567", "012345678", "0123456789ABCDEF",
                                      std::string(40, 'r')};
  for (int round = 0; round < 60; ++round) {
    std::string text;
    const size_t n = random(700);
    for (size_t i = 0; i < n; ++i) text += char('a' + random(3));
    // Every third text is one run of a, up to 699 long, which gives the most matches for "a" and
    // overlapping candidates for "aa" and "aba".
    if (round % 3 == 0) text = std::string(n, 'a') + "b";
    for (const std::string &old : olds)
      for (const std::string &replacement : replacements) {
        std::string what = text + " / " + old + " / " + replacement;
        EXPECT_EQ(Replace<AnsiText>(text, old, replacement), expected(text, old, replacement)) << what;
        EXPECT_EQ(Replace<WideText>(text, old, replacement), expected(text, old, replacement)) << what;
      }
  }
}

TEST_F(SearchStrings, Clean) {
  // Mode 1 replaces the characters that are in the list, mode 2 those that are not, so an empty
  // list changes nothing in mode 1 and everything in mode 2. The case flag is checked before the
  // mode: -1 with mode 9 reports 1616, not 1617. The replacement may be longer than the character
  // it stands for.
  struct {
    const char *source, *list, *replacement;
    int32_t matchCase, mode;
    const char *expect;
  } cases[] = {
      {"a1b2", "0123456789", "", 1, 1, "ab"}, {"a1b2", "0123456789", "", 1, 2, "12"},
      {"a1b2", "0123456789", "", 2, 1, "error 1616"}, {"a1b2", "0123456789", "", 1, 3, "error 1617"},
      {"a1b2", "0123456789", "", -1, 9, "error 1616"}, {"aAbB", "ab", "-", 0, 1, "----"},
      {"aAbB", "ab", "-", 1, 1, "-A-B"},             {"abc", "", "x", 1, 1, "abc"},
      {"abc", "", "x", 1, 2, "xxx"},                 {"a.b", ".", "<>", 1, 1, "a<>b"},
  };
  for (auto &k : cases) {
    std::string what = std::string(k.source) + " " + std::to_string(k.matchCase) + " " + std::to_string(k.mode);
    EXPECT_EQ(Clean<AnsiText>(k.source, k.list, k.replacement, k.matchCase, k.mode), k.expect) << what;
    EXPECT_EQ(Clean<WideText>(k.source, k.list, k.replacement, k.matchCase, k.mode), k.expect) << what;
  }
}

TEST_F(SearchStrings, Count) {
  // Start and end may come in either order, so 3 and 1 cover both matches in "abab". They limit
  // where a match begins, not where it ends: 3 and 3 still count the "ab" at 3 to 4. Positions
  // outside the text give 1734 for the start and 1735 for the end, but an empty text or substring
  // answers 0 before the range is looked at.
  struct {
    const char *text, *sub;
    int32_t start, end, flags, expect;
    uint16_t error;
  } cases[] = {
      {"aaaa", "aa", 1, -1, 1, 2, 0},  {"abAB", "ab", 0, -1, 0, 2, 0},  {"abAB", "ab", 0, -1, 1, 1, 0},
      {"abc", "b", 4, 1, 1, 0, 1734}, {"abc", "b", 1, 4, 1, 0, 1735},  {"abc", "b", -2, 1, 1, 0, 1734},
      {"", "a", 9, 9, 1, 0, 0},       {"abc", "", 9, 9, 1, 0, 0},      {"abab", "ab", 3, 1, 1, 2, 0},
      {"abab", "ab", 3, 3, 1, 1, 0},  {"abab", "ab", 2, 2, 1, 0, 0},   {"xabab", "ab", -1, 0, 1, 2, 0},
  };
  for (auto &k : cases) {
    std::string what = std::string(k.text) + "/" + k.sub + " " + std::to_string(k.start) + " " +
                       std::to_string(k.end) + " " + std::to_string(k.flags);
    EXPECT_EQ(Count<AnsiText>(k.text, k.sub, k.start, k.end, k.flags), k.expect) << what;
    EXPECT_EQ(c->ErrorNumber, k.error) << what;
    EXPECT_EQ(Count<WideText>(k.text, k.sub, k.start, k.end, k.flags), k.expect) << what;
    EXPECT_EQ(c->ErrorNumber, k.error) << what;
  }
  SetAnsiStepCodePage(932);
  // Both 0x5C bytes count, including the trail byte that StrIndex skips in the same code page.
  EXPECT_EQ(Count<AnsiText>("\x95\x5c\\", "\\", 0, -1, 1), 2) << "the ANSI count goes by bytes";
}

TEST_F(SearchStrings, WildcardBuiltins) {
  // StrIndexWild searches onward from start, while the other two match only at start itself: in
  // "xxabcd" from 0 the index is 3 but the length is 0. A star before more pattern stops at the
  // first fit, so "a*d" takes 4 characters of "abcdad", while a star at the end takes the rest. If
  // the first fit fails later, the next is tried: in "abcbxd" the b at 2 is given up for the b at
  // 4.
  struct {
    const char *text, *pattern;
    int32_t start;
    const char *expect;  // index, length, matched text
  } cases[] = {
      {"abcdef", "a*d", 1, "1 4 abcd"},
      {"abcdef", "b*", 2, "2 5 bcdef"},
      {"abc", "x*", 1, "0 0 "},
      {"xxabcd", "a?c", 0, "3 0 "},
      {"xxabcd", "a?c", 3, "3 3 abc"},
      {"abcdad", "a*d", 1, "1 4 abcd"},
      {"ABCDEF", "b?D", 2, "2 3 BCD"},
      {"abc", "", 2, "2 0 "},
      {"", "a", 0, "0 0 "},
      {"abc", "a", 4, "0 0 "},
      {"abc", "a", -1, "0 0 "},
      {"abc", "*", 0, "1 3 abc"},
      {"abc", "abcd", 1, "0 0 "},
      {"abc", "abc*", 1, "1 3 abc"},
      {"abcbd", "*b?d", 1, "0 0 "},
      {"abcbxd", "*b?d", 1, "1 6 abcbxd"},
      {"xab", "*?b", 1, "1 3 xab"},
      {"aXbXc", "?x", 0, "1 2 aX"},
  };
  for (auto &k : cases) {
    std::string what = std::string(k.text) + "/" + k.pattern + " " + std::to_string(k.start);
    EXPECT_EQ(Wild<AnsiText>(k.text, k.pattern, k.start), k.expect) << what;
    EXPECT_EQ(Wild<WideText>(k.text, k.pattern, k.start), k.expect) << what;
  }
}

TEST_F(SearchStrings, WildcardsStepByCharacters) {
  SetAnsiStepCodePage(932);
  std::string s = std::string("\x93\xfa\x96\x7b") + "x";
  // The match is one double-byte character and x, so it starts at character 2 and is 2 + 1 = 3
  // bytes long.
  EXPECT_EQ(Wild<AnsiText>(s, "?x", 2), "2 3 \x96\x7bx") << "position in characters, length in bytes";
  EXPECT_EQ(Wild<AnsiText>(s, "\x93\xfa?", 1), "1 4 \x93\xfa\x96\x7b");
  // The lead byte agrees but the trail byte does not, and half a character is no match.
  EXPECT_EQ(Wild<AnsiText>(s, "\x93\xfb*", 1), "0 0 ");
}

// The matcher as item lists and file masks use it: the whole text matches when the answer is the
// text's length.
TEST(WildMatch, WholeAndFirstMatches) {
  // Both matchers start at the first character and answer the length of text they cover, but
  // WildMatch prefers the longest match and WildMatchFirst the shortest: "*a" on "banana" gives 6
  // and 2. The pattern may end before the text does, as "a?" covers 2 of "abc". The dot is an
  // ordinary character, so "*.*" does not match "readme".
  struct {
    const char *text, *pattern;
    int32_t match, first;
  } cases[] = {
      {"banana", "*a", 6, 2},          {"banana.txt", "*a.txt", 10, 10}, {"a.txt.txt", "*.txt", 9, 5},
      {"abcbxd", "*b?d", 6, 6},        {"abc", "ABC", 3, 3},             {"abc", "a?", 2, 2},
      {"abc", "*", 3, 3},              {"abc", "", 0, 0},                {"", "*", 0, 0},
      {"abc", "abcd", 0, 0},           {"abc", "x*", 0, 0},              {"mississippi", "m*iss*ppi", 11, 11},
      {"mississippi", "*sip*", 11, 11}, {"abab", "a*b", 4, 2},           {"axxbyyc", "a*b*c", 7, 7},
      {"readme", "*.*", 0, 0},         {"ab", "a**b", 2, 2},             {"abc", "??", 2, 2},
  };
  for (auto &k : cases) {
    EXPECT_EQ(WildMatchA(nullptr, k.text, k.pattern), k.match) << k.text << " / " << k.pattern;
    EXPECT_EQ(WildMatchFirstA(k.text, k.pattern), k.first) << k.text << " / " << k.pattern;
    // Widening byte by byte is enough because the table holds only ASCII.
    std::wstring text(k.text, k.text + strlen(k.text)), pattern(k.pattern, k.pattern + strlen(k.pattern));
    EXPECT_EQ(WildMatchW(nullptr, text.c_str(), pattern.c_str()), k.match) << k.text << " / " << k.pattern;
    EXPECT_EQ(WildMatchFirstW(text.c_str(), pattern.c_str()), k.first) << k.text << " / " << k.pattern;
  }
  EXPECT_EQ(WildMatchW(nullptr, L"\xc9t\xe9", L"\xe9T?"), 3) << "case ignored beyond ASCII";
  EXPECT_EQ(WildMatchA(nullptr, nullptr, "*"), 0);
}

// The text has no b, so a matcher that retried every star at every position would go through a
// vast number of combinations before giving up. The second pattern run adds the b and must cover
// the whole text, 20001 characters.
TEST(WildMatch, ManyStarsStayFast) {
  std::string text(20000, 'a');
  // A steady clock is not affected by changes to the system time during the run.
  auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(WildMatchA(nullptr, text.c_str(), "*a*a*a*a*a*a*a*a*b"), 0);
  EXPECT_EQ(WildMatchA(nullptr, (text + "b").c_str(), "*a*a*a*a*a*a*a*a*b"), int32_t(text.size() + 1));
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  EXPECT_LT(seconds, 2.0);
}

}  // namespace
