// ML-KEM number-theoretic transform over Z_3329 (FIPS 203, section 4.3).
#include <array>

#include "pq/mlkem_internal.h"

namespace pelk::pq::mlkem {
namespace {

constexpr std::int32_t kQInv = 62209;      // q^-1 mod 2^16
constexpr std::int16_t kMont2 = 1353;      // 2^32 mod q: to_montgomery's factor
constexpr std::int16_t kInvScale = 1441;   // 2^32 / 128 mod q: NTT^-1's final factor
constexpr std::int32_t kBarrettV = 20159;  // round(2^26 / q)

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

// kZetas[i] = 17^BitRev7(i) (17 is the primitive 256th root of unity), in
// Montgomery form; kGammas[i] = 17^(2 BitRev7(i) + 1), the moduli of the 128
// degree-1 factors that BaseCaseMultiply reduces by.
constexpr std::array<std::int16_t, 128> kZetas = [] {
  std::array<std::int16_t, 128> z{};
  for (int i = 0; i < 128; ++i) z[i] = montgomery_form(pow_mod(17, bitrev7(i)));
  return z;
}();
constexpr std::array<std::int16_t, 128> kGammas = [] {
  std::array<std::int16_t, 128> g{};
  for (int i = 0; i < 128; ++i) g[i] = montgomery_form(pow_mod(17, 2 * bitrev7(i) + 1));
  return g;
}();
static_assert(kZetas[1] == montgomery_form(1729));  // 17^64 = 1729: the first NTT layer

inline std::int16_t fqmul(std::int16_t a, std::int16_t b) {
  return montgomery_reduce(static_cast<std::int32_t>(a) * b);
}

}  // namespace

std::int16_t montgomery_reduce(std::int32_t a) {
  // t = a * q^-1 mod 2^16, so that a - t * q is divisible by 2^16.
  const auto t = static_cast<std::int16_t>(static_cast<std::uint16_t>(
      static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(kQInv)));
  return static_cast<std::int16_t>((a - static_cast<std::int32_t>(t) * kQ) >> 16);
}

std::int16_t barrett_reduce(std::int16_t a) {
  const std::int32_t t = (kBarrettV * a + (1 << 25)) >> 26;
  return static_cast<std::int16_t>(a - t * kQ);
}

// FIPS 203, Algorithm 9 (NTT).
void ntt(Poly& f) {
  int i = 1;
  for (int len = 128; len >= 2; len /= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int16_t zeta = kZetas[i++];
      for (int j = start; j < start + len; ++j) {
        const std::int16_t t = fqmul(zeta, f.c[j + len]);
        f.c[j + len] = static_cast<std::int16_t>(f.c[j] - t);
        f.c[j] = static_cast<std::int16_t>(f.c[j] + t);
      }
    }
  }
  reduce(f);
}

// FIPS 203, Algorithm 10 (NTT^-1).
void ntt_inverse(Poly& f) {
  int i = 127;
  for (int len = 2; len <= 128; len *= 2) {
    for (int start = 0; start < kN; start += 2 * len) {
      const std::int16_t zeta = kZetas[i--];
      for (int j = start; j < start + len; ++j) {
        const std::int16_t t = f.c[j];
        f.c[j] = barrett_reduce(static_cast<std::int16_t>(t + f.c[j + len]));
        f.c[j + len] = fqmul(zeta, static_cast<std::int16_t>(f.c[j + len] - t));
      }
    }
  }
  for (auto& x : f.c) x = fqmul(x, kInvScale);
}

// FIPS 203, Algorithm 11 (MultiplyNTTs) with Algorithm 12 (BaseCaseMultiply).
void multiply_ntts_add(Poly& acc, const Poly& a, const Poly& b) {
  for (int i = 0; i < 128; ++i) {
    const std::int16_t a0 = a.c[2 * i], a1 = a.c[2 * i + 1];
    const std::int16_t b0 = b.c[2 * i], b1 = b.c[2 * i + 1];
    const std::int16_t c0 =
        static_cast<std::int16_t>(fqmul(fqmul(a1, b1), kGammas[i]) + fqmul(a0, b0));
    const std::int16_t c1 = static_cast<std::int16_t>(fqmul(a0, b1) + fqmul(a1, b0));
    acc.c[2 * i] = static_cast<std::int16_t>(acc.c[2 * i] + c0);
    acc.c[2 * i + 1] = static_cast<std::int16_t>(acc.c[2 * i + 1] + c1);
  }
}

void to_montgomery(Poly& f) {
  for (auto& x : f.c) x = fqmul(x, kMont2);
}

void reduce(Poly& f) {
  for (auto& x : f.c) x = barrett_reduce(x);
}

void canonical(Poly& f) {
  for (auto& x : f.c) {
    const std::int16_t r = barrett_reduce(x);
    x = static_cast<std::int16_t>(r + ((r >> 15) & kQ));
  }
}

void add(Poly& r, const Poly& a) {
  for (int i = 0; i < kN; ++i) r.c[i] = static_cast<std::int16_t>(r.c[i] + a.c[i]);
}

void sub(Poly& r, const Poly& a) {
  for (int i = 0; i < kN; ++i) r.c[i] = static_cast<std::int16_t>(r.c[i] - a.c[i]);
}

}  // namespace pelk::pq::mlkem
