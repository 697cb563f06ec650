// Script preparation: conversion, line ends, #include splicing, source markers, line lookup,
// encoded scripts and the two loaders.
#include <gtest/gtest.h>
#include "engine/error_report.h"
#include "engine/process_state.h"
#include "engine/script_loading.h"
#include "engine/user_functions.h"
#include "tests/unit/test_support.h"
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// Reports go to the last-report fields instead of a dialog.
void Quiet(BDS *c) {
  c->NoDialogMode = 1;
  // A test that wants a log file sets this path after calling Quiet. The fields below are cleared
  // so that a text found there comes from the code under test.
  c->ErrorLogPath[0] = 0;
  c->LastMessageText[0] = c->LastMessageCaption[0] = 0;
}

std::string Marker(int flag, uint32_t line, const std::string &file) {
  char buf[300];
  // Expected texts are built with WriteSourceMarker itself; the MarkerFormat test checks that
  // writer against literal bytes.
  size_t n = WriteSourceMarker(buf, file.c_str(), flag, line);
  return std::string(buf, n);
}

HGLOBAL Block(const std::string &bytes) {
  // Two zero bytes follow the text, enough to end it as ANSI or as UTF-16. The caller frees the
  // block.
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes.size() + 2);
  char *p = static_cast<char *>(GlobalLock(h));
  memcpy(p, bytes.data(), bytes.size());
  p[bytes.size()] = p[bytes.size() + 1] = 0;
  GlobalUnlock(h);
  return h;
}

std::string BlockText(HGLOBAL h) {
  const char *p = static_cast<const char *>(GlobalLock(h));
  std::string s = p;
  GlobalUnlock(h);
  return s;
}

// The plain text of a scrambled block whose first byte sits at position base.
std::string Unscrambled(HGLOBAL h, uint64_t base = 0) {
  const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(h));
  std::string s;
  // The scramble depends on a byte's position, so a wrong base gives wrong text. GlobalSize may
  // exceed the size asked for; the decoded zero normally ends the loop first.
  for (uint64_t i = 0; i < GlobalSize(h); ++i) {
    uint8_t b = UnscrambleByte(p[i], i + base);
    if (!b) break;
    s += char(b);
  }
  GlobalUnlock(h);
  return s;
}

void Scrambled(BDS *c, HGLOBAL h) {
  uint8_t *p = static_cast<uint8_t *>(GlobalLock(h));
  // The terminator is scrambled too, as readers look for the decoded zero. The length comes from
  // strlen, so the block must still be plain and have no zero byte inside the text.
  ScrambleBuffer(c, p, strlen(reinterpret_cast<char *>(p)) + 1);
  GlobalUnlock(h);
}

void WriteFile(const std::string &path, const std::string &bytes) {
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_TRUE(f) << path;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

// ---------------------------------------------------------------- conversion and line ends

TEST(NormalizeLineEnds, CrLfBecomesBlankLfAndLoneCrBecomesLf) {
  // A carriage return turns into a blank before a line feed and into a line feed elsewhere, so the
  // length stays the same and the work is done in place. In the second case the first return is
  // followed by another return, giving a line feed; the second stands before a line feed, giving a
  // blank.
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"a\r\nb\rc", "a \nb\nc"},
      {"\r\r\n\r", "\n \n\n"},
      {"no line end", "no line end"},
      {"", ""},
  };
  for (const Case &c : cases) {
    std::string s = c.in;
    NormalizeLineEnds(s.data());
    EXPECT_EQ(s, c.out) << c.in;
  }
}

std::string Utf16(const std::string &mark, const std::wstring &text) {
  // Just FE FF puts the high byte first. Callers leave the closing zero unit out of the length
  // they pass.
  const bool bigEndian = mark == "\xFE\xFF";
  std::string s = mark;
  for (wchar_t w : text) {
    char low = char(w & 0xFF), high = char(w >> 8);
    s += bigEndian ? high : low;
    s += bigEndian ? low : high;
  }
  s += std::string(2, '\0');
  return s;
}

TEST(UnicodeBufferToAnsi, ByteOrderMarkDecidesTheByteOrder) {
  TestContext t;
  for (const char *mark : {"\xFF\xFE", "\xFE\xFF"}) {
    std::string buf = Utf16(mark, L"x = \x00e9t\x00e9\r\ny");
    // The length counts the mark but not the zero unit. The 10 characters include CR and LF: the
    // mark is dropped, while line ends are not touched yet.
    uint32_t n = UnicodeBufferToAnsi(t.ctx(), buf.data(), buf.size() - 2);
    EXPECT_EQ(n, 10u) << int(uint8_t(mark[0]));
    EXPECT_STREQ(buf.c_str(), "x = \xe9t\xe9\r\ny") << int(uint8_t(mark[0]));
  }
  // Big-endian text is not read as little-endian: "A" is 00 41, not the unit 0x4100.
  std::string be = std::string("\xFE\xFF\x00" "A\x00" "B\x00\x00", 8);
  EXPECT_EQ(UnicodeBufferToAnsi(t.ctx(), be.data(), 6), 2u);
  EXPECT_STREQ(be.c_str(), "AB");
}

TEST(UnicodeBufferToAnsi, FailuresLeaveTheBufferUnchanged) {
  TestContext t;
  std::string empty = Utf16("\xFF\xFE", L"");
  std::string before = empty;
  EXPECT_EQ(UnicodeBufferToAnsi(t.ctx(), empty.data(), 2), 0u) << "nothing after the mark";
  EXPECT_EQ(empty, before);
  std::string tiny = Utf16("\xFF\xFE", L"a");
  before = tiny;
  EXPECT_EQ(UnicodeBufferToAnsi(t.ctx(), tiny.data(), 1), 0u) << "no room for one unit";
  EXPECT_EQ(tiny, before);
}

TEST(UnicodeBufferToAnsi, StopsAtTheCapacityWithoutAWideTerminator) {
  TestContext t;
  // A file's block has one terminating byte only: the text must end at the capacity.
  std::string buf = std::string("\xFF\xFE", 2) + std::string("a\0b\0", 4) + std::string("\0", 1);
  // 6 covers the mark and both units. The single zero byte behind them is no wide terminator, so a
  // search for one would leave the block.
  EXPECT_EQ(UnicodeBufferToAnsi(t.ctx(), buf.data(), 6), 2u);
  EXPECT_STREQ(buf.c_str(), "ab");
}

// ---------------------------------------------------------------- markers

TEST(SourceMarkers, CountedLines) {
  // A counted line starts with #include, #DefineFunction or #DefineSubroutine, in upper or lower
  // case, after optional blanks or tabs. The word is matched as a prefix, which is why #includes
  // counts.
  struct Case {
    const char *text;
    int count;
  } cases[] = {
      {"#include a\n", 1},
      {"  \t#INCLUDE \"b\"\nx\n", 1},
      {"#DefineFunction f()\n#endfunction\n#definesubroutine g()\n", 2},
      {"x = 1 ; #include a\n", 0},
      {";#include\n", 0},
      {"#includes\n", 1},
      {"", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(CountMarkerLines(c.text), c.count) << c.text;
}

TEST(SourceMarkers, MarkerFormat) {
  // The literal is split after the 0B escape because the A behind it would otherwise be read as
  // another hex digit.
  EXPECT_EQ(Marker(1, 1, "a.qor"), std::string(";\x0B" "A@@@@Aa.qor\n"));
  // The last four characters before the name are base-64 digits added to '@': 262275 is 1, 0, 2,
  // 3, so A@BC.
  EXPECT_EQ(Marker(0, 64 * 64 * 64 + 2 * 64 + 3, "f"), std::string(";\x0B" "@@A@BCf\n"));
  EXPECT_EQ(Marker(1, 0xFFFFFF, ""), std::string(";\x0B" "A@\x7F\x7F\x7F\x7F\n"));
}

TEST(SourceMarkers, MarkerAfterEachCountedLineGivesTheNextLineNumber) {
  const char text[] = "a\n  #include x\nb\n#DefineFunction f()\nc\n";
  HGLOBAL h = AddSourceMarkers(text, "m.qor", 1, CountMarkerLines(text));
  ASSERT_TRUE(h);
  EXPECT_EQ(BlockText(h), Marker(1, 1, "m.qor") + "a\n  #include x\n" + Marker(1, 3, "m.qor") + "b\n" +
                              "#DefineFunction f()\n" + Marker(1, 5, "m.qor") + "c\n");
  GlobalFree(h);
}

TEST(SourceMarkers, MarkerLinesInTheTextAreNotCounted) {
  std::string text = Marker(1, 7, "in.qor") + "x\n#include y\nz\n";
  HGLOBAL h = AddSourceMarkers(text.c_str(), "m.qor", 1, 1);
  EXPECT_EQ(BlockText(h), Marker(1, 1, "m.qor") + text.substr(0, text.size() - 2) + Marker(1, 3, "m.qor") + "z\n");
  GlobalFree(h);
}

// ---------------------------------------------------------------- line lookup

struct LineInfo {
  int line;
  std::string file, text;
  int32_t flag;
  // Line within the function's body, counted from 1; 0 outside a function.
  int64_t inFunction;
};

LineInfo Lookup(BDS *c, HGLOBAL h, uint64_t offset, uint16_t function = NO_SLOT, int inFunction = 0) {
  LineInfo r;
  char file[261], text[256];
  // The offset is counted from the start of h, which has to be scrambled already. The defaults
  // suit the main script; a function's body needs its record number and inFunction 1.
  r.line = GetSourceLineInfo(c, h, offset, file, sizeof file, text, sizeof text, &r.inFunction, &r.flag, function,
                             inFunction);
  r.file = file;
  r.text = text;
  return r;
}

TEST(GetSourceLineInfo, MarkedTextGivesFileLineAndFlag) {
  TestContext t;
  BDS *c = t.ctx();
  lstrcpyA(c->SourceFileName, "host.qor");
  std::string text = Marker(1, 1, "main.qor") + "a = 1\n#include inc\n" + Marker(1, 1, "inc.qor") + "b = 2\n" +
                     Marker(1, 3, "main.qor") + "c = 3\nd = 4\n";
  HGLOBAL h = Block(text);
  Scrambled(c, h);
  struct Case {
    const char *lineText;
    int line;
    const char *file;
  } cases[] = {{"a = 1", 1, "main.qor"}, {"b = 2", 1, "inc.qor"}, {"c = 3", 3, "main.qor"}, {"d = 4", 4, "main.qor"}};
  for (const Case &k : cases) {
    LineInfo r = Lookup(c, h, text.find(k.lineText));
    EXPECT_EQ(r.line, k.line) << k.lineText;
    EXPECT_EQ(r.file, k.file) << k.lineText;
    EXPECT_EQ(r.text, k.lineText);
    EXPECT_EQ(r.flag, 1);
    EXPECT_EQ(r.inFunction, 0);
  }
  GlobalFree(h);
}

TEST(GetSourceLineInfo, UnmarkedTextCountsFromOneInTheSourceFile) {
  TestContext t;
  BDS *c = t.ctx();
  lstrcpyA(c->SourceFileName, "host.qor");
  std::string text = "x\ny\nzz\n";
  HGLOBAL h = Block(text);
  Scrambled(c, h);
  LineInfo r = Lookup(c, h, 4);
  EXPECT_EQ(r.line, 3);
  EXPECT_EQ(r.file, "host.qor");
  EXPECT_EQ(r.flag, -1);
  EXPECT_EQ(r.text, "zz");
  GlobalFree(h);
}

TEST(GetSourceLineInfo, TextEndingBeforeTheOffsetAnswersZero) {
  TestContext t;
  // Both a zero byte and 1A end the text at offset 2, which lies before offset 4 but after offset
  // 1.
  for (std::string text : {std::string("ab\0cd\n", 6), std::string("ab\x1A" "cd\n")}) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, text.size() + 1);
    uint8_t *p = static_cast<uint8_t *>(GlobalLock(h));
    memcpy(p, text.data(), text.size());
    // Scrambled with an explicit length, since the strlen in Scrambled would stop at the zero
    // inside the first text.
    ScrambleBuffer(t.ctx(), p, text.size() + 1);
    GlobalUnlock(h);
    EXPECT_EQ(Lookup(t.ctx(), h, 4).line, 0);
    EXPECT_EQ(Lookup(t.ctx(), h, 1).line, 1) << "before the end";
    GlobalFree(h);
  }
}

TEST(GetSourceLineInfo, FunctionBodyCopyReadsAtItsOwnPositions) {
  TestContext t;
  BDS *c = t.ctx();
  const char plain[] = "a = 1\n#DefineFunction f()\nx = 2\ny = 3\n#EndFunction\n";
  HGLOBAL marked = AddSourceMarkers(plain, "main.qor", 1, CountMarkerLines(plain));
  std::string text = BlockText(marked);
  Scrambled(c, marked);
  // The body starts at its marker line, right after the #DefineFunction line.
  uint64_t start = text.find("#DefineFunction");
  start = text.find('\n', start) + 1;
  uint64_t end = text.find("#EndFunction");
  HGLOBAL body = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, end - start + 1);
  const uint8_t *src = static_cast<const uint8_t *>(GlobalLock(marked));
  uint8_t *dst = static_cast<uint8_t *>(GlobalLock(body));
  // The bytes are copied as they are, still scrambled for their positions in the whole script;
  // that is why readers need start as base.
  memcpy(dst, src + start, end - start);
  // A zero scrambled for position end, since index end - start in the body plus base start is end.
  dst[end - start] = Scramble().fwd[0] ^ uint8_t(end);
  GlobalUnlock(body);
  GlobalUnlock(marked);
  EXPECT_EQ(Unscrambled(body, start), text.substr(start, end - start));

  UdfRecord record = {};
  record.bodyStart = uint32_t(start);
  lstrcpyA(record.name, "f");
  // The context gets a pointer to a local, so the entry is cleared before the test ends. Index 3
  // is the record number passed to the lookup.
  c->UdfRecords[3] = &record;
  LineInfo r = Lookup(c, body, text.find("y = 3") - start, 3, 1);
  EXPECT_EQ(r.line, 4);
  EXPECT_EQ(r.inFunction, 2) << "second line of the body";
  EXPECT_EQ(r.text, "y = 3");
  EXPECT_EQ(r.file, "main.qor");
  c->UdfRecords[3] = nullptr;
  GlobalFree(body);
  GlobalFree(marked);
}

TEST(Scramble, CopyTakenAtAnyPositionReadsBackWithThatBase) {
  TestContext t;
  std::string text;
  // Gives the values 1 to 255 without a zero, which would end the text. 600 bytes take the
  // position past 255 and past 511, so a wrap of its low byte is covered.
  for (int i = 0; i < 600; ++i) text += char(1 + (i * 37) % 255);
  std::vector<uint8_t> buf(text.begin(), text.end());
  buf.push_back(0);
  ScrambleBuffer(t.ctx(), buf.data(), buf.size());
  for (size_t p = 0; p < text.size(); ++p) {
    // A body copy keeps the scrambled bytes; its reader adds p to every position.
    std::vector<uint8_t> copy(buf.begin() + long(p), buf.end());
    for (size_t i = 0; i < copy.size(); ++i) ASSERT_EQ(UnscrambleByte(copy[i], p + i), uint8_t(text.c_str()[p + i]));
  }
}

// ---------------------------------------------------------------- #include

class Includes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = TempFileName("inc");
    CreateDirectoryA(dir_.c_str(), nullptr);
    dir_ += "\\";
    Quiet(t_.ctx());
  }
  void TearDown() override {
    // Files go first, as RemoveDirectory takes empty folders only.
    for (const std::string &f : files_) DeleteFileA(f.c_str());
    RemoveDirectoryA(dir_.substr(0, dir_.size() - 1).c_str());
  }
  std::string File(const std::string &name, const std::string &text) {
    std::string path = dir_ + name;
    WriteFile(path, text);
    files_.push_back(path);
    return path;
  }
  int64_t Expand(HGLOBAL *h, const char *folder = nullptr) {
    failed_[0] = 0;
    // The handle goes in by address, and callers read and free whatever it holds afterwards. An
    // answer above 0 is the text's length; INCLUDE_NOT_READ leaves the name of the file in
    // failed_.
    return ExpandIncludes(t_.ctx(), h, "main.qor", folder, failed_, 0);
  }
  TestContext t_;
  std::string dir_;
  std::vector<std::string> files_;
  char failed_[261];
};

TEST_F(Includes, QuotedAndUnquotedNamesAreSplicedWithMarkers) {
  std::string a = File("a.qor", "in a\r\n");
  std::string b = File("b b.qor", "in b");
  HGLOBAL h = Block("first\r\n  #include " + a + "\r\n#include \t'" + b + "' ; comment\r\nlast\r\n");
  int64_t n = Expand(&h);
  std::string expected = Marker(1, 1, "main.qor") + "first \n" + Marker(1, 1, a) + "in a \n" +
                         Marker(1, 3, "main.qor") + Marker(1, 1, b) + "in b\n" + Marker(1, 4, "main.qor") +
                         "last \n";
  EXPECT_EQ(BlockText(h), expected);
  EXPECT_EQ(n, int64_t(expected.size()));
  GlobalFree(h);
}

TEST_F(Includes, LinesAfterAnIncludedFileKeepTheirOwnNumbers) {
  std::string ten;
  for (int i = 1; i <= 10; ++i) ten += "line " + std::to_string(i) + "\n";
  std::string inc = File("ten.qor", ten);
  lstrcpyA(t_.ctx()->SourceFileName, "main.qor");
  HGLOBAL h = Block("a\n#include \"" + inc + "\"\nb\nc\n");
  ASSERT_GT(Expand(&h), 0);
  std::string text = BlockText(h);
  Scrambled(t_.ctx(), h);
  struct Case {
    const char *lineText;
    int line;
    std::string file;
  } cases[] = {{"a", 1, "main.qor"}, {"line 1", 1, inc}, {"line 10", 10, inc}, {"b", 3, "main.qor"},
               {"c", 4, "main.qor"}};
  for (const Case &k : cases) {
    LineInfo r = Lookup(t_.ctx(), h, text.find(std::string("\n") + k.lineText + "\n") + 1);
    EXPECT_EQ(r.line, k.line) << k.lineText;
    EXPECT_EQ(r.file, k.file) << k.lineText;
  }
  GlobalFree(h);
}

TEST_F(Includes, RelativeNameIsLookedUpInTheFolderFirst) {
  File("rel.qor", "from folder\n");
  HGLOBAL h = Block("#include rel.qor\n");
  ASSERT_GT(Expand(&h, dir_.c_str()), 0);
  // The marker carries the full path that was found, not the relative name in the script.
  EXPECT_NE(BlockText(h).find(Marker(1, 1, dir_ + "rel.qor") + "from folder\n"), std::string::npos);
  GlobalFree(h);
}

TEST_F(Includes, FailuresNameTheFile) {
  // One character more than failed_ can hold besides its terminator, so the reported name is cut
  // at 260.
  std::string longName(261, 'n');
  struct Case {
    std::string line, name;
  } cases[] = {
      {"#include \"" + dir_ + "x.qor\n", dir_ + "x.qor"},   // no closing quote
      {"#include " + dir_ + "missing.qor\n", dir_ + "missing.qor"},
      {"#include " + longName + "\n", longName.substr(0, 260)},
  };
  for (const Case &k : cases) {
    // The file exists, so the first case fails for its missing quote and not for a missing file.
    File("x.qor", "exists\n");
    HGLOBAL h = Block("ok\n" + k.line);
    EXPECT_EQ(Expand(&h), INCLUDE_NOT_READ) << k.line;
    EXPECT_EQ(std::string(failed_), k.name);
    GlobalFree(h);
  }
}

TEST_F(Includes, NestingLimit) {
  // Chain 1 -> 2 -> ... -> n below the script: 15 levels work, 16 do not.
  for (int levels : {15, 16}) {
    // The second pass rewrites the files, so n15 now includes n16.
    for (int i = 1; i <= levels; ++i) {
      std::string text = "level " + std::to_string(i) + "\n";
      if (i < levels) text += "#include " + dir_ + "n" + std::to_string(i + 1) + ".qor\n";
      File("n" + std::to_string(i) + ".qor", text);
    }
    HGLOBAL h = Block("#include " + dir_ + "n1.qor\n");
    int64_t n = Expand(&h);
    if (levels == 15) {
      EXPECT_GT(n, 0);
      EXPECT_NE(BlockText(h).find("level 15\n"), std::string::npos);
    } else {
      EXPECT_EQ(n, INCLUDE_TOO_DEEP);
    }
    GlobalFree(h);
  }
}

TEST_F(Includes, PreparedTextIsNotMarkedAgain) {
  std::string inc = File("once.qor", "x\n");
  HGLOBAL h = Block("#include " + inc + "\n");
  ASSERT_GT(Expand(&h), 0);
  std::string once = BlockText(h);
  // The marker at the start shows that the text is prepared, so a second call changes nothing and
  // answers the same length.
  EXPECT_EQ(Expand(&h), int64_t(once.size()));
  EXPECT_EQ(BlockText(h), once);
  HGLOBAL blank = Block(" " + once);
  EXPECT_EQ(Expand(&blank), int64_t(once.size() + 1)) << "one leading blank is allowed";
  GlobalFree(blank);
  GlobalFree(h);
}

TEST_F(Includes, DecodedHeadersDecideMarking) {
  HGLOBAL plain = Block(";\x0C" "A x\n#include nothing\n");
  EXPECT_EQ(Expand(&plain), 23) << "\"A\" kind: neither marked nor expanded";
  EXPECT_EQ(BlockText(plain), ";\x0C" "A x\n#include nothing\n");
  GlobalFree(plain);
  HGLOBAL nearKind = Block(";\x0C" "@ x\ny\n");
  ASSERT_GT(Expand(&nearKind), 0);
  // The @ kind is marked, with flag 0 instead of the 1 given to plain text.
  EXPECT_EQ(BlockText(nearKind), Marker(0, 1, "main.qor") + ";\x0C" "@ x\ny\n");
  GlobalFree(nearKind);
}

// ---------------------------------------------------------------- encoded scripts

uint8_t RotateLeft(uint8_t b) { return uint8_t(b << 1 | b >> 7); }

// The encoder's side of the format.
std::string Encode(int kind, bool longLayout, bool headerFlag, uint8_t key, const std::string &plain,
                   const std::string &password = "", int corrupt = -1) {
  uint8_t modulus = kind == 2 ? KVX_MODULUS_PASSWORD : KVX_MODULUS_PLAIN;
  uint32_t check = KVX_CHECK_START;
  std::string body;
  for (size_t i = 0; i < plain.size(); ++i) {
    // The position starts again after KVX_RUN bytes, and with it the place in the password.
    size_t j = i % KVX_RUN;
    uint8_t p = uint8_t(plain[i]);
    // With key 0x5C and no password, the letter a at position 0 goes from 0x61 to 0x3D, is rotated
    // to 0x7A and ends as 0x26.
    uint8_t x = RotateLeft(p ^ key) ^ key ^ uint8_t((j & 255) % modulus);
    if (!password.empty()) x ^= uint8_t(password[j % password.size()]);
    body += char(x);
    // The short layout stores two check bytes, so the sum is kept to 16 bits; the long one keeps
    // 32. The sum runs over plain bytes, so it can be compared after decoding.
    if (!longLayout) check &= 0xFFFF;
    check += uint32_t(p ^ KVX_CHECK_XOR);
  }
  if (!longLayout) check &= 0xFFFF;
  // Done after the sum, so the stored check no longer fits the body.
  if (corrupt >= 0) body[size_t(corrupt)] ^= 0x40;
  std::string s(1, char(kind));
  // The long header is 12 bytes and the short one 11, check bytes lowest first. The flag sits
  // before E in the long layout and after it in the short one. A 01 byte follows, and then the
  // body.
  if (longLayout) {
    for (int i = 0; i < 4; ++i) s += char(check >> (8 * i));
    s += char(key);
    s += "\r\n";
    s += headerFlag ? '\x0C' : ';';
    s += "E\r\n";
  } else {
    s += char(check);
    s += char(check >> 8);
    s += char(key);
    s += "\r\n;E";
    s += headerFlag ? '\x0C' : ' ';
    s += "\r\n";
  }
  return s + '\x01' + body;
}

std::string Decode(BDS *c, std::string coded, int *answer) {
  // coded is a copy, as decoding works in place. The added zero ends the text and is left out of
  // the length.
  coded += '\0';
  *answer = DecodeEncodedScript(c, coded.data(), coded.size() - 1);
  return coded.c_str();
}

TEST(DecodeEncodedScript, BothLayoutsAndBothFlags) {
  TestContext t;
  Quiet(t.ctx());
  std::string plain;
  for (int i = 0; i < 3000; ++i) plain += char('a' + i % 26), plain += i % 40 == 39 ? "\r\n" : "";
  for (bool longLayout : {false, true})
    for (bool flag : {false, true}) {
      int answer;
      std::string text = Decode(t.ctx(), Encode(1, longLayout, flag, 0x5C, plain), &answer);
      ASSERT_EQ(answer, 1) << longLayout << flag;
      // These are the A and @ kinds that decide in ExpandIncludes whether the text is marked.
      EXPECT_EQ(text.substr(0, 4), std::string(";\x0C") + (flag ? "A " : "@ "));
      if (longLayout) {
        EXPECT_EQ(text.substr(4, 2), "  ");
      }
      // The body is found by the blank before it, since the header's length differs with the
      // layout.
      size_t body = text.find(" " + plain.substr(0, 5));
      ASSERT_NE(body, std::string::npos);
      EXPECT_EQ(text.substr(body + 1), plain);
    }
}

TEST(DecodeEncodedScript, WrongCheckValueReports211) {
  TestContext t;
  Quiet(t.ctx());
  int answer;
  Decode(t.ctx(), Encode(1, false, true, 7, "x = 1\r\n", "", 2), &answer);
  EXPECT_EQ(answer, 0);
  EXPECT_STREQ(t.ctx()->LastMessageCaption, "111:  Execution Error");
  EXPECT_STREQ(t.ctx()->LastMessageText,
               "Encrypted/Encoded verification failed.  \n\nIf you are CALL'ing a KVS from a compiled \n"
               "program, you must encode the KVS using \nthe compiler's Encode option.");
}

TEST(DecodeEncodedScript, UnknownHeaderReports219) {
  TestContext t;
  Quiet(t.ctx());
  int answer;
  Decode(t.ctx(), std::string("\x01" "abcdefghijk"), &answer);
  EXPECT_EQ(answer, 0);
  EXPECT_STREQ(t.ctx()->LastMessageText, "Unknown KVX file format");
}

TEST(DecodeEncodedScript, KindThreeSwapsNibbles) {
  TestContext t;
  std::string coded = "\x03";
  // Swapping the halves is its own inverse: y, 0x79, is stored as 0x97. The kind byte turns into
  // the leading blank of the result.
  for (char ch : std::string("y = 2\r\n")) coded += char(uint8_t(ch) << 4 | uint8_t(ch) >> 4);
  int answer;
  EXPECT_EQ(Decode(t.ctx(), coded, &answer), " y = 2\r\n");
  EXPECT_EQ(answer, 1);
}

// The password prompt runs on a thread of its own context; this thread answers it.
TEST(DecodeEncodedScript, KindTwoAsksForThePasswordUntilOneIsGiven) {
  const std::string plain = "secret = 1\r\n";
  std::atomic<DWORD> thread{0};
  int answer = -1;
  std::string decoded;
  std::thread worker([&] {
    TestContext t;
    // Set before decoding starts, because the prompt holds up the worker and the test thread needs
    // the id to find it.
    thread = GetCurrentThreadId();
    decoded = Decode(t.ctx(), Encode(2, true, true, 0xA1, plain, "pw"), &answer);
  });
  while (!thread) Sleep(10);
  // The empty answer has to bring the prompt up again; pw ends it.
  const char *typed[] = {"", "pw"};
  for (const char *text : typed) {
    HWND prompt = FindThreadDialog(thread, "QOR test", 10000);
    ASSERT_TRUE(prompt) << "prompt for \"" << text << "\"";
    char label[256] = {};
    GetDlgItemTextA(prompt, 11, label, sizeof label);
    EXPECT_STREQ(label, "Authorization Code?");
    SetDlgItemTextA(prompt, 12, text);
    PostMessageA(prompt, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    // Waits about 4 seconds at most for this prompt to close, so that the next search does not
    // find it again.
    for (int i = 0; i < 200 && IsWindow(prompt); ++i) Sleep(20);
  }
  worker.join();
  EXPECT_EQ(answer, 1);
  EXPECT_NE(decoded.find(" " + plain), std::string::npos);
}

TEST(DecodeEncodedScript, CancelledPasswordPromptReports212) {
  std::atomic<DWORD> thread{0};
  int answer = -1;
  std::string caption, text;
  // Starts at 1 so that the 0 expected below must have been copied from the context.
  uint16_t error = 1;
  std::thread worker([&] {
    TestContext t;
    Quiet(t.ctx());   // the prompt still shows; the report goes to the last-report fields
    t.ctx()->ErrorNumber = 0;
    thread = GetCurrentThreadId();
    Decode(t.ctx(), Encode(2, false, true, 3, "x\r\n", "k"), &answer);
    // Copied out because the context ends with the thread's function.
    caption = t.ctx()->LastMessageCaption;
    text = t.ctx()->LastMessageText;
    error = t.ctx()->ErrorNumber;
  });
  while (!thread) Sleep(10);
  HWND prompt = FindThreadDialog(thread, "QOR test", 10000);
  // EXPECT and not ASSERT: returning here would destroy a thread that has not been joined, which
  // ends the process.
  EXPECT_TRUE(prompt);
  if (prompt) PostMessageA(prompt, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  worker.join();
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(text, "Memory Error in verification");
  EXPECT_EQ(caption, "111:  Execution Error");
  EXPECT_EQ(error, 0) << "the cancel is not passed on as a user cancel";
}

// ---------------------------------------------------------------- loaders

TEST(LoadAndRunBatchFile, MissingFileReports102WithThePath) {
  TestContext t;
  Quiet(t.ctx());
  resultants r = {};
  std::string path = TempFileName("nof");
  EXPECT_EQ(LoadAndRunBatchFile(t.ctx(), &r, path.c_str()), 0);
  // The message text is the bare path; the number and its wording are in the caption.
  EXPECT_EQ(std::string(t.ctx()->LastMessageText), path);
  EXPECT_STREQ(t.ctx()->LastMessageCaption, "102:  Specified menu/batch file not found");
  EXPECT_EQ(t.ctx()->LastErrorNumber, 102u);
}

TEST(LoadAndRunBatchFile, RunsUnicodeAndEncodedFiles) {
  TestContext t;
  Quiet(t.ctx());
  std::string path = TempFileName("ld");
  struct Case {
    const char *what;
    // The UTF-16 text is cut to 20 bytes, the mark and nine units, so the file has no closing zero
    // unit.
    std::string bytes;
  } cases[] = {
      {"ANSI", "; x = 1\r\n"},
      {"UTF-16", Utf16("\xFF\xFE", L"; x = 1\r\n").substr(0, 20)},
      {"encoded", Encode(1, true, false, 9, "; x = 1\r\n")},
  };
  for (const Case &k : cases) {
    WriteFile(path, k.bytes);
    resultants r = {};
    t.ctx()->LastMessageText[0] = 0;
    EXPECT_EQ(LoadAndRunBatchFile(t.ctx(), &r, path.c_str()), 1) << k.what;
    EXPECT_STREQ(t.ctx()->LastMessageText, "") << k.what;
  }
  DeleteFileA(path.c_str());
}

TEST(LoadAndRunBatchFile, FailuresReportTheirMessages) {
  TestContext t;
  Quiet(t.ctx());
  std::string path = TempFileName("ldf");
  std::string missing = path + ".none";
  struct Case {
    // text may be just the start of the message, as the comparison cuts the report to its length.
    // The first file is a mark with nothing behind it.
    std::string bytes, text, caption;
  } cases[] = {
      {std::string("\xFF\xFE", 2), "Error converting Unicode batch/menu file", "111:  Execution Error"},
      {"#include \"" + missing + "\"\n", missing, "217:  Unable to access or process specified #include file"},
      {Encode(1, false, false, 1, "abc", "", 1), "Encrypted/Encoded verification failed.  ", "111:  Execution Error"},
  };
  for (const Case &k : cases) {
    WriteFile(path, k.bytes);
    resultants r = {};
    t.ctx()->LastMessageText[0] = t.ctx()->LastMessageCaption[0] = 0;
    EXPECT_EQ(LoadAndRunBatchFile(t.ctx(), &r, path.c_str()), 0) << k.caption;
    EXPECT_EQ(std::string(t.ctx()->LastMessageCaption), k.caption);
    EXPECT_EQ(std::string(t.ctx()->LastMessageText).substr(0, k.text.size()), k.text);
  }
  DeleteFileA(path.c_str());
}

TEST(ProcessDaBatBuffer, PreparesTheHostsBufferInPlace) {
  TestContext t;
  BDS *c = t.ctx();
  Quiet(c);   // nothing here should fail, but a failure must not wait for a dialog
  std::string inc = TempFileName("pdb");
  WriteFile(inc, ";included\r\n");
  lstrcpyA(c->SourceFileName, "host.qor");
  HWND window = c->HostWindow;
  struct Case {
    const char *what;
    std::string bytes, expected;
  } cases[] = {
      {"ANSI with an include", ";a\r\n#include " + inc + "\r\n;b",
       Marker(1, 1, "host.qor") + ";a \n" + Marker(1, 1, inc) + ";included \n" + Marker(1, 3, "host.qor") + ";b"},
      {"UTF-16", Utf16("\xFE\xFF", L";x\r\n;y"), Marker(1, 1, "host.qor") + ";x \n;y"},
  };
  for (const Case &k : cases) {
    HGLOBAL script = Block(k.bytes);
    // Set to other values than those expected afterwards, so the checks show that the call resets
    // them.
    c->ErrorMode = ERRORMODE_NOTIFY;
    c->FrameDepth = 3;
    EXPECT_EQ(ProcessDaBatBuffer(window, t.handle(), script, nullptr, nullptr), 1) << k.what;
    // The same handle is read again: the prepared text has to end up in the host's own block,
    // where it is left scrambled.
    EXPECT_EQ(Unscrambled(script), k.expected) << k.what;
    EXPECT_EQ(c->ErrorMode, ERRORMODE_CANCEL);
    EXPECT_EQ(c->FrameDepth, 0);
    EXPECT_EQ(c->ReportUserBreak, 1u);
    EXPECT_EQ(c->CurrentCursor, c->ArrowCursor);
    GlobalFree(script);
  }
  c->VarTable = static_cast<VarSlot *>(GlobalLock(t.table()));
  GlobalUnlock(t.table());
  DeleteFileA(inc.c_str());
}

TEST(ProcessDaBatBuffer, IncludeFailureIsReportedAndNothingRuns) {
  TestContext t;
  BDS *c = t.ctx();
  Quiet(c);
  std::string log = TempFileName("log");
  // Set after Quiet, which empties it: this test reads the report from the log.
  lstrcpyA(c->ErrorLogPath, log.c_str());
  std::string missing = TempFileName("gone");
  HGLOBAL script = Block("#include '" + missing + "'\n");
  EXPECT_EQ(ProcessDaBatBuffer(c->HostWindow, t.handle(), script, nullptr, nullptr), 0);
  std::string entry = ReadFileBytes(log);
  EXPECT_NE(entry.find("217:  Unable to access or process specified #include file\r\n\r\n" + missing + "\r\n"),
            std::string::npos)
      << entry;
  // BlockText reads without unscrambling, so finding the line shows that the script is still
  // plain.
  EXPECT_NE(BlockText(script).find("#include '" + missing + "'"), std::string::npos) << "never scrambled";
  GlobalFree(script);
  DeleteFileA(log.c_str());
}

TEST(ProcessDaBatBuffer, UnusableArgumentsAnswerZero) {
  TestContext t;
  Quiet(t.ctx());
  EXPECT_EQ(ProcessDaBatBuffer(nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(ProcessDaBatBuffer(nullptr, t.handle(), nullptr, nullptr, nullptr), 0);
  // A mark without text, so the conversion answers 0 and the call gives up although context and
  // script are both present.
  std::string badUnicode = Utf16("\xFF\xFE", L"");
  HGLOBAL script = Block(badUnicode);
  EXPECT_EQ(ProcessDaBatBuffer(nullptr, t.handle(), script, nullptr, nullptr), 0);
  GlobalFree(script);
}

}  // namespace
