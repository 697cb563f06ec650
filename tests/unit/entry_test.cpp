// Initialisation internals: defaults, scramble permutation, callback context table, input blocking.
#include <gtest/gtest.h>
#include "engine/callback_table.h"
#include "engine/process_state.h"
#include "engine/messages.h"
#include "host/host_services.h"
#include "tests/unit/test_support.h"
#include <cstdio>
#include <cstring>

namespace {

// Checks engine state and helpers directly, without running a script: starting values, the
// scramble table, the table tying dialogs to contexts, input blocking, and requests made through
// DLLServices. Most tests build a TestContext and look at the BDS behind it. DLLServices takes the
// context's handle, so its callers unlock the context first and lock it again before they read
// fields or finish.
TEST(Entry, DefaultsOfFirstInitialisation) {
  TestContext t;
  BDS *c = t.ctx();
  EXPECT_EQ(c->VarTableUsed, 1);
  EXPECT_EQ(c->LineOffset, -1);
  EXPECT_EQ(c->IncludeMode, 3u);
  EXPECT_EQ(c->CancelHandlerMode, -1);
  EXPECT_EQ(c->Decimals, -1);
  EXPECT_EQ(c->DefaultMapSize, 64);
  EXPECT_EQ(c->ListDelimiterA, '\t');
  EXPECT_EQ(c->FileReadShareMode, 1);
  EXPECT_EQ(c->FileWriteShareMode, 0);
  EXPECT_EQ(c->FileBufferSize, -2);
  EXPECT_EQ(c->FourDigitYear, 1u);
  EXPECT_EQ(c->LineTerminator, 1);
  EXPECT_EQ(c->WindowRetries, 9);
  EXPECT_EQ(c->SendKeyDelay, 25);
  EXPECT_EQ(c->InputIdleTimeout, 10000);
  EXPECT_EQ(c->Scopes[0].mark, NO_SLOT);
  EXPECT_EQ(c->Scopes[0].handle, t.table());
  EXPECT_EQ(c->ContextHandle, t.handle());
  EXPECT_STREQ(c->ProductName, "QOR test");
  EXPECT_EQ(c->RequireFileSelection, 1u);
  EXPECT_EQ(c->ListMultiSelect, 1u);
  EXPECT_EQ(c->DialogCloseValue, 1);
  EXPECT_EQ(c->CreationFlags, 0x20u);
}

TEST(Entry, ScramblePermutationIsABijectionKeptAcrossContexts) {
  TestContext a;
  // The copy is taken before the second context exists, so comparing it with the live table
  // afterwards shows whether building b changed a byte.
  ScrambleTable before = Scramble();
  TestContext b;
  EXPECT_EQ(memcmp(&before, &Scramble(), sizeof before), 0) << "a second context does not rebuild it";
  bool seen[256] = {};
  for (int v = 0; v < 256; ++v) {
    // 256 inputs with no output seen twice must fill all 256 slots; together with the inverse
    // check below this proves the mapping one to one.
    EXPECT_FALSE(seen[before.fwd[v]]);
    seen[before.fwd[v]] = true;
    EXPECT_EQ(before.inv[before.fwd[v]], v);
  }
}

TEST(Entry, ScrambleRoundTripAtAnyStart) {
  TestContext t;
  const char text[] = "x = 1\nWhile x < 10\n  x = x + 1\nEndWhile\n";
  uint8_t buf[sizeof text];
  memcpy(buf, text, sizeof text);
  ScrambleBuffer(t.ctx(), buf, sizeof text);
  EXPECT_NE(memcmp(buf, text, sizeof text), 0);
  // Decoding needs only a byte and its offset from the start of the buffer, so reading may begin
  // anywhere: with start = 6 the first call passes i = 6, not 0. The terminating zero counts in
  // sizeof text and is covered too.
  for (size_t start = 0; start < sizeof text; ++start)
    for (size_t i = start; i < sizeof text; ++i) ASSERT_EQ(UnscrambleByte(buf[i], i), uint8_t(text[i]));
}

TEST(CallbackTable, RegisterReuseAndLookup) {
  TestContext t;
  HWND owner = CreateWindowExA(0, "STATIC", "owner", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  HWND d1 = CreateWindowExA(0, "STATIC", "d1", WS_POPUP, 0, 0, 10, 10, owner, nullptr, nullptr, nullptr);
  HWND d2 = CreateWindowExA(0, "STATIC", "d2", WS_POPUP, 0, 0, 10, 10, owner, nullptr, nullptr, nullptr);
  HWND lone = CreateWindowExA(0, "STATIC", "lone", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  BDS other{};
  // A context address as the second argument registers it under the dialog's owner. d1 and d2
  // share an owner, so registering t.ctx() through d2 replaces other, and the silent lookup
  // through d1 then finds t.ctx().
  EXPECT_EQ(DlgPointLookup(d1, reinterpret_cast<intptr_t>(&other)), &other);
  EXPECT_EQ(DlgPointLookup(d2, reinterpret_cast<intptr_t>(t.ctx())), t.ctx()) << "same owner: entry reused";
  EXPECT_EQ(DlgPointLookup(d1, DLGPOINT_LOOKUP_SILENT), t.ctx());
  EXPECT_EQ(DlgPointLookup(lone, DLGPOINT_LOOKUP_SILENT), nullptr) << "no owner";
  // The answer is the value 1 cast to a pointer: a status to compare, not an address to follow.
  EXPECT_EQ(DlgPointLookup(d1, DLGPOINT_END), reinterpret_cast<BDS *>(1));
  // Owned popups go before their owner, because destroying an owner also destroys the windows it
  // owns.
  DestroyWindow(d1);
  DestroyWindow(d2);
  DestroyWindow(lone);
  DestroyWindow(owner);
}

TEST(CallbackTable, InputBlockSuspension) {
  TestContext t;
  BDS *c = t.ctx();
  c->BlockInputEntry = nullptr;
  EXPECT_EQ(SuspendIgnoreInput(c, 1), -1) << "no BlockInput: nothing to do";
  // Static, because a lambda converts to a plain function pointer only without captures; the
  // separate reset of calls lets a repeated run count afresh.
  static int calls, lastArg;
  calls = 0;
  c->BlockInputEntry = [](BOOL block) -> BOOL { ++calls; lastArg = block; return TRUE; };
  c->IgnoreInputState = 1;
  int previous = SuspendIgnoreInput(c, 1);
  EXPECT_EQ(previous, 0) << "input was blocked";
  EXPECT_EQ(lastArg, FALSE);
  // The answer of the first call is the argument that undoes it: with input blocked it is 0, and
  // passing 0 calls the entry with TRUE. With input free it is 1, so the second pair leaves input
  // free.
  SuspendIgnoreInput(c, previous);
  EXPECT_EQ(lastArg, TRUE) << "the block is back";
  c->IgnoreInputState = 0;
  previous = SuspendIgnoreInput(c, 1);
  EXPECT_EQ(previous, 1);
  SuspendIgnoreInput(c, previous);
  EXPECT_EQ(lastArg, FALSE) << "input stays unblocked";
  EXPECT_EQ(calls, 4);
}

TEST(HostServices, FinalRunError) {
  BDS c{};
  // In these rows 1213, 2214 and 3215 give way to the inner error number, 9013 and 9016 to the
  // last one; 9000 and 3001 stand although an inner number is set.
  struct { uint32_t run, inner, last, expect; } cases[] = {
      {9000, 5, 7, 9000}, {1213, 1234, 7, 1234}, {2214, 55, 7, 55}, {3215, 66, 7, 66},
      {9013, 77, 7, 77},  {9016, 88, 7, 88},     {3001, 5, 3001, 3001}, {0, 0, 0, 0}};
  for (auto k : cases) {
    c.RunError = k.run, c.InnerErrorNumber = k.inner, c.LastErrorNumber = k.last;
    EXPECT_EQ(FinalRunError(&c), k.expect) << k.run;
  }
}

TEST(HostServices, FrameKeepsTheScriptsErrorNumber) {
  TestContext t;
  t.ctx()->ErrorNumber = 1234;
  UnlockContext(t.handle());
  EXPECT_EQ(DLLServices(t.handle(), 58, nullptr, nullptr, 0, 0), 0);
  EXPECT_EQ(DLLServices(t.handle(), 5, nullptr, nullptr, 0, 0), 0);
  LockContext(t.handle());
  EXPECT_EQ(t.ctx()->ErrorNumber, 1234);
}

}  // namespace

namespace {

// Request 3 sets the hook flags whole, request 60 sets or clears some; both answer the flags before.
TEST(HostServices, HookFlagRequestsAnswerThePreviousFlags) {
  TestContext t;
  UnlockContext(t.handle());
  struct Case {
    uint16_t request;
    int64_t bits;
    uint64_t set;
    int64_t before;
    uint32_t after;
  } cases[] = {{3, 32, 0, 0, 32}, {60, 4, 1, 32, 36}, {60, 32, 0, 36, 4}, {3, 0, 0, 4, 0}};
  for (const Case &c : cases) {
    EXPECT_EQ(DLLServices(t.handle(), c.request, nullptr, nullptr, c.bits, c.set), c.before) << c.request;
    BDS *ctx = LockContext(t.handle());
    EXPECT_EQ(ctx->HostHooks, c.after) << c.request << " " << c.bits;
    UnlockContext(t.handle());
  }
  LockContext(t.handle());
}

TEST(HostServices, WindowPositionIsStoredUnderTheHostsSettings) {
  TestContext t;
  HWND w = CreateWindowExA(0, "STATIC", "placed", WS_POPUP, 64, 32, 320, 256, nullptr, nullptr, nullptr, nullptr);
  UnlockContext(t.handle());
  char name[] = "MainWindow";
  EXPECT_EQ(DLLServices(t.handle(), 17, name, nullptr, int64_t(reinterpret_cast<intptr_t>(w)), 0), 1);
  LockContext(t.handle());
  char text[64];
  ASSERT_TRUE(ReadSettingStringA("Test", "MainWindow", "", text, sizeof text, "QORTEST.INI", 0));
  int sw = GetSystemMetrics(SM_CXSCREEN), sh = GetSystemMetrics(SM_CYSCREEN);
  char expect[64];
  // Edges, not sizes, in thousandths of the screen: right is 64 + 320 = 384 and bottom 32 + 256 =
  // 288. On a 1920 by 1080 screen MulDiv, which rounds to nearest, gives 33,30,200,267.
  snprintf(expect, sizeof expect, "%d,%d,%d,%d", MulDiv(64, 1000, sw), MulDiv(32, 1000, sh), MulDiv(384, 1000, sw),
           MulDiv(288, 1000, sh));
  EXPECT_STREQ(text, expect);
  DestroyWindow(w);
}

}  // namespace
