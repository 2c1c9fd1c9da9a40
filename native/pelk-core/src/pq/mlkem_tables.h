// The ML-KEM twiddle factors, computed at compile time. Internal linkage on
// purpose: the portable and the AVX2 files both include this.
#pragma once

#include <cstdint>

#include "pq/mlkem_internal.h"

namespace pelk::pq::mlkem {
namespace {

constexpr std::int16_t kMont2 = 1353;     // 2^32 mod q: to_montgomery's factor
constexpr std::int16_t kInvScale = 1441;  // 2^32 / 128 mod q: NTT^-1's final factor

constexpr int bitrev7(int i) {
  int r = 0;
  for (int b = 0; b < 7; ++b) r |= ((i >> b) & 1) << (6 - b);
  return r;
}

constexpr std::int64_t pow_mod(std::int64_t base, int e) {
  std::int64_t r = 1;
  for (int k = 0; k < e; ++k) r = r * base % kQ;
  return r;
}

// x * 2^16 mod q as the representative in [-(q-1)/2, (q-1)/2].
constexpr std::int16_t montgomery_form(std::int64_t x) {
  std::int64_t v = x * 65536 % kQ;
  if (v > kQ / 2) v -= kQ;
  return static_cast<std::int16_t>(v);
}

// Table: a plain array, so that reading it at run time calls no function
// (the AVX2 files may call none from a shared header).
struct Table {
  std::int16_t v[128];
};

// kZetas[i] = 17^BitRev7(i) (17 is the primitive 256th root of unity), in
// Montgomery form; kGammas[i] = 17^(2 BitRev7(i) + 1), the moduli of the 128
// degree-1 factors that BaseCaseMultiply reduces by.
constexpr Table kZetas = [] {
  Table z{};
  for (int i = 0; i < 128; ++i) z.v[i] = montgomery_form(pow_mod(17, bitrev7(i)));
  return z;
}();
constexpr Table kGammas = [] {
  Table g{};
  for (int i = 0; i < 128; ++i) g.v[i] = montgomery_form(pow_mod(17, 2 * bitrev7(i) + 1));
  return g;
}();
static_assert(kZetas.v[1] == montgomery_form(1729));  // 17^64 = 1729: the first NTT layer

// times_qinv: x * q^-1 mod 2^16 as a signed word, the second factor a
// vector Montgomery product by the constant x needs.
constexpr std::int16_t times_qinv(std::int16_t x) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(
      static_cast<std::uint32_t>(static_cast<std::uint16_t>(x)) * kQInv));
}

}  // namespace
}  // namespace pelk::pq::mlkem
