// ML-KEM-768 internals (FIPS 203): parameters, the polynomial type, the NTT
// layer, encodings and sampling, and K-PKE. Only the KEM and hybrid code of
// this module include it.
//
// Arithmetic: coefficients are int16_t. Multiplications go through
// Montgomery reduction (R = 2^16), sums through Barrett reduction, so no
// operation on a coefficient branches or indexes memory by its value.
//
// The polynomial operations below pick the AVX2 kernels (mlkem_avx2.h) or
// the portable code (mlkem_portable.h) per call, as cpu::avx2() says; each
// states the bounds it takes and gives, which both honour.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>
#include <span>

#include "pelk/pq/keccak.h"

namespace pelk::pq::mlkem {

inline constexpr int kN = 256;
inline constexpr std::int16_t kQ = 3329;
inline constexpr int kK = 3;     // module rank of ML-KEM-768
inline constexpr int kEta1 = 2;  // CBD width of s, e, y
inline constexpr int kEta2 = 2;  // CBD width of e1, e2
inline constexpr int kDu = 10;   // compression of u
inline constexpr int kDv = 4;    // compression of v

inline constexpr std::size_t kPolyBytes = 32 * 12;             // ByteEncode12 of one polynomial
inline constexpr std::size_t kPolyVecBytes = kK * kPolyBytes;  // 1152
inline constexpr std::size_t kEkBytes = kPolyVecBytes + 32;    // 1184
inline constexpr std::size_t kDkPkeBytes = kPolyVecBytes;      // 1152
inline constexpr std::size_t kDkBytes = kDkPkeBytes + kEkBytes + 64;  // 2400
inline constexpr std::size_t kC1Bytes = kK * 32 * kDu;                // 960
inline constexpr std::size_t kC2Bytes = 32 * kDv;                     // 128
inline constexpr std::size_t kCtBytes = kC1Bytes + kC2Bytes;          // 1088
static_assert(kDkBytes == 2400 && kCtBytes == 1088);

// Poly: one element of R_q (or of T_q in the NTT domain). Wiped on
// destruction: most polynomials here are secret or derived from secrets.
// Aligned for the vector loads of the AVX2 kernels.
struct alignas(32) Poly {
  std::int16_t c[kN];
  Poly() = default;
  Poly(const Poly&) = default;
  Poly& operator=(const Poly&) = default;
  ~Poly() { sodium_memzero(c, sizeof c); }
};

struct PolyVec {
  Poly v[kK];
};

// ---- Field arithmetic ----
// The reductions are inline: every butterfly and product calls them, and
// a call per coefficient would cost more than the arithmetic itself.

inline constexpr std::int32_t kQInv = 62209;      // q^-1 mod 2^16
inline constexpr std::int32_t kBarrettV = 20159;  // round(2^26 / q)

// montgomery_reduce returns a * 2^-16 mod q in (-q, q) for |a| < q * 2^15.
inline std::int16_t montgomery_reduce(std::int32_t a) {
  // t = a * q^-1 mod 2^16, so that a - t * q is divisible by 2^16.
  const auto t = static_cast<std::int16_t>(static_cast<std::uint16_t>(
      static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(kQInv)));
  return static_cast<std::int16_t>((a - static_cast<std::int32_t>(t) * kQ) >> 16);
}

// barrett_reduce returns the representative of a mod q in [-(q-1)/2, (q-1)/2].
inline std::int16_t barrett_reduce(std::int16_t a) {
  const std::int32_t t = (kBarrettV * a + (1 << 25)) >> 26;
  return static_cast<std::int16_t>(a - t * kQ);
}

// fqmul returns a * b * 2^-16 mod q in (-q, q).
inline std::int16_t fqmul(std::int16_t a, std::int16_t b) {
  return montgomery_reduce(static_cast<std::int32_t>(a) * b);
}

// ---- NTT layer (mlkem_ntt.cc) ----

// ntt: FIPS 203, Algorithm 9 (NTT), in place; coefficients below q in
// magnitude in, Barrett-reduced out.
void ntt(Poly& f);
// ntt_inverse: FIPS 203, Algorithm 10 (NTT^-1), in place, for coefficients
// below q in magnitude; the input is taken to carry the factor 2^-16 left
// by inner_product, which the final scaling removes. Outputs below q.
void ntt_inverse(Poly& f);
// inner_product: r = sum over j of a[j] o b[j] * 2^-16, the products of FIPS
// 203, Algorithm 11 (MultiplyNTTs) with Algorithm 12 (BaseCaseMultiply).
// Inputs below q in magnitude; outputs below q in magnitude.
void inner_product(Poly& r, const PolyVec& a, const PolyVec& b);
// to_montgomery multiplies every coefficient by 2^16 (undoing one 2^-16).
void to_montgomery(Poly& f);
void reduce(Poly& f);              // Barrett-reduce every coefficient
void canonical(Poly& f);           // every coefficient into [0, q)
void add(Poly& r, const Poly& a);  // r += a, no reduction
void sub(Poly& r, const Poly& a);  // r -= a, no reduction

// ---- Encodings and sampling (mlkem_poly.cc) ----

// ByteEncode_d / ByteDecode_d (FIPS 203, Algorithms 5 and 6) for the widths
// in use. Encoders take canonical coefficients. byte_decode12 reduces mod q
// as the standard says.
void byte_encode12(std::uint8_t out[kPolyBytes], const Poly& f);
void byte_decode12(Poly& f, const std::uint8_t in[kPolyBytes]);
// compress_encode_d writes ByteEncode_d(Compress_d(f)) for d in {1, 4, 10};
// decode_decompress_d the reverse, Decompress_d(ByteDecode_d(in)).
void compress_encode1(std::uint8_t out[32], const Poly& f);
void compress_encode4(std::uint8_t out[128], const Poly& f);
void compress_encode10(std::uint8_t out[320], const Poly& f);
void decode_decompress1(Poly& f, const std::uint8_t in[32]);
void decode_decompress4(Poly& f, const std::uint8_t in[128]);
void decode_decompress10(Poly& f, const std::uint8_t in[320]);

// sample_matrix: A-hat of FIPS 203 (Algorithm 13, lines 3-7), entry
// A-hat[i, j] = SampleNTT(rho || j || i) (Algorithm 7); with transposed the
// rows are the columns, A-hat^T as K-PKE.Encrypt uses it (Algorithm 14,
// lines 4-8). Rejection sampling: its time depends on rho, which is public.
void sample_matrix(PolyVec a[kK], const std::uint8_t rho[32], bool transposed);
// sample_noise: polys[i] = SamplePolyCBD_2(PRF_2(s, nonce + i)) for i < n
// (FIPS 203, Algorithm 8, with PRF_eta(s, b) = SHAKE256(s || b), section 4.1).
void sample_noise(Poly* const polys[], int n, const std::uint8_t s[32], std::uint8_t nonce);

// ---- K-PKE (mlkem_kpke.cc) ----

// k_pke_keygen: FIPS 203, Algorithm 13 (K-PKE.KeyGen).
void k_pke_keygen(std::uint8_t ek[kEkBytes], std::uint8_t dk[kDkPkeBytes],
                  const std::uint8_t d[32]);
// k_pke_encrypt: FIPS 203, Algorithm 14 (K-PKE.Encrypt). ek must have
// passed the modulus check.
void k_pke_encrypt(std::uint8_t c[kCtBytes], const std::uint8_t ek[kEkBytes],
                   const std::uint8_t m[32], const std::uint8_t r[32]);
// k_pke_decrypt: FIPS 203, Algorithm 15 (K-PKE.Decrypt).
void k_pke_decrypt(std::uint8_t m[32], const std::uint8_t dk[kDkPkeBytes],
                   const std::uint8_t c[kCtBytes]);

// ---- KEM (mlkem.cc) ----

// encaps_internal: ML-KEM.Encaps_internal (FIPS 203, Algorithm 17) with
// H(ek) supplied by a caller that keeps it beside the parsed key.
void encaps_internal(std::uint8_t key[32], std::uint8_t c[kCtBytes],
                     const std::uint8_t ek[kEkBytes], const std::uint8_t h_ek[32],
                     const std::uint8_t m[32]);

}  // namespace pelk::pq::mlkem
