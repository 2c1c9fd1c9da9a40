// Constant-time building blocks: comparisons and selections whose timing
// does not depend on the values compared.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pelk/bytes.h"

namespace pelk::crypto {

// value_barrier hides v from the optimiser so that a mask computed from
// secret data is not turned back into a branch.
template <class T>
inline T value_barrier(T v) {
  __asm__("" : "+r"(v));
  return v;
}

// ct_mask_u32: all ones when bit is 1, zero when it is 0.
inline std::uint32_t ct_mask_u32(std::uint32_t bit) {
  return value_barrier(0u - (bit & 1u));
}

// ct_equal: true when a and b (of equal length n) hold the same bytes; every
// byte is examined, there is no early exit. Lengths are public.
inline bool ct_equal(const std::uint8_t* a, const std::uint8_t* b, std::size_t n) {
  std::uint32_t diff = 0;
  for (std::size_t i = 0; i < n; ++i) diff |= static_cast<std::uint32_t>(a[i] ^ b[i]);
  diff = value_barrier(diff);
  return ((diff - 1u) >> 8) & 1u;
}

inline bool ct_equal(ByteView a, ByteView b) {
  return a.size() == b.size() && ct_equal(a.data(), b.data(), a.size());
}

// ct_is_zero: true when all n bytes are zero.
inline bool ct_is_zero(const std::uint8_t* a, std::size_t n) {
  std::uint32_t acc = 0;
  for (std::size_t i = 0; i < n; ++i) acc |= a[i];
  acc = value_barrier(acc);
  return ((acc - 1u) >> 8) & 1u;
}

// ct_select: out[i] = take_b ? b[i] : a[i] for n bytes, branch-free.
inline void ct_select(std::uint8_t* out, const std::uint8_t* a, const std::uint8_t* b,
                      std::size_t n, bool take_b) {
  const std::uint8_t m = static_cast<std::uint8_t>(ct_mask_u32(take_b ? 1u : 0u));
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] ^ (m & (a[i] ^ b[i]));
}

}  // namespace pelk::crypto
