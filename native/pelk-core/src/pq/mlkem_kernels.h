// The two builds of the ML-KEM inner loops: portable C++ (mlkem_ntt.cc,
// mlkem_poly.cc) and AVX2 (mlkem_ntt_avx2.cc, mlkem_sample_avx2.cc). The
// operations of mlkem_internal.h choose between them; the tests call both
// directly to compare them. Each pair takes the same input bounds; results
// agree modulo q and, where the contract says so, exactly.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pq/mlkem_internal.h"

namespace pelk::pq::mlkem {

// Room past kN that rej_uniform may write into (and the caller discards).
inline constexpr int kRejSlack = 16;

namespace portable {

// ntt, ntt_inverse, to_montgomery, reduce and canonical give exactly the
// same coefficients in both builds; inner_product agrees modulo q.
void ntt(Poly& f);
void ntt_inverse(Poly& f);
void inner_product(Poly& r, const PolyVec& a, const PolyVec& b);
void to_montgomery(Poly& f);
void reduce(Poly& f);
void canonical(Poly& f);

// rej_uniform: the loop of FIPS 203, Algorithm 7 (SampleNTT) over buf[0,
// len), len a multiple of 24: appends each 12-bit candidate below q to
// out[n..), stopping once there are kN; returns the new count. out has room
// for kN + kRejSlack coefficients.
int rej_uniform(std::int16_t* out, int n, const std::uint8_t* buf, std::size_t len);
// cbd2: FIPS 203, Algorithm 8 (SamplePolyCBD_2) of 128 bytes.
void cbd2(Poly& f, const std::uint8_t buf[128]);
// The encodings of mlkem_internal.h, with the same bytes in both builds.
void byte_encode12(std::uint8_t out[kPolyBytes], const Poly& f);
void byte_decode12(Poly& f, const std::uint8_t in[kPolyBytes]);
void compress_encode1(std::uint8_t out[32], const Poly& f);
void compress_encode4(std::uint8_t out[128], const Poly& f);
void compress_encode10(std::uint8_t out[320], const Poly& f);
void decode_decompress1(Poly& f, const std::uint8_t in[32]);
void decode_decompress4(Poly& f, const std::uint8_t in[128]);
void decode_decompress10(Poly& f, const std::uint8_t in[320]);

}  // namespace portable

#if defined(PELK_PQ_AVX2)
namespace avx2 {

void ntt(Poly& f);
void ntt_inverse(Poly& f);
void inner_product(Poly& r, const PolyVec& a, const PolyVec& b);
void to_montgomery(Poly& f);
void reduce(Poly& f);
void canonical(Poly& f);
int rej_uniform(std::int16_t* out, int n, const std::uint8_t* buf, std::size_t len);
void cbd2(Poly& f, const std::uint8_t buf[128]);
void byte_encode12(std::uint8_t out[kPolyBytes], const Poly& f);
void byte_decode12(Poly& f, const std::uint8_t in[kPolyBytes]);
void compress_encode1(std::uint8_t out[32], const Poly& f);
void compress_encode4(std::uint8_t out[128], const Poly& f);
void compress_encode10(std::uint8_t out[320], const Poly& f);
void decode_decompress1(Poly& f, const std::uint8_t in[32]);
void decode_decompress4(Poly& f, const std::uint8_t in[128]);
void decode_decompress10(Poly& f, const std::uint8_t in[320]);

}  // namespace avx2
#endif

}  // namespace pelk::pq::mlkem
