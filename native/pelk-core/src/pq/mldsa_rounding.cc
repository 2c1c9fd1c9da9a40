// ML-DSA rounding and hints (FIPS 204, section 7.4). Decompose divides by
// 2 gamma2 with a multiply and shift, and settles its one special case with
// a mask, since signing applies it to secret-dependent values.
#include "pq/mldsa_internal.h"

namespace pelk::pq::mldsa {
namespace {

// x < 2^24 divided by 2 gamma2 (about 2^19): multiplying by ceil(2^48 / (2
// gamma2)) and shifting by 48 errs by less than 2^-24, too little to cross
// an integer.
template <std::int32_t Gamma2>
inline std::int32_t divide_by_two_gamma2(std::int32_t x) {
  constexpr std::uint64_t kDiv = ((std::uint64_t{1} << 48) + 2 * Gamma2 - 1) / (2 * Gamma2);
  return static_cast<std::int32_t>((static_cast<std::uint64_t>(x) * kDiv) >> 48);
}

}  // namespace

// FIPS 204, Algorithm 35 (Power2Round).
void power2round(std::int32_t r, std::int32_t& r1, std::int32_t& r0) {
  r1 = (r + (1 << (kD - 1)) - 1) >> kD;
  r0 = r - (r1 << kD);
}

// FIPS 204, Algorithm 36 (Decompose). r1 = ceil((r - gamma2) / (2 gamma2))
// makes r0 = r - r1 * 2 gamma2 fall in (-gamma2, gamma2]; when r1 reaches
// (q-1) / (2 gamma2) the standard wraps it to 0 and takes one from r0.
template <std::int32_t Gamma2>
void decompose(std::int32_t r, std::int32_t& r1, std::int32_t& r0) {
  constexpr std::int32_t kM = (kQ - 1) / (2 * Gamma2);
  std::int32_t h = divide_by_two_gamma2<Gamma2>(r + Gamma2 - 1);
  std::int32_t l = r - h * 2 * Gamma2;
  const std::int32_t wrap =
      static_cast<std::int32_t>((static_cast<std::uint32_t>(h ^ kM) - 1u) >> 31);
  r1 = h - wrap * kM;
  r0 = l - wrap;
}

// FIPS 204, Algorithm 40 (UseHint).
template <std::int32_t Gamma2>
std::int32_t use_hint_vartime(std::int32_t h, std::int32_t r) {
  constexpr std::int32_t kM = (kQ - 1) / (2 * Gamma2);
  std::int32_t r1, r0;
  decompose<Gamma2>(r, r1, r0);
  if (h == 0) return r1;
  return r0 > 0 ? (r1 + 1) % kM : (r1 - 1 + kM) % kM;
}

template void decompose<(kQ - 1) / 32>(std::int32_t, std::int32_t&, std::int32_t&);
template void decompose<(kQ - 1) / 88>(std::int32_t, std::int32_t&, std::int32_t&);
template std::int32_t use_hint_vartime<(kQ - 1) / 32>(std::int32_t, std::int32_t);
template std::int32_t use_hint_vartime<(kQ - 1) / 88>(std::int32_t, std::int32_t);

// FIPS 204, Algorithm 37 (HighBits).
void high_bits(Poly& r1, const Poly& r) {
  std::int32_t low;
  for (int i = 0; i < kN; ++i) decompose<kGamma2>(r.c[i], r1.c[i], low);
}

// FIPS 204, Algorithm 38 (LowBits).
void low_bits(Poly& r0, const Poly& r) {
  std::int32_t high;
  for (int i = 0; i < kN; ++i) decompose<kGamma2>(r.c[i], high, r0.c[i]);
}

// FIPS 204, Algorithm 39 (MakeHint), z and r any representatives.
int make_hint(Poly& h, const Poly& z, const Poly& r) {
  int ones = 0;
  for (int i = 0; i < kN; ++i) {
    std::int32_t a1, b1, low;
    decompose<kGamma2>(freeze(r.c[i]), a1, low);
    decompose<kGamma2>(freeze(r.c[i] + z.c[i]), b1, low);
    h.c[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(-(a1 ^ b1)) >> 31);
    ones += h.c[i];
  }
  return ones;
}

void use_hint_vartime(Poly& w1, const Poly& h, const Poly& r) {
  for (int i = 0; i < kN; ++i) w1.c[i] = use_hint_vartime<kGamma2>(h.c[i], r.c[i]);
}

bool norm_at_least(const Poly& a, std::int32_t bound) {
  std::uint32_t over = 0;
  for (const std::int32_t x : a.c) {
    std::int32_t c = freeze(x);
    c -= (((kQ - 1) / 2) - c) >> 31 & kQ;  // centred
    const std::int32_t sign = c >> 31;
    const std::int32_t mag = (c ^ sign) - sign;
    over |= static_cast<std::uint32_t>(bound - 1 - mag) >> 31;  // mag >= bound
  }
  return over != 0;
}

}  // namespace pelk::pq::mldsa
