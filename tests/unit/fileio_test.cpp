// Text files through the file slots (FileOpen, FileRead, FileWrite, FileClose) and whole files
// (FileGet, FileGetW, FilePut, FilePutW), called through the router as scripts call them.
#include <chrono>
#include <vector>
#include "builtins/files/file_slots.h"
#include "tests/unit/builtin_call_cells.h"

using namespace std::string_literals;

namespace {

// Each byte becomes one wide character with no code page involved, which is right for the ASCII
// paths used here.
std::wstring Widen(const std::string &s) { return std::wstring(s.begin(), s.end()); }

// CREATE_ALWAYS empties a file that exists, so a test may call this again on one name, as
// CodePageAndChunks does. The handle shares nothing and is closed before returning, so the builtin
// called next finds the file free.
void WriteBytes(const std::string &path, const std::string &bytes) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD done = 0;
  WriteFile(h, bytes.data(), DWORD(bytes.size()), &done, nullptr);
  CloseHandle(h);
}

// UTF-16 bytes of an ASCII text: little-endian, or big-endian.
std::string Utf16(const std::string &s, bool big = false) {
  // The loop goes by length, so an embedded NUL is converted like any other character: "a" gives
  // 61 00, or 00 61 when big.
  std::string out;
  for (char c : s) {
    if (big) out += '\0';
    out += c;
    if (!big) out += '\0';
  }
  return out;
}
// U+FEFF in either byte order. Utf16 does not add it, so each test puts it in front of the bytes
// that should begin with a mark.
const std::string LE_MARK = "\xFF\xFE", BE_MARK = "\xFE\xFF";

// Fills the numbered argument cells, calls a builtin by name and reads its answer from the result
// cell. Open, Read, Write and Close each set the cells they need anew, so they can be mixed
// freely; names from NewFile are deleted after the test.
class FileIoTest : public BuiltinCallTest {
 protected:
  void TearDown() override {
    // Slots go first, since a test that stopped half-way may still hold a file open and an open
    // file can refuse deletion. The base class is torn down last because closing the slots needs
    // ctx.
    CloseAllFileSlots(ctx);
    for (const std::string &f : files) DeleteFileA(f.c_str());
    BuiltinCallTest::TearDown();
  }
  std::string NewFile() {
    // Only a name is handed out; tests that expect 1077 or 1800 rely on no file being there until
    // WriteBytes makes one.
    files.push_back(TempFileName("qfi"));
    return files.back();
  }
  // FileOpen's handle, or 0 with the error in *error.
  int32_t Open(const std::string &path, const char *mode, int32_t unicode = 0, int32_t timeout = 0,
               uint16_t *error = nullptr) {
    Wide(1, Widen(path));
    Ansi(2, mode);
    Int(3, unicode);
    Int(4, timeout);
    uint16_t e = Call("fileopen", 4);
    // A caller that passes error checks the code itself; without it, any error fails the test
    // here.
    if (error) *error = e;
    else EXPECT_EQ(e, 0) << path << " " << mode;
    // 0 cannot be mistaken for a slot's handle: SlotErrors shows that closing 0 answers 3080.
    if (e) return 0;
    EXPECT_EQ(result.type, uint32_t(TF_INT | TF_FILEHANDLE));
    return result.i;
  }
  // The next line as "A:text" or "W:text", or "error N".
  std::string Read(int32_t h) {
    Int(1, h);
    if (uint16_t e = Call("fileread", 1)) return "error " + std::to_string(e);
    // The prefix records which string type came back, so an expected "W:hi" fails if the text is
    // right but arrives as ANSI. The narrowing below it holds for ASCII text only.
    if (result.type & TF_WIDE) {
      std::wstring w = ResultWide();
      return "W:" + std::string(w.begin(), w.end());
    }
    return "A:" + ResultText();
  }
  uint16_t Write(int32_t h, const std::string &text) {
    Int(1, h);
    Ansi(2, text);
    return Call("filewrite", 2);
  }
  uint16_t Close(int32_t h) {
    Int(1, h);
    return Call("fileclose", 1);
  }
  std::vector<std::string> files;
};

TEST_F(FileIoTest, ReadsLinesByEveryBufferSetting) {
  // At the end of a file one read answers the text *EOF* and the read after that fails with 3088;
  // some lists stop before that second step. Texts with a NUL carry an explicit length, as a plain
  // literal would end there, and "\x1a" "c" is split because \x1ac would be taken as one escape.
  struct Case {
    const char *what;
    std::string bytes;
    int32_t unicode;
    std::vector<std::string> reads;
  } cases[] = {
      {"no final LF", "one\ntwo", 0, {"A:one", "A:two", "A:*EOF*", "error 3088"}},
      {"empty", "", 0, {"A:*EOF*", "error 3088"}},
      {"CR LF", "a\r\nb\r\n", 0, {"A:a", "A:b", "A:*EOF*", "error 3088"}},
      {"lone CR joins", "x\ry\n", 0, {"A:xy", "A:*EOF*"}},
      {"NUL vanishes", std::string("a\0b\n", 4), 0, {"A:ab", "A:*EOF*"}},
      {"Ctrl+Z ends", "a\nb\x1a" "c\nd\n", 0, {"A:a", "A:b", "A:*EOF*", "error 3088"}},
      {"Ctrl+Z first", "\x1a" "a\n", 0, {"A:*EOF*", "error 3088"}},
      {"empty lines", "\n\nz", 0, {"A:", "A:", "A:z", "A:*EOF*"}},
      {"ANSI as Unicode", "hi\n", 1, {"W:hi", "W:*EOF*"}},
      {"LE as ANSI", LE_MARK + Utf16("ab\r\ncd"), 0, {"A:ab", "A:cd", "A:*EOF*", "error 3088"}},
      {"LE as Unicode", LE_MARK + Utf16("ab\ncd\n"), 1, {"W:ab", "W:cd", "W:*EOF*"}},
      {"BE", BE_MARK + Utf16("AB\nC", true), 1, {"W:AB", "W:C", "W:*EOF*"}},
      {"BE as ANSI", BE_MARK + Utf16("AB\nC", true), 0, {"A:AB", "A:C", "A:*EOF*"}},
      {"LE NUL and Ctrl+Z", LE_MARK + Utf16(std::string("a\0b\n\x1az", 6)), 0, {"A:ab", "A:*EOF*"}},
      {"mark alone", LE_MARK, 0, {"A:*EOF*"}},
      {"one byte", "q", 0, {"A:q", "A:*EOF*"}},
  };
  // By the rule tested in LineLengthLimits a buffer of 4 holds lines of 3 characters, so no line
  // in the table is longer than "one". A longer one would answer 1591 under that setting and break
  // the shared expectations.
  for (int32_t setting : {-2, 0, 16, 4}) {
    ctx->FileBufferSize = setting;
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.what << ", buffer " << setting);
      const std::string f = NewFile();
      WriteBytes(f, c.bytes);
      int32_t h = Open(f, "READ", c.unicode);
      for (const std::string &expected : c.reads) EXPECT_EQ(Read(h), expected);
      EXPECT_EQ(Close(h), 0);
    }
  }
}

// A line holds at most size - 1 characters of a buffer, 1279 without one; the rest of a line too
// long is read by the next call.
TEST_F(FileIoTest, LineLengthLimits) {
  // The limit counts characters, not bytes: a buffer of 8 takes 7 of them from an ANSI file and
  // from a UTF-16 file alike.
  struct Case {
    int32_t setting;
    size_t fits;
    bool wide;
  } cases[] = {{8, 7, false}, {8, 7, true}, {0, 1279, false}, {0, 1279, true}, {100, 99, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "buffer " << c.setting << (c.wide ? " UTF-16" : ""));
    ctx->FileBufferSize = c.setting;
    // The second line is 3 characters over the limit. With a buffer of 8 that is 10 characters:
    // the failing read uses up 8 of them, and the next read returns the remaining 2.
    const std::string fits(c.fits, 'f'), over(c.fits + 3, 'o');
    const std::string text = fits + "\n" + over + "\n" + "end\n";
    const std::string f = NewFile();
    WriteBytes(f, c.wide ? LE_MARK + Utf16(text) : text);
    int32_t h = Open(f, "read");
    EXPECT_EQ(Read(h), "A:" + fits);
    EXPECT_EQ(Read(h), "error 1591");
    EXPECT_EQ(Read(h), "A:oo");   // the rest of the line too long
    EXPECT_EQ(Read(h), "A:end");
    EXPECT_EQ(Read(h), "A:*EOF*");
    Close(h);
  }
}

TEST_F(FileIoTest, WritesWithMarksAndTerminators) {
  // What the file already holds outranks the unicode argument on APPEND: "x\n" opened with 1 stays
  // ANSI, and a marked file opened with 0 goes on in UTF-16. The argument decides only where there
  // is no content yet.
  struct Case {
    const char *what;
    std::string before;   // "-" no file
    const char *mode;
    int32_t unicode, terminator;
    std::string expected;
  } cases[] = {
      {"ANSI CR LF", "-", "WRITE", 0, 1, "ab\r\nc\r\n"},
      {"LF", "old", "write", 0, 2, "ab\nc\n"},
      {"CR", "-", "Write", 0, 3, "ab\rc\r"},
      {"none", "-", "WRITE", 0, 0, "abc"},
      {"UTF-16 TAB, one mark", "-", "WRITE", 1, 4, LE_MARK + Utf16("ab\tc\t")},
      {"append ANSI", "x\r\n", "APPEND", 0, 1, "x\r\nab\r\nc\r\n"},
      {"append to ANSI keeps ANSI", "x\n", "APPEND", 1, 2, "x\nab\nc\n"},
      {"append to new UTF-16", "-", "APPEND", 1, 2, LE_MARK + Utf16("ab\nc\n")},
      {"append to empty UTF-16", "", "APPEND", 1, 2, LE_MARK + Utf16("ab\nc\n")},
      {"append to LE", LE_MARK + Utf16("x\n"), "APPEND", 0, 2, LE_MARK + Utf16("x\nab\nc\n")},
      {"append to BE keeps its order", BE_MARK + Utf16("x\n", true), "APPEND", 0, 2,
       BE_MARK + Utf16("x\nab\nc\n", true)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    ctx->LineTerminator = c.terminator;
    const std::string f = NewFile();
    // "-" leaves the name without a file, while an empty text creates a file of 0 bytes; APPEND
    // has to write the mark in both cases.
    if (c.before != "-") WriteBytes(f, c.before);
    int32_t h = Open(f, c.mode, c.unicode);
    // Two writes on one handle show that the terminator follows each line and that the mark is
    // written once, not per call.
    EXPECT_EQ(Write(h, "ab"), 0);
    EXPECT_EQ(Write(h, "c"), 0);
    EXPECT_EQ(Close(h), 0);
    EXPECT_EQ(ReadFileBytes(f), c.expected);
  }
  // Back to CR LF, the ending that the two append tests below expect without setting it.
  ctx->LineTerminator = 1;
}

// An APPEND whose probe cannot read the file (held without read sharing while the write opens)
// treats it as a file with content: no mark is written into its middle.
TEST_F(FileIoTest, AppendWhoseProbeIsRefused) {
  const std::string f = NewFile();
  WriteBytes(f, LE_MARK + Utf16("x\n"));
  // The handle below has write access, so the slot's own open must share writing or it would be
  // refused as well. With this mode the write open succeeds and only a read is turned away.
  ctx->FileWriteShareMode = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE held = CreateFileA(f.c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  // With the content unreadable, the unicode argument of 1 is what makes the added line UTF-16.
  int32_t h = Open(f, "APPEND", 1);
  EXPECT_EQ(Write(h, "ab"), 0);
  EXPECT_EQ(Close(h), 0);
  // Must be closed before ReadFileBytes, because its share mode refuses readers.
  CloseHandle(held);
  ctx->FileWriteShareMode = 0;
  EXPECT_EQ(ReadFileBytes(f), LE_MARK + Utf16("x\nab\r\n"));
}

// A line longer than one write piece continues a big-endian file in its byte order.
TEST_F(FileIoTest, LongLineAppendedToBigEndian) {
  const std::string f = NewFile();
  WriteBytes(f, BE_MARK + Utf16("x\r\n", true));
  std::string line;
  // The alphabet repeats every 26 letters over 3000 characters, so a piece that is lost, doubled
  // or byte-swapped shifts or spoils the text and shows in the comparison.
  for (int k = 0; line.size() < 3000; ++k) line += char('a' + k % 26);
  int32_t h = Open(f, "APPEND");
  EXPECT_EQ(Write(h, line), 0);
  EXPECT_EQ(Close(h), 0);
  EXPECT_EQ(ReadFileBytes(f), BE_MARK + Utf16("x\r\n" + line + "\r\n", true));
}

TEST_F(FileIoTest, SlotErrors) {
  const std::string f = NewFile(), missing = NewFile();
  WriteBytes(f, "line\n");
  uint16_t error = 0;
  // The whole mode must match: a known word with a letter added is refused like an empty one, and
  // both leave the handle at 0.
  EXPECT_EQ(Open(f, "READX", 0, 0, &error), 0);
  EXPECT_EQ(error, 3076);
  EXPECT_EQ(Open(f, "", 0, 0, &error), 0);
  EXPECT_EQ(error, 3076);
  // The mode's text is compared, not changed.
  EXPECT_EQ(AnsiOf(args[2]), "");
  Open(f, "read");
  EXPECT_EQ(AnsiOf(args[2]), "read");
  Close(result.i);

  EXPECT_EQ(Open(missing, "READ", 0, 0, &error), 0);
  EXPECT_EQ(error, 1077);
  EXPECT_NE(MoreErrorInfo().find("CreateFile"), std::string::npos) << MoreErrorInfo();

  // One slot for each direction, to show that a slot opened for one refuses the other with a code
  // of its own.
  int32_t r = Open(f, "READ"), w = Open(NewFile(), "WRITE");
  EXPECT_EQ(Write(r, "x"), 3089);
  EXPECT_EQ(Read(w), "error 3087");
  EXPECT_EQ(Close(r), 0);
  // No file is opened after the close, so the old handle cannot name a new slot. The three
  // builtins report the same stale handle differently: 3080 from close, 3082 from read, 3085 from
  // write.
  EXPECT_EQ(Close(r), 3080);
  EXPECT_EQ(Read(r), "error 3082");
  EXPECT_EQ(Write(r, "x"), 3085);
  EXPECT_EQ(Close(0), 3080);
  EXPECT_EQ(Close(w), 0);
}

TEST_F(FileIoTest, TooManyFiles) {
  const std::string f = NewFile();
  WriteBytes(f, "x");
  std::vector<int32_t> open;
  // One file can fill all the slots because files opened with READ share reading with each other.
  for (int k = 0; k < FILE_SLOT_COUNT; ++k) open.push_back(Open(f, "READ"));
  uint16_t error = 0;
  EXPECT_EQ(Open(f, "READ", 0, 0, &error), 0);
  EXPECT_EQ(error, 3078);
  // Slots are filled in order from 0, so the eighth handle sits in slot 7 and closing it leaves
  // the only gap.
  EXPECT_EQ(Close(open[7]), 0);
  int32_t again = Open(f, "READ");
  EXPECT_EQ(FindFileSlot(ctx, again), 7);   // the first free slot
  CloseAllFileSlots(ctx);
  for (const FileSlot &s : ctx->FileSlots) EXPECT_EQ(s.handle, 0u);
  EXPECT_TRUE(DeleteFileA(f.c_str()));   // nothing holds it any more
}

// A file held without sharing: timeout 0 fails at once, timeout 2 after 20 retries 100 ms apart.
TEST_F(FileIoTest, SharingViolationRetries) {
  const std::string f = NewFile();
  WriteBytes(f, "x");
  // Share mode 0 refuses any further open until this handle is closed, so the retries cannot
  // succeed and the full waiting time is measured.
  HANDLE held = CreateFileA(f.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  for (int32_t timeout : {0, 2}) {
    SCOPED_TRACE(timeout);
    uint16_t error = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Open(f, "READ", 0, timeout, &error), 0);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(error, 1077);
    // 20 waits of 100 ms make 2000 ms; the lower bound of 1900 leaves room for waits that end
    // slightly early. The bound of 500 for timeout 0 is far below that but allows for a slow
    // machine.
    if (timeout) {
      EXPECT_GE(ms, 1900);
    }
    else EXPECT_LT(ms, 500);
  }
  CloseHandle(held);
}

TEST_F(FileIoTest, ReadBufferSize) {
  // The size follows the file's length between two bounds: an empty file still gets 4096 bytes,
  // 5000 is taken as it is, and 40000 is cut to 32768.
  struct Case {
    size_t bytes;
    uint32_t size;
  } cases[] = {{0, 4096}, {5000, 5000}, {40000, 32768}, {32768, 32768}};
  for (const Case &c : cases) {
    const std::string f = NewFile();
    WriteBytes(f, std::string(c.bytes, 'z'));
    HANDLE h = CreateFileA(f.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(FileReadBufferSize(ctx, h), c.size) << c.bytes;
    CloseHandle(h);
  }
}

// A long file read in many refills of the automatic buffer comes back line for line.
TEST_F(FileIoTest, LongFileAcrossRefills) {
  std::string text;
  // The text comes to 53,890 bytes, or 107,782 as UTF-16 with its mark. Both exceed the 32768
  // bytes that ReadBufferSize shows as the largest automatic buffer, so lines get cut at refills.
  for (int k = 0; k < 5000; ++k) text += "line " + std::to_string(k) + "\r\n";
  for (bool wide : {false, true}) {
    const std::string f = NewFile();
    WriteBytes(f, wide ? LE_MARK + Utf16(text) : text);
    int32_t h = Open(f, "READ");
    for (int k = 0; k < 5000; ++k)
      if (Read(h) != "A:line " + std::to_string(k)) {
        // Stops at the first wrong line, since one slip would otherwise report thousands of
        // failures.
        ADD_FAILURE() << "line " << k << (wide ? " UTF-16" : "");
        break;
      }
    EXPECT_EQ(Read(h), "A:*EOF*");
    Close(h);
  }
}

class WholeFileTest : public FileIoTest {
 protected:
  // FileGet's or FileGetW's result as bytes (UTF-16 units narrowed), or "error N".
  std::string Get(const char *builtin, const std::string &path, const char *replacement = nullptr) {
    Wide(1, Widen(path));
    // The replacement is passed only when given, so the tables can tell a missing argument from an
    // empty one.
    int count = 1;
    if (replacement) {
      Ansi(2, replacement);
      count = 2;
    }
    if (uint16_t e = Call(builtin, count)) {
      EXPECT_EQ(result.type & (TF_ANSI | TF_WIDE), 0u);   // no partial string
      return "error " + std::to_string(e);
    }
    // "fileget" has 7 characters, so index 7 is its terminator, and in "filegetw" it is the w.
    if (builtin[7] == 'w') {
      EXPECT_EQ(result.type, uint32_t(TF_WIDE));
      std::wstring w = ResultWide();
      std::string s;
      for (wchar_t c : w) s += char(c);
      return s;
    }
    EXPECT_EQ(result.type, uint32_t(TF_ANSI));
    return ResultText();
  }
};

TEST_F(WholeFileTest, GetBothReaders) {
  const std::string nul("a\0b", 3);
  // Unlike FileRead, these keep CR LF in the text; the mark is left out. In UTF-16 a NUL is a
  // whole zero unit: "a\0b" is 61 00 00 00 62 00, and only the middle unit is dropped or replaced.
  struct Case {
    const char *what;
    std::string bytes;
    const char *replacement;
    std::string expected;
  } cases[] = {
      {"empty", "", nullptr, ""},
      {"mark only", LE_MARK, nullptr, ""},
      {"BE mark only", BE_MARK, nullptr, ""},
      {"ANSI", "one\r\ntwo", nullptr, "one\r\ntwo"},
      {"NUL dropped", nul, nullptr, "ab"},
      {"NUL dropped by empty", nul, "", "ab"},
      {"NUL replaced", nul, ".", "a.b"},
      {"two-character replacement", nul, "..", "error 1803"},
      {"LE", LE_MARK + Utf16("hi\r\n"), nullptr, "hi\r\n"},
      {"BE", BE_MARK + Utf16("hi\r\n", true), nullptr, "hi\r\n"},
      {"LE NUL replaced", LE_MARK + Utf16(nul), "*", "a*b"},
      {"BE NUL dropped", BE_MARK + Utf16(nul, true), nullptr, "ab"},
  };
  for (const char *builtin : {"fileget", "filegetw"}) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << builtin << ": " << c.what);
      const std::string f = NewFile();
      WriteBytes(f, c.bytes);
      EXPECT_EQ(Get(builtin, f, c.replacement), c.expected);
    }
    EXPECT_EQ(Get(builtin, NewFile()), "error 1800");
  }
}

// The context's code page converts: ANSI to Unicode, UTF-16 to ANSI, over many chunks, and a
// character cut by a chunk's end is kept whole.
TEST_F(WholeFileTest, CodePageAndChunks) {
  ctx->CodePage = 1252;
  const std::string f = NewFile();
  WriteBytes(f, "caf\xE9");
  // Called without Get, whose narrowing would make a wrongly extended unit FFE9 look the same as
  // 00E9.
  Wide(1, Widen(f));
  ASSERT_EQ(Call("filegetw", 1), 0);
  EXPECT_EQ(ResultWide(), L"caf\u00E9");

  // The s suffix keeps the zero bytes; as a plain literal the text would end after "c".
  WriteBytes(f, LE_MARK + "c\0a\0f\0\xE9\0"s);
  EXPECT_EQ(Get("fileget", f), "caf\xE9");

  std::string big;
  // Counting numbers do not repeat, so a chunk that is missing, doubled or out of order changes
  // the text.
  for (int k = 0; big.size() < 100000; ++k) big += std::to_string(k) + ",";
  WriteBytes(f, big);
  EXPECT_EQ(Get("fileget", f), big);
  EXPECT_EQ(Get("filegetw", f), big);
  WriteBytes(f, BE_MARK + Utf16(big, true));
  EXPECT_EQ(Get("fileget", f), big);
  EXPECT_EQ(Get("filegetw", f), big);

  // U+1F600 as the surrogate pair D83D DE00 whose halves fall into the first and second chunk.
  ctx->CodePage = CP_UTF8;
  // 16383 units take 32766 bytes, so the high half D83D fills bytes 32767 and 32768 after the mark
  // and DE00 comes behind that boundary.
  std::string units = Utf16(std::string(16383, 'x'));
  units += "\x3D\xD8\x00\xDE"s;
  units += Utf16("yz");
  WriteBytes(f, LE_MARK + units);
  // The four bytes F0 9F 98 80 come out only if both halves are converted together; neither half
  // is a character alone.
  EXPECT_EQ(Get("fileget", f), std::string(16383, 'x') + "\xF0\x9F\x98\x80yz");
  ctx->CodePage = 0;
}

TEST_F(WholeFileTest, Put) {
  const std::string f = NewFile();
  // The path stays in cell 1 for the whole test; only the text in cell 2 changes between calls.
  Wide(1, Widen(f));
  Ansi(2, "abc");
  EXPECT_EQ(Call("fileput", 2), 0);
  EXPECT_EQ(result.i, 3);
  EXPECT_EQ(ReadFileBytes(f), "abc");
  Wide(2, L"abc");
  EXPECT_EQ(Call("fileputw", 2), 0);
  // The result counts bytes on disk with the mark: 2 + 3 * 2 = 8. An empty text therefore gives 2
  // here but 0 from fileput below.
  EXPECT_EQ(result.i, 8);
  EXPECT_EQ(ReadFileBytes(f), LE_MARK + Utf16("abc"));
  // An empty text still replaces the file: the 8 bytes from the call before are gone.
  Ansi(2, "");
  EXPECT_EQ(Call("fileput", 2), 0);
  EXPECT_EQ(result.i, 0);
  EXPECT_EQ(ReadFileBytes(f), "");
  Wide(2, L"");
  EXPECT_EQ(Call("fileputw", 2), 0);
  EXPECT_EQ(result.i, 2);

  HANDLE held = CreateFileA(f.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  for (const char *builtin : {"fileput", "fileputw"}) {
    Ansi(2, "x");
    EXPECT_EQ(Call(builtin, 2), 1800) << builtin;
    EXPECT_EQ(result.i, 0);
  }
  CloseHandle(held);
}

// A file larger than the string heap: 3096, and no partial string in the result.
TEST(WholeFileHeap, FullHeapLeavesNoString) {
  // A context of its own with small sizes: 64 KiB and 1 MiB, both below the file's 2 MiB, so the
  // content cannot fit.
  TestContext t(64 << 10, 1 << 20);
  BDS *ctx = t.ctx();
  const std::string f = TempFileName("qfi");
  WriteBytes(f, std::string(2 << 20, 'a'));
  const std::wstring name = Widen(f);
  for (uint16_t id : {KeywordId("fileget"), KeywordId("filegetw")}) {
    resultants args[3] = {}, result = {};
    for (auto &a : args) InitValue(ctx, &a, CELL_TEMP, 0);
    InitValue(ctx, &result, CELL_TEMP, 0);
    // Two bytes per unit and one unit more for the terminator, which the copy below brings along.
    args[1].wide = VMalloc(ctx, 2 * (name.size() + 1));
    memcpy(HeapTextW(ctx, args[1].wide), name.c_str(), 2 * (name.size() + 1));
    args[1].type = TF_WIDE;
    // Cleared in each round, since the 3096 left by the first builtin would let the second pass
    // without failing.
    ctx->ErrorNumber = 0;
    CallBuiltin(ctx, "", id, &result, args, 0, 1, KeywordTable[id].signature);
    EXPECT_EQ(ctx->ErrorNumber, 3096) << id;
    EXPECT_EQ(result.type & (TF_ANSI | TF_WIDE), 0u);
    for (auto &a : args) FreeValue(ctx, &a, NO_SLOT, CELL_TEMP);
    FreeValue(ctx, &result, NO_SLOT, CELL_TEMP);
  }
  // No test class cleans up here, so the file is deleted by hand.
  DeleteFileA(f.c_str());
}

}  // namespace
