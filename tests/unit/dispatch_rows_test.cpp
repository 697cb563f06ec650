// The four dispatch tables: every builtin id has its row, the rows of built handlers reach them
// with the right parameters, the case-level checks run before a missing handler's 3046, and the
// README's list of missing builtins is the table's.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include "builtins/data/arrays.h"
#include "host/extenders.h"
#include "tests/tools/list_missing_builtins.h"
#include "tests/unit/builtin_call_cells.h"

namespace {

constexpr uint16_t NOT_DEFINED = ERROR_FUNCTION_NOT_DEFINED;

class DispatchRowsTest : public BuiltinCallTest {};

TEST_F(DispatchRowsTest, EveryBuiltinIdHasItsRow) {
  int rows = 0;
  for (uint32_t id = SWITCH1_FIRST; id <= SWITCH4_LAST; ++id) {
    const DispatchRow *row = FindDispatchRow(id);
    bool builtin = (KeywordTable[id].kind & ~uint32_t(KIND_DISABLED)) == KIND_BUILTIN;
    EXPECT_EQ(row != nullptr, builtin) << KeywordTable[id].name;
    if (!row) continue;
    ++rows;
    EXPECT_EQ(row->id, id);
    if (row->missing) {
      EXPECT_NE(row->area, Area::Engine) << KeywordTable[id].name;
      EXPECT_STRNE(row->missing, "") << KeywordTable[id].name;
    }
  }
  EXPECT_EQ(rows, 491);
  EXPECT_EQ(AllDispatchRows().size(), 491u);
  Ansi(1, "c:\\program files");
  EXPECT_EQ(Call("uacprotecteddirectory", 1), NOT_DEFINED);
}

// A missing handler answers 3046 after its check; with zero integer arguments only the checks that
// refuse them answer otherwise. The result stays the integer 0.
TEST_F(DispatchRowsTest, MissingHandlersAnswerNotDefined) {
  const std::set<std::string> refusedByCheck = {"clipgetex", "fileread", "filewrite", "regqueryex"};
  int missing = 0;
  for (const DispatchRow &row : AllDispatchRows()) {
    if (!row.missing || row.ansi || row.wide) continue;
    ++missing;
    std::string name = KeywordTable[row.id].name;
    SCOPED_TRACE(name);
    for (int k = 1; k <= 16; ++k) Int(k, 0);
    uint16_t error = RunRow(name, 0, 0);
    if (refusedByCheck.count(name)) {
      EXPECT_NE(error, NOT_DEFINED);
    } else {
      EXPECT_EQ(error, NOT_DEFINED);
    }
    EXPECT_EQ(result.type, uint32_t(TF_INT));
    EXPECT_EQ(result.i, 0);
  }
  EXPECT_GT(missing, 0);   // the loop reached the rows that are still missing
}

// Rows of built handlers, called as a script calls them.
TEST_F(DispatchRowsTest, BuiltHandlersAreReached) {
  Float(1, 16.0);
  EXPECT_EQ(Call("sqrt", 1), 0);
  EXPECT_EQ(result.type, uint32_t(TF_FLOAT));
  EXPECT_DOUBLE_EQ(result.f, 4.0);
  Int(1, 0);
  EXPECT_EQ(Call("cos", 1), 0);   // the router makes the integer a float
  EXPECT_DOUBLE_EQ(result.f, 1.0);
  Int(1, 0);
  EXPECT_EQ(Call("random", 1), 0);
  EXPECT_EQ(result.i, 0);

  Ansi(1, "2000:01:02");
  Ansi(2, "2000:01:01");
  EXPECT_EQ(Call("timediffdays", 2), 0);
  EXPECT_EQ(result.i, 1);
  EXPECT_EQ(Call("timediffsecs", 2), 0);
  EXPECT_EQ(result.i, 86400);
  Ansi(1, "2000:01:31:00:00:00");
  Ansi(2, "0000:01:00:00:00:00");
  EXPECT_EQ(Call("timeadd", 2), 0);
  EXPECT_EQ(ResultText(), "2000:02:29:00:00:00");
  Ansi(1, "0001:01:01");
  EXPECT_EQ(Call("timejulianday", 1), 0);
  int32_t day = result.i;
  Int(1, day);
  EXPECT_EQ(Call("timejultoymd", 1), 0);
  EXPECT_EQ(ResultText().substr(0, 10), "0001:01:01");
  EXPECT_EQ(Call("timeymdhms", 0), 0);
  EXPECT_EQ(ResultText().size(), 19u);

  // Strings: defaults of optional arguments and the fixed result of StrReplace.
  Ansi(1, "  ab  ");
  EXPECT_EQ(Call("strtrim", 1), 0);
  EXPECT_EQ(ResultText(), "ab");
  Ansi(1, "abc");
  Ansi(2, "XY");
  EXPECT_EQ(Call("strinsert", 2), 0);   // pad " ", start 1, length of the inserted text
  EXPECT_EQ(ResultWide(), L"XYabc");
  Ansi(3, "");
  Int(4, 5);
  Int(5, 4);
  EXPECT_EQ(Call("strinsert", 5), 0);   // an empty pad is a blank
  EXPECT_EQ(ResultWide(), L"abc XY  ");
  Ansi(1, "a-b-c");
  Ansi(2, "-");
  Ansi(3, "+");
  EXPECT_EQ(Call("strreplace", 3), 0);
  EXPECT_EQ(ResultText(), "a+b+c");
  EXPECT_EQ(result.i, 1);
  Ansi(1, "abc");
  EXPECT_EQ(Call("strlen", 1), 0);
  EXPECT_EQ(result.i, 3);
  Wide(1, L"abcd");
  EXPECT_EQ(Call("strcharcount", 1), 0);
  EXPECT_EQ(result.i, 4);
  Ansi(1, "Hello");
  Ansi(2, "l");
  Int(3, 0);
  Int(4, 0);
  EXPECT_EQ(Call("strindex", 4), 0);
  EXPECT_EQ(result.i, 3);
  Ansi(1, "HELLO");
  EXPECT_EQ(Call("strindexnc", 4), 0);
  EXPECT_EQ(result.i, 3);
  Ansi(1, "AB");
  EXPECT_EQ(Call("chrstringtohex", 1), 0);
  EXPECT_EQ(ResultText(), "4142");

  // Array storage.
  Int(1, 3);
  Int(2, 4);
  EXPECT_EQ(Call("arrdimension", 2), 0);
  ArrayHeader *header = CellArray(&result);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->dimCount, 2);
  EXPECT_EQ(header->dims[0], 3u);
  EXPECT_EQ(header->dims[1], 4u);
}

// ClipGetEx knows formats 1, 7 and 13; its check refuses the others before the clipboard is
// opened (the clipboard's own tests are in clipboard_test.cpp).
TEST_F(DispatchRowsTest, ClipGetExFormats) {
  const DispatchRow *row = FindDispatchRow(Id("clipgetex"));
  ASSERT_NE(row, nullptr);
  ASSERT_NE(row->check, nullptr);
  for (int32_t format : {1, 7, 13, 0, 2, 8, 12, 14, -1}) {
    Int(1, format);
    bool known = format == 1 || format == 7 || format == 13;
    ctx->ErrorNumber = 0;
    BuiltinCall call{ctx, row->id, 1, &result, args, 0};
    EXPECT_EQ(row->check(call), known) << format;
    EXPECT_EQ(ctx->ErrorNumber, known ? 0 : 1535) << format;
    if (!known) {
      EXPECT_EQ(Call("clipgetex", 1), 1535) << format;
    }
  }
}

TEST_F(DispatchRowsTest, ArgumentCountChecks) {
  struct Case {
    const char *builtin;
    int count;
    uint16_t error;
  } cases[] = {
      // The digest handlers run for the other counts: no algorithm name, and the base 0.
      {"filedigest", 3, 1772},       {"filedigest", 4, 3066},       {"filedigest", 5, 1772},
      {"filedigestgetkey", 3, 1828}, {"filedigestgetkey", 4, 3066}, {"filedigestgetkey", 5, 3066},
      {"filedigestgetkey", 6, 1828}, {"sysparaminfo", 1, 1683},     {"sysparaminfo", 2, 1682},
      {"sysparaminfo", 3, 1683},
  };
  for (const Case &c : cases) {
    for (int k = 1; k <= 6; ++k) Int(k, 0);
    EXPECT_EQ(RunRow(c.builtin, c.count, 0), c.error) << c.builtin << " " << c.count;
  }
}

// FileRead and FileWrite find the slot of the handle (sign-extended) and take its text form.
TEST_F(DispatchRowsTest, FileSlotLookup) {
  Int(1, 0x1234);
  EXPECT_EQ(RunRow("fileread", 1, 0), 3082);
  Ansi(2, "line");
  EXPECT_EQ(RunRow("filewrite", 2, 0), 3085);
  Int(1, 0);
  EXPECT_EQ(RunRow("fileread", 1, 0), 3082);   // a free slot's handle 0 names no file

  ctx->FileSlots[5].handle = 0xFFFFFFFF80001234ull;   // the handle value -2147478988 widened
  ctx->FileSlots[5].encoding = 1;
  ctx->FileSlots[9].handle = 0x1234;
  BuiltinCall seen{};
  Int(1, int32_t(0x80001234u));
  EXPECT_EQ(RunRow("fileread", 1, 0, &seen), 3087);   // the handler ran: the slot's mode is empty
  EXPECT_EQ(seen.value, 5);
  EXPECT_EQ(seen.unicode, 1);
  Ansi(2, "line");
  EXPECT_EQ(RunRow("filewrite", 2, 0, &seen), 3089);
  EXPECT_EQ(WideOf(args[2]), L"line");   // the text took the UTF-16 file's form

  Int(1, 0x1234);
  Wide(2, L"wide");
  EXPECT_EQ(RunRow("filewrite", 2, 1, &seen), 3089);
  EXPECT_EQ(seen.value, 9);
  EXPECT_EQ(seen.unicode, 0);
  EXPECT_EQ(AnsiOf(args[2]), "wide");
  memset(ctx->FileSlots, 0, sizeof ctx->FileSlots);
}

// RegQueryEx and RegSetEx map their type argument to the builtin whose id the handler receives.
TEST_F(DispatchRowsTest, RegistryTypeMaps) {
  struct Case {
    const char *builtin;
    int typeArg;
    int32_t type;
    const char *as;   // null: refused
  } cases[] = {
      {"regqueryex", 4, 1, "regqueryvalue"}, {"regqueryex", 4, 2, "regqueryexpsz"},
      {"regqueryex", 4, 3, "regquerybin"},   {"regqueryex", 4, 4, "regquerydword"},
      {"regqueryex", 4, 7, "regquerymulsz"}, {"regqueryex", 4, 11, "regqueryqword"},
      {"regqueryex", 4, 0, nullptr},         {"regqueryex", 4, 5, nullptr},
      {"regqueryex", 4, 6, nullptr},         {"regsetex", 5, 0, ""},
      {"regsetex", 5, 1, "regsetvalue"},     {"regsetex", 5, 2, "regsetexpsz"},
      {"regsetex", 5, 3, "regsetbin"},       {"regsetex", 5, 4, "regsetdword"},
      {"regsetex", 5, 7, "regsetmulsz"},     {"regsetex", 5, 11, "regsetqword"},
      {"regsetex", 5, 5, nullptr},           {"regsetex", 5, -1, nullptr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.builtin << " type " << c.type);
    for (int k = 1; k <= 6; ++k) Int(k, 0);
    Int(c.typeArg, c.type);
    BuiltinCall seen{};
    uint16_t error = RunRow(c.builtin, c.typeArg, 1, &seen);
    if (!c.as) {
      EXPECT_EQ(error, c.typeArg == 4 ? 1492 : 1493);
      continue;
    }
    // Passed by the check: the handler ran (and failed on the empty arguments by its own errors).
    EXPECT_NE(error, NOT_DEFINED);
    EXPECT_NE(error, c.typeArg == 4 ? 1492 : 1493);
    EXPECT_EQ(seen.value, *c.as ? Id(c.as) : 0);
  }
}

TEST_F(DispatchRowsTest, FileNameChecks) {
  // A name with "/" answers 0 without the file system.
  Ansi(1, "c:/windows");
  EXPECT_EQ(Call("fileexist", 1), 0);
  EXPECT_EQ(result.i, 0);
  // A directory cannot be opened for reading.
  Ansi(1, "c:\\windows");
  result.i = 7;
  EXPECT_EQ(Call("fileexist", 1), 0);
  EXPECT_EQ(result.i, 0);

  // The itemizers take the name in UTF-16 whatever the call.
  for (const char *builtin : {"fileitemize", "diritemize", "fileitempath", "fileinfotoarray", "dirinfotoarray"}) {
    Ansi(1, "qordispatch_none*.txt");
    EXPECT_EQ(RunRow(builtin, 1, 0), 0) << builtin;
    EXPECT_EQ(WideOf(args[1]), L"qordispatch_none*.txt") << builtin;
  }
  EXPECT_EQ(Call("filelockitemize", 1), 0);   // Wine reports a version after Vista
}

// DllStructAlloc's second argument must read as a 64-bit number.
TEST_F(DispatchRowsTest, StructureAddressArgument) {
  Wide(1, L"long:a");
  BuiltinCall seen{};
  EXPECT_EQ(RunRow("dllstructalloc", 1, 0, &seen), 0);
  EXPECT_EQ(seen.value, 0);
  EXPECT_EQ(result.i, 987787);
  // The address is taken whole; nothing can be read there.
  Ansi(2, "81985529216486895");
  EXPECT_EQ(RunRow("dllstructalloc", 2, 0, &seen), 1843);
  EXPECT_EQ(seen.value, 81985529216486895ll);
  Float(2, 4096.4);
  EXPECT_EQ(RunRow("dllstructalloc", 2, 0, &seen), 1843);
  EXPECT_EQ(seen.value, 4096);
  Ansi(2, "address");
  EXPECT_EQ(RunRow("dllstructalloc", 2, 0), 3057);
  EXPECT_NE(MoreErrorInfo().find("Argument number 2 could not be converted"), std::string::npos) << MoreErrorInfo();
}

// AskLine's check picks the Unicode prompt for the formats 1 and 2 and hands an ANSI call's texts
// over in UTF-16; the ANSI prompt keeps the other formats. (The prompts themselves: prompts_test.)
TEST_F(DispatchRowsTest, AskLineChoosesTheUnicodePrompt) {
  const DispatchRow *row = FindDispatchRow(KeywordId("askline"));
  ASSERT_TRUE(row && row->check);
  for (int32_t format : {0, 1, 2, 3}) {
    Ansi(1, "Title");
    Ansi(2, "Prompt");
    Ansi(3, "default");
    Int(4, format);
    BuiltinCall call{ctx, row->id, 4, &result, args, 0};
    EXPECT_TRUE(row->check(call)) << format;
    bool wide = format == 1 || format == 2;
    EXPECT_EQ(call.unicode, wide ? 1 : 0) << format;
    for (int k = 1; k <= 3; ++k) EXPECT_EQ((args[k].type & TF_WIDE) != 0, wide) << format << " " << k;
  }
}

// A host that runs Dialog itself gets the first argument through its "dialog" function.
std::string g_dialogText;
int g_dialogOp = -1;
int32_t __cdecl DialogHost(HWND, HINSTANCE, uint32_t, int32_t op, void *, void *, void *, void *block, uint32_t count,
                           void *) {
  g_dialogOp = op;
  auto *cells = static_cast<StoredValue *>(block);
  g_dialogText = count ? reinterpret_cast<const char *>(cells[0].ansi) : "";
  return 0;
}

TEST_F(DispatchRowsTest, DialogRunByTheHost) {
  KeywordEntry withDialog[] = {HostFunctionEntry("stdout", 1, 1), HostFunctionEntry("dialog", 1, 1), KeywordEntry{}};
  KeywordEntry without[] = {HostFunctionEntry("stdout", 1, 1), KeywordEntry{}};
  ctx->HostCallback = &DialogHost;
  ctx->HostDialogMode = 1;
  ctx->HostKeywordTable = withDialog;
  Ansi(1, "MyDialog");
  Int(2, 0);
  EXPECT_EQ(Call("dialog", 1), 0);
  EXPECT_EQ(g_dialogOp, 1);
  EXPECT_EQ(g_dialogText, "MyDialog");

  // Without such a function the user hears of it and the result stays 0.
  std::string log = TempFileName("qdg");
  ctx->NoDialogMode = 1;
  lstrcpynA(ctx->ErrorLogPath, log.c_str(), sizeof ctx->ErrorLogPath);
  ctx->HostKeywordTable = without;
  g_dialogOp = -1;
  EXPECT_EQ(Call("dialog", 1), 0);
  EXPECT_EQ(g_dialogOp, -1);
  EXPECT_EQ(result.i, 0);
  EXPECT_STREQ(ctx->LastMessageCaption, "Internal Error");
  EXPECT_STREQ(ctx->LastMessageText, "Dialog not found in parent table");

  // Left to the library, the template is looked for (it has no format variable here).
  ctx->HostDialogMode = 0;
  EXPECT_EQ(Call("dialog", 1), 3219);
  ctx->HostCallback = nullptr;
  ctx->HostKeywordTable = nullptr;
  ctx->NoDialogMode = 0;
  DeleteFileA(log.c_str());
}

// The README lists exactly the table's missing builtins; QOR_UPDATE_README=1 rewrites the list.
TEST(MissingBuiltinsList, ReadmeIsUpToDate) {
  std::string source = __FILE__;
  std::string path = source.substr(0, source.rfind("tests")) + "README.md";
  std::ifstream in(path, std::ios::binary);
  if (!in && path[0] == '/') in.open("Z:" + path, std::ios::binary);
  ASSERT_TRUE(in) << path;
  std::stringstream whole;
  whole << in.rdbuf();
  std::string readme = whole.str();
  in.close();
  size_t begin = readme.find(MISSING_BUILTINS_BEGIN), end = readme.find(MISSING_BUILTINS_END);
  ASSERT_NE(begin, std::string::npos);
  ASSERT_NE(end, std::string::npos);
  begin = readme.find('\n', begin) + 1;
  ASSERT_LE(begin, end);
  std::string listed = readme.substr(begin, end - begin), wanted = MissingBuiltinsMarkdown();
  const char *update = getenv("QOR_UPDATE_README");
  if (listed != wanted && update && *update == '1') {
    std::ofstream out(path[0] == '/' ? "Z:" + path : path, std::ios::binary);
    out << readme.substr(0, begin) << wanted << readme.substr(end);
    return;
  }
  EXPECT_EQ(listed, wanted) << "run dispatch_rows_test with QOR_UPDATE_README=1 to refresh the README";
  // Each missing builtin appears.
  for (const DispatchRow &row : AllDispatchRows()) {
    if (!row.missing) continue;
    EXPECT_NE(listed.find(std::string(" ") + KeywordSourceList[row.id].name), std::string::npos);
  }
}

}  // namespace
