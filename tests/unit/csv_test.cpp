// Array and map files and MapCreate: the line reader, the CSV field splitter, the six file
// builtins and the map builtins, called directly and through scripts on files of a temporary folder.
#include <gtest/gtest.h>
#include "builtins/data/array_files.h"
#include "builtins/data/arrays.h"
#include "builtins/data/maps.h"
#include "engine/string_heap.h"
#include "tests/unit/script_runner.h"
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

namespace {

// A folder of its own in the temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() : path_(TempFileName("csv")) { CreateDirectoryA(path_.c_str(), nullptr); }
  // RemoveDirectoryA removes only an empty folder, so the files go first. The directory test
  // leaves out "." and ".." as well as real subfolders, so a test must put nothing but files in
  // the folder.
  ~TempFolder() {
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA((path_ + "\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileA(File(found.cFileName).c_str());
      } while (FindNextFileA(h, &found));
      FindClose(h);
    }
    RemoveDirectoryA(path_.c_str());
  }
  // An empty name gives the folder's path with a backslash at its end, which is what Run puts in
  // for {D}.
  std::string File(const std::string &name) const { return path_ + "\\" + name; }
  // Binary mode keeps LF and CR LF exactly as given. The stream is a temporary that closes at the
  // end of the statement, so the file is complete before a reader opens it.
  void Write(const std::string &name, const std::string &bytes) const {
    std::ofstream(File(name), std::ios::binary) << bytes;
  }
  std::string Read(const std::string &name) const { return ReadFileBytes(File(name)); }

 private:
  std::string path_;
};

// The text lies in global memory, so it is copied while locked and the lock given back before
// returning. No handle means that there is no extra information and gives the empty string.
std::string MoreErrorInfo(BDS *c) {
  if (!c->MoreErrorInfo) return "";
  std::string s = static_cast<const char *>(GlobalLock(c->MoreErrorInfo));
  GlobalUnlock(c->MoreErrorInfo);
  return s;
}

// An element as the tests compare it: its text, #n for an integer, ~ when undefined.
std::string CellText(BDS *c, const StoredValue &v) {
  // An undefined element has type 0 and must be caught first, since no flag test would match it. A
  // type that is neither text nor integer comes out as "?" and its number, so it cannot pass for
  // an expected value.
  if (!v.type) return "~";
  if (v.type & TF_ANSI) return HeapText(c, v.ansi);
  if (v.type & TF_INT) return "#" + std::to_string(v.i);
  return "?" + std::to_string(v.type);
}

class CsvFiles : public ::testing::Test {
 protected:
  BDS *c() { return r.ctx(); }

  // Runs the script with {D} standing for the folder's path (and a backslash). ErrorMode(@OFF)
  // lets the minor and moderate errors pass; Err() is then LastError, or the error that stopped it.
  void Run(std::string script) {
    // Starts again from the front after each replacement, which ends because the folder's path
    // does not itself contain {D}.
    for (size_t at; (at = script.find("{D}")) != std::string::npos;) script.replace(at, 3, dir.File(""));
    FreeMoreErrorInfo(c());
    if (r.Run("ErrorMode(@OFF)\n" + script + "\nerr = LastError()\n") == 1) error_ = std::stoi(r.Var("err"));
    else error_ = int(c()->LastErrorNumber);
  }
  int Err() const { return error_; }

  // Calls a reader directly (the extra error information of a script's line is gone after it);
  // the error and what the result holds: "array", "int 0" or its type.
  template <class Call>
  std::string Direct(Call &&call) {
    resultants result;
    // The reader gets an undefined cell with a cleared error, so the number and type reported
    // afterwards come from this call alone.
    InitTempValue(&result, 0);
    c()->ErrorNumber = 0;
    FreeMoreErrorInfo(c());
    call(&result);
    std::string s = std::to_string(c()->ErrorNumber) + " " +
                    (CellArray(&result) ? "array" : result.type == TF_INT ? "int " + std::to_string(result.i)
                                                                          : std::to_string(result.type));
    // The array is released once the summary is made, so a direct call should leave the script
    // heap as it found it. The tests that compare HeapFreeBytes depend on that.
    if (CellArray(&result)) FreeMyArray(c(), &result.ansi, 1);
    return s;
  }

  // Null stands for an unknown variable as well as for one that holds no array. The header still
  // belongs to the variable and must not be freed by the test.
  const ArrayHeader *ArrayOf(const char *name) {
    int slot = FindVarSlot(c(), name);
    if (slot < 0) return nullptr;
    const StoredValue &v = c()->VarTable[slot].value;
    return (v.type & TF_ARRAY) ? CellArray(&v) : nullptr;
  }
  // "rows x columns: row|row" with the cells of a row joined by commas; "n: a,b" for one dimension.
  std::string Array(const char *name) {
    const ArrayHeader *a = ArrayOf(name);
    if (!a) return "<no array>";
    if (!a->dimCount) return "empty";
    // For one dimension the row length is the whole array, so the remainder is 0 only for the
    // first element and no bar is written. In a 2 by 3 array element 3 starts the second row and
    // gets the bar.
    uint32_t columns = a->dimCount > 1 ? a->dims[1] : a->dims[0];
    std::string s = a->dimCount > 1 ? std::to_string(a->dims[0]) + "x" + std::to_string(columns) + ":"
                                    : std::to_string(a->dims[0]) + ":";
    for (uint32_t k = 0; k < a->count; ++k) {
      s += k == 0 ? " " : k % columns ? "," : "|";
      s += CellText(c(), a->elements[k]);
    }
    return s;
  }
  // "key=value" entries in key order, joined by semicolons.
  std::string Map(const char *name) {
    const ArrayHeader *a = ArrayOf(name);
    if (!a || !(a->flags & ARRAY_MAP)) return "<no map>";
    std::vector<std::string> entries;
    uint64_t key;
    StoredValue *value;
    // MapIterate fills in an entry and returns the position after it, so the last entry arrives
    // together with MAP_END. An empty map would have no entry for the first call, hence the check
    // before the loop.
    if (MapHasEntries(c(), a))
      for (uintptr_t at = MAP_START; at != MAP_END;) {
        at = MapIterate(c(), a, at, &key, &value);
        entries.push_back(std::string(HeapText(c(), key)) + "=" + CellText(c(), *value));
      }
    // The table's own order depends on where its keys were stored, so the entries are sorted to
    // give a text that can be compared.
    std::sort(entries.begin(), entries.end());
    std::string s;
    for (auto &e : entries) s += (s.empty() ? "" : ";") + e;
    return s;
  }

  ScriptRunner r;
  TempFolder dir;
  int error_ = 0;
};

// ---- The line reader ----

class LineReaderTest : public CsvFiles {
 protected:
  // The lines of the bytes joined by "|", and "!N" after an error N.
  std::string Lines(const std::string &bytes, char replacement = 0, int nulAllowed = 1) {
    dir.Write("lines.txt", bytes);
    c()->ErrorNumber = 0;
    LineReader reader;
    std::string s;
    if (LineFileOpen(c(), &reader, dir.File("lines.txt").c_str(), replacement, nulAllowed)) {
      // A positive result is a line, 0 the end of the file and a negative one an error, after
      // which reading stops. The lines read before the error stay in the result, as in
      // "[12]!1591".
      for (int n = 0; (n = LineFileReadLine(c(), &reader)) != 0;) {
        if (n < 0) {
          s += "!" + std::to_string(c()->ErrorNumber);
          break;
        }
        // Built from the stored length, so a NUL left inside a line would show up in the
        // comparison instead of cutting it short.
        s += std::string(s.empty() ? "" : "|") + "[" + std::string(reader.line, reader.lineLength) + "]";
      }
    }
    // Runs after a failed open too, so closing must cope with a reader that never got a file.
    LineFileClose(&reader);
    return s;
  }
};

// A CR alone after the last LF makes no line, so the last case gives only [x], whereas CR LF gives
// one empty line.
TEST_F(LineReaderTest, LineEnds) {
  struct {
    const char *bytes, *lines;
  } cases[] = {
      {"a\r\nb\nc", "[a]|[b]|[c]"},      // the last line needs no LF
      {"a\rb\r", "[ab]"},                 // CR is dropped wherever it stands
      {"a\n\nb\n", "[a]|[]|[b]"},         // empty lines count, the end after the last LF does not
      {"\r\n", "[]"},
      {"", ""},
      {"x\r\r\n\r", "[x]"},
  };
  for (auto &k : cases) EXPECT_EQ(Lines(k.bytes), k.lines) << k.bytes;
}

TEST_F(LineReaderTest, NulBytesAreReplacedDroppedOrRejected) {
  // The length is given because the literal contains NULs: a, NUL, b, LF, NUL are 5 bytes. When
  // NULs are dropped nothing is left after the LF, so the second line disappears instead of coming
  // back empty.
  const std::string bytes("a\0b\n\0", 5);
  EXPECT_EQ(Lines(bytes, '*'), "[a*b]|[*]");
  EXPECT_EQ(Lines(bytes, 0), "[ab]");
  EXPECT_EQ(Lines(bytes, 0, 0), "!1806");
}

// The read-buffer size setting is the limit: a line must be shorter; lines cross reads.
TEST_F(LineReaderTest, LinesShorterThanTheLimit) {
  // With a limit of 8 a line of 7 characters passes and one of 8 gives error 1591. The CR of the
  // first line does not count against it.
  c()->FileBufferSize = 8;
  EXPECT_EQ(Lines("1234567\r\nabcdefg\n12\n"), "[1234567]|[abcdefg]|[12]");
  EXPECT_EQ(Lines("12\n12345678\n"), "[12]!1591");
  EXPECT_EQ(Lines("1234567"), "[1234567]");
}

TEST_F(LineReaderTest, AutomaticLimit) {
  // With -2 the limit follows the file's size, held between 4096 and 32768. The expected 4097 is
  // 4095 characters plus the two brackets, and 20002 is 20000 plus the same two.
  c()->FileBufferSize = -2;
  EXPECT_EQ(Lines(std::string(4095, 'x')).size(), 4097u);
  EXPECT_EQ(Lines(std::string(4096, 'x')), "!1591") << "a small file reads with at least 4096";
  EXPECT_EQ(Lines(std::string(20000, 'y') + "\n").size(), 20002u) << "the file's size";
  EXPECT_EQ(Lines(std::string(40000, 'z')), "!1591") << "at most 32768";
}

TEST_F(LineReaderTest, MissingFile) {
  LineReader reader;
  EXPECT_EQ(LineFileOpen(c(), &reader, dir.File("none.txt").c_str(), 0, 1), 0);
  EXPECT_EQ(c()->ErrorNumber, 1800);
  LineFileClose(&reader);
}

TEST_F(CsvFiles, SplitCsvLineTakesFieldsOneAfterTheOther) {
  char out[64];
  struct {
    const char *line;
    int32_t flags;
    const char *fields;
  } cases[] = {
      {" a ,\"b,\"\"c\",,d,", 0, "[a][b,\"c][][d]"},   // no empty field after a final delimiter
      {" a ,\"b\" ", 1, "[ a ][b]"},
      {"", 0, ""},
      {"x,y\"z", 0, "[x]!"},
  };
  for (auto &k : cases) {
    c()->ErrorNumber = 0;
    std::string got;
    const char *cursor = k.line;
    // Each call moves the cursor past one field and leaves that field in out, so the loop needs no
    // other position. A stray quote fails its own field only after the earlier ones were
    // delivered: x comes out before the error.
    for (int n; (n = SplitCsvLine(c(), &cursor, k.flags, ',', out)) != 0;) {
      if (n < 0) {
        got += "!";
        EXPECT_EQ(c()->ErrorNumber, 1808);
        break;
      }
      got += "[" + std::string(out) + "]";
    }
    EXPECT_EQ(got, k.fields) << k.line;
  }
}

TEST_F(CsvFiles, LineErrorNamesTheLine) {
  ReportCsvLineError(c(), 7);
  EXPECT_NE(MoreErrorInfo(c()).find("Invalid data found at or near line 7"), std::string::npos) << MoreErrorInfo(c());
}

// ---- Readers ----

TEST_F(CsvFiles, ArrayFileGet) {
  // The length is needed because of the NUL: 5 bytes for the first line, 6 for the second with its
  // NUL, 1 for the empty one and 4 for "last" make 16.
  dir.Write("a.txt", std::string("one\r\ntwo\0!\n\nlast", 16));
  dir.Write("empty.txt", "");
  // The last argument adds undefined elements after the lines: four lines and 2 give six elements,
  // and an empty file with 5 gives five. A negative number adds none.
  Run("a = ArrayFileGet('{D}a.txt')\nb = ArrayFileGet('{D}a.txt', '*', 2)\ne = ArrayFileGet('{D}empty.txt')\n"
      "f = ArrayFileGet('{D}empty.txt', '', 5)\ng = ArrayFileGet('{D}a.txt', '', -3)");
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(Array("a"), "4: one,two!,,last");
  EXPECT_EQ(Array("b"), "6: one,two*!,,last,~,~");
  EXPECT_EQ(Array("e"), "empty");
  EXPECT_EQ(Array("f"), "5: ~,~,~,~,~");
  EXPECT_EQ(Array("g"), "4: one,two!,,last");
}

TEST_F(CsvFiles, ArrayFileGetErrors) {
  dir.Write("long.txt", "ok\n" + std::string(10, 'x') + "\n");
  Run("a = ArrayFileGet('{D}missing.txt')");
  EXPECT_EQ(Err(), 1800);
  Run("a = ArrayFileGet('{D}long.txt', '**')");
  EXPECT_EQ(Err(), 1803);
  c()->FileBufferSize = 8;
  Run("a = ArrayFileGet('{D}long.txt')");
  EXPECT_EQ(Err(), 1591);
  const std::string file = dir.File("long.txt");
  EXPECT_EQ(Direct([&](resultants *r) { ArrayFileGet(c(), r, file.c_str(), "", 0); }), "1591 int 0");
  EXPECT_NE(MoreErrorInfo(c()).find("at or near line 2"), std::string::npos) << MoreErrorInfo(c());
}

TEST_F(CsvFiles, ArrayFileGetCsv) {
  dir.Write("t.csv", "a,b\r\n \"x \"\"y\"\"\" , 2 ,3\nlast\n");
  dir.Write("p.csv", "a,b;c\n;x\n");
  Run("a = ArrayFileGetCsv('{D}t.csv', 0)\nb = ArrayFileGetCsv('{D}t.csv', 1, ',', 1, 1)\n"
      "c = ArrayFileGetCsv('{D}p.csv', 0, ';')");
  EXPECT_EQ(Err(), 0);
  // The widest row sets the columns and shorter rows are filled with empty texts. The spare row
  // and column asked for in the second call stay undefined instead, which tells the two kinds of
  // filling apart.
  EXPECT_EQ(Array("a"), "3x3: a,b,|x \"y\",2,3|last,,");
  EXPECT_EQ(Array("b"), "4x4: a,b,,~|x \"y\", 2 ,3,~|last,,,~|~,~,~,~") << "bit 1 keeps the blanks of plain fields";
  EXPECT_EQ(Array("c"), "2x2: a,b,c|,x");
}

TEST_F(CsvFiles, ArrayFileGetCsvErrors) {
  dir.Write("bad.csv", "a,b\nc,d\"e\n");
  dir.Write("zeros.csv", std::string("a\0b\n", 4));
  dir.Write("empty.csv", "");
  Run("a = ArrayFileGetCsv('{D}bad.csv', 0)");
  EXPECT_EQ(Err(), 1808);
  const std::string bad = dir.File("bad.csv");
  EXPECT_EQ(Direct([&](resultants *r) { ArrayFileGetCsv(c(), r, bad.c_str(), 0, ",", 0, 0); }), "1808 int 0");
  EXPECT_NE(MoreErrorInfo(c()).find("at or near line 2"), std::string::npos) << MoreErrorInfo(c());
  Run("a = ArrayFileGetCsv('{D}zeros.csv', 0)");
  EXPECT_EQ(Err(), 1806);
  Run("a = ArrayFileGetCsv('{D}empty.csv', 0)");
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(Array("a"), "empty");
  // The file is empty and reads without an error when the delimiter is good, so error 1807 shows
  // that the delimiter is checked even when there is nothing to split.
  for (const char *delimiter : {"' '", "'\"'", "Num2Char(13)", "Num2Char(10)", "';;'", "''"}) {
    Run(std::string("a = ArrayFileGetCsv('{D}empty.csv', 0, ") + delimiter + ")");
    EXPECT_EQ(Err(), 1807) << delimiter;
  }
}

TEST_F(CsvFiles, MapFileGetCsv) {
  // Keys match without regard to case, so K1 replaces the value of k1, and a third field is
  // ignored. A key alone gets an empty text as its value, and the empty line becomes an entry with
  // an empty key.
  dir.Write("m.csv", "k1,v1\nK1,again,ignored\nalone\n\n\"q,k\",\"x\"\"y\"\n");
  dir.Write("semi.csv", "k;v\nk2;a,b\n");
  Run("m = MapFileGetCsv('{D}m.csv')\nn = MapFileGetCsv('{D}semi.csv', ';')\nx = m['k1']");
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(Map("m"), "=;alone=;k1=again;q,k=x\"y") << "the later value wins; the first key text stays";
  EXPECT_EQ(r.Var("x"), "again");
  EXPECT_EQ(Map("n"), "k2=a,b;k=v");
  // Released, what they read gives the heap back.
  const uint64_t before = HeapFreeBytes(c());
  const std::string file = dir.File("m.csv");
  EXPECT_EQ(Direct([&](resultants *r) { MapFileGetCsv(c(), r, file.c_str(), ","); }), "0 array");
  EXPECT_EQ(Direct([&](resultants *r) { ArrayFileGetCsv(c(), r, file.c_str(), 0, ",", 1, 1); }), "0 array");
  EXPECT_EQ(Direct([&](resultants *r) { ArrayFileGet(c(), r, file.c_str(), "", 1); }), "0 array");
  EXPECT_EQ(HeapFreeBytes(c()), before);
}

TEST_F(CsvFiles, MapFileGetCsvErrors) {
  dir.Write("bad.csv", "a,1\n\"b,2\n");
  dir.Write("zeros.csv", std::string("a,\0\n", 4));
  Run("m = MapFileGetCsv('{D}bad.csv')");
  EXPECT_EQ(Err(), 1808);
  const std::string bad = dir.File("bad.csv");
  EXPECT_EQ(Direct([&](resultants *r) { MapFileGetCsv(c(), r, bad.c_str(), ","); }), "1808 int 0");
  EXPECT_NE(MoreErrorInfo(c()).find("at or near line 2"), std::string::npos) << MoreErrorInfo(c());
  Run("m = MapFileGetCsv('{D}zeros.csv')");
  EXPECT_EQ(Err(), 1806);
  Run("m = MapFileGetCsv('{D}none.csv')");
  EXPECT_EQ(Err(), 1800);
  // The same file gave 1806 for its NUL just above; with an empty delimiter the error is 1807, so
  // the delimiter is checked before the contents.
  Run("m = MapFileGetCsv('{D}zeros.csv', '')");
  EXPECT_EQ(Err(), 1807);
}

// The readers honour the readers' share mode: a file another handle writes to opens only when
// writers are shared with.
TEST_F(CsvFiles, ReadersUseTheReadShareMode) {
  dir.Write("s.txt", "x\n");
  // An open handle with write access makes a later open fail unless that open shares writing.
  // Share mode 3 is FILE_SHARE_READ plus FILE_SHARE_WRITE and therefore gets in.
  HANDLE writer = CreateFileA(dir.File("s.txt").c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  Run("a = ArrayFileGet('{D}s.txt')");
  EXPECT_EQ(Err(), 1800) << "share read only";
  Run("IntControl(39, 3, 0, 0, 0)\na = ArrayFileGet('{D}s.txt')");
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(Array("a"), "1: x");
  CloseHandle(writer);
}

// ---- Writers ----

TEST_F(CsvFiles, ArrayFilePut) {
  // Element 1 stays undefined and is skipped unless the third argument is 1. The count returned is
  // in bytes: 5 + 3 + 5 = 13, and 15 with the extra empty line. IntControl 53 changes the line
  // end: 0 writes none and 2 a single LF.
  Run("a = ArrDimension(4)\na[0] = 'one'\na[2] = 3\na[3] = 1.5\n"
      "n1 = ArrayFilePut('{D}1.txt', a)\nn2 = ArrayFilePut('{D}2.txt', a, 1)\n"
      "IntControl(53, 0, 0, 0, 0)\nn3 = ArrayFilePut('{D}3.txt', a)\n"
      "IntControl(53, 2, 0, 0, 0)\nn4 = ArrayFilePut('{D}4.txt', a)\n"
      "e = ArrDimension(0)\nn5 = ArrayFilePut('{D}5.txt', e)");
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(dir.Read("1.txt"), "one\r\n3\r\n1.5\r\n");
  EXPECT_EQ(r.Var("n1"), "13");
  EXPECT_EQ(dir.Read("2.txt"), "one\r\n\r\n3\r\n1.5\r\n") << "an undefined element as an empty line";
  EXPECT_EQ(r.Var("n2"), "15");
  EXPECT_EQ(dir.Read("3.txt"), "one31.5");
  EXPECT_EQ(dir.Read("4.txt"), "one\n3\n1.5\n");
  EXPECT_EQ(r.Var("n5"), "0");
  EXPECT_EQ(GetFileAttributesA(dir.File("5.txt").c_str()) != INVALID_FILE_ATTRIBUTES, true) << "the empty file";
  EXPECT_EQ(dir.Read("5.txt"), "");
}

TEST_F(CsvFiles, ArrayFilePutErrors) {
  Run("a = ArrDimension(2, 2)\nn = ArrayFilePut('{D}x.txt', a)");
  EXPECT_EQ(Err(), 1805);
  Run("m = MapCreate()\nn = ArrayFilePut('{D}x.txt', m)");
  EXPECT_EQ(Err(), 1637);
  Run("a = ArrDimension(2)\nn = ArrayFilePut('{D}nodir\\x.txt', a)");
  EXPECT_EQ(Err(), 1800);
  // A value without a text form (an uninitialised one) stops the writer.
  resultants cell;
  InitTempValue(&cell, 0);
  ASSERT_EQ(CreateMyArray(c(), &cell, 2, 0, 0, 0, 0, 0, 1), 1);
  ArrayHeader *a = CellArray(&cell);
  a->elements[0].type = TF_ANSI;
  a->elements[0].ansi = HeapString(c(), "keep");
  a->elements[1].type = TF_UNINIT;
  c()->ErrorNumber = 0;
  // The result is the number of bytes written before the failure, not 0: "keep" with CR LF makes
  // 6.
  EXPECT_EQ(ArrayFilePut(c(), dir.File("y.txt").c_str(), &cell, 0), 6);
  EXPECT_EQ(c()->ErrorNumber, 3056);
  EXPECT_EQ(dir.Read("y.txt"), "keep\r\n") << "what was written before the failure stays";
  // The unusable element is made undefined again before the array is released. The text in element
  // 0 belongs to the array and goes with it.
  a->elements[1].type = 0;
  FreeMyArray(c(), &cell.ansi, 1);
  EXPECT_EQ(GetFileAttributesA(dir.File("x.txt").c_str()), INVALID_FILE_ATTRIBUTES) << "no file after a check failed";
}

TEST_F(CsvFiles, ArrayFilePutCsv) {
  // Row 1 holds nothing and is left out unless the fourth argument is 1, which writes it as bare
  // delimiters. A last argument of 2 writes the fields without quotes and leaves the quotes inside
  // them undoubled.
  Run("a = ArrDimension(3, 3)\na[0, 0] = 'a \"q\"'\na[0, 1] = 2\na[2, 2] = 'z'\n"
      "n1 = ArrayFilePutCsv('{D}1.csv', a)\nn2 = ArrayFilePutCsv('{D}2.csv', a, ';', 1, 2)\n"
      "n3 = ArrayFilePutCsv('{D}3.csv', a, Num2Char(9), 0, 0)");
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(dir.Read("1.csv"), "\"a \"\"q\"\"\",\"2\",\"\"\r\n\"\",\"\",\"z\"\r\n") << "the empty row is skipped";
  EXPECT_EQ(r.Var("n1"), std::to_string(dir.Read("1.csv").size()));
  EXPECT_EQ(dir.Read("2.csv"), "a \"q\";2;\r\n;;\r\n;;z\r\n");
  EXPECT_EQ(dir.Read("3.csv"), "\"a \"\"q\"\"\"\t\"2\"\t\"\"\r\n\"\"\t\"\"\t\"z\"\r\n");
  // What it writes reads back.
  Run("b = ArrayFileGetCsv('{D}1.csv', 0)");
  // The trip through the file is not exact: the empty row is gone, so three rows come back as two,
  // and undefined cells return as empty texts.
  EXPECT_EQ(Array("b"), "2x3: a \"q\",2,|,,z");
}

TEST_F(CsvFiles, ArrayFilePutCsvErrors) {
  Run("a = ArrDimension(3)\nn = ArrayFilePutCsv('{D}x.csv', a)");
  EXPECT_EQ(Err(), 1805);
  Run("a = ArrDimension(1, 1)\nn = ArrayFilePutCsv('{D}x.csv', a, ',,')");
  EXPECT_EQ(Err(), 1807);
  Run("m = MapCreate()\nn = ArrayFilePutCsv('{D}x.csv', m)");
  EXPECT_EQ(Err(), 1637);
  // An empty array has no two dimensions either, but it is accepted and writes 0 bytes, unlike the
  // array of one dimension above.
  Run("e = ArrDimension(0)\nn = ArrayFilePutCsv('{D}e.csv', e)");
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(r.Var("n"), "0");
  EXPECT_EQ(GetFileAttributesA(dir.File("x.csv").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(CsvFiles, MapFilePutCsv) {
  // The quoted value reads as v,"1" and u has no value, so it is undefined. Assigning 7 turns the
  // text of n into an integer, so the writer has to handle both kinds.
  Run("m = MapCreate('k,\"v,\"\"1\"\"\"\tn,7\tu')\nm['n'] = 7\n"
      "n1 = MapFilePutCsv('{D}1.csv', m)\nn2 = MapFilePutCsv('{D}2.csv', m, ';', 5, 2)\n"
      "x = MapFileGetCsv('{D}1.csv')\ne = MapCreate()\nn3 = MapFilePutCsv('{D}3.csv', e)");
  EXPECT_EQ(Err(), 0);
  // Lines come in the map's order: compare them sorted.
  auto sorted = [](std::string text) {
    std::vector<std::string> lines;
    // Takes off one line after another up to its CR LF. Anything left over is a line without that
    // end and fails the check that follows.
    for (size_t at; (at = text.find("\r\n")) != std::string::npos; text.erase(0, at + 2))
      lines.push_back(text.substr(0, at));
    EXPECT_EQ(text, "") << "every line ends with CR LF";
    std::sort(lines.begin(), lines.end());
    std::string s;
    for (auto &l : lines) s += l + "|";
    return s;
  };
  EXPECT_EQ(sorted(dir.Read("1.csv")), "\"k\",\"v,\"\"1\"\"\"|\"n\",\"7\"|") << "the undefined value is skipped";
  EXPECT_EQ(r.Var("n1"), std::to_string(dir.Read("1.csv").size()));
  EXPECT_EQ(sorted(dir.Read("2.csv")), "k;v,\"1\"|n;7|u;|") << "a flag of 5 counts as 1";
  EXPECT_EQ(Map("x"), "k=v,\"1\";n=7");
  EXPECT_EQ(r.Var("n3"), "0");
  EXPECT_EQ(dir.Read("3.csv"), "");
  Run("a = ArrDimension(2)\nn = MapFilePutCsv('{D}4.csv', a)");
  EXPECT_EQ(Err(), 1637);
  Run("m = MapCreate()\nn = MapFilePutCsv('{D}4.csv', m, '\"')");
  EXPECT_EQ(Err(), 1807);
}

// ---- MapCreate, MapKeyExist, MapKeyRemove ----

TEST_F(CsvFiles, MapCreateLists) {
  struct {
    const char *arguments, *map;
  } cases[] = {
      {"", ""},
      {"'a,1' : @TAB : 'b,2'", "a=1;b=2"},
      {"'a,1' : @TAB : 'b,2' : @TAB", "a=1;b=2"},   // a final item delimiter ends the list
      {"'only' : @TAB : 'empty,' : @TAB : 'blank,  '", "blank=~;empty=~;only=~"},
      {"' k , \"v;,\"\"x\"  ;\"k 2\"\"\" \"dropped\" , y z ', ',', ';'", "k 2\"=y z;k=v;,\"x"},
      {"'a,1;A,2', ',', ';'", "a=2"},
      {"'a=\"\"', '=', ','", "a="},
      {"'k' : @TAB : 'v;x , y', @TAB, ';'", "k=v;x , y=~"},   // TAB as the pair delimiter: only spaces are blanks
  };
  for (auto &k : cases) {
    Run(std::string("m = MapCreate(") + k.arguments + ")");
    EXPECT_EQ(Err(), 0) << k.arguments;
    EXPECT_EQ(Map("m"), k.map) << k.arguments;
  }
  Run("m = MapCreate()\nn = ArrInfo(m, 1)");
  const ArrayHeader *a = ArrayOf("m");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(MapTableOf(a)->bucketCount, 64u);
}

TEST_F(CsvFiles, MapCreateBucketCount) {
  // Builds 100 items from k0 to k99 with a TAB between them; 100 times 6/5 gives the 120 buckets
  // expected.
  std::string list = "k0,0";
  for (int k = 1; k < 100; ++k) list += "\tk" + std::to_string(k) + "," + std::to_string(k);
  Run("m = MapCreate('" + list + "')\nn = ArrInfo(m, 6)");
  EXPECT_EQ(r.Var("n"), "100");
  EXPECT_EQ(MapTableOf(ArrayOf("m"))->bucketCount, 120u) << "6/5 of the items";
}

TEST_F(CsvFiles, MapCreateErrors) {
  // The errors fall into three groups: 1610 for a malformed list, 1807 for a delimiter that is a
  // blank, a quote or the same as the other one, and 1705 for one that is not exactly one
  // character long.
  struct {
    const char *arguments;
    int error;
  } cases[] = {
      {"'a,1,2'", 1610},
      {"'a,1' : @TAB : @TAB : 'b,2'", 1610},
      {"@TAB : 'a,1'", 1610},
      {"'  ,1'", 1610},
      {"'   '", 1610},
      {"'a,\"1\"x'", 1610},
      {"'a,x\"1\"'", 1610},
      {"'a,\"1'", 1610},
      {"'a,1', ',', ','", 1807},
      {"'a,1', ' '", 1807},
      {"'a,1', ',', '\"'", 1807},
      {"'a,1', ',,'", 1705},
      {"'a,1', ',', ''", 1705},
  };
  for (auto &k : cases) {
    Run(std::string("m = MapCreate(") + k.arguments + ")");
    EXPECT_EQ(Err(), k.error) << k.arguments;
    EXPECT_EQ(ArrayOf("m"), nullptr) << k.arguments;
  }
  Run("m = MapCreate('', ',', ',')");
  EXPECT_EQ(Err(), 0) << "an empty list makes the empty map before the delimiters are looked at";
}

// A list error after some items were added releases the map with its keys and values.
TEST_F(CsvFiles, MapCreateErrorGivesEverythingBack) {
  const uint64_t before = HeapFreeBytes(c());
  // Items a and b are already in the map when the unclosed quote of c fails, so there are keys and
  // values to release.
  const char *list = "a,1\tb,2\tc,\"3";
  EXPECT_EQ(Direct([&](resultants *r) { MapCreate(c(), r, list, ",", "\t"); }), "1610 int 0");
  EXPECT_EQ(HeapFreeBytes(c()), before);
  EXPECT_EQ(Direct([&](resultants *r) { MapCreate(c(), r, "a,1\tA,2", ",", "\t"); }), "0 array");
  EXPECT_EQ(HeapFreeBytes(c()), before) << "the replaced value and the second key text too";
}

TEST_F(CsvFiles, MapKeyExistAndRemove) {
  // Read from the left: A is found, c is not, a is removed once and not twice, and is then gone,
  // giving 10100. Removing B gives 1 and leaves 0 entries; the new entry makes the count 1 and its
  // value 5.
  Run("m = MapCreate('a,1' : @TAB : 'b,2')\n"
      "s = MapKeyExist(m, 'A') : MapKeyExist(m, 'c') : MapKeyRemove(m, 'a') : MapKeyRemove(m, 'a')\n"
      "s = s : MapKeyExist(m, 'a')\n"
      "s = s : MapKeyRemove(m, 'B') : ArrInfo(m, 6)\nm['new'] = 5\ns = s : ArrInfo(m, 6) : m['NEW']");
  EXPECT_EQ(Err(), 0);
  EXPECT_EQ(r.Var("s"), "10100" "10" "15");
  Run("x = 5\nn = MapKeyExist(x, 'a')");
  EXPECT_EQ(Err(), 3650) << "the router wants an array";
  Run("a = ArrDimension(2)\nn = MapKeyRemove(a, 'a')");
  EXPECT_EQ(Err(), 1637);
}

// The handler itself also refuses a cell without an array, and a key without text.
TEST_F(CsvFiles, MapKeyExistCells) {
  resultants map, key;
  InitTempValue(&map, 0);
  InitTempValue(&key, 0);
  c()->ErrorNumber = 0;
  EXPECT_EQ(MapKeyExist(c(), &map, &key, 0), 0);
  EXPECT_EQ(c()->ErrorNumber, 1641);
  c()->ErrorNumber = 0;
  ASSERT_EQ(CreateMap(c(), 32, &map), 1);
  // A key without text is simply not found: the result is 0 and no error is set, unlike the cell
  // without an array above, which gives 1641.
  EXPECT_EQ(MapKeyExist(c(), &map, &key, 1), 0);
  EXPECT_EQ(c()->ErrorNumber, 0);
  FreeMyArray(c(), &map.ansi, 1);
}

}  // namespace
