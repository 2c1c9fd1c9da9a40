// ML-DSA bit packing of polynomials and hints (FIPS 204, section 7.1).
// Bits are taken least significant first, as IntegerToBits and BitsToBytes
// order them.
#include <bit>
#include <cstring>
#include <type_traits>
#include <utility>

#include "pelk/fault.h"

#include "pq/cpu.h"
#include "pq/mldsa_kernels.h"

namespace pelk::pq::mldsa {
namespace {

// Polynomials are packed eight coefficients at a time: the eight take 8
// Bits bits, exactly Bits bytes, held in three 64-bit words while they are
// put together or taken apart. Bits is a constant and the eight steps are
// written out (index_sequence), so every shift below is a constant.
template <int Bits>
struct Group {
  static_assert(Bits <= 20);
  std::uint64_t w[3] = {};

  template <int K>
  void put(std::uint32_t x) {
    constexpr int kOffset = K * Bits, kWord = kOffset / 64, kShift = kOffset % 64;
    const std::uint64_t v = x & ((std::uint64_t{1} << Bits) - 1);
    w[kWord] |= v << kShift;
    if constexpr (kShift + Bits > 64) w[kWord + 1] |= v >> (64 - kShift);
  }
  template <int K>
  std::uint32_t get() const {
    constexpr int kOffset = K * Bits, kWord = kOffset / 64, kShift = kOffset % 64;
    std::uint64_t v = w[kWord] >> kShift;
    if constexpr (kShift + Bits > 64) v |= w[kWord + 1] << (64 - kShift);
    return static_cast<std::uint32_t>(v & ((std::uint64_t{1} << Bits) - 1));
  }
  void store(std::uint8_t* out) const {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, w, Bits);
    } else {
      for (int i = 0; i < Bits; ++i) out[i] = static_cast<std::uint8_t>(w[i / 8] >> (8 * (i % 8)));
    }
  }
  void load(const std::uint8_t* in) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(w, in, Bits);
    } else {
      for (int i = 0; i < Bits; ++i) w[i / 8] |= static_cast<std::uint64_t>(in[i]) << (8 * (i % 8));
    }
  }
};

template <int Bits, class Value, int... K>
void pack_groups(std::uint8_t* out, const Poly& p, Value value, std::integer_sequence<int, K...>) {
  for (int g = 0; g < kN; g += 8, out += Bits) {
    Group<Bits> group;
    (group.template put<K>(static_cast<std::uint32_t>(value(p.c[g + K]))), ...);
    group.store(out);
  }
}

template <int Bits, class Coefficient, int... K>
void unpack_groups(Poly& p, const std::uint8_t* in, Coefficient coefficient,
                   std::integer_sequence<int, K...>) {
  for (int g = 0; g < kN; g += 8, in += Bits) {
    Group<Bits> group;
    group.load(in);
    ((p.c[g + K] = coefficient(static_cast<std::int32_t>(group.template get<K>()))), ...);
  }
}

// pack_values writes the low Bits bits of value(c) for each coefficient;
// unpack_values reads them back through coefficient(v).
template <int Bits, class Value>
void pack_values(std::uint8_t* out, const Poly& p, Value value) {
  pack_groups<Bits>(out, p, value, std::make_integer_sequence<int, 8>{});
}

template <int Bits, class Coefficient>
void unpack_values(Poly& p, const std::uint8_t* in, Coefficient coefficient) {
  unpack_groups<Bits>(p, in, coefficient, std::make_integer_sequence<int, 8>{});
}

// with_bits calls f with the packing width as a constant, for the widths
// ML-DSA-65 uses.
template <class F>
void with_bits(int bits, F f) {
  switch (bits) {
    case 4:
      return f(std::integral_constant<int, 4>{});
    case 10:
      return f(std::integral_constant<int, 10>{});
    case 13:
      return f(std::integral_constant<int, 13>{});
    case 20:
      return f(std::integral_constant<int, 20>{});
  }
  throw Fault("mldsa: no packing of that width");
}

}  // namespace

// FIPS 204, Algorithm 16 (SimpleBitPack).
void simple_bit_pack(std::uint8_t* out, const Poly& p, int bits) {
  with_bits(bits, [&](auto w) { pack_values<w()>(out, p, [](std::int32_t c) { return c; }); });
}

// FIPS 204, Algorithm 17 (BitPack).
void bit_pack(std::uint8_t* out, const Poly& p, int bits, std::int32_t b) {
  with_bits(bits, [&](auto w) { pack_values<w()>(out, p, [b](std::int32_t c) { return b - c; }); });
}

// FIPS 204, Algorithm 18 (SimpleBitUnpack).
void simple_bit_unpack(Poly& p, const std::uint8_t* in, int bits) {
  with_bits(bits, [&](auto w) { unpack_values<w()>(p, in, [](std::int32_t v) { return v; }); });
}

// FIPS 204, Algorithm 19 (BitUnpack).
void bit_unpack(Poly& p, const std::uint8_t* in, int bits, std::int32_t b) {
  with_bits(bits,
            [&](auto w) { unpack_values<w()>(p, in, [b](std::int32_t v) { return b - v; }); });
}

void portable::unpack_z(Poly& p, const std::uint8_t in[kZPolyBytes]) {
  bit_unpack(p, in, 20, kGamma1);
}

void portable::pack_w1(std::uint8_t out[kW1PolyBytes], const Poly& w1) {
  simple_bit_pack(out, w1, 4);
}

void unpack_z(Poly& p, const std::uint8_t in[kZPolyBytes]) {
  PELK_PQ_DISPATCH(unpack_z(p, in));
  portable::unpack_z(p, in);
}

// FIPS 204, Algorithm 20 (HintBitPack): the positions of the ones, row by
// row, then the running count after each row.
void hint_bit_pack_vartime(std::uint8_t out[kOmega + kK], const PolyVecK& h) {
  std::memset(out, 0, kOmega + kK);
  int index = 0;
  for (int i = 0; i < kK; ++i) {
    for (int j = 0; j < kN; ++j)
      if (h.v[i].c[j] != 0) out[index++] = static_cast<std::uint8_t>(j);
    out[kOmega + i] = static_cast<std::uint8_t>(index);
  }
}

// FIPS 204, Algorithm 21 (HintBitUnpack): refuses counts that decrease or
// exceed omega, positions that are not strictly increasing within a row, and
// unused position bytes that are not zero.
bool hint_bit_unpack_vartime(PolyVecK& h, const std::uint8_t in[kOmega + kK]) {
  for (auto& p : h.v) std::memset(p.c, 0, sizeof p.c);
  int index = 0;
  for (int i = 0; i < kK; ++i) {
    const int end = in[kOmega + i];
    if (end < index || end > kOmega) return false;
    const int first = index;
    for (; index < end; ++index) {
      if (index > first && in[index - 1] >= in[index]) return false;
      h.v[i].c[in[index]] = 1;
    }
  }
  for (int i = index; i < kOmega; ++i)
    if (in[i] != 0) return false;
  return true;
}

// FIPS 204, Algorithm 28 (w1Encode): 4 bits per coefficient of w1 (its
// values lie in [0, (q-1) / (2 gamma2) - 1] = [0, 15]).
void w1_encode(std::uint8_t out[kK * kW1PolyBytes], const PolyVecK& w1) {
  for (int i = 0; i < kK; ++i) {
#if defined(PELK_PQ_AVX2)
    if (cpu::avx2()) {
      avx2::pack_w1(out + i * kW1PolyBytes, w1.v[i]);
      continue;
    }
#endif
    portable::pack_w1(out + i * kW1PolyBytes, w1.v[i]);
  }
}

namespace {
constexpr std::size_t kSkS1Offset = 128;
constexpr std::size_t kSkS2Offset = kSkS1Offset + kL * kEtaPolyBytes;
constexpr std::size_t kSkT0Offset = kSkS2Offset + kK * kEtaPolyBytes;
constexpr std::size_t kSigHintOffset = kCTildeBytes + kL * kZPolyBytes;
constexpr int kT1Bits = 23 - kD;  // bitlen(q - 1) - d = 10
}  // namespace

// FIPS 204, Algorithm 22 (pkEncode).
void pk_encode(std::uint8_t pk[kPkBytes], const std::uint8_t rho[32], const PolyVecK& t1) {
  std::memcpy(pk, rho, 32);
  for (int i = 0; i < kK; ++i) simple_bit_pack(pk + 32 + i * kT1PolyBytes, t1.v[i], kT1Bits);
}

// FIPS 204, Algorithm 23 (pkDecode); rho is the first 32 bytes of pk.
void pk_decode(PolyVecK& t1, const std::uint8_t pk[kPkBytes]) {
  for (int i = 0; i < kK; ++i) simple_bit_unpack(t1.v[i], pk + 32 + i * kT1PolyBytes, kT1Bits);
}

// FIPS 204, Algorithm 24 (skEncode).
void sk_encode(std::uint8_t sk[kSkBytes], const std::uint8_t rho[32], const std::uint8_t key[32],
               const std::uint8_t tr[64], const PolyVecL& s1, const PolyVecK& s2,
               const PolyVecK& t0) {
  std::memcpy(sk, rho, 32);
  std::memcpy(sk + 32, key, 32);
  std::memcpy(sk + 64, tr, 64);
  for (int i = 0; i < kL; ++i) bit_pack(sk + kSkS1Offset + i * kEtaPolyBytes, s1.v[i], 4, kEta);
  for (int i = 0; i < kK; ++i) bit_pack(sk + kSkS2Offset + i * kEtaPolyBytes, s2.v[i], 4, kEta);
  for (int i = 0; i < kK; ++i)
    bit_pack(sk + kSkT0Offset + i * kT0PolyBytes, t0.v[i], kD, 1 << (kD - 1));
}

// FIPS 204, Algorithm 25 (skDecode).
void sk_decode(PolyVecL& s1, PolyVecK& s2, PolyVecK& t0, const std::uint8_t sk[kSkBytes]) {
  for (int i = 0; i < kL; ++i) bit_unpack(s1.v[i], sk + kSkS1Offset + i * kEtaPolyBytes, 4, kEta);
  for (int i = 0; i < kK; ++i) bit_unpack(s2.v[i], sk + kSkS2Offset + i * kEtaPolyBytes, 4, kEta);
  for (int i = 0; i < kK; ++i)
    bit_unpack(t0.v[i], sk + kSkT0Offset + i * kT0PolyBytes, kD, 1 << (kD - 1));
}

// FIPS 204, Algorithm 26 (sigEncode); z must be centred.
void sig_encode(std::uint8_t sig[kSigBytes], const std::uint8_t c_tilde[kCTildeBytes],
                const PolyVecL& z, const PolyVecK& h) {
  std::memcpy(sig, c_tilde, kCTildeBytes);
  for (int i = 0; i < kL; ++i) bit_pack(sig + kCTildeBytes + i * kZPolyBytes, z.v[i], 20, kGamma1);
  hint_bit_pack_vartime(sig + kSigHintOffset, h);
}

// FIPS 204, Algorithm 27 (sigDecode).
bool sig_decode_vartime(PolyVecL& z, PolyVecK& h, const std::uint8_t sig[kSigBytes]) {
  for (int i = 0; i < kL; ++i) unpack_z(z.v[i], sig + kCTildeBytes + i * kZPolyBytes);
  return hint_bit_unpack_vartime(h, sig + kSigHintOffset);
}

}  // namespace pelk::pq::mldsa
