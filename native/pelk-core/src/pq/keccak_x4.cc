/*
 * Runs four SHAKE sponges at once over an interleaved state, in which lane i of state k sits at
 * s_[4 i + k]. absorb_once XORs the four equal-length inputs in and pads them, and squeeze_blocks
 * then permutes and writes whole blocks. The permutation and the block extraction use the AVX2
 * kernels when cpu::avx2() allows, and otherwise handle each state in turn.
 */
#include "pq/keccak_x4.h"

#include <sodium.h>

#include <bit>
#include <cstring>

#include "pelk/pq/keccak.h"
#include "pq/cpu.h"
#include "pq/keccak_avx2.h"

namespace pelk::pq {
namespace {

inline std::uint64_t load64_le(const std::uint8_t* p) {
  std::uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, 8);
  } else {
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  }
  return v;
}

inline void store64_le(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

}  // namespace

void keccak_f1600_x4(std::uint64_t s[100]) {
#if defined(PELK_PQ_AVX2)
  if (cpu::avx2()) return avx2::keccak_f1600_x4(s);
#endif
  // The portable path gathers state k into a 25-lane array, permutes it alone and scatters it
  // back. It gives the same result as the four-way kernel, and the wipe clears the secret-derived
  // copy.
  std::uint64_t one[25];
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 25; ++i) one[i] = s[4 * i + k];
    keccak_f1600(one);
    for (int i = 0; i < 25; ++i) s[4 * i + k] = one[i];
  }
  sodium_memzero(one, sizeof one);
}

ShakeX4::ShakeX4(std::size_t rate) : rate_(rate) {
  // The sponge must start from an all-zero state, because absorb only XORs into it.
  sodium_memzero(s_, sizeof s_);
}

ShakeX4::~ShakeX4() {
  sodium_memzero(s_, sizeof s_);
}

void ShakeX4::absorb_once(const std::uint8_t* const in[4], std::size_t len) {
  std::size_t done = 0;
  // Whole blocks, then the tail. Byte p of a block goes to lane p / 8 at
  // bit 8 (p mod 8): whole words are read little-endian, the rest by byte.
  for (;;) {
    // For example, with rate 168 and len 34, take is 34 and words is 4, so bytes 32-33 land in
    // lane 4 at bits 0-15. The pad then goes to lane 4 at bit 16, and 0x80 goes to byte 167, which
    // is lane 20 at bit 56.
    const std::size_t take = len - done < rate_ ? len - done : rate_;
    const std::size_t words = take / 8;
    for (int k = 0; k < 4; ++k) {
      const std::uint8_t* src = in[k] + done;
      for (std::size_t i = 0; i < words; ++i) s_[4 * i + k] ^= load64_le(src + 8 * i);
      for (std::size_t p = 8 * words; p < take; ++p)
        s_[4 * (p / 8) + k] ^= static_cast<std::uint64_t>(src[p]) << (8 * (p % 8));
    }
    done += take;
    // When len is a multiple of the rate, including zero, the last pass has take == 0, and a block
    // holding only the padding is added.
    if (take < rate_) {
      // SHAKE's domain bits 1111 and the first pad bit, then the last.
      for (int k = 0; k < 4; ++k) {
        s_[4 * (take / 8) + k] ^= std::uint64_t{0x1F} << (8 * (take % 8));
        s_[4 * ((rate_ - 1) / 8) + k] ^= std::uint64_t{0x80} << (8 * ((rate_ - 1) % 8));
      }
      return;
    }
    // The state is permuted only after a full block; the padded last block is left for
    // squeeze_blocks to permute.
    keccak_f1600_x4(s_);
  }
}

void ShakeX4::squeeze_blocks(std::uint8_t* const out[4], std::size_t n) {
  // The pointers are copied, so advancing them leaves the caller's array unchanged.
  std::uint8_t* o[4] = {out[0], out[1], out[2], out[3]};
  for (std::size_t b = 0; b < n; ++b) {
    // The permutation comes before each extraction, which is why absorb_once leaves the padded
    // state unpermuted.
    keccak_f1600_x4(s_);
#if defined(PELK_PQ_AVX2)
    if (cpu::avx2()) {
      avx2::extract_x4(s_, o, rate_ / 8);
    } else
#endif
    {
      for (int k = 0; k < 4; ++k)
        for (std::size_t i = 0; i < rate_ / 8; ++i) store64_le(o[k] + 8 * i, s_[4 * i + k]);
    }
    for (auto& p : o) p += rate_;
  }
}

}  // namespace pelk::pq
