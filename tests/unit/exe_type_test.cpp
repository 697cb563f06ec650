// ExeTypeInfo over files built by the test and over the test program itself.
#include <fstream>
#include <vector>
#include "builtins/system/exe_type.h"
#include "tests/unit/builtin_call_cells.h"

namespace {

class ExeTypeTest : public BuiltinCallTest {
 protected:
  std::string path;
  void SetUp() override {
    BuiltinCallTest::SetUp();
    char dir[MAX_PATH];
    GetTempPathA(MAX_PATH, dir);
    // One file per test: the tests run at the same time and each deletes its file at the end.
    path = std::string(dir) + "qor_exe_type_" + ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".bin";
  }
  void TearDown() override {
    DeleteFileA(path.c_str());
    BuiltinCallTest::TearDown();
  }
  void Write(const std::vector<unsigned char> &bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), bytes.size());
  }
  int32_t TypeOf(const std::string &file) {
    Ansi(1, file);
    EXPECT_EQ(Call("exetypeinfo", 1), 0) << file;
    return result.i;
  }
};

// An MZ header with the relocation-table offset given, and 64 more bytes at offset 64 that begin
// with the signature; magic goes where a PE optional header keeps it; cut to size bytes.
std::vector<unsigned char> Image(uint16_t relocations, const char *signature, uint16_t magic = 0,
                                 size_t size = 128) {
  std::vector<unsigned char> b(128, 0);
  b[0] = 'M', b[1] = 'Z';
  b[24] = uint8_t(relocations), b[25] = uint8_t(relocations >> 8);
  b[60] = 64;
  memcpy(&b[64], signature, strlen(signature));
  b[64 + 24] = uint8_t(magic), b[64 + 25] = uint8_t(magic >> 8);
  b.resize(size);
  return b;
}

TEST_F(ExeTypeTest, HeadersGiveTheirKinds) {
  struct Case {
    const char *what;
    std::vector<unsigned char> bytes;
    int32_t kind;
  } cases[] = {
      {"empty", {}, 0},
      {"text", std::vector<unsigned char>(100, 'x'), 0},
      {"short MZ", {'M', 'Z', 0, 0}, 0},
      {"DOS", Image(28, "PE"), 1},
      {"DOS without new header", Image(64, "", 0, 64), 1},
      {"LE", Image(64, "LE"), 2},
      {"NE", Image(64, "NE"), 3},
      {"PE32", Image(64, "PE", 0x10B), 10},
  };
  for (const Case &c : cases) {
    Write(c.bytes);
    EXPECT_EQ(TypeOf(path), c.kind) << c.what;
  }
}

TEST_F(ExeTypeTest, ThisProgramIs64Bit) {
  char self[MAX_PATH];
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  EXPECT_EQ(TypeOf(self), 20);
}

TEST_F(ExeTypeTest, MissingFileIs1240) {
  Ansi(1, path + ".missing");
  EXPECT_EQ(Call("exetypeinfo", 1), ERR_EXE_TYPE_NO_FILE);
}

}  // namespace
