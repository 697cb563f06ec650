// The library's edges for C++ exceptions. Standard containers report a failed allocation by
// throwing (std::bad_alloc, std::length_error); no exception may unwind through a C export, a
// Windows callback or the host. These run a body and turn what it throws into the answer the edge
// gives on failure; where a context is at hand, the error is 3096, the string heap's
// out-of-memory error.
#pragma once
#include "engine/error_numbers.h"
#include <cstdint>
#include <exception>

// body()'s answer, or failed when it throws.
template <class R, class Body>
inline R NoThrow(R failed, Body &&body) noexcept {
  try {
    return body();
  } catch (...) {
    return failed;
  }
}

// body()'s answer, or failed with the context's error number set to 3096 when it throws.
template <class Ctx, class R, class Body>
inline R NoThrow(Ctx *ctx, R failed, Body &&body) noexcept {
  try {
    return body();
  } catch (...) {
    if (ctx) ctx->ErrorNumber = ERR_HEAP_FULL;
    return failed;
  }
}
