// The accumulated ML-DSA-65 key-generation and signing test of C2SP/CCTV,
// shared by the default and the extended test binaries.
#pragma once

#include <array>
#include <string>

#include "pelk/hex.h"
#include "pelk/pq/keccak.h"
#include "pelk/pq/mldsa.h"

namespace pelk::pq::test {

// The accumulated key-generation and signing test of C2SP/CCTV: seeds from
// one SHAKE128 stream, deterministic signatures of the empty message with
// the empty context, pk and sig absorbed into another.
inline std::string accumulated_mldsa(int iterations) {
  Shake128 source, acc;
  const std::array<std::uint8_t, 32> zero_rnd{};
  for (int i = 0; i < iterations; ++i) {
    std::array<std::uint8_t, 32> xi;
    source.squeeze(xi);
    std::array<std::uint8_t, kMlDsaPkBytes> pk;
    std::array<std::uint8_t, kMlDsaSkBytes> sk;
    ml_dsa_keygen_internal(pk, sk, xi);
    std::array<std::uint8_t, kMlDsaSigBytes> sig;
    if (!ml_dsa_sign(sig, sk, {}, {}, zero_rnd)) return "signing refused";
    acc.absorb(pk);
    acc.absorb(sig);
    if (!ml_dsa_verify(pk, {}, {}, sig)) return "verification failed at " + std::to_string(i);
  }
  Bytes out(32);
  acc.squeeze(out);
  return hex_lower(out);
}

}  // namespace pelk::pq::test
