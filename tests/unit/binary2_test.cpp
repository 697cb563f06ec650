// Binary buffers through the router, second half: tag scanning, record sort and hashed records,
// checksums and the CNG digests, the clipboard, text conversion and translation tables.
#include <algorithm>
#include <string>
#include <vector>
#include "builtins/data/binary_buffers.h"
#include "builtins/data/hashes.h"
#include "tests/unit/builtin_call_cells.h"

namespace {

// A handle is this base plus the slot's index, so FIRST is the handle of slot 0 and the first
// allocation in a fresh context answers it. FIRST + 5 or FIRST + 99 is in range of no buffer a
// test has made, which is how the tests get a dead handle.
constexpr int32_t FIRST = BINARY_HANDLE_BASE;

// An argument of a call: an integer or ANSI text.
struct Arg {
  // The constructors are left implicit so that a braced list can mix numbers and text. A literal 0
  // is an exact match for this one and only a null-pointer conversion for const char *, so {state,
  // 0} passes the integer 0.
  Arg(int32_t n) : number(n) {}
  // Needed beside the std::string form: a literal would otherwise need two user-defined
  // conversions, which copy-initialisation does not make. The text ends at its first zero byte.
  Arg(const char *t) : isText(true), text(t) {}
  Arg(const std::string &t) : isText(true), text(t) {}
  bool isText = false;
  int32_t number = 0;
  std::string text;
};

// Each call overwrites the argument cells from 1 upwards, then `error` and `result`. A test must
// therefore read the error or result of a call before it makes the next one, and a handle or state
// kept for later has to be in a local variable.
class Binary2Test : public BuiltinCallTest {
 protected:
  // Calls the builtin; the error number is left in `error`, the integer result is answered.
  int32_t Run(std::string_view name, std::initializer_list<Arg> values) {
    int k = 0;
    // Cells are numbered from 1, so k is raised before use and ends as the argument count that
    // Call receives.
    for (const Arg &a : values) {
      ++k;
      if (a.isText) Ansi(k, a.text);
      else Int(k, a.number);
    }
    // The answer is the integer member whatever type the builtin returned; for a text result it
    // means nothing and Text reads the result instead.
    error = Call(name, k);
    return result.i;
  }
  // The same for a builtin with a text result.
  std::string Text(std::string_view name, std::initializer_list<Arg> values) {
    // The integer answer is dropped, but Run has left `error` set, so a test can check it after
    // Text as well.
    Run(name, values);
    return ResultText();
  }
  // Gives direct access to the slot with no check: the handle must come from a successful
  // allocation. Tests use it to set the end of data or raw bytes without passing through the
  // builtins they examine.
  BinaryBuffer &Buf(int32_t handle) { return ctx->BinaryBuffers[handle - FIRST]; }
  // A buffer of size bytes holding the bytes given, end of data after them.
  int32_t Filled(int32_t size, const std::string &bytes) {
    // The bytes must fit in size, since the copy below is not bounded. Data is written straight
    // into memory, so the end of data has to be set by hand; builtins would otherwise see an empty
    // buffer.
    int32_t h = Run("binaryalloc", {size});
    memcpy(Buf(h).data, bytes.data(), bytes.size());
    Buf(h).eod = int32_t(bytes.size());
    return h;
  }
  // Stops at the end of data and not at a zero byte, so embedded zeros are kept. A test that wants
  // bytes past the end of data must raise eod first.
  std::string Data(int32_t handle) {
    return std::string(reinterpret_cast<char *>(Buf(handle).data), size_t(Buf(handle).eod));
  }
  uint16_t error = 0;
};

// ---- tag scanning -----------------------------------------------------------------------------

TEST_F(Binary2Test, TagWalkAndReplace) {
  int32_t h = Filled(40, "{B}one{/b}{b}two{/b}");
  // The scan state is plain text: 48 hexadecimal digits, then both tags with a space after each.
  // The first eight digits give the total length, 0x39 = 57 = 48 + 4 + 5; the tag lengths 0003 and
  // 0004 stand at offsets 32 and 36.
  std::string state = Text("binarytaginit", {h, "{b}", "{/b}"});
  EXPECT_EQ(state, "000000390000000000000000000000490003000400000000{b} {/b} ");
  // Finding a pair changes two fields: the letter code at offset 24 goes from 0x49 to 0x46, and
  // the inner length at offset 40 becomes 3. The data says {B} and the tag {b}, so the match
  // ignores case.
  std::string first = Text("binarytagfind", {state});
  EXPECT_EQ(first, "000000390000000000000000000000460003000400000003{b} {/b} ");
  // The second argument picks the part: 0 is the text between the tags, 1 the whole pair. Here the
  // inner text starts at 3, behind {B}, and is 3 long, while the pair starts at 0 and is 3 + 3 + 4
  // = 10 long.
  EXPECT_EQ(Run("binarytagindex", {first, 0}), 3);
  EXPECT_EQ(Run("binarytagindex", {first, 1}), 0);
  EXPECT_EQ(Run("binarytaglen", {first, 0}), 3);
  EXPECT_EQ(Run("binarytaglen", {first, 1}), 10);
  EXPECT_EQ(Text("binarytagextr", {first, 0}), "one");
  std::string second = Text("binarytagfind", {first});
  EXPECT_EQ(Run("binarytagindex", {second, 1}), 10);
  EXPECT_EQ(Text("binarytagextr", {second, 0}), "two");
  // Running out of pairs is no error: the answer is an empty state and the error number stays 0,
  // which is what a loop can test for.
  EXPECT_EQ(Text("binarytagfind", {second}), "");
  EXPECT_EQ(error, 0);
  // Replacing the first pair; the next find starts after the replacement.
  std::string replaced = Text("binarytagrepl", {first, "X"});
  // Starting from `first` works although the scan has already moved on, because each state is a
  // separate value. The new state stands at offset 1, just behind the X, with an empty inner text.
  EXPECT_EQ(Data(h), "X{b}two{/b}");
  EXPECT_EQ(Run("binarytagindex", {replaced, 1}), 1);
  EXPECT_EQ(Text("binarytagextr", {replaced, 0}), "");
  std::string next = Text("binarytagfind", {replaced});
  EXPECT_EQ(Run("binarytagindex", {next, 1}), 1);
  EXPECT_EQ(Text("binarytagextr", {next, 0}), "two");
}

// With an empty start tag each piece begins where the last separator ended. The four pieces of
// "a,bb,,c" give three results: the final c has no separator behind it and is not found.
TEST_F(Binary2Test, TagEmptyStartWalksFromSeparatorToSeparator) {
  int32_t h = Filled(20, "a,bb,,c");
  std::string state = Text("binarytaginit", {h, "", ","});
  std::vector<std::string> seen;
  // The loop ends on an empty state, not on an empty piece; the piece between the two commas is
  // empty, yet its state is not.
  for (state = Text("binarytagfind", {state}); !state.empty(); state = Text("binarytagfind", {state}))
    seen.push_back(Text("binarytagextr", {state, 0}));
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "bb", ""}));
}

// Flag 1 of the extraction turns a line break or tab into a space and does not double a space next
// to a break, so "a \r\nb" gives "a b". Flag 0 returns the bytes as they are.
TEST_F(Binary2Test, TagExtractFoldsLineBreaks) {
  struct Case {
    const char *inner, *folded;
  } cases[] = {{"a\r\nb", "a b"}, {"a \r\nb", "a b"}, {"a\n b", "a b"}, {"\ta\t", " a "}, {"a b", "a b"}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.inner);
    int32_t h = Filled(40, std::string("<p>") + c.inner + "</p>");
    // The inner call is complete, and its text copied into the argument list, before the outer Run
    // writes its cells, so nesting does not mix up the arguments. The upper-case tags must match
    // the lower-case ones in the data.
    std::string state = Text("binarytagfind", {Text("binarytaginit", {h, "<P>", "</P>"})});
    EXPECT_EQ(Text("binarytagextr", {state, 1}), c.folded);
    EXPECT_EQ(Text("binarytagextr", {state, 0}), c.inner);
    Run("binaryfree", {h});
  }
}

// A replacement that is too long is reported only by its effect: the data stays and the returned
// state has moved past the pair, so a scanning loop goes on instead of meeting the same pair
// again.
TEST_F(Binary2Test, TagReplacementThatDoesNotFitStepsPastThePair) {
  int32_t h = Filled(12, "[a][b]");
  std::string state = Text("binarytagfind", {Text("binarytaginit", {h, "[", "]"})});
  // Free room 6 plus the pair's 3 bytes: ten bytes do not fit.
  std::string after = Text("binarytagrepl", {state, "0123456789"});
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Data(h), "[a][b]");
  // The pair [a] covers offsets 0 to 2, so the scan continues at 3 and finds b next.
  EXPECT_EQ(Run("binarytagindex", {after, 1}), 3);
  EXPECT_EQ(Text("binarytagextr", {Text("binarytagfind", {after}), 0}), "b");
  // Nine bytes fit exactly.
  Text("binarytagrepl", {state, "012345678"});
  // The old state still describes the data, since the failed replacement changed nothing.
  // Replacing 3 of 6 bytes by 9 gives 12, exactly the buffer's size.
  EXPECT_EQ(Data(h), "012345678[b]");
}

// A state passes through the script as ordinary text and may come back altered, so these cases
// damage one field at a time and expect the same error from each builtin that reads a state.
TEST_F(Binary2Test, TagErrors) {
  int32_t h = Filled(20, "<a>x</a>");
  std::string good = Text("binarytagfind", {Text("binarytaginit", {h, "<a>", "</a>"})});
  ASSERT_EQ(error, 0);
  // An empty start tag is allowed, an empty end tag is not, as nothing would then close a pair.
  Text("binarytaginit", {h, "<a>", ""});
  EXPECT_EQ(error, 1580);
  Text("binarytaginit", {FIRST + 5, "<a>", "</a>"});
  EXPECT_EQ(error, 3023);
  // Overwrites in place and keeps the length, so the damaged field is the only thing wrong. With
  // "A" at offset 7 the stated length becomes 0x3A = 58 while the text still has 57 characters.
  auto with = [&](size_t at, const std::string &part) { return good.substr(0, at) + part + good.substr(at + part.size()); };
  const std::string invalid[] = {
      "",
      good.substr(0, 47),
      with(7, "A"),                    // stated length differs
      with(0, "0000003G"),              // not a hexadecimal digit
      with(24, "00000041"),            // no state letter
      with(36, "0000"),                // empty end tag
      with(16, "FFFFFFFF"),            // negative offset
      good + "x",                      // longer than stated
  };
  for (const std::string &bad : invalid) {
    SCOPED_TRACE(bad);
    for (const char *name : {"binarytagfind", "binarytagextr", "binarytagindex", "binarytaglen", "binarytagrepl"}) {
      // The same two arguments serve all five names, because the state is rejected before the
      // second one matters.
      Run(name, {bad, 0});
      EXPECT_EQ(error, 1581) << name;
    }
  }
  // With a sound state the part number is checked next: only 0 and 1 are known.
  Run("binarytagindex", {good, 2});
  EXPECT_EQ(error, 1655);
  Run("binarytaglen", {good, -1});
  EXPECT_EQ(error, 1655);
  // A state whose pair lies beyond the data (which shrank since) reads and writes nothing.
  Buf(h).eod = 5;
  // The pair ends at offset 8 and the data now at 5, so positions must be checked against the
  // current end of data and not only against the state.
  Text("binarytagextr", {good, 0});
  EXPECT_EQ(error, 1581);
  Text("binarytagrepl", {good, "y"});
  EXPECT_EQ(error, 1581);
  EXPECT_EQ(Data(h), "<a>x<");
  Run("binaryfree", {h});
  for (const char *name : {"binarytagfind", "binarytagextr", "binarytagrepl"}) {
    // The state itself is still well formed here; what fails is the buffer it refers to, hence the
    // handle error and not 1581.
    Run(name, {good, 0});
    EXPECT_EQ(error, 3023) << name;
  }
  // The fields alone answer these.
  EXPECT_EQ(Run("binarytaglen", {good, 1}), 8);
}

// ---- record sort and hashed records ------------------------------------------------------------

TEST_F(Binary2Test, SortTextKeysLeavesTheTail) {
  int32_t h = Filled(10, "b1xA2xa3xZ");
  Buf(h).eod = 2;
  // The sort goes by the buffer's size, not its end of data: with eod at 2 three records are still
  // sorted. The size 10 holds 10 / 3 = 3 whole records and the left-over Z stays where it is.
  EXPECT_EQ(Run("binarysort", {h, 3, 0, 1, 0}), 1);
  Buf(h).eod = 10;
  // By byte value A (0x41) would come before a (0x61); text keys are not compared that way, and a3
  // comes first.
  EXPECT_EQ(Data(h), std::string("a3xA2xb1xZ"));
  Buf(h).eod = 2;
  Run("binarysort", {h, 3, 0, 1, 16});
  // Sorting sets the end of data behind the last whole record, 3 * 3 = 9. That is why eod was
  // raised by hand above to see the tenth byte.
  EXPECT_EQ(Buf(h).eod, 9);
  EXPECT_EQ(Data(h), "b1xA2xa3x");
}

// A numeric flag fixes the key's width, so the key size is passed as 0. The values are chosen to
// come out in another order if they were compared as signed numbers or byte by byte.
TEST_F(Binary2Test, SortNumericKeys) {
  // 32-bit unsigned keys descending: 0xFFFFFFFF first.
  std::vector<uint32_t> keys = {5, 0xFFFFFFFF, 7, 0, 0x80000000, 7};
  int32_t h = Filled(int32_t(keys.size() * 4), std::string(reinterpret_cast<char *>(keys.data()), keys.size() * 4));
  // Flag 4 selects the 32-bit key and 16 reverses the order. 0x80000000 in second place shows the
  // comparison is unsigned; as a signed number it would be last.
  Run("binarysort", {h, 4, 0, 0, 4 + 16});
  std::vector<uint32_t> got(keys.size());
  memcpy(got.data(), Buf(h).data, keys.size() * 4);
  EXPECT_EQ(got, (std::vector<uint32_t>{0xFFFFFFFF, 0x80000000, 7, 7, 5, 0}));
  // Bits 1 and 2 together: the one-byte key at offset 1 decides.
  int32_t b = Filled(6, std::string("\x01\x09\x02\x03\x03\x05", 6));
  // The records are (1,9), (2,3), (3,5), and the keys 9, 3, 5 put the second first. A two-byte key
  // at offset 1 would not fit in a record of 2.
  Run("binarysort", {b, 2, 1, 0, 1 + 2});
  EXPECT_EQ(Data(b), std::string("\x02\x03\x03\x05\x01\x09", 6));
  // 16-bit keys and doubles.
  int32_t w = Filled(6, std::string("\x00\x02\x01\x01\xFF\x00", 6));
  // Little-endian words 0x0200, 0x0101 and 0x00FF, that is 512, 257 and 255. Comparing the bytes
  // in memory order would put the 512 first.
  Run("binarysort", {w, 2, 0, 0, 2});
  EXPECT_EQ(Data(w), std::string("\xFF\x00\x01\x01\x00\x02", 6));
  double d[] = {2.5, -1.0, 1e300, 0.0};
  int32_t f = Filled(32, std::string(reinterpret_cast<char *>(d), sizeof d));
  // The bit pattern of -1.0 is larger than that of the positive values when read as an unsigned
  // integer, so its first place shows a true floating-point comparison.
  Run("binarysort", {f, 8, 0, 0, 8});
  memcpy(d, Buf(f).data, sizeof d);
  EXPECT_EQ(std::vector<double>(d, d + 4), (std::vector<double>{-1.0, 0.0, 2.5, 1e300}));
}

// With 300 possible keys for 5000 records, long runs of equal keys are certain. The sort need not
// keep equal records in order, so the test checks the key sequence and, apart from it, that no
// record was lost or doubled.
TEST_F(Binary2Test, SortManyRecordsMatchesAReferenceOrder) {
  // Records of 6 bytes: a 4-byte key at offset 2 with many duplicates, the record's number before it.
  const int n = 5000;
  std::string data;
  std::vector<uint32_t> expected;
  uint32_t seed = 12345;
  for (int k = 0; k < n; ++k) {
    // Unsigned arithmetic wraps, so the sequence is the same on each run and a failure can be
    // repeated.
    seed = seed * 1103515245 + 12345;
    uint32_t key = (seed >> 8) % 300;
    expected.push_back(key);
    // The low two bytes of k are enough for the number, as 5000 is below 65536.
    data += std::string(reinterpret_cast<char *>(&k), 2) + std::string(reinterpret_cast<char *>(&key), 4);
  }
  // One byte more than 5000 * 6 = 30000, so the buffer again ends in a part that is no whole
  // record.
  int32_t h = Filled(int32_t(data.size()) + 1, data);
  EXPECT_EQ(Run("binarysort", {h, 6, 2, 4, 4}), 1);
  std::sort(expected.begin(), expected.end());
  std::vector<int> seen(n, 0);
  for (int k = 0; k < n; ++k) {
    uint32_t key;
    uint16_t number;
    // memcpy is used because the fields of a six-byte record are not aligned for direct access.
    memcpy(&number, Buf(h).data + 6 * k, 2);
    memcpy(&key, Buf(h).data + 6 * k + 2, 4);
    ASSERT_EQ(key, expected[size_t(k)]) << k;
    ++seen[number];
  }
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), n);   // every record once
}

// The table runs from one rule to the next: record size, key offset, key size, key within the
// record, record within the buffer. The row {5, 2, 0, 4} fails because the flag makes the key 4
// wide, and 2 + 4 is beyond 5.
TEST_F(Binary2Test, RecordLayoutErrors) {
  int32_t h = Filled(20, "");
  struct Case {
    int32_t recordSize, keyOffset, keySize, flags;
    uint16_t error;
  } cases[] = {
      {0, 0, 1, 0, 1474}, {4, -1, 1, 0, 1475}, {4, 0, 0, 0, 1476},  {5, 2, 4, 0, 1477},
      {5, 2, 0, 4, 1477}, {21, 0, 1, 0, 1478}, {4, 0, 0, 1, 0},     {20, 19, 1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.recordSize << " " << c.keyOffset << " " << c.keySize << " " << c.flags);
    Run("binarysort", {h, c.recordSize, c.keyOffset, c.keySize, c.flags});
    EXPECT_EQ(error, c.error);
    // The hashing builtin takes a key where the sort takes flags, so only rows without flags mean
    // the same to both.
    if (!c.flags) {
      Run("binaryhashrec", {h, c.recordSize, c.keyOffset, c.keySize, "k"});
      EXPECT_EQ(error, c.error);
    }
  }
  Run("binarysort", {FIRST + 9, 4, 0, 1, 0});
  EXPECT_EQ(error, 3023);
  Run("binaryhashrec", {FIRST + 9, 4, 0, 1, "k"});
  EXPECT_EQ(error, 3023);
}

// The builtin treats the buffer as a table of fixed records and answers the byte offset of the
// record for a key, making one if there is none. A zero first byte in the key field marks a free
// record.
TEST_F(Binary2Test, HashRecords) {
  int32_t h = Filled(100, "");
  const int32_t alpha = Run("binaryhashrec", {h, 10, 2, 8, "Alpha"});
  EXPECT_EQ(error, 0);
  // The end of data goes to the buffer's size at once, since a record may land anywhere in it.
  EXPECT_EQ(Buf(h).eod, 100);
  const int32_t beta = Run("binaryhashrec", {h, 10, 2, 8, "beta"});
  EXPECT_NE(alpha, beta);
  EXPECT_EQ(alpha % 10, 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(Buf(h).data) + alpha + 2), "Alpha");
  // Found again whatever the case.
  EXPECT_EQ(Run("binaryhashrec", {h, 10, 2, 8, "ALPHA"}), alpha);
  EXPECT_EQ(Run("binaryhashrec", {h, 10, 2, 8, "BeTa"}), beta);
  // A key as long as the field is stored without a terminator: the next byte stays.
  Buf(h).data[0] = 0;
  memset(Buf(h).data, 0x7A, 100);
  // With the buffer full of z, zeroing the first key byte of each of the ten records frees them
  // again and leaves visible bytes around the field.
  for (int r = 0; r < 10; ++r) Buf(h).data[10 * r + 2] = 0;
  const int32_t full = Run("binaryhashrec", {h, 10, 2, 8, "12345678"});
  EXPECT_EQ(std::string(reinterpret_cast<char *>(Buf(h).data) + full + 2, 9), "12345678z");
  // A stored key of full length has no zero to end it, so the search must stop at the field size
  // of 8; reading on would meet the z and miss the match.
  EXPECT_EQ(Run("binaryhashrec", {h, 10, 2, 8, "12345678"}), full);
  Run("binaryhashrec", {h, 10, 2, 8, ""});
  EXPECT_EQ(error, 1480);
  Run("binaryhashrec", {h, 10, 2, 8, "123456789"});
  EXPECT_EQ(error, 1481);
  // Every record taken: a new key finds no room.
  int32_t small = Filled(30, "");
  // 30 / 10 = 3 records, so three keys fill the table. `error` keeps only the last call's number,
  // that of c.
  for (const char *key : {"a", "b", "c"}) Run("binaryhashrec", {small, 10, 0, 4, key});
  EXPECT_EQ(error, 0);
  Run("binaryhashrec", {small, 10, 0, 4, "d"});
  EXPECT_EQ(error, 1482);
  // Looking up a stored key works in a full table. Offset 0 is a valid record, so only the error
  // number tells success from failure.
  EXPECT_EQ(Run("binaryhashrec", {small, 10, 0, 4, "B"}) % 10, 0);
  EXPECT_EQ(error, 0);
  // One record only.
  int32_t one = Filled(10, "");
  EXPECT_EQ(Run("binaryhashrec", {one, 10, 0, 4, "x"}), 0);
  EXPECT_EQ(error, 0);
}

// ---- checksums ----------------------------------------------------------------------------------

TEST_F(Binary2Test, Checksums) {
  std::string thousand;
  // The values run from 0 to 255 repeatedly, so the data holds zero bytes and a checksum that
  // stopped at one would differ.
  for (int k = 0; k < 1000; ++k) thousand += char(k % 256);
  struct Case {
    std::string data;
    int32_t request;
    const char *text;
  } cases[] = {
      {"abc", 0, "90015098-3cd24fb0-d6963f7d-28e17f72"},
      {"", 0, "d41d8cd9-8f00b204-e9800998-ecf8427e"},
      {thousand, 0, "cbecbdb0-fdd5cec1-e242493b-6008cc79"},
      {"123456789", 1, "bb3d"},
      {"123456789", 2, "cbf43926"},
      {"", 1, "0000"},
      {"", 2, "00000000"},
      {"abc", 3, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {"abc", 4, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
      {"", 4, "E3B0C44298FC1C149AFBF4C8996FB92427AE41E4649B934CA495991B7852B855"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.request << " " << c.data.size());
    int32_t h = Filled(1000, c.data);
    // Request 0 answers lower-case digits in four groups with dashes, 1 and 2 give 4 and 8
    // lower-case digits, and 3 and 4 give upper case without dashes. Scripts may compare these
    // texts, so the form matters as much as the value.
    EXPECT_EQ(Text("binarychecksum", {h, c.request}), c.text);
    EXPECT_EQ(error, 0);
    Run("binaryfree", {h});
  }
  int32_t h = Filled(4, "abc");
  // The first numbers outside 0 to 4 on either side.
  for (int32_t request : {5, -1}) {
    Run("binarychecksum", {h, request});
    EXPECT_EQ(error, 1704);
  }
  Run("binarychecksum", {FIRST + 50, 0});
  EXPECT_EQ(error, 3023);
}

// These calls go to the workers directly and not through the router, so the error number stays in
// the context and must be cleared by hand between them.
TEST_F(Binary2Test, CngDigests) {
  uint8_t digest[64];
  uint32_t length = sizeof digest;
  // The length is read and written: on entry the room in the digest array, on return the digest's
  // own length. It has to be set again before each call.
  ASSERT_EQ(HashBuffer(ctx, "abc", 3, L"MD5", digest, &length), 1);
  EXPECT_EQ(length, 16u);
  EXPECT_EQ(digest[0], 0x90);
  EXPECT_EQ(digest[15], 0x72);
  // Too little room for the digest, an unknown algorithm.
  length = 10;
  // SHA-1 needs 20 bytes and only 10 are offered.
  EXPECT_EQ(HashBuffer(ctx, "abc", 3, L"SHA1", digest, &length), 0);
  EXPECT_EQ(ctx->ErrorNumber, 1425);
  FreeMoreErrorInfo(ctx);
  ctx->ErrorNumber = 0;
  length = sizeof digest;
  EXPECT_EQ(HashBuffer(ctx, "abc", 3, L"NOSUCHHASH", digest, &length), 0);
  EXPECT_EQ(ctx->ErrorNumber, 1825);
  EXPECT_NE(MoreErrorInfo().find("Error opening algorithm provider"), std::string::npos);
  // A file from its current position, in chunks smaller than the file.
  char path[MAX_PATH];
  GetTempPathA(MAX_PATH, path);
  strcat(path, "qor_hashfile.bin");
  HANDLE f = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  DWORD n;
  WriteFile(f, "xxabc", 5, &n, nullptr);
  // Writing left the file position at 5; from 2 the rest is "abc". The two-byte chunk makes the
  // worker hash "ab" and then "c", and the digest must equal that of the whole.
  SetFilePointer(f, 2, nullptr, FILE_BEGIN);
  uint8_t chunk[2];
  ctx->ErrorNumber = 0;
  length = sizeof digest;
  EXPECT_EQ(HashFile(ctx, f, chunk, sizeof chunk, L"SHA256", digest, &length), 1);
  EXPECT_EQ(length, 32u);
  EXPECT_EQ(digest[0], 0xBA);
  EXPECT_EQ(digest[31], 0xAD);
  CloseHandle(f);
  DeleteFileA(path);
  // The CNG library stays loaded in the context after the calls and is not opened anew for each
  // digest.
  EXPECT_NE(ctx->CngLibrary, nullptr);
}

// ---- clipboard ------------------------------------------------------------------------------------

// One test, so that no other test of this program uses the clipboard at the same time.
TEST_F(Binary2Test, Clipboard) {
  int32_t h = Filled(64, "clip text");
  EXPECT_EQ(Run("binaryclipput", {h, 1}), 1);
  ASSERT_EQ(error, 0);
  int32_t other = Filled(4, "zz");
  // Handle 0 asks for the size. Format 1 is CF_TEXT and the answer 9 leaves out the terminator.
  EXPECT_EQ(Run("binaryclipget", {0, 1}), 9);   // size only: no buffer touched
  EXPECT_EQ(Run("binaryclipget", {other, 1}), 0);
  EXPECT_EQ(error, 1563);
  EXPECT_EQ(Data(other), "zz");
  // Format 13 is CF_UNICODETEXT, which Windows makes from the ANSI text by itself: 9 characters in
  // 18 bytes.
  EXPECT_EQ(Run("binaryclipget", {h, 13}), 18);
  EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t *>(Buf(h).data), 9), L"clip text");
  EXPECT_EQ(Run("binaryclipget", {h, 1}), 9);
  EXPECT_EQ(Data(h), "clip text");
  // An absent format while the clipboard holds text.
  Run("binaryclipget", {h, 0xC123});
  EXPECT_EQ(error, 1560);
  EXPECT_EQ(Buf(h).eod, 9);
  // Appending another format keeps the text.
  int32_t raw = Filled(8, std::string("\x01\x00\x02", 3));
  const int32_t format = int32_t(RegisterClipboardFormatA("QorBinaryTest"));
  EXPECT_EQ(Run("binaryclipput", {raw, format, 1}), 1);
  EXPECT_EQ(Run("binaryclipget", {0, 1}), 9);
  // At least 3 and not exactly 3, because the size of a global memory block may be rounded up. The
  // zero in the middle shows that a private format is not cut like text.
  EXPECT_GE(Run("binaryclipget", {raw, format}), 3);
  EXPECT_EQ(Data(raw).substr(0, 3), std::string("\x01\x00\x02", 3));
  // An empty buffer without the append flag empties the clipboard: then every format has size 0.
  Buf(other).eod = 0;
  EXPECT_EQ(Run("binaryclipput", {other, 1}), 1);
  Buf(h).eod = 5;
  // On an empty clipboard the read succeeds with 0 bytes and clears the buffer's end of data,
  // unlike the absent format above, which failed and left it at 9.
  EXPECT_EQ(Run("binaryclipget", {h, 1}), 0);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(Buf(h).eod, 0);
  // While another thread holds the clipboard the builtin waits and tries again; the terminate flag
  // ends the wait.
  struct Holder {
    // Manual-reset events: once set they stay set, so neither side can miss the signal by waiting
    // late.
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    DWORD holdMs;
    HANDLE thread = nullptr;
    explicit Holder(DWORD ms) : holdMs(ms) {
      // The thread starts in the constructor body, when the events and holdMs are already
      // initialised, and uses them through the pointer to this object.
      thread = CreateThread(
          nullptr, 0,
          [](void *p) -> DWORD {
            auto *h = static_cast<Holder *>(p);
            // A message-only window owns the clipboard. It is made and destroyed in this thread,
            // as a window can be destroyed only by the thread that created it.
            HWND owner = CreateWindowA("STATIC", "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
            BOOL opened = OpenClipboard(owner);
            // Set after the attempt to open, so the constructor returns only when the clipboard is
            // taken or 10 seconds have passed.
            SetEvent(h->held);
            // The hold ends at the destructor's signal or after holdMs, whichever comes first.
            WaitForSingleObject(h->release, h->holdMs);
            if (opened) CloseClipboard();
            DestroyWindow(owner);
            return 0;
          },
          this, 0, nullptr);
      WaitForSingleObject(held, 10000);
    }
    ~Holder() {
      SetEvent(release);
      // The thread must be finished before the handles are closed and the object goes away, since
      // it still uses both.
      WaitForSingleObject(thread, 10000);
      for (HANDLE x : {held, release, thread}) CloseHandle(x);
    }
  };
  {
    Holder holder(10000);
    ctx->TerminateFlag = 1;
    const DWORD start = GetTickCount();
    Run("binaryclipget", {0, 1});
    EXPECT_EQ(error, 1559);
    // The limit is half the holding time, so the call cannot have ended by the clipboard becoming
    // free. The unsigned difference is right even if the tick count wraps.
    EXPECT_LT(GetTickCount() - start, 5000u);
    ctx->TerminateFlag = 0;
  }
  {
    Holder holder(1500);
    Buf(h).eod = 9;
    // The holder lets go by itself after 1.5 seconds while this call is waiting, so the call
    // succeeds with no error. eod was set back to 9 because the read of the empty clipboard had
    // cleared it.
    EXPECT_EQ(Run("binaryclipput", {h, 1}), 1);
    EXPECT_EQ(error, 0);
  }
  EXPECT_EQ(Run("binaryclipget", {0, 1}), 9);
  Run("binaryclipput", {FIRST + 99, 1});
  EXPECT_EQ(error, 3023);
  Run("binaryclipget", {FIRST + 99, 1});
  EXPECT_EQ(error, 3023);
}

// ---- text conversion and translation -------------------------------------------------------------

TEST_F(Binary2Test, Convert) {
  int32_t h = Filled(20, "abcdefghij");
  // Arguments: buffer, source form, target form, code page, case flag. Form 0 is ANSI, 1 OEM, 2
  // the given code page and 3 UTF-16; case 1 is upper and 2 lower. Ten characters become 20 bytes
  // and just fill the buffer.
  EXPECT_EQ(Run("binaryconvert", {h, 0, 3, 0, 1}), 20);
  EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t *>(Buf(h).data), 10), L"ABCDEFGHIJ");
  // UTF-16 to UTF-16 leaves the length and applies the case change only.
  EXPECT_EQ(Run("binaryconvert", {h, 3, 3, 0, 2}), 20);
  EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t *>(Buf(h).data), 10), L"abcdefghij");
  EXPECT_EQ(Run("binaryconvert", {h, 3, 3, 0, 1}), 20);
  EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t *>(Buf(h).data), 10), L"ABCDEFGHIJ");
  EXPECT_EQ(Run("binaryconvert", {h, 3, 2, 65001, 2}), 10);
  EXPECT_EQ(Data(h), "abcdefghij");
  // UTF-8 by its code page, both ways; the case changes on the UTF-16 form, never on UTF-8 bytes.
  int32_t u = Filled(12, "\xC3\xA9t\xC3\xA9");
  // Five bytes hold three characters, so 6 bytes come out, and the accented letter is raised to
  // 0xC9 as one character.
  EXPECT_EQ(Run("binaryconvert", {u, 2, 3, 65001, 1}), 6);
  EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t *>(Buf(u).data), 3), L"\xC9T\xC9");
  EXPECT_EQ(Run("binaryconvert", {u, 3, 2, 65001, 2}), 5);
  EXPECT_EQ(Data(u), "\xC3\xA9t\xC3\xA9");
  int32_t lead = Filled(12, "\xE2\x82\xAC");   // the euro sign: 0xE2 is a letter in ANSI
  EXPECT_EQ(Run("binaryconvert", {lead, 2, 3, 65001, 1}), 2);
  EXPECT_EQ(std::wstring(reinterpret_cast<wchar_t *>(Buf(lead).data), 1), L"\x20AC");
  EXPECT_EQ(Run("binaryconvert", {lead, 3, 2, 65001, 1}), 3);
  EXPECT_EQ(Data(lead), "\xE2\x82\xAC");
  // ANSI and OEM: a round trip, upper case applied to the target.
  int32_t o = Filled(4, "ab");
  EXPECT_EQ(Run("binaryconvert", {o, 0, 1, 0, 1}), 2);
  EXPECT_EQ(Data(o), "AB");
  EXPECT_EQ(Run("binaryconvert", {o, 1, 0, 0, 2}), 2);
  EXPECT_EQ(Data(o), "ab");
  // A pair that converts nothing still changes the case.
  EXPECT_EQ(Run("binaryconvert", {o, 0, 2, 0, 1}), 2);
  EXPECT_EQ(Data(o), "AB");
  // Ten ASCII bytes need twenty bytes of buffer.
  int32_t s = Filled(15, "abcdefghij");
  // The buffer has 15 bytes. The size is checked before anything is written, so the text is still
  // whole after the error.
  Run("binaryconvert", {s, 0, 3, 0, 1});
  EXPECT_EQ(error, 1556);
  EXPECT_EQ(Data(s), "abcdefghij");
  struct Case {
    int32_t source, target, flags;
    uint16_t error;
  } bad[] = {{4, 0, 0, 1553}, {0, 4, 0, 1553}, {-1, 3, 0, 1553}, {0, 3, 3, 1554}, {0, 3, -1, 1554}};
  for (const Case &c : bad) {
    Run("binaryconvert", {s, c.source, c.target, 0, c.flags});
    EXPECT_EQ(error, c.error) << c.source << " " << c.target << " " << c.flags;
  }
  Run("binaryconvert", {s, 2, 3, 12345, 0});   // no such code page
  EXPECT_EQ(error, 1557);
  EXPECT_EQ(Data(s), "abcdefghij");
  Buf(s).eod = 0;
  EXPECT_EQ(Run("binaryconvert", {s, 0, 3, 0, 1}), 0);
  EXPECT_EQ(error, 0);
  Run("binaryconvert", {FIRST + 77, 0, 3, 0, 0});
  EXPECT_EQ(error, 3023);
}

// There are four tables, one for each mode: byte to byte, byte to word, word to byte and word to
// word. A table must have exactly the length of its mode: 256, 512, 65536 or 131072 bytes.
TEST_F(Binary2Test, Translate) {
  std::string bytes(256, 0), words(512, 0), big(65536, 0), bigWords(131072, 0);
  for (int k = 0; k < 256; ++k) bytes[k] = char(255 - k), words[2 * k] = char(k), words[2 * k + 1] = char(0x10);
  // Both index by a 16-bit value. The first keeps its high byte; the second stores the high byte
  // first, which swaps the two bytes of a word in memory.
  for (int k = 0; k < 65536; ++k) big[k] = char(k >> 8), bigWords[2 * k] = char(k >> 8), bigWords[2 * k + 1] = char(k);
  const int32_t t0 = Filled(256, bytes), t1 = Filled(512, words), t2 = Filled(65536, big),
                t3 = Filled(131072, bigWords);
  int32_t d = Filled(8, "\x01\x02\x03\x04");
  EXPECT_EQ(Run("binaryxlate", {d, t0, 0}), 4);
  EXPECT_EQ(Data(d), "\xFE\xFD\xFC\xFB");
  // The byte table maps k to 255 - k and so undoes itself: 01 became FE and is 01 again for the
  // steps below.
  EXPECT_EQ(Run("binaryxlate", {d, t0, 0}), 4);
  EXPECT_EQ(Run("binaryxlate", {d, t1, 1}), 8);
  EXPECT_EQ(Data(d), std::string("\x01\x10\x02\x10\x03\x10\x04\x10", 8));
  // The bytes 01 10 are the word 0x1001; its entry is stored as 10 01. In the next step 10 01 is
  // 0x0110, whose high byte 01 is the original again.
  EXPECT_EQ(Run("binaryxlate", {d, t3, 3}), 8);
  EXPECT_EQ(Data(d), std::string("\x10\x01\x10\x02\x10\x03\x10\x04", 8));
  EXPECT_EQ(Run("binaryxlate", {d, t2, 2}), 4);
  EXPECT_EQ(Data(d), std::string("\x01\x02\x03\x04", 4));
  // Mode 1 doubles the data: four bytes need eight of buffer.
  int32_t small = Filled(7, "abcd");
  Run("binaryxlate", {small, t1, 1});
  EXPECT_EQ(error, 1663);
  EXPECT_EQ(Data(small), "abcd");
  Buf(small).eod = 3;
  // Word modes take the data in pairs of bytes, so three bytes are refused.
  Run("binaryxlate", {small, t2, 2});
  EXPECT_EQ(error, 1661);
  struct Case {
    int32_t table, mode;
    uint16_t error;
  } bad[] = {{t0, 4, 1656}, {t0, -1, 1656}, {t1, 0, 1657}, {t0, 1, 1658}, {t3, 2, 1659}, {t2, 3, 1660}};
  for (const Case &c : bad) {
    Run("binaryxlate", {d, c.table, c.mode});
    EXPECT_EQ(error, c.error) << c.mode;
  }
  // No data: nothing to check or change.
  Buf(small).eod = 0;
  // Even mode 9 passes when there is no data, but the handles are still looked up first, as the
  // last call shows.
  EXPECT_EQ(Run("binaryxlate", {small, t1, 9}), 0);
  EXPECT_EQ(error, 0);
  Run("binaryxlate", {small, FIRST + 120, 0});
  EXPECT_EQ(error, 3023);
}

}  // namespace
