// The clipboard builtins through the router, checked against what the clipboard itself holds.
// The clipboard needs the display that ./test provides; these tests take turns with every other
// user of the clipboard.
#include <chrono>
#include <thread>
#include "tests/unit/builtin_call_cells.h"

namespace {

class ClipboardTest : public BuiltinCallTest {
 protected:
  // Replaces the clipboard's contents with one format's data (none for a null block).
  static void SetRaw(UINT format, const void *data, size_t bytes) {
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    if (data) {
      HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes);
      memcpy(GlobalLock(h), data, bytes);
      GlobalUnlock(h);
      SetClipboardData(format, h);
    }
    CloseClipboard();
  }
  static void Clear() { SetRaw(0, nullptr, 0); }
  // The clipboard's first text format and its CF_UNICODETEXT text.
  static UINT FirstTextFormat() {
    OpenClipboard(nullptr);
    UINT found = 0;
    for (UINT f = EnumClipboardFormats(0); f && !found; f = EnumClipboardFormats(f))
      if (f == CF_TEXT || f == CF_OEMTEXT || f == CF_UNICODETEXT) found = f;
    CloseClipboard();
    return found;
  }
  static std::wstring RawWide() {
    OpenClipboard(nullptr);
    std::wstring s;
    if (HGLOBAL h = GetClipboardData(CF_UNICODETEXT)) {
      s = static_cast<const wchar_t *>(GlobalLock(h));
      GlobalUnlock(h);
    }
    CloseClipboard();
    return s;
  }
  void TearDown() override {
    Clear();
    BuiltinCallTest::TearDown();
  }
};

TEST_F(ClipboardTest, PutGetAndAppendAnsiText) {
  Ansi(1, "hello");
  EXPECT_EQ(Call("clipput", 1), 0);
  EXPECT_EQ(result.i, 1);
  EXPECT_EQ(FirstTextFormat(), UINT(CF_TEXT));
  EXPECT_EQ(Call("clipget", 0), 0);
  EXPECT_EQ(ResultText(), "hello");
  Ansi(1, " world");
  EXPECT_EQ(Call("clipappend", 1), 0);
  EXPECT_EQ(result.i, 1);
  EXPECT_EQ(Call("clipget", 0), 0);
  EXPECT_EQ(ResultText(), "hello world");
  EXPECT_EQ(RawWide(), L"hello world") << "the system offers the text as Unicode too";
  struct {
    int32_t format, has;
  } formats[] = {{CF_TEXT, 1}, {CF_UNICODETEXT, 1}, {CF_BITMAP, 0}};
  for (auto f : formats) {
    Int(1, f.format);
    EXPECT_EQ(Call("cliphasformat", 1), 0);
    EXPECT_EQ(result.i, f.has) << f.format;
  }
}

TEST_F(ClipboardTest, UnicodeTextIsStoredAsUnicode) {
  Wide(1, L"\u00e9t\u00e9 \u20ac");
  EXPECT_EQ(Call("clipput", 1), 0);
  EXPECT_EQ(result.i, 1);
  EXPECT_EQ(FirstTextFormat(), UINT(CF_UNICODETEXT));
  Int(1, CF_UNICODETEXT);
  EXPECT_EQ(Call("clipgetex", 1), 0);
  EXPECT_EQ(ResultWide(), L"\u00e9t\u00e9 \u20ac");
  EXPECT_EQ(Call("clipget", 0), 0);
  EXPECT_EQ(ResultWide(), L"\u00e9t\u00e9 \u20ac") << "the first text format is Unicode";
  Wide(1, L"AB");
  Call("clipput", 1);
  Int(1, CF_TEXT);
  EXPECT_EQ(Call("clipgetex", 1), 0);
  EXPECT_EQ(ResultText(), "AB");
}

TEST_F(ClipboardTest, AnsiAppendJoinsUnicodeText) {
  Wide(1, L"AB\u20ac");
  Call("clipput", 1);
  Ansi(1, "cd");
  EXPECT_EQ(Call("clipappend", 1), 0);
  EXPECT_EQ(result.i, 1);
  EXPECT_EQ(FirstTextFormat(), UINT(CF_UNICODETEXT));
  EXPECT_EQ(RawWide(), L"AB\u20accd");
}

TEST_F(ClipboardTest, EmptyClipboard) {
  Clear();
  EXPECT_EQ(Call("clipget", 0), 0);
  EXPECT_EQ(ResultText(), "");
  Int(1, CF_UNICODETEXT);
  EXPECT_EQ(Call("clipgetex", 1), 0);
  EXPECT_EQ(ResultWide(), L"");
  Ansi(1, "first");
  EXPECT_EQ(Call("clipappend", 1), 0) << "an append to nothing is a put";
  EXPECT_EQ(result.i, 1);
  EXPECT_EQ(Call("clipget", 0), 0);
  EXPECT_EQ(ResultText(), "first");
}

TEST_F(ClipboardTest, NoTextAndBadFormat) {
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, 4, 4);
  ReleaseDC(nullptr, screen);
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  SetClipboardData(CF_BITMAP, bitmap);
  CloseClipboard();
  EXPECT_EQ(Call("clipget", 0), 1035);
  Int(1, CF_UNICODETEXT);
  EXPECT_EQ(Call("clipgetex", 1), 1035);
  Ansi(1, "x");
  EXPECT_EQ(Call("clipappend", 1), 1035);
  EXPECT_EQ(result.i, 0);
  Int(1, 2);
  EXPECT_EQ(Call("clipgetex", 1), 1535);
}

// Text left without its terminator by another program ends at its block's end.
TEST_F(ClipboardTest, UnterminatedTextStopsAtTheBlock) {
  SetRaw(CF_TEXT, "abc", 3);
  Int(1, CF_TEXT);
  EXPECT_EQ(Call("clipgetex", 1), 0);
  // Some systems put the terminator into the block's last byte themselves.
  std::string text = ResultText();
  EXPECT_TRUE(text == "abc" || text == "ab") << text;
}

// Another thread holds the clipboard open: the builtin waits and tries again.
TEST_F(ClipboardTest, WaitsWhileTheClipboardIsHeld) {
  HANDLE opened = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread holder([&] {
    OpenClipboard(nullptr);
    SetEvent(opened);
    Sleep(1500);
    CloseClipboard();
  });
  WaitForSingleObject(opened, 5000);
  Ansi(1, "later");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Call("clipput", 1), 0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(result.i, 1);
  EXPECT_GE(seconds, 0.9);
  holder.join();
  EXPECT_EQ(Call("clipget", 0), 0);
  EXPECT_EQ(ResultText(), "later");

  // A script being ended stops waiting at once.
  ResetEvent(opened);
  HANDLE release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::thread keeper([&] {
    OpenClipboard(nullptr);
    SetEvent(opened);
    WaitForSingleObject(release, 20000);
    CloseClipboard();
  });
  WaitForSingleObject(opened, 5000);
  ctx->TerminateFlag = 1;
  EXPECT_EQ(Call("clipget", 0), 1034);
  EXPECT_EQ(result.i, 0);
  Int(1, CF_TEXT);
  EXPECT_EQ(Call("cliphasformat", 1), 1034);
  ctx->TerminateFlag = 0;
  SetEvent(release);
  keeper.join();
  CloseHandle(opened);
  CloseHandle(release);
}

// Once the script's own window is gone the clipboard cannot be opened for it: the builtins fail at
// once instead of waiting for the clipboard (the wait would have taken the posted message).
TEST_F(ClipboardTest, GoneScriptWindowFailsAtOnce) {
  HWND gone = CreateWindowExA(0, "STATIC", "QorClipGoneOwner", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(gone, nullptr);
  DestroyWindow(gone);
  HWND had = ctx->ScriptWindow;
  ctx->ScriptWindow = gone;
  constexpr UINT MARK = WM_APP + 40;
  struct Case {
    const char *builtin;
    int count;
    uint16_t error;
  } cases[] = {{"clipput", 1, 1034}, {"clipappend", 1, 1034}, {"clipget", 0, 1034}, {"cliphasformat", 1, 1034},
               {"binaryclipput", 2, 1559}, {"binaryclipget", 2, 1559}};
  Int(1, 64);
  ASSERT_EQ(Call("binaryalloc", 1), 0);
  const int32_t buffer = result.i;
  for (const Case &c : cases) {
    const std::string_view name = c.builtin;
    const int count = c.count;
    if (name == "cliphasformat") Int(1, CF_TEXT);
    else if (name.substr(0, 6) == "binary") Int(1, buffer), Int(2, CF_TEXT);
    else Ansi(1, "text");
    PostThreadMessageA(GetCurrentThreadId(), MARK, 0, 0);
    EXPECT_EQ(Call(name, count), c.error) << name;
    EXPECT_EQ(result.i, 0) << name;
    MSG m;
    EXPECT_TRUE(PeekMessageA(&m, nullptr, MARK, MARK, PM_REMOVE)) << name << " waited";
  }
  ctx->ScriptWindow = had;
  Int(1, buffer);
  Call("binaryfree", 1);
}

}  // namespace
