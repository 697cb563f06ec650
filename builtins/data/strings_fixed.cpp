// Fixed-width strings: cut or pad on the right or on the left, counting characters or bytes.
#include "builtins/data/strings.h"
#include "engine/error_numbers.h"
#include "builtins/data/strings_text.h"

namespace {

// Bytes: the width counts bytes, and a double-byte character that does not fit whole at a cut
// is left out. Left: keep the end of base and pad on the left.
template <class T, bool Bytes, bool Left>
void FixWidth(BDS *ctx, resultants *result, resultants *args) {
  using Ch = typename T::Ch;
  using W = Width<T, Bytes>;
  const Ch *base = ArgText<T>(ctx, args, 1), *pad = ArgText<T>(ctx, args, 2);
  if (!*pad) pad = T::Blank();
  int64_t width = args[3].i;
  // The Unicode byte workers take two bytes per unit.
  constexpr bool unitPairs = Bytes && sizeof(Ch) == 2;
  if (width < 0 || (unitPairs && (width & 1))) {
    ctx->ErrorNumber = ERR_FIX_LENGTH;
    return;
  }
  if (unitPairs) width /= 2;
  int64_t have = W::Total(ctx, base);
  if (have >= width) {
    if (Left) {
      const Ch *tail = W::Tail(base, have, width);
      SetResultText(ctx, result, tail, T::Units(tail));
    } else {
      SetResultText(ctx, result, base, W::Prefix(base, width));
    }
    return;
  }
  BuildResultText<Ch>(ctx, result, [&](auto &sink) {
    if (!Left) sink.Put(base, T::Units(base));
    PutRepeated<T, Bytes>(ctx, sink, pad, width - have);
    if (Left) sink.Put(base, T::Units(base));
  });
}

}  // namespace

void StrFixA(BDS *ctx, resultants *result, resultants *args) { FixWidth<AnsiText, false, false>(ctx, result, args); }
void StrFixW(BDS *ctx, resultants *result, resultants *args) { FixWidth<WideText, false, false>(ctx, result, args); }
void StrFixLeftA(BDS *ctx, resultants *result, resultants *args) { FixWidth<AnsiText, false, true>(ctx, result, args); }
void StrFixLeftW(BDS *ctx, resultants *result, resultants *args) { FixWidth<WideText, false, true>(ctx, result, args); }
void StrFixBytesA(BDS *ctx, resultants *result, resultants *args) { FixWidth<AnsiText, true, false>(ctx, result, args); }
void StrFixBytesW(BDS *ctx, resultants *result, resultants *args) { FixWidth<WideText, true, false>(ctx, result, args); }
void StrFixBytesLA(BDS *ctx, resultants *result, resultants *args) { FixWidth<AnsiText, true, true>(ctx, result, args); }
void StrFixBytesLW(BDS *ctx, resultants *result, resultants *args) { FixWidth<WideText, true, true>(ctx, result, args); }
