// Over-long texts given to the builtins that hand script text to the system, one table per family:
// every call returns, with the family's own error or the answer it gives when the system refuses
// the text. The INI builtins have their table in ini_test.cpp, the UAC test in uac_test.cpp.
#include <vector>
#include "tests/unit/builtin_call_cells.h"

namespace {

// An argument: a text, or an integer when the text is empty and number is set.
struct Arg {
  std::string text;
  bool isInt = false;
  int32_t number = 0;
  Arg(std::string t) : text(std::move(t)) {}
  Arg(const char *t) : text(t) {}
  Arg(int32_t n) : isInt(true), number(n) {}
};

struct Case {
  const char *builtin;
  std::vector<Arg> args;
  uint16_t error;
  const char *expected;   // the result as text (integers in decimal); null: any result
};

constexpr int32_t NORMAL = 2, NOWAIT = 33, REG_CURRENT = int32_t(0x80000001), REG_MACHINE = int32_t(0x80000002),
                  REG_USERS = int32_t(0x80000003);

std::string X(size_t n, const char *before = "", const char *after = "") {
  return before + std::string(n, 'x') + after;
}

class LongArguments : public BuiltinCallTest {
 protected:
  void RunTable(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      std::string trace = c.builtin;
      for (const Arg &a : c.args) trace += " " + (a.isInt ? std::to_string(a.number) : std::to_string(a.text.size()));
      SCOPED_TRACE(trace);
      int k = 0;
      for (const Arg &a : c.args) {
        if (a.isInt) Int(++k, a.number);
        else Ansi(++k, a.text);
      }
      EXPECT_EQ(Call(c.builtin, k), c.error);
      if (!c.expected) continue;
      std::string got;
      if (result.type & TF_WIDE) {
        for (wchar_t ch : ResultWide()) got += char(ch);
      } else if (result.type & TF_ANSI) {
        got = ResultText();
      } else {
        got = std::to_string(result.i);
      }
      EXPECT_EQ(got.substr(0, 60), std::string(c.expected).substr(0, 60));
      EXPECT_EQ(got.size(), strlen(c.expected));
    }
  }
};

TEST_F(LongArguments, Environment) {
  const std::string longest(32766, 'v');
  RunTable({
      {"environset", {X(40000), "v"}, 0, "0"},
      {"environset", {X(70000), "v"}, 0, "0"},
      {"environset", {"QorLongArgEnv", X(32767)}, 0, "0"},
      {"environset", {"QorLongArgEnv", longest}, 0, "1"},
      {"environment", {"QorLongArgEnv"}, 0, longest.c_str()},
      {"environment", {X(70000)}, 0, ""},
      {"environset", {"QorLongArgEnv", ""}, 0, "1"},
  });
}

TEST_F(LongArguments, RunFamily) {
  RunTable({
      {"shellexecute", {X(999, "#"), "", "", NORMAL, ""}, 0, "0"},
      {"shellexecute", {X(2049), "", "", NORMAL, "open"}, 0, "0"},
      {"shellexecute", {X(70000, "C:\\"), "", "", NORMAL, ""}, 0, "0"},
      {"shellexecute", {"qor_long_arg_missing.exe", X(40000), X(40000), NORMAL, X(300)}, 0, "0"},
      {"print", {X(999), "", NORMAL, NOWAIT}, 1932, "0"},
      {"print", {X(70000), "", NORMAL, NOWAIT}, 1932, "0"},
      {"runshell", {X(40000), "", "", NORMAL, NOWAIT}, 1932, "0"},
      {"runshell", {"qor_long_arg_missing.exe", X(70000), X(70000), NORMAL, NOWAIT}, 1932, "0"},
      {"run", {X(2049, "", ".lnk"), ""}, 1932, "0"},
  });
}

TEST_F(LongArguments, Registry) {
  RunTable({
      {"regconnect", {X(300, "\\\\"), REG_MACHINE, ""}, 1503, "0"},
      {"regconnect", {X(40000), REG_MACHINE, ""}, 1503, "0"},
      {"regloadhive", {REG_USERS, "QorLongArgHive", ""}, 1529, "0"},
      {"regloadhive", {REG_USERS, "QorLongArgHive", " \t "}, 1529, "0"},
      {"regloadhive", {REG_USERS, "QorLongArgHive", X(2050, "C:\\")}, 1529, "0"},
      {"regexistkey", {REG_CURRENT, X(70000, "Software\\")}, 0, "0"},
      {"regexistvalue", {REG_CURRENT, X(40000, "Software[", "]")}, 0, "0"},
      {"regqueryvalue", {REG_CURRENT, X(40000, "Software\\", "[v]")}, 1460, nullptr},
  });
}

// Paths past the long-path limit are refused with 1433, list items past the list's limit with 3054.
TEST_F(LongArguments, Files) {
  RunTable({
      {"fileexist", {X(40000)}, 1433, "0"},
      {"fileexist", {X(300, "C:\\")}, 0, "0"},
      {"direxist", {X(70000)}, 1433, "0"},
      {"filesize", {X(70000)}, 3054, "0"},
      {"dirmake", {X(70000)}, 3054, "0"},
      {"dirchange", {X(40000)}, 1031, "0"},
      {"fileopen", {X(40000), "READ"}, 1433, "0"},
      {"fileopen", {X(40000, "C:\\"), "WRITE"}, 1433, "0"},
      {"fileput", {X(40000), "abc"}, 1433, "0"},
      {"fileget", {X(70000)}, 1433, "0"},
      {"filedelete", {X(2049)}, 0, "1"},   // a missing file is no failure of the list
  });
}

TEST_F(LongArguments, Shortcuts) {
  const std::string link = TempFileName("qla") + ".lnk";
  RunTable({
      {"shortcutmake", {X(40000, "C:\\", ".lnk"), "C:\\x.exe", "", "", NORMAL}, 1420, "0"},
      {"shortcutmake", {link, X(40000), "", "", NORMAL}, 1420, "0"},
      {"shortcutmake", {link, "C:\\x.exe", "", X(300, "C:\\"), NORMAL}, 1420, "0"},
      {"shortcutinfo", {link}, 1411, nullptr},   // nothing was saved
      {"shortcutmake", {link, "C:\\x.exe", X(40000), "", NORMAL}, 0, "1"},
      {"shortcutinfo", {X(70000)}, 1411, nullptr},
      {"shortcutedit", {link, X(2049), "", "", NORMAL}, 1420, "0"},
      {"shortcutextra", {link, X(40000), "", X(300), 0}, 1420, "0"},
      {"shortcutextra", {link, X(40000), "", "", 0}, 0, "1"},
      {"shortcutdir", {X(40000), 0, 0}, 0, ""},
  });
  DeleteFileA(link.c_str());
}

// A name the system refuses gives the builtins' own failure answers.
TEST_F(LongArguments, Pipes) {
  RunTable({
      {"pipeservercreate", {X(300, "\\\\.\\pipe\\"), 0}, 0, "*ERROR*"},
      {"pipeservercreate", {X(40000, "\\\\.\\pipe\\"), 0}, 0, "*ERROR*"},
      {"pipeclientopen", {X(40000, "\\\\.\\pipe\\"), 0}, 0, "*TIMER*"},
      {"pipeclientopen", {X(2049), 0}, 0, "*TIMER*"},
  });
}

TEST_F(LongArguments, Windows) {
  ctx->WindowRetries = 0;
  RunTable({
      {"winexist", {X(70000)}, 0, "0"},
      {"findwindow", {X(40000)}, 0, ""},
      {"winitemizeex", {X(40000), 0, 0, 0}, 0, ""},
      {"winexename", {X(40000)}, 1172, "0"},
      {"winclose", {X(40000)}, 1039, "0"},
  });
}

}  // namespace
