// Message texts (string table and language files) and the settings store (INI file and registry).
#include <gtest/gtest.h>
#include <shlobj.h>
#include <cstdio>
#include <cstring>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>
#include "engine/messages.h"
#include "tests/unit/test_support.h"

namespace {

std::string ProgramFolder() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string s(path, n);
  return s.substr(0, s.find_last_of("\\/") + 1);
}

std::string Message(uint32_t id) {
  char buf[2100] = {};
  LoadMyString(nullptr, id, buf, sizeof buf);
  return buf;
}

// A copy of the library in a folder of its own: a language file written beside it is seen by this
// copy only, so other test programs that run meanwhile keep their texts.
class LibraryCopy : public testing::Test {
 protected:
  using LoadFn = uint32_t (*)(BDS *, HINSTANCE, uint32_t, char *, uint32_t);

  void SetUp() override {
    char temp[MAX_PATH];
    GetTempPathA(sizeof temp, temp);
    folder_ = std::string(temp) + "qormsg" + std::to_string(GetCurrentProcessId()) + "\\";
    CreateDirectoryA(folder_.c_str(), nullptr);
    dll_ = folder_ + "KVRUN64I.dll";
    ASSERT_TRUE(CopyFileA((ProgramFolder() + "KVRUN64I.dll").c_str(), dll_.c_str(), FALSE));
    // The language the library chooses: the "Language" setting, else the system's, else enu.
    char lang[20];
    ReadSettingsIni(nullptr, "MAIN", "Language", "XXX", lang, sizeof lang);
    if (!strcmp(lang, "XXX")) GetProfileStringA("INTL", "sLanguage", "enu", lang, sizeof lang);
    languageFile_ = folder_ + "PLMDLANG." + lang;
  }

  void TearDown() override {
    if (module_) FreeLibrary(module_);
    DeleteFileA(languageFile_.c_str());
    DeleteFileA(dll_.c_str());
    RemoveDirectoryA(folder_.c_str());
  }

  void WriteLanguageFile(const std::string &mainSection) {
    std::string text = "[MAIN]\r\n" + mainSection;
    FILE *f = fopen(languageFile_.c_str(), "wb");
    ASSERT_TRUE(f);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }

  void Load() {
    module_ = LoadLibraryA(dll_.c_str());
    ASSERT_TRUE(module_);
    load_ = reinterpret_cast<LoadFn>(GetProcAddress(module_, "LoadMyString"));
    ASSERT_TRUE(load_);
  }

  // The copy's text of a message and the count it answered.
  std::string Text(uint32_t id, uint32_t *count = nullptr, uint32_t size = 2100) {
    std::vector<char> buf(size + 1, '#');
    uint32_t n = load_(nullptr, module_, id, buf.data(), size);
    if (count) *count = n;
    return buf.data();
  }

  std::string folder_, dll_, languageFile_;
  HMODULE module_ = nullptr;
  LoadFn load_ = nullptr;
};

TEST_F(LibraryCopy, LanguageFileTextsAndTheirFallbacks) {
  WriteLanguageFile(
      "X99=not the version\r\n"
      "X111=Fehler~zweite Zeile|Spalte\r\n"
      "X3033=XXX\r\n"
      "X3050=\r\n"
      "X3723=Sprungmarke\r\n");
  Load();
  struct Case {
    uint32_t id;
    const char *text;
    uint32_t count;
  } cases[] = {
      {99, "1.0.0.0", 7},                                  // below 100: the string table, always
      {111, "Fehler\nzweite Zeile\tSpalte", 26},           // "~" and "|" become LF and TAB
      {3033, "GoTo label not found", 20},                  // "XXX" falls back to the string table
      {3050, "", 0},                                       // present but empty: no fallback
      {3051, "Undefined variable or function", 30},        // absent: the string table
      {3723, "Sprungmarke", 11},
      {65000, "", 0},                                      // in neither
  };
  for (const Case &k : cases) {
    uint32_t count = 99;
    EXPECT_EQ(Text(k.id, &count), k.text) << k.id;
    EXPECT_EQ(count, k.count) << k.id;
  }
  // Texts are not cached: a changed file is read at the next lookup.
  WriteLanguageFile("X3723=anders\r\n");
  EXPECT_EQ(Text(3723), "anders");
  // The buffer's size bounds the text.
  EXPECT_EQ(Text(3051, nullptr, 10), "Undefined");
}

TEST_F(LibraryCopy, WithoutALanguageFileTheStringTableIsUsed) {
  Load();
  EXPECT_EQ(Text(3033), "GoTo label not found");
  // The choice is made once; id 0 makes it again and then finds the new file.
  WriteLanguageFile("X3033=Marke fehlt\r\n");
  EXPECT_EQ(Text(3033), "GoTo label not found");
  Text(0);
  EXPECT_EQ(Text(3033), "Marke fehlt");
  DeleteFileA(languageFile_.c_str());
  Text(0);
  EXPECT_EQ(Text(3033), "GoTo label not found");
}

TEST(Messages, WideTextsAreTheAnsiTextsConverted) {
  TestContext t;
  wchar_t wide[300];
  wmemset(wide, L'#', 300);
  EXPECT_EQ(LoadMyStringW(t.ctx(), LibraryInstance(), 3048, wide, 300), 58);
  EXPECT_STREQ(wide, L"Substitution %Variable% not followed by a % (Use %% for %)");
  wmemset(wide, L'#', 300);
  EXPECT_EQ(LoadMyStringW(t.ctx(), LibraryInstance(), 65000, wide, 300), 0);
  EXPECT_STREQ(wide, L"") << "an unknown id converts to the empty text";
}

// ---------------------------------------------------------------- every error has its text

// Folder of the sources: this file lives in tests/unit.
std::string SourceRoot() {
  std::string path = __FILE__;
  for (char &c : path)
    if (c == '/') c = '\\';
  if (path[0] == '\\') path = "Z:" + path;   // a Unix path, seen through Wine's drive of the root
  for (int up = 0; up < 3; ++up) path = path.substr(0, path.find_last_of('\\'));
  return path + "\\";
}

void SourceFiles(const std::string &folder, std::vector<std::string> &out) {
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA((folder + "*").c_str(), &d);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = d.cFileName;
    if (name == "." || name == "..") continue;
    if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      SourceFiles(folder + name + "\\", out);
    } else {
      std::string ext = name.substr(name.find_last_of('.') + 1);
      if (ext == "cpp" || ext == "h" || ext == "inc") out.push_back(folder + name);
    }
  } while (FindNextFileA(h, &d));
  FindClose(h);
}

// The error and message numbers the sources store: the list of named numbers (and any named
// constant left outside it), numbers stored in ErrorNumber, and numbers passed to the failure and
// report helpers.
std::map<uint32_t, std::string> StoredNumbers() {
  static const std::regex patterns[] = {
      std::regex(R"(\bERROR_NUMBER\((\d{3,4}),)"),
      std::regex(R"(\b(?:ERR|ERROR|MSG|MESSAGE|HINT|CODE)_[A-Z0-9_]*\s*=\s*(\d{3,4})\b)"),
      std::regex(R"(\bErrorNumber\s*=\s*(?:uint16_t\()?(\d{3,4})\b)"),
      std::regex(R"(\b(?:Fail|LoadMyString|Report|ReportDetail)\((?:ctx|c),\s*(\d{3,4})\b)"),
      std::regex(R"(\bShowRunTimeError\([^,;]+,[^,;]+,\s*(\d+),\s*(\d+))"),
  };
  std::map<uint32_t, std::string> found;
  const std::string root = SourceRoot();
  std::vector<std::string> files;
  for (const char *folder : {"engine", "builtins", "dialogs", "com", "host", "dll"})
    SourceFiles(root + folder + "\\", files);
  for (const std::string &file : files) {
    std::string text = ReadFileBytes(file);
    int line = 1;
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string l = text.substr(start, end - start);
      for (const std::regex &re : patterns)
        for (std::sregex_iterator m(l.begin(), l.end(), re), none; m != none; ++m)
          for (size_t g = 1; g < m->size(); ++g)
            if ((*m)[g].matched) {
              uint32_t n = uint32_t(std::stoul((*m)[g].str()));
              found.emplace(n, file.substr(root.size()) + ":" + std::to_string(line));
            }
      start = end + 1;
      ++line;
    }
  }
  return found;
}

TEST(StringTable, EveryErrorTheEngineStoresHasItsText) {
  std::map<uint32_t, std::string> numbers = StoredNumbers();
  ASSERT_GT(numbers.size(), 100u) << "sources not found under " << SourceRoot();
  for (const auto &[n, where] : numbers) {
    // Below 100: optional texts (the support page) and the version; 9000-9499 and 9998: control
    // codes, which are never shown.
    if (n < 100 || (n >= 9000 && n < 9500) || n == 9998) continue;
    EXPECT_NE(Message(n), "") << n << " (" << where << ") has no text in the string table";
  }
}

TEST(StringTable, TextsOfTheScriptEngine) {
  struct Case {
    uint32_t id;
    const char *text;
  } cases[] = {
      {111, "Execution Error"},
      {217, "Unable to access or process specified #include file"},
      {3054, "Unrecognizable item found on line"},
      {3097, "Memory allocation failure.  Out of memory for variables"},
      {3338, "FP Math: Illegal floating point number.  Too many dots."},
      {3339, "FP Math: Illegal floating point number.  Too many E's."},
      {3722, "Line too long (>2048 characters)"},
      {9999, "User requested Cancel"},
  };
  for (const Case &k : cases) EXPECT_EQ(Message(k.id), k.text) << k.id;
}

// ---------------------------------------------------------------- the settings store

std::string AppData() {
  char path[MAX_PATH] = {};
  if (SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, path) < 0 || !path[0]) GetWindowsDirectoryA(path, MAX_PATH);
  std::string s = path;
  if (s.back() != '\\') s += '\\';
  return s;
}

TEST(Settings, FolderIsUnderTheUsersApplicationData) {
  char dir[MAX_PATH + 2];
  GetSettingsDir(dir, sizeof dir, 0);
  EXPECT_EQ(std::string(dir), AppData() + "Korvel\\Settings");
  GetSettingsDir(dir, sizeof dir, 1);
  EXPECT_EQ(std::string(dir), AppData() + "Korvel\\Settings\\");
}

TEST(Settings, IniValuesRoundTripInPlmkorvlIni) {
  const std::string section = "QOR test " + std::to_string(GetCurrentProcessId());
  char buf[64];
  WriteSettingsIni(nullptr, section.c_str(), "Key", "value one");
  ReadSettingsIni(nullptr, section.c_str(), "Key", "XXX", buf, sizeof buf);
  EXPECT_STREQ(buf, "value one");
  std::string ini = ReadFileBytes(AppData() + "Korvel\\Settings\\PLMKORVL.INI");
  EXPECT_NE(ini.find("[" + section + "]"), std::string::npos);
  EXPECT_NE(ini.find("Key=value one"), std::string::npos);
  WriteSettingsIni(nullptr, section.c_str(), "Key", nullptr);
  ReadSettingsIni(nullptr, section.c_str(), "Key", "XXX", buf, sizeof buf);
  EXPECT_STREQ(buf, "XXX") << "a null value deletes the key";
  WritePrivateProfileStringA(section.c_str(), nullptr, nullptr,
                             (AppData() + "Korvel\\Settings\\PLMKORVL.INI").c_str());
}

TEST(Settings, RegistryValuesRoundTrip) {
  const std::string section = "Test" + std::to_string(GetCurrentProcessId());
  const std::string key = "Software\\Pellmor\\Settings\\QORTEST\\" + section;
  ASSERT_EQ(WriteSettingStringA(section.c_str(), "Name", "  -42 and more", "QORTEST.INI", 0), 1);
  // Stored as text under the INI name's base name and the section.
  char raw[64] = {};
  DWORD size = sizeof raw, type = 0;
  ASSERT_EQ(RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), "Name", RRF_RT_ANY, &type, raw, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, DWORD(REG_SZ));
  EXPECT_STREQ(raw, "  -42 and more");

  char buf[64];
  struct Case {
    const char *ini;
  } names[] = {{"QORTEST.INI"}, {"QORTEST"}, {"QORTEST.other"}};
  for (const Case &k : names) {
    EXPECT_EQ(ReadSettingStringA(section.c_str(), "Name", "def", buf, sizeof buf, k.ini, 0), 1) << k.ini;
    EXPECT_STREQ(buf, "  -42 and more") << k.ini;
    EXPECT_EQ(ReadSettingInt(section.c_str(), "Name", 7, k.ini, 0), -42) << k.ini;
  }
  EXPECT_EQ(ReadSettingStringA(section.c_str(), "Missing", "def", buf, sizeof buf, "QORTEST.INI", 0), 0);
  EXPECT_STREQ(buf, "def");
  EXPECT_EQ(ReadSettingInt(section.c_str(), "Missing", 7, "QORTEST.INI", 0), 7);
  EXPECT_EQ(ReadSettingStringA("No such section", "Name", "d", buf, sizeof buf, "QORTEST.INI", 0), 0);
  EXPECT_STREQ(buf, "d");
  // The default is cut to the buffer.
  EXPECT_EQ(ReadSettingStringA(section.c_str(), "Missing", "abcdef", buf, 4, "QORTEST.INI", 0), 0);
  EXPECT_STREQ(buf, "abc");

  ASSERT_EQ(WriteSettingStringA(section.c_str(), "Name", "12", "QORTEST.INI", 0), 1);
  EXPECT_EQ(ReadSettingInt(section.c_str(), "Name", 7, "QORTEST.INI", 0), 12);
  EXPECT_EQ(WriteSettingStringA(section.c_str(), "Name", nullptr, "QORTEST.INI", 0), 1) << "null deletes";
  EXPECT_EQ(ReadSettingInt(section.c_str(), "Name", 7, "QORTEST.INI", 0), 7);
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
}

}  // namespace
