// The computer name and network provider builtins through the router.
#include "tests/unit/builtin_call_cells.h"

namespace {

class ComputerTest : public BuiltinCallTest {};

const char PROVIDER_KEY[] = "System\\CurrentControlSet\\Control\\NetworkProvider\\Order";

TEST_F(ComputerTest, NetBiosNameMatchesTheSystem) {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  // The call reads size as the room including the terminator and leaves the length without it, so
  // name and size together give the exact text compared below.
  ASSERT_TRUE(GetComputerNameW(name, &size));
  for (int format : {0, 100}) {
    Int(1, format);
    EXPECT_EQ(Call("computernameget", 1), 0) << format;
    EXPECT_EQ(ResultWide(), std::wstring(name, size)) << format;
  }
}

TEST_F(ComputerTest, FormatsOutsideTheRangesAreRefused) {
  for (int format : {-1, 1, 99, 108}) {
    Int(1, format);
    EXPECT_EQ(Call("computernameget", 1), 1823) << format;
  }
  // Format 100 is accepted for reading above yet refused here for setting, and a refusal leaves 0
  // as the result beside error 1823.
  for (int format : {1, 100, 103, 107}) {
    Wide(1, L"QORHOST");
    Int(2, format);
    EXPECT_EQ(Call("computernameset", 2), 1823) << format;
    EXPECT_EQ(result.i, 0) << format;
  }
}

TEST_F(ComputerTest, EmptyNameSetsNothing) {
  Wide(1, L"");
  Int(2, 0);
  EXPECT_EQ(Call("computernameset", 2), 0);
  EXPECT_EQ(result.i, 0);
}

TEST_F(ComputerTest, NetInfoZeroIsTheSystemFamily) {
  Int(1, 0);
  EXPECT_EQ(Call("netinfo", 1), 0);
  EXPECT_EQ(ResultText(), "WINNT");
}

// The provider order is written for the test and the earlier value put back.
TEST_F(ComputerTest, ProviderOrderUsesTheListDelimiter) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, PROVIDER_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  char saved[1300];
  // savedBytes goes in as the buffer size and comes back as the stored size, which together with
  // savedType lets the last write put back the same bytes.
  DWORD savedBytes = sizeof saved, savedType = 0;
  bool had = RegQueryValueExA(key, "ProviderOrder", nullptr, &savedType, reinterpret_cast<BYTE *>(saved),
                              &savedBytes) == ERROR_SUCCESS;
  // The stored commas come back as the list delimiter and a final comma adds no empty item, so two
  // names with a comma after each give two names with one bar between them.
  struct Case {
    const char *stored;
    const char *expected;
  } cases[] = {{"LanmanWorkstation,RDPNP,", "LanmanWorkstation|RDPNP"}, {"One", "One"}, {"", ""}};
  char delimiter = ctx->ListDelimiterA;
  ctx->ListDelimiterA = '|';
  for (const Case &c : cases) {
    // REG_SZ data counts its terminator, so "One" is written as 4 bytes and the empty text as 1.
    RegSetValueExA(key, "ProviderOrder", 0, REG_SZ, reinterpret_cast<const BYTE *>(c.stored),
                   DWORD(strlen(c.stored) + 1));
    Int(1, 1);
    EXPECT_EQ(Call("netinfo", 1), 0) << c.stored;
    EXPECT_EQ(ResultText(), c.expected) << c.stored;
  }
  RegDeleteValueA(key, "ProviderOrder");
  Int(1, 2);
  EXPECT_EQ(Call("netinfo", 1), 0);
  EXPECT_EQ(ResultText(), "");
  ctx->ListDelimiterA = delimiter;
  if (had) RegSetValueExA(key, "ProviderOrder", 0, savedType, reinterpret_cast<BYTE *>(saved), savedBytes);
  RegCloseKey(key);
}

}  // namespace
