// Four SHAKE instances side by side, for the sampling that hashes four
// independent seeds at a time (matrix entries, noise and mask polynomials).
// With AVX2 one permutation call serves all four; elsewhere the four states
// are permuted one after the other, with the same results.
#pragma once

#include <cstddef>
#include <cstdint>

namespace pelk::pq {

// The fewest independent hashes worth a four-way run (the other lanes idle):
// on the slowest AVX2 processors one four-way permutation costs about three
// single ones.
inline constexpr int kMinShakeX4Lanes = 3;

// keccak_f1600_x4 applies Keccak-p[1600, 24] to four states, lane i of state
// k at s[4 i + k]; s is 32-byte aligned.
void keccak_f1600_x4(std::uint64_t s[100]);

// ShakeX4: four SHAKE128 or SHAKE256 instances (by rate) that absorb one
// input each, all of one length, then squeeze whole blocks. The states are
// wiped on destruction: most inputs are secret seeds.
class ShakeX4 {
 public:
  explicit ShakeX4(std::size_t rate);
  ShakeX4(const ShakeX4&) = delete;
  ShakeX4& operator=(const ShakeX4&) = delete;
  ~ShakeX4();

  // absorb_once absorbs in[k][0, len) into state k and pads (SHAKE domain
  // bits, then pad10*1); call it once, before any squeeze.
  void absorb_once(const std::uint8_t* const in[4], std::size_t len);
  // squeeze_blocks writes the next n blocks (n * rate bytes) of state k to
  // out[k].
  void squeeze_blocks(std::uint8_t* const out[4], std::size_t n);

 private:
  alignas(32) std::uint64_t s_[100];
  std::size_t rate_;
};

}  // namespace pelk::pq
