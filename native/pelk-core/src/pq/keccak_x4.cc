#include "pq/keccak_x4.h"

#include <sodium.h>

#include <bit>
#include <cstring>

#include "pelk/pq/keccak.h"
#include "pq/cpu.h"
#include "pq/keccak_avx2.h"

namespace pelk::pq {

void keccak_f1600_x4(std::uint64_t s[100]) {
#if defined(PELK_PQ_AVX2)
  if (cpu::avx2()) return avx2::keccak_f1600_x4(s);
#endif
  std::uint64_t one[25];
  for (int k = 0; k < 4; ++k) {
    for (int i = 0; i < 25; ++i) one[i] = s[4 * i + k];
    keccak_f1600(one);
    for (int i = 0; i < 25; ++i) s[4 * i + k] = one[i];
  }
  sodium_memzero(one, sizeof one);
}

ShakeX4::ShakeX4(std::size_t rate) : rate_(rate) {
  sodium_memzero(s_, sizeof s_);
}

ShakeX4::~ShakeX4() {
  sodium_memzero(s_, sizeof s_);
}

void ShakeX4::absorb_once(const std::uint8_t* const in[4], std::size_t len) {
  std::size_t done = 0;
  // Whole blocks, then the tail; byte p of a block goes to lane p / 8, bits
  // 8 (p mod 8) up (FIPS 202 orders a lane's bytes little-endian).
  for (;;) {
    const std::size_t take = len - done < rate_ ? len - done : rate_;
    for (int k = 0; k < 4; ++k)
      for (std::size_t p = 0; p < take; ++p)
        s_[4 * (p / 8) + k] ^= static_cast<std::uint64_t>(in[k][done + p]) << (8 * (p % 8));
    done += take;
    if (take < rate_) {
      // SHAKE's domain bits 1111 and the first pad bit, then the last.
      for (int k = 0; k < 4; ++k) {
        s_[4 * (take / 8) + k] ^= std::uint64_t{0x1F} << (8 * (take % 8));
        s_[4 * ((rate_ - 1) / 8) + k] ^= std::uint64_t{0x80} << (8 * ((rate_ - 1) % 8));
      }
      return;
    }
    keccak_f1600_x4(s_);
  }
}

void ShakeX4::squeeze_blocks(std::uint8_t* const out[4], std::size_t n) {
  for (std::size_t b = 0; b < n; ++b) {
    keccak_f1600_x4(s_);
    for (int k = 0; k < 4; ++k) {
      std::uint8_t* o = out[k] + b * rate_;
      for (std::size_t i = 0; i < rate_ / 8; ++i) {
        const std::uint64_t v = s_[4 * i + k];
        if constexpr (std::endian::native == std::endian::little) {
          std::memcpy(o + 8 * i, &v, 8);
        } else {
          for (int j = 0; j < 8; ++j) o[8 * i + j] = static_cast<std::uint8_t>(v >> (8 * j));
        }
      }
    }
  }
}

}  // namespace pelk::pq
