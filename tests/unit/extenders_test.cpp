// Extenders: AddExtender with real DLLs (the test extenders of tests/tools and faulty files), calls
// in every protocol with every answer form and failure code, RemoveExtender and the shut-down.
#include <gtest/gtest.h>
#include <string>
#include "host/extenders.h"
#include "tests/unit/script_runner.h"

namespace {

constexpr int PROBE_FUNCTIONS = 15;   // the functions each test extender reports

std::string Load(const char *dll) { return "ErrorMode(@OFF)\nr = AddExtender(\"" + std::string(dll) + "\")\ne = LastError()\n"; }

struct ProtocolCase {
  const char *dll;
  const char *prefix;
};

void PrintTo(const ProtocolCase &c, std::ostream *os) { *os << c.dll; }

class ExtenderProtocols : public ::testing::TestWithParam<ProtocolCase> {};

TEST_P(ExtenderProtocols, AnswersInEachForm) {
  const ProtocolCase &c = GetParam();
  ScriptRunner s;
  std::string p = c.prefix;
  s.Run(Load(c.dll) + "t = " + p + "Text(\"ab\")\ni = " + p + "Int(21)\nf = " + p +
        "Float(10)\nd1 = " + p + "Data()\nd2 = " + p + "Data()\nk = " + p + "Iface()\n");
  EXPECT_EQ(s.Var("r"), "1") << s.Var("e");
  EXPECT_EQ(s.Var("t"), "text:ab");
  EXPECT_EQ(s.Var("i"), "42");
  EXPECT_EQ(s.Var("f"), "2.5");
  EXPECT_EQ(s.Var("d1"), "1");   // the per-extender word starts at 0 and is the extender's own
  EXPECT_EQ(s.Var("d2"), "2");
  EXPECT_EQ(s.ctx()->ErrorNumber, 0);
}

INSTANTIATE_TEST_SUITE_P(All, ExtenderProtocols,
                         ::testing::Values(ProtocolCase{"extender_probe_1.dll", "xp1"},
                                           ProtocolCase{"extender_probe_2.dll", "xp2"},
                                           ProtocolCase{"extender_probe_4.dll", "xp4"},
                                           ProtocolCase{"extender_probe_w.dll", "xpw"}),
                         [](const auto &info) { return std::string(info.param.prefix); });

TEST(Extenders, InterfaceConstantIsSteadyAndWideAnswersAreText) {
  for (const char *p : {"xp4", "xpw", "xp2"}) {
    ScriptRunner s;
    std::string dll = std::string("extender_probe_") + (p[2] == 'w' ? "w" : p + 2) + ".dll";
    s.Run(Load(dll.c_str()) + "k = " + p + "Iface()\n");
    EXPECT_EQ(s.Var("k"), "1") << p;
  }
  ScriptRunner s;
  s.Run(Load("extender_probe_4.dll") + "w = xp4Wide()\nn = StrLen(w)\n");
  EXPECT_EQ(s.Var("n"), "5");
}

// The answer forms of the value-cell protocols beyond text and numbers.
TEST(Extenders, VariantObjectAndArrayAnswers) {
  ScriptRunner s;
  s.Run(Load("extender_probe_4.dll") + "v = xp4Variant()\nv2 = v + 1\na = xp4ArrayAnswer()\na0 = a[0]\na1 = a[1]\n"
        "o = xp4Object()\n");
  EXPECT_EQ(s.Var("v2"), "43");
  EXPECT_EQ(s.Var("a0"), "first");
  EXPECT_EQ(s.Var("a1"), "2");
  EXPECT_EQ(s.ctx()->ErrorNumber, 3210);   // an object cannot be answered
}

// Arrays go to protocol-2 extenders as copies; a changed element comes back, the others stay.
TEST(Extenders, ArrayArgumentsCopiedBackAndArrayAnswers) {
  ScriptRunner s;
  s.Run(Load("extender_probe_2.dll") +
        "a = ArrDimension(3)\na[0] = \"x\"\na[1] = 5\na[2] = 7\nn = xp2Array(a)\nv0 = a[0]\nv1 = a[1]\nv2 = a[2]\n"
        "m = xp2MakeArray()\nm0 = m[0]\nm2 = m[2]\nmc = ArrInfo(m, 1)\n");
  EXPECT_EQ(s.Var("n"), "3");
  EXPECT_EQ(s.Var("v0"), "x");
  EXPECT_EQ(s.Var("v1"), "105");
  EXPECT_EQ(s.Var("v2"), "7");
  EXPECT_EQ(s.Var("m0"), "10");
  EXPECT_EQ(s.Var("m2"), "30");
  EXPECT_EQ(s.Var("mc"), "3");
}

// The service callbacks, run by the extender on an array argument and on variables of its own.
TEST(Extenders, ServiceCallbacks) {
  ScriptRunner s;
  s.Run(Load("extender_probe_4.dll") +
        "ErrorMode(@CANCEL)\nq = ArrDimension(3)\nq[0] = 1\nq[1] = 2\nq[2] = \"three\"\nt = xp4Services(q)\n"
        "q0 = q[0]\nq1 = q[1]\nq2 = q[2]\nw = extsvc_w\nm0 = extsvc_made[0]\nm1 = extsvc_made[1]\nbp = BinaryPeekStr(extsvc_buf, 0, 2)\n");
  EXPECT_EQ(s.Var("t"),
            "set=0 get=0:hello heap=16 setw=0 geta=0:w? gets=0:80 del=0 missing=7 empty=2 small=4 op=12 long=3 "
            "buf=1 over=-7 eod=0 used=4 size=16 bad=-2 info=0:3 elem=0:2 set=0 out=8 swap=0 texts=00 make=0 init=0 zero=9 "
            "addinfo=0");
  EXPECT_EQ(s.Var("q0"), "99");
  EXPECT_EQ(s.Var("q1"), "three");
  EXPECT_EQ(s.Var("q2"), "2");
  EXPECT_EQ(s.Var("m0"), "7");
  EXPECT_EQ(s.Var("m1"), "hello");
  EXPECT_EQ(s.Var("bp"), "AB");
  EXPECT_EQ(s.Var("extsvc_a"), "<none>");
  EXPECT_EQ(s.ctx()->ErrorNumber, 0);
}

// A variable pointer reaches a variable of the calling function; the current table is kept.
TEST(Extenders, VariablePointerNamesAFunctionsVariable) {
  ScriptRunner s;
  s.Run(Load("extender_probe_4.dll") +
        "#DefineFunction Probe()\n  loc = \"inner\"\n  code = xp4Pointer(&loc)\n  Return code : \"/\" : loc\n"
        "#EndFunction\nloc = \"outer\"\nr = Probe()\n");
  EXPECT_EQ(s.Var("r"), "0/set:inner");
  EXPECT_EQ(s.Var("loc"), "outer");
}

struct FailCase {
  int code;
  uint16_t error;       // the error number the statement ends with
  uint32_t underlying;  // what LastError reports for it (0: not checked)
};

// Negative results: each defined code, the number in front of the text, and an undefined code.
TEST(Extenders, NegativeResults) {
  const FailCase cases[] = {
      {-1, 9014, 77}, {-2, 9014, 77}, {-3, 9014, 77}, {-4, 3210, 77}, {-5, 9999, 0}, {-6, 9012, 0},
      {-7, 1643, 0},  {-9, 9014, 77},
  };
  for (const char *prefix : {"xp4", "xp2", "xp1"}) {
    std::string dll = std::string("extender_probe_") + (prefix + 2) + ".dll";
    for (const FailCase &c : cases) {
      ScriptRunner s;
      s.Run("r = AddExtender(\"" + dll + "\")\nx = " + prefix + "Fail(" + std::to_string(c.code) +
            ", \"77: it failed\")\n");
      EXPECT_EQ(s.ctx()->ErrorNumber, c.error) << prefix << " " << c.code;
      if (c.underlying) {
        EXPECT_EQ(s.ctx()->InnerErrorNumber, c.underlying) << prefix << " " << c.code;
      }
      if (c.error == 9014) {
        EXPECT_NE(s.Log().find("QOR Extender Error:  77: it failed"), std::string::npos) << s.Log();
      }
    }
  }
}

TEST(Extenders, MinorErrorUnderErrorModeOffAndUndefinedTexts) {
  ScriptRunner s;
  s.Run(Load("extender_probe_4.dll") + "x = xp4Fail(-1, \"no number\")\ne1 = LastError()\n");
  EXPECT_EQ(s.Var("e1"), "999");   // LastError reports the underlying number of an extender error
  ScriptRunner u;
  u.Run(Load("extender_probe_4.dll") + "x = xp4TypedFail()\n");
  EXPECT_EQ(u.ctx()->ErrorNumber, 9014);
  EXPECT_NE(u.Log().find("Extender Error: Undefined error occurred"), std::string::npos) << u.Log();
  // An undefined code says so instead of claiming a memory shortage.
  ScriptRunner k;
  k.Run(Load("extender_probe_4.dll") + "x = xp4Fail(-9, \"\")\n");
  EXPECT_EQ(k.ctx()->ErrorNumber, 9014);
  EXPECT_NE(k.Log().find("Unknown extender result"), std::string::npos) << k.Log();
}

TEST(Extenders, LoadErrors) {
  std::string notDll = TempFileName("extnd") + ".dll";
  FILE *f = fopen(notDll.c_str(), "wb");
  fputs("this is not a program", f);
  fclose(f);
  struct Case {
    std::string call;
    const char *result, *error;
  } cases[] = {
      {"AddExtender(\"extenders_no_such_file.dll\")", "0", "1394"},
      {"AddExtender(\"" + notDll + "\")", "0", "1437"},
      {"AddExtender(\"dllcall_probe.dll\")", "0", "1395"},
      {"AddExtender(\"extender_probe_badinit.dll\")", "0", "1399"},
      {"AddExtender(\"extender_probe_4.dll\", 8)", "0", "1654"},
      {"AddExtender(\"extender_probe_4.dll\", 7)", "1", "0"},
      {"AddExtender(\"extender_probe_1.dll\", 1)", "0", "1654"},
      {"AddExtender(\"extenders_no_such_file.dll\", 0, \"extender_probe_4.dll\")", "1", "0"},
  };
  for (const Case &c : cases) {
    ScriptRunner s;
    s.Run("ErrorMode(@OFF)\nr = " + c.call + "\ne = LastError()\n");
    EXPECT_EQ(s.Var("r"), c.result) << c.call;
    EXPECT_EQ(s.Var("e"), c.error) << c.call;
    EXPECT_EQ(s.ctx()->ExtenderCount, c.result[0] == '1' ? 1 : 0) << c.call;
  }
  DeleteFileA(notDll.c_str());
  // A refused extender is not left loaded.
  EXPECT_EQ(GetModuleHandleA("extender_probe_badinit.dll"), nullptr);
}

TEST(Extenders, SameExtenderTwiceIsANoOp) {
  ScriptRunner s;
  s.Run(Load("extender_probe_4.dll") + "r2 = AddExtender(\"extender_probe_4.dll\")\n");
  EXPECT_EQ(s.Var("r2"), "1");
  EXPECT_EQ(s.ctx()->ExtenderCount, 1);
  EXPECT_EQ(s.ctx()->nNextExtEntry, PROBE_FUNCTIONS);
  // One reference only: removing it unloads the DLL.
  s.Run("x = IntControl(99, \"extender_probe_4.dll\", 0, 0, 0)\n", false);
  EXPECT_EQ(s.Var("x"), "1");
  EXPECT_EQ(GetModuleHandleA("extender_probe_4.dll"), nullptr);
}

// The table holds 751 records: an extender with more fills it and reports it full, keeping what fit.
TEST(Extenders, FullTable) {
  ScriptRunner s;
  s.Run(Load("extender_probe_many.dll") + "r2 = AddExtender(\"extender_probe_4.dll\")\ne2 = LastError()\nx = xm750()\n");
  EXPECT_EQ(s.Var("r"), "0");
  EXPECT_EQ(s.Var("e"), "1396");
  EXPECT_EQ(s.Var("r2"), "0");
  EXPECT_EQ(s.Var("e2"), "1396");
  EXPECT_EQ(s.ctx()->nNextExtEntry, 751);
  EXPECT_EQ(s.ctx()->ExtenderCount, 1);
}

// Filling the table exactly is no error: only a record that does not fit is.
TEST(Extenders, TableFilledExactly) {
  ScriptRunner s;
  s.Run(Load("extender_probe_exact.dll") + "x = xm750()\n");
  EXPECT_EQ(s.Var("r"), "1");
  EXPECT_EQ(s.Var("e"), "0");
  EXPECT_EQ(s.ctx()->nNextExtEntry, 751);
}

TEST(Extenders, ThirtyTwoExtenders) {
  char dir[MAX_PATH];
  GetModuleFileNameA(nullptr, dir, sizeof dir);
  *strrchr(dir, '\\') = 0;
  std::string script = "ErrorMode(@OFF)\n";
  std::vector<std::string> copies;
  for (int k = 0; k < 33; ++k) {
    copies.push_back(std::string(dir) + "\\extenders_copy_" + std::to_string(GetCurrentProcessId()) + "_" +
                     std::to_string(k) + ".dll");
    ASSERT_TRUE(CopyFileA((std::string(dir) + "\\extender_probe_4.dll").c_str(), copies.back().c_str(), FALSE));
    script += "r" + std::to_string(k) + " = AddExtender(\"" + copies.back() + "\")\n";
  }
  script += "e = LastError()\n";
  {
    ScriptRunner s;
    s.Run(script);
    EXPECT_EQ(s.Var("r31"), "1");
    EXPECT_EQ(s.Var("r32"), "0");
    EXPECT_EQ(s.Var("e"), "1393");
    EXPECT_EQ(s.ctx()->ExtenderCount, 32);
  }
  for (const std::string &c : copies) EXPECT_TRUE(DeleteFileA(c.c_str())) << c;   // all unloaded
}

TEST(Extenders, RemoveFreesItsRowsOnlyAndReusedSlotStartsClear) {
  ScriptRunner s;
  s.Run(Load("extender_probe_4.dll") +
        "a = xp4Data()\na = xp4Data()\nr2 = AddExtender(\"extender_probe_2.dll\")\n"
        "x1 = IntControl(99, \"extender_probe_4\", 0, 0, 0)\nx2 = IntControl(99, \"extender_probe_4\", 0, 0, 0)\n"
        "t2 = xp2Text(\"b\")\nr3 = AddExtender(\"extender_probe_4.dll\")\nd = xp4Data()\n"
        "x3 = IntControl(99, \"EXTENDER_PROBE_2.DLL\", 0, 0, 0)\nt4 = xp4Text(\"c\")\n");
  EXPECT_EQ(s.Var("a"), "2");
  EXPECT_EQ(s.Var("x1"), "1");
  EXPECT_EQ(s.Var("x2"), "0");
  EXPECT_EQ(s.Var("t2"), "text:b");
  EXPECT_EQ(s.Var("r3"), "1");
  EXPECT_EQ(s.Var("d"), "1");   // slot 0 again, its word cleared
  EXPECT_EQ(s.Var("x3"), "1");
  EXPECT_EQ(s.Var("t4"), "text:c");
  EXPECT_EQ(s.ctx()->nNextExtEntry, PROBE_FUNCTIONS);
  EXPECT_EQ(s.ctx()->ExtenderCount, 1);
  // A removed extender's functions are gone.
  s.Run("t = xp2Text(\"b\")\n");
  EXPECT_NE(s.ctx()->ErrorNumber, 0);
  EXPECT_NE(s.Var("t"), "text:b");
}

// Each context has its own table: one context's extenders neither overwrite nor remove another's.
TEST(Extenders, ContextsKeepTheirOwnTables) {
  ScriptRunner one, two;
  one.Run(Load("extender_probe_4.dll"));
  two.Run(Load("extender_probe_2.dll") + "t = xp2Text(\"z\")\n");
  EXPECT_EQ(two.Var("t"), "text:z");
  one.Run("t = xp4Text(\"y\")\n");
  EXPECT_EQ(one.Var("t"), "text:y");
  two.Run("x = IntControl(99, \"extender_probe_2\", 0, 0, 0)\n");
  EXPECT_EQ(two.Var("x"), "1");
  one.Run("t = xp4Int(4)\n");
  EXPECT_EQ(one.Var("t"), "8");
}

using Terminations = int (*)();

TEST(Extenders, ShutdownTerminatesAndUnloadsEveryExtender) {
  HMODULE own = LoadLibraryA("extender_probe_w.dll");
  ASSERT_NE(own, nullptr);
  auto count = reinterpret_cast<Terminations>(GetProcAddress(own, "ProbeTerminations"));
  {
    ScriptRunner s;
    s.Run(Load("extender_probe_w.dll") + Load("extender_probe_4.dll") + Load("extender_probe_1.dll"));
    EXPECT_EQ(s.ctx()->ExtenderCount, 3);
  }
  EXPECT_EQ(count(), 1);
  FreeLibrary(own);
  for (const char *dll : {"extender_probe_w.dll", "extender_probe_4.dll", "extender_probe_1.dll"})
    EXPECT_EQ(GetModuleHandleA(dll), nullptr) << dll;
}

}  // namespace

// With tracing on, loading an extender writes its line with the module's full path; the probe has
// no version resource.
TEST(ExtenderTrace, LoadingWritesItsLine) {
  const std::string trace = TempFileName("xtr");
  ScriptRunner s;
  s.Run("x = DebugTrace(104, 1)\nx = DebugTrace(10, \"" + trace + "\")\nr = AddExtender(\"extender_probe_4.dll\")\n");
  EXPECT_EQ(s.ctx()->ErrorNumber, 0);
  const std::string text = ReadFileBytes(trace);
  DeleteFileA(trace.c_str());
  const size_t at = text.find("\r\n----- Extender loaded: ");
  ASSERT_NE(at, std::string::npos) << text;
  const size_t end = text.find("\r\n", at + 2);
  const std::string line = text.substr(at + 2, end - at - 2);
  EXPECT_NE(line.find(":\\"), std::string::npos) << line;   // a full path
  EXPECT_NE(line.find("extender_probe_4.dll (file version: ?\?\?)"), std::string::npos) << line;
}
