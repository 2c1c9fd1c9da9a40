// The ML-DSA twiddle factors, computed at compile time. Internal linkage on
// purpose: the portable and the AVX2 files both include this.
#pragma once

#include <cstdint>

#include "pq/mldsa_internal.h"

namespace pelk::pq::mldsa {
namespace {

constexpr std::int32_t kInvScale = 41978;  // 2^64 / 256 mod q: NTT^-1's final factor

constexpr int bitrev8(int i) {
  int r = 0;
  for (int b = 0; b < 8; ++b) r |= ((i >> b) & 1) << (7 - b);
  return r;
}

constexpr std::int64_t pow_mod(std::int64_t base, int e) {
  std::int64_t r = 1;
  for (int k = 0; k < e; ++k) r = r * base % kQ;
  return r;
}

// x * 2^32 mod q as the representative in [-(q-1)/2, (q-1)/2].
constexpr std::int32_t montgomery_form(std::int64_t x) {
  std::int64_t v = (x << 32) % kQ;
  if (v > kQ / 2) v -= kQ;
  return static_cast<std::int32_t>(v);
}

// Table: a plain array, so that reading it at run time calls no function
// (the AVX2 files may call none from a shared header).
struct Table {
  std::int32_t v[256];
};

// kZetas[m] = 1753^BitRev8(m) in Montgomery form; 1753 is the primitive
// 512th root of unity of FIPS 204 (Appendix B lists the plain values).
constexpr Table kZetas = [] {
  Table z{};
  for (int m = 0; m < 256; ++m) z.v[m] = montgomery_form(pow_mod(1753, bitrev8(m)));
  return z;
}();
static_assert(pow_mod(1753, 256) == kQ - 1);  // 1753 has order 512

}  // namespace
}  // namespace pelk::pq::mldsa
