// ML-DSA arithmetic with AVX2: the NTT and its inverse (FIPS 204,
// Algorithms 41 and 42), MultiplyNTT and MatrixVectorNTT (Algorithms 45 and
// 48) and the reductions, eight 32-bit coefficients per vector.
//
// The transforms and products do exactly what the portable ones do, so
// they give the same words; MatrixVectorNTT sums the 64-bit products of a
// row before one reduction, which agrees modulo q. The five outer layers
// pair whole vectors; the three inner ones (len 4, 2, 1) work on a pair of
// vectors dealt out as in mlkem_ntt_avx2.cc.
//
// Built with -mavx2: no inline function of a shared header is called here
// (see keccak_avx2.cc).
#include <immintrin.h>

#include "pq/mldsa_kernels.h"
#include "pq/mldsa_tables.h"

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
inline V odd_lanes(V a) {  // lanes 1 3 5 7 copied down to 0 2 4 6
  return _mm256_castps_si256(_mm256_movehdup_ps(_mm256_castsi256_ps(a)));
}

// times_qinv: x * q^-1 mod 2^32 as a signed word.
constexpr std::int32_t times_qinv(std::int32_t x) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(x) * kQInv);
}

// join: the results of the even lanes sit in the high halves of the 64-bit
// words of `even`, those of the odd lanes in the high halves of `odd`.
inline V join(V even, V odd) {
  return _mm256_blend_epi32(odd_lanes(even), odd, 0xAA);
}

// mont_mul: montgomery_reduce(a * b) lane by lane, bq = b * q^-1 mod 2^32.
// mul_epi32 multiplies the even lanes into 64 bits; the odd lanes go the
// same way once copied down. As in montgomery_reduce, the low halves of
// a b and t q agree, so the difference of the high halves is exact.
inline V mont_mul(V a, V b, V bq) {
  const V q = splat(kQ);
  const V a1 = odd_lanes(a), b1 = odd_lanes(b), bq1 = odd_lanes(bq);
  const V p0 = _mm256_mul_epi32(a, b), p1 = _mm256_mul_epi32(a1, b1);
  const V t0 = _mm256_mul_epi32(_mm256_mul_epi32(a, bq), q);
  const V t1 = _mm256_mul_epi32(_mm256_mul_epi32(a1, bq1), q);
  return join(_mm256_sub_epi32(p0, t0), _mm256_sub_epi32(p1, t1));
}

// mont_mul_var: the same with b not known in advance: t = (a b mod 2^32) q^-1.
inline V mont_mul_var(V a, V b) {
  const V q = splat(kQ), qinv = splat(static_cast<std::int32_t>(kQInv));
  const V p0 = _mm256_mul_epi32(a, b), p1 = _mm256_mul_epi32(odd_lanes(a), odd_lanes(b));
  const V t0 = _mm256_mul_epi32(_mm256_mul_epi32(p0, qinv), q);
  const V t1 = _mm256_mul_epi32(_mm256_mul_epi32(p1, qinv), q);
  return join(_mm256_sub_epi32(p0, t0), _mm256_sub_epi32(p1, t1));
}

// q = 2^23 - 2^13 + 1, so t q needs no multiplication.
inline V times_q(V t) {
  return _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(t, 23), _mm256_slli_epi32(t, 13)), t);
}
inline V reduce32_lanes(V a) {
  const V t = _mm256_srai_epi32(_mm256_add_epi32(a, splat(1 << 22)), 23);
  return _mm256_sub_epi32(a, times_q(t));
}
inline V caddq_lanes(V a) {
  return _mm256_add_epi32(a, _mm256_and_si256(_mm256_srai_epi32(a, 31), splat(kQ)));
}

inline void butterfly(V& lo, V& hi, V z, V zq) {
  const V t = mont_mul(hi, z, zq);
  hi = _mm256_sub_epi32(lo, t);
  lo = _mm256_add_epi32(lo, t);
}
inline void butterfly_inverse(V& lo, V& hi, V z, V zq) {
  const V t = lo;
  lo = _mm256_add_epi32(t, hi);
  hi = mont_mul(_mm256_sub_epi32(t, hi), z, zq);
}

// Forward: block b of layer len uses kZetas[128 / len + b]; inverse: minus
// kZetas[256 / len - 1 - b].
constexpr int forward_index(int len, int block) {
  return 128 / len + block;
}
constexpr int inverse_index(int len, int block) {
  return 256 / len - 1 - block;
}

// The inner layers see a pair of vectors (c0..c15) as
//   layer len 4: x = c0-3 | c8-11, y = c4-7 | c12-15;
//   layer len 2: x = c0-1 c4-5 | c8-9 c12-13, y = c2-3 c6-7 | c10-11 c14-15;
//   layer len 1: x = c0 c4 c2 c6 | c8 c12 c10 c14, y = c1 c5 c3 c7 | ... .
struct ZetaLanes {
  alignas(32) std::int32_t z[16][8];
  alignas(32) std::int32_t zq[16][8];
};

template <bool kInverse>
constexpr ZetaLanes inner_zetas(int len) {
  ZetaLanes t{};
  for (int m = 0; m < 16; ++m) {
    for (int l = 0; l < 8; ++l) {
      int local = 0;  // block within the pair
      if (len == 4) local = l / 4;
      if (len == 2) local = l / 2;
      if (len == 1) local = (l / 4) * 4 + (l % 4 == 1 ? 2 : l % 4 == 2 ? 1 : l % 4);
      const int block = (8 / len) * m + local;
      const std::int32_t z =
          kInverse ? -kZetas.v[inverse_index(len, block)] : kZetas.v[forward_index(len, block)];
      t.z[m][l] = z;
      t.zq[m][l] = times_qinv(z);
    }
  }
  return t;
}

constexpr ZetaLanes kForward4 = inner_zetas<false>(4);
constexpr ZetaLanes kForward2 = inner_zetas<false>(2);
constexpr ZetaLanes kForward1 = inner_zetas<false>(1);
constexpr ZetaLanes kInverse4 = inner_zetas<true>(4);
constexpr ZetaLanes kInverse2 = inner_zetas<true>(2);
constexpr ZetaLanes kInverse1 = inner_zetas<true>(1);

inline V lanes(const std::int32_t (&row)[8]) {
  return load(row);
}

inline void to_len4(V a, V b, V& x, V& y) {  // and back
  x = _mm256_permute2x128_si256(a, b, 0x20);
  y = _mm256_permute2x128_si256(a, b, 0x31);
}
inline void to_len2(V& x, V& y) {  // from len 4, and back
  const V lo = _mm256_unpacklo_epi64(x, y);
  y = _mm256_unpackhi_epi64(x, y);
  x = lo;
}
inline void to_len1(V& x, V& y) {
  const V sx = _mm256_shuffle_epi32(x, 0xD8);  // 32-bit words 0 2 1 3
  const V sy = _mm256_shuffle_epi32(y, 0xD8);
  x = _mm256_unpacklo_epi64(sx, sy);
  y = _mm256_unpackhi_epi64(sx, sy);
}
inline void from_len1(V& x, V& y) {
  const V sx = _mm256_unpacklo_epi64(x, y);
  const V sy = _mm256_unpackhi_epi64(x, y);
  x = _mm256_shuffle_epi32(sx, 0xD8);
  y = _mm256_shuffle_epi32(sy, 0xD8);
}

}  // namespace

// FIPS 204, Algorithm 41 (NTT).
void avx2::ntt(Poly& w) {
  std::int32_t* c = w.c;
  for (int dist = 16; dist >= 1; dist /= 2) {  // len = 8 dist coefficients
    for (int start = 0; start < 32; start += 2 * dist) {
      const std::int32_t zeta = kZetas.v[forward_index(8 * dist, start / (2 * dist))];
      const V z = splat(zeta), zq = splat(times_qinv(zeta));
      for (int j = start; j < start + dist; ++j) {
        V lo = load(c + 8 * j), hi = load(c + 8 * (j + dist));
        butterfly(lo, hi, z, zq);
        store(c + 8 * j, lo);
        store(c + 8 * (j + dist), hi);
      }
    }
  }
  for (int m = 0; m < 16; ++m) {
    V x, y;
    to_len4(load(c + 16 * m), load(c + 16 * m + 8), x, y);
    butterfly(x, y, lanes(kForward4.z[m]), lanes(kForward4.zq[m]));
    to_len2(x, y);
    butterfly(x, y, lanes(kForward2.z[m]), lanes(kForward2.zq[m]));
    to_len1(x, y);
    butterfly(x, y, lanes(kForward1.z[m]), lanes(kForward1.zq[m]));
    from_len1(x, y);
    to_len2(x, y);
    V a, b;
    to_len4(x, y, a, b);
    store(c + 16 * m, a);
    store(c + 16 * m + 8, b);
  }
}

// FIPS 204, Algorithm 42 (NTT^-1).
void avx2::ntt_inverse(Poly& w) {
  std::int32_t* c = w.c;
  for (int m = 0; m < 16; ++m) {
    V x, y;
    to_len4(load(c + 16 * m), load(c + 16 * m + 8), x, y);
    to_len2(x, y);
    to_len1(x, y);
    butterfly_inverse(x, y, lanes(kInverse1.z[m]), lanes(kInverse1.zq[m]));
    from_len1(x, y);
    butterfly_inverse(x, y, lanes(kInverse2.z[m]), lanes(kInverse2.zq[m]));
    to_len2(x, y);
    butterfly_inverse(x, y, lanes(kInverse4.z[m]), lanes(kInverse4.zq[m]));
    V a, b;
    to_len4(x, y, a, b);
    store(c + 16 * m, a);
    store(c + 16 * m + 8, b);
  }
  for (int dist = 1; dist <= 16; dist *= 2) {
    for (int start = 0; start < 32; start += 2 * dist) {
      const std::int32_t zeta = -kZetas.v[inverse_index(8 * dist, start / (2 * dist))];
      const V z = splat(zeta), zq = splat(times_qinv(zeta));
      for (int j = start; j < start + dist; ++j) {
        V lo = load(c + 8 * j), hi = load(c + 8 * (j + dist));
        butterfly_inverse(lo, hi, z, zq);
        store(c + 8 * j, lo);
        store(c + 8 * (j + dist), hi);
      }
    }
  }
  const V s = splat(kInvScale), sq = splat(times_qinv(kInvScale));
  for (int j = 0; j < 32; ++j) store(c + 8 * j, mont_mul(load(c + 8 * j), s, sq));
}

// FIPS 204, Algorithm 45 (MultiplyNTT).
void avx2::multiply_ntt(Poly& r, const Poly& a, const Poly& b) {
  for (int j = 0; j < 32; ++j)
    store(r.c + 8 * j, mont_mul_var(load(a.c + 8 * j), load(b.c + 8 * j)));
}

// FIPS 204, Algorithm 48 (MatrixVectorNTT): the five 64-bit products of a
// row, each below 9 q^2, are summed (below q 2^31, as the reduction needs)
// and reduced once, which leaves them below q.
void avx2::matrix_vector(PolyVecK& w, const Matrix& a, const PolyVecL& v_hat) {
  const V q = splat(kQ), qinv = splat(static_cast<std::int32_t>(kQInv));
  for (int i = 0; i < kK; ++i) {
    for (int n = 0; n < 32; ++n) {
      V s0 = _mm256_setzero_si256(), s1 = _mm256_setzero_si256();
      for (int j = 0; j < kL; ++j) {
        const V x = load(a.row[i].v[j].c + 8 * n), y = load(v_hat.v[j].c + 8 * n);
        s0 = _mm256_add_epi64(s0, _mm256_mul_epi32(x, y));
        s1 = _mm256_add_epi64(s1, _mm256_mul_epi32(odd_lanes(x), odd_lanes(y)));
      }
      const V t0 = _mm256_mul_epi32(_mm256_mul_epi32(s0, qinv), q);
      const V t1 = _mm256_mul_epi32(_mm256_mul_epi32(s1, qinv), q);
      store(w.v[i].c + 8 * n, join(_mm256_sub_epi32(s0, t0), _mm256_sub_epi32(s1, t1)));
    }
  }
}

void avx2::reduce(Poly& a) {
  for (int j = 0; j < 32; ++j) store(a.c + 8 * j, reduce32_lanes(load(a.c + 8 * j)));
}

void avx2::caddq(Poly& a) {
  for (int j = 0; j < 32; ++j) store(a.c + 8 * j, caddq_lanes(load(a.c + 8 * j)));
}

void avx2::freeze(Poly& a) {
  for (int j = 0; j < 32; ++j) store(a.c + 8 * j, caddq_lanes(reduce32_lanes(load(a.c + 8 * j))));
}

}  // namespace pelk::pq::mldsa
