// ML-DSA-65 internals (FIPS 204): parameters, the polynomial type, the NTT
// layer, rounding, sampling and encodings. Only the ML-DSA code of this
// module includes it.
//
// Arithmetic: coefficients are int32_t; products go through Montgomery
// reduction (R = 2^32). Functions that see secret coefficients (the NTT,
// rounding, norms, packing of s1, s2, t0 and z) neither branch nor index
// memory by them.
//
// The polynomial operations pick the AVX2 kernels (mldsa_kernels.h) or the
// portable code per call, as cpu::avx2() says; each states the bounds it
// takes and gives, which both honour.
#pragma once

#include <sodium.h>

#include <cstddef>
#include <cstdint>

#include "pelk/pq/keccak.h"

namespace pelk::pq::mldsa {

inline constexpr int kN = 256;
inline constexpr std::int32_t kQ = 8380417;
inline constexpr int kD = 13;                           // dropped bits of t
inline constexpr int kTau = 49;                         // nonzero coefficients of c
inline constexpr std::size_t kCTildeBytes = 48;         // lambda / 4, lambda = 192
inline constexpr std::int32_t kGamma1 = 1 << 19;        // range of y
inline constexpr std::int32_t kGamma2 = (kQ - 1) / 32;  // low-order rounding range
inline constexpr int kK = 6;                            // rows of A
inline constexpr int kL = 5;                            // columns of A
inline constexpr std::int32_t kEta = 4;                 // range of s1, s2
inline constexpr std::int32_t kBeta = kTau * kEta;      // 196
inline constexpr int kOmega = 55;                       // most hint ones

inline constexpr std::size_t kT1PolyBytes = 320;   // 10 bits per coefficient
inline constexpr std::size_t kEtaPolyBytes = 128;  // 4 bits
inline constexpr std::size_t kT0PolyBytes = 416;   // 13 bits
inline constexpr std::size_t kZPolyBytes = 640;    // 20 bits
inline constexpr std::size_t kW1PolyBytes = 128;   // 4 bits
inline constexpr std::size_t kPkBytes = 32 + kK * kT1PolyBytes;
inline constexpr std::size_t kSkBytes =
    32 + 32 + 64 + (kK + kL) * kEtaPolyBytes + kK * kT0PolyBytes;
inline constexpr std::size_t kSigBytes = kCTildeBytes + kL * kZPolyBytes + kOmega + kK;
static_assert(kPkBytes == 1952 && kSkBytes == 4032 && kSigBytes == 3309);

// Poly: one element of R_q or T_q. Wiped on destruction, since most are
// secret or derived from secrets. Aligned for the AVX2 kernels.
struct alignas(32) Poly {
  std::int32_t c[kN];
  Poly() = default;
  Poly(const Poly&) = default;
  Poly& operator=(const Poly&) = default;
  ~Poly() { sodium_memzero(c, sizeof c); }
};

struct PolyVecL {
  Poly v[kL];
};
struct PolyVecK {
  Poly v[kK];
};
// Matrix: A-hat. It is expanded from the public seed rho, so unlike a Poly
// an entry is not wiped when it goes.
struct alignas(32) MatrixEntry {
  std::int32_t c[kN];
};
struct MatrixRow {
  MatrixEntry v[kL];
};
struct Matrix {
  MatrixRow row[kK];
};

// ---- Field arithmetic ----
// The reductions are inline: the NTT calls them once per butterfly.

inline constexpr std::uint32_t kQInv = 58728449;  // q^-1 mod 2^32

// montgomery_reduce returns a * 2^-32 mod q in (-q, q) for |a| < q * 2^31
// (FIPS 204, Algorithm 49).
inline std::int32_t montgomery_reduce(std::int64_t a) {
  // t = a * q^-1 mod 2^32, so that a - t * q is divisible by 2^32.
  const auto t =
      static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(a) * kQInv));
  return static_cast<std::int32_t>((a - static_cast<std::int64_t>(t) * kQ) >> 32);
}

// reduce32 returns a representative of a mod q in [-6283008, 6283008] for
// a <= 2^31 - 2^22 - 1; caddq adds q to a negative value; freeze does both,
// giving [0, q).
inline std::int32_t reduce32(std::int32_t a) {
  const std::int32_t t = (a + (1 << 22)) >> 23;
  return a - t * kQ;
}
inline std::int32_t caddq(std::int32_t a) {
  return a + ((a >> 31) & kQ);
}
inline std::int32_t freeze(std::int32_t a) {
  return caddq(reduce32(a));
}

// ---- NTT layer (mldsa_ntt.cc) ----

// ntt: FIPS 204, Algorithm 41 (NTT), for coefficients below q in magnitude;
// the butterflies leave them below 9q.
void ntt(Poly& w);
// ntt_inverse: FIPS 204, Algorithm 42 (NTT^-1), for coefficients below q in
// magnitude that carry the factor 2^-32 of multiply_ntt; outputs below q in
// magnitude, without that factor.
void ntt_inverse(Poly& w);
// multiply_ntt: FIPS 204, Algorithm 45 (MultiplyNTT), r = a o b * 2^-32, for
// |a b| < q 2^31 lane by lane; outputs below q in magnitude.
void multiply_ntt(Poly& r, const Poly& a, const Poly& b);
// matrix_vector: FIPS 204, Algorithm 48 (MatrixVectorNTT), w-hat[i] = sum_j
// A-hat[i, j] o v-hat[j] * 2^-32, for A-hat below q and v-hat below 9q in
// magnitude; outputs below 5q in magnitude.
void matrix_vector(PolyVecK& w, const Matrix& a, const PolyVecL& v_hat);
void add(Poly& r, const Poly& a);
void sub(Poly& r, const Poly& a);
void reduce(Poly& a);        // reduce32 every coefficient
void caddq(Poly& a);         // caddq every coefficient
void freeze(Poly& a);        // freeze every coefficient
void shift_left_d(Poly& a);  // multiply by 2^d
// center puts every coefficient (below 2^31 - 2^22 in magnitude) at its
// representative mod q in [-(q-1)/2, (q-1)/2].
void center(Poly& a);

// ---- Rounding (mldsa_rounding.cc) ----

// power2round: FIPS 204, Algorithm 35 (Power2Round) for r in [0, q):
// r = r1 * 2^d + r0 with r0 in (-2^(d-1), 2^(d-1)].
void power2round(std::int32_t r, std::int32_t& r1, std::int32_t& r0);
// decompose: FIPS 204, Algorithm 36 (Decompose) for r in [0, q), with the
// rounding range gamma2 as a parameter (ML-DSA-65 uses (q-1)/32; the field
// test also exercises (q-1)/88).
template <std::int32_t Gamma2>
void decompose(std::int32_t r, std::int32_t& r1, std::int32_t& r0);
// use_hint_vartime: FIPS 204, Algorithm 40 (UseHint); only verification
// uses it, on public values.
template <std::int32_t Gamma2>
std::int32_t use_hint_vartime(std::int32_t h, std::int32_t r);

// Whole-polynomial forms for ML-DSA-65.
// power2round: t1 and t0 of every coefficient of t, in [0, q).
void power2round(Poly& t1, Poly& t0, const Poly& t);
// decompose: Algorithm 36 on every coefficient of r, in [0, q): r1 =
// HighBits (Algorithm 37) and r0 = LowBits (Algorithm 38), both at once.
void decompose(Poly& r1, Poly& r0, const Poly& r);
// make_hint: h = [HighBits(x) != r1] for every coefficient, x in [0, q);
// returns the number of ones. With x = r + z and r1 = HighBits(r) this is
// Algorithm 39 (MakeHint).
int make_hint(Poly& h, const Poly& r1, const Poly& x);
// use_hint_vartime: Algorithm 40 on every coefficient, r in [0, q).
void use_hint_vartime(Poly& w1, const Poly& h, const Poly& r);
// norm_at_least: true when some centred coefficient has |c| >= bound, the
// infinity-norm test of FIPS 204 (section 2.3), for coefficients below
// 2^31 - 2^22 in magnitude; examines every coefficient.
bool norm_at_least(const Poly& a, std::int32_t bound);

// ---- Sampling (mldsa_sampling.cc) ----

// expand_a_vartime: FIPS 204, Algorithm 32 (ExpandA), entry (r, s) by
// Algorithm 30 (RejNTTPoly) from SHAKE128(rho || s || r). Public rho.
void expand_a_vartime(Matrix& a, const std::uint8_t rho[32]);
// expand_s: FIPS 204, Algorithm 33 (ExpandS), each polynomial by Algorithm
// 31 (RejBoundedPoly). Rejection on uniformly random bytes only.
void expand_s(PolyVecL& s1, PolyVecK& s2, const std::uint8_t rho_prime[64]);
// expand_mask: FIPS 204, Algorithm 34 (ExpandMask) for mu counter kappa.
void expand_mask(PolyVecL& y, const std::uint8_t rho_pp[64], std::uint16_t kappa);
// sample_in_ball: FIPS 204, Algorithm 29 (SampleInBall). Signing uses it
// on the c-tilde of every attempt, rejected ones included, whose challenges
// must stay secret: the positions and signs live in two 256-bit masks that
// are read and written without a branch or an index on the secret position.
// Only the count of rejected bytes, which are uniformly random, shows.
void sample_in_ball(Poly& c, const std::uint8_t c_tilde[kCTildeBytes]);
// sample_in_ball_vartime: the same with direct indexing, for verification,
// where c-tilde is public (it is part of the signature).
void sample_in_ball_vartime(Poly& c, const std::uint8_t c_tilde[kCTildeBytes]);

// ---- Encodings (mldsa_encoding.cc) ----

// bit_pack: FIPS 204, Algorithm 17 (BitPack) with bits = bitlen(a + b):
// stores b - c for each coefficient c in [-a, b]. simple_bit_pack
// (Algorithm 16) is bit_pack with b = 0 applied to -c, so it is offered
// separately for clarity. The unpackers reverse them (Algorithms 18, 19).
void bit_pack(std::uint8_t* out, const Poly& p, int bits, std::int32_t b);
void bit_unpack(Poly& p, const std::uint8_t* in, int bits, std::int32_t b);
void simple_bit_pack(std::uint8_t* out, const Poly& p, int bits);
void simple_bit_unpack(Poly& p, const std::uint8_t* in, int bits);
// unpack_z: bit_unpack with 20 bits and b = gamma1, the mask and response
// polynomials of Algorithms 34 and 27.
void unpack_z(Poly& p, const std::uint8_t in[kZPolyBytes]);
// hint_bit_pack_vartime / hint_bit_unpack_vartime: FIPS 204, Algorithms 20
// and 21, on hints that are public (packed only once a signature is
// accepted). The unpacker returns false for every malformed encoding the
// standard names.
void hint_bit_pack_vartime(std::uint8_t out[kOmega + kK], const PolyVecK& h);
[[nodiscard]] bool hint_bit_unpack_vartime(PolyVecK& h, const std::uint8_t in[kOmega + kK]);
// w1_encode: FIPS 204, Algorithm 28 (w1Encode).
void w1_encode(std::uint8_t out[kK * kW1PolyBytes], const PolyVecK& w1);

// Key and signature encodings (FIPS 204, section 7.2). The secret key is
// rho (32) || K (32) || tr (64) || s1 || s2 || t0; sk_decode leaves rho, K
// and tr where they are and decodes the vectors.
void pk_encode(std::uint8_t pk[kPkBytes], const std::uint8_t rho[32],
               const PolyVecK& t1);                             // Alg. 22
void pk_decode(PolyVecK& t1, const std::uint8_t pk[kPkBytes]);  // Alg. 23
void sk_encode(std::uint8_t sk[kSkBytes], const std::uint8_t rho[32], const std::uint8_t key[32],
               const std::uint8_t tr[64], const PolyVecL& s1, const PolyVecK& s2,
               const PolyVecK& t0);  // Alg. 24
void sk_decode(PolyVecL& s1, PolyVecK& s2, PolyVecK& t0,
               const std::uint8_t sk[kSkBytes]);  // Alg. 25
void sig_encode(std::uint8_t sig[kSigBytes], const std::uint8_t c_tilde[kCTildeBytes],
                const PolyVecL& z, const PolyVecK& h);  // Alg. 26
// sig_decode_vartime: Algorithm 27; false when the hint is malformed. c-tilde stays
// in sig (its first bytes).
[[nodiscard]] bool sig_decode_vartime(PolyVecL& z, PolyVecK& h, const std::uint8_t sig[kSigBytes]);

}  // namespace pelk::pq::mldsa
