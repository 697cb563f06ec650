// The builtins that work on variables by name: Drop, IsDefined, VarType, ObjectTypeGet and the
// pointer builtins.
#include <gtest/gtest.h>
#include "engine/user_functions.h"
#include "tests/unit/script_runner.h"
#include <string>

namespace {

// Runs short scripts through a ScriptRunner and checks what the builtins that take variables by
// name leave behind. A test looks at script results through r.Var, at the variable table through
// c, or at the reported error through ExpectError. The function tests define script functions
// first and then check which table their pointers reach: the main table for globals, and a
// specially named variable for persistent ones.
class VariableBuiltins : public ::testing::Test {
 protected:
  // Must stay declared before c, which is initialised from it.
  ScriptRunner r;
  BDS *c = r.ctx();
  // Runs the script and expects it to stop with the error reported.
  void ExpectError(const std::string &script, uint32_t error) {
    EXPECT_EQ(r.Run(script), 0) << script;
    EXPECT_EQ(c->LastErrorNumber, error) << script;
    r.ClearLog();
  }
};

TEST_F(VariableBuiltins, DropPassesOverMissingNames) {
  // a was never assigned, yet Drop answers 1 and goes on to drop b.
  ASSERT_EQ(r.Run("b = 2\nv = Drop(a, b)\nd = IsDefined(b)\n"), 1);
  EXPECT_EQ(r.Var("v"), "1");
  EXPECT_EQ(r.Var("d"), "0");
  EXPECT_EQ(FindVarSlot(c, "a"), -1) << "reading the missing name leaves no variable";
}

TEST_F(VariableBuiltins, DropGivesBackTheLastSlot) {
  ASSERT_EQ(r.Run("first = 1\nlast = 2\n"), 1);
  const uint16_t used = c->VarTableUsed;
  // This run passes false and still finds the variables of the run before it. last holds the
  // highest slot, so dropping it lowers VarTableUsed by one.
  ASSERT_EQ(r.Run("Drop(last)\n", false), 1);
  EXPECT_EQ(c->VarTableUsed, used - 1);
  EXPECT_EQ(r.Var("first"), "1");
}

TEST_F(VariableBuiltins, DropOfAnElementEmptiesOnlyThatElement) {
  ASSERT_EQ(r.Run("arr[3] = 0\narr[2] = \"x\"\narr[1] = 1\nDrop(arr[2])\n"
                  "e2 = IsDefined(arr[2])\ne1 = IsDefined(arr[1])\nt = VarType(arr)\n"),
            1);
  EXPECT_EQ(r.Var("e2"), "0");
  EXPECT_EQ(r.Var("e1"), "1");
  // 256 is the type of an array: emptying one element leaves the array in place.
  EXPECT_EQ(r.Var("t"), "256");
}

TEST_F(VariableBuiltins, DropThroughAPointer) {
  // Drop(*p) drops m, the variable pointed to. In the last call neither argument is a valid
  // pointer, and the script still runs to its end.
  ASSERT_EQ(r.Run("m = 3\np = &m\nDrop(*p)\nd = IsDefined(m)\nbad = \"no pointer\"\nDrop(*bad, *none)\n"), 1);
  EXPECT_EQ(r.Var("d"), "0");
  EXPECT_EQ(r.Var("bad"), "no pointer") << "an argument whose pointer is not valid is passed over";
}

TEST_F(VariableBuiltins, DropDoesNotDropTheVariableBeingAssigned) {
  // x has to survive its own Drop, because the result 1 is then stored in it.
  ASSERT_EQ(r.Run("x = 5\nx = Drop(x)\n"), 1);
  EXPECT_EQ(r.Var("x"), "1");
}

TEST_F(VariableBuiltins, DropErrors) {
  ExpectError("Drop(5)\n", 3102);
  ExpectError("Drop(a b)\n", 3066);
  ExpectError("Drop a\n", 3067);
}

// -1 stands for something that is not a variable, such as a literal or an invalid pointer, and 0
// for one without a value. Types read 1 for integer, 2 for text, 32 for float and 256 for array.
TEST_F(VariableBuiltins, IsDefinedAndVarTypeTable) {
  struct Case {
    const char *setup;
    const char *expression;
    const char *value;
  } cases[] = {
      {"", "IsDefined(never)", "0"},
      {"x = 0", "IsDefined(x)", "1"},
      {"", "IsDefined(5)", "-1"},
      {"", "IsDefined(\"text\")", "-1"},
      {"", "VarType(never)", "0"},
      {"", "VarType(5)", "-1"},
      {"s = \"abc\"", "VarType(s)", "2"},
      {"i = 7", "VarType(i)", "1"},
      {"f = 1.5", "VarType(f)", "32"},
      {"a[1] = 1", "VarType(a)", "256"},
      {"a[1] = \"t\"", "VarType(a[1])", "2"},
      {"a[2] = 1", "VarType(a[0])", "0"},
      {"x = 1\np = &x", "VarType(*p)", "1"},
      {"p = \"not a pointer\"", "IsDefined(*p)", "-1"},
      {"s = \"abc\"", "ObjectTypeGet(s)", ""},
      {"", "ObjectTypeGet(never)", ""},
  };
  for (const Case &k : cases) {
    std::string script = std::string(k.setup) + "\nv = " + k.expression + "\n";
    EXPECT_EQ(r.Run(script), 1) << script;
    EXPECT_EQ(r.Var("v"), k.value) << script;
  }
}

// 3067 reports the missing opening parenthesis, 3066 the missing closing one.
TEST_F(VariableBuiltins, InspectionNeedsParentheses) {
  ExpectError("v = IsDefined x\n", 3067);
  ExpectError("v = VarType(x\n", 3066);
}

TEST_F(VariableBuiltins, GlobalsReachTheMainTableFromFunctions) {
  // PtrGlobalDefine must run before bump, or PtrGlobal fails. bump adds 1 through the pointer, so
  // g goes from 10 to 11.
  ASSERT_EQ(r.Run("#DefineFunction bump()\np = PtrGlobal(g)\n*p = *p + 1\nReturn PtrGlobalTest(g)\n#EndFunction\n"
                  "g = 10\nPtrGlobalDefine(g)\nt = bump()\n"),
            1);
  EXPECT_EQ(r.Var("g"), "11");
  EXPECT_EQ(r.Var("t"), "1");
}

TEST_F(VariableBuiltins, UndefinedGlobalFails) {
  // g has a value in the main script, but without PtrGlobalDefine a function cannot reach it.
  ExpectError("#DefineFunction f()\nReturn PtrGlobal(g)\n#EndFunction\ng = 1\nv = f()\n", 3821);
  EXPECT_EQ(r.Run("#DefineFunction t()\nReturn PtrGlobalTest(h)\n#EndFunction\nv = t()\n"), 1);
  EXPECT_EQ(r.Var("v"), "0");
  int slot = FindVarSlot(c, "h");
  ASSERT_GE(slot, 0) << "the test leaves an uninitialised variable in the main table";
  EXPECT_EQ(c->VarTable[slot].value.type, uint32_t(TF_UNINIT));
}

TEST_F(VariableBuiltins, PtrGlobalDefineOnlyInTheMainScript) {
  ExpectError("#DefineFunction f()\nPtrGlobalDefine(g)\n#EndFunction\nf()\n", 3821);
}

TEST_F(VariableBuiltins, PersistentVariablesOutliveTheCalls) {
  // The calls count 100 to 101, 102 and 103, and each returns a pointer to the same variable, so
  // p1 equals p3.
  ASSERT_EQ(r.Run("#DefineFunction count()\nc = PtrPersistent(n, 100)\n*c = *c + 1\nReturn c\n#EndFunction\n"
                  "p1 = count()\np2 = count()\np3 = count()\nsame = p1 == p3\nv = *p3\n"),
            1);
  EXPECT_EQ(r.Var("same"), "1");
  EXPECT_EQ(r.Var("v"), "103") << "the initial value is stored on the first call only";
  EXPECT_EQ(r.Var("?00__n"), "103");
}

TEST_F(VariableBuiltins, PointerNameErrors) {
  ExpectError("v = ?makepointer(5)\n", 3761);
  ExpectError("v = PtrGlobal(5)\n", 3821);
  // The prefix "?00__" takes 5 characters and the name 26, which makes 31, one more than a
  // variable name can hold.
  ExpectError("#DefineFunction f()\nReturn PtrPersistent(abcdefghijklmnopqrstuvwxyz, 0)\n#EndFunction\nv = f()\n",
              3821);
}

// A persistent name is "?" + the function's index in hexadecimal + "__" + the name: beyond 255
// functions the prefix grows, and a name that no longer fits is refused instead of being cut.
TEST_F(VariableBuiltins, PersistentNameThatWouldNotFitIsRefused) {
  std::string script;
  // These take the indexes 00 to ff, so big becomes 100 and fits becomes 101. The prefix is now 6
  // characters: 25 letters make 31 and are refused, 24 make 30 and just fit.
  for (int i = 0; i < 256; ++i) script += "#DefineFunction f" + std::to_string(i) + "()\n#EndFunction\n";
  script += "#DefineFunction big()\nReturn PtrPersistent(abcdefghijklmnopqrstuvwxy, 1)\n#EndFunction\n";
  script += "#DefineFunction fits()\nReturn PtrPersistent(abcdefghijklmnopqrstuvwx, 2)\n#EndFunction\n";
  ASSERT_EQ(r.Run(script + "ok = fits()\nv = *ok\n"), 1);
  EXPECT_EQ(r.Var("v"), "2");
  EXPECT_EQ(r.Var("?101__abcdefghijklmnopqrstuvwx"), "2");
  const uint16_t used = c->VarTableUsed;
  ExpectError(script + "p = big()\n", 3821);
  EXPECT_LE(c->VarTableUsed, used + 1) << "no cut name was made";
  for (int i = 0; i < c->VarTableUsed; ++i)
    EXPECT_STRNE(c->VarTable[i].name, "?100__abcdefghijklmnopqrstuvw");
}

}  // namespace
