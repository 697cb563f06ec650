// Random and damaged scripts: truncated lines, unbalanced blocks, binary bytes, deep nesting and
// recursion. Whatever the text, the run ends in time, an error stop carries an error number that
// was reported, and the interpreter stays usable for the next script.
#include <gtest/gtest.h>
#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>
#include "engine/messages.h"
#include "engine/string_heap.h"
#include "tests/unit/script_runner.h"

namespace {

// Fixed, so one build generates the same scripts on each run. The choices share one stream of
// numbers: an added or removed Pick changes the scripts that follow it.
constexpr uint32_t SEED = 20261226;
constexpr int SCRIPT_COUNT = 400;
constexpr DWORD SOFT_LIMIT_MS = 4000;   // then the run is asked to stop (TerminateFlag)
constexpr DWORD HARD_LIMIT_MS = 8000;   // a run still going after that has hung

class Generator {
 public:
  explicit Generator(uint32_t seed) : rng_(seed) {}

  // Gives 0 to n - 1. n must be above zero, because it is the divisor. A plain remainder is the
  // same with each standard library, which a standard distribution does not promise.
  int Pick(int n) { return int(rng_() % uint32_t(n)); }
  bool Chance(int percent) { return Pick(100) < percent; }

  // A well-formed script: definitions, a body of nested structures, Exit, then subroutines.
  std::string Script() {
    // subs_ stays 0 while the function bodies are written, so Simple puts no GoSub into them. It
    // gets its real value just before the main body.
    labels_ = subs_ = 0;
    std::string s = "; generated\nx = 1\ns = \"text\"\na = ArrDimension(5)\nFor i = 0 To 4\na[i] = i\nNext\nm[\"k\"] = 1\n";
    // Set before the bodies are written, so a function may call itself or one defined after it.
    // Such a script can recurse with no end of its own.
    functions_ = Pick(3);
    for (int f = 0; f < functions_; ++f) {
      s += "#DefineFunction f" + std::to_string(f) + "(p)\n";
      s += Block(2, true);
      s += "Return p + 1\n#EndFunction\n";
    }
    subs_ = 1 + Pick(3);
    s += Block(0, false);
    s += "Exit\n";
    for (int k = 0; k < subs_; ++k) {
      s += ":sub" + std::to_string(k) + "\n";
      // Subroutine k may call those from k + 1 up, so subroutine calls can't form a circle. With
      // three of them, sub0 may call sub1 and sub2, while sub2 calls none.
      s += Block(2, true, k + 1);
      s += "Return\n";
    }
    return s;
  }

  // 95 to 105 nested structures, closed in order (or not at all).
  std::string DeepNesting() {
    // The range lies on both sides of the 100 structure slots that host_services_test expects an
    // idle context to report.
    int depth = 95 + Pick(11);
    std::string open, close;
    std::vector<std::string> closers;
    for (int d = 0; d < depth; ++d) {
      std::string i = std::to_string(d);
      switch (Pick(5)) {
        case 0: open += "If 1\n"; closers.push_back("EndIf\n"); break;
        case 1: open += "For i" + i + " = 1 To 1\n"; closers.push_back("Next\n"); break;
        case 2: open += "w" + i + " = 0\nWhile w" + i + " < 1\nw" + i + " = w" + i + " + 1\n"; closers.push_back("EndWhile\n"); break;
        case 3: open += "Switch 1\nCase 1\n"; closers.push_back("EndSwitch\n"); break;
        // Break stands before the deeper structures, so the levels inside this loop are text to be
        // passed over on the way to its Next, not statements to run.
        default: open += "ForEach v" + i + " In a\nBreak\n"; closers.push_back("Next\n"); break;
      }
    }
    for (auto it = closers.rbegin(); it != closers.rend(); ++it) close += *it;
    std::string s = "a = ArrDimension(2)\n" + open + "deepest = 1\n";
    if (!Chance(20)) s += close;
    return s;
  }

  // GoSub or user-function recursion that stops at a depth of 50 to 200.
  std::string Recursion() {
    // For a limit of 50, the GoSub form enters r 50 times, since it stops calling when n reaches
    // 50. The function form makes 51 calls, from down(50) to down(0).
    std::string limit = std::to_string(50 + Pick(151));
    if (Chance(50))
      return "n = 0\nGoSub r\nExit\n:r\nn = n + 1\nIf n < " + limit + " Then GoSub r\nReturn\n";
    return "#DefineFunction down(n)\nIf n > 0 Then Return down(n - 1)\nReturn 0\n#EndFunction\ny = down(" + limit +
           ")\n";
  }

  // Random words and signs of the language.
  std::string TokenSoup() {
    static const char *words[] = {"If", "Then", "Else", "ElseIf", "EndIf", "While", "EndWhile", "For", "To", "By",
                                  "Next", "ForEach", "In", "Switch", "Case", "EndSwitch", "Select", "Break",
                                  "Continue", "GoSub", "GoTo", "Return", "Exit", "End", "x", "y", "a", "=", "==",
                                  "(", ")", "[", "]", ",", ":", ";", "%", "%x%", "\"", "'", "`", "1", "2.5", "1e5",
                                  "-", "+", "*", "/", "mod", "&", "@TRUE", "StrLen", "ArrDimension", "#DefineFunction",
                                  "#EndFunction", "#include", "$\"", "::", "Execute", "\n", "\n", "\n"};
    std::string s = "x = 1\na = ArrDimension(3)\n";
    int n = 20 + Pick(200);
    for (int i = 0; i < n; ++i) {
      s += words[Pick(int(sizeof words / sizeof *words))];
      s += Chance(80) ? " " : "";
    }
    return s;
  }

  // The damage done to a well-formed script.
  std::string Damage(std::string s, int kind) {
    std::vector<std::string> lines;
    for (size_t at = 0; at < s.size();) {
      size_t end = s.find('\n', at);
      if (end == std::string::npos) end = s.size();
      lines.push_back(s.substr(at, end - at));
      at = end + 1;
    }
    auto join = [&] {
      std::string t;
      for (const std::string &l : lines) t += l + "\n";
      return t;
    };
    switch (kind) {
      case 0:   // truncated lines
        // The new length is 0 to size - 1, so a chosen line loses at least one character. Empty
        // lines are left out, as Pick can't take 0.
        for (std::string &l : lines)
          if (!l.empty() && Chance(15)) l.resize(size_t(Pick(int(l.size()))));
        return join();
      case 1: {   // structure lines dropped or doubled
        // These are compared with the start of a line. The space in "For " keeps it from matching
        // "ForEach ", while "Else" also matches "ElseIf" and "Return" also matches "Return p + 1".
        static const char *ends[] = {"EndIf", "Next", "EndWhile", "EndSwitch", "#EndFunction", "Return", "Else",
                                     "Case", "If ", "While ", "For ", "ForEach ", "Switch ", "#DefineFunction"};
        std::vector<std::string> out;
        for (const std::string &l : lines) {
          bool structural = false;
          for (const char *e : ends) structural |= l.rfind(e, 0) == 0;
          if (structural && Chance(20)) {
            if (Chance(50)) out.push_back(l);
            out.push_back(l);
            continue;
          }
          out.push_back(l);
        }
        lines = out;
        return join();
      }
      case 2: {   // binary bytes, and the bytes that mean something to the reader
        static const char special[] = {0x0B, 0x0C, 0x1A, char(0x9E), char(0x9F), '\r', '%', '"', ':', ';', '(', '$'};
        int n = 1 + Pick(12);
        for (int i = 0; i < n && !s.empty(); ++i) {
          size_t at = size_t(Pick(int(s.size())));
          // The random half yields 1 to 255. Zero is left to the separate step below, because it
          // ends the text and would hide the damage behind it.
          char c = Chance(50) ? special[Pick(sizeof special)] : char(1 + Pick(255));
          if (Chance(30) && at < s.size()) s[at] = c;
          else s.insert(at, 1, c);
        }
        if (Chance(10)) s.insert(size_t(Pick(int(s.size()))), 1, '\0');   // the text ends there
        return s;
      }
      case 3:   // the whole text cut anywhere
        // The added 1 lets the cut fall after the last character, so the result ranges from an
        // empty text to the complete one.
        return s.substr(0, size_t(Pick(int(s.size()) + 1)));
      default: {   // over-long lines
        size_t at = size_t(Pick(int(lines.size())));
        // This gives 2040 to 2069 characters. The assignment adds six more, for a line of 2046 to
        // 2075, and the comment form adds one, for 2041 to 2070.
        std::string filler(size_t(2040 + Pick(30)), 'q');
        lines.insert(lines.begin() + long(at), Chance(50) ? "y = \"" + filler + "\"" : ";" + filler);
        return join();
      }
    }
  }

 private:
  std::string Condition() {
    static const char *c[] = {"x > 2", "x == 1", "StrLen(s) < 10", "a[1] == 1", "0", "1", "x mod 2", "m[\"k\"]"};
    return c[Pick(int(sizeof c / sizeof *c))];
  }

  std::string Simple(bool inRoutine, int firstSub) {
    static const char *lines[] = {
        "x = x + 1", "x = x * 2 - 1", "s = s : \"!\"", "y = StrLen(s)", "a[2] = x", "y = a[x mod 5]",
        "m[\"k\" : x] = x", "ErrorMode(@OFF)", "ErrorMode(@CANCEL)", "y = LastError()", "y = \"%x%\"",
        "; a comment", "y = IsDefined(zz)", "y = VarType(a)", "x = Abs(x) mod 7", "y = Max(x, 3)",
        "y = StrSub(s, 1, 2)", "y = StrUpper(s)", "y = StrCat(s, x)", "y = Average(1, 2, 3)", "Execute y = 5",
        "Drop(y)", "y = 1 / (x - x)", "y = $\"two\nlines$\"", "Yield",
    };
    int n = int(sizeof lines / sizeof *lines);
    // With 25 fixed lines r runs from 0 to 28. The values 25 to 27 stand for a function call, a
    // GoSub and a GoTo; where one of these isn't possible, control falls through to the one-line
    // If, as it does for 28.
    int r = Pick(n + 4);
    if (r < n) return std::string(lines[r]) + "\n";
    if (r == n && functions_) return "y = f" + std::to_string(Pick(functions_)) + "(x)\n";
    if (r == n + 1 && firstSub < subs_) return "GoSub sub" + std::to_string(firstSub + Pick(subs_ - firstSub)) + "\n";
    if (r == n + 2 && !inRoutine) {
      // The running number keeps labels unique within a script. The jump goes forward over one
      // statement, so it can't form a loop.
      std::string label = "fwd" + std::to_string(labels_++);
      return "GoTo " + label + "\ny = \"skipped\"\n:" + label + "\n";
    }
    return "If " + Condition() + " Then x = x + 1\n" + (Chance(50) ? "Else y = 2\n" : "");
  }

  // Writes one to five items and calls itself for the bodies of structures, one level deeper each
  // time. Depth 4 ends the recursion: the main body starts at 0 and nests at most four levels,
  // while routines start at 2 and nest at most two.
  std::string Block(int depth, bool inRoutine, int firstSub = 0) {
    std::string s;
    int items = 1 + Pick(5);
    for (int i = 0; i < items; ++i) {
      if (depth >= 4 || Chance(55)) {
        s += Simple(inRoutine, firstSub);
        continue;
      }
      // Depth and item number make a name such as 1_3, which differs from that of an enclosing
      // loop in the same block. Subroutines start at depth 2 and can reuse names of the main body,
      // so a GoSub inside a While may set back its counter and keep it running.
      std::string v = std::to_string(depth) + "_" + std::to_string(i);
      switch (Pick(6)) {
        case 0:
          s += "If " + Condition() + "\n" + Block(depth + 1, inRoutine, firstSub);
          if (Chance(40)) s += "ElseIf " + Condition() + "\n" + Block(depth + 1, inRoutine, firstSub);
          if (Chance(50)) s += "Else\n" + Block(depth + 1, inRoutine, firstSub);
          s += "EndIf\n";
          break;
        case 1:
          s += Chance(70) ? "For i" + v + " = 1 To " + std::to_string(Pick(4)) + (Chance(30) ? " By 2" : "") + "\n"
                          : "For i" + v + " = 3 To 1 By -1\n";
          s += Block(depth + 1, inRoutine, firstSub) + (Chance(20) ? "Break\n" : "") + "Next\n";
          break;
        case 2:
          // The counter rises ahead of the body, so the Continue that may stand before EndWhile
          // can't skip the step that ends the loop.
          s += "w" + v + " = 0\nWhile w" + v + " < " + std::to_string(1 + Pick(3)) + "\nw" + v + " = w" + v + " + 1\n";
          s += Block(depth + 1, inRoutine, firstSub) + (Chance(20) ? "Continue\n" : "") + "EndWhile\n";
          break;
        case 3:
          s += "ForEach v" + v + " In " + (Chance(70) ? "a" : "m") + "\n" + Block(depth + 1, inRoutine, firstSub) + "Next\n";
          break;
        case 4:
          s += "Switch x mod 3\nCase 0\n" + Block(depth + 1, inRoutine, firstSub) + (Chance(50) ? "Break\n" : "") +
               "Case 1\n" + Block(depth + 1, inRoutine, firstSub) + "EndSwitch\n";
          break;
        default:
          s += Simple(inRoutine, firstSub);
          break;
      }
    }
    return s;
  }

  std::mt19937 rng_;
  int labels_ = 0, subs_ = 0, functions_ = 0;
};

// Filled on the worker thread and read by the test after RunWithLimit has joined it.
struct Outcome {
  int answer = 0;
  uint32_t runError = 0;
  int32_t frameDepth = 0;
  bool emptyText = false;
  bool usableAfter = false;
  bool heapUsable = false;
  std::string log;
};

// The script being run, shown when the process dies on it.
std::string g_current;
LONG WINAPI ShowScriptOnCrash(EXCEPTION_POINTERS *e) {
  fprintf(stderr, "\nexception 0x%08lx while running:\n%s\n", e->ExceptionRecord->ExceptionCode, g_current.c_str());
  fflush(stderr);
  return EXCEPTION_CONTINUE_SEARCH;
}

// Runs the text on a thread of its own; false when it did not end even after being asked to stop.
bool RunWithLimit(const std::string &text, Outcome *out, bool *askedToStop) {
  // Points to the context from just before the run until the checks after it are done; null means
  // there is no context to ask to stop.
  std::atomic<BDS *> running{nullptr};
  std::atomic<bool> done{false};
  std::thread worker([&] {
    ScriptRunner r;
    BDS *c = r.ctx();
    running = c;
    out->answer = r.Run(text);
    // The error, the frame depth and the log are copied here, since the second script on the same
    // context would replace them.
    out->runError = c->RunError;
    out->frameDepth = c->FrameDepth;
    // The text ends at a zero byte, so one at the front counts as empty. Such a run may answer 0
    // without an error number.
    out->emptyText = text.empty() || text[0] == 0;
    out->log = r.Log();
    r.ClearLog();
    // The same context runs the next script as if nothing had happened.
    out->usableAfter = r.Run("ok = 1\n") == 1 && r.Var("ok") == "1";
    uint64_t block = VMalloc(c, 100);
    out->heapUsable = block != 0;
    if (block) VFree(c, block);
    running = nullptr;
    done = true;
  });
  *askedToStop = false;
  // t adds up the intended sleeps, not measured time. Sleep may take longer than 5 ms, so the real
  // limits are at least these. The stop request is due after 800 rounds.
  for (DWORD t = 0; !done && t < HARD_LIMIT_MS; t += 5) {
    if (t >= SOFT_LIMIT_MS && !*askedToStop) {
      if (BDS *c = running.load()) {
        InterlockedExchange(reinterpret_cast<volatile LONG *>(&c->TerminateFlag), 1);
        *askedToStop = true;
      }
    }
    Sleep(5);
  }
  if (!done) {
    worker.detach();
    return false;
  }
  worker.join();
  return true;
}

TEST(GarbledScripts, EveryRunEndsWithAnAnswerOrAReportedErrorNumber) {
  SetUnhandledExceptionFilter(ShowScriptOnCrash);
  Generator g(SEED);
  std::map<uint32_t, int> errors;
  std::map<int, int> answers;
  int stopped = 0, clean = 0;
  for (int i = 0; i < SCRIPT_COUNT; ++i) {
    std::string text;
    int kind = i % 10;
    // Kinds 0 to 5 map to damage 0, 1, 2, 3, 4 and 0, so truncated lines come up twice as often:
    // 80 scripts out of 400, against 40 for each other kind.
    if (kind < 6) text = g.Damage(g.Script(), kind % 5);
    else if (kind == 6) text = g.Script();
    else if (kind == 7) text = g.DeepNesting();
    else if (kind == 8) text = g.Recursion();
    else text = g.TokenSoup();
    if (g.Chance(10)) text = g.Damage(text, 2);
    g_current = text;
    SCOPED_TRACE(testing::Message() << "script " << i << ":\n" << text);

    Outcome o;
    bool askedToStop = false;
    ASSERT_TRUE(RunWithLimit(text, &o, &askedToStop)) << "the run hung";
    if (askedToStop) ++stopped;
    if (o.answer == 1 || o.runError == 9000) ++clean;
    ++answers[o.answer];
    EXPECT_TRUE(o.answer == 1 || o.answer == 0 || o.answer == -1) << o.answer;
    // An empty text and a run stopped on request may answer 0 with no error number, so they are
    // left out.
    if (o.answer == 0 && !o.emptyText && !askedToStop) {
      EXPECT_NE(o.runError, 0u) << "a stop carries its number";
    }
    // Numbers below 9000 need a message text and a log entry that shows the number, a colon and
    // two spaces. From 9000 on, just four values are accepted.
    if (o.runError >= 1 && o.runError < 9000) {
      ++errors[o.runError];
      char message[512] = {};
      LoadMyString(nullptr, o.runError, message, sizeof message);
      EXPECT_STRNE(message, "") << o.runError << " has no text";
      EXPECT_NE(o.log.find(std::to_string(o.runError) + ":  "), std::string::npos)
          << o.runError << " was not reported:\n" << o.log;
    } else if (o.runError >= 9000) {
      EXPECT_TRUE(o.runError == 9000 || o.runError == 9013 || o.runError == 9015 || o.runError == 9999)
          << o.runError;
    }
    EXPECT_GE(o.frameDepth, 0);
    EXPECT_LE(o.frameDepth, MAX_FRAMES);
    EXPECT_TRUE(o.usableAfter) << "the next script does not run";
    EXPECT_TRUE(o.heapUsable);
    if (HasFailure()) break;
  }
  g_current.clear();
  // The scripts reach many different paths, and only a few need the stop request.
  EXPECT_GE(errors.size(), 15u);
  // At least 80 of the 400 runs must be clean, and at most 8 may need the stop request.
  EXPECT_GE(clean, SCRIPT_COUNT / 5) << "runs to the end or to Exit";
  EXPECT_LE(stopped, SCRIPT_COUNT / 50);
  std::string summary = "answers:";
  for (auto [a, n] : answers) summary += " " + std::to_string(a) + "x" + std::to_string(n);
  summary += "; stopped on request: " + std::to_string(stopped) + "; errors:";
  for (auto [e, n] : errors) summary += " " + std::to_string(e) + "x" + std::to_string(n);
  printf("%s\n", summary.c_str());
}

}  // namespace
