// ML-KEM encodings, compression and sampling (FIPS 203, sections 4.2.1 and
// 4.2.2). Compression runs on secret coefficients, so it divides by q with a
// multiply and shift, never a division instruction or a branch.
#include "pelk/crypto/secret.h"
#include "pq/mlkem_internal.h"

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
void byte_encode12(std::uint8_t out[kPolyBytes], const Poly& f) {
  for (int i = 0; i < kN / 2; ++i) {
    const auto t0 = static_cast<std::uint16_t>(f.c[2 * i]);
    const auto t1 = static_cast<std::uint16_t>(f.c[2 * i + 1]);
    out[3 * i] = static_cast<std::uint8_t>(t0);
    out[3 * i + 1] = static_cast<std::uint8_t>((t0 >> 8) | (t1 << 4));
    out[3 * i + 2] = static_cast<std::uint8_t>(t1 >> 4);
  }
}

// FIPS 203, Algorithm 6 (ByteDecode_12): 12-bit values reduced mod q.
void byte_decode12(Poly& f, const std::uint8_t in[kPolyBytes]) {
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
void compress_encode1(std::uint8_t out[32], const Poly& f) {
  for (int i = 0; i < 32; ++i) {
    std::uint32_t byte = 0;
    for (int b = 0; b < 8; ++b) byte |= compress<1>(f.c[8 * i + b]) << b;
    out[i] = static_cast<std::uint8_t>(byte);
  }
}

// ByteEncode_4(Compress_4(f)).
void compress_encode4(std::uint8_t out[128], const Poly& f) {
  for (int i = 0; i < 128; ++i)
    out[i] =
        static_cast<std::uint8_t>(compress<4>(f.c[2 * i]) | (compress<4>(f.c[2 * i + 1]) << 4));
}

// ByteEncode_10(Compress_10(f)): four coefficients in five bytes.
void compress_encode10(std::uint8_t out[320], const Poly& f) {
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
void decode_decompress1(Poly& f, const std::uint8_t in[32]) {
  for (int i = 0; i < kN; ++i) f.c[i] = decompress<1>((in[i / 8] >> (i % 8)) & 1u);
}

void decode_decompress4(Poly& f, const std::uint8_t in[128]) {
  for (int i = 0; i < 128; ++i) {
    f.c[2 * i] = decompress<4>(in[i] & 0x0Fu);
    f.c[2 * i + 1] = decompress<4>(in[i] >> 4);
  }
}

void decode_decompress10(Poly& f, const std::uint8_t in[320]) {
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

// FIPS 203, Algorithm 7 (SampleNTT). Three SHAKE128 blocks cover all 256
// coefficients with overwhelming probability; further blocks are drawn one
// at a time for the rare matrix seed that needs more.
void sample_ntt_vartime(Poly& a, const std::uint8_t rho[32], std::uint8_t j, std::uint8_t i) {
  Shake128 xof;
  xof.absorb(ByteView(rho, 32));
  const std::uint8_t index[2] = {j, i};
  xof.absorb(index);
  std::uint8_t buf[3 * kShake128Rate];
  xof.squeeze_blocks(buf, 3);
  std::size_t len = sizeof buf, pos = 0;
  int n = 0;
  while (n < kN) {
    if (pos == len) {  // both buffer sizes are multiples of 3
      xof.squeeze_blocks(buf, 1);
      len = kShake128Rate;
      pos = 0;
    }
    const int d1 = buf[pos] | ((buf[pos + 1] & 0x0F) << 8);
    const int d2 = (buf[pos + 1] >> 4) | (buf[pos + 2] << 4);
    pos += 3;
    if (d1 < kQ) a.c[n++] = static_cast<std::int16_t>(d1);
    if (d2 < kQ && n < kN) a.c[n++] = static_cast<std::int16_t>(d2);
  }
}

// FIPS 203, Algorithm 8 (SamplePolyCBD_2) of PRF_2(s, b): each coefficient is
// the difference of two sums of two bits, computed for eight coefficients at
// a time on a 32-bit word.
void sample_poly_cbd_prf(Poly& f, const std::uint8_t s[32], std::uint8_t b) {
  static_assert(kEta1 == 2 && kEta2 == 2);
  crypto::Secret<64 * kEta1> buf;
  Shake256 prf;
  prf.absorb(ByteView(s, 32));
  prf.absorb(ByteView(&b, 1));
  prf.squeeze(buf.span());
  for (int w = 0; w < kN / 8; ++w) {
    const std::uint8_t* p = buf.data() + 4 * w;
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

}  // namespace pelk::pq::mlkem
