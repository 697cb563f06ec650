// Multi-line string literals: $"...$" over several script lines, their escapes, errors, line
// consumption, and the continuation line reader.
#include <gtest/gtest.h>
#include "engine/error_report.h"
#include "engine/messages.h"
#include "engine/multiline_strings.h"
#include "engine/string_heap.h"
#include "engine/tokenizer.h"
#include "tests/unit/script_runner.h"
#include <string>

namespace {

// Runs scripts that hold multi-line literals and checks the value that ends up in v, the error
// number and the log, then drives the scanner, the literal reader and the continuation line reader
// directly. The state they share is the context: c->prog is the cursor in the text, c->CurrentLine
// the line buffer that the reader overwrites as it moves on, and an offset tells where in the
// script the next line begins. The script tests get this state from ScriptRunner, while the direct
// tests must set it before each call.
class MultiLine : public ::testing::Test {
 protected:
  ScriptRunner r;
  BDS *c = r.ctx();
  // The text the literal script assigns to v.
  std::string Literal(const std::string &script) {
    EXPECT_EQ(r.Run(script), 1) << script << "\n" << r.Log();
    return r.Var("v");
  }
};

// The rows show the escapes: "::" and "##" each give one character, and $"$" inside the text gives
// $", while a pair followed by anything else closes the literal. Substitution still works inside
// it, so %w% becomes W and %% becomes %.
TEST_F(MultiLine, TextTable) {
  struct Case {
    const char *script;
    const char *value;
  } cases[] = {
      {"v = $\"on one line$\"\n", "on one line"},
      {"v = $\"$\"\n", ""},
      {"v = $\"a\nb\nc$\"\n", "a\nb\nc"},
      {"v = $\"a\nb\nc$\" : \"!\"\n", "a\nb\nc!"},
      {"v = $\"a$\" ; a comment\n", "a"},
      {"v = $\"x :: y ## z$\"\n", "x : y # z"},
      {"v = $\"quote $\"$\" inside$\"\n", "quote $\" inside"},
      {"v = $\"semi ; colon\n;line$\"\n", "semi ; colon\n;line"},
      {"v = $\"'single' \"double\" `back`$\"\n", "'single' \"double\" `back`"},
      {"v = $\"\n\nempty lines\n$\"\n", "\n\nempty lines\n"},
      {"v = $\"at the end of the text$\"", "at the end of the text"},
      {"w = \"W\"\nv = $\"a\n%w%b 100%%$\"\n", "a\nWb 100%"},
  };
  for (const Case &k : cases) EXPECT_EQ(Literal(k.script), k.value) << k.script;
}

TEST_F(MultiLine, LinesOfTheLiteralAreNotRun) {
  EXPECT_EQ(Literal("x = 1\nv = $\"\nx = 5\n$\"\ny = x\n"), "\nx = 5\n");
  EXPECT_EQ(r.Var("y"), "1");
}

// The line that closes the first literal opens the second one, so reading has to go on from the
// line and offset at which the first literal ended.
TEST_F(MultiLine, StatementGoesOnAfterTheClosingPair) {
  EXPECT_EQ(Literal("v = $\"one\ntwo$\" : $\"three\nfour$\" : \"!\"\nafter = 2\n"), "one\ntwothree\nfour!");
  EXPECT_EQ(r.Var("after"), "2");
}

// One blank is dropped at each CR LF end and no more: "two \r\n" keeps the blank of its own and
// gives "two \n".
TEST_F(MultiLine, CarriageReturnBlanksOfCrLfScriptsAreDropped) {
  EXPECT_EQ(Literal("v = $\"one\r\ntwo \r\n\r\nthree$\"\r\n"), "one\ntwo \n\nthree");
}

TEST_F(MultiLine, BlanksBeforeLineEndsOfLfScriptsStay) {
  EXPECT_EQ(Literal("v = $\"one \ntwo\nthree  \nfour$\"\n"), "one \ntwo\nthree  \nfour");
}

TEST_F(MultiLine, LiteralInAFunctionBody) {
  EXPECT_EQ(Literal("#DefineFunction f()\nReturn $\"in\nthe body$\"\n#EndFunction\nv = f()\n"), "in\nthe body");
}

// Were the literal not consumed, its EndIf would close the block early, and in the one-line If the
// line x = 7 would run; v shows that x is still 0.
TEST_F(MultiLine, SkippedBlocksConsumeTheLiteral) {
  ASSERT_EQ(r.Run("x = 0\nIf 0\n  y = $\"text\nx = 5\nEndIf\n$\"\nEndIf\n"
                  "If 0 Then y = $\"a\nx = 7\nb$\"\nv = x\n"),
            1);
  EXPECT_EQ(r.Var("v"), "0");
}

// In a one-line If, each further line of the literal starts with Then, which is removed together
// with the blank or tab after it. A line without it stops the script with 3054.
TEST_F(MultiLine, OneLineThenPartRepeatsThen) {
  EXPECT_EQ(Literal("If 1 Then v = $\"a\nThen b\nThen\tc$\"\n"), "a\nb\nc");
  EXPECT_EQ(r.Run("If 1 Then v = $\"a\nb$\"\n"), 0);
  EXPECT_EQ(c->LastErrorNumber, 3054u);
}

TEST_F(MultiLine, SingleColonOrNumberSignIs3605) {
  for (char ch : {':', '#'}) {
    // Without this the second pass could find the statement in the log of the first.
    r.ClearLog();
    std::string script = std::string("v = $\"a\nb ") + ch + " c\nd$\"\nafter = 1\n";
    EXPECT_EQ(r.Run(script), 0) << ch;
    EXPECT_EQ(c->LastErrorNumber, 3605u) << ch;
    std::string log = r.Log();
    EXPECT_NE(log.find("v = $\"a"), std::string::npos) << "the statement's own line is reported\n" << log;
    EXPECT_EQ(r.Var("after"), "<none>") << "the literal's lines are consumed all the same";
  }
}

// Reads the literal that opens after the first line of the text, as the evaluator does.
struct DirectRead {
  ScriptRunner &r;
  char line[LINE_BUFFER_SIZE] = {};
  uint64_t offset = 0;
  resultants v;
  // Only rest becomes the script, so offset 0 is the line after the opening one. The first line
  // must contain an opener, because prog is set two characters past it.
  DirectRead(ScriptRunner &runner, const std::string &first, const std::string &rest) : r(runner) {
    BDS *c = r.ctx();
    HGLOBAL h = r.Prepare(rest);
    lstrcpynA(line, first.c_str(), sizeof line);
    c->CurrentLine = line;
    c->prog = strstr(line, "$\"") + 2;
    c->ErrorNumber = 0;
    ReadMultiLineString(c, &v, h, r.length(), &offset);
  }
  // The context outlives this object, so it must not keep a pointer to the line array that goes
  // away here.
  ~DirectRead() {
    FreeValue(r.ctx(), &v, NO_SLOT, CELL_TEMP);
    FreeMoreErrorInfo(r.ctx());
    r.ctx()->CurrentLine = nullptr;
  }
};

// The text is copied before the unlock, as the locked pointer may not be used afterwards.
std::string MoreErrorInfo(BDS *c) {
  if (!c->MoreErrorInfo) return "";
  std::string s = static_cast<const char *>(GlobalLock(c->MoreErrorInfo));
  GlobalUnlock(c->MoreErrorInfo);
  return s;
}

TEST_F(MultiLine, BadCharacterHintNamesTheCharacter) {
  char hint[300];
  ASSERT_TRUE(LoadMyString(c, 9517, hint, sizeof hint));
  DirectRead read(r, "v = $\"a", "b : c\nd$\" + 1\nnext\n");
  EXPECT_EQ(c->ErrorNumber, 3605);
  EXPECT_EQ(MoreErrorInfo(c), std::string("':'\n") + hint);
  EXPECT_STREQ(read.line, "v = $\"a") << "the statement's line is back";
  // "next\n" has five characters, so the offset stands at the start of that line.
  EXPECT_EQ(read.offset, r.length() - 5) << "the literal's lines are consumed";
  EXPECT_EQ(read.v.type, uint32_t(TF_INT));
}

// On success the buffer keeps the closing line and prog points behind the pair, so the evaluator
// can go on with " + 1". After an error the statement's first line is put back instead.
TEST_F(MultiLine, ReaderLeavesTheClosingLineCurrent) {
  DirectRead read(r, "v = $\"a", "b\nc$\" + 1\nnext\n");
  ASSERT_EQ(c->ErrorNumber, 0);
  EXPECT_STREQ(HeapText(c, read.v.ansi), "a\nb\nc");
  EXPECT_STREQ(read.line, "c$\" + 1");
  EXPECT_STREQ(c->prog, " + 1");
  EXPECT_EQ(read.offset, r.length() - 5);
}

TEST_F(MultiLine, MissingClosingPairIs3059) {
  EXPECT_EQ(r.Run("v = $\"never\nclosed\n"), 0);
  EXPECT_EQ(c->LastErrorNumber, 3059u);
  EXPECT_EQ(Literal("v = $\"a$\":\"b\"\n"), "ab") << "the character after the pair ends the literal";
}

// With run-time #include on, a #include line inside a literal is not turned into a Call: it
// stays text, where its single '#' is refused.
TEST_F(MultiLine, ContinuationLinesAreNotIncluded) {
  c->IncludeMode = 2;
  EXPECT_EQ(r.Run("v = $\"a\n#include \"x.qor\"\n$\"\n"), 0);
  EXPECT_EQ(c->LastErrorNumber, 3605u);
  EXPECT_EQ(Literal("v = $\"a\n##include x\n$\"\n"), "a\n#include x\n");
  c->IncludeMode = 0;
}

// ---- The pieces ----

struct FindCase {
  const char *text;
  int found;
  const char *rest;   // what follows the opener
};

// All three quote characters hide an opener, and a semicolon starts a comment only outside quotes.
// In "$"" the second quote closes the string, so the $ before it opens nothing.
TEST(MultiLineStart, FindsAnOpenerOutsideQuotesBeforeAComment) {
  const FindCase cases[] = {
      {"x = $\"abc", 1, "abc"},
      {"x = \"$\"\"", 0, nullptr},
      {"x = '$\"' : $\"b", 1, "b"},
      {"x = `$\"` : y", 0, nullptr},
      {"x = 1 ; $\"", 0, nullptr},
      {"x = \";\" : $\"after", 1, "after"},
      {"x = $", 0, nullptr},
      {"", 0, nullptr},
  };
  TestContext t;
  BDS *c = t.ctx();
  for (const FindCase &k : cases) {
    for (int dbcs = 0; dbcs < 2; ++dbcs) {
      c->prog = k.text;
      EXPECT_EQ(dbcs ? FindMultiLineStartDbcs(c) : FindMultiLineStart(c), k.found) << k.text;
      if (k.found) {
        EXPECT_STREQ(c->prog, k.rest) << k.text;
      }
      else EXPECT_EQ(c->prog, k.text) << k.text;
    }
  }
}

// The offset and firstError carry over from one Read to the next, so repeated calls walk through
// the script line by line.
class ContinuationLine : public ::testing::Test {
 protected:
  ScriptRunner r;
  BDS *c = r.ctx();
  char line[LINE_BUFFER_SIZE];
  uint16_t firstError = 0;
  uint64_t offset = 0;
  int Read(HGLOBAL h) {
    const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(h));
    int got = GetContinuationLine(c, line, sizeof line, p, &offset, 0, r.length(), &firstError);
    GlobalUnlock(h);
    return got;
  }
};

TEST_F(ContinuationLine, ReadsLinesWithTheirLineFeed) {
  HGLOBAL h = r.Prepare("first\n\nlast");
  ASSERT_EQ(Read(h), 1);
  EXPECT_STREQ(line, "first\n");
  ASSERT_EQ(Read(h), 1);
  EXPECT_STREQ(line, "\n");
  ASSERT_EQ(Read(h), 1);
  EXPECT_STREQ(line, "last");
  EXPECT_EQ(Read(h), 0);
  EXPECT_EQ(firstError, 0);
}

// LINE_BUFFER_SIZE - 2 characters, a line feed and the terminating zero fill the buffer exactly.
// The first line fits once its blank is gone; the second is one character too long, so it is cut
// without a line feed and stores 3722.
TEST_F(ContinuationLine, LongLines) {
  const std::string full(LINE_BUFFER_SIZE - 2, 'x');
  HGLOBAL h = r.Prepare(full + " \n" + full + "y\nnext\n");
  ASSERT_EQ(Read(h), 1);
  EXPECT_EQ(std::string(line), full + "\n") << "the blank a CR left is dropped at the limit";
  EXPECT_EQ(firstError, 0);
  ASSERT_EQ(Read(h), 1);
  EXPECT_EQ(std::string(line), full);
  EXPECT_EQ(firstError, 3722);
  ASSERT_EQ(Read(h), 1);
  EXPECT_STREQ(line, "y\n") << "the rest is the next line";
}

// The line is still delivered, and its error goes to firstError alone, which leaves ErrorNumber at
// 0.
TEST_F(ContinuationLine, SubstitutionErrorsBecomeTheFirstError) {
  HGLOBAL h = r.Prepare("a %unclosed\n");
  ASSERT_EQ(Read(h), 1);
  EXPECT_EQ(firstError, 3048);
  EXPECT_EQ(c->ErrorNumber, 0);
}

TEST_F(ContinuationLine, NoScriptIsReported) {
  EXPECT_EQ(GetContinuationLine(c, line, sizeof line, nullptr, &offset, 0, 10, &firstError), 0);
  EXPECT_NE(r.Log().find("Unable to lock memory"), std::string::npos);
}

// With no buffer and no script there is nowhere to read a further line from, so an open literal
// ends in 3059 and leaves an integer value.
TEST(MultiLineRead, WithoutALineBufferTheLiteralMustCloseOnItsLine) {
  TestContext t;
  BDS *c = t.ctx();
  c->CurrentLine = nullptr;
  resultants v;
  const char *text = "$\"short$\" + 1";
  c->prog = text + 2;
  ReadMultiLineString(c, &v, nullptr, 0, nullptr);
  ASSERT_EQ(c->ErrorNumber, 0);
  EXPECT_STREQ(HeapText(c, v.ansi), "short");
  EXPECT_STREQ(c->prog, " + 1");
  FreeValue(c, &v, NO_SLOT, CELL_TEMP);
  c->prog = "$\"open";
  c->prog += 2;
  ReadMultiLineString(c, &v, nullptr, 0, nullptr);
  EXPECT_EQ(c->ErrorNumber, 3059);
  EXPECT_EQ(v.type, uint32_t(TF_INT));
}

}  // namespace
