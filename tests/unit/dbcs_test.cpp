// String handlers on a system whose ANSI code page is double-byte (run in the code page 932 prefix;
// skipped elsewhere). Nothing here selects the code page: the system's own is used.
#include "tests/unit/strings_test_cells.h"
#include "builtins/data/string_primitives.h"
#include "engine/string_heap.h"

namespace {

const char NIHONGO_ABC[] = "\x93\xfa\x96\x7b\x8c\xea" "abc";  // three double-byte characters, then abc

class SystemDoubleByte : public StringCells {
 protected:
  void SetUp() override {
    if (GetACP() != 932) GTEST_SKIP() << "needs the code page 932 prefix";
    StringCells::SetUp();
  }
  std::string Bytes(resultants &r) { return r.type & TF_ANSI ? HeapText(c, r.ansi) : "<not ansi>"; }
};

TEST_F(SystemDoubleByte, LengthsCountCharacters) {
  EXPECT_EQ(StrLenA(c, NIHONGO_ABC), 6);
  EXPECT_EQ(StrLenA(c, "\x93\xfa"), 1);
}

TEST_F(SystemDoubleByte, SubstringsNeverSplitAPair) {
  struct { int32_t start, length; const char *expect; } cases[] = {
      {1, 1, "\x93\xfa"}, {2, 2, "\x96\x7b\x8c\xea"}, {3, 2, "\x8c\xea" "a"}, {4, 3, "abc"}, {7, 1, ""},
  };
  for (auto k : cases) {
    Reset();
    Text<AnsiText>(1, NIHONGO_ABC);
    Int(2, k.start);
    Int(3, k.length);
    StrSubA(c, &result, args);
    EXPECT_EQ(Bytes(result), k.expect) << k.start << "," << k.length;
  }
}

TEST_F(SystemDoubleByte, FixedWidthsCountCharacters) {
  Reset();
  Text<AnsiText>(1, NIHONGO_ABC);
  Text<AnsiText>(2, "*");
  Int(3, 2);
  StrFixA(c, &result, args);
  EXPECT_EQ(Bytes(result), "\x93\xfa\x96\x7b");
  Reset();
  Text<AnsiText>(1, "\x93\xfa");
  Text<AnsiText>(2, "*");
  Int(3, 3);
  StrFixA(c, &result, args);
  EXPECT_EQ(Bytes(result), "\x93\xfa**");
}

TEST_F(SystemDoubleByte, ConversionsUseTheSystemCodePage) {
  uint64_t a = HeapAnsiFromWide(c, L"\u65e5\u672c\u8a9e");
  ASSERT_NE(a, 0u);
  EXPECT_STREQ(HeapText(c, a), "\x93\xfa\x96\x7b\x8c\xea");
  uint64_t w = HeapWideFromAnsi(c, NIHONGO_ABC);
  ASSERT_NE(w, 0u);
  EXPECT_STREQ(HeapTextW(c, w), L"\u65e5\u672c\u8a9e" L"abc");
}

}  // namespace
