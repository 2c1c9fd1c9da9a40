#include "pelk/pq/keccak.h"

#include <sodium.h>

#include <algorithm>

#include "pelk/fault.h"

namespace pelk::pq {
namespace {

inline std::uint64_t rotl(std::uint64_t v, int n) {
  return (v << n) | (v >> (64 - n));
}

// Round constants of iota (FIPS 202, Algorithm 6): RC[ir] for ir = 0..23.
constexpr std::uint64_t kRoundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000,
    0x000000000000808B, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008A, 0x0000000000000088, 0x0000000080008009, 0x000000008000000A,
    0x000000008000808B, 0x800000000000008B, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008};

inline std::uint64_t load64_le(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

inline void store64_le(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// The 25 lanes live in named locals so that the whole round stays in
// registers. Each round is theta, then rho and pi together (lane (x, y),
// rotated by its rho offset, moves to (y, 2x + 3y)), then chi and iota.
void keccak_f1600(std::uint64_t s[25]) {
  std::uint64_t a00 = s[0];
  std::uint64_t a01 = s[1];
  std::uint64_t a02 = s[2];
  std::uint64_t a03 = s[3];
  std::uint64_t a04 = s[4];
  std::uint64_t a05 = s[5];
  std::uint64_t a06 = s[6];
  std::uint64_t a07 = s[7];
  std::uint64_t a08 = s[8];
  std::uint64_t a09 = s[9];
  std::uint64_t a10 = s[10];
  std::uint64_t a11 = s[11];
  std::uint64_t a12 = s[12];
  std::uint64_t a13 = s[13];
  std::uint64_t a14 = s[14];
  std::uint64_t a15 = s[15];
  std::uint64_t a16 = s[16];
  std::uint64_t a17 = s[17];
  std::uint64_t a18 = s[18];
  std::uint64_t a19 = s[19];
  std::uint64_t a20 = s[20];
  std::uint64_t a21 = s[21];
  std::uint64_t a22 = s[22];
  std::uint64_t a23 = s[23];
  std::uint64_t a24 = s[24];
  for (int round = 0; round < 24; ++round) {
    const std::uint64_t c0 = a00 ^ a05 ^ a10 ^ a15 ^ a20;
    const std::uint64_t c1 = a01 ^ a06 ^ a11 ^ a16 ^ a21;
    const std::uint64_t c2 = a02 ^ a07 ^ a12 ^ a17 ^ a22;
    const std::uint64_t c3 = a03 ^ a08 ^ a13 ^ a18 ^ a23;
    const std::uint64_t c4 = a04 ^ a09 ^ a14 ^ a19 ^ a24;
    const std::uint64_t d0 = c4 ^ rotl(c1, 1);
    const std::uint64_t d1 = c0 ^ rotl(c2, 1);
    const std::uint64_t d2 = c1 ^ rotl(c3, 1);
    const std::uint64_t d3 = c2 ^ rotl(c4, 1);
    const std::uint64_t d4 = c3 ^ rotl(c0, 1);
    const std::uint64_t b00 = a00 ^ d0;
    const std::uint64_t b01 = rotl(a06 ^ d1, 44);
    const std::uint64_t b02 = rotl(a12 ^ d2, 43);
    const std::uint64_t b03 = rotl(a18 ^ d3, 21);
    const std::uint64_t b04 = rotl(a24 ^ d4, 14);
    const std::uint64_t b05 = rotl(a03 ^ d3, 28);
    const std::uint64_t b06 = rotl(a09 ^ d4, 20);
    const std::uint64_t b07 = rotl(a10 ^ d0, 3);
    const std::uint64_t b08 = rotl(a16 ^ d1, 45);
    const std::uint64_t b09 = rotl(a22 ^ d2, 61);
    const std::uint64_t b10 = rotl(a01 ^ d1, 1);
    const std::uint64_t b11 = rotl(a07 ^ d2, 6);
    const std::uint64_t b12 = rotl(a13 ^ d3, 25);
    const std::uint64_t b13 = rotl(a19 ^ d4, 8);
    const std::uint64_t b14 = rotl(a20 ^ d0, 18);
    const std::uint64_t b15 = rotl(a04 ^ d4, 27);
    const std::uint64_t b16 = rotl(a05 ^ d0, 36);
    const std::uint64_t b17 = rotl(a11 ^ d1, 10);
    const std::uint64_t b18 = rotl(a17 ^ d2, 15);
    const std::uint64_t b19 = rotl(a23 ^ d3, 56);
    const std::uint64_t b20 = rotl(a02 ^ d2, 62);
    const std::uint64_t b21 = rotl(a08 ^ d3, 55);
    const std::uint64_t b22 = rotl(a14 ^ d4, 39);
    const std::uint64_t b23 = rotl(a15 ^ d0, 41);
    const std::uint64_t b24 = rotl(a21 ^ d1, 2);
    a00 = b00 ^ (~b01 & b02);
    a01 = b01 ^ (~b02 & b03);
    a02 = b02 ^ (~b03 & b04);
    a03 = b03 ^ (~b04 & b00);
    a04 = b04 ^ (~b00 & b01);
    a05 = b05 ^ (~b06 & b07);
    a06 = b06 ^ (~b07 & b08);
    a07 = b07 ^ (~b08 & b09);
    a08 = b08 ^ (~b09 & b05);
    a09 = b09 ^ (~b05 & b06);
    a10 = b10 ^ (~b11 & b12);
    a11 = b11 ^ (~b12 & b13);
    a12 = b12 ^ (~b13 & b14);
    a13 = b13 ^ (~b14 & b10);
    a14 = b14 ^ (~b10 & b11);
    a15 = b15 ^ (~b16 & b17);
    a16 = b16 ^ (~b17 & b18);
    a17 = b17 ^ (~b18 & b19);
    a18 = b18 ^ (~b19 & b15);
    a19 = b19 ^ (~b15 & b16);
    a20 = b20 ^ (~b21 & b22);
    a21 = b21 ^ (~b22 & b23);
    a22 = b22 ^ (~b23 & b24);
    a23 = b23 ^ (~b24 & b20);
    a24 = b24 ^ (~b20 & b21);

    a00 ^= kRoundConstants[round];
  }
  s[0] = a00;
  s[1] = a01;
  s[2] = a02;
  s[3] = a03;
  s[4] = a04;
  s[5] = a05;
  s[6] = a06;
  s[7] = a07;
  s[8] = a08;
  s[9] = a09;
  s[10] = a10;
  s[11] = a11;
  s[12] = a12;
  s[13] = a13;
  s[14] = a14;
  s[15] = a15;
  s[16] = a16;
  s[17] = a17;
  s[18] = a18;
  s[19] = a19;
  s[20] = a20;
  s[21] = a21;
  s[22] = a22;
  s[23] = a23;
  s[24] = a24;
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
  // Finish a partly filled block first, byte by byte.
  while (n > 0 && pos_ != 0) {
    s_[pos_ / 8] ^= static_cast<std::uint64_t>(*p++) << (8 * (pos_ % 8));
    --n;
    if (++pos_ == rate_) {
      keccak_f1600(s_);
      pos_ = 0;
    }
  }
  while (n >= rate_) {
    for (std::size_t i = 0; i < rate_ / 8; ++i) s_[i] ^= load64_le(p + 8 * i);
    keccak_f1600(s_);
    p += rate_;
    n -= rate_;
  }
  for (; n > 0; --n, ++pos_) s_[pos_ / 8] ^= static_cast<std::uint64_t>(*p++) << (8 * (pos_ % 8));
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
    for (std::size_t i = 0; i < take; ++i, ++pos_)
      p[i] = static_cast<std::uint8_t>(s_[pos_ / 8] >> (8 * (pos_ % 8)));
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
