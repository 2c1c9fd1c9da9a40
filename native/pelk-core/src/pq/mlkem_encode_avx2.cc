// ML-KEM encodings with AVX2: ByteEncode_12 / ByteDecode_12 (FIPS 203,
// Algorithms 5 and 6) and Compress_d / Decompress_d (section 4.2.1) with the
// packing of d in {1, 4, 10}. Same bytes and coefficients as the portable
// code; nothing branches on or indexes by a coefficient.
//
// Built with -mavx2: no inline function of a shared header is called here
// (see keccak_avx2.cc).
#include <immintrin.h>

#include <cstring>

#include "pq/mlkem_kernels.h"
#include "pq/mlkem_tables.h"
#include "pq/simd_avx2.h"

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

// canonical_lanes: barrett_reduce, then q added to a negative value.
inline V canonical_lanes(V a) {
  V t = _mm256_mulhi_epi16(a, splat(static_cast<std::int16_t>(kBarrettV)));
  t = _mm256_mulhrs_epi16(t, splat(32));
  const V r = _mm256_sub_epi16(a, _mm256_mullo_epi16(t, splat(kQ)));
  return _mm256_add_epi16(r, _mm256_and_si256(_mm256_srai_epi16(r, 15), splat(kQ)));
}

// compress<D>: Compress_D of canonical lanes, round(2^D x / q) mod 2^D, as
// floor(n / q) with n = 2^D x + (q - 1) / 2. The remainder n mod q comes from
// a Montgomery product (2^D x mod q, well inside 16 bits) and the quotient
// from the exact division (n - remainder) * q^-1 mod 2^16: the quotient is
// below 2^16, so the low 16 bits of the product are all of it.
template <int D>
inline V compress(V x) {
  constexpr std::int16_t kScale = montgomery_form(1 << D);
  const V hi = _mm256_mulhi_epi16(x, splat(kScale));
  const V t = _mm256_mullo_epi16(x, splat(times_qinv(kScale)));
  const V shifted = _mm256_sub_epi16(hi, _mm256_mulhi_epi16(t, splat(kQ)));  // 2^D x mod q
  const V rem = canonical_lanes(_mm256_add_epi16(shifted, splat(kQ / 2)));
  const V n = _mm256_add_epi16(_mm256_slli_epi16(x, D), splat(kQ / 2));
  const V quotient =
      _mm256_mullo_epi16(_mm256_sub_epi16(n, rem), splat(static_cast<std::int16_t>(kQInv)));
  return _mm256_and_si256(quotient, splat((1 << D) - 1));
}

// decompress<D>: Decompress_D, (y q + 2^(D-1)) >> D, as the rounding
// product (y 2^(15-D) * q + 2^14) >> 15.
template <int D>
inline V decompress(V y) {
  return _mm256_mulhrs_epi16(_mm256_slli_epi16(y, 15 - D), splat(kQ));
}

}  // namespace

// ByteEncode_12: each coefficient pair (a, b) becomes a + 4096 b in 24 bits.
void avx2::byte_encode12(std::uint8_t out[kPolyBytes], const Poly& f) {
  const V pair = _mm256_set1_epi32(1 | (4096 << 16));
  const V pick = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2,
                                  4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  alignas(32) std::uint8_t buf[kPolyBytes + 16];
  for (int i = 0; i < 16; ++i) {
    const V packed = _mm256_shuffle_epi8(_mm256_madd_epi16(load(f.c + 16 * i), pair), pick);
    // 12 bytes per half; each store's last four are overwritten by the next.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + 24 * i), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + 24 * i + 12),
                     _mm256_extracti128_si256(packed, 1));
  }
  std::memcpy(out, buf, kPolyBytes);
}

// ByteDecode_12: under each even lane bytes (b0, b1), under each odd one
// (b1, b2); then the values of 4096 and above are reduced once.
void avx2::byte_decode12(Poly& f, const std::uint8_t in[kPolyBytes]) {
  const V spread = _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11, 4, 5, 5, 6,
                                    7, 8, 8, 9, 10, 11, 11, 12, 13, 14, 14, 15);
  const V q = splat(kQ);
  for (int i = 0; i < 16; ++i) {
    V v = _mm256_shuffle_epi8(load_24(in + 24 * i), spread);
    v = _mm256_blend_epi16(_mm256_and_si256(v, splat(0x0FFF)), _mm256_srli_epi16(v, 4), 0xAA);
    const V r = _mm256_sub_epi16(v, q);
    store(f.c + 16 * i, _mm256_add_epi16(r, _mm256_and_si256(_mm256_srai_epi16(r, 15), q)));
  }
}

// ByteEncode_1(Compress_1(f)): one bit per coefficient, from the byte mask
// of 32 compressed coefficients.
void avx2::compress_encode1(std::uint8_t out[32], const Poly& f) {
  for (int i = 0; i < 8; ++i) {
    // 0 - bit is 0 or all ones, which the saturating pack keeps as 0 or 0xFF.
    const V a = _mm256_sub_epi16(_mm256_setzero_si256(), compress<1>(load(f.c + 32 * i)));
    const V b = _mm256_sub_epi16(_mm256_setzero_si256(), compress<1>(load(f.c + 32 * i + 16)));
    // packs interleaves the halves; the 64-bit permutation restores order.
    const V bytes = _mm256_permute4x64_epi64(_mm256_packs_epi16(a, b), 0xD8);
    const auto bits = static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
    std::memcpy(out + 4 * i, &bits, 4);
  }
}

// ByteEncode_4(Compress_4(f)): two coefficients per byte, the first in the
// low nibble.
void avx2::compress_encode4(std::uint8_t out[128], const Poly& f) {
  const V nibbles = _mm256_set1_epi16(1 | (16 << 8));
  for (int i = 0; i < 8; ++i) {
    const V a = compress<4>(load(f.c + 32 * i));
    const V b = compress<4>(load(f.c + 32 * i + 16));
    const V bytes = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
    const V pairs = _mm256_maddubs_epi16(bytes, nibbles);  // low + 16 high, per pair
    const V packed =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, _mm256_setzero_si256()), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * i), _mm256_castsi256_si128(packed));
  }
}

// ByteEncode_10(Compress_10(f)): four coefficients in five bytes. Pairs
// join in 32-bit words (a + 1024 b), pairs of those in 64-bit words (20 bits
// apart), and five bytes of each 64-bit word are kept.
void avx2::compress_encode10(std::uint8_t out[320], const Poly& f) {
  const V pair = _mm256_set1_epi32(1 | (1024 << 16));
  const V low32 = _mm256_set1_epi64x(0xFFFFFFFF);
  const V pick = _mm256_setr_epi8(0, 1, 2, 3, 4, 8, 9, 10, 11, 12, -1, -1, -1, -1, -1, -1, 0, 1, 2,
                                  3, 4, 8, 9, 10, 11, 12, -1, -1, -1, -1, -1, -1);
  alignas(32) std::uint8_t buf[320 + 16];
  for (int i = 0; i < 16; ++i) {
    const V words = _mm256_madd_epi16(compress<10>(load(f.c + 16 * i)), pair);
    const V joined = _mm256_or_si256(_mm256_and_si256(words, low32),
                                     _mm256_srli_epi64(_mm256_andnot_si256(low32, words), 12));
    const V packed = _mm256_shuffle_epi8(joined, pick);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + 20 * i), _mm256_castsi256_si128(packed));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(buf + 20 * i + 10),
                     _mm256_extracti128_si256(packed, 1));
  }
  std::memcpy(out, buf, 320);
}

// Decompress_1(ByteDecode_1(in)): lane l of each 16 takes bit l % 8 of its
// byte; a set bit gives round(q / 2) = 1665.
void avx2::decode_decompress1(Poly& f, const std::uint8_t in[32]) {
  const V which = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 0, -1, 1, -1, 1,
                                   -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1, 1, -1);
  const V bit = _mm256_setr_epi16(1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128);
  for (int i = 0; i < 16; ++i) {
    std::uint16_t two;
    std::memcpy(&two, in + 2 * i, 2);
    const V bytes = _mm256_shuffle_epi8(_mm256_set1_epi16(static_cast<std::int16_t>(two)), which);
    const V set = _mm256_cmpeq_epi16(_mm256_and_si256(bytes, bit), bit);
    store(f.c + 16 * i, _mm256_and_si256(set, splat((kQ + 1) / 2)));
  }
}

// Decompress_4(ByteDecode_4(in)): the nibbles of 8 bytes, low first.
void avx2::decode_decompress4(Poly& f, const std::uint8_t in[128]) {
  const __m128i m0f = _mm_set1_epi8(0x0F);
  for (int i = 0; i < 16; ++i) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 8 * i));
    const __m128i nibbles =
        _mm_unpacklo_epi8(_mm_and_si128(x, m0f), _mm_and_si128(_mm_srli_epi16(x, 4), m0f));
    store(f.c + 16 * i, decompress<4>(_mm256_cvtepu8_epi16(nibbles)));
  }
}

// Decompress_10(ByteDecode_10(in)): value l of 16 sits at bit 10 l of the
// 20 bytes. Each lane gets the two bytes that hold it, shifted left by 6
// minus its bit offset (a product by a power of two) and right by 6.
void avx2::decode_decompress10(Poly& f, const std::uint8_t in[320]) {
  const V spread =
      _mm256_setr_epi8(0, 1, 1, 2, 2, 3, 3, 4, 5, 6, 6, 7, 7, 8, 8, 9,            // bytes 0-15
                       6, 7, 7, 8, 8, 9, 9, 10, 11, 12, 12, 13, 13, 14, 14, 15);  // 4-19
  const V align = _mm256_setr_epi16(64, 16, 4, 1, 64, 16, 4, 1, 64, 16, 4, 1, 64, 16, 4, 1);
  for (int i = 0; i < 16; ++i) {
    const std::uint8_t* p = in + 20 * i;
    const V bytes = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 4)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
    const V v = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_shuffle_epi8(bytes, spread), align), 6);
    store(f.c + 16 * i, decompress<10>(v));
  }
}

}  // namespace pelk::pq::mlkem
