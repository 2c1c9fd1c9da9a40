#include "pelk/pq/keccak.h"

#include <sodium.h>

#include <algorithm>
#include <bit>
#include <cstring>

#include "pelk/fault.h"
#include "pq/cpu.h"
#include "pq/keccak_avx2.h"
#include "pq/keccak_rounds.h"

namespace pelk::pq {
namespace {

constexpr bool kLittleEndian = std::endian::native == std::endian::little;

inline std::uint64_t load64_le(const std::uint8_t* p) {
  std::uint64_t v = 0;
  if constexpr (kLittleEndian) {
    std::memcpy(&v, p, 8);
  } else {
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  }
  return v;
}

inline void store64_le(std::uint8_t* p, std::uint64_t v) {
  if constexpr (kLittleEndian) {
    std::memcpy(p, &v, 8);
  } else {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
  }
}

// xor_bytes and copy_bytes reach byte i of the state, which FIPS 202 puts in
// lane i / 8 at bit 8 (i mod 8): on a little-endian machine simply the
// i-th byte of the lane array.
inline void xor_bytes(std::uint64_t* s, std::size_t pos, const std::uint8_t* in, std::size_t n) {
  if constexpr (kLittleEndian) {
    auto* bytes = reinterpret_cast<unsigned char*>(s) + pos;
    for (std::size_t i = 0; i < n; ++i) bytes[i] ^= in[i];
  } else {
    for (std::size_t i = 0; i < n; ++i, ++pos)
      s[pos / 8] ^= static_cast<std::uint64_t>(in[i]) << (8 * (pos % 8));
  }
}

inline void copy_bytes(std::uint8_t* out, const std::uint64_t* s, std::size_t pos, std::size_t n) {
  if constexpr (kLittleEndian) {
    std::memcpy(out, reinterpret_cast<const unsigned char*>(s) + pos, n);
  } else {
    for (std::size_t i = 0; i < n; ++i, ++pos)
      out[i] = static_cast<std::uint8_t>(s[pos / 8] >> (8 * (pos % 8)));
  }
}

}  // namespace

void keccak_f1600(std::uint64_t s[25]) {
#if defined(PELK_PQ_AVX2)
  // The same rounds built for BMI (and-not, rotate without flags): about a
  // fifth faster on the processors that have AVX2.
  if (cpu::avx2()) return avx2::keccak_f1600(s);
#endif
  keccak_f1600_scalar(s);
}

Sponge::~Sponge() {
  sodium_memzero(s_, sizeof s_);
}

void Sponge::reset() {
  sodium_memzero(s_, sizeof s_);
  pos_ = 0;
  squeezing_ = false;
}

void Sponge::absorb(ByteView data) {
  if (squeezing_) throw Fault("keccak: absorb after squeeze");
  const std::uint8_t* p = data.data();
  std::size_t n = data.size();
  while (n > 0) {
    const std::size_t take = std::min(n, rate_ - pos_);
    if (take == rate_) {
      for (std::size_t i = 0; i < rate_ / 8; ++i) s_[i] ^= load64_le(p + 8 * i);
    } else {
      xor_bytes(s_, pos_, p, take);
    }
    p += take;
    n -= take;
    pos_ += take;
    if (pos_ == rate_) {
      keccak_f1600(s_);
      pos_ = 0;
    }
  }
}

// finish pads the last block (the domain bits, then pad10*1) and switches to
// squeezing with the output position at the start of a block.
void Sponge::finish() {
  s_[pos_ / 8] ^= static_cast<std::uint64_t>(domain_) << (8 * (pos_ % 8));
  s_[(rate_ - 1) / 8] ^= 0x80ULL << (8 * ((rate_ - 1) % 8));
  squeezing_ = true;
  pos_ = rate_;  // no output taken yet: the first squeeze permutes
}

void Sponge::squeeze(std::span<std::uint8_t> out) {
  if (!squeezing_) finish();
  std::uint8_t* p = out.data();
  std::size_t n = out.size();
  while (n > 0) {
    if (pos_ == rate_) {
      keccak_f1600(s_);
      pos_ = 0;
    }
    if (pos_ == 0 && n >= rate_) {
      for (std::size_t i = 0; i < rate_ / 8; ++i) store64_le(p + 8 * i, s_[i]);
      p += rate_;
      n -= rate_;
      pos_ = rate_;
      continue;
    }
    const std::size_t take = std::min(n, rate_ - pos_);
    copy_bytes(p, s_, pos_, take);
    pos_ += take;
    p += take;
    n -= take;
  }
}

void Sponge::squeeze_blocks(std::uint8_t* out, std::size_t n) {
  if (!squeezing_) finish();
  if (pos_ != rate_) throw Fault("keccak: block squeeze off a block boundary");
  for (; n > 0; --n, out += rate_) {
    keccak_f1600(s_);
    for (std::size_t i = 0; i < rate_ / 8; ++i) store64_le(out + 8 * i, s_[i]);
  }
}

void sha3_256(std::span<std::uint8_t, 32> out, ByteView a, ByteView b) {
  Sha3_256 h;
  h.absorb(a);
  h.absorb(b);
  h.finish(out);
}

void sha3_512(std::span<std::uint8_t, 64> out, ByteView a, ByteView b) {
  Sha3_512 h;
  h.absorb(a);
  h.absorb(b);
  h.finish(out);
}

void shake128(std::span<std::uint8_t> out, ByteView a, ByteView b) {
  Shake128 x;
  x.absorb(a);
  x.absorb(b);
  x.squeeze(out);
}

void shake256(std::span<std::uint8_t> out, ByteView a, ByteView b) {
  Shake256 x;
  x.absorb(a);
  x.absorb(b);
  x.squeeze(out);
}

}  // namespace pelk::pq
