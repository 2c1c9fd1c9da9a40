// ML-KEM-768 internals (FIPS 203): parameters, the polynomial type, the NTT
// layer, encodings and sampling, and K-PKE. Only the KEM and hybrid code of
// this module include it.
//
// Arithmetic: coefficients are int16_t. Multiplications go through
// Montgomery reduction (R = 2^16), sums through Barrett reduction, so no
// operation on a coefficient branches or indexes memory by its value.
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
struct Poly {
  std::int16_t c[kN];
  Poly() = default;
  Poly(const Poly&) = default;
  Poly& operator=(const Poly&) = default;
  ~Poly() { sodium_memzero(c, sizeof c); }
};

struct PolyVec {
  Poly v[kK];
};

// ---- NTT layer (mlkem_ntt.cc) ----

// montgomery_reduce returns a * 2^-16 mod q in (-q, q) for |a| < q * 2^15.
std::int16_t montgomery_reduce(std::int32_t a);
// barrett_reduce returns the representative of a mod q in [-(q-1)/2, (q-1)/2].
std::int16_t barrett_reduce(std::int16_t a);

// ntt: FIPS 203, Algorithm 9 (NTT), in place; coefficients below q in
// magnitude in, Barrett-reduced out.
void ntt(Poly& f);
// ntt_inverse: FIPS 203, Algorithm 10 (NTT^-1), in place; the input is taken
// to carry the factor 2^-16 left by multiply_ntts_add, which the final
// scaling removes.
void ntt_inverse(Poly& f);
// multiply_ntts_add: FIPS 203, Algorithm 11 (MultiplyNTTs) with Algorithm 12
// (BaseCaseMultiply), adding a * b * 2^-16 to acc. Callers reduce after at
// most k terms.
void multiply_ntts_add(Poly& acc, const Poly& a, const Poly& b);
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

// sample_ntt_vartime: FIPS 203, Algorithm 7 (SampleNTT) from
// SHAKE128(rho || j || i). Rejection sampling: its time depends on rho,
// which is public.
void sample_ntt_vartime(Poly& a, const std::uint8_t rho[32], std::uint8_t j, std::uint8_t i);
// sample_poly_cbd_prf: FIPS 203, Algorithm 8 (SamplePolyCBD_eta, eta = 2)
// applied to PRF_eta(s, b) = SHAKE256(s || b) (section 4.1).
void sample_poly_cbd_prf(Poly& f, const std::uint8_t s[32], std::uint8_t b);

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
