// ML-DSA pseudorandom sampling (FIPS 204, section 7.3). Independent
// polynomials are hashed four at a time through ShakeX4; a remainder of one
// to three goes through the scalar sponge.
#include <cstring>

#include "pelk/crypto/ct.h"
#include "pelk/crypto/secret.h"
#include "pq/cpu.h"
#include "pq/keccak_x4.h"
#include "pq/mldsa_kernels.h"

namespace pelk::pq::mldsa {

// The loop of FIPS 204, Algorithm 30 (RejNTTPoly): coefficients from three
// bytes each (Algorithm 14, CoeffFromThreeBytes: 23 bits, kept when below q).
int portable::rej_uniform(std::int32_t* out, int n, const std::uint8_t* buf, std::size_t len) {
  for (std::size_t pos = 0; pos + 3 <= len && n < kN; pos += 3) {
    const std::int32_t z = buf[pos] | (buf[pos + 1] << 8) | ((buf[pos + 2] & 0x7F) << 16);
    out[n] = z;  // written every time, counted when kept (out has room past kN)
    n += z < kQ;
  }
  return n;
}

// The loop of FIPS 204, Algorithm 31 (RejBoundedPoly) for eta = 4:
// half-bytes below 9 become 4 - b (Algorithm 15, CoeffFromHalfByte). The
// bytes are uniformly random, so which ones are rejected reveals nothing
// about the result.
int portable::rej_eta(std::int32_t* out, int n, const std::uint8_t* buf, std::size_t len) {
  static_assert(kEta == 4);
  for (std::size_t pos = 0; pos < len && n < kN; ++pos) {
    const std::int32_t z0 = buf[pos] & 0x0F;
    const std::int32_t z1 = buf[pos] >> 4;
    out[n] = kEta - z0;
    n += z0 < 9;
    out[n] = kEta - z1;
    n += (z1 < 9) & (n < kN);
  }
  return n;
}

namespace {

int rej_uniform(std::int32_t* out, int n, const std::uint8_t* buf, std::size_t len) {
  PELK_PQ_DISPATCH(rej_uniform(out, n, buf, len));
  return portable::rej_uniform(out, n, buf, len);
}

int rej_eta(std::int32_t* out, int n, const std::uint8_t* buf, std::size_t len) {
  PELK_PQ_DISPATCH(rej_eta(out, n, buf, len));
  return portable::rej_eta(out, n, buf, len);
}

// Rejection: one polynomial sampled from an XOF stream. The first blocks
// come in one squeeze, more one at a time until kN coefficients are kept.
// A secret one (ExpandS) wipes its buffers; the matrix is public.
template <std::size_t kSeedBytes, std::size_t kFirstBlocks, std::size_t kRate, bool kSecret>
struct Rejection {
  std::int32_t* out = nullptr;
  std::uint8_t seed[kSeedBytes];
  int n = 0;
  std::int32_t coeffs[kN + kRejSlack];
  std::uint8_t buf[kFirstBlocks * kRate];

  ~Rejection() {
    if constexpr (kSecret) {
      sodium_memzero(seed, sizeof seed);
      sodium_memzero(coeffs, sizeof coeffs);
      sodium_memzero(buf, sizeof buf);
    }
  }
};

// sample_all runs every rejection: through ShakeX4 while three or more
// remain (a fourth lane left idle costs less than a third run alone), the
// rest alone. keep(out, n, buf, len) is the rejection loop.
template <class Job, class Keep>
void sample_all(Job* jobs, int count, std::size_t rate, std::size_t first_blocks, Keep keep) {
  int next = 0;
  for (; count - next >= kMinShakeX4Lanes; next += 4) {
    Job idle;  // stands in for a missing fourth job; its output is dropped
    idle.n = kN;
    std::memcpy(idle.seed, jobs[next].seed, sizeof idle.seed);
    Job* j[4];
    for (int k = 0; k < 4; ++k) j[k] = next + k < count ? &jobs[next + k] : &idle;
    ShakeX4 xof(rate);
    const std::uint8_t* in[4] = {j[0]->seed, j[1]->seed, j[2]->seed, j[3]->seed};
    xof.absorb_once(in, sizeof j[0]->seed);
    std::uint8_t* out[4] = {j[0]->buf, j[1]->buf, j[2]->buf, j[3]->buf};
    xof.squeeze_blocks(out, first_blocks);
    std::size_t len = first_blocks * rate;
    for (;;) {
      bool more = false;
      for (Job* x : j) {
        if (x->n < kN) x->n = keep(x->coeffs, x->n, x->buf, len);
        more |= x->n < kN;
      }
      if (!more) break;
      xof.squeeze_blocks(out, 1);
      len = rate;
    }
  }
  for (; next < count; ++next) {
    Job& x = jobs[next];
    Sponge xof(rate, 0x1F);  // SHAKE128 or SHAKE256 by rate
    xof.absorb(ByteView(x.seed, sizeof x.seed));
    xof.squeeze_blocks(x.buf, first_blocks);
    x.n = keep(x.coeffs, 0, x.buf, first_blocks * rate);
    while (x.n < kN) {
      xof.squeeze_blocks(x.buf, 1);
      x.n = keep(x.coeffs, x.n, x.buf, rate);
    }
  }
  for (int i = 0; i < count; ++i)
    std::memcpy(jobs[i].out, jobs[i].coeffs, kN * sizeof(std::int32_t));
}

// Five SHAKE128 blocks give 280 candidates, enough nearly always; two
// SHAKE256 blocks give 544 half-bytes, of which about 306 are kept. Both
// sizes are multiples of what the AVX2 loops take at a time.
using UniformJob = Rejection<34, 5, kShake128Rate, false>;
using EtaJob = Rejection<66, 2, kShake256Rate, true>;
static_assert(5 * kShake128Rate % 24 == 0 && kShake128Rate % 24 == 0);
static_assert(2 * kShake256Rate % 8 == 0 && kShake256Rate % 8 == 0);

}  // namespace

// FIPS 204, Algorithm 32 (ExpandA): A-hat[r, s] = RejNTTPoly(rho || s || r).
void expand_a_vartime(Matrix& a, const std::uint8_t rho[32]) {
  UniformJob jobs[kK * kL];
  for (int r = 0; r < kK; ++r) {
    for (int s = 0; s < kL; ++s) {
      UniformJob& j = jobs[r * kL + s];
      j.out = a.row[r].v[s].c;
      std::memcpy(j.seed, rho, 32);
      j.seed[32] = static_cast<std::uint8_t>(s);
      j.seed[33] = static_cast<std::uint8_t>(r);
    }
  }
  sample_all(jobs, kK * kL, kShake128Rate, 5, rej_uniform);
}

// FIPS 204, Algorithm 33 (ExpandS): s1[r] = RejBoundedPoly(rho' || r), s2[r] =
// RejBoundedPoly(rho' || r + l), r as two bytes, little-endian.
void expand_s(PolyVecL& s1, PolyVecK& s2, const std::uint8_t rho_prime[64]) {
  EtaJob jobs[kL + kK];
  for (int r = 0; r < kL + kK; ++r) {
    EtaJob& j = jobs[r];
    j.out = r < kL ? s1.v[r].c : s2.v[r - kL].c;
    std::memcpy(j.seed, rho_prime, 64);
    j.seed[64] = static_cast<std::uint8_t>(r);
    j.seed[65] = 0;
  }
  sample_all(jobs, kL + kK, kShake256Rate, 2, rej_eta);
}

// FIPS 204, Algorithm 34 (ExpandMask): y[r] = BitUnpack(H(rho'' || kappa + r,
// 640), gamma1 - 1, gamma1), 20 bits per coefficient.
void expand_mask(PolyVecL& y, const std::uint8_t rho_pp[64], std::uint16_t kappa) {
  static_assert(5 * kShake256Rate >= kZPolyBytes);
  crypto::Secret<4 * 66> seeds;  // rho'' || two counter bytes, four of them
  crypto::Secret<4 * 5 * kShake256Rate> bufs;
  std::uint8_t* seed[4];
  std::uint8_t* buf[4];
  for (int k = 0; k < 4; ++k) {
    seed[k] = seeds.data() + 66 * k;
    buf[k] = bufs.data() + 5 * kShake256Rate * k;
  }
  auto set_seed = [&](std::uint8_t* s, int r) {
    const auto n = static_cast<std::uint16_t>(kappa + r);
    std::memcpy(s, rho_pp, 64);
    s[64] = static_cast<std::uint8_t>(n);
    s[65] = static_cast<std::uint8_t>(n >> 8);
  };
  static_assert(kL == 5);
  for (int k = 0; k < 4; ++k) set_seed(seed[k], k);
  {
    ShakeX4 h(kShake256Rate);
    const std::uint8_t* in[4] = {seed[0], seed[1], seed[2], seed[3]};
    h.absorb_once(in, 66);
    h.squeeze_blocks(buf, 5);
  }
  for (int k = 0; k < 4; ++k) unpack_z(y.v[k], buf[k]);
  set_seed(seed[0], 4);
  Shake256 h;
  h.absorb(ByteView(seed[0], 66));
  h.squeeze_blocks(buf[0], 5);
  unpack_z(y.v[4], buf[0]);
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
  // sign_bit: the next sign bit, 1 for -1.
  std::uint64_t sign_bit() {
    const std::uint64_t s = signs_ & 1;
    signs_ >>= 1;
    return s;
  }

 private:
  Shake256 h_;
  crypto::Secret<kShake256Rate> buf_;
  std::uint64_t signs_ = 0;
  std::size_t pos_;
};

// mask_if_equal: all ones when a == b, else zero, without a branch.
inline std::uint64_t mask_if_equal(std::uint64_t a, std::uint64_t b) {
  return crypto::value_barrier(0 - (((a ^ b) - 1) >> 63));
}

}  // namespace

// FIPS 204, Algorithm 29 (SampleInBall): c_i = c_j, then c_j = +-1, for i from
// 256 - tau to 255. c lives in two 256-bit masks, nonzero and negative, of
// four words each; bit j is reached through a word chosen by masks and a
// shift by j mod 64, neither a branch nor an address that depends on j.
void sample_in_ball(Poly& c, const std::uint8_t c_tilde[kCTildeBytes]) {
  BallSampler sampler(c_tilde);
  std::uint64_t nonzero[4] = {}, negative[4] = {};
  for (int i = kN - kTau; i < kN; ++i) {
    const auto j = static_cast<std::uint64_t>(sampler.position(i));
    const std::uint64_t s = sampler.sign_bit();
    const std::uint64_t word = j >> 6, bit = std::uint64_t{1} << (j & 63);
    // c_i = c_j: read bit j of both masks. Position i is untouched so far
    // (earlier steps wrote only below i), so or-ing it in sets it.
    std::uint64_t nz = 0, neg = 0;
    for (std::uint64_t w = 0; w < 4; ++w) {
      const std::uint64_t m = mask_if_equal(w, word);
      nz |= nonzero[w] & bit & m;
      neg |= negative[w] & bit & m;
    }
    const std::uint64_t nz_j = (nz >> (j & 63)) & 1, neg_j = (neg >> (j & 63)) & 1;
    nonzero[i / 64] |= nz_j << (i % 64);
    negative[i / 64] |= neg_j << (i % 64);
    // c_j = (-1)^s.
    for (std::uint64_t w = 0; w < 4; ++w) {
      const std::uint64_t m = mask_if_equal(w, word) & bit;
      nonzero[w] |= m;
      negative[w] = (negative[w] & ~m) | (m & (0 - s));
    }
  }
  for (int k = 0; k < kN; ++k) {
    const auto nz = static_cast<std::int32_t>((nonzero[k / 64] >> (k % 64)) & 1);
    const auto neg = static_cast<std::int32_t>((negative[k / 64] >> (k % 64)) & 1);
    c.c[k] = nz - 2 * (nz & neg);
  }
  sodium_memzero(nonzero, sizeof nonzero);
  sodium_memzero(negative, sizeof negative);
}

void sample_in_ball_vartime(Poly& c, const std::uint8_t c_tilde[kCTildeBytes]) {
  BallSampler sampler(c_tilde);
  std::memset(c.c, 0, sizeof c.c);
  for (int i = kN - kTau; i < kN; ++i) {
    const int j = sampler.position(i);
    c.c[i] = c.c[j];
    c.c[j] = 1 - 2 * static_cast<std::int32_t>(sampler.sign_bit());
  }
}

}  // namespace pelk::pq::mldsa
