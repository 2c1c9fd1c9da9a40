// ML-DSA number-theoretic transform over Z_8380417 (FIPS 204, section 7.5).
#include <array>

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

// kZetas[m] = 1753^BitRev8(m) in Montgomery form; 1753 is the primitive
// 512th root of unity of FIPS 204 (Appendix B lists the plain values).
constexpr std::array<std::int32_t, 256> kZetas = [] {
  std::array<std::int32_t, 256> z{};
  for (int m = 0; m < 256; ++m) z[m] = montgomery_form(pow_mod(1753, bitrev8(m)));
  return z;
}();
static_assert(pow_mod(1753, 256) == kQ - 1);  // 1753 has order 512

}  // namespace

// FIPS 204, Algorithm 41 (NTT).
void ntt(Poly& w) {
  int m = 0;
  for (int len = 128; len >= 1; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int64_t z = kZetas[++m];
      for (int j = start; j < start + len; ++j) {
        const std::int32_t t = montgomery_reduce(z * w.c[j + len]);
        w.c[j + len] = w.c[j] - t;
        w.c[j] = w.c[j] + t;
      }
    }
  }
}

// FIPS 204, Algorithm 42 (NTT^-1).
void ntt_inverse(Poly& w) {
  int m = 256;
  for (int len = 1; len < kN; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int64_t z = -kZetas[--m];
      for (int j = start; j < start + len; ++j) {
        const std::int32_t t = w.c[j];
        w.c[j] = t + w.c[j + len];
        w.c[j + len] = montgomery_reduce(z * (t - w.c[j + len]));
      }
    }
  }
  for (auto& x : w.c) x = montgomery_reduce(static_cast<std::int64_t>(kInvScale) * x);
}

// FIPS 204, Algorithm 45 (MultiplyNTT).
void multiply_ntt(Poly& r, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; ++i)
    r.c[i] = montgomery_reduce(static_cast<std::int64_t>(a.c[i]) * b.c[i]);
}

void multiply_ntt_add(Poly& r, const Poly& a, const Poly& b) {
  for (int i = 0; i < kN; ++i)
    r.c[i] += montgomery_reduce(static_cast<std::int64_t>(a.c[i]) * b.c[i]);
}

void add(Poly& r, const Poly& a) {
  for (int i = 0; i < kN; ++i) r.c[i] += a.c[i];
}

void sub(Poly& r, const Poly& a) {
  for (int i = 0; i < kN; ++i) r.c[i] -= a.c[i];
}

void reduce(Poly& a) {
  for (auto& x : a.c) x = reduce32(x);
}

void caddq(Poly& a) {
  for (auto& x : a.c) x = caddq(x);
}

void shift_left_d(Poly& a) {
  for (auto& x : a.c) x *= (1 << kD);
}

void center(Poly& a) {
  for (auto& x : a.c) {
    const std::int32_t f = freeze(x);
    x = f - ((((kQ - 1) / 2) - f) >> 31 & kQ);
  }
}

}  // namespace pelk::pq::mldsa
