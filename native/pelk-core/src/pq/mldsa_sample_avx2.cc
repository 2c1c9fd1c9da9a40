// ML-DSA sampling and packing with AVX2: the rejection loops of RejNTTPoly
// and RejBoundedPoly (FIPS 204, Algorithms 30 and 31), the 20-bit unpacking
// of ExpandMask and sigDecode (Algorithm 19) and the 4-bit packing of
// w1Encode (Algorithm 28). Same results, in the same order, as the portable
// loops.
//
// Built with -mavx2: no inline function of a shared header is called here
// (see keccak_avx2.cc).
#include <immintrin.h>

#include "pq/mldsa_kernels.h"
#include "pq/simd_avx2.h"

namespace pelk::pq::mldsa {
namespace {

using V = __m256i;

// kCompact[m]: the lane order that moves the 32-bit lanes whose bit is set
// in m to the front (for a cross-lane permute); kCount[m] how many.
struct CompactTable {
  alignas(8) std::uint8_t order[256][8];
  std::uint8_t count[256];
};
constexpr CompactTable kCompact = [] {
  CompactTable t{};
  for (int m = 0; m < 256; ++m) {
    int k = 0;
    for (int l = 0; l < 8; ++l)
      if ((m >> l) & 1) t.order[m][k++] = static_cast<std::uint8_t>(l);
    t.count[m] = static_cast<std::uint8_t>(k);
    for (; k < 8; ++k) t.order[m][k] = 0;
  }
  return t;
}();

inline int append(std::int32_t* out, int n, V values, unsigned mask) {
  const __m128i order = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(kCompact.order[mask]));
  const V kept = _mm256_permutevar8x32_epi32(values, _mm256_cvtepu8_epi32(order));
  _mm256_storeu_si256(reinterpret_cast<V*>(out + n), kept);
  return n + kCompact.count[mask];
}

}  // namespace

// Eight 23-bit candidates per 24 bytes, three bytes each, little-endian with
// the top bit of the third byte dropped (CoeffFromThreeBytes).
int avx2::rej_uniform(std::int32_t* out, int n, const std::uint8_t* buf, std::size_t len) {
  const V spread = _mm256_setr_epi8(0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1,  // 0-11
                                    4, 5, 6, -1, 7, 8, 9, -1, 10, 11, 12, -1, 13, 14, 15, -1);
  const V mask23 = _mm256_set1_epi32(0x7FFFFF);
  const V q = _mm256_set1_epi32(kQ);
  for (std::size_t pos = 0; pos + 24 <= len && n < kN; pos += 24) {
    const V v = _mm256_and_si256(_mm256_shuffle_epi8(load_24(buf + pos), spread), mask23);
    const auto keep =
        static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(q, v))));
    n = append(out, n, v, keep);
  }
  return n < kN ? n : kN;
}

// Sixteen half-bytes per 8 bytes, the low one of each byte first; those
// below 9 become 4 - b (CoeffFromHalfByte for eta = 4).
int avx2::rej_eta(std::int32_t* out, int n, const std::uint8_t* buf, std::size_t len) {
  const __m128i m0f = _mm_set1_epi8(0x0F);
  const __m128i nine = _mm_set1_epi8(9);
  for (std::size_t pos = 0; pos + 8 <= len && n < kN; pos += 8) {
    const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(buf + pos));
    const __m128i halves =
        _mm_unpacklo_epi8(_mm_and_si128(x, m0f), _mm_and_si128(_mm_srli_epi16(x, 4), m0f));
    const auto keep = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi8(nine, halves)));
    const V four = _mm256_set1_epi32(kEta);
    const V first = _mm256_sub_epi32(four, _mm256_cvtepu8_epi32(halves));
    const V second = _mm256_sub_epi32(four, _mm256_cvtepu8_epi32(_mm_srli_si128(halves, 8)));
    n = append(out, n, first, keep & 0xFF);
    if (n < kN) n = append(out, n, second, keep >> 8);
  }
  return n < kN ? n : kN;
}

// BitUnpack(in, gamma1 - 1, gamma1): eight 20-bit values per 20 bytes,
// value l at bit 20 l; each lane takes its three bytes and drops 0 or 4
// bits. The low half reads bytes 0-15, the high half bytes 4-19.
void avx2::unpack_z(Poly& p, const std::uint8_t in[kZPolyBytes]) {
  const V spread = _mm256_setr_epi8(0, 1, 2, -1, 2, 3, 4, -1, 5, 6, 7, -1, 7, 8, 9, -1,  // 0-9
                                    6, 7, 8, -1, 8, 9, 10, -1, 11, 12, 13, -1, 13, 14, 15, -1);
  const V shift = _mm256_setr_epi32(0, 4, 0, 4, 0, 4, 0, 4);
  const V mask20 = _mm256_set1_epi32(0xFFFFF);
  const V gamma1 = _mm256_set1_epi32(kGamma1);
  for (int j = 0; j < 32; ++j) {
    const std::uint8_t* b = in + 20 * j;
    const V bytes = _mm256_set_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(b + 4)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(b)));
    const V v =
        _mm256_and_si256(_mm256_srlv_epi32(_mm256_shuffle_epi8(bytes, spread), shift), mask20);
    _mm256_store_si256(reinterpret_cast<V*>(p.c + 8 * j), _mm256_sub_epi32(gamma1, v));
  }
}

// SimpleBitPack(w1, 15): 32 coefficients (0..15) make 16 bytes, the first of
// each pair in the low half-byte. The packs interleave 128-bit halves; the
// permutations put the bytes back in order.
void avx2::pack_w1(std::uint8_t out[kW1PolyBytes], const Poly& w1) {
  const V order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  const V nibbles = _mm256_set1_epi16(1 | (16 << 8));
  for (int j = 0; j < 8; ++j) {
    const std::int32_t* c = w1.c + 32 * j;
    const V a = _mm256_packs_epi32(_mm256_load_si256(reinterpret_cast<const V*>(c)),
                                   _mm256_load_si256(reinterpret_cast<const V*>(c + 8)));
    const V b = _mm256_packs_epi32(_mm256_load_si256(reinterpret_cast<const V*>(c + 16)),
                                   _mm256_load_si256(reinterpret_cast<const V*>(c + 24)));
    const V bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(a, b), order);
    const V pairs = _mm256_maddubs_epi16(bytes, nibbles);
    const V packed =
        _mm256_permute4x64_epi64(_mm256_packus_epi16(pairs, _mm256_setzero_si256()), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * j), _mm256_castsi256_si128(packed));
  }
}

}  // namespace pelk::pq::mldsa
