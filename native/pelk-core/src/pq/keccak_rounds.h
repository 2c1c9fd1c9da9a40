// The 24 rounds of Keccak-p[1600, 24] (FIPS 202, section 3.3) written over a
// lane type, so that one text serves the portable permutation and the same
// permutation built for BMI processors, and a second arrangement of the same
// rounds serves the four-way AVX2 one (each lane a vector holding lane
// (x, y) of four states).
//
// A Lane offers ^ and two helpers found by argument-dependent lookup:
// andn(a, b) = ~a & b and rotl<n>(a), a rotation of each 64-bit lane left
// by n. Everything here has internal linkage on purpose: the files that
// include it are compiled with different instruction sets, and a shared
// (inline or template) symbol would let the linker keep one of their copies
// for all, say the BMI one on a processor without BMI.
#pragma once

#include <cstdint>

namespace pelk::pq {
namespace {

// Round constants of iota (FIPS 202, Algorithm 6): RC[ir] for ir = 0..23.
constexpr std::uint64_t kKeccakRoundConstants[24] = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808A, 0x8000000080008000,
    0x000000000000808B, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008A, 0x0000000000000088, 0x0000000080008009, 0x000000008000000A,
    0x000000008000808B, 0x800000000000008B, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800A, 0x800000008000000A,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008};

// The scalar lane: a plain 64-bit word.
template <int N>
inline std::uint64_t rotl(std::uint64_t v) {
  return (v << N) | (v >> (64 - N));
}
inline std::uint64_t andn(std::uint64_t a, std::uint64_t b) {
  return ~a & b;
}

// keccak_rounds applies the 24 rounds to a[x + 5y]. Each round is theta,
// then rho and pi together (lane (x, y), rotated by its rho offset, moves to
// (y, 2x + 3y)), then chi and iota; round_constant(i) makes the iota lane.
// The lanes live in a local array indexed by constants only, which the
// compiler keeps in registers as far as they go.
template <class Lane, class RoundConstant>
inline __attribute__((always_inline)) void keccak_rounds(Lane* s, RoundConstant round_constant) {
  Lane a[25];
  for (int i = 0; i < 25; ++i) a[i] = s[i];
  for (int round = 0; round < 24; ++round) {
    const Lane c0 = a[0] ^ a[5] ^ a[10] ^ a[15] ^ a[20];
    const Lane c1 = a[1] ^ a[6] ^ a[11] ^ a[16] ^ a[21];
    const Lane c2 = a[2] ^ a[7] ^ a[12] ^ a[17] ^ a[22];
    const Lane c3 = a[3] ^ a[8] ^ a[13] ^ a[18] ^ a[23];
    const Lane c4 = a[4] ^ a[9] ^ a[14] ^ a[19] ^ a[24];
    const Lane d0 = c4 ^ rotl<1>(c1);
    const Lane d1 = c0 ^ rotl<1>(c2);
    const Lane d2 = c1 ^ rotl<1>(c3);
    const Lane d3 = c2 ^ rotl<1>(c4);
    const Lane d4 = c3 ^ rotl<1>(c0);
    const Lane b00 = a[0] ^ d0;
    const Lane b01 = rotl<44>(a[6] ^ d1);
    const Lane b02 = rotl<43>(a[12] ^ d2);
    const Lane b03 = rotl<21>(a[18] ^ d3);
    const Lane b04 = rotl<14>(a[24] ^ d4);
    const Lane b05 = rotl<28>(a[3] ^ d3);
    const Lane b06 = rotl<20>(a[9] ^ d4);
    const Lane b07 = rotl<3>(a[10] ^ d0);
    const Lane b08 = rotl<45>(a[16] ^ d1);
    const Lane b09 = rotl<61>(a[22] ^ d2);
    const Lane b10 = rotl<1>(a[1] ^ d1);
    const Lane b11 = rotl<6>(a[7] ^ d2);
    const Lane b12 = rotl<25>(a[13] ^ d3);
    const Lane b13 = rotl<8>(a[19] ^ d4);
    const Lane b14 = rotl<18>(a[20] ^ d0);
    const Lane b15 = rotl<27>(a[4] ^ d4);
    const Lane b16 = rotl<36>(a[5] ^ d0);
    const Lane b17 = rotl<10>(a[11] ^ d1);
    const Lane b18 = rotl<15>(a[17] ^ d2);
    const Lane b19 = rotl<56>(a[23] ^ d3);
    const Lane b20 = rotl<62>(a[2] ^ d2);
    const Lane b21 = rotl<55>(a[8] ^ d3);
    const Lane b22 = rotl<39>(a[14] ^ d4);
    const Lane b23 = rotl<41>(a[15] ^ d0);
    const Lane b24 = rotl<2>(a[21] ^ d1);
    a[0] = b00 ^ andn(b01, b02) ^ round_constant(round);
    a[1] = b01 ^ andn(b02, b03);
    a[2] = b02 ^ andn(b03, b04);
    a[3] = b03 ^ andn(b04, b00);
    a[4] = b04 ^ andn(b00, b01);
    a[5] = b05 ^ andn(b06, b07);
    a[6] = b06 ^ andn(b07, b08);
    a[7] = b07 ^ andn(b08, b09);
    a[8] = b08 ^ andn(b09, b05);
    a[9] = b09 ^ andn(b05, b06);
    a[10] = b10 ^ andn(b11, b12);
    a[11] = b11 ^ andn(b12, b13);
    a[12] = b12 ^ andn(b13, b14);
    a[13] = b13 ^ andn(b14, b10);
    a[14] = b14 ^ andn(b10, b11);
    a[15] = b15 ^ andn(b16, b17);
    a[16] = b16 ^ andn(b17, b18);
    a[17] = b17 ^ andn(b18, b19);
    a[18] = b18 ^ andn(b19, b15);
    a[19] = b19 ^ andn(b15, b16);
    a[20] = b20 ^ andn(b21, b22);
    a[21] = b21 ^ andn(b22, b23);
    a[22] = b22 ^ andn(b23, b24);
    a[23] = b23 ^ andn(b24, b20);
    a[24] = b24 ^ andn(b20, b21);
  }
  for (int i = 0; i < 25; ++i) s[i] = a[i];
}

// The same rounds with the state in memory: two arrays of 25 lanes that
// take turns as input and output, written one output plane (five lanes of
// equal y) at a time. Chi needs only the five lanes of its plane, and the
// column parities of theta for the next round are summed as the planes are
// written, so few lanes are live at once: this suits lanes too wide for the
// registers to hold a whole state (the four-way vectors), where the version
// above spills about as much as it computes.

// chi_plane writes chi (and, for plane 0, iota) of the plane b to e[0..5)
// and adds the written lanes to the column parities c (first: sets them).
template <class Lane>
inline __attribute__((always_inline)) void chi_plane(Lane* e, Lane b0, Lane b1, Lane b2, Lane b3,
                                                     Lane b4, Lane* c, bool first, Lane rc) {
  Lane e0 = b0 ^ andn(b1, b2);
  if (first) e0 = e0 ^ rc;
  const Lane e1 = b1 ^ andn(b2, b3), e2 = b2 ^ andn(b3, b4), e3 = b3 ^ andn(b4, b0),
             e4 = b4 ^ andn(b0, b1);
  e[0] = e0, e[1] = e1, e[2] = e2, e[3] = e3, e[4] = e4;
  if (first) {
    c[0] = e0, c[1] = e1, c[2] = e2, c[3] = e3, c[4] = e4;
  } else {
    c[0] = c[0] ^ e0, c[1] = c[1] ^ e1, c[2] = c[2] ^ e2, c[3] = c[3] ^ e3, c[4] = c[4] ^ e4;
  }
}

// round_by_plane: one round from a to e, given the column parities c of a
// (replaced by those of e). Output lane (x, y) is input lane (x + 3y, x)
// after theta and rho, the inverse of pi.
template <class Lane>
inline __attribute__((always_inline)) void round_by_plane(const Lane* a, Lane* e, Lane* c,
                                                          Lane rc) {
  const Lane d0 = c[4] ^ rotl<1>(c[1]);
  const Lane d1 = c[0] ^ rotl<1>(c[2]);
  const Lane d2 = c[1] ^ rotl<1>(c[3]);
  const Lane d3 = c[2] ^ rotl<1>(c[4]);
  const Lane d4 = c[3] ^ rotl<1>(c[0]);
  chi_plane(e, a[0] ^ d0, rotl<44>(a[6] ^ d1), rotl<43>(a[12] ^ d2), rotl<21>(a[18] ^ d3),
            rotl<14>(a[24] ^ d4), c, true, rc);
  chi_plane(e + 5, rotl<28>(a[3] ^ d3), rotl<20>(a[9] ^ d4), rotl<3>(a[10] ^ d0),
            rotl<45>(a[16] ^ d1), rotl<61>(a[22] ^ d2), c, false, rc);
  chi_plane(e + 10, rotl<1>(a[1] ^ d1), rotl<6>(a[7] ^ d2), rotl<25>(a[13] ^ d3),
            rotl<8>(a[19] ^ d4), rotl<18>(a[20] ^ d0), c, false, rc);
  chi_plane(e + 15, rotl<27>(a[4] ^ d4), rotl<36>(a[5] ^ d0), rotl<10>(a[11] ^ d1),
            rotl<15>(a[17] ^ d2), rotl<56>(a[23] ^ d3), c, false, rc);
  chi_plane(e + 20, rotl<62>(a[2] ^ d2), rotl<55>(a[8] ^ d3), rotl<39>(a[14] ^ d4),
            rotl<41>(a[15] ^ d0), rotl<2>(a[21] ^ d1), c, false, rc);
}

// keccak_rounds_by_plane applies the 24 rounds to a, using e (25 lanes) as
// the other half of each pair of rounds.
template <class Lane, class RoundConstant>
inline void keccak_rounds_by_plane(Lane* a, Lane* e, RoundConstant round_constant) {
  Lane c[5];
  for (int x = 0; x < 5; ++x) c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20];
  for (int round = 0; round < 24; round += 2) {
    round_by_plane(a, e, c, round_constant(round));
    round_by_plane(e, a, c, round_constant(round + 1));
  }
}

inline void keccak_f1600_scalar(std::uint64_t s[25]) {
  keccak_rounds(s, [](int round) { return kKeccakRoundConstants[round]; });
}

}  // namespace
}  // namespace pelk::pq
