// ML-DSA pseudorandom sampling (FIPS 204, section 7.3).
#include <cstring>

#include "pelk/crypto/secret.h"
#include "pq/mldsa_internal.h"

namespace pelk::pq::mldsa {
namespace {

// FIPS 204, Algorithm 30 (RejNTTPoly): coefficients from three bytes each
// (Algorithm 14, CoeffFromThreeBytes: 23 bits, kept when below q). Five
// SHAKE128 blocks give 280 candidates, enough nearly always; more blocks
// follow one at a time.
void rej_ntt_poly_vartime(Poly& a, const std::uint8_t rho[32], std::uint8_t s, std::uint8_t r) {
  Shake128 g;
  g.absorb(ByteView(rho, 32));
  const std::uint8_t index[2] = {s, r};
  g.absorb(index);
  std::uint8_t buf[5 * kShake128Rate];
  g.squeeze_blocks(buf, 5);
  std::size_t len = sizeof buf, pos = 0;
  int j = 0;
  while (j < kN) {
    if (pos == len) {  // both buffer sizes are multiples of 3
      g.squeeze_blocks(buf, 1);
      len = kShake128Rate;
      pos = 0;
    }
    const std::int32_t z = buf[pos] | (buf[pos + 1] << 8) | ((buf[pos + 2] & 0x7F) << 16);
    pos += 3;
    if (z < kQ) a.c[j++] = z;
  }
}

// FIPS 204, Algorithm 31 (RejBoundedPoly) for eta = 4: half-bytes below 9
// become 4 - b (Algorithm 15, CoeffFromHalfByte). The bytes are uniformly
// random, so which ones are rejected reveals nothing about the result.
void rej_bounded_poly(Poly& a, const std::uint8_t rho[64], std::uint16_t r) {
  static_assert(kEta == 4);
  Shake256 h;
  h.absorb(ByteView(rho, 64));
  const std::uint8_t index[2] = {static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(r >> 8)};
  h.absorb(index);
  crypto::Secret<kShake256Rate> buf;
  std::size_t pos = kShake256Rate;
  int j = 0;
  while (j < kN) {
    if (pos == kShake256Rate) {
      h.squeeze_blocks(buf.data(), 1);
      pos = 0;
    }
    const std::int32_t z0 = buf[pos] & 0x0F;
    const std::int32_t z1 = buf[pos] >> 4;
    ++pos;
    if (z0 < 9) a.c[j++] = kEta - z0;
    if (z1 < 9 && j < kN) a.c[j++] = kEta - z1;
  }
}

}  // namespace

// FIPS 204, Algorithm 32 (ExpandA): A-hat[r, s] = RejNTTPoly(rho || s || r).
void expand_a_vartime(Matrix& a, const std::uint8_t rho[32]) {
  for (int r = 0; r < kK; ++r)
    for (int s = 0; s < kL; ++s)
      rej_ntt_poly_vartime(a.row[r].v[s], rho, static_cast<std::uint8_t>(s),
                           static_cast<std::uint8_t>(r));
}

// FIPS 204, Algorithm 33 (ExpandS).
void expand_s(PolyVecL& s1, PolyVecK& s2, const std::uint8_t rho_prime[64]) {
  for (int r = 0; r < kL; ++r) rej_bounded_poly(s1.v[r], rho_prime, static_cast<std::uint16_t>(r));
  for (int r = 0; r < kK; ++r)
    rej_bounded_poly(s2.v[r], rho_prime, static_cast<std::uint16_t>(r + kL));
}

// FIPS 204, Algorithm 34 (ExpandMask): y[r] = BitUnpack(H(rho'' || kappa + r,
// 640), gamma1 - 1, gamma1), 20 bits per coefficient.
void expand_mask(PolyVecL& y, const std::uint8_t rho_pp[64], std::uint16_t kappa) {
  crypto::Secret<5 * kShake256Rate> buf;  // 680 >= 640 bytes
  static_assert(5 * kShake256Rate >= kZPolyBytes);
  for (int r = 0; r < kL; ++r) {
    const std::uint16_t n = static_cast<std::uint16_t>(kappa + r);
    const std::uint8_t index[2] = {static_cast<std::uint8_t>(n), static_cast<std::uint8_t>(n >> 8)};
    Shake256 h;
    h.absorb(ByteView(rho_pp, 64));
    h.absorb(index);
    h.squeeze_blocks(buf.data(), 5);
    bit_unpack(y.v[r], buf.data(), 20, kGamma1);
  }
}

namespace {

// BallSampler walks SampleInBall's byte stream: tau sign bits from the first
// 8 bytes, then candidate positions one byte each.
class BallSampler {
 public:
  explicit BallSampler(const std::uint8_t c_tilde[kCTildeBytes]) {
    h_.absorb(ByteView(c_tilde, kCTildeBytes));
    h_.squeeze_blocks(buf_.data(), 1);
    for (int i = 0; i < 8; ++i) signs_ |= static_cast<std::uint64_t>(buf_[i]) << (8 * i);
    pos_ = 8;
  }
  ~BallSampler() { sodium_memzero(&signs_, sizeof signs_); }

  // position: the next byte j <= i (bytes above i are rejected; they are
  // uniformly random).
  int position(int i) {
    int j;
    do {
      if (pos_ == kShake256Rate) {
        h_.squeeze_blocks(buf_.data(), 1);
        pos_ = 0;
      }
      j = buf_[pos_++];
    } while (j > i);
    return j;
  }
  // sign: +1 or -1 from the next sign bit.
  std::int32_t sign() {
    const auto s = 1 - 2 * static_cast<std::int32_t>(signs_ & 1);
    signs_ >>= 1;
    return s;
  }

 private:
  Shake256 h_;
  crypto::Secret<kShake256Rate> buf_;
  std::uint64_t signs_ = 0;
  std::size_t pos_;
};

}  // namespace

// FIPS 204, Algorithm 29 (SampleInBall): c_i = c_j, then c_j = +-1, for i from
// 256 - tau to 255.
void sample_in_ball(Poly& c, const std::uint8_t c_tilde[kCTildeBytes]) {
  BallSampler sampler(c_tilde);
  std::memset(c.c, 0, sizeof c.c);
  for (int i = kN - kTau; i < kN; ++i) {
    const int j = sampler.position(i);
    const std::int32_t s = sampler.sign();
    std::int32_t cj = 0;
    for (int k = 0; k <= i; ++k) {
      // mask = all ones when k == j.
      const std::int32_t mask =
          -static_cast<std::int32_t>((static_cast<std::uint32_t>(k ^ j) - 1u) >> 31);
      cj |= c.c[k] & mask;
    }
    c.c[i] = cj;
    for (int k = 0; k <= i; ++k) {
      const std::int32_t mask =
          -static_cast<std::int32_t>((static_cast<std::uint32_t>(k ^ j) - 1u) >> 31);
      c.c[k] = (c.c[k] & ~mask) | (s & mask);
    }
  }
}

void sample_in_ball_vartime(Poly& c, const std::uint8_t c_tilde[kCTildeBytes]) {
  BallSampler sampler(c_tilde);
  std::memset(c.c, 0, sizeof c.c);
  for (int i = kN - kTau; i < kN; ++i) {
    const int j = sampler.position(i);
    c.c[i] = c.c[j];
    c.c[j] = sampler.sign();
  }
}

}  // namespace pelk::pq::mldsa
