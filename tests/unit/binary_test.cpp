// Binary buffers through the router, as scripts call them: slots and handles, whole-range
// builtins, peek and poke, files and compression.
#include <zlib.h>
#include <string>
#include <vector>
#include "builtins/data/binary_buffers.h"
#include "tests/unit/builtin_call_cells.h"

namespace {

// Handles count up from this base by slot, so FIRST + k names slot k.
constexpr int32_t FIRST = BINARY_HANDLE_BASE;

// The argument cells keep their contents between calls. Tests below rely on it: they set a few
// cells by hand, call, change one cell and call again. Run, and the helpers built on it, overwrite
// cells from 1 upwards.
class BinaryTest : public BuiltinCallTest {
 protected:
  // Calls the builtin with integer arguments; the error number is left in `error`.
  int32_t Run(std::string_view name, std::initializer_list<int32_t> values) {
    int k = 0;
    for (int32_t v : values) Int(++k, v);
    error = Call(name, k);
    return result.i;
  }
  int32_t Alloc(int32_t size) { return Run("binaryalloc", {size}); }
  BinaryBuffer &Buf(int32_t handle) { return ctx->BinaryBuffers[handle - FIRST]; }
  // A buffer of size bytes whose data are the bytes given (end of data after them).
  int32_t Filled(int32_t size, const std::vector<uint8_t> &bytes) {
    // The bytes must fit in size, as the copy is not bounded. The allocation is the last builtin
    // called here, so `result` still holds the typed handle when this returns.
    int32_t h = Alloc(size);
    memcpy(Buf(h).data, bytes.data(), bytes.size());
    Buf(h).eod = int32_t(bytes.size());
    return h;
  }
  // Reads memory directly and ignores the end of data, so it can show bytes that the builtins
  // would refuse.
  std::string Bytes(int32_t handle, int32_t offset, int32_t count) {
    return std::string(reinterpret_cast<char *>(Buf(handle).data) + offset, size_t(count));
  }
  // Goes through the builtin, so the range must lie within the data. It also overwrites cells 1 to
  // 3 and `error`, which matters to a test that set its cells by hand.
  std::string Hex(int32_t handle, int32_t offset, int32_t count) {
    Run("binarypeekhex", {handle, offset, count});
    return ResultText();
  }
  uint16_t error = 0;
};

// Every slot in use gives 3024; the lowest free slot is taken again.
TEST_F(BinaryTest, SlotsAndHandles) {
  for (int k = 0; k < BINARY_BUFFER_COUNT; ++k) {
    // Slots are handed out in rising order. This must stop the test on failure, because Buf would
    // index a wrong slot afterwards. The size k includes 0, which is a valid buffer.
    ASSERT_EQ(Alloc(k), FIRST + k);
    // The result carries a flag besides the integer type; it is what later tells a handle from a
    // plain number.
    EXPECT_EQ(result.type, uint32_t(TF_INT | TF_BINBUF));
    EXPECT_EQ(Buf(FIRST + k).size, k);
  }
  EXPECT_EQ(Alloc(1), 0);
  EXPECT_EQ(error, 3024);
  EXPECT_EQ(Run("binaryfree", {FIRST}), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Buf(FIRST).memory, nullptr);
  // Slot 0 is the only free one, so its handle comes back.
  EXPECT_EQ(Alloc(3), FIRST);
  // Shut-down frees what is left.
  FreeAllBinaryBuffers(ctx);
  for (const BinaryBuffer &b : ctx->BinaryBuffers) EXPECT_EQ(b.memory, nullptr);
}

// A size of 0 still gives a handle, but no offset in it can be read. A handle is refused with 3023
// when it is outside the range and also when its slot is free, as FIRST is after the release.
TEST_F(BinaryTest, AllocationFailuresAndBadHandles) {
  EXPECT_EQ(Alloc(-1), 0);
  EXPECT_EQ(error, 1126);
  int32_t h = Alloc(0);
  EXPECT_EQ(h, FIRST);
  Run("binarypeek", {h, 0});
  EXPECT_EQ(error, 3325);
  Run("binaryfree", {h});
  for (int32_t bad : {FIRST - 1, FIRST, FIRST + 128, 0, -1}) {
    SCOPED_TRACE(bad);
    Run("binaryfree", {bad});
    EXPECT_EQ(error, 3023);
    Run("binaryeodget", {bad});
    EXPECT_EQ(error, 3023);
    Run("binarypeek", {bad, 0});
    EXPECT_EQ(error, 3023);
  }
}

// The builtin looks at the type of its first argument as well as at its value. The same number
// passed as a plain integer is no handle: request -1 answers 0 for it and request 0 fails with
// 3023.
TEST_F(BinaryTest, BufInfo) {
  int32_t h = Filled(10, {1, 2, 3});
  // Saved at once, since the next call replaces `result`.
  resultants handle = result;   // flags 65
  struct Case {
    bool handleValue;
    int32_t value, request, answer;
    uint16_t error;
  } cases[] = {
      {true, h, -1, 1, 0},       {true, h, 0, 10, 0},        {true, h, 2, 3, 0},
      {true, h, 3, 0, 1809},     {false, h, -1, 0, 0},       {false, h, 0, 0, 3023},
      {true, h + 1, -1, 0, 0},   {true, h + 1, 0, 0, 3023},  {true, h - 1, -1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.handleValue << " " << c.value << " " << c.request);
    Int(1, c.value);
    // Int makes the cell a plain integer, so the handle type has to be put on after it.
    if (c.handleValue) args[1].type = handle.type;
    Int(2, c.request);
    EXPECT_EQ(Call("binarybufinfo", 2), c.error);
    EXPECT_EQ(result.i, c.answer);
  }
  Int(1, h);
  args[1].type = handle.type;
  Int(2, 1);
  Call("binarybufinfo", 2);
  // Request 1 answers the address of the data as a 32-bit integer, so both sides are cut to 32
  // bits before they are compared.
  EXPECT_EQ(uint32_t(result.i), uint32_t(reinterpret_cast<uintptr_t>(Buf(h).data)));
}

// Setting answers the previous end of data: 0 first, then 5. The size itself, 8, is allowed and
// one more is not; a refused value leaves the old one in place.
TEST_F(BinaryTest, EndOfData) {
  int32_t h = Alloc(8);
  EXPECT_EQ(Run("binaryeodset", {h, 5}), 0);
  EXPECT_EQ(Run("binaryeodset", {h, 8}), 5);
  EXPECT_EQ(Run("binaryeodget", {h}), 8);
  Run("binaryeodset", {h, 9});
  EXPECT_EQ(error, 3127);
  Run("binaryeodset", {h, -1});
  EXPECT_EQ(error, 1548);
  EXPECT_EQ(Buf(h).eod, 8);
}

TEST_F(BinaryTest, CopyChecksInOrder) {
  int32_t t = Filled(16, {0, 1}), s = Filled(8, {'a', 'b', 'c', 'd', 'e', 'f'});
  // Copying to offset 10 is allowed though the target's data ends at 2. Its end of data becomes 10
  // + 4 = 14, and the gap counts as data from then on.
  EXPECT_EQ(Run("binarycopy", {t, 10, s, 0, 4}), 4);
  EXPECT_EQ(Bytes(t, 10, 4), "abcd");
  EXPECT_EQ(Buf(t).eod, 14);
  struct Case {
    int32_t toff, soff, count, answer;
    uint16_t error;
  } cases[] = {
      {-1, 0, 1, 0, 1548}, {0, -1, 1, 0, 1548},     {16, 0, 1, 0, 3327},       {0, 8, 1, 0, 3327},
      {15, 0, 2, 0, 3328}, {0, 7, 2, 0, 3329},      {0, 0, INT32_MAX, 0, 3328}, {5, 0, -6, 0, 3328},
      {15, 7, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.toff << " " << c.soff << " " << c.count);
    // Both ranges are held against the buffer sizes, not the ends of data, and the target comes
    // first: INT32_MAX is too long for both and gives the target's 3328. A count of -6 from offset
    // 5 ends at -1 and gives the same number.
    EXPECT_EQ(Run("binarycopy", {t, c.toff, s, c.soff, c.count}), c.answer);
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(Buf(t).eod, 15);   // a count of 0 still moves the end of data
  // Upwards within one buffer: the leading bytes repeat.
  EXPECT_EQ(Run("binarycopy", {s, 1, s, 0, 4}), 4);
  // The copy runs byte by byte from the lowest offset, so the a written to offset 1 is read again
  // for offset 2. A move that respected the overlap would give "aabcdf".
  EXPECT_EQ(Bytes(s, 0, 6), "aaaaaf");
}

// The answer is 1 for equal and 0 for different. Ranges that leave the data but stay within the
// buffer are no error: they count as different even when the bytes agree, as the zz in both
// buffers show.
TEST_F(BinaryTest, Compare) {
  int32_t a = Filled(8, {'x', 'a', 'b', 'c'}), b = Filled(8, {'a', 'b', 'c', 'd'});
  memcpy(Buf(b).data + 4, "zz", 2);   // beyond b's end of data
  memcpy(Buf(a).data + 5, "zz", 2);
  struct Case {
    int32_t o1, o2, count, answer;
    uint16_t error;
  } cases[] = {
      {1, 0, 3, 1, 0},    {0, 0, 3, 0, 0},     {1, 0, 0, 1, 0},      {5, 4, 2, 0, 0},   // equal bytes past EOD: 0
      {-1, 0, 1, 0, 1548}, {0, 0, -1, 0, 1549}, {8, 0, 0, 0, 1543},  {0, 7, 2, 0, 1544},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.o1 << " " << c.o2 << " " << c.count);
    // A count of 0 is equal by definition, yet an offset at the buffer's size still fails with
    // 1543. From offset 7, two bytes end at 9 in a buffer of 8.
    EXPECT_EQ(Run("binarycompare", {a, c.o1, b, c.o2, c.count}), c.answer);
    EXPECT_EQ(error, c.error);
  }
}

TEST_F(BinaryTest, BitwiseCombinations) {
  // The operands are 0A 05 and FA F0. The results are compared with an explicit length of 2,
  // because the first one contains a zero byte.
  for (auto [name, expected] : {std::pair{"binaryand", "\x0A\x00"}, {"binaryor", "\xFA\xF5"}, {"binaryxor", "\xF0\xF5"}}) {
    SCOPED_TRACE(name);
    int32_t t = Filled(4, {0x0A, 0x05, 0x77}), s = Filled(4, {0xFA, 0xF0});
    EXPECT_EQ(Run(name, {t, 0, s, 0, 2}), 1);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Bytes(t, 0, 2), std::string(expected, 2));
    // The third byte and the end of data show that only the count given is changed.
    EXPECT_EQ(Buf(t).data[2], 0x77);
    EXPECT_EQ(Buf(t).eod, 3);
    Run("binaryfree", {t});
    Run("binaryfree", {s});
  }
  int32_t t = Filled(8, {1, 2, 3, 4}), s = Filled(8, {1, 2});
  struct Case {
    int32_t toff, soff, count, answer;
    uint16_t error;
  } cases[] = {
      {-1, 0, 1, 0, 1548}, {0, 0, -1, 0, 1549}, {8, 0, 1, 0, 1543}, {4, 0, 1, 0, 1550},
      {0, 2, 1, 0, 1550},  {0, 0, 9, 0, 1544},  {0, 0, 3, 0, 1551}, {1, 1, 0, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.toff << " " << c.soff << " " << c.count);
    // Both ranges must lie within the data here. Offset 4 is the target's end of data and offset 2
    // the source's, so both give 1550; a count of 3 fits the target but not the source's two bytes
    // and gives 1551.
    EXPECT_EQ(Run("binaryxor", {t, c.toff, s, c.soff, c.count}), c.answer);
    EXPECT_EQ(error, c.error);
  }
  // Only the last row succeeded, and it combined no bytes, so the target must be as it was filled.
  EXPECT_EQ(Hex(t, 0, 4), "01020304");
}

// The number packs two values: the hundreds are the direction and the rest is the data type, so
// 203 is direction 2 with type 3. Hundreds of 0 mean direction 1.
TEST_F(BinaryTest, OleType) {
  int32_t h = Alloc(4);
  struct Case {
    int32_t type, answer;
    uint16_t error;
    uint32_t direction, dataType;
  } cases[] = {
      {203, 1, 0, 2, 3},   {111, 1, 0, 1, 11},   {0, 1, 0, 1, 0},     {12, 0, 1516, 1, 0},
      {300, 0, 1515, 1, 0}, {312, 0, 1514, 1, 0}, {400, 0, 1514, 1, 0}, {-101, 0, 1514, 1, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(Run("binaryoletype", {h, c.type, 0, 0, 0}), c.answer);
    EXPECT_EQ(error, c.error);
    // The rows share one buffer, so their order matters: the third row leaves direction 1 and type
    // 0, and the failing rows after it expect to find just that.
    EXPECT_EQ(Buf(h).comDirection, c.direction);
    EXPECT_EQ(Buf(h).comType, c.dataType);
  }
}

// A value may be given signed or unsigned. One byte takes -256 to 255 and keeps the low 8 bits, so
// 255 and -1 both store FF; two bytes accept -32769 and store its low word 7FFF, low byte first.
TEST_F(BinaryTest, IntegerPeekPokeIncr) {
  struct Case {
    const char *name;
    int32_t offset, value, answer;
    uint16_t error;
    const char *hex;   // the four bytes afterwards
  } cases[] = {
      {"binarypoke", 0, 255, 0, 0, "FF000000"},      {"binarypoke", 0, -1, 0, 0, "FF000000"},
      {"binarypoke", 0, 256, 0, 3326, "00000000"},   {"binarypoke", 0, -257, 0, 3326, "00000000"},
      {"binarypoke2", 0, -32769, 0, 0, "FF7F0000"},  {"binarypoke2", 0, 65536, 0, 3326, "00000000"},
      {"binarypoke4", 0, -2, 0, 0, "FEFFFFFF"},      {"binarypoke", 3, 7, 0, 0, "00000007"},
      {"binarypoke", 4, 7, 0, 3325, "00000000"},     {"binarypoke2", 3, 7, 0, 3325, "00000000"},
      {"binarypoke", -1, 7, 0, 1548, "00000000"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.offset << " " << c.value);
    int32_t h = Alloc(4);
    EXPECT_EQ(Run(c.name, {h, c.offset, c.value}), c.answer);
    EXPECT_EQ(error, c.error);
    // A poke raises the end of data to the end of what it wrote; a failed one leaves it at 0. The
    // digit at index 10 of the name gives the width: nothing adds 1 to the offset, a 2 adds 2 and
    // a 4 adds 4.
    EXPECT_EQ(Buf(h).eod, c.error ? 0 : c.offset + 1 + (c.name[10] == '2') + 3 * (c.name[10] == '4'));
    // Hex can read only within the data, so the whole buffer is declared as data first.
    Buf(h).eod = 4;
    EXPECT_EQ(Hex(h, 0, 4), c.hex);
    Run("binaryfree", {h});
  }
  int32_t h = Filled(4, {0xFF, 0xFF, 0xFF, 0xFF});
  // One and two bytes are read as unsigned, giving 255 and 65535; four bytes fill the integer and
  // come back as -1.
  EXPECT_EQ(Run("binarypeek", {h, 3}), 255);
  EXPECT_EQ(Run("binarypeek2", {h, 2}), 65535);
  EXPECT_EQ(Run("binarypeek4", {h, 0}), -1);
  EXPECT_EQ(Run("binarypoke", {h, 0, 255}), 255);   // the old value
  // The answer is the sum before it is cut to the width: 255 + 1 = 256, while the byte stored is
  // 00.
  EXPECT_EQ(Run("binaryincr", {h, 0}), 256);
  EXPECT_EQ(Run("binaryincr2", {h, 2}), 65536);
  EXPECT_EQ(Hex(h, 0, 4), "00FF0000");
  Run("binarypoke4", {h, 0, -1});
  // Four bytes have no room for a larger sum, so -1 rises to 0.
  EXPECT_EQ(Run("binaryincr4", {h, 0}), 0);
  // Peeking at the last byte raises the end of data to the size.
  int32_t g = Alloc(6);
  Run("binarypeek", {g, 5});
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Buf(g).eod, 6);
  // An unknown width only comes from inside the library; its report goes to the error log here.
  std::string log = TempFileName("qlg");
  // Without dialogs the report is written to the log path, which is set to a file of its own so
  // that the text can be read back.
  ctx->NoDialogMode = 1;
  lstrcpynA(ctx->ErrorLogPath, log.c_str(), sizeof ctx->ErrorLogPath);
  EXPECT_EQ(BinaryPeek(ctx, g, 0, 0, 0, 0, 3), 0);
  EXPECT_EQ(ctx->ErrorNumber, 1425);
  EXPECT_NE(ReadFileBytes(log).find("Invalid case in BinaryPeek/Poke/Incr"), std::string::npos);
  DeleteFileA(log.c_str());
}

TEST_F(BinaryTest, EightByteIntegersAndDoubles) {
  int32_t h = Filled(16, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF});
  Run("binarypeek8", {h, 0});
  // The value is answered as text, because the integer result has only 32 bits.
  EXPECT_EQ(ResultText(), "-1");
  Int(1, h);
  Int(2, 8);
  // Cells 1 and 2 stay valid for the pokes that follow. Hex writes them in between, but with the
  // same handle and offset.
  Ansi(3, "9223372036854775807");
  EXPECT_EQ(Call("binarypoke8", 3), 0);
  EXPECT_EQ(ResultText(), "0");
  EXPECT_EQ(Hex(h, 8, 8), "FFFFFFFFFFFFFF7F");
  Float(3, 5.0);
  EXPECT_EQ(Call("binarypoke8", 3), 0);
  // A poke answers the old value, here the one stored just before. The 5.0 is stored as the
  // integer 5 and not as a floating-point pattern.
  EXPECT_EQ(ResultText(), "9223372036854775807");
  EXPECT_EQ(Hex(h, 8, 8), "0500000000000000");
  Ansi(3, "12x");
  EXPECT_EQ(Call("binarypoke8", 3), 1824);
  // Text that is not a whole number is refused before the buffer is touched.
  EXPECT_EQ(Hex(h, 8, 8), "0500000000000000");
  // Eight bytes from offset 9 would end at 17, one beyond the size.
  Run("binarypeek8", {h, 9});
  EXPECT_EQ(error, 3325);
  // The internal forms: an integer when it fits, UTF-16 text when asked or when it does not.
  resultants out;
  // This value lies outside the fixture's cells. It must be initialised before the worker writes
  // to it and released after it has held text.
  InitTemp(&out);
  EXPECT_EQ(BinaryPeek8(ctx, &out, h, 8, 0, nullptr), 5);
  EXPECT_EQ(out.type, uint32_t(TF_INT));
  EXPECT_EQ(out.i, 5);
  // -1 would fit an integer, so the text here is due to the flag alone.
  BinaryPeek8(ctx, &out, h, 0, PEEK8_WIDE_TEXT, nullptr);
  EXPECT_EQ(WideOf(out), L"-1");
  FreeValue(ctx, &out, NO_SLOT, CELL_TEMP);

  int32_t f = Alloc(8);
  Int(1, f);
  Int(2, 0);
  Float(3, 2.5);
  EXPECT_EQ(Call("binarypokeflt", 3), 0);
  EXPECT_EQ(result.type, uint32_t(TF_FLOAT));
  // The answer is the value before the poke; eight zero bytes are 0.0.
  EXPECT_EQ(result.f, 0.0);
  Run("binaryincrflt", {f, 0});
  EXPECT_EQ(result.f, 3.5);
  Run("binarypeekflt", {f, 0});
  EXPECT_EQ(result.f, 3.5);
  // Offset 1 leaves 7 of the 8 bytes that a double needs.
  Run("binarypeekflt", {f, 1});
  EXPECT_EQ(error, 3325);
}

TEST_F(BinaryTest, PeekAndPokeText) {
  int32_t h = Alloc(12);
  Int(1, h);
  Int(2, 2);
  Ansi(3, "Hi there");
  // The answer is the number of bytes stored, and the end of data moves to 2 + 8 = 10. No
  // terminator is counted.
  EXPECT_EQ(Call("binarypokestr", 3), 0);
  EXPECT_EQ(result.i, 8);
  EXPECT_EQ(Buf(h).eod, 10);
  Int(2, 5);
  // 5 + 8 = 13 is beyond the buffer's 12, and the text is not stored in part. An empty text at the
  // same offset is fine and stores nothing.
  EXPECT_EQ(Call("binarypokestr", 3), 2332);
  Ansi(3, "");
  EXPECT_EQ(Call("binarypokestr", 3), 0);
  EXPECT_EQ(result.i, 0);
  // Replaces the t of "there", which leaves "Hi " before the zero and "here" behind it.
  Buf(h).data[5] = 0;
  struct Case {
    int32_t offset, max;
    const char *text;
    uint16_t error;
  } cases[] = {
      {2, 20, "Hi ", 0}, {6, 20, "here", 0}, {6, 2, "he", 0},   {10, 0, "", 0},    {10, 5, "", 0},
      {11, 5, "", 0},    {12, 0, "", 2331},  {-1, 1, "", 2331}, {2, -1, "", 2331}, {6, INT32_MAX, "here", 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.offset << " " << c.max);
    // Reading stops at a zero byte, at the maximum or at the end of data, so too large a maximum
    // is harmless. An offset between the end of data and the size gives empty text; only the size
    // itself, or a negative number, is an error.
    Run("binarypeekstr", {h, c.offset, c.max});
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(ResultText(), c.error ? "<none>" : c.text);
  }
  // Unlike the integer peeks, reading text does not raise the end of data.
  EXPECT_EQ(Buf(h).eod, 10);

  // UTF-16: low byte first, or high byte first when asked; an ANSI text is converted.
  int32_t w = Alloc(9);
  Int(1, w);
  Int(2, 0);
  Wide(3, L"A\x263A");
  EXPECT_EQ(Call("binarypokestrw", 3), 0);
  EXPECT_EQ(result.i, 4);
  // The characters 0x0041 and 0x263A with the low byte first. The answer above counts bytes, 4,
  // and not characters.
  EXPECT_EQ(Hex(w, 0, 4), "41003A26");
  Int(2, 4);
  Ansi(3, "B");
  Int(4, 1);
  EXPECT_EQ(Call("binarypokestrw", 4), 0);
  // The fourth argument turns the byte order round. Hex left 0 in cell 2, which is why the offset
  // was set again before this call.
  EXPECT_EQ(Hex(w, 4, 2), "0042");
  Run("binarypeekstrw", {w, 0, 8});
  // Read with the low byte first, the bytes 00 42 make 0x4200, so a reader must know the order the
  // text was written in.
  EXPECT_EQ(ResultWide(), L"A\x263A\x4200");
  Run("binarypeekstrw", {w, 0, 4, 1});
  EXPECT_EQ(ResultWide(), L"\x4100\x3A26");
  // Counts are in bytes, and an odd one would split a character.
  Run("binarypeekstrw", {w, 0, 3});
  EXPECT_EQ(error, 1765);
  Buf(w).eod = 3;
  Run("binarypeekstrw", {w, 0, 4});
  // The count is even, but 4 bytes are more than the 3 in the data. Zero bytes from offset 3 are
  // accepted.
  EXPECT_EQ(error, 1766);
  Run("binarypeekstrw", {w, 3, 0});
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ResultWide(), L"");
  Int(2, 8);
  Wide(3, L"x");
  // One character needs 2 bytes, and 8 + 2 is beyond 9.
  EXPECT_EQ(Call("binarypokestrw", 3), 2332);
}

// Spaces and line breaks may stand between pairs of digits but not within one: "0A 1B" is valid
// and "0 A" is not. The text is checked before it is stored, and the bytes must fit behind the
// offset.
TEST_F(BinaryTest, Hexadecimal) {
  int32_t h = Alloc(4);
  struct Case {
    int32_t offset;
    const char *hex;
    int32_t answer;
    uint16_t error;
  } cases[] = {
      {0, "0A 1B", 2, 0},   {2, "c\r\nd ", 0, 1720}, {0, "0 A", 0, 1720}, {0, "0A1", 0, 1720},
      {0, "0G", 0, 1720},   {3, "0102", 0, 1721},    {4, "", 0, 1543},    {-1, "01", 0, 1548},
      {3, "cd\r\n0e", 0, 1721}, {2, "\r\nCd ef", 2, 0}, {1, "", 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.hex);
    Int(1, h);
    Int(2, c.offset);
    Ansi(3, c.hex);
    // The rows write to one buffer. An empty text is accepted at offset 1 and refused at 4,
    // because the offset is checked whatever the count is.
    EXPECT_EQ(Call("binarypokehex", 3), c.error);
    EXPECT_EQ(result.i, c.answer);
  }
  // The bytes come from the two rows that succeeded with text, at offsets 0 and 2.
  EXPECT_EQ(Hex(h, 0, 4), "0A1BCDEF");
  EXPECT_EQ(Hex(h, 1, 0), "");
  // The first entry names the tuple type and the others are converted to it. An offset at the end
  // of data gives 1550, and 1 + 4 = 5 is beyond the 4 bytes of data.
  for (auto [offset, count, err] : {std::tuple{-1, 1, 1548}, {4, 0, 1550}, {0, -1, 1549}, {1, 4, 1551}}) {
    Run("binarypeekhex", {h, offset, count});
    EXPECT_EQ(error, err) << offset << " " << count;
  }
}

// The names share one search. The plain one answers 0 both for a match at offset 0 and for none;
// the Ex form answers -1 for none and takes the case as a fifth argument.
TEST_F(BinaryTest, IndexFamily) {
  int32_t h = Alloc(16);
  memcpy(Buf(h).data, "ABCxaBcyABC", 11);
  // The data ends at 11 and the buffer at 16, so start offsets from 11 to 15 are valid but lie
  // behind the data.
  Buf(h).eod = 11;
  struct Case {
    const char *name;
    int32_t start;
    const char *text;
    int32_t direction, matchCase, answer;
  } cases[] = {
      {"binaryindex", 0, "ABC", 0, 0, 0},    {"binaryindex", 1, "ABC", 0, 0, 8},
      {"binaryindex", 9, "ABC", 0, 0, 0},    {"binaryindexex", 9, "ABC", 0, 1, -1},
      {"binaryindexex", 1, "abc", 0, 0, 4},  {"binaryindexex", 1, "abc", 0, 1, -1},
      {"binaryindexnc", 1, "abc", 0, 0, 4},  {"binaryindexex", 3, "ABC", 1, 1, 0},
      {"binaryindexex", 2, "ABC", 1, 1, -1}, {"binaryindexex", 15, "ABC", 1, 1, 8},
      {"binaryindexex", 10, "", 0, 1, 10},   {"binaryindexex", 11, "", 0, 1, -1},
      {"binaryindexex", 15, "", 1, 1, 10},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " " << c.start << " " << c.text << " " << c.direction);
    Int(1, h);
    Int(2, c.start);
    Ansi(3, c.text);
    Int(4, c.direction);
    Int(5, c.matchCase);
    // "binaryindex" has 11 letters, so index 11 holds the e of the Ex form and only that form gets
    // five arguments. Searching backwards, a match must end at or before the start: the ABC at 0
    // is found from 3 but not from 2.
    EXPECT_EQ(Call(c.name, c.name[11] == 'e' ? 5 : 4), 0);
    // An empty text matches at the start offset if there is data there: forwards 10 gives 10 and
    // 11 gives -1. Backwards from 15 it gives 10, the last byte of data.
    EXPECT_EQ(result.i, c.answer);
  }
  Int(2, -1);
  EXPECT_EQ(Call("binaryindex", 4), 1548);
  Int(2, 16);
  EXPECT_EQ(Call("binaryindex", 4), 3333);
}

// The bytes to find come as hexadecimal text or as another buffer, and the type of the third
// argument decides which. Hexadecimal digits here must come in pairs with nothing else between
// them.
TEST_F(BinaryTest, IndexOfBytes) {
  int32_t h = Filled(8, {'a', '\r', '\n', 'b', 'X', 'y'});
  int32_t item = Filled(4, {'x', 'Y'});
  // The item buffer was allocated last, so `result` is its handle; turning the two allocations
  // round would save the other one.
  resultants handle = result;
  struct Case {
    const char *hex;   // null: the item buffer
    int32_t start, direction, matchCase, answer;
    uint16_t error;
  } cases[] = {
      {"0d0A", 0, 0, 1, 1, 0}, {"0D0A", 2, 0, 1, -1, 0}, {"0d0a", 7, 1, 1, 1, 0}, {"", 3, 0, 1, 3, 0},
      {nullptr, 0, 0, 0, 4, 0}, {nullptr, 0, 0, 1, -1, 0}, {"0d0", 0, 0, 1, 0, 1715}, {"0x0a", 0, 0, 1, 0, 1715},
      {"0d", 8, 0, 1, 0, 3333},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << (c.hex ? c.hex : "buffer") << " " << c.start);
    Int(1, h);
    Int(2, c.start);
    if (c.hex) Ansi(3, c.hex);
    else {
      Int(3, 0);
      // The whole value is copied, so the cell has the handle type and not just the number.
      args[3] = handle;
    }
    Int(4, c.direction);
    Int(5, c.matchCase);
    EXPECT_EQ(Call("binaryindexbin", 5), c.error);
    EXPECT_EQ(result.i, c.answer);
  }
  Int(2, 0);
  Wide(3, L"790D");
  // UTF-16 text is accepted for the digits as well. The bytes 79 0D do not occur next to each
  // other, hence -1.
  EXPECT_EQ(Call("binaryindexbin", 5), 0);
  EXPECT_EQ(result.i, -1);
  Int(3, 5);
  // A plain integer is neither text nor a handle.
  EXPECT_EQ(Call("binaryindexbin", 5), 1714);
  Buf(item).eod = 0;
  Int(3, 0);
  args[3] = handle;
  Int(2, 2);
  EXPECT_EQ(Call("binaryindexbin", 5), 0);
  // A buffer without data behaves like empty text and matches at the start offset.
  EXPECT_EQ(result.i, 2);
  args[3].i = FIRST + 50;
  EXPECT_EQ(Call("binaryindexbin", 5), 3023);
}

TEST_F(BinaryTest, CountOccurrences) {
  int32_t h = Filled(8, {'a', 'a', 'a', 'a', 'b', 'a'});
  // The two offsets say where a match may begin, and both are included. They can be given in
  // either order.
  auto count = [&](int32_t start, int32_t end, const char *text) {
    Int(1, h);
    Int(2, start);
    Int(3, end);
    Ansi(4, text);
    error = Call("binarystrcnt", 4);
    return result.i;
  };
  // Matches do not overlap: in "aaaa" they begin at 0 and 2. Allowing overlaps would give 4 for
  // these offsets, or 3 within the run of a.
  EXPECT_EQ(count(0, 3, "aa"), 2);
  EXPECT_EQ(count(3, 0, "aa"), 2);
  EXPECT_EQ(count(2, 2, "aa"), 1);   // a match may reach beyond the end offset
  EXPECT_EQ(count(0, 5, "a"), 5);
  EXPECT_EQ(count(5, 5, "ab"), 0);   // but not beyond the data
  EXPECT_EQ(count(0, 5, ""), 0);
  EXPECT_EQ(count(0, 6, "a"), 0);
  // Offset 6 is the end of data and gives 1550; the size 8 and a negative offset both give 3333.
  EXPECT_EQ(error, 1550);
  EXPECT_EQ(count(0, 8, "a"), 0);
  EXPECT_EQ(error, 3333);
  EXPECT_EQ(count(-1, 2, "a"), 0);
  EXPECT_EQ(error, 3333);
}

// The outcome is all or nothing: if the final text would not fit, no occurrence is replaced.
// Replacing each b of "abAB" by three bytes would need 8 in a buffer of 6, so it fails though the
// first replacement alone would fit.
TEST_F(BinaryTest, Replace) {
  struct Case {
    std::string data;
    int32_t size;
    const char *search, *replacement;
    int32_t matchCase, answer;
    uint16_t error;
    std::string after;   // the whole buffer
  } cases[] = {
      {"abAB", 6, "ab", "x", 1, 1, 0, std::string("xAB\0\0\0", 6)},
      {"abAB", 6, "ab", "xyz", 0, 2, 0, "xyzxyz"},
      {"abAB", 6, "b", "xyz", 0, 0, 1614, std::string("abAB\0\0", 6)},
      {"abab", 4, "a", "xy", 1, 0, 1614, "abab"},
      {std::string("a\0b", 3), 4, "", "--", 1, 1, 0, "a--b"},
      {"", 3, "a", "b", 1, 0, 0, std::string(3, '\0')},
      {"aaa", 3, "aa", "", 1, 1, 0, std::string("a\0\0", 3)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.data << " " << c.search << " " << c.replacement);
    int32_t h = Filled(c.size, std::vector<uint8_t>(c.data.begin(), c.data.end()));
    // With no data the first three bytes are filled by hand, to show that the rest of the buffer
    // behind the new end of data is cleared.
    if (c.data.empty()) memcpy(Buf(h).data, "xyz", 3);   // beyond the data: zeroed
    Int(1, h);
    Ansi(2, c.search);
    Ansi(3, c.replacement);
    Int(4, c.matchCase);
    EXPECT_EQ(Call("binaryreplace", 4), c.error);
    EXPECT_EQ(result.i, c.answer);
    // An empty search text stands for a zero byte, so "a", zero, "b" becomes "a--b" with one
    // replacement.
    EXPECT_EQ(Bytes(h, 0, c.size), c.after);
    // After a success the data ends at the first zero of the expected bytes, or at the size if
    // there is none, as in "xyzxyz". After an error it stays where it was.
    EXPECT_EQ(Buf(h).eod, c.error ? int32_t(c.data.size()) : int32_t(strnlen(c.after.c_str(), c.size)));
    Run("binaryfree", {h});
  }
}

// Each test gets its own temporary path, and the file is removed even when the test fails or has
// deleted it already.
class BinaryFileTest : public BinaryTest {
 protected:
  void TearDown() override {
    DeleteFileA(path.c_str());
    BinaryTest::TearDown();
  }
  void WriteBytes(const std::string &bytes) {
    // Cuts an existing file to nothing first, so a shorter text leaves no old bytes behind.
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD n;
    WriteFile(f, bytes.data(), DWORD(bytes.size()), &n, nullptr);
    CloseHandle(f);
  }
  // ReadEx or WriteEx with the file offset as text.
  int32_t Ex(const char *name, int32_t h, int32_t boff, const char *foff, int32_t count) {
    // The offset in the file is passed as text because it can exceed 32 bits. All five cells are
    // written anew on each call.
    Int(1, h);
    Int(2, boff);
    Ansi(3, path);
    Ansi(4, foff);
    Int(5, count);
    error = Call(name, 5);
    return result.i;
  }
  std::string path = TempFileName("qbn");
};

TEST_F(BinaryFileTest, WholeFiles) {
  WriteBytes("12345");
  int32_t h = Filled(5, {'x', 'x', 'x', 'x', 'x'});
  Int(1, h);
  Ansi(2, path);
  // A file may fill the buffer exactly; with one more byte the read fails with 1330 instead of
  // cutting the data.
  EXPECT_EQ(Call("binaryread", 2), 0);
  EXPECT_EQ(result.i, 5);
  EXPECT_EQ(Bytes(h, 0, 5), "12345");
  WriteBytes("123456");
  EXPECT_EQ(Call("binaryread", 2), 1330);
  WriteBytes("");
  Buf(h).data[0] = 'k';
  EXPECT_EQ(Call("binaryread", 2), 0);
  EXPECT_EQ(result.i, 0);
  EXPECT_EQ(Buf(h).eod, 0);
  EXPECT_EQ(Buf(h).data[0], 'k');   // beyond the new end of data, as it was

  Buf(h).eod = 3;
  EXPECT_EQ(Call("binarywrite", 2), 0);
  // Only the data is written, not the whole buffer: three bytes of "k2345". With no data the file
  // is made empty.
  EXPECT_EQ(result.i, 3);
  EXPECT_EQ(ReadFileBytes(path), "k23");
  Buf(h).eod = 0;
  EXPECT_EQ(Call("binarywrite", 2), 0);
  EXPECT_EQ(ReadFileBytes(path), "");
  // The path uses a file as if it were a directory, so neither reading nor creating can succeed.
  Ansi(2, path + "\\missing\\x");
  EXPECT_EQ(Call("binaryread", 2), 1077);
  EXPECT_EQ(Call("binarywrite", 2), 1077);
  Int(1, h + 1);
  // The path in cell 2 is still the bad one, so this error also shows that the handle is checked
  // before the file.
  EXPECT_EQ(Call("binaryread", 2), 3023);
}

TEST_F(BinaryFileTest, ByteRanges) {
  WriteBytes("abcdefgh");
  int32_t h = Alloc(10);
  // A count of -1 means up to the end of the file: from 2 that is 6 bytes. They go to offset 1,
  // and the end of data becomes 1 + 6 = 7.
  EXPECT_EQ(Ex("binaryreadex", h, 1, "2", -1), 6);
  EXPECT_EQ(Bytes(h, 0, 8), std::string("\0cdefgh\0", 8));
  EXPECT_EQ(Buf(h).eod, 7);
  EXPECT_EQ(Ex("binaryreadex", h, 0, " 6", 5), 2);   // cut at the end of the file
  // An offset exactly at the end of the file reads nothing and is no error; one beyond it, 9,
  // fails with 1545 below.
  EXPECT_EQ(Ex("binaryreadex", h, 0, "8", -1), 0);
  EXPECT_EQ(error, 0);
  struct Case {
    int32_t boff;
    const char *foff;
    int32_t count;
    uint16_t error;
  } reads[] = {
      {-1, "0", 1, 1548}, {0, "", 1, 1548},   {0, "-1", 1, 1548},  {0, "1x", 1, 1548},
      {10, "0", 1, 1543}, {0, "0", -2, 1549}, {5, "0", -1, 1544},  {0, "9", -1, 1545},
  };
  for (const Case &c : reads) {
    SCOPED_TRACE(testing::Message() << c.boff << " " << c.foff << " " << c.count);
    EXPECT_EQ(Ex("binaryreadex", h, c.boff, c.foff, c.count), 0);
    // A leading space in the offset is accepted, but not an empty text, a sign or other characters
    // behind the digits. With a count of -1 the room is checked against the file: 5 + 8 is more
    // than 10.
    EXPECT_EQ(error, c.error);
  }

  // Writing: within the file, beyond its end (zeros first), and setting its length.
  memcpy(Buf(h).data, "XYZ", 3);
  Buf(h).eod = 3;
  // Writing replaces bytes within the file and leaves the rest, unlike the whole-file builtin,
  // which starts the file afresh.
  EXPECT_EQ(Ex("binarywriteex", h, 0, "1", 2), 2);
  EXPECT_EQ(ReadFileBytes(path), "aXYdefgh");
  EXPECT_EQ(Ex("binarywriteex", h, 1, "10", 2), 2);
  EXPECT_EQ(ReadFileBytes(path), std::string("aXYdefgh\0\0YZ", 12));
  // A count of -1 sets the file's length to the given offset: 4 cuts it here, and 6 in the next
  // call extends it with zeros.
  EXPECT_EQ(Ex("binarywriteex", 0, -5, "4", -1), 0);   // length mode looks at no buffer
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ReadFileBytes(path), "aXYd");
  EXPECT_EQ(Ex("binarywriteex", 0, 0, "6", -1), 0);
  EXPECT_EQ(ReadFileBytes(path), std::string("aXYd\0\0", 6));
  struct Case writes[] = {
      {-1, "0", 1, 1548}, {0, "x", 1, 1548},  {0, "0", -2, 1549}, {10, "0", 0, 1543},
      {3, "0", 0, 1550},  {0, "0", 11, 1544}, {0, "0", 4, 1551},
  };
  for (const Case &c : writes) {
    SCOPED_TRACE(testing::Message() << c.boff << " " << c.foff << " " << c.count);
    EXPECT_EQ(Ex("binarywriteex", h, c.boff, c.foff, c.count), 0);
    // The source must lie within the data. Offset 3 is its end and gives 1550 even for 0 bytes; 11
    // bytes exceed the buffer and give 1544, while 4 fit the buffer but not the data and give
    // 1551.
    EXPECT_EQ(error, c.error);
  }
  EXPECT_EQ(ReadFileBytes(path), std::string("aXYd\0\0", 6));
  // A missing file is made in both modes.
  DeleteFileA(path.c_str());
  EXPECT_EQ(Ex("binarywriteex", h, 0, "2", 3), 3);
  EXPECT_EQ(ReadFileBytes(path), std::string("\0\0XYZ", 5));
  DeleteFileA(path.c_str());
  EXPECT_EQ(Ex("binarywriteex", h, 0, "3", -1), 0);
  EXPECT_EQ(ReadFileBytes(path), std::string(3, '\0'));
  DeleteFileA(path.c_str());
  // Reading does not make a missing file.
  EXPECT_EQ(Ex("binaryreadex", h, 0, "0", 1), 0);
  EXPECT_EQ(error, 1077);
}

// Offsets beyond 4 GiB travel as text; the file is sparse where the file system allows it.
TEST_F(BinaryFileTest, OffsetsBeyondFourGigabytes) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  LARGE_INTEGER at;
  // This is 4294967301, so f, a and r lie at ...301, ...302 and ...303. An offset cut to 32 bits
  // would be 5 and read zeros.
  at.QuadPart = 0x100000005LL;
  SetFilePointerEx(f, at, nullptr, FILE_BEGIN);
  DWORD n;
  WriteFile(f, "far", 3, &n, nullptr);
  CloseHandle(f);
  int32_t h = Alloc(4);
  EXPECT_EQ(Ex("binaryreadex", h, 0, "4294967302", -1), 2);
  EXPECT_EQ(Bytes(h, 0, 2), "ar");
  memcpy(Buf(h).data, "N", 1);
  Buf(h).eod = 1;
  EXPECT_EQ(Ex("binarywriteex", h, 0, "4294967301", 1), 1);
  EXPECT_EQ(Ex("binaryreadex", h, 1, "4294967301", 3), 3);
  // The first N was put into memory by hand; the second is the one written over the f in the file
  // and read back to offset 1.
  EXPECT_EQ(Bytes(h, 0, 4), "NNar");
  EXPECT_EQ(Ex("binaryreadex", h, 0, "0", -1), 0);
  // Reading from 0 to the end would need more than 4 GiB, which no buffer can take.
  EXPECT_EQ(error, 1674);
}

// A Unicode path picks the UTF-16 worker, which also opens paths beyond 260 characters.
TEST_F(BinaryFileTest, UnicodePaths) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  // Each part of the path stays below the usual limit of 255 characters for a name; only the two
  // together go beyond 260.
  std::wstring dir = std::wstring(temp) + L"qbn\x263A" + std::wstring(200, L'd');
  std::wstring file = dir + L"\\" + std::wstring(100, L'f') + L".bin";
  ASSERT_GT(file.size(), 260u);
  CreateDirectoryW((L"\\\\?\\" + dir).c_str(), nullptr);
  int32_t h = Filled(8, {'u', 'n', 'i'});
  Int(1, h);
  Wide(2, file);
  EXPECT_EQ(Call("binarywrite", 2), 0);
  EXPECT_EQ(result.i, 3);
  Buf(h).eod = 0;
  EXPECT_EQ(Call("binaryread", 2), 0);
  EXPECT_EQ(result.i, 3);
  Int(1, h);
  Int(2, 3);
  Wide(3, file);
  Ansi(4, "1");
  Int(5, 2);
  EXPECT_EQ(Call("binaryreadex", 5), 0);
  EXPECT_EQ(result.i, 2);
  Int(2, 0);
  Ansi(4, "3");
  // The buffer holds "unini" after the partial read. Its first two bytes go to offset 3 of the
  // file, which then holds "uniun".
  EXPECT_EQ(Call("binarywriteex", 5), 0);
  EXPECT_EQ(Bytes(h, 0, 5), "unini");
  Buf(h).eod = 0;
  Int(1, h);
  Wide(2, file);
  EXPECT_EQ(Call("binaryread", 2), 0);
  EXPECT_EQ(result.i, 5);
  EXPECT_EQ(Bytes(h, 0, 5), "uniun");
  DeleteFileW((L"\\\\?\\" + file).c_str());
  // The directory can be removed only when it is empty, so the file goes first.
  RemoveDirectoryW((L"\\\\?\\" + dir).c_str());
}

TEST_F(BinaryTest, Compression) {
  std::string text;
  for (int k = 0; k < 200; ++k) text += "compressible text " + std::to_string(k % 7);
  int32_t source = Alloc(int32_t(text.size()));
  memcpy(Buf(source).data, text.data(), text.size());
  Buf(source).eod = int32_t(text.size());
  // The extra 64 bytes are for level 0, which stores the text uncompressed with a small frame
  // around it and so comes out longer than the source.
  int32_t packed = Alloc(int32_t(text.size()) + 64), restored = Alloc(int32_t(text.size()));
  // -1 is zlib's default level, 0 stores without compressing and 9 is the highest.
  for (int32_t level : {-1, 0, 9}) {
    SCOPED_TRACE(level);
    int32_t n = Run("binarycomp", {source, packed, level});
    EXPECT_EQ(error, 0);
    EXPECT_EQ(Buf(packed).eod, n);
    if (level) {
      EXPECT_LT(n, int32_t(text.size()) / 4);
    }
    // Any zlib reader restores it.
    std::vector<uint8_t> out(text.size());
    uLongf length = uLongf(out.size());
    EXPECT_EQ(uncompress(out.data(), &length, Buf(packed).data, uLong(n)), Z_OK);
    EXPECT_EQ(Run("binaryuncomp", {packed, restored}), int32_t(text.size()));
    EXPECT_EQ(Bytes(restored, 0, int32_t(text.size())), text);
  }
  Run("binarycomp", {source, packed, 10});
  EXPECT_EQ(error, 1592);
  int32_t small = Alloc(16);
  Buf(small).eod = 5;
  // The compressed text needs more than 16 bytes. The target's end of data is changed only on
  // success, so it stays at 5.
  Run("binarycomp", {source, small, 6});
  EXPECT_EQ(error, 1592);
  EXPECT_EQ(Buf(small).eod, 5);
  // The packed buffer still holds the stream of level 9, since the call with level 10 failed
  // before changing it.
  Run("binaryuncomp", {packed, small});
  EXPECT_EQ(error, 1593);
  Run("binaryuncomp", {source, restored});   // not a zlib stream
  EXPECT_EQ(error, 1593);
  // No data makes a short stream that restores to nothing.
  int32_t empty = Alloc(0);
  // Even without data a zlib stream has a header and a checksum, so the length is above 0, and it
  // fits into the 16 bytes.
  EXPECT_GT(Run("binarycomp", {empty, small, -1}), 0);
  EXPECT_EQ(Run("binaryuncomp", {small, restored}), 0);
  EXPECT_EQ(error, 0);
  // One buffer as source and target works through a copy.
  int32_t both = Alloc(int32_t(text.size()) + 64);
  memcpy(Buf(both).data, text.data(), text.size());
  Buf(both).eod = int32_t(text.size());
  int32_t n = Run("binarycomp", {both, both, 9});
  EXPECT_EQ(error, 0);
  // The same buffer is packed and restored in place, so its size must hold the longer of the two
  // forms.
  EXPECT_EQ(Run("binaryuncomp", {both, both}), int32_t(text.size()));
  EXPECT_GT(n, 0);
  EXPECT_EQ(Bytes(both, 0, int32_t(text.size())), text);
  Run("binarycomp", {source, FIRST + 100, 1});
  EXPECT_EQ(error, 3023);
}

// The shared range check: rules in order, each over every range before the next; a rule with
// error 0 fails quietly; sums are made in 64 bits.
TEST_F(BinaryTest, RangeRulesTakeTheirOrderAcrossRanges) {
  BinaryBuffer small{}, large{};
  // The check needs only the size and the end of data, so neither buffer has any memory.
  small.size = 4, small.eod = 2;
  large.size = 16, large.eod = 16;
  // The numbers 1 to 6 are not real error numbers; they just show which rule failed.
  const std::initializer_list<RangeRule> rules = {{Bound::OFFSET_NEGATIVE, 1},
                                                  {Bound::COUNT_NEGATIVE, 2},
                                                  {Bound::OFFSET_AT_SIZE, 3},
                                                  {Bound::OFFSET_AT_EOD, 4},
                                                  {Bound::END_BEYOND_SIZE, 5},
                                                  {Bound::END_BEYOND_EOD, 6}};
  struct Case {
    const char *name;
    int64_t offset1, offset2, count;
    uint16_t error;
  } cases[] = {
      {"all within", 0, 0, 2, 0},
      {"the second range's offset is checked before the first's end", 1, -1, 9, 1},
      {"negative count", 0, 0, -1, 2},
      {"offset at the size", 4, 0, 0, 3},
      {"offset at the end of data", 2, 0, 0, 4},
      {"end beyond the size", 1, 0, 4, 5},
      {"end beyond the end of data", 1, 0, 2, 6},
      {"a sum that would overflow 32 bits", 1, 0, INT32_MAX, 5},
  };
  for (const Case &c : cases) {
    // The check is called directly, so the number from the last row has to be cleared first.
    ctx->ErrorNumber = 0;
    // The row {1, -1, 9} shows the order: the first range would end at 10, beyond its size of 4,
    // but the negative offset of the second is found under an earlier rule and gives 1.
    const bool held = RangesHold(ctx, {{small, c.offset1, c.count}, {large, c.offset2, c.count}}, rules);
    EXPECT_EQ(held, c.error == 0) << c.name;
    EXPECT_EQ(ctx->ErrorNumber, c.error) << c.name;
  }
  ctx->ErrorNumber = 0;
  // Three bytes go beyond the data of 2, so the answer is false, but the error number stays 0. A
  // caller using such a rule must look at the answer and not at the error.
  EXPECT_FALSE(RangesHold(ctx, {{small, 0, 3}}, {{Bound::END_BEYOND_EOD, 0}}));
  EXPECT_EQ(ctx->ErrorNumber, 0);
}

}  // namespace
