// ML-KEM encodings, compression and sampling (FIPS 203, sections 4.2.1 and
// 4.2.2). Compression runs on secret coefficients, so it divides by q with a
// multiply and shift, never a division instruction or a branch.
#include <cstring>

#include "pelk/crypto/secret.h"
#include "pq/cpu.h"
#include "pq/keccak_x4.h"
#include "pq/mlkem_kernels.h"

namespace pelk::pq::mlkem {
namespace {

// Compress_d(x) = round(2^d x / q) mod 2^d for x in [0, q). The rounded
// quotient is floor((2^d x + (q-1)/2) / q) since q is odd; the numerator is
// below 2^22, so multiplying by ceil(2^40 / q) and shifting by 40 is exact.
constexpr std::uint64_t kDivQ = ((std::uint64_t{1} << 40) + kQ - 1) / kQ;

template <int D>
inline std::uint32_t compress(std::int16_t x) {
  const std::uint64_t num =
      (static_cast<std::uint64_t>(static_cast<std::uint16_t>(x)) << D) + kQ / 2;
  return static_cast<std::uint32_t>((num * kDivQ) >> 40) & ((1u << D) - 1);
}

// Decompress_d(y) = round(q y / 2^d).
template <int D>
inline std::int16_t decompress(std::uint32_t y) {
  return static_cast<std::int16_t>((y * static_cast<std::uint32_t>(kQ) + (1u << (D - 1))) >> D);
}

}  // namespace

// FIPS 203, Algorithm 5 (ByteEncode_12).
void portable::byte_encode12(std::uint8_t out[kPolyBytes], const Poly& f) {
  for (int i = 0; i < kN / 2; ++i) {
    const auto t0 = static_cast<std::uint16_t>(f.c[2 * i]);
    const auto t1 = static_cast<std::uint16_t>(f.c[2 * i + 1]);
    out[3 * i] = static_cast<std::uint8_t>(t0);
    out[3 * i + 1] = static_cast<std::uint8_t>((t0 >> 8) | (t1 << 4));
    out[3 * i + 2] = static_cast<std::uint8_t>(t1 >> 4);
  }
}

// FIPS 203, Algorithm 6 (ByteDecode_12): 12-bit values reduced mod q.
void portable::byte_decode12(Poly& f, const std::uint8_t in[kPolyBytes]) {
  for (int i = 0; i < kN / 2; ++i) {
    const int t0 = in[3 * i] | ((in[3 * i + 1] & 0x0F) << 8);
    const int t1 = (in[3 * i + 1] >> 4) | (in[3 * i + 2] << 4);
    // One conditional subtraction, as a mask: values are below 2q.
    const int r0 = t0 - kQ, r1 = t1 - kQ;
    f.c[2 * i] = static_cast<std::int16_t>(r0 + ((r0 >> 31) & kQ));
    f.c[2 * i + 1] = static_cast<std::int16_t>(r1 + ((r1 >> 31) & kQ));
  }
}

// ByteEncode_1(Compress_1(f)).
void portable::compress_encode1(std::uint8_t out[32], const Poly& f) {
  for (int i = 0; i < 32; ++i) {
    std::uint32_t byte = 0;
    for (int b = 0; b < 8; ++b) byte |= compress<1>(f.c[8 * i + b]) << b;
    out[i] = static_cast<std::uint8_t>(byte);
  }
}

// ByteEncode_4(Compress_4(f)).
void portable::compress_encode4(std::uint8_t out[128], const Poly& f) {
  for (int i = 0; i < 128; ++i)
    out[i] =
        static_cast<std::uint8_t>(compress<4>(f.c[2 * i]) | (compress<4>(f.c[2 * i + 1]) << 4));
}

// ByteEncode_10(Compress_10(f)): four coefficients in five bytes.
void portable::compress_encode10(std::uint8_t out[320], const Poly& f) {
  for (int i = 0; i < kN / 4; ++i) {
    std::uint32_t t[4];
    for (int k = 0; k < 4; ++k) t[k] = compress<10>(f.c[4 * i + k]);
    std::uint8_t* o = out + 5 * i;
    o[0] = static_cast<std::uint8_t>(t[0]);
    o[1] = static_cast<std::uint8_t>((t[0] >> 8) | (t[1] << 2));
    o[2] = static_cast<std::uint8_t>((t[1] >> 6) | (t[2] << 4));
    o[3] = static_cast<std::uint8_t>((t[2] >> 4) | (t[3] << 6));
    o[4] = static_cast<std::uint8_t>(t[3] >> 2);
  }
}

// Decompress_1(ByteDecode_1(in)): each bit becomes 0 or round(q / 2).
void portable::decode_decompress1(Poly& f, const std::uint8_t in[32]) {
  for (int i = 0; i < kN; ++i) f.c[i] = decompress<1>((in[i / 8] >> (i % 8)) & 1u);
}

void portable::decode_decompress4(Poly& f, const std::uint8_t in[128]) {
  for (int i = 0; i < 128; ++i) {
    f.c[2 * i] = decompress<4>(in[i] & 0x0Fu);
    f.c[2 * i + 1] = decompress<4>(in[i] >> 4);
  }
}

void portable::decode_decompress10(Poly& f, const std::uint8_t in[320]) {
  for (int i = 0; i < kN / 4; ++i) {
    const std::uint8_t* p = in + 5 * i;
    const std::uint32_t t[4] = {
        p[0] | ((p[1] & 0x03u) << 8),
        (p[1] >> 2u) | ((p[2] & 0x0Fu) << 6),
        (p[2] >> 4u) | ((p[3] & 0x3Fu) << 4),
        (p[3] >> 6u) | (static_cast<std::uint32_t>(p[4]) << 2),
    };
    for (int k = 0; k < 4; ++k) f.c[4 * i + k] = decompress<10>(t[k]);
  }
}

void byte_encode12(std::uint8_t out[kPolyBytes], const Poly& f) {
  PELK_PQ_DISPATCH(byte_encode12(out, f));
  portable::byte_encode12(out, f);
}

void byte_decode12(Poly& f, const std::uint8_t in[kPolyBytes]) {
  PELK_PQ_DISPATCH(byte_decode12(f, in));
  portable::byte_decode12(f, in);
}

void compress_encode1(std::uint8_t out[32], const Poly& f) {
  PELK_PQ_DISPATCH(compress_encode1(out, f));
  portable::compress_encode1(out, f);
}

void compress_encode4(std::uint8_t out[128], const Poly& f) {
  PELK_PQ_DISPATCH(compress_encode4(out, f));
  portable::compress_encode4(out, f);
}

void compress_encode10(std::uint8_t out[320], const Poly& f) {
  PELK_PQ_DISPATCH(compress_encode10(out, f));
  portable::compress_encode10(out, f);
}

void decode_decompress1(Poly& f, const std::uint8_t in[32]) {
  PELK_PQ_DISPATCH(decode_decompress1(f, in));
  portable::decode_decompress1(f, in);
}

void decode_decompress4(Poly& f, const std::uint8_t in[128]) {
  PELK_PQ_DISPATCH(decode_decompress4(f, in));
  portable::decode_decompress4(f, in);
}

void decode_decompress10(Poly& f, const std::uint8_t in[320]) {
  PELK_PQ_DISPATCH(decode_decompress10(f, in));
  portable::decode_decompress10(f, in);
}

// The loop of FIPS 203, Algorithm 7 (SampleNTT): two 12-bit candidates per
// three bytes, each kept when below q.
int portable::rej_uniform(std::int16_t* out, int n, const std::uint8_t* buf, std::size_t len) {
  for (std::size_t pos = 0; pos + 3 <= len && n < kN; pos += 3) {
    const int d1 = buf[pos] | ((buf[pos + 1] & 0x0F) << 8);
    const int d2 = (buf[pos + 1] >> 4) | (buf[pos + 2] << 4);
    // Written every time, counted when kept: no branch to mispredict
    // (out has room past kN).
    out[n] = static_cast<std::int16_t>(d1);
    n += d1 < kQ;
    out[n] = static_cast<std::int16_t>(d2);
    n += (d2 < kQ) & (n < kN);
  }
  return n;
}

// FIPS 203, Algorithm 8 (SamplePolyCBD_2): each coefficient is the
// difference of two sums of two bits, computed for eight coefficients at a
// time on a 32-bit word.
void portable::cbd2(Poly& f, const std::uint8_t buf[128]) {
  for (int w = 0; w < kN / 8; ++w) {
    const std::uint8_t* p = buf + 4 * w;
    const std::uint32_t t =
        p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    const std::uint32_t d = (t & 0x55555555u) + ((t >> 1) & 0x55555555u);
    for (int k = 0; k < 8; ++k) {
      const auto x = static_cast<std::int16_t>((d >> (4 * k)) & 3u);
      const auto y = static_cast<std::int16_t>((d >> (4 * k + 2)) & 3u);
      f.c[8 * w + k] = static_cast<std::int16_t>(x - y);
    }
  }
}

namespace {

int rej_uniform(std::int16_t* out, int n, const std::uint8_t* buf, std::size_t len) {
  PELK_PQ_DISPATCH(rej_uniform(out, n, buf, len));
  return portable::rej_uniform(out, n, buf, len);
}

void cbd2(Poly& f, const std::uint8_t buf[128]) {
  PELK_PQ_DISPATCH(cbd2(f, buf));
  portable::cbd2(f, buf);
}

// Three SHAKE128 blocks cover all 256 coefficients with overwhelming
// probability; further blocks are drawn one at a time for the rare seed that
// needs more. Both sizes are multiples of 24, as rej_uniform asks.
constexpr std::size_t kFirstBlocks = 3;
static_assert(kFirstBlocks * kShake128Rate % 24 == 0 && kShake128Rate % 24 == 0);

// MatrixEntry: one SampleNTT in progress. The matrix is public, so its
// buffers are not wiped.
struct MatrixEntry {
  Poly* out;
  std::uint8_t seed[34];  // rho || the two index bytes
  int n = 0;
  std::int16_t coeffs[kN + kRejSlack];
  std::uint8_t buf[kFirstBlocks * kShake128Rate];
};

void finish_entry(MatrixEntry& e) {
  std::memcpy(e.out->c, e.coeffs, sizeof e.out->c);
}

}  // namespace

// FIPS 203, Algorithm 13, lines 3-7 (Algorithm 14, lines 4-8, transposed).
// Entries go four at a time through ShakeX4; the ninth alone.
void sample_matrix(PolyVec a[kK], const std::uint8_t rho[32], bool transposed) {
  MatrixEntry entries[kK * kK];
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kK; ++j) {
      MatrixEntry& e = entries[i * kK + j];
      e.out = &a[i].v[j];
      std::memcpy(e.seed, rho, 32);
      // A-hat[i, j] = SampleNTT(rho || j || i); the transpose swaps them.
      e.seed[32] = static_cast<std::uint8_t>(transposed ? i : j);
      e.seed[33] = static_cast<std::uint8_t>(transposed ? j : i);
    }
  }
  int next = 0;
  for (; next + 4 <= kK * kK; next += 4) {
    MatrixEntry* e[4] = {&entries[next], &entries[next + 1], &entries[next + 2],
                         &entries[next + 3]};
    ShakeX4 xof(kShake128Rate);
    const std::uint8_t* in[4] = {e[0]->seed, e[1]->seed, e[2]->seed, e[3]->seed};
    xof.absorb_once(in, 34);
    std::uint8_t* out[4] = {e[0]->buf, e[1]->buf, e[2]->buf, e[3]->buf};
    xof.squeeze_blocks(out, kFirstBlocks);
    std::size_t len = kFirstBlocks * kShake128Rate;
    for (;;) {
      bool more = false;
      for (MatrixEntry* x : e) {
        if (x->n < kN) x->n = rej_uniform(x->coeffs, x->n, x->buf, len);
        more |= x->n < kN;
      }
      if (!more) break;
      xof.squeeze_blocks(out, 1);
      len = kShake128Rate;
    }
    for (MatrixEntry* x : e) finish_entry(*x);
  }
  for (; next < kK * kK; ++next) {
    MatrixEntry& e = entries[next];
    Shake128 xof;
    xof.absorb(ByteView(e.seed, 34));
    xof.squeeze_blocks(e.buf, kFirstBlocks);
    e.n = rej_uniform(e.coeffs, 0, e.buf, kFirstBlocks * kShake128Rate);
    while (e.n < kN) {
      xof.squeeze_blocks(e.buf, 1);
      e.n = rej_uniform(e.coeffs, e.n, e.buf, kShake128Rate);
    }
    finish_entry(e);
  }
}

// FIPS 203, Algorithm 8 of PRF_2(s, b) = SHAKE256(s || b, 128): one block
// each, through ShakeX4 while three or more remain, the rest alone.
void sample_noise(Poly* const polys[], int n, const std::uint8_t s[32], std::uint8_t nonce) {
  static_assert(kEta1 == 2 && kEta2 == 2 && 64 * kEta1 <= kShake256Rate);
  crypto::Secret<4 * (32 + 1)> seeds;  // s || b, four of them
  crypto::Secret<4 * kShake256Rate> bufs;
  int i = 0;
  for (; n - i >= kMinShakeX4Lanes; i += 4) {
    const std::uint8_t* in[4];
    std::uint8_t* out[4];
    for (int k = 0; k < 4; ++k) {
      std::uint8_t* seed = seeds.data() + 33 * k;
      std::memcpy(seed, s, 32);
      seed[32] = static_cast<std::uint8_t>(nonce + i + k);  // past n: an idle lane
      in[k] = seed;
      out[k] = bufs.data() + kShake256Rate * k;
    }
    ShakeX4 prf(kShake256Rate);
    prf.absorb_once(in, 33);
    prf.squeeze_blocks(out, 1);
    for (int k = 0; k < 4 && i + k < n; ++k) cbd2(*polys[i + k], out[k]);
  }
  for (; i < n; ++i) {
    const std::uint8_t b = static_cast<std::uint8_t>(nonce + i);
    Shake256 prf;
    prf.absorb(ByteView(s, 32));
    prf.absorb(ByteView(&b, 1));
    prf.squeeze(std::span<std::uint8_t>(bufs.data(), 128));
    cbd2(*polys[i], bufs.data());
  }
}

}  // namespace pelk::pq::mlkem
