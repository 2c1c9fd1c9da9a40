// The two builds of the ML-DSA inner loops: portable C++ (mldsa_ntt.cc,
// mldsa_rounding.cc, mldsa_sampling.cc, mldsa_encoding.cc) and AVX2 (the
// mldsa_*_avx2.cc files). The operations of mldsa_internal.h choose between
// them; the tests call both directly to compare them. Each pair takes the
// same input bounds and gives the same words, except matrix_vector, whose
// outputs agree modulo q.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pq/mldsa_internal.h"

namespace pelk::pq::mldsa {

// Room past kN that the rejection loops may write into (and the caller
// discards).
inline constexpr int kRejSlack = 16;

namespace portable {

void ntt(Poly& w);
void ntt_inverse(Poly& w);
void multiply_ntt(Poly& r, const Poly& a, const Poly& b);
void matrix_vector(PolyVecK& w, const Matrix& a, const PolyVecL& v_hat);
void reduce(Poly& a);
void caddq(Poly& a);
void freeze(Poly& a);
void power2round(Poly& t1, Poly& t0, const Poly& t);
void decompose(Poly& r1, Poly& r0, const Poly& r);
int make_hint(Poly& h, const Poly& r1, const Poly& x);
void use_hint_vartime(Poly& w1, const Poly& h, const Poly& r);
bool norm_at_least(const Poly& a, std::int32_t bound);
// rej_uniform: the loop of FIPS 204, Algorithm 30 (RejNTTPoly) over buf[0,
// len), len a multiple of 24: appends each 23-bit candidate below q to
// out[n..), stopping once there are kN; returns the new count. out has room
// for kN + kRejSlack coefficients.
int rej_uniform(std::int32_t* out, int n, const std::uint8_t* buf, std::size_t len);
// rej_eta: the loop of Algorithm 31 (RejBoundedPoly) for eta = 4 over
// buf[0, len), len a multiple of 8: each half-byte below 9, low one first,
// becomes 4 - b.
int rej_eta(std::int32_t* out, int n, const std::uint8_t* buf, std::size_t len);
void unpack_z(Poly& p, const std::uint8_t in[kZPolyBytes]);
// pack_w1: SimpleBitPack(w1, 15), 4 bits per coefficient (Algorithm 28's
// part for one polynomial).
void pack_w1(std::uint8_t out[kW1PolyBytes], const Poly& w1);

}  // namespace portable

#if defined(PELK_PQ_AVX2)
namespace avx2 {

void ntt(Poly& w);
void ntt_inverse(Poly& w);
void multiply_ntt(Poly& r, const Poly& a, const Poly& b);
void matrix_vector(PolyVecK& w, const Matrix& a, const PolyVecL& v_hat);
void reduce(Poly& a);
void caddq(Poly& a);
void freeze(Poly& a);
void power2round(Poly& t1, Poly& t0, const Poly& t);
void decompose(Poly& r1, Poly& r0, const Poly& r);
int make_hint(Poly& h, const Poly& r1, const Poly& x);
void use_hint_vartime(Poly& w1, const Poly& h, const Poly& r);
bool norm_at_least(const Poly& a, std::int32_t bound);
int rej_uniform(std::int32_t* out, int n, const std::uint8_t* buf, std::size_t len);
int rej_eta(std::int32_t* out, int n, const std::uint8_t* buf, std::size_t len);
void unpack_z(Poly& p, const std::uint8_t in[kZPolyBytes]);
void pack_w1(std::uint8_t out[kW1PolyBytes], const Poly& w1);

}  // namespace avx2
#endif

}  // namespace pelk::pq::mldsa
