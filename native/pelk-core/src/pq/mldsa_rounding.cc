// ML-DSA rounding and hints (FIPS 204, section 7.4). Decompose divides by
// 2 gamma2 with a multiply and shift, and settles its one special case with
// a mask, since signing applies it to secret-dependent values.
#include "pq/cpu.h"
#include "pq/mldsa_kernels.h"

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

// FIPS 204, Algorithm 35 (Power2Round) on every coefficient.
void portable::power2round(Poly& t1, Poly& t0, const Poly& t) {
  for (int i = 0; i < kN; ++i) mldsa::power2round(t.c[i], t1.c[i], t0.c[i]);
}

// FIPS 204, Algorithms 37 (HighBits) and 38 (LowBits) together.
void portable::decompose(Poly& r1, Poly& r0, const Poly& r) {
  for (int i = 0; i < kN; ++i) mldsa::decompose<kGamma2>(r.c[i], r1.c[i], r0.c[i]);
}

// FIPS 204, Algorithm 39 (MakeHint) with HighBits(r) already known.
int portable::make_hint(Poly& h, const Poly& r1, const Poly& x) {
  int ones = 0;
  for (int i = 0; i < kN; ++i) {
    std::int32_t x1, low;
    mldsa::decompose<kGamma2>(x.c[i], x1, low);
    h.c[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(-(x1 ^ r1.c[i])) >> 31);
    ones += h.c[i];
  }
  return ones;
}

void portable::use_hint_vartime(Poly& w1, const Poly& h, const Poly& r) {
  for (int i = 0; i < kN; ++i) w1.c[i] = mldsa::use_hint_vartime<kGamma2>(h.c[i], r.c[i]);
}

bool portable::norm_at_least(const Poly& a, std::int32_t bound) {
  std::uint32_t over = 0;
  for (const std::int32_t x : a.c) {
    std::int32_t c = mldsa::freeze(x);
    c -= (((kQ - 1) / 2) - c) >> 31 & kQ;  // centred
    const std::int32_t sign = c >> 31;
    const std::int32_t mag = (c ^ sign) - sign;
    over |= static_cast<std::uint32_t>(bound - 1 - mag) >> 31;  // mag >= bound
  }
  return over != 0;
}

void power2round(Poly& t1, Poly& t0, const Poly& t) {
  PELK_PQ_DISPATCH(power2round(t1, t0, t));
  portable::power2round(t1, t0, t);
}

void decompose(Poly& r1, Poly& r0, const Poly& r) {
  PELK_PQ_DISPATCH(decompose(r1, r0, r));
  portable::decompose(r1, r0, r);
}

int make_hint(Poly& h, const Poly& r1, const Poly& x) {
  PELK_PQ_DISPATCH(make_hint(h, r1, x));
  return portable::make_hint(h, r1, x);
}

void use_hint_vartime(Poly& w1, const Poly& h, const Poly& r) {
  PELK_PQ_DISPATCH(use_hint_vartime(w1, h, r));
  portable::use_hint_vartime(w1, h, r);
}

bool norm_at_least(const Poly& a, std::int32_t bound) {
  PELK_PQ_DISPATCH(norm_at_least(a, bound));
  return portable::norm_at_least(a, bound);
}

}  // namespace pelk::pq::mldsa
