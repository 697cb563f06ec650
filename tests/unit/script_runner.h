// Runs script texts through the statement loop of a test context, prepared as a host's script is
// (line ends normalised, scrambled), with reports going to an error log instead of dialogs.
#pragma once
#include <cstring>
#include <string>
#include "engine/entry.h"
#include "engine/error_report.h"
#include "engine/process_state.h"
#include "engine/script_loading.h"
#include "engine/statement_loop.h"
#include "engine/variables.h"
#include "tests/unit/test_support.h"

class ScriptRunner {
 public:
  ScriptRunner() : log_(TempFileName("qlg")) {
    BDS *c = t_.ctx();
    c->NoDialogMode = 1;
    lstrcpynA(c->ErrorLogPath, log_.c_str(), sizeof c->ErrorLogPath);
  }
  ~ScriptRunner() {
    FreeScript();
    DeleteFileA(log_.c_str());
  }
  BDS *ctx() const { return t_.ctx(); }
  TestContext &context() { return t_; }
  HGLOBAL script() const { return script_; }

  // A buffer prepared from the text (the previous one is freed).
  HGLOBAL Prepare(const std::string &text) {
    FreeScript();
    script_ = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
    char *p = static_cast<char *>(GlobalLock(script_));
    memcpy(p, text.c_str(), text.size() + 1);
    NormalizeLineEnds(p);
    length_ = strlen(p);
    ScrambleBuffer(ctx(), reinterpret_cast<uint8_t *>(p), length_ + 1);
    GlobalUnlock(script_);
    return script_;
  }

  // The run state a host's run starts with.
  void ResetRunState() { ::ResetRunState(ctx()); }

  // Prepares and runs the text; answers the loop's answer.
  int Run(const std::string &text, bool reset = true) {
    Prepare(text);
    if (reset) ResetRunState();
    resultants r;
    InitValue(ctx(), &r, CELL_TEMP, 0);
    int answer = RunStatementLoop(ctx(), script_, 0, &r);
    ReleaseStatementValue(ctx(), &r);
    return answer;
  }

  // The variable's value as text, or "<none>".
  std::string Var(const char *name) {
    char buf[4096];
    uint16_t saved = ctx()->ErrorNumber;
    int ok = GetVarAsText(ctx(), name, buf, sizeof buf);
    ctx()->ErrorNumber = saved;
    return ok ? std::string(buf) : std::string("<none>");
  }

  // The prepared buffer read back (cached label references included).
  std::string Text() const {
    std::string s;
    const uint8_t *p = static_cast<const uint8_t *>(GlobalLock(script_));
    for (uint64_t i = 0; i < length_; ++i) s.push_back(char(UnscrambleByte(p[i], i)));
    GlobalUnlock(script_);
    return s;
  }

  std::string Log() const { return ReadFileBytes(log_); }
  void ClearLog() { DeleteFileA(log_.c_str()); }
  uint64_t length() const { return length_; }

 private:
  void FreeScript() {
    if (script_) GlobalFree(script_);
    script_ = nullptr;
  }
  TestContext t_;
  std::string log_;
  HGLOBAL script_ = nullptr;
  uint64_t length_ = 0;
};
