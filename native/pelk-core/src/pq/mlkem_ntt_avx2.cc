// ML-KEM arithmetic with AVX2: the NTT and its inverse (FIPS 203,
// Algorithms 9 and 10), the products of Algorithms 11 and 12, and the
// reductions, sixteen 16-bit coefficients per vector.
//
// The transforms do exactly what the portable ones do, coefficient by
// coefficient, so they give the same words. The four outer layers pair
// whole vectors; the three inner ones (len 8, 4, 2) pair coefficients inside
// a pair of vectors, which are first dealt out so that each butterfly's two
// inputs sit in the same lane of two vectors, then gathered back.
//
// Built with -mavx2: no inline function of a shared header is called here
// (see keccak_avx2.cc).
#include <immintrin.h>

#include "pq/mlkem_kernels.h"
#include "pq/mlkem_tables.h"

namespace pelk::pq::mlkem {
namespace {

using V = __m256i;

inline V load(const std::int16_t* p) {
  return _mm256_load_si256(reinterpret_cast<const V*>(p));
}
inline void store(std::int16_t* p, V v) {
  _mm256_store_si256(reinterpret_cast<V*>(p), v);
}
inline V splat(std::int16_t x) {
  return _mm256_set1_epi16(x);
}

// mont_mul: a * b * 2^-16 mod q in (-q, q), bq = b * q^-1 mod 2^16 lane by
// lane. As montgomery_reduce: the low halves of a * b and t * q agree, so
// the difference of the high halves is the exact quotient.
inline V mont_mul(V a, V b, V bq) {
  const V hi = _mm256_mulhi_epi16(a, b);
  const V t = _mm256_mullo_epi16(a, bq);
  return _mm256_sub_epi16(hi, _mm256_mulhi_epi16(t, splat(kQ)));
}

// barrett: barrett_reduce on every lane. (a * v) >> 16, then a rounding
// shift by 10 (mulhrs by 2^5), is (a * v + 2^25) >> 26.
inline V barrett(V a) {
  V t = _mm256_mulhi_epi16(a, splat(static_cast<std::int16_t>(kBarrettV)));
  t = _mm256_mulhrs_epi16(t, splat(32));
  return _mm256_sub_epi16(a, _mm256_mullo_epi16(t, splat(kQ)));
}

// Cooley-Tukey butterfly of Algorithm 9 and Gentleman-Sande of Algorithm 10.
inline void butterfly(V& lo, V& hi, V z, V zq) {
  const V t = mont_mul(hi, z, zq);
  hi = _mm256_sub_epi16(lo, t);
  lo = _mm256_add_epi16(lo, t);
}
inline void butterfly_inverse(V& lo, V& hi, V z, V zq) {
  const V t = lo;
  lo = barrett(_mm256_add_epi16(t, hi));
  hi = mont_mul(_mm256_sub_epi16(hi, t), z, zq);
}

// The inner layers see a pair of vectors (32 coefficients c0..c31) in three
// arrangements:
//   layer len 8: x = c0-7 | c16-23, y = c8-15 | c24-31 (128-bit halves);
//   layer len 4: x = c0-3 c8-11 | c16-19 c24-27, y = c4-7 c12-15 | ...;
//   layer len 2: x = c0-1 c8-9 c4-5 c12-13 | c16-17 c24-25 c20-21 c28-29,
//                y = c2-3 c10-11 c6-7 c14-15 | ... .
// ZetaLanes gives each lane the twiddle factor of its block in that layout.
struct ZetaLanes {
  alignas(32) std::int16_t z[8][16];
  alignas(32) std::int16_t zq[8][16];
};

// inner_zetas: for the pair m and lane l, the block (of 2 len coefficients)
// that the lane belongs to, counted over the whole polynomial, mapped to a
// twiddle index by index_of.
template <class IndexOf>
constexpr ZetaLanes inner_zetas(int len, IndexOf index_of) {
  ZetaLanes t{};
  for (int m = 0; m < 8; ++m) {
    for (int l = 0; l < 16; ++l) {
      int local = 0;  // block within the pair
      if (len == 8) local = l / 8;
      if (len == 4) local = l / 4;
      if (len == 2)
        local = (l / 8) * 4 + ((l / 2) % 4 == 1 ? 2 : (l / 2) % 4 == 2 ? 1 : (l / 2) % 4);
      const int block = (32 / (2 * len)) * m + local;
      t.z[m][l] = kZetas.v[index_of(len, block)];
      t.zq[m][l] = times_qinv(t.z[m][l]);
    }
  }
  return t;
}

// Forward: block b of layer len uses kZetas[128 / len + b]; inverse: the
// same walk backwards, kZetas[256 / len - 1 - b].
constexpr int forward_index(int len, int block) {
  return 128 / len + block;
}
constexpr int inverse_index(int len, int block) {
  return 256 / len - 1 - block;
}

constexpr ZetaLanes kForward8 = inner_zetas(8, forward_index);
constexpr ZetaLanes kForward4 = inner_zetas(4, forward_index);
constexpr ZetaLanes kForward2 = inner_zetas(2, forward_index);
constexpr ZetaLanes kInverse8 = inner_zetas(8, inverse_index);
constexpr ZetaLanes kInverse4 = inner_zetas(4, inverse_index);
constexpr ZetaLanes kInverse2 = inner_zetas(2, inverse_index);

inline V lanes(const std::int16_t (&row)[16]) {
  return load(row);
}

// Dealing between the arrangements: each step is its own inverse's mirror.
inline void to_len8(V a, V b, V& x, V& y) {
  x = _mm256_permute2x128_si256(a, b, 0x20);
  y = _mm256_permute2x128_si256(a, b, 0x31);
}
inline void to_len4(V& x, V& y) {  // from len 8, and back from len 4 to len 8
  const V lo = _mm256_unpacklo_epi64(x, y);
  y = _mm256_unpackhi_epi64(x, y);
  x = lo;
}
inline void to_len2(V& x, V& y) {
  const V sx = _mm256_shuffle_epi32(x, 0xD8);  // 32-bit words 0 2 1 3
  const V sy = _mm256_shuffle_epi32(y, 0xD8);
  x = _mm256_unpacklo_epi64(sx, sy);
  y = _mm256_unpackhi_epi64(sx, sy);
}
inline void from_len2(V& x, V& y) {
  const V sx = _mm256_unpacklo_epi64(x, y);
  const V sy = _mm256_unpackhi_epi64(x, y);
  x = _mm256_shuffle_epi32(sx, 0xD8);
  y = _mm256_shuffle_epi32(sy, 0xD8);
}

// kBaseCase: per vector v of 8 coefficient pairs, (2^16, gamma_i * 2^16) mod
// q lane by lane, and the same times q^-1: one Montgomery product turns
// (b0, b1) into (b0, b1 gamma_i).
struct BaseCaseLanes {
  alignas(32) std::int16_t g[16][16];
  alignas(32) std::int16_t gq[16][16];
};
constexpr BaseCaseLanes kBaseCase = [] {
  BaseCaseLanes t{};
  for (int v = 0; v < 16; ++v) {
    for (int l = 0; l < 16; ++l) {
      t.g[v][l] = l % 2 == 0 ? montgomery_form(1) : kGammas.v[8 * v + l / 2];
      t.gq[v][l] = times_qinv(t.g[v][l]);
    }
  }
  return t;
}();

}  // namespace

namespace {

// outer: the factor kZetas[index] of an outer layer, with its q^-1 twin.
struct Outer {
  V z, zq;
};
inline Outer outer(int index) {
  return {splat(kZetas.v[index]), splat(times_qinv(kZetas.v[index]))};
}

// The inner layers on the m-th pair of vectors (a, b), and back.
inline void inner_forward(V& a, V& b, int m) {
  V x, y;
  to_len8(a, b, x, y);
  butterfly(x, y, lanes(kForward8.z[m]), lanes(kForward8.zq[m]));
  to_len4(x, y);
  butterfly(x, y, lanes(kForward4.z[m]), lanes(kForward4.zq[m]));
  to_len2(x, y);
  butterfly(x, y, lanes(kForward2.z[m]), lanes(kForward2.zq[m]));
  from_len2(x, y);
  to_len4(x, y);
  to_len8(x, y, a, b);
}

inline void inner_inverse(V& a, V& b, int m) {
  V x, y;
  to_len8(a, b, x, y);
  to_len4(x, y);
  to_len2(x, y);
  butterfly_inverse(x, y, lanes(kInverse2.z[m]), lanes(kInverse2.zq[m]));
  from_len2(x, y);
  butterfly_inverse(x, y, lanes(kInverse4.z[m]), lanes(kInverse4.zq[m]));
  to_len4(x, y);
  butterfly_inverse(x, y, lanes(kInverse8.z[m]), lanes(kInverse8.zq[m]));
  to_len8(x, y, a, b);
}

}  // namespace

// FIPS 203, Algorithm 9 (NTT), in two passes of four vectors kept in
// registers: layers len 128 and 64 on vectors j, j + 4, j + 8, j + 12, then
// layers len 32 and 16 and the inner ones on four neighbouring vectors.
void avx2::ntt(Poly& f) {
  std::int16_t* c = f.c;
  for (int j = 0; j < 4; ++j) {
    V v0 = load(c + 16 * j), v1 = load(c + 16 * (j + 4)), v2 = load(c + 16 * (j + 8)),
      v3 = load(c + 16 * (j + 12));
    const Outer z1 = outer(1), z2 = outer(2), z3 = outer(3);
    butterfly(v0, v2, z1.z, z1.zq);
    butterfly(v1, v3, z1.z, z1.zq);
    butterfly(v0, v1, z2.z, z2.zq);
    butterfly(v2, v3, z3.z, z3.zq);
    store(c + 16 * j, v0), store(c + 16 * (j + 4), v1), store(c + 16 * (j + 8), v2);
    store(c + 16 * (j + 12), v3);
  }
  for (int g = 0; g < 4; ++g) {
    std::int16_t* p = c + 64 * g;
    V v0 = load(p), v1 = load(p + 16), v2 = load(p + 32), v3 = load(p + 48);
    const Outer z32 = outer(forward_index(32, g)), z16a = outer(forward_index(16, 2 * g)),
                z16b = outer(forward_index(16, 2 * g + 1));
    butterfly(v0, v2, z32.z, z32.zq);
    butterfly(v1, v3, z32.z, z32.zq);
    butterfly(v0, v1, z16a.z, z16a.zq);
    butterfly(v2, v3, z16b.z, z16b.zq);
    inner_forward(v0, v1, 2 * g);
    inner_forward(v2, v3, 2 * g + 1);
    store(p, barrett(v0)), store(p + 16, barrett(v1)), store(p + 32, barrett(v2));
    store(p + 48, barrett(v3));
  }
}

// FIPS 203, Algorithm 10 (NTT^-1): the same passes backwards, the final
// factor applied as the vectors leave the second.
void avx2::ntt_inverse(Poly& f) {
  std::int16_t* c = f.c;
  for (int g = 0; g < 4; ++g) {
    std::int16_t* p = c + 64 * g;
    V v0 = load(p), v1 = load(p + 16), v2 = load(p + 32), v3 = load(p + 48);
    inner_inverse(v0, v1, 2 * g);
    inner_inverse(v2, v3, 2 * g + 1);
    const Outer z16a = outer(inverse_index(16, 2 * g)), z16b = outer(inverse_index(16, 2 * g + 1)),
                z32 = outer(inverse_index(32, g));
    butterfly_inverse(v0, v1, z16a.z, z16a.zq);
    butterfly_inverse(v2, v3, z16b.z, z16b.zq);
    butterfly_inverse(v0, v2, z32.z, z32.zq);
    butterfly_inverse(v1, v3, z32.z, z32.zq);
    store(p, v0), store(p + 16, v1), store(p + 32, v2), store(p + 48, v3);
  }
  const V s = splat(kInvScale), sq = splat(times_qinv(kInvScale));
  for (int j = 0; j < 4; ++j) {
    V v0 = load(c + 16 * j), v1 = load(c + 16 * (j + 4)), v2 = load(c + 16 * (j + 8)),
      v3 = load(c + 16 * (j + 12));
    const Outer z3 = outer(3), z2 = outer(2), z1 = outer(1);
    butterfly_inverse(v0, v1, z3.z, z3.zq);
    butterfly_inverse(v2, v3, z2.z, z2.zq);
    butterfly_inverse(v0, v2, z1.z, z1.zq);
    butterfly_inverse(v1, v3, z1.z, z1.zq);
    store(c + 16 * j, mont_mul(v0, s, sq)), store(c + 16 * (j + 4), mont_mul(v1, s, sq));
    store(c + 16 * (j + 8), mont_mul(v2, s, sq)), store(c + 16 * (j + 12), mont_mul(v3, s, sq));
  }
}

// Algorithms 11 and 12 summed over the vector. madd multiplies adjacent
// 16-bit lanes and adds the two products into 32 bits, so with b turned
// into (b0, b1 gamma) and into (b1, b0) the two coefficients of each
// base-case product come out whole: a0 b0 + a1 b1 gamma and a0 b1 + a1 b0.
// Each term is below 2 q^2, the three below 2^31; one Montgomery reduction
// per sum leaves them below q.
void avx2::inner_product(Poly& r, const PolyVec& a, const PolyVec& b) {
  const V swap = _mm256_setr_epi8(2, 3, 0, 1, 6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13, 2, 3, 0, 1,
                                  6, 7, 4, 5, 10, 11, 8, 9, 14, 15, 12, 13);
  const V qinv = splat(static_cast<std::int16_t>(kQInv));
  for (int v = 0; v < 16; ++v) {
    const V g = lanes(kBaseCase.g[v]), gq = lanes(kBaseCase.gq[v]);
    V even = _mm256_setzero_si256(), odd = _mm256_setzero_si256();
    for (int j = 0; j < kK; ++j) {
      const V x = load(a.v[j].c + 16 * v), y = load(b.v[j].c + 16 * v);
      even = _mm256_add_epi32(even, _mm256_madd_epi16(x, mont_mul(y, g, gq)));
      odd = _mm256_add_epi32(odd, _mm256_madd_epi16(x, _mm256_shuffle_epi8(y, swap)));
    }
    // Montgomery reduction of 32-bit lanes: t from the low half, the
    // result in the high half (low halves of the sum and t q agree).
    const V t0 = _mm256_mulhi_epi16(_mm256_mullo_epi16(even, qinv), splat(kQ));
    const V t1 = _mm256_mulhi_epi16(_mm256_mullo_epi16(odd, qinv), splat(kQ));
    even = _mm256_sub_epi16(even, _mm256_slli_epi32(t0, 16));
    odd = _mm256_sub_epi16(odd, _mm256_slli_epi32(t1, 16));
    store(r.c + 16 * v, _mm256_blend_epi16(_mm256_srli_epi32(even, 16), odd, 0xAA));
  }
}

void avx2::to_montgomery(Poly& f) {
  const V m = splat(kMont2), mq = splat(times_qinv(kMont2));
  for (int j = 0; j < 16; ++j) store(f.c + 16 * j, mont_mul(load(f.c + 16 * j), m, mq));
}

void avx2::reduce(Poly& f) {
  for (int j = 0; j < 16; ++j) store(f.c + 16 * j, barrett(load(f.c + 16 * j)));
}

void avx2::canonical(Poly& f) {
  for (int j = 0; j < 16; ++j) {
    const V r = barrett(load(f.c + 16 * j));
    store(f.c + 16 * j, _mm256_add_epi16(r, _mm256_and_si256(_mm256_srai_epi16(r, 15), splat(kQ))));
  }
}

}  // namespace pelk::pq::mlkem
