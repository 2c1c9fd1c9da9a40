// ML-DSA rounding and hints with AVX2 (FIPS 204, section 7.4), eight
// coefficients per vector, with the same results as the portable code (the
// field test compares them on every element of Z_q).
//
// Built with -mavx2: no inline function of a shared header is called here
// (see keccak_avx2.cc).
#include <immintrin.h>

#include "pq/mldsa_kernels.h"

namespace pelk::pq::mldsa {
namespace {

using V = __m256i;

inline V load(const std::int32_t* p) {
  return _mm256_load_si256(reinterpret_cast<const V*>(p));
}
inline void store(std::int32_t* p, V v) {
  _mm256_store_si256(reinterpret_cast<V*>(p), v);
}
inline V splat(std::int32_t x) {
  return _mm256_set1_epi32(x);
}

constexpr std::int32_t kM = (kQ - 1) / (2 * kGamma2);  // 16 high-bits values
static_assert(2 * kGamma2 == 512 * 1023 && kM == 16);

// decompose_lanes: Decompose (Algorithm 36) for r in [0, q), as the
// portable decompose<gamma2>: h = ceil((r - gamma2) / (2 gamma2)) =
// floor((r + gamma2 - 1) / (512 * 1023)). The division by 512 is a shift;
// by 1023 a product by 65601 = ceil(2^26 / 1023) and a shift by 26, exact
// since the dividend stays below 16880 and 16880 * (65601 * 1023 - 2^26)
// is below 2^26. h = 16 wraps to 0 with one taken from r0.
inline void decompose_lanes(V r, V& r1, V& r0) {
  const V x = _mm256_srli_epi32(_mm256_add_epi32(r, splat(kGamma2 - 1)), 9);
  const V h = _mm256_srli_epi32(_mm256_mullo_epi32(x, splat(65601)), 26);
  // r - h * 2 gamma2, 2 gamma2 = 2^19 - 2^9.
  const V low =
      _mm256_sub_epi32(r, _mm256_sub_epi32(_mm256_slli_epi32(h, 19), _mm256_slli_epi32(h, 9)));
  const V wrap = _mm256_cmpeq_epi32(h, splat(kM));  // all ones where h = 16
  r1 = _mm256_andnot_si256(wrap, h);
  r0 = _mm256_add_epi32(low, wrap);
}

inline V times_q(V t) {
  return _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(t, 23), _mm256_slli_epi32(t, 13)), t);
}

}  // namespace

// FIPS 204, Algorithm 35 (Power2Round).
void avx2::power2round(Poly& t1, Poly& t0, const Poly& t) {
  for (int j = 0; j < 32; ++j) {
    const V r = load(t.c + 8 * j);
    const V r1 = _mm256_srai_epi32(_mm256_add_epi32(r, splat((1 << (kD - 1)) - 1)), kD);
    store(t1.c + 8 * j, r1);
    store(t0.c + 8 * j, _mm256_sub_epi32(r, _mm256_slli_epi32(r1, kD)));
  }
}

// FIPS 204, Algorithms 37 (HighBits) and 38 (LowBits) together.
void avx2::decompose(Poly& r1, Poly& r0, const Poly& r) {
  for (int j = 0; j < 32; ++j) {
    V high, low;
    decompose_lanes(load(r.c + 8 * j), high, low);
    store(r1.c + 8 * j, high);
    store(r0.c + 8 * j, low);
  }
}

// FIPS 204, Algorithm 39 (MakeHint) with HighBits(r) already known; the
// ones are counted by subtracting the all-ones comparison masks.
int avx2::make_hint(Poly& h, const Poly& r1, const Poly& x) {
  V count = _mm256_setzero_si256();
  for (int j = 0; j < 32; ++j) {
    V x1, low;
    decompose_lanes(load(x.c + 8 * j), x1, low);
    const V differ = _mm256_xor_si256(_mm256_cmpeq_epi32(x1, load(r1.c + 8 * j)), splat(-1));
    store(h.c + 8 * j, _mm256_and_si256(differ, splat(1)));
    count = _mm256_sub_epi32(count, differ);
  }
  __m128i sum = _mm_add_epi32(_mm256_castsi256_si128(count), _mm256_extracti128_si256(count, 1));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
  sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
  return _mm_cvtsi128_si32(sum);
}

// FIPS 204, Algorithm 40 (UseHint): with the hint set, r1 moves one step
// (up when r0 > 0, down otherwise), modulo 16.
void avx2::use_hint_vartime(Poly& w1, const Poly& h, const Poly& r) {
  for (int j = 0; j < 32; ++j) {
    V high, low;
    decompose_lanes(load(r.c + 8 * j), high, low);
    const V up = _mm256_cmpgt_epi32(low, _mm256_setzero_si256());               // -1 where r0 > 0
    const V direction = _mm256_sub_epi32(splat(-1), _mm256_add_epi32(up, up));  // +1 or -1
    const V step = _mm256_sign_epi32(direction, load(h.c + 8 * j));             // 0 without hint
    store(w1.c + 8 * j, _mm256_and_si256(_mm256_add_epi32(high, step), splat(kM - 1)));
  }
}

// The infinity-norm test: freeze, centre, absolute value, compare.
bool avx2::norm_at_least(const Poly& a, std::int32_t bound) {
  const V q = splat(kQ), half = splat((kQ - 1) / 2), limit = splat(bound - 1);
  V over = _mm256_setzero_si256();
  for (int j = 0; j < 32; ++j) {
    V c = load(a.c + 8 * j);
    c = _mm256_sub_epi32(c, times_q(_mm256_srai_epi32(_mm256_add_epi32(c, splat(1 << 22)), 23)));
    c = _mm256_add_epi32(c, _mm256_and_si256(_mm256_srai_epi32(c, 31), q));  // [0, q)
    c = _mm256_sub_epi32(c, _mm256_and_si256(_mm256_cmpgt_epi32(c, half), q));
    over = _mm256_or_si256(over, _mm256_cmpgt_epi32(_mm256_abs_epi32(c), limit));
  }
  return !_mm256_testz_si256(over, over);
}

}  // namespace pelk::pq::mldsa
