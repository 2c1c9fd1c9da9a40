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

// Factor: a multiplier b for mont_mul, with bq = b * q^-1 mod 2^32, and both
// with their odd lanes copied down (b1, bq1), ready for the odd half.
struct Factor {
  V b, bq, b1, bq1;
};

inline Factor constant_factor(std::int32_t b, std::int32_t bq) {
  const V vb = splat(b), vbq = splat(bq);
  return {vb, vbq, vb, vbq};
}

// mont_mul: montgomery_reduce(a * b) lane by lane. mul_epi32 multiplies the
// even lanes into 64 bits; the odd lanes go the same way once copied down.
// As in montgomery_reduce, the low halves of a b and t q agree, so the
// difference of the high halves is exact.
inline V mont_mul(V a, const Factor& f) {
  const V q = splat(kQ);
  const V a1 = odd_lanes(a);
  const V p0 = _mm256_mul_epi32(a, f.b), p1 = _mm256_mul_epi32(a1, f.b1);
  const V t0 = _mm256_mul_epi32(_mm256_mul_epi32(a, f.bq), q);
  const V t1 = _mm256_mul_epi32(_mm256_mul_epi32(a1, f.bq1), q);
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

inline void butterfly(V& lo, V& hi, const Factor& z) {
  const V t = mont_mul(hi, z);
  hi = _mm256_sub_epi32(lo, t);
  lo = _mm256_add_epi32(lo, t);
}
inline void butterfly_inverse(V& lo, V& hi, const Factor& z) {
  const V t = lo;
  lo = _mm256_add_epi32(t, hi);
  hi = mont_mul(_mm256_sub_epi32(t, hi), z);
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
  alignas(32) std::int32_t z1[16][8];  // odd lanes copied down, as odd_lanes does
  alignas(32) std::int32_t zq1[16][8];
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
    for (int l = 0; l < 8; ++l) {
      t.z1[m][l] = t.z[m][l | 1];
      t.zq1[m][l] = t.zq[m][l | 1];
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

inline Factor lanes(const ZetaLanes& t, int m) {
  return {load(t.z[m]), load(t.zq[m]), load(t.z1[m]), load(t.zq1[m])};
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

// The outer layers' factors, plain and times q^-1, and their negatives for
// the inverse.
struct OuterZetas {
  std::int32_t z[256], zq[256], minus_z[256], minus_zq[256];
};
constexpr OuterZetas kOuter = [] {
  OuterZetas t{};
  for (int i = 0; i < 256; ++i) {
    t.z[i] = kZetas.v[i];
    t.zq[i] = times_qinv(kZetas.v[i]);
    t.minus_z[i] = -kZetas.v[i];
    t.minus_zq[i] = times_qinv(-kZetas.v[i]);
  }
  return t;
}();

// inner_forward / inner_inverse: layers len 4, 2, 1 (and back) on the pair
// of vectors (a, b), the m-th pair of the polynomial.
inline void inner_forward(V& a, V& b, int m) {
  V x, y;
  to_len4(a, b, x, y);
  butterfly(x, y, lanes(kForward4, m));
  to_len2(x, y);
  butterfly(x, y, lanes(kForward2, m));
  to_len1(x, y);
  butterfly(x, y, lanes(kForward1, m));
  from_len1(x, y);
  to_len2(x, y);
  to_len4(x, y, a, b);
}

inline void inner_inverse(V& a, V& b, int m) {
  V x, y;
  to_len4(a, b, x, y);
  to_len2(x, y);
  to_len1(x, y);
  butterfly_inverse(x, y, lanes(kInverse1, m));
  from_len1(x, y);
  butterfly_inverse(x, y, lanes(kInverse2, m));
  to_len2(x, y);
  butterfly_inverse(x, y, lanes(kInverse4, m));
  to_len4(x, y, a, b);
}

inline Factor outer(int index) {
  return constant_factor(kOuter.z[index], kOuter.zq[index]);
}
inline Factor outer_inverse(int index) {
  return constant_factor(kOuter.minus_z[index], kOuter.minus_zq[index]);
}

}  // namespace

// FIPS 204, Algorithm 41 (NTT), in two passes that keep their vectors in
// registers through several layers: layers len 128, 64 and 32 on the eight
// vectors j, j + 4, ..., j + 28 (block b of layer len takes kZetas[128 / len
// + b]), then layers len 16 and 8 and the inner ones on four neighbouring
// vectors.
void avx2::ntt(Poly& w) {
  std::int32_t* c = w.c;
  for (int j = 0; j < 4; ++j) {
    V v0 = load(c + 8 * j), v1 = load(c + 8 * (j + 4)), v2 = load(c + 8 * (j + 8)),
      v3 = load(c + 8 * (j + 12)), v4 = load(c + 8 * (j + 16)), v5 = load(c + 8 * (j + 20)),
      v6 = load(c + 8 * (j + 24)), v7 = load(c + 8 * (j + 28));
    butterfly(v0, v4, outer(1));
    butterfly(v1, v5, outer(1));
    butterfly(v2, v6, outer(1));
    butterfly(v3, v7, outer(1));
    butterfly(v0, v2, outer(2));
    butterfly(v1, v3, outer(2));
    butterfly(v4, v6, outer(3));
    butterfly(v5, v7, outer(3));
    butterfly(v0, v1, outer(4));
    butterfly(v2, v3, outer(5));
    butterfly(v4, v5, outer(6));
    butterfly(v6, v7, outer(7));
    store(c + 8 * j, v0), store(c + 8 * (j + 4), v1), store(c + 8 * (j + 8), v2);
    store(c + 8 * (j + 12), v3), store(c + 8 * (j + 16), v4), store(c + 8 * (j + 20), v5);
    store(c + 8 * (j + 24), v6), store(c + 8 * (j + 28), v7);
  }
  for (int g = 0; g < 8; ++g) {
    std::int32_t* p = c + 32 * g;
    V v0 = load(p), v1 = load(p + 8), v2 = load(p + 16), v3 = load(p + 24);
    butterfly(v0, v2, outer(forward_index(16, g)));
    butterfly(v1, v3, outer(forward_index(16, g)));
    butterfly(v0, v1, outer(forward_index(8, 2 * g)));
    butterfly(v2, v3, outer(forward_index(8, 2 * g + 1)));
    inner_forward(v0, v1, 2 * g);
    inner_forward(v2, v3, 2 * g + 1);
    store(p, v0), store(p + 8, v1), store(p + 16, v2), store(p + 24, v3);
  }
}

// FIPS 204, Algorithm 42 (NTT^-1): the same passes backwards, with minus the
// factors (kZetas[256 / len - 1 - b] for block b), the final factor applied
// as the vectors leave the second pass.
void avx2::ntt_inverse(Poly& w) {
  std::int32_t* c = w.c;
  for (int g = 0; g < 8; ++g) {
    std::int32_t* p = c + 32 * g;
    V v0 = load(p), v1 = load(p + 8), v2 = load(p + 16), v3 = load(p + 24);
    inner_inverse(v0, v1, 2 * g);
    inner_inverse(v2, v3, 2 * g + 1);
    butterfly_inverse(v0, v1, outer_inverse(inverse_index(8, 2 * g)));
    butterfly_inverse(v2, v3, outer_inverse(inverse_index(8, 2 * g + 1)));
    butterfly_inverse(v0, v2, outer_inverse(inverse_index(16, g)));
    butterfly_inverse(v1, v3, outer_inverse(inverse_index(16, g)));
    store(p, v0), store(p + 8, v1), store(p + 16, v2), store(p + 24, v3);
  }
  const Factor scale = constant_factor(kInvScale, times_qinv(kInvScale));
  for (int j = 0; j < 4; ++j) {
    V v0 = load(c + 8 * j), v1 = load(c + 8 * (j + 4)), v2 = load(c + 8 * (j + 8)),
      v3 = load(c + 8 * (j + 12)), v4 = load(c + 8 * (j + 16)), v5 = load(c + 8 * (j + 20)),
      v6 = load(c + 8 * (j + 24)), v7 = load(c + 8 * (j + 28));
    butterfly_inverse(v0, v1, outer_inverse(7));
    butterfly_inverse(v2, v3, outer_inverse(6));
    butterfly_inverse(v4, v5, outer_inverse(5));
    butterfly_inverse(v6, v7, outer_inverse(4));
    butterfly_inverse(v0, v2, outer_inverse(3));
    butterfly_inverse(v1, v3, outer_inverse(3));
    butterfly_inverse(v4, v6, outer_inverse(2));
    butterfly_inverse(v5, v7, outer_inverse(2));
    butterfly_inverse(v0, v4, outer_inverse(1));
    butterfly_inverse(v1, v5, outer_inverse(1));
    butterfly_inverse(v2, v6, outer_inverse(1));
    butterfly_inverse(v3, v7, outer_inverse(1));
    store(c + 8 * j, mont_mul(v0, scale)), store(c + 8 * (j + 4), mont_mul(v1, scale));
    store(c + 8 * (j + 8), mont_mul(v2, scale)), store(c + 8 * (j + 12), mont_mul(v3, scale));
    store(c + 8 * (j + 16), mont_mul(v4, scale)), store(c + 8 * (j + 20), mont_mul(v5, scale));
    store(c + 8 * (j + 24), mont_mul(v6, scale)), store(c + 8 * (j + 28), mont_mul(v7, scale));
  }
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
