// Argument and result cells for calling the string builtins directly, in both character forms.
#pragma once
#include <gtest/gtest.h>
#include "builtins/data/strings.h"
#include "builtins/data/strings_text.h"
#include "tests/unit/test_support.h"
#include <cstring>
#include <string>

class StringCells : public ::testing::Test {
 protected:
  void SetUp() override {
    c = t.ctx();
    c->ErrorNumber = 0;
    c->CodePage = 0;
    memset(args, 0, sizeof args);
    Reset();
  }
  void TearDown() override { SetAnsiStepCodePage(CP_ACP); }

  // The result cell as a dispatcher hands it over: the integer 0.
  resultants *Reset() {
    InitValue(c, &result, CELL_TEMP, 0);
    c->ErrorNumber = 0;
    return &result;
  }

  // A heap text in the form of T from ASCII (ANSI bytes taken as they are).
  template <class Ch>
  const Ch *Heap(const std::string &text) {
    uint64_t off = VMalloc(c, (text.size() + 1) * sizeof(Ch));
    Ch *p = reinterpret_cast<Ch *>(c->HeapBase + off);
    for (size_t k = 0; k <= text.size(); ++k) p[k] = Ch(static_cast<unsigned char>(text.c_str()[k]));
    return p;
  }
  const wchar_t *HeapW(const std::wstring &text) {
    uint64_t off = VMalloc(c, (text.size() + 1) * sizeof(wchar_t));
    wchar_t *p = reinterpret_cast<wchar_t *>(c->HeapBase + off);
    wmemcpy(p, text.c_str(), text.size() + 1);
    return p;
  }

  // Argument cell k holds the text in T's form, or an integer.
  template <class T>
  void Text(int k, const std::string &text) {
    const auto *p = Heap<typename T::Ch>(text);
    uint64_t off = uint64_t(reinterpret_cast<const uint8_t *>(p) - c->HeapBase);
    InitValue(c, &args[k], CELL_TEMP, 0);
    args[k].type = T::Flag;
    (sizeof(typename T::Ch) == 1 ? args[k].ansi : args[k].wide) = off;
  }
  void Int(int k, int32_t value) { InitValue(c, &args[k], CELL_TEMP, value); }

  // The result text, ASCII-narrowed from UTF-16; checks that it has the form of T.
  template <class T>
  std::string Out() {
    if (result.type != T::Flag) return "<type " + std::to_string(result.type) + ">";
    const auto *p = T::Arg(c, result);
    std::string s;
    for (; p && *p; ++p) s += char(*p);
    return s;
  }
  std::wstring OutW() {
    if (result.type != TF_WIDE) return L"<not unicode>";
    return HeapTextW(c, result.wide);
  }
  std::string OutA() {
    if (result.type != TF_ANSI) return "<not ansi>";
    return HeapText(c, result.ansi);
  }

  TestContext t;
  BDS *c = nullptr;
  resultants args[8];
  resultants result;
};

// A name for the form in failure messages.
template <class T>
const char *FormName() {
  return sizeof(typename T::Ch) == 1 ? "ANSI" : "Unicode";
}
