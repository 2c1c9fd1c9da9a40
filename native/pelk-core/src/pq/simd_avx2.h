// Small AVX2 helpers shared by the _avx2.cc files (and only them: it needs
// -mavx2). Internal linkage, as keccak_rounds.h explains.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace pelk::pq {
namespace {

// load_24: the 24 bytes at p as bytes 0-15 in the low half of the vector and
// bytes 8-23 in the high half, reading nothing past p + 24. A byte shuffle
// then reaches bytes 0-11 from the low half and 12-23 from the high one.
inline __m256i load_24(const std::uint8_t* p) {
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 16));
  return _mm256_set_m128i(_mm_alignr_epi8(tail, lo, 8), lo);
}

}  // namespace
}  // namespace pelk::pq
