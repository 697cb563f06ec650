// IconInfo, IconExtract and IconReplace over ICO, PE and NE files that the tests build, and over a
// copy of this test program.
#include <algorithm>
#include <fstream>
#include <map>
#include <string>
#include <vector>
#include "builtins/data/arrays.h"
#include "builtins/system/icons.h"
#include "tests/unit/builtin_call_cells.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The low byte goes first, as the file formats need, and the buffer grows with zeros when the
// write ends past its end. Builders can therefore write fields in any order and skip the zero
// ones. Bits of v above the low 16 are dropped.
void Put16(Bytes &b, size_t at, uint32_t v) {
  if (b.size() < at + 2) b.resize(at + 2);
  b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8);
}
void Put32(Bytes &b, size_t at, uint32_t v) {
  Put16(b, at, v & 0xFFFF);
  Put16(b, at + 2, v >> 16);
}
void Append(Bytes &b, const Bytes &more) { b.insert(b.end(), more.begin(), more.end()); }

// An icon image: a 40-byte bitmap header with the bit count, then filler bytes made from the seed,
// size bytes in all.
Bytes Image(uint8_t width, uint8_t height, uint16_t bits, uint32_t size, uint8_t seed) {
  // Width and height use the ICO convention where 0 stands for 256. The header height is doubled
  // because an icon bitmap stacks its colour rows and its mask rows, so Image(0, 0, ...) stores
  // 256 and 512.
  Bytes b(size);
  // Different seeds give different filler, which lets the tests find an image in a whole file with
  // std::search and notice when the wrong one was written. The header fields must be written after
  // this, as they overwrite the first 16 bytes.
  for (uint32_t k = 0; k < size; ++k) b[k] = uint8_t(seed + k * 7);
  Put32(b, 0, 40);
  Put32(b, 4, width ? width : 256);
  Put32(b, 8, 2 * (height ? height : 256));
  Put16(b, 12, 1);
  Put16(b, 14, bits);
  return b;
}

struct IcoImage {
  uint8_t width, height;
  uint16_t entryBits;   // as the ICO entry says (0: look at the image)
  Bytes bytes;
};

// Builds the directory first and then the image bytes in the same order, so each entry's offset is
// the running sum of the sizes before it. With three images the first one starts at 6 + 16 * 3 =
// 54.
Bytes Ico(const std::vector<IcoImage> &images) {
  Bytes b;
  Put16(b, 0, 0), Put16(b, 2, 1), Put16(b, 4, uint32_t(images.size()));
  uint32_t offset = 6 + 16 * uint32_t(images.size());
  for (size_t k = 0; k < images.size(); ++k) {
    const size_t e = 6 + 16 * k;
    b.resize(e + 16);
    b[e] = images[k].width, b[e + 1] = images[k].height;
    Put16(b, e + 4, 1), Put16(b, e + 6, images[k].entryBits);
    Put32(b, e + 8, uint32_t(images[k].bytes.size())), Put32(b, e + 12, offset);
    offset += uint32_t(images[k].bytes.size());
  }
  for (const IcoImage &i : images) Append(b, i.bytes);
  return b;
}

// A resource of the PE builder: type, a name or an id, its bytes.
struct Resource {
  uint16_t type;
  std::wstring name;   // empty: the id
  uint16_t id;
  Bytes bytes;
};

// A group resource listing images (dimensions, bit count, size, id) in the order given.
struct GroupImage {
  uint8_t width, height;
  uint16_t bits;
  uint32_t size;
  uint16_t id;
};
// An entry matches an ICO entry in its first 12 bytes, but ends in a 2-byte resource id instead of
// a 4-byte file offset, so it takes 14 bytes. Size and id must be those of a type 3 resource in
// the same file for the group to be usable.
Bytes Group(const std::vector<GroupImage> &images) {
  Bytes b;
  Put16(b, 0, 0), Put16(b, 2, 1), Put16(b, 4, uint32_t(images.size()));
  for (size_t k = 0; k < images.size(); ++k) {
    const size_t e = 6 + 14 * k;
    b.resize(e + 14);
    b[e] = images[k].width, b[e + 1] = images[k].height;
    Put16(b, e + 4, 1), Put16(b, e + 6, images[k].bits);
    Put32(b, e + 8, images[k].size), Put16(b, e + 12, images[k].id);
  }
  return b;
}

// A 64-bit (or 32-bit) PE file with one section, ".rsrc", holding the resources in the directory
// order a linker writes (per level: names sorted, then ids rising), each in language 1033.
constexpr uint32_t RSRC_RVA = 0x1000, RSRC_FILE = 0x200;
// Works in two passes: the first only hands out offsets within the section, the second writes
// directories and data at those offsets. The maps are keyed by pointers into the resources
// parameter, so that vector must not be changed after the first loop.
Bytes Pe(std::vector<Resource> resources, bool withDirectory = true, bool pe32 = false) {
  std::map<uint16_t, std::vector<const Resource *>> types;
  for (const Resource &r : resources) types[r.type].push_back(&r);
  for (auto &[type, list] : types)
    std::sort(list.begin(), list.end(), [](const Resource *a, const Resource *b) {
      // Named resources go before numbered ones, then names and ids rise. Group numbers in the
      // tests follow from this: SamplePe passes group 7 before "APP", yet "APP" becomes group 1.
      if (a->name.empty() != b->name.empty()) return !a->name.empty();
      return a->name.empty() ? a->id < b->id : a->name < b->name;
    });
  // Layout: root, type directories, language directories, data entries, names, data.
  uint32_t at = 16 + 8 * uint32_t(types.size());
  std::map<uint16_t, uint32_t> typeDir;
  for (auto &[type, list] : types) typeDir[type] = at, at += 16 + 8 * uint32_t(list.size());
  std::map<const Resource *, uint32_t> langDir, dataEntry, nameAt, dataAt;
  // Each language directory has exactly one entry, so it takes 16 + 8 = 24 bytes.
  for (auto &[type, list] : types)
    for (const Resource *r : list) langDir[r] = at, at += 24;
  for (auto &[type, list] : types)
    for (const Resource *r : list) dataEntry[r] = at, at += 16;
  // A name is stored as a 16-bit length followed by its UTF-16 characters without a terminator, so
  // "APP" takes 2 + 6 = 8 bytes.
  for (auto &[type, list] : types)
    for (const Resource *r : list)
      if (!r->name.empty()) nameAt[r] = at, at += 2 + 2 * uint32_t(r->name.size());
  // Data starts on 8-byte boundaries. In SamplePe the 500-byte image ends at 3100, so the next
  // resource starts at 3104.
  for (auto &[type, list] : types)
    for (const Resource *r : list) at = (at + 7) & ~7u, dataAt[r] = at, at += uint32_t(r->bytes.size());
  Bytes s(at, 0);
  Put16(s, 14, uint32_t(types.size()));
  uint32_t k = 0;
  for (auto &[type, list] : types) {
    // The high bit of an entry's second field says that it leads to another directory and not to a
    // data entry. Offsets in directories count from the start of the section.
    Put32(s, 16 + 8 * k, type), Put32(s, 20 + 8 * k, 0x80000000u | typeDir[type]);
    ++k;
    const uint32_t d = typeDir[type];
    uint16_t named = 0;
    for (const Resource *r : list) named += !r->name.empty();
    // Named and numbered entries are counted separately in the header, and the named ones must
    // come first in the list, which the sort above ensures.
    Put16(s, d + 12, named), Put16(s, d + 14, uint32_t(list.size()) - named);
    for (size_t n = 0; n < list.size(); ++n) {
      const Resource *r = list[n];
      // Here the high bit is in the first field and marks the offset of a name; without it the
      // field is the id itself.
      Put32(s, d + 16 + 8 * n, r->name.empty() ? r->id : 0x80000000u | nameAt[r]);
      Put32(s, d + 20 + 8 * n, 0x80000000u | langDir[r]);
      Put16(s, langDir[r] + 14, 1);
      // The language level is the last one, so its offset has no high bit and leads to the data
      // entry.
      Put32(s, langDir[r] + 16, 1033), Put32(s, langDir[r] + 20, dataEntry[r]);
      // Unlike the directory offsets, the data entry holds an address relative to the loaded
      // image, hence the added RSRC_RVA. A reader must map it back through the section header to
      // find the bytes in the file.
      Put32(s, dataEntry[r], RSRC_RVA + dataAt[r]), Put32(s, dataEntry[r] + 4, uint32_t(r->bytes.size()));
      if (!r->name.empty()) {
        Put16(s, nameAt[r], uint32_t(r->name.size()));
        for (size_t c = 0; c < r->name.size(); ++c) Put16(s, nameAt[r] + 2 + 2 * c, r->name[c]);
      }
      std::copy(r->bytes.begin(), r->bytes.end(), s.begin() + dataAt[r]);
    }
  }
  // Raw section data is padded to the file alignment of 0x200: SamplePe's 3176 bytes become 3584.
  const uint32_t raw = (uint32_t(s.size()) + 0x1FF) & ~0x1FFu;
  Bytes b(RSRC_FILE, 0);
  b[0] = 'M', b[1] = 'Z';
  // The field at 60 gives the offset of the new header, which follows the 64-byte MZ header
  // directly.
  Put16(b, 24, 64), Put32(b, 60, 64);
  memcpy(&b[64], "PE\0\0", 4);
  // The 32-bit optional header is 16 bytes shorter before its data directories, so every offset
  // from there on depends on the form. The fields written at fixed offsets below lie at the same
  // place in both.
  const uint32_t optionalSize = pe32 ? 224 : 240, directories = pe32 ? 96 : 112;
  Put16(b, 68, pe32 ? 0x14C : 0x8664), Put16(b, 70, 1), Put16(b, 84, optionalSize), Put16(b, 86, 0x22);
  const size_t opt = 88;
  Put16(b, opt, pe32 ? 0x10B : 0x20B);
  Put32(b, opt + 32, 0x1000), Put32(b, opt + 36, 0x200);
  Put32(b, opt + 56, RSRC_RVA + ((raw + 0xFFF) & ~0xFFFu)), Put32(b, opt + 60, RSRC_FILE);
  // The number of data directories is stored just before the first of them. The resource directory
  // is the third 8-byte entry, hence the 16 below; without withDirectory it stays zero although
  // the section is still in the file.
  Put32(b, opt + directories - 4, 16);
  if (withDirectory)
    Put32(b, opt + directories + 16, RSRC_RVA), Put32(b, opt + directories + 20, uint32_t(s.size()));
  const size_t sec = opt + optionalSize;
  memcpy(&b[sec], ".rsrc", 5);
  // The virtual size is the unpadded length and the raw size the padded one, so s may only be
  // resized to raw after this.
  Put32(b, sec + 8, uint32_t(s.size())), Put32(b, sec + 12, RSRC_RVA);
  Put32(b, sec + 16, raw), Put32(b, sec + 20, RSRC_FILE);
  s.resize(raw, 0);
  // The headers fill exactly RSRC_FILE bytes, which puts the section at the file offset that its
  // header states.
  Append(b, s);
  return b;
}

// A 16-bit NE file whose resource table (alignment shift 4) holds a group block and then the icon
// images given; each image's length is its size rounded up to 16 bytes.
Bytes Ne(const std::vector<Bytes> &icons, bool withTable = true) {
  // The NE header sits at 64 and is itself 64 bytes long. The table offsets in it count from its
  // own start, so a tableAt of 64 means file offset 128.
  Bytes b(64, 0);
  b[0] = 'M', b[1] = 'Z';
  Put16(b, 24, 64), Put32(b, 60, 64);
  Bytes ne(64, 0);
  ne[0] = 'N', ne[1] = 'E';
  Bytes table;
  Put16(table, 0, 4);
  // An icon-group block first: only images of type 0x8003 count.
  Put16(table, 2, 0x800E), Put16(table, 4, 1), Put32(table, 6, 0);
  // A block is an 8-byte header and 12 bytes per resource. The group block has one resource, left
  // zero, and so the icon block starts at 2 + 8 + 12 = 22.
  table.resize(table.size() + 12, 0);
  const size_t iconBlock = table.size();
  Put16(table, iconBlock, 0x8003), Put16(table, iconBlock + 2, uint32_t(icons.size())), Put32(table, iconBlock + 4, 0);
  table.resize(iconBlock + 8 + 12 * icons.size(), 0);
  // A type of 0 ends the list of blocks. Writing at table.size() appends it.
  Put16(table, table.size(), 0);
  // A file has no resource table when the resource table and the resident names start at the same
  // offset, which is what withTable = false produces.
  const uint32_t tableAt = 64, namesAt = withTable ? tableAt + uint32_t(table.size()) : tableAt;
  Put16(ne, 36, tableAt), Put16(ne, 38, namesAt);
  // Must agree with the padding done while appending below. For one icon the table is 44 bytes, so
  // 64 + 64 + 44 + 1 = 173 is rounded up to 176, and the entry stores 176 >> 4 = 11.
  uint32_t data = (64 + 64 + uint32_t(table.size()) + 1 + 15) & ~15u;
  for (size_t k = 0; k < icons.size(); ++k) {
    const size_t e = iconBlock + 8 + 12 * k;
    // Offset and length are both in units of 16 bytes, so the exact size of an image is lost: 296
    // bytes are stored as 19 units, that is 304. The high bit in the id marks it as a number, not
    // a name.
    Put16(table, e, data >> 4), Put16(table, e + 2, uint32_t((icons[k].size() + 15) >> 4)), Put16(table, e + 6, 0x8001 + k);
    data += uint32_t((icons[k].size() + 15) & ~15u);
  }
  Append(b, ne);
  if (withTable) Append(b, table);
  b.push_back(0);   // the resident-name table
  for (const Bytes &icon : icons) {
    // The filler is not zero, so a write that runs over the end of an image into the padding shows
    // up when whole files are compared.
    b.resize((b.size() + 15) & ~size_t(15), 0xEE);
    Append(b, icon);
  }
  b.resize((b.size() + 15) & ~size_t(15), 0xEE);
  return b;
}

class IconsTest : public BuiltinCallTest {
 protected:
  void SetUp() override {
    BuiltinCallTest::SetUp();
    prefix = TempFileName("qic");
  }
  void TearDown() override {
    // Deleting is tried for every recorded path, including files that a test never got written;
    // the result is ignored. A test must close its own handles first, or the deletion fails.
    for (const std::string &f : made) DeleteFileA(f.c_str());
    BuiltinCallTest::TearDown();
  }
  std::string File(const std::string &name, const Bytes &bytes) {
    const std::string path = prefix + name;
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before a builtin opens it. An existing file at the path is truncated.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
    made.push_back(path);
    return path;
  }
  // For files that the builtin is to create, or must not create: the path is recorded for removal
  // without making anything there.
  std::string Name(const std::string &name) {
    made.push_back(prefix + name);
    return prefix + name;
  }
  Bytes Read(const std::string &path) {
    std::string s = ReadFileBytes(path);
    return Bytes(s.begin(), s.end());
  }

  // The arguments go into cells 1 and 2 and the call returns the error number, 0 for success. The
  // value lands in result, which the next call replaces, so check it before calling again.
  uint16_t Info(const std::string &file, int32_t type) {
    Ansi(1, file);
    Int(2, type);
    return Call("iconinfo", 2);
  }
  uint16_t Extract(const std::string &exe, const std::string &ico, int32_t group) {
    Ansi(1, exe);
    Ansi(2, ico);
    Int(3, group);
    return Call("iconextract", 3);
  }
  uint16_t Replace(const std::string &exe, const std::string &ico, int32_t index, int32_t flags) {
    Ansi(1, exe);
    Ansi(2, ico);
    Int(3, index);
    Int(4, flags);
    return Call("iconreplace", 4);
  }

  // The result array's dimensions and one element's text ("" undefined, numbers as digits).
  std::vector<uint32_t> Dims() {
    const ArrayHeader *a = CellArray(&result);
    // A result that is not an array gives an empty list, which compares unequal to any expected
    // dimensions.
    if (!a) return {};
    return std::vector<uint32_t>(a->dims, a->dims + a->dimCount);
  }
  std::string At(std::initializer_list<uint32_t> subscripts) {
    const ArrayHeader *a = CellArray(&result);
    uint64_t index = 0;
    size_t d = 0;
    // Elements lie in row order with the last subscript moving fastest. In a 3 by 4 by 4 array,
    // {2, 1, 3} is (2 * 4 + 1) * 4 + 3 = 39. Pass one subscript per dimension, each within range,
    // as nothing is checked here.
    for (uint32_t s : subscripts) index = index * a->dims[d++] + s;
    const StoredValue &e = a->elements[index];
    if (e.type & TF_ANSI) return HeapText(ctx, e.ansi);
    if (e.type & TF_INT) return std::to_string(e.i);
    return "";
  }

  std::string prefix;
  std::vector<std::string> made;
};

// The three sizes differ, because replacing goes by size as well as dimensions. Changing a size
// here means changing the group entries in SamplePe too, which repeat them as numbers.
const Bytes kWide = Image(32, 32, 4, 744, 1), kSmall = Image(16, 16, 4, 296, 2), kBig = Image(0, 0, 32, 1200, 3);

// Group "APP" (named, so first) with one image; group 7 listing images 3, 2, 1 in that order.
Bytes SamplePe(bool pe32 = false) {
  return Pe({{3, L"", 1, kWide},
             {3, L"", 2, kSmall},
             {3, L"", 3, kBig},
             {3, L"", 4, Image(48, 48, 8, 500, 4)},
             {14, L"", 7, Group({{0, 0, 32, 1200, 3}, {16, 16, 4, 296, 2}, {32, 32, 4, 744, 1}})},
             {14, L"APP", 0, Group({{48, 48, 8, 500, 4}})}},
            true, pe32);
}

TEST_F(IconsTest, InfoOfAnIcoFile) {
  const std::string ico = File("a.ico", Ico({{32, 32, 4, kWide}, {16, 16, 0, Image(16, 16, 8, 100, 5)}, {0, 0, 32, kBig}}));
  ASSERT_EQ(Info(ico, 1), 0);
  // One heading row and one row per image, by four columns. The corner element holds the number of
  // images.
  EXPECT_EQ(Dims(), (std::vector<uint32_t>{4, 4}));
  const char *rows[4][4] = {{"3", "WIDTH", "HEIGHT", "COLOR DEPTH"},
                            {"1", "32", "32", "4"},
                            {"2", "16", "16", "8"},   // the entry's 0 bit count: the bitmap header's
                            {"3", "256", "256", "32"}};
  for (uint32_t r = 0; r < 4; ++r)
    for (uint32_t c = 0; c < 4; ++c) EXPECT_EQ(At({r, c}), rows[r][c]) << r << "," << c;
}

TEST_F(IconsTest, InfoOfWhatIsNoIconsGivesACountOf0) {
  Bytes cut = Ico({{32, 32, 4, kWide}});
  // Leaves the 6-byte header, which still promises one image, and only 6 of the 16 bytes of its
  // entry.
  cut.resize(12);
  struct Case {
    const char *what;
    std::string file;
    int32_t type;
    std::vector<uint32_t> dims;
  } cases[] = {
      {"text as ICO", File("t.txt", Bytes(100, 'x')), 1, {1, 4}},
      {"cut ICO", File("cut.ico", cut), 1, {1, 4}},
      {"missing ICO", prefix + "none.ico", 1, {1, 4}},
      {"text as executable", File("t2.txt", Bytes(100, 'x')), 0, {1, 1, 4}},
      {"NE executable", File("ne.exe", Ne({kSmall})), 0, {1, 1, 4}},
      {"PE without resources", File("nores.exe", Pe({}, false)), 0, {1, 1, 4}},
      {"PE without groups", File("nogroup.exe", Pe({{3, L"", 1, kWide}})), 0, {1, 1, 4}},
      {"missing executable", prefix + "none.exe", 0, {1, 1, 4}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Info(c.file, c.type), 0) << c.what;
    EXPECT_EQ(Dims(), c.dims) << c.what;
    // The count sits in the first element for both types, but the array has two dimensions for an
    // ICO file and three for an executable.
    EXPECT_EQ(c.type ? At({0, 0}) : At({0, 0, 0}), "0") << c.what;
  }
  EXPECT_EQ(Info(cases[0].file, 2), 1759) << "other types";
}

TEST_F(IconsTest, InfoOfAModuleListsItsGroupsInEnumerationOrder) {
  const std::vector<std::vector<std::string>> planes[] = {
      {{"1", "WIDTH", "HEIGHT", "COLOR DEPTH"}, {"1", "48", "48", "8"}},
      {{"3", "WIDTH", "HEIGHT", "COLOR DEPTH"}, {"1", "256", "256", "32"}, {"2", "16", "16", "4"}, {"3", "32", "32", "4"}},
  };
  for (bool pe32 : {false, true}) {
    const char *form = pe32 ? "32-bit" : "64-bit";
    ASSERT_EQ(Info(File(pe32 ? "s32.exe" : "s64.exe", SamplePe(pe32)), 0), 0) << form;
    // Plane 0 carries the number of groups and each group has a plane of its own, so two groups
    // give 3. The rows are sized for the largest group: three images and the heading make 4.
    ASSERT_EQ(Dims(), (std::vector<uint32_t>{3, 4, 4})) << form;
    EXPECT_EQ(At({0, 0, 0}), "2") << form;
    for (uint32_t g = 0; g < 2; ++g)
      for (uint32_t r = 0; r < planes[g].size(); ++r)
        for (uint32_t c = 0; c < 4; ++c)
          EXPECT_EQ(At({g + 1, r, c}), planes[g][r][c]) << form << " " << g + 1 << "," << r << "," << c;
    EXPECT_EQ(At({1, 2, 0}), "") << form << ": rows past a group's images stay empty";
  }
}

TEST_F(IconsTest, InfoOfAGroupTooShortIs1680) {
  // The group holds just its 6-byte header, which claims one image whose entry does not follow.
  // Unlike a file without groups, this is an error and not a count of 0.
  EXPECT_EQ(Info(File("short.exe", Pe({{3, L"", 1, kWide}, {14, L"", 1, Bytes{0, 0, 1, 0, 1, 0}}})), 0), 1680);
}

TEST_F(IconsTest, ExtractWritesTheGroupByteForByte) {
  const std::string exe = File("s.exe", SamplePe());
  // An older, longer file at the name leaves nothing behind.
  const std::string ico = File("out.ico", Bytes(20000, 0x55));
  ASSERT_EQ(Extract(exe, ico, 2), 0);
  EXPECT_EQ(result.i, 3);
  // Images come out in the group's order, 3, 2, 1, not in the order in which the resources lie in
  // the file. The result is 54 + 1200 + 296 + 744 = 2294 bytes, far shorter than the old file.
  const Bytes expected = Ico({{0, 0, 32, kBig}, {16, 16, 4, kSmall}, {32, 32, 4, kWide}});
  EXPECT_EQ(Read(ico), expected);
  ASSERT_EQ(Extract(exe, ico, 1), 0);
  EXPECT_EQ(Read(ico), Ico({{48, 48, 8, Image(48, 48, 8, 500, 4)}}));
  EXPECT_EQ(result.i, 1);
}

TEST_F(IconsTest, ExtractErrors) {
  const std::string exe = File("s.exe", SamplePe());
  struct Case {
    const char *what;
    std::string exe, ico;
    int32_t group;
    uint16_t error;
  } cases[] = {
      {"group 0", exe, Name("e1.ico"), 0, 1466},
      {"past the last group", exe, Name("e2.ico"), 3, 1466},
      {"missing executable", prefix + "none.exe", Name("e3.ico"), 1, 1303},
      {"not MZ", File("t.txt", Bytes(300, 'x')), Name("e4.ico"), 1, 1309},
      {"NE executable", File("ne.exe", Ne({kSmall})), Name("e5.ico"), 1, 1757},
      {"no groups", File("nogroup.exe", Pe({{3, L"", 1, kWide}})), Name("e6.ico"), 1, 1680},
      {"ICO in a missing folder", exe, prefix + "nodir\\x.ico", 1, 1305},
  };
  // The checks on the executable and the group number have to come before the ICO file is created,
  // since a failed call may not leave one.
  for (const Case &c : cases) {
    EXPECT_EQ(Extract(c.exe, c.ico, c.group), c.error) << c.what;
    EXPECT_EQ(GetFileAttributesA(c.ico.c_str()), INVALID_FILE_ATTRIBUTES) << c.what << ": no ICO file made";
  }
}

TEST_F(IconsTest, ReplaceWritesMatchingImagesInPlace) {
  const Bytes before = SamplePe();
  const std::string exe = File("s.exe", before);
  // Group 2 lists image 3 first: each image is found by its own id. The 16x16 image has the size
  // of the old one; a 32x32 image of the same size as the big one has the wrong dimensions.
  const Bytes newSmall = Image(16, 16, 4, 296, 90), wrongDims = Image(32, 32, 32, 1200, 91),
              newBig = Image(0, 0, 32, 1200, 92);
  const std::string ico = File("n.ico", Ico({{32, 32, 32, wrongDims}, {16, 16, 4, newSmall}, {0, 0, 32, newBig}}));
  ASSERT_EQ(Replace(exe, ico, 2, 0), 0);
  // Two of the three images found a partner. The 32x32 one is listed first with the big image's
  // 1200 bytes, so a match on size alone would have used it up there.
  EXPECT_EQ(result.i, 2);
  Bytes expected = before;
  // Positions are searched in the untouched bytes. They stay valid for the changed file because a
  // replacement never moves anything.
  const size_t smallAt = std::search(before.begin(), before.end(), kSmall.begin(), kSmall.end()) - before.begin();
  const size_t bigAt = std::search(before.begin(), before.end(), kBig.begin(), kBig.end()) - before.begin();
  std::copy(newSmall.begin(), newSmall.end(), expected.begin() + smallAt);
  std::copy(newBig.begin(), newBig.end(), expected.begin() + bigAt);
  EXPECT_EQ(Read(exe), expected) << "only the two images changed";

  const std::string other = File("o.ico", Ico({{32, 32, 4, Image(32, 32, 4, 700, 9)}, {16, 16, 4, Image(16, 16, 4, 100, 9)}}));
  ASSERT_EQ(Replace(exe, other, 2, 0), 0);
  // Finding nothing to replace is a success with a count of 0. The dimensions and bit counts here
  // do match the group; only the lengths, 700 for 744 and 100 for 296, do not.
  EXPECT_EQ(result.i, 0) << "no image of the same size";
  EXPECT_EQ(Read(exe), expected);
}

TEST_F(IconsTest, ReplaceInAnNeFile) {
  // 0x130 is 304, a multiple of 16 and so stored exactly, while 0x128 is 296 and is stored rounded
  // up to 304. The table therefore shows the same length for both images.
  const Bytes first = Image(32, 32, 4, 0x130, 1), second = Image(16, 16, 4, 0x128, 2);
  const Bytes before = Ne({first, second});
  const std::string exe = File("ne.exe", before);
  const Bytes newFirst = Image(32, 32, 4, 0x130, 70), newSecond = Image(16, 16, 4, 0x128, 71);
  // For an NE file the index picks a single icon image, not a group. The first case lists the
  // 16x16 image ahead of the right one; since both fit a stored length of 304, the dimensions must
  // decide.
  struct Case {
    int32_t index;
    const Bytes &old, &replacement;
    std::string ico;
  } cases[] = {
      {1, first, newFirst, File("n1.ico", Ico({{16, 16, 4, newSecond}, {32, 32, 4, newFirst}}))},
      {2, second, newSecond, File("n2.ico", Ico({{16, 16, 4, newSecond}}))},   // its length less 8 bytes
  };
  // Carried over from case to case, as both replacements go into the same file.
  Bytes expected = before;
  for (const Case &c : cases) {
    ASSERT_EQ(Replace(exe, c.ico, c.index, 0), 0) << c.index;
    EXPECT_EQ(result.i, 1) << c.index;
    const size_t at = std::search(before.begin(), before.end(), c.old.begin(), c.old.end()) - before.begin();
    std::copy(c.replacement.begin(), c.replacement.end(), expected.begin() + at);
    EXPECT_EQ(Read(exe), expected) << c.index;
  }
}

TEST_F(IconsTest, ReplaceErrors) {
  const std::string exe = File("s.exe", SamplePe()), ico = File("n.ico", Ico({{16, 16, 4, kSmall}}));
  Bytes cutIco = Ico({{16, 16, 4, kSmall}});
  // The full file would be 6 + 16 + 296 = 318 bytes, so the directory is whole and the image data
  // is cut short.
  cutIco.resize(100);
  Bytes badHeader = Ico({{16, 16, 4, kSmall}});
  badHeader[2] = 2;
  Bytes other(300, 0);
  // An MZ file whose header offset leads to a signature that is neither "NE" nor "PE".
  other[0] = 'M', other[1] = 'Z', other[60] = 64, other[64] = 'L', other[65] = 'E';
  struct Case {
    const char *what;
    std::string exe, ico;
    int32_t index;
    uint16_t error;
  } cases[] = {
      {"index 0", exe, ico, 0, 1466},
      {"missing executable", prefix + "none.exe", ico, 1, 1303},
      {"missing ICO", exe, prefix + "none.ico", 1, 1304},
      {"ICO of another type", exe, File("b.ico", badHeader), 1, 1306},
      {"cut ICO", exe, File("c.ico", cutIco), 1, 1306},
      {"not MZ", File("t.txt", Bytes(300, 'x')), ico, 1, 1309},
      {"neither NE nor PE", File("le.exe", other), ico, 1, 1310},
      {"PE without resources", File("nores.exe", Pe({}, false)), ico, 1, 1311},
      {"PE without groups", File("nogroup.exe", Pe({{3, L"", 1, kWide}})), ico, 1, 1314},
      {"past the last group", exe, ico, 3, 1466},
      {"NE without resources", File("ne0.exe", Ne({kSmall}, false)), ico, 1, 1311},
      {"NE without icons", File("ne1.exe", Ne({})), ico, 1, 1314},
      {"past the last NE icon", File("ne2.exe", Ne({kSmall})), ico, 2, 1466},
  };
  for (const Case &c : cases) {
    const Bytes before = Read(c.exe);
    EXPECT_EQ(Replace(c.exe, c.ico, c.index, 0), c.error) << c.what;
    // Failure reads as a count of 0 besides the error number, and the executable must come through
    // byte for byte the same.
    EXPECT_EQ(result.i, 0) << c.what;
    EXPECT_EQ(Read(c.exe), before) << c.what << ": unchanged";
  }
  // A file held without sharing cannot be inspected either.
  HANDLE locked = CreateFileA(exe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(locked, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Extract(exe, Name("locked.ico"), 1), 1308) << "executable locked";
  EXPECT_EQ(Info(exe, 0), 0) << "locked: a count of 0";
  EXPECT_EQ(At({0, 0, 0}), "0");
  // Must be closed before the next open, which would otherwise fail because this handle shares
  // nothing.
  CloseHandle(locked);
  // Writing needs the file to itself; inspection does not.
  HANDLE held = CreateFileA(exe.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Replace(exe, ico, 1, 0), 1308) << "executable in use";
  EXPECT_EQ(Info(exe, 0), 0) << "in use, still readable";
  EXPECT_EQ(At({0, 0, 0}), "2");
  CloseHandle(held);
}

// This program is running and has the library's own icon group: it can be read, and a copy of it
// round-trips through IconExtract and IconReplace and has its group rebuilt by the system.
TEST_F(IconsTest, RunningProgramAndACopyOfIt) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  ASSERT_EQ(Info(self, 0), 0) << "a running program";
  // Ensures three dimensions before At is called with three subscripts.
  ASSERT_GE(Dims().size(), 3u);
  const std::string groups = At({0, 0, 0});
  ASSERT_NE(groups, "0");
  const std::string ico = Name("self.ico");
  ASSERT_EQ(Extract(self, ico, 1), 0);
  const int32_t images = result.i;
  // At least two images are needed so that the rebuilt group, with one image, can be told from the
  // old one at the end.
  ASSERT_GE(images, 2);

  const std::string copy = Name("copy.exe");
  // The changes go to a copy because the file of a running program cannot be opened for writing.
  ASSERT_TRUE(CopyFileA(self, copy.c_str(), FALSE));
  // Same sizes, new bytes past each image's bitmap header.
  Bytes changed = Read(ico);
  for (int32_t k = 0; k < images; ++k) {
    // Takes the size from offset 8 of the entry and the position from offset 12, low byte first.
    // Three of the four bytes are read, enough for values below 16 MB.
    const uint32_t size = changed[6 + 16 * k + 8] | changed[6 + 16 * k + 9] << 8 | changed[6 + 16 * k + 10] << 16;
    const uint32_t at = changed[6 + 16 * k + 12] | changed[6 + 16 * k + 13] << 8 | changed[6 + 16 * k + 14] << 16;
    // XOR with a value other than 0 changes each byte it touches. Headers and lengths stay as they
    // were, so every image still matches its old one.
    for (uint32_t b = 40; b < size; ++b) changed[at + b] ^= 0x5A;
  }
  const std::string changedIco = File("changed.ico", changed);
  ASSERT_EQ(Replace(copy, changedIco, 1, 0), 0);
  EXPECT_EQ(result.i, images);
  const std::string back = Name("back.ico");
  ASSERT_EQ(Extract(copy, back, 1), 0);
  EXPECT_EQ(Read(back), changed) << "the images read back as written";

  // Only the first image again, with the group rebuilt: the group lists just that image.
  const uint32_t firstSize = changed[14] | changed[15] << 8 | changed[16] << 16;
  const uint32_t firstAt = changed[18] | changed[19] << 8 | changed[20] << 16;
  const Bytes firstImage(changed.begin() + firstAt, changed.begin() + firstAt + firstSize);
  const std::string one = File("one.ico", Ico({{changed[6], changed[7], uint16_t(changed[12] | changed[13] << 8), firstImage}}));
  ASSERT_EQ(Replace(copy, one, 1, ICON_REPLACE_REBUILD_GROUP), 0);
  EXPECT_EQ(result.i, 1);
  ASSERT_EQ(Info(copy, 0), 0);
  EXPECT_EQ(At({1, 0, 0}), "1") << "the rebuilt group";
  // Rebuilding one group must not add or lose others.
  EXPECT_EQ(At({0, 0, 0}), groups);
}

// Inspection finds a bare name along the search path; what is changed is only taken as named.
TEST_F(IconsTest, OnlyInspectionSearchesThePath) {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  const std::string exe = File("path.exe", SamplePe()), ico = File("n.ico", Ico({{16, 16, 4, kSmall}}));
  const std::string bare = exe.substr(exe.find_last_of('\\') + 1);
  char path[32768];
  GetEnvironmentVariableA("PATH", path, sizeof path);
  // Kept so that PATH can be put back, since the change holds for the whole process and would
  // reach later tests.
  const std::string saved = path;
  SetEnvironmentVariableA("PATH", (saved + ";" + dir).c_str());
  char cwd[MAX_PATH];
  GetCurrentDirectoryA(MAX_PATH, cwd);
  // If the current folder were the temporary one, the bare name would be found there and the test
  // would say nothing about PATH.
  ASSERT_NE(std::string(dir).find(cwd), 0u) << "the temporary folder is not the current one";
  EXPECT_EQ(Info(bare, 0), 0);
  EXPECT_EQ(At({0, 0, 0}), "2") << "found along the path";
  // The same error as for an executable that does not exist.
  EXPECT_EQ(Replace(bare, ico, 2, 0), 1303) << "not changed through the path";
  SetEnvironmentVariableA("PATH", saved.c_str());
  EXPECT_EQ(Replace(exe, ico, 2, 0), 0) << "by its full name";
  EXPECT_EQ(result.i, 1);
}

// The worker that IntControl 37 calls answers as the builtin does.
TEST_F(IconsTest, WorkerOfIntControl37) {
  const std::string exe = File("s.exe", SamplePe());
  const std::string ico = File("n.ico", Ico({{48, 48, 8, Image(48, 48, 8, 500, 40)}}));
  // Called directly, the worker returns the number of images replaced and leaves the error in
  // ctx->ErrorNumber. A return of 0 alone does not tell a failure from finding no match, so the
  // error number has to be read too.
  EXPECT_EQ(IconReplace(ctx, exe.c_str(), ico.c_str(), 1, 0), 1);
  EXPECT_EQ(ctx->ErrorNumber, 0);
  EXPECT_EQ(IconReplace(ctx, exe.c_str(), ico.c_str(), 0, 0), 0);
  EXPECT_EQ(ctx->ErrorNumber, 1466);
}

}  // namespace
