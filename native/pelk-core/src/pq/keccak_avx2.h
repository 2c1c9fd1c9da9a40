// The AVX2 (and BMI) builds of the Keccak permutation. Only callers that have
// checked cpu::avx2() may call them.
#pragma once

#include <cstdint>

namespace pelk::pq::avx2 {

// keccak_f1600: Keccak-p[1600, 24] on one state, built for BMI.
void keccak_f1600(std::uint64_t s[25]);

// keccak_f1600_x4: Keccak-p[1600, 24] on four states at once, lane i of state
// k at s[4 i + k]; s is 32-byte aligned.
void keccak_f1600_x4(std::uint64_t s[100]);

// extract_x4 writes the first `words` lanes of each of the four interleaved
// states to out[k], little-endian (the squeeze of a block).
void extract_x4(const std::uint64_t s[100], std::uint8_t* const out[4], std::size_t words);

}  // namespace pelk::pq::avx2
