// SysParamInfo through the router: refusals, the text shapes of every family and round trips of
// settings that are safe to change for a moment (each one is put back).
#include "builtins/windows/system_params.h"
#include "tests/unit/builtin_call_cells.h"
#include <regex>
#include <vector>

namespace {

class SysParamTest : public BuiltinCallTest {
 protected:
  // SysParamInfo(request) or SysParamInfo(request, value, flag); answers the error number.
  uint16_t Read(int32_t request) {
    Int(1, request);
    return Call("sysparaminfo", 1);
  }
  uint16_t Set(int32_t request, const std::string &value, int32_t flag = 0) {
    Int(1, request);
    Ansi(2, value);
    Int(3, flag);
    return Call("sysparaminfo", 3);
  }
  // The text a read answers ("<error N>" when it failed).
  std::string ReadText(int32_t request) {
    uint16_t e = Read(request);
    return e ? "<error " + std::to_string(e) + ">" : ResultText();
  }
};

std::vector<std::string> Split(const std::string &text, char separator) {
  std::vector<std::string> out(1);
  for (char c : text) {
    if (c == separator) out.emplace_back();
    else out.back() += c;
  }
  return out;
}

const char FONT_PATTERN[] = "-?\\d+\\|-?\\d+\\|-?\\d+\\|-?\\d+\\|-?\\d+(\\|\\d+){8}\\|[^|\\t]*";

TEST_F(SysParamTest, RefusalsComeBeforeAnyCall) {
  struct Case {
    int32_t request;
    const char *value;   // null: the request alone
    int32_t flag;
    uint16_t error;
  } cases[] = {
      {0, nullptr, 0, 1683},       {7, nullptr, 0, 1683},        {116, nullptr, 0, 1683},
      {0x0FFF, nullptr, 0, 1683},  {0x1010, nullptr, 0, 1683},   {0x1011, "1", 0, 1683},
      {0x1026, nullptr, 0, 1683},  {0x103D, nullptr, 0, 1683},   {0x1040, nullptr, 0, 1683},
      {0x2012, nullptr, 0, 1683},  {-1, nullptr, 0, 1683},       {2, "1", 4, 1684},
      {2, "1", -1, 1684},          {48, "", 8, 1684},            {2, nullptr, 0, 1685},
      {20, nullptr, 0, 1685},      {4, nullptr, 0, 1685},        {47, nullptr, 0, 1685},
      {90, nullptr, 0, 1685},      {103, "abc", 0, 1686},        {103, "", 0, 1686},
      {0x2007, "1x", 0, 1686},     {90, "-", 0, 1686},           {4, "1,2", 0, 1687},
      {4, "", 0, 1687},            {4, "1,2,3,4", 0, 1687},      {61, "12\t1", 0, 1687},
      {34, "1|2|3", 0, 1687},      {4, "1,x,3", 0, 1688},        {53, "8\t", 0, 1688},
      {34, "1|2|3|4|5|6|7|8|9|10|11|12|z|Face", 0, 1688},
      {46, "76\t1\t2\t3\t1|2|3", 0, 1687},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.request << " " << (c.value ? c.value : "<none>") << " " << c.flag);
    uint16_t e = c.value ? Set(c.request, c.value, c.flag) : Read(c.request);
    EXPECT_EQ(e, c.error);
  }
  Int(1, 1);
  Ansi(2, "1");
  EXPECT_EQ(Call("sysparaminfo", 2), 1682);
  // A UTF-16 value reaches the ANSI worker as text.
  Int(1, 4);
  Wide(2, L"1,x,3");
  Int(3, 0);
  EXPECT_EQ(Call("sysparaminfo", 3), 1688);
}

TEST_F(SysParamTest, ReadsHaveTheShapeOfTheirFamily) {
  struct Case {
    int32_t request;
    std::string pattern;
  } cases[] = {
      {1, "[01]"},
      {102, "-?\\d+"},
      {0x2006, "-?\\d+"},
      {89, "-?\\d+"},       // an input-locale handle: pointer-sized, its low half answered
      {13, "-?\\d+"},
      {92, "-?\\d+"},       // the call's own answer
      {3, "-?\\d+,-?\\d+,-?\\d+"},
      {48, "-?\\d+,-?\\d+,-?\\d+,-?\\d+"},
      {31, FONT_PATTERN},
      {43, "20(\\t-?\\d+){4}"},
      {45, std::string("76(\\t-?\\d+){3}\\t") + FONT_PATTERN},
      {50, "24(\\t\\d+){5}"},
      {52, "8\\t\\d+"},
      {54, "28(\\t\\d+){6}"},
      {58, "8\\t\\d+"},
      {60, "12\\t\\d+\\t\\d+"},
      {64, "56(\\t\\d+){9}\\t[^\\t]*\\t\\d+"},
      {66, "16\\t\\d+\\t[^\\t]*"},
      {72, "8\\t-?\\d+"},
  };
  for (const Case &c : cases) {
    std::string text = ReadText(c.request);
    SCOPED_TRACE(testing::Message() << c.request << " answered " << text);
    if (text == SPI_UNSUPPORTED) continue;   // the system may refuse a query
    EXPECT_TRUE(std::regex_match(text, std::regex(c.pattern)));
  }
  // The non-client metrics: the size, five numbers, a font, two numbers, a font, two numbers, three fonts.
  std::string text = ReadText(41);
  if (text != SPI_UNSUPPORTED) {
    std::vector<std::string> f = Split(text, '\t');
    ASSERT_EQ(f.size(), 15u) << text;
    EXPECT_EQ(f[0], "344");
    for (int i : {6, 9, 12, 13, 14}) EXPECT_TRUE(std::regex_match(f[i], std::regex(FONT_PATTERN))) << f[i];
  }
  // Serial keys: two texts, "*NULL*" for an absent one.
  text = ReadText(62);
  if (text != SPI_UNSUPPORTED) {
    std::vector<std::string> f = Split(text, '\t');
    ASSERT_EQ(f.size(), 7u) << text;
    EXPECT_EQ(f[0], "40");
  }
  EXPECT_EQ(Read(115), 0);
}

// Each setting is read, changed, read back and put back as it was. A setting the system refuses
// answers "*UNSUPPORTED*" and changes nothing.
TEST_F(SysParamTest, NumberSettingsRoundTrip) {
  struct Case {
    int32_t read, set;
    int32_t (*other)(int32_t);   // a different valid value
  } cases[] = {
      {102, 103, [](int32_t v) { return v + 7; }},             // mouse hover time: integer parameter
      {0x2006, 0x2007, [](int32_t v) { return v == 1 ? 2 : 1; }},   // caret width: pointer parameter
      {0x200C, 0x200D, [](int32_t v) { return v == 1500 ? 1400 : 1500; }},   // font-smoothing contrast
      {0x101E, 0x101F, [](int32_t v) { return v ? 0 : 1; }},   // mouse ClickLock on/off
      {13, 13, [](int32_t v) { return v + 3; }},               // icon spacing: read or set
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.read << " / " << c.set);
    std::string before = ReadText(c.read);
    if (before == SPI_UNSUPPORTED) continue;
    int32_t changed = c.other(std::stoi(before));
    ASSERT_EQ(Set(c.set, std::to_string(changed)), 0);
    EXPECT_EQ(ResultText(), "");
    EXPECT_EQ(ReadText(c.read), std::to_string(changed));
    ASSERT_EQ(Set(c.set, before), 0);
    EXPECT_EQ(ReadText(c.read), before);
  }
}

TEST_F(SysParamTest, StructureSettingsRoundTrip) {
  struct Case {
    int32_t read, set;
    char separator;
    int field;   // the field changed (0: the text is set back unchanged)
  } cases[] = {
      {43, 44, '\t', 2},    // minimized metrics: horizontal gap
      {72, 73, '\t', 0},    // animation
      {50, 51, '\t', 0},    // filter keys
      {52, 53, '\t', 0},    // toggle keys
      {54, 55, '\t', 0},    // mouse keys
      {58, 59, '\t', 0},    // sticky keys
      {62, 63, '\t', 0},    // serial keys (two texts)
      {66, 67, '\t', 0},    // high contrast
      {60, 61, '\t', 0},    // accessibility time-out
      {64, 65, '\t', 0},    // sound sentry ("*NULL*" for the effect library)
      {31, 34, '|', 0},     // icon-title font
      {45, 46, '\t', 0},    // icon metrics with their font
      {41, 42, '\t', 0},    // non-client metrics with five fonts
      {48, 47, ',', 0},     // work area
      {3, 4, ',', 0},       // mouse thresholds and speed
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.read << " / " << c.set);
    std::string before = ReadText(c.read);
    if (before == SPI_UNSUPPORTED) continue;
    if (c.field) {
      std::vector<std::string> f = Split(before, c.separator);
      f[size_t(c.field)] = std::to_string(std::stoi(f[size_t(c.field)]) + 1);
      std::string changed = f[0];
      for (size_t i = 1; i < f.size(); ++i) changed += c.separator + f[i];
      ASSERT_EQ(Set(c.set, changed), 0);
      if (ResultText() == SPI_UNSUPPORTED) continue;
      EXPECT_EQ(ResultText(), "");
      EXPECT_EQ(ReadText(c.read), changed);
    }
    ASSERT_EQ(Set(c.set, before), 0);
    if (ResultText() == SPI_UNSUPPORTED) {
      EXPECT_EQ(ReadText(c.read), before);
      continue;
    }
    EXPECT_EQ(ResultText(), "");
    EXPECT_EQ(ReadText(c.read), before);
  }
}

TEST_F(SysParamTest, TheSizeFieldIsTheStructuresOwn) {
  std::string before = ReadText(72);
  if (before == SPI_UNSUPPORTED) GTEST_SKIP() << "animation settings refused";
  std::string wrongSize = "99" + before.substr(before.find('\t'));
  ASSERT_EQ(Set(73, wrongSize), 0);
  EXPECT_EQ(ResultText(), "");
  EXPECT_EQ(ReadText(72), before);
}

TEST_F(SysParamTest, SpecialValues) {
  // An empty work area passes a null rectangle: no error, whatever the system answers.
  EXPECT_EQ(Set(47, ""), 0);
  EXPECT_TRUE(ResultText() == "" || ResultText() == SPI_UNSUPPORTED) << ResultText();
  // The default wallpaper, in any case, is a null pointer: the system reloads what is set.
  EXPECT_EQ(Set(20, "*default*"), 0);
  EXPECT_TRUE(ResultText() == "" || ResultText() == SPI_UNSUPPORTED) << ResultText();
  // A refused setting answers "*UNSUPPORTED*" without an error: 0 is no input locale.
  EXPECT_EQ(Set(90, "0"), 0);
  EXPECT_EQ(ResultText(), SPI_UNSUPPORTED);
}

}  // namespace
