// Registry builtins against the real registry of the prefix: key paths, views, handles, the text
// forms of every value type in both directions, key trees, listings and hives. Every test works
// below HKEY_CURRENT_USER\Software\QorRegistryUnit\<test name> and removes it afterwards.
#include <gtest/gtest.h>
#include <cstring>
#include <cwchar>
#include <regex>
#include <string>
#include <vector>
#include "builtins/system/registry.h"
#include "builtins/system/system.h"
#include "engine/keywords.h"
#include "engine/string_heap.h"
#include "tests/unit/script_runner.h"
#include "tests/unit/test_support.h"

namespace {

// Writes, reads, lists and deletes registry data through the script-level functions and compares
// the results with exact bytes, texts and error numbers. The fixture gives each of its tests a key
// named after that test, open both as a Win32 handle and as the 32-bit number scripts use. Query,
// Set and TextOf clear the context's ErrorNumber, call one function and fold text or error into a
// single value; direct calls leave the number standing, so tests reset it by hand before they go
// on from an expected failure. Tests of paths and views need no key at all.
constexpr int32_t HKCU = int32_t(0x80000001), HKLM = int32_t(0x80000002), HKU = int32_t(0x80000003);
using Bytes = std::vector<uint8_t>;

// Cuts each unit to a char, so it suits ASCII only; null gives an empty string.
std::string Narrow(const wchar_t *w) {
  std::string s;
  for (; w && *w; ++w) s.push_back(char(*w));
  return s;
}
std::wstring Wide(const std::string &s) { return std::wstring(s.begin(), s.end()); }
// The id is the place in KeywordSourceList. The match is exact, so names are given in lower case;
// unused entries are passed over. An unknown name fails the test and goes on with id 0.
uint16_t KeywordIdOf(const char *name) {
  for (size_t i = 0; i < std::size(KeywordSourceList); ++i)
    if (KeywordSourceList[i].kind != KIND_UNUSED && strcmp(name, KeywordSourceList[i].name) == 0) return uint16_t(i);
  ADD_FAILURE() << "no keyword " << name;
  return 0;
}

// Query and Set go through handle, while Raw, ReadRaw and the clean-up go through key. A test can
// therefore point handle at another key for a while without upsetting the clean-up.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    c = t.ctx();
    base = L"Software\\QorRegistryUnit\\" + Wide(::testing::UnitTest::GetInstance()->current_test_info()->name());
    RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, base.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    handle = int32_t(uintptr_t(key));
  }
  void TearDown() override {
    RegCloseKey(key);
    RegDeleteTreeW(HKEY_CURRENT_USER, base.c_str());
    // RegDeleteKeyW refuses a key that has subkeys, so the shared parent stays as long as another
    // test has its key there.
    RegDeleteKeyW(HKEY_CURRENT_USER, L"Software\\QorRegistryUnit");
  }
  // Goes round the builtins, so tests can store data that these would not write, such as a text
  // without its null.
  void Raw(const wchar_t *name, DWORD type, const Bytes &data) {
    ASSERT_EQ(RegSetValueExW(key, name, 0, type, data.data(), DWORD(data.size())), ERROR_SUCCESS);
  }
  bool ReadRaw(const wchar_t *name, DWORD *type, Bytes &data) {
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return false;
    data.assign(size, 0);
    return RegQueryValueExW(key, name, nullptr, type, data.data(), &size) == ERROR_SUCCESS;
  }
  // A reader's text, or "#" and the error number.
  std::string Query(const char *builtin, const std::wstring &path, const wchar_t *delimiter = L"", int32_t view = 0) {
    c->ErrorNumber = 0;
    resultants r{};
    RegQueryValueAsTextW(c, &r, KeywordIdOf(builtin), handle, path.c_str(), delimiter, view);
    // The # keeps an error apart from data: 1233 could be a value, #1233 is the error.
    if (c->ErrorNumber) return "#" + std::to_string(c->ErrorNumber);
    return Narrow(HeapTextW(c, r.wide));
  }
  // The error number of a writer, 0 when it answered 1.
  int Set(const char *builtin, const std::wstring &path, const std::wstring &text, const wchar_t *delimiter = L"",
          int32_t view = 0) {
    c->ErrorNumber = 0;
    int32_t ok = RegSetValueFromTextW(c, builtin ? KeywordIdOf(builtin) : 0, handle, path.c_str(), text.c_str(),
                                      delimiter, view);
    // Answer and error number have to agree: 1 exactly when no error was set.
    EXPECT_EQ(ok == 1, c->ErrorNumber == 0) << builtin;
    return c->ErrorNumber;
  }
  template <class F>
  std::string TextOf(F &&call) {
    c->ErrorNumber = 0;
    resultants r{};
    call(&r);
    if (c->ErrorNumber) return "#" + std::to_string(c->ErrorNumber);
    return Narrow(HeapTextW(c, r.wide));
  }

  TestContext t;
  BDS *c = nullptr;
  std::wstring base;
  HKEY key = nullptr;
  int32_t handle = 0;
};

TEST(RegistryPaths, SplitsSubkeyAndValueName) {
  TestContext t;
  const std::string longKey(2050, 'k');
  // The first opening bracket divides key from value name, so a[x[y] gives the name x[y, and a
  // closing one has to be the last character. One backslash before the bracket is dropped. The
  // long key is refused with 1460 only when a value name follows; alone it passes through whole.
  struct Case {
    std::string text, subkey, value;
    int error;
  } cases[] = {
      {"", "", "", 0},
      {"a\\b", "a\\b", "", 0},
      {"[v]", "", "v", 0},
      {"a\\b\\[v]", "a\\b", "v", 0},
      {"a[v]", "a", "v", 0},
      {"a[]", "a", "", 0},
      {"a[x[y]", "a", "x[y", 0},
      {"a[v", "", "", 1402},
      {"[v", "", "", 1402},
      {"a[v]x", "", "", 1402},
      {longKey + "[v]", "", "", 1460},
      {longKey, longKey, "", 0},
  };
  for (const Case &k : cases) {
    t.ctx()->ErrorNumber = 0;
    std::wstring subkey, value;
    bool ok = SplitRegKeyValueW(t.ctx(), Wide(k.text).c_str(), subkey, value);
    EXPECT_EQ(ok, k.error == 0) << k.text;
    EXPECT_EQ(t.ctx()->ErrorNumber, k.error) << k.text;
    if (ok) {
      EXPECT_EQ(Narrow(subkey.c_str()), k.subkey) << k.text;
      EXPECT_EQ(Narrow(value.c_str()), k.value) << k.text;
    }
  }
}

TEST(RegistryPaths, ViewRuleGivesAccessBitsOrRefuses) {
  TestContext t;
  // A view argument of 32 or 64 wins over the script's view, and 0 falls back to it, where 1 means
  // 32-bit and 2 means 64-bit. A Wow6432Node part in the path, in any case, goes with 1 and 2 but
  // is refused with 1458 once 32 or 64 is chosen outright. As an argument 1, 2 and 5 are refused
  // with 1822.
  struct Case {
    int32_t scriptView, view;
    const wchar_t *subkey;
    int32_t answer;
    int error;
  } cases[] = {
      {2, 0, L"x", KEY_WOW64_64KEY, 0},           {1, 0, L"x", KEY_WOW64_32KEY, 0},
      {32, 0, L"x", KEY_WOW64_32KEY, 0},          {64, 0, L"x", KEY_WOW64_64KEY, 0},
      {2, 32, L"x", KEY_WOW64_32KEY, 0},          {1, 64, L"x", KEY_WOW64_64KEY, 0},
      {2, 0, L"a\\Wow6432Node", KEY_WOW64_64KEY, 0}, {1, 0, L"WOW6432NODE", KEY_WOW64_32KEY, 0},
      {64, 0, L"a\\wow6432node\\b", -1, 1458},    {32, 0, L"Wow6432Node", -1, 1458},
      {2, 64, L"WOW6432NODE", -1, 1458},          {2, 5, L"x", -1, 1822},
      {2, 1, L"x", -1, 1822},                     {2, 2, L"x", -1, 1822},
  };
  for (const Case &k : cases) {
    t.ctx()->ErrorNumber = 0;
    t.ctx()->RegistryView = k.scriptView;
    EXPECT_EQ(RegViewAccessW(t.ctx(), k.view, k.subkey), k.answer) << k.scriptView << " " << k.view;
    EXPECT_EQ(t.ctx()->ErrorNumber, k.error) << k.scriptView << " " << k.view;
  }
  t.ctx()->ErrorNumber = 0;
  t.ctx()->RegistryView = 64;
  // The last argument switches the Wow6432Node check off; with it on, view 64 is refused for this
  // path.
  EXPECT_EQ(RegViewAccessW(t.ctx(), 0, L"WOW6432NODE", false), KEY_WOW64_64KEY);
}

TEST(RegistryPaths, OpenFlagsAnswerThePreviousView) {
  TestContext t;
  BDS *c = t.ctx();
  EXPECT_EQ(c->RegistryView, 2);
  // Each answer is the view set before: 2, then 64 after the first call. A refused 5 answers 0 and
  // leaves 32 in place, 0 puts back the default 2, which the last call with 1 then reports.
  EXPECT_EQ(RegOpenFlags(c, 64), 2);
  EXPECT_EQ(RegOpenFlags(c, 32), 64);
  EXPECT_EQ(RegOpenFlags(c, 5), 0);
  EXPECT_EQ(c->ErrorNumber, 1822);
  EXPECT_EQ(c->RegistryView, 32);
  c->ErrorNumber = 0;
  EXPECT_EQ(RegOpenFlags(c, 0), 32);
  EXPECT_EQ(RegOpenFlags(c, 1), 2);
  EXPECT_EQ(c->ErrorNumber, 0);
}

TEST_F(Registry, WritersStoreTheBytesOfEachType) {
  // flags goes in as the view argument: bit 1 makes regsetdword read hexadecimal, so 10 stores 16,
  // and 33 is that bit plus view 32. A multi-string gets a null after each part and one more at
  // the end; a trailing delimiter adds no part, so a| stores a single string. Binary text is pairs
  // of digits parted by blanks, and an odd digit out gives 1457, yet letters past F pass: zz
  // stores FE. A qword may be short, as 01 02 stores two bytes.
  struct Case {
    const char *builtin;
    const char *text;
    const wchar_t *delimiter;
    int32_t flags;
    DWORD type;
    Bytes bytes;
    int error;
  } cases[] = {
      {"regsetvalue", "hi", L"", 0, REG_SZ, {'h', 0, 'i', 0, 0, 0}, 0},
      {"regsetexpsz", "%x%", L"", 0, REG_EXPAND_SZ, {'%', 0, 'x', 0, '%', 0, 0, 0}, 0},
      {"regsetmulsz", "a|b", L"|", 0, REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}, 0},
      {"regsetmulsz", "a|", L"|", 0, REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0}, 0},
      {"regsetmulsz", "", L"|", 0, REG_MULTI_SZ, {0, 0, 0, 0}, 0},
      {"regsetmulsz", "a", L"||", 0, 0, {}, 1487},
      {"regsetmulsz", "a", L"", 0, 0, {}, 1487},
      {"regsetdword", "255", L"", 0, REG_DWORD, {255, 0, 0, 0}, 0},
      {"regsetdword", " -1 ", L"", 0, REG_DWORD, {255, 255, 255, 255}, 0},
      {"regsetdword", "10", L"", 1, REG_DWORD, {16, 0, 0, 0}, 0},
      {"regsetdword", "1f", L"", 33, REG_DWORD, {31, 0, 0, 0}, 0},
      {"regsetdword", "12a", L"", 0, 0, {}, 1459},
      {"regsetdword", "0x10", L"", 1, 0, {}, 1459},
      {"regsetbin", "01 AB", L"", 0, REG_BINARY, {1, 0xAB}, 0},
      {"regsetbin", " \t01\t\t7f  ", L"", 0, REG_BINARY, {1, 0x7F}, 0},
      {"regsetbin", "zz 01", L"", 0, REG_BINARY, {0xFE, 1}, 0},
      {"regsetbin", "   ", L"", 0, REG_BINARY, {}, 0},
      {"regsetbin", "01 2", L"", 0, 0, {}, 1457},
      {"regsetbin", "01 ABC", L"", 0, 0, {}, 1457},
      {"regsetqword", "01 00 00 00 00 00 00 00", L"", 0, REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"regsetqword", "01 02", L"", 0, REG_QWORD, {1, 2}, 0},
      {"regsetqword", "1", L"", 0, 0, {}, 1743},
      {nullptr, "ignored", L"", 0, REG_NONE, {}, 0},
  };
  int n = 0;
  for (const Case &k : cases) {
    // A new value name for each case, so that a refused write cannot be hidden by data of an
    // earlier one.
    std::wstring name = L"v" + std::to_wstring(n++);
    const char *label = k.builtin ? k.builtin : "type 0";
    EXPECT_EQ(Set(k.builtin, L"[" + name + L"]", Wide(k.text), k.delimiter, k.flags), k.error) << label << " " << k.text;
    DWORD type = 0;
    Bytes data;
    bool stored = ReadRaw(name.c_str(), &type, data);
    EXPECT_EQ(stored, k.error == 0) << label << " " << k.text;
    if (!stored) continue;
    EXPECT_EQ(type, k.type) << label << " " << k.text;
    EXPECT_EQ(data, k.bytes) << label << " " << k.text;
  }
}

TEST_F(Registry, ReadersGiveTheTextFormsAndRefuseOtherTypes) {
  Raw(L"sz", REG_SZ, {'x', 0, 'y', 0, 0, 0});
  // No null at the end: the reader has to end the text itself and gives ab.
  Raw(L"unterminated", REG_SZ, {'a', 0, 'b', 0});
  Raw(L"exp", REG_EXPAND_SZ, {'%', 0, 'Q', 0, 'R', 0, 'T', 0, '%', 0, 0, 0});
  Raw(L"dw", REG_DWORD, {255, 0, 0, 0});
  // Big-endian bytes 00 00 01 00 are 256; read the other way they would be 65536.
  Raw(L"be", REG_DWORD_BIG_ENDIAN, {0, 0, 1, 0});
  Raw(L"bin", REG_BINARY, {1, 0xAB});
  Raw(L"empty", REG_BINARY, {});
  Raw(L"qw", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
  Raw(L"multi", REG_MULTI_SZ, {'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0});
  Raw(L"nomulti", REG_MULTI_SZ, {0, 0});
  Raw(L"none", REG_NONE, {});
  // regquerystr expands %QRT% from this process's environment; regqueryexpsz gives the stored text
  // unexpanded.
  SetEnvironmentVariableW(L"QRT", L"expanded");
  // Each reader takes its own types and refuses others with a number of its own, and regqueryvalue
  // has a separate number for each type it cannot give. Flag 1 makes regquerydword answer in
  // hexadecimal, 255 as FF, and 65 is the same with view 64. In the last case the bad delimiter is
  // reported, 1487, although the value is missing too.
  struct Case {
    const char *builtin;
    const wchar_t *value;
    const wchar_t *delimiter;
    int32_t flags;
    const char *answer;
  } cases[] = {
      {"regqueryvalue", L"sz", L"", 0, "xy"},
      {"regqueryvalue", L"unterminated", L"", 0, "ab"},
      {"regqueryvalue", L"dw", L"", 0, "255"},
      {"regqueryvalue", L"be", L"", 0, "256"},
      {"regqueryvalue", L"exp", L"", 0, "#1488"},
      {"regqueryvalue", L"bin", L"", 0, "#1453"},
      {"regqueryvalue", L"multi", L"", 0, "#1489"},
      {"regqueryvalue", L"qw", L"", 0, "#1742"},
      {"regqueryvalue", L"none", L"", 0, "#1490"},
      {"regqueryvalue", L"missing", L"", 0, "#1233"},
      {"regquerystr", L"sz", L"", 0, "xy"},
      {"regquerystr", L"exp", L"", 0, "expanded"},
      {"regquerystr", L"dw", L"", 0, "#1645"},
      {"regqueryexpsz", L"exp", L"", 0, "%QRT%"},
      {"regqueryexpsz", L"sz", L"", 0, "#1483"},
      {"regquerydword", L"dw", L"", 0, "255"},
      {"regquerydword", L"dw", L"", 1, "FF"},
      {"regquerydword", L"dw", L"", 65, "FF"},
      {"regquerydword", L"be", L"", 0, "256"},
      {"regquerydword", L"sz", L"", 0, "#1456"},
      {"regquerybin", L"bin", L"", 0, "01 AB"},
      {"regquerybin", L"empty", L"", 0, ""},
      {"regquerybin", L"qw", L"", 0, "#1454"},
      {"regqueryqword", L"qw", L"", 0, "01 00 00 00 00 00 00 00"},
      {"regqueryqword", L"bin", L"", 0, "#1741"},
      {"regquerymulsz", L"multi", L",", 0, "a,b"},
      {"regquerymulsz", L"nomulti", L",", 0, ""},
      {"regquerymulsz", L"sz", L",", 0, "#1484"},
      {"regquerymulsz", L"missing", L",,", 0, "#1487"},
  };
  for (const Case &k : cases)
    EXPECT_EQ(Query(k.builtin, L"[" + std::wstring(k.value) + L"]", k.delimiter, k.flags), k.answer)
        << k.builtin << " " << Narrow(k.value);
}

TEST_F(Registry, LongValuesReadWhole) {
  std::wstring text(5000, L'z');
  EXPECT_EQ(Set("regsetvalue", L"[long]", text), 0);
  EXPECT_EQ(Query("regqueryvalue", L"[long]"), std::string(5000, 'z'));
  Bytes many(3000, 0x5A);
  Raw(L"bin", REG_BINARY, many);
  std::string hex = Query("regquerybin", L"[bin]");
  // Two digits a byte and a blank between bytes: 3000 times 3 less the blank after the last, 8999.
  EXPECT_EQ(hex.size(), 3000u * 3 - 1);
  EXPECT_EQ(hex.substr(0, 6), "5A 5A ");
}

TEST_F(Registry, SubkeysOfValuePathsAreCreatedAndViewsChecked) {
  EXPECT_EQ(Set("regsetvalue", L"made\\deeper[v]", L"in sub"), 0);
  EXPECT_EQ(Query("regqueryvalue", L"made\\deeper\\[v]"), "in sub");
  // An absent key gives 1452; an absent value in a key that exists gives 1233, as in the reader
  // test.
  EXPECT_EQ(Query("regqueryvalue", L"absent[v]"), "#1452");
  EXPECT_EQ(Query("regqueryvalue", L"made\\deeper[v]", L"", 7), "#1822");
  EXPECT_EQ(Query("regqueryvalue", L"made\\Wow6432Node[v]", L"", 64), "#1458");
  // With no subkey the view argument is not looked at.
  Raw(L"top", REG_SZ, {'t', 0, 0, 0});
  EXPECT_EQ(Query("regqueryvalue", L"[top]", L"", 7), "t");
  // A bad data text creates nothing.
  EXPECT_EQ(Set("regsetdword", L"notmade[v]", L"x"), 1459);
  // The number text is checked before the key is made, so the refused write leaves no empty key
  // behind.
  EXPECT_EQ(RegKeyCommandW(c, KeywordIdOf("regexistkey"), handle, L"notmade", 0), 0);
}

TEST_F(Registry, EntryTypeExistAndDelete) {
  Raw(L"q", REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_EQ(RegEntryTypeW(c, handle, L"[q]", 0), REG_QWORD);
  // 0 is also the type REG_NONE, so only ErrorNumber 1494 tells that the value is missing.
  EXPECT_EQ(RegEntryTypeW(c, handle, L"[nothing]", 0), 0);
  EXPECT_EQ(c->ErrorNumber, 1494);
  c->ErrorNumber = 0;
  const uint16_t exist = KeywordIdOf("regexistvalue"), del = KeywordIdOf("regdelvalue");
  EXPECT_EQ(RegKeyCommandW(c, exist, handle, L"[q]", 0), 1);
  // To ask for a value in an absent key is no error, but to delete one there is 1452; deleting an
  // absent value in a key that exists answers 0 without an error.
  EXPECT_EQ(RegKeyCommandW(c, exist, handle, L"nokey[q]", 0), 0);
  EXPECT_EQ(c->ErrorNumber, 0);
  EXPECT_EQ(RegKeyCommandW(c, del, handle, L"[q]", 0), 1);
  EXPECT_EQ(RegKeyCommandW(c, del, handle, L"[q]", 0), 0);
  EXPECT_EQ(RegKeyCommandW(c, exist, handle, L"[q]", 0), 0);
  EXPECT_EQ(c->ErrorNumber, 0);
  EXPECT_EQ(RegKeyCommandW(c, del, handle, L"nokey[q]", 0), 0);
  EXPECT_EQ(c->ErrorNumber, 1452);
}

TEST_F(Registry, DeleteKeyRemovesTheWholeTree) {
  HKEY k;
  // Nested several levels deep with siblings, so the deletion has to go through subkeys that have
  // subkeys of their own; plain RegDeleteKeyW would refuse.
  for (const wchar_t *path : {L"tree\\a\\b\\c", L"tree\\a\\b2", L"tree\\x"}) {
    ASSERT_EQ(RegCreateKeyExW(key, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegSetValueExW(k, L"v", 0, REG_SZ, reinterpret_cast<const BYTE *>(L"1"), 4);
    RegCloseKey(k);
  }
  const uint16_t del = KeywordIdOf("regdeletekey"), exist = KeywordIdOf("regexistkey");
  EXPECT_EQ(RegKeyCommandW(c, del, handle, L"", 0), 0);
  EXPECT_EQ(c->ErrorNumber, 1566);
  c->ErrorNumber = 0;
  EXPECT_EQ(RegKeyCommandW(c, exist, handle, L"tree\\a\\b\\c", 0), 1);
  EXPECT_EQ(RegKeyCommandW(c, del, handle, L"tree", 0), 1);
  EXPECT_EQ(RegKeyCommandW(c, exist, handle, L"tree", 0), 0);
  EXPECT_EQ(RegKeyCommandW(c, del, handle, L"tree", 0), 0);
  EXPECT_EQ(c->ErrorNumber, 1229);
  c->ErrorNumber = 0;
  EXPECT_EQ(RegKeyCommandW(c, exist, handle, L"x", 7), 0);
  EXPECT_EQ(c->ErrorNumber, 1822);
}

TEST_F(Registry, ListsOfSubkeysAndValueNames) {
  HKEY k;
  for (const wchar_t *path : {L"list\\one", L"list\\two", L"bare"}) {
    ASSERT_EQ(RegCreateKeyExW(key, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  // The unnamed default value is left out of the name lists, so the key bare, which has no other,
  // lists as empty rather than as an error.
  EXPECT_EQ(Set("regsetvalue", L"list[]", L"default"), 0);
  EXPECT_EQ(Set("regsetvalue", L"list[alpha]", L"a"), 0);
  EXPECT_EQ(Set("regsetvalue", L"list[beta]", L"b"), 0);
  EXPECT_EQ(Set("regsetvalue", L"bare[]", L"only the default"), 0);
  HKEY list;
  ASSERT_EQ(RegOpenKeyExW(key, L"list", 0, KEY_READ, &list), ERROR_SUCCESS);
  int32_t h = int32_t(uintptr_t(list));
  EXPECT_EQ(TextOf([&](resultants *r) { RegQueryKeysW(c, r, h); }), "one\ttwo");
  // Indexes start at 0, so 1 is the second subkey; one past the end and -1 give an empty text and
  // no error.
  EXPECT_EQ(TextOf([&](resultants *r) { RegQueryKeyW(c, r, h, 1); }), "two");
  EXPECT_EQ(TextOf([&](resultants *r) { RegQueryKeyW(c, r, h, 2); }), "");
  EXPECT_EQ(TextOf([&](resultants *r) { RegQueryKeyW(c, r, h, -1); }), "");
  EXPECT_EQ(TextOf([&](resultants *r) { RegQueryItemW(c, r, h, L"", 0); }), "alpha\tbeta");
  EXPECT_EQ(TextOf([&](resultants *r) { RegQueryItemW(c, r, handle, L"bare", 0); }), "");
  EXPECT_EQ(TextOf([&](resultants *r) { RegQueryItemW(c, r, handle, L"absent", 0); }), "#1451");
  RegCloseKey(list);
  HKEY bare;
  ASSERT_EQ(RegOpenKeyExW(key, L"bare", 0, KEY_READ, &bare), ERROR_SUCCESS);
  EXPECT_EQ(TextOf([&](resultants *r) { RegQueryKeysW(c, r, int32_t(uintptr_t(bare))); }), "");
  RegCloseKey(bare);
}

TEST_F(Registry, LastWriteTimeIsALocalDateTimeText) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyExW(key, L"stamped", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
  RegCloseKey(k);
  std::string text = TextOf([&](resultants *r) { RegDoQueryKeyLastWriteTime(c, r, handle, L"stamped", 0); });
  EXPECT_TRUE(std::regex_match(text, std::regex(R"(\d{4}:\d\d:\d\d:\d\d:\d\d:\d\d)"))) << text;
  SYSTEMTIME now;
  GetLocalTime(&now);
  EXPECT_EQ(text.substr(0, 4), std::to_string(now.wYear));
  EXPECT_EQ(TextOf([&](resultants *r) { RegDoQueryKeyLastWriteTime(c, r, handle, L"absent", 0); }), "#1451");
  EXPECT_EQ(TextOf([&](resultants *r) { RegDoQueryKeyLastWriteTime(c, r, 12345, L"", 0); }), "#1762");
}

TEST_F(Registry, OpenedKeysAreTheContextsUntilClosed) {
  const std::wstring sub = base.substr(wcslen(L"Software\\"));
  HKEY software;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &software), ERROR_SUCCESS);
  RegCloseKey(software);
  int32_t created = RegKeyCommandW(c, KeywordIdOf("regcreatekey"), HKCU, (base + L"\\made").c_str(), 0);
  ASSERT_NE(created, 0);
  int32_t opened = RegKeyCommandW(c, KeywordIdOf("regopenkey"), HKCU, base.c_str(), 0);
  ASSERT_NE(opened, 0);
  // A root constant passes through as itself; an opened key's handle comes back as the same
  // number.
  EXPECT_EQ(RegKeyFromHandle(c, HKCU), HKEY_CURRENT_USER);
  EXPECT_EQ(int32_t(uintptr_t(RegKeyFromHandle(c, opened))), opened);
  EXPECT_EQ(RegKeyCommandW(c, KeywordIdOf("regopenkey"), HKCU, (base + L"\\absent").c_str(), 0), 0);
  EXPECT_EQ(c->ErrorNumber, 1158);
  c->ErrorNumber = 0;
  EXPECT_EQ(RegKeyCommandW(c, KeywordIdOf("regcreatekey"), 12345, L"x", 0), 0);
  EXPECT_EQ(c->ErrorNumber, 1159);
  c->ErrorNumber = 0;
  // The qualifier is needed: unqualified, the name is the Win32 function, which takes no context.
  EXPECT_EQ(builtin::RegCloseKey(c, created), 1);
  // Fetched before the shut-down, so that its state can be asked for afterwards;
  // ERROR_INVALID_HANDLE then proves the key was really closed and not just forgotten.
  HKEY left = RegKeyFromHandle(c, opened);
  // Shut-down closes what the script left open.
  CloseRegistryKeys(c);
  EXPECT_EQ(c->RegKeys, nullptr);
  EXPECT_EQ(RegQueryInfoKeyW(left, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_INVALID_HANDLE);
  EXPECT_EQ(builtin::RegCloseKey(c, 12345), 0);
  EXPECT_EQ(c->ErrorNumber, 1231);
}

TEST(RegistryShutdown, KeysAScriptLeavesOpenAreClosedWithItsContext) {
  HKEY left = nullptr;
  {
    ScriptRunner run;
    run.Run("k = RegOpenKey(@REGCURRENT, \"Software\")\nn = RegQueryKeys(k)\n");
    ASSERT_EQ(run.ctx()->ErrorNumber, 0);
    int32_t k = std::stoi(run.Var("k"));
    ASSERT_NE(k, 0);
    left = RegKeyFromHandle(run.ctx(), k);
    // The handle works while the context lives, so the failure after the block comes from the
    // clean-up.
    EXPECT_EQ(RegQueryInfoKeyW(left, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr, nullptr),
              ERROR_SUCCESS);
  }
  EXPECT_EQ(RegQueryInfoKeyW(left, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_INVALID_HANDLE);
}

TEST_F(Registry, OpenKeyExModesAndViews) {
  // Names are taken in either case and a number may have blanks around it. A lone sign or a name
  // with something after it gives 1621; a view that is no number or not a known one gives 1822.
  struct Case {
    const char *mode, *view;
    bool opens;
    int error;
  } cases[] = {
      {"READ", "", true, 0},   {"read", "", true, 0},  {"Write", "", true, 0}, {"FULL", "64", true, 0},
      {" 1 ", " 32 ", true, 0}, {"", "", false, 1621}, {"READ2", "", false, 1621}, {"-", "", false, 1621},
      {"READ", "x", false, 1822}, {"READ", "5", false, 1822},
  };
  for (const Case &k : cases) {
    c->ErrorNumber = 0;
    int32_t h = builtin::RegOpenKeyExW(c, HKCU, base.c_str(), k.mode, k.view, nullptr);
    EXPECT_EQ(h != 0, k.opens) << k.mode << " " << k.view;
    EXPECT_EQ(c->ErrorNumber, k.error) << k.mode << " " << k.view;
    if (h) builtin::RegCloseKey(c, h);
  }
  // Mode 1 is KEY_QUERY_VALUE alone: reading works, writing is refused.
  Raw(L"v", REG_SZ, {'r', 0, 0, 0});
  int32_t h = builtin::RegOpenKeyExW(c, HKCU, base.c_str(), "1", "", nullptr);
  ASSERT_NE(h, 0);
  // Query and Set read handle, so it is swapped for the restricted key and put back before that
  // key is closed.
  int32_t saved = handle;
  handle = h;
  EXPECT_EQ(Query("regqueryvalue", L"[v]"), "r");
  EXPECT_EQ(Set("regsetvalue", L"[w]", L"x"), 1232);
  handle = saved;
  builtin::RegCloseKey(c, h);
}

TEST_F(Registry, ConnectToTheLocalRegistry) {
  int32_t h = RegConnect(c, "", HKCU, "remoteos64");
  ASSERT_NE(h, 0);
  // Keys opened below a remote key inherit its recorded view.
  int32_t below = RegKeyCommandW(c, KeywordIdOf("regopenkey"), h, base.c_str(), 0);
  ASSERT_NE(below, 0);
  ASSERT_NE(c->RegKeys, nullptr);
  int32_t views = 0;
  // The table can have empty slots, known by a null key. The connection and the key below it each
  // record view 2, which makes 4.
  for (uint32_t i = 0; i < c->RegKeyCapacity; ++i)
    if (c->RegKeys[i].key) views += c->RegKeys[i].view;
  EXPECT_EQ(views, 4);
  EXPECT_EQ(builtin::RegCloseKey(c, below), 1);
  EXPECT_EQ(builtin::RegCloseKey(c, h), 1);
  EXPECT_EQ(RegConnect(c, "", HKCU, "REMOTEOS16"), 0);
  EXPECT_EQ(c->ErrorNumber, 1822);
  c->ErrorNumber = 0;
  EXPECT_EQ(RegConnect(c, "\\\\qor-no-such-host", HKLM, nullptr), 0);
  EXPECT_GE(c->ErrorNumber, 1502);
  EXPECT_LE(c->ErrorNumber, 1505);
}

TEST_F(Registry, HivesLoadAndUnload) {
  const std::string file = TempFileName("hiv");
  // Only the name is wanted: RegSaveKeyA fails when the file exists.
  DeleteFileA(file.c_str());
  EXPECT_EQ(Set("regsetvalue", L"saved[v]", L"from the hive"), 0);
  HKEY saved;
  ASSERT_EQ(RegOpenKeyExW(key, L"saved", 0, KEY_READ, &saved), ERROR_SUCCESS);
  EnablePrivilege(c, "SeBackupPrivilege");
  LONG rc = RegSaveKeyA(saved, file.c_str(), nullptr);
  RegCloseKey(saved);
  const std::wstring wfile = Wide(file);
  ASSERT_EQ(rc, ERROR_SUCCESS);
  ASSERT_EQ(RegLoadHiveW(c, HKU, L"QorHiveUnit", wfile.c_str()), 1) << c->ErrorNumber;
  // Loaded already: refused with one of the hive errors.
  EXPECT_EQ(RegLoadHiveW(c, HKU, L"QorHiveUnit", wfile.c_str()), 0);
  EXPECT_GE(c->ErrorNumber, 1523);
  EXPECT_LE(c->ErrorNumber, 1532);
  c->ErrorNumber = 0;
  // Points Query at the users root; TearDown works with key and base and is not affected.
  handle = HKU;
  // The saved key itself has become the top of the hive, so v sits directly under QorHiveUnit and
  // not under a subkey saved.
  EXPECT_EQ(Query("regqueryvalue", L"QorHiveUnit[v]"), "from the hive");
  // Unloaded before the file is deleted, since a loaded hive keeps its file open.
  EXPECT_EQ(RegKeyCommandW(c, KeywordIdOf("regunloadhive"), HKU, L"QorHiveUnit", 0), 1) << c->ErrorNumber;
  EXPECT_EQ(Query("regqueryvalue", L"QorHiveUnit[v]"), "#1452");
  DeleteFileA(file.c_str());
  EXPECT_EQ(RegLoadHiveW(c, HKU, L"QorHiveUnit", wfile.c_str()), 0);
  EXPECT_GE(c->ErrorNumber, 1523);
  EXPECT_LE(c->ErrorNumber, 1532);
  c->ErrorNumber = 0;
  EXPECT_EQ(RegKeyCommandW(c, KeywordIdOf("regunloadhive"), HKU, L"QorHiveNotLoaded", 0), 0);
  EXPECT_GE(c->ErrorNumber, 1524);
  EXPECT_LE(c->ErrorNumber, 1533);
}

TEST_F(Registry, AppPathsEntryOfAProgram) {
  // The test program's own folder is searched first, so a bare name finds it there.
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring name = wcsrchr(self, L'\\') + 1;
  // Drops .exe, four characters, so that the lookup has to add the extension.
  std::wstring bare = name.substr(0, name.size() - 4);
  std::wstring upper = name;
  CharUpperW(upper.data());
  const std::wstring appKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\" + upper;
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, appKey.c_str());
  ASSERT_EQ(RegAppW(c, bare.c_str(), L"C:\\qor", 0), 1) << c->ErrorNumber;
  wchar_t value[MAX_PATH];
  DWORD size = sizeof value;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, appKey.c_str(), nullptr, RRF_RT_REG_SZ, nullptr, value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(lstrcmpiW(value, self), 0) << Narrow(value);
  // RegGetValueW has overwritten size with the byte count of the first value, so the full size is
  // set again.
  size = sizeof value;
  ASSERT_EQ(RegGetValueW(HKEY_LOCAL_MACHINE, appKey.c_str(), L"Path", RRF_RT_REG_SZ, nullptr, value, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(Narrow(value), "C:\\qor");
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, appKey.c_str());
  RegDeleteKeyW(HKEY_LOCAL_MACHINE, appKey.c_str());
  EXPECT_EQ(RegAppW(c, bare.c_str(), L"", 5), 0);
  EXPECT_EQ(c->ErrorNumber, 1822);
  c->ErrorNumber = 0;
  EXPECT_EQ(RegAppW(c, L"qor-no-such-program", L"", 0), 0);
  EXPECT_EQ(c->ErrorNumber, 1430);
}

}  // namespace
