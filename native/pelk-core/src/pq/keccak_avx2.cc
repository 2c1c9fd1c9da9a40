// Keccak-p[1600, 24] for processors with AVX2 and BMI: the rounds of
// keccak_rounds.h over 64-bit words (and-not and rotations become single
// instructions) and over 256-bit vectors holding one lane of four states.
//
// This file is compiled with -mavx2 -mbmi -mbmi2. Everything in it has
// internal linkage or lives in namespace avx2, and it uses no inline
// function of another header, so that no AVX2 code can stand in for a
// portable function at link time.
#include "pq/keccak_avx2.h"

#include <immintrin.h>
#include <sodium.h>

#include "pq/keccak_rounds.h"

namespace pelk::pq {
namespace {

// Lane4: lane (x, y) of four states. May alias, so that the interleaved
// state can be worked on where it lies.
struct __attribute__((may_alias)) Lane4 {
  __m256i v;
};

inline Lane4 operator^(Lane4 a, Lane4 b) {
  return {_mm256_xor_si256(a.v, b.v)};
}
inline Lane4 andn(Lane4 a, Lane4 b) {
  return {_mm256_andnot_si256(a.v, b.v)};
}

// AVX2 has no 64-bit rotation: two shifts and an or, except by 1 (an add
// doubles the word, which spares a shift, the scarcer operation) and by
// whole bytes (one byte shuffle).
template <int N>
inline Lane4 rotl(Lane4 a) {
  if constexpr (N == 1) {
    return {_mm256_or_si256(_mm256_add_epi64(a.v, a.v), _mm256_srli_epi64(a.v, 63))};
  } else if constexpr (N == 8) {
    const __m256i k = _mm256_setr_epi8(7, 0, 1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14, 7, 0,
                                       1, 2, 3, 4, 5, 6, 15, 8, 9, 10, 11, 12, 13, 14);
    return {_mm256_shuffle_epi8(a.v, k)};
  } else if constexpr (N == 56) {
    const __m256i k = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8, 1, 2,
                                       3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
    return {_mm256_shuffle_epi8(a.v, k)};
  } else {
    return {_mm256_or_si256(_mm256_slli_epi64(a.v, N), _mm256_srli_epi64(a.v, 64 - N))};
  }
}

}  // namespace

void avx2::keccak_f1600(std::uint64_t s[25]) {
  keccak_f1600_scalar(s);
}

void avx2::keccak_f1600_x4(std::uint64_t s[100]) {
  Lane4 e[25];
  keccak_rounds_by_plane(reinterpret_cast<Lane4*>(s), e, [](int round) {
    return Lane4{_mm256_set1_epi64x(static_cast<long long>(kKeccakRoundConstants[round]))};
  });
  sodium_memzero(e, sizeof e);  // a state derived from secret input
}

// Four lanes of the four states at a time: a 4x4 transpose of 64-bit words
// turns (lane i of states 0-3), ..., (lane i+3 of states 0-3) into (lanes
// i..i+3 of state 0), ..., which are stored whole.
void avx2::extract_x4(const std::uint64_t s[100], std::uint8_t* const out[4], std::size_t words) {
  std::size_t i = 0;
  for (; i + 4 <= words; i += 4) {
    const __m256i a = _mm256_load_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
    const __m256i b = _mm256_load_si256(reinterpret_cast<const __m256i*>(s + 4 * i + 4));
    const __m256i c = _mm256_load_si256(reinterpret_cast<const __m256i*>(s + 4 * i + 8));
    const __m256i d = _mm256_load_si256(reinterpret_cast<const __m256i*>(s + 4 * i + 12));
    const __m256i ab_lo = _mm256_unpacklo_epi64(a, b), ab_hi = _mm256_unpackhi_epi64(a, b);
    const __m256i cd_lo = _mm256_unpacklo_epi64(c, d), cd_hi = _mm256_unpackhi_epi64(c, d);
    const __m256i rows[4] = {_mm256_permute2x128_si256(ab_lo, cd_lo, 0x20),
                             _mm256_permute2x128_si256(ab_hi, cd_hi, 0x20),
                             _mm256_permute2x128_si256(ab_lo, cd_lo, 0x31),
                             _mm256_permute2x128_si256(ab_hi, cd_hi, 0x31)};
    for (int k = 0; k < 4; ++k)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[k] + 8 * i), rows[k]);
  }
  for (; i < words; ++i)
    for (int k = 0; k < 4; ++k)
      _mm_storel_epi64(reinterpret_cast<__m128i*>(out[k] + 8 * i),
                       _mm_cvtsi64_si128(static_cast<long long>(s[4 * i + k])));
}

}  // namespace pelk::pq
