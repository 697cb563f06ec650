// DataCast on value cells: the patterns, the conversions of text and floats, and its errors.
#include <gtest/gtest.h>
#include "builtins/data/callbacks.h"
#include "tests/unit/test_support.h"
#include <cstring>

namespace {

class DataCastTest : public ::testing::Test {
 protected:
  TestContext t;
  BDS *c = t.ctx();
  resultants result{}, value{};
  void SetUp() override {
    InitValue(c, &result, CELL_TEMP, 0);
    InitValue(c, &value, CELL_TEMP, 0);
  }
  void TearDown() override {
    FreeValue(c, &value, NO_SLOT, CELL_TEMP);
    FreeValue(c, &result, NO_SLOT, CELL_TEMP);
  }
};

TEST_F(DataCastTest, PatternsReadAsSingles) {
  const struct { int32_t bits; double expected; } cases[] = {
      {0x3F800000, 1.0}, {int32_t(0xC0400000), -3.0}, {0, 0.0}, {0x3EC00000, 0.375}};
  for (const auto &k : cases) {
    InitValue(c, &value, CELL_TEMP, k.bits);
    DataCast(c, &result, &value, 0);
    EXPECT_EQ(c->ErrorNumber, 0) << k.bits;
    EXPECT_EQ(result.type, uint32_t(TF_FLOAT)) << k.bits;
    EXPECT_EQ(result.f, k.expected) << k.bits;
  }
}

TEST_F(DataCastTest, FloatsGiveTheirSinglePattern) {
  const struct { double f; int32_t expected; } cases[] = {
      {1.0, 0x3F800000}, {-2.5, int32_t(0xC0200000)}, {0.1, 0x3DCCCCCD}, {0.0, 0}};
  for (const auto &k : cases) {
    value.type = TF_FLOAT;
    value.f = k.f;
    DataCast(c, &result, &value, 1);
    EXPECT_EQ(c->ErrorNumber, 0) << k.f;
    EXPECT_EQ(result.type, uint32_t(TF_INT)) << k.f;
    EXPECT_EQ(result.i, k.expected) << k.f;
  }
}

TEST_F(DataCastTest, TextThatIsNoNumberAndBadModesFail) {
  const struct { const char *text; int32_t mode; uint16_t error; } cases[] = {
      {"abc", 0, 3057}, {"abc", 1, 3340}, {"1", 2, 1812}, {"1", -1, 1812}};
  for (const auto &k : cases) {
    c->ErrorNumber = 0;
    FreeValue(c, &value, NO_SLOT, CELL_TEMP);
    InitValue(c, &value, CELL_TEMP, 0);
    ASSERT_EQ(SetValueText(c, &value, k.text), 1);
    DataCast(c, &result, &value, k.mode);
    EXPECT_EQ(c->ErrorNumber, k.error) << k.text << " mode " << k.mode;
  }
  c->ErrorNumber = 0;
}

}  // namespace
