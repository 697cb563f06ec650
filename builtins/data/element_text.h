// The text of an array element or map value in one character form, converted on a copy when the
// value does not hold that form.
#pragma once
#include "builtins/data/strings_text.h"

// An element's text in the form of T. An element without that form is converted on a copy, which
// owns only what the conversion made (and a VARIANT element's own copy of the VARIANT).
template <class T>
class ElementText {
 public:
  using Ch = typename T::Ch;
  ElementText(BDS *ctx, const StoredValue &element) : ctx_(ctx) {
    if (element.type & T::Flag) {
      text_ = OrEmpty<T>(Form(element));
      return;
    }
    InitTemp(&copy_);
    if (element.type & TF_VARIANT) {
      CopyValue(ctx, &element, &copy_, 0xFFFFFFFF, CELL_ELEMENT | CELL_TEMP << 4 | 0x200 | 0x400);
    } else {
      MoveStored(&copy_, &element);
      lent_ = LentForms(element.type);
    }
    converted_ = true;
    if (sizeof(Ch) == 1 ? ConvertToAnsi(ctx, &copy_) : ConvertToUnicode(ctx, &copy_))
      text_ = OrEmpty<T>(Form(copy_));
  }
  ~ElementText() {
    if (converted_) ReleaseLentCell(ctx_, &copy_, lent_);
  }
  ElementText(const ElementText &) = delete;
  ElementText &operator=(const ElementText &) = delete;
  // Null when the conversion failed.
  const Ch *text() const { return text_; }

 private:
  template <class Cell>
  const Ch *Form(const Cell &v) const {
    if constexpr (sizeof(Ch) == 1) return HeapText(ctx_, v.ansi);
    else return HeapTextW(ctx_, v.wide);
  }
  BDS *ctx_;
  resultants copy_;
  uint32_t lent_ = 0;
  bool converted_ = false;
  const Ch *text_ = nullptr;
};
