// ML-KEM-768 test helpers on byte strings, and the accumulated test of
// C2SP/CCTV, shared by the default and the extended test binaries.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "pelk/bytes.h"
#include "pelk/hex.h"
#include "pelk/pq/keccak.h"
#include "pelk/pq/mlkem.h"

namespace pelk::pq::test {

struct KeyPair {
  std::array<std::uint8_t, kMlKemEkBytes> ek;
  std::array<std::uint8_t, kMlKemDkBytes> dk;
};

inline KeyPair keygen(ByteView d, ByteView z) {
  KeyPair kp;
  ml_kem_keygen_internal(kp.ek, kp.dk, FixedView<32>(d.data(), 32), FixedView<32>(z.data(), 32));
  return kp;
}

// decaps_checked is ML-KEM.Decaps (FIPS 203, Algorithm 21) on byte strings
// from outside: the input checks of section 7.3, then Decaps_internal.
inline std::optional<Bytes> decaps_checked(ByteView dk, ByteView c) {
  if (dk.size() != kMlKemDkBytes || c.size() != kMlKemCtBytes) return std::nullopt;
  const FixedView<kMlKemDkBytes> dkv(dk.data(), kMlKemDkBytes);
  if (!ml_kem_dk_hash_check(dkv)) return std::nullopt;
  Bytes key(32);
  ml_kem_decaps_internal(std::span<std::uint8_t, 32>(key.data(), 32), dkv,
                         FixedView<kMlKemCtBytes>(c.data(), kMlKemCtBytes));
  return key;
}

struct Encapsulated {
  Bytes key = Bytes(32);
  Bytes c = Bytes(kMlKemCtBytes);
};

inline Encapsulated encaps(ByteView ek, ByteView m) {
  Encapsulated out;
  ml_kem_encaps_internal(std::span<std::uint8_t, 32>(out.key.data(), 32),
                         std::span<std::uint8_t, kMlKemCtBytes>(out.c.data(), kMlKemCtBytes),
                         FixedView<kMlKemEkBytes>(ek.data(), kMlKemEkBytes),
                         FixedView<32>(m.data(), 32));
  return out;
}

// The accumulated test of C2SP/CCTV for FIPS 203 final: inputs read from
// one SHAKE128 stream, every output absorbed into another.
inline std::string accumulated_mlkem(int iterations) {
  Shake128 source, acc;
  for (int i = 0; i < iterations; ++i) {
    std::array<std::uint8_t, 32> d, z, m;
    std::array<std::uint8_t, kMlKemCtBytes> ct_bad;
    source.squeeze(d);
    source.squeeze(z);
    source.squeeze(m);
    source.squeeze(ct_bad);
    const KeyPair kp = keygen(d, z);
    const Encapsulated e = encaps(kp.ek, m);
    const auto k = decaps_checked(kp.dk, e.c);
    if (!k || *k != e.key) return "decapsulation mismatch at iteration " + std::to_string(i);
    const auto k_bad = decaps_checked(kp.dk, ct_bad);
    acc.absorb(kp.ek);
    acc.absorb(kp.dk);
    acc.absorb(e.c);
    acc.absorb(e.key);
    acc.absorb(*k_bad);
  }
  Bytes out(32);
  acc.squeeze(out);
  return hex_lower(out);
}

}  // namespace pelk::pq::test
