// ML-KEM sampling with AVX2: the rejection loop of SampleNTT (FIPS 203,
// Algorithm 7) sixteen candidates at a time, and SamplePolyCBD_2
// (Algorithm 8) thirty-two coefficients at a time. Same results as the
// portable loops, in the same order.
//
// Built with -mavx2: no inline function of a shared header is called here
// (see keccak_avx2.cc).
#include <immintrin.h>

#include "pq/mlkem_kernels.h"
#include "pq/simd_avx2.h"

namespace pelk::pq::mlkem {
namespace {

// kCompact[m]: the byte shuffle that moves the 16-bit lanes whose bit is set
// in m (of eight) to the front, in order; kCount[m] how many there are.
struct CompactTable {
  alignas(16) std::uint8_t shuffle[256][16];
  std::uint8_t count[256];
};
constexpr CompactTable kCompact = [] {
  CompactTable t{};
  for (int m = 0; m < 256; ++m) {
    int k = 0;
    for (int l = 0; l < 8; ++l) {
      if ((m >> l) & 1) {
        t.shuffle[m][2 * k] = static_cast<std::uint8_t>(2 * l);
        t.shuffle[m][2 * k + 1] = static_cast<std::uint8_t>(2 * l + 1);
        ++k;
      }
    }
    for (int p = 2 * k; p < 16; ++p) t.shuffle[m][p] = 0x80;  // zero
    t.count[m] = static_cast<std::uint8_t>(k);
  }
  return t;
}();

inline int append(std::int16_t* out, int n, __m128i values, unsigned mask) {
  const __m128i s = _mm_load_si128(reinterpret_cast<const __m128i*>(kCompact.shuffle[mask]));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), _mm_shuffle_epi8(values, s));
  return n + kCompact.count[mask];
}

}  // namespace

// Each 24 bytes hold sixteen 12-bit candidates: d1 = b0 | (b1 & 15) << 8 and
// d2 = b1 >> 4 | b2 << 4 for every three bytes b0 b1 b2. A byte shuffle of
// load_24 puts (b0, b1) under each d1 and (b1, b2) under each d2.
int avx2::rej_uniform(std::int16_t* out, int n, const std::uint8_t* buf, std::size_t len) {
  const __m256i spread =
      _mm256_setr_epi8(0, 1, 1, 2, 3, 4, 4, 5, 6, 7, 7, 8, 9, 10, 10, 11,        // bytes 0-11
                       4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 11, 12, 13, 14, 14, 15);  // 12-23
  const __m256i low12 = _mm256_set1_epi16(0x0FFF);
  const __m256i q = _mm256_set1_epi16(kQ);
  for (std::size_t pos = 0; pos + 24 <= len && n < kN; pos += 24) {
    __m256i v = _mm256_shuffle_epi8(load_24(buf + pos), spread);
    // Even lanes keep their low 12 bits (d1), odd lanes drop 4 (d2).
    v = _mm256_blend_epi16(_mm256_and_si256(v, low12), _mm256_srli_epi16(v, 4), 0xAA);
    const __m256i keep = _mm256_cmpgt_epi16(q, v);
    // One bit per lane: the saturating pack gives each lane one byte.
    const auto bits = static_cast<unsigned>(_mm256_movemask_epi8(_mm256_packs_epi16(keep, keep)));
    n = append(out, n, _mm256_castsi256_si128(v), bits & 0xFF);
    n = append(out, n, _mm256_extracti128_si256(v, 1), (bits >> 16) & 0xFF);
  }
  return n < kN ? n : kN;
}

// Per byte of the PRF output, the low nibble makes coefficient 2i and the
// high nibble 2i + 1; in each nibble the sum of bits 0-1 minus the sum of
// bits 2-3 (the 32-bit words of the portable loop split the same way).
void avx2::cbd2(Poly& f, const std::uint8_t buf[128]) {
  const __m128i m55 = _mm_set1_epi8(0x55);
  const __m128i m0f = _mm_set1_epi8(0x0F);
  const __m128i m03 = _mm_set1_epi8(0x03);
  for (int i = 0; i < 8; ++i) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(buf + 16 * i));
    const __m128i d = _mm_add_epi8(_mm_and_si128(t, m55), _mm_and_si128(_mm_srli_epi16(t, 1), m55));
    const __m128i lo = _mm_and_si128(d, m0f);
    const __m128i hi = _mm_and_si128(_mm_srli_epi16(d, 4), m0f);
    const __m128i c_lo =
        _mm_sub_epi8(_mm_and_si128(lo, m03), _mm_and_si128(_mm_srli_epi16(lo, 2), m03));
    const __m128i c_hi =
        _mm_sub_epi8(_mm_and_si128(hi, m03), _mm_and_si128(_mm_srli_epi16(hi, 2), m03));
    const __m256i first = _mm256_cvtepi8_epi16(_mm_unpacklo_epi8(c_lo, c_hi));
    const __m256i second = _mm256_cvtepi8_epi16(_mm_unpackhi_epi8(c_lo, c_hi));
    _mm256_store_si256(reinterpret_cast<__m256i*>(f.c + 32 * i), first);
    _mm256_store_si256(reinterpret_cast<__m256i*>(f.c + 32 * i + 16), second);
  }
}

}  // namespace pelk::pq::mlkem
