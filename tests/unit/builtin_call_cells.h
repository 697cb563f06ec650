// Calls of builtins through the router, as the evaluator makes them: argument cells by kind, the
// keyword's own signature, and the result read back.
#pragma once
#include <gtest/gtest.h>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include "engine/dispatch.h"
#include "engine/error_report.h"
#include "engine/keywords.h"
#include "engine/router.h"
#include "engine/string_heap.h"
#include "tests/unit/test_support.h"

// A record of a host's function table.
inline KeywordEntry HostFunctionEntry(const char *name, uint8_t required, uint64_t signature) {
  KeywordEntry e = {};
  e.kind = KIND_BUILTIN;
  e.signature = signature;
  e.required = required;
  e.nameLength = uint16_t(strlen(name));
  strcpy(e.name, name);
  return e;
}

class BuiltinCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ctx = t.ctx();
    ctx->ErrorNumber = 0;
    for (auto &a : args) InitValue(ctx, &a, CELL_TEMP, 0);
    InitValue(ctx, &result, CELL_TEMP, 0);
  }
  void TearDown() override {
    for (auto &a : args) FreeValue(ctx, &a, NO_SLOT, CELL_TEMP);
    FreeValue(ctx, &result, NO_SLOT, CELL_TEMP);
    FreeMoreErrorInfo(ctx);
  }

  void Reset(int k, int32_t n = 0) {
    FreeValue(ctx, &args[k], NO_SLOT, CELL_TEMP);
    InitValue(ctx, &args[k], CELL_TEMP, n);
  }
  // Each maker releases what the cell held before.
  resultants &Int(int k, int32_t n) {
    Reset(k, n);
    return args[k];
  }
  resultants &Float(int k, double f) {
    Reset(k);
    args[k].f = f;
    args[k].type = TF_FLOAT;
    return args[k];
  }
  resultants &Ansi(int k, const std::string &text) {
    Reset(k);
    SetValueText(ctx, &args[k], text.c_str());
    return args[k];
  }
  resultants &Wide(int k, const std::wstring &text) {
    Reset(k);
    size_t bytes = 2 * (text.size() + 1);
    args[k].wide = VMalloc(ctx, bytes);
    memcpy(HeapTextW(ctx, args[k].wide), text.c_str(), bytes);
    args[k].type = TF_WIDE;
    return args[k];
  }

  static uint16_t Id(std::string_view name) {
    for (int i = 0; i < NKEYTOKENS; ++i)
      if (name == KeywordTable[i].name) return uint16_t(i);
    ADD_FAILURE() << "no keyword " << name;
    return 0;
  }
  // Calls the builtin with the first count argument cells; answers the error number.
  uint16_t Call(std::string_view name, int count) {
    uint16_t id = Id(name);
    FreeValue(ctx, &result, NO_SLOT, CELL_TEMP);
    ctx->ErrorNumber = 0;
    CallBuiltin(ctx, "", id, &result, args, 0, count, KeywordTable[id].signature);
    return ctx->ErrorNumber;
  }
  // Runs the row of the builtin directly with the cells as they are (no conversion).
  uint16_t RunRow(std::string_view name, int count, int unicode, BuiltinCall *seen = nullptr) {
    const DispatchRow *row = FindDispatchRow(Id(name));
    EXPECT_NE(row, nullptr) << name;
    if (!row) return 0;
    FreeValue(ctx, &result, NO_SLOT, CELL_TEMP);
    InitValue(ctx, &result, CELL_TEMP, 0);
    ctx->ErrorNumber = 0;
    BuiltinCall call{ctx, row->id, count, &result, args, unicode};
    RunDispatchRow(*row, call);
    if (seen) *seen = call;
    return ctx->ErrorNumber;
  }

  std::string AnsiOf(const resultants &c) { return (c.type & TF_ANSI) && c.ansi ? HeapText(ctx, c.ansi) : "<none>"; }
  std::wstring WideOf(const resultants &c) {
    return (c.type & TF_WIDE) && c.wide ? HeapTextW(ctx, c.wide) : L"<none>";
  }
  std::string ResultText() { return AnsiOf(result); }
  std::wstring ResultWide() { return WideOf(result); }
  std::string MoreErrorInfo() {
    if (!ctx->MoreErrorInfo) return "";
    std::string s = static_cast<const char *>(GlobalLock(ctx->MoreErrorInfo));
    GlobalUnlock(ctx->MoreErrorInfo);
    return s;
  }

  TestContext t;
  BDS *ctx = nullptr;
  resultants args[17] = {};
  resultants result = {};
};
