// ML-DSA-65 (FIPS 204): key generation from a seed, signing in the pure form
// with a context string and a caller-supplied rnd (random for hedged
// signing, zeros for the deterministic variant), and verification with every
// check of the standard. Keys and signatures are the standard's encodings;
// sk is secret and belongs in a wiping buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pelk/bytes.h"

namespace pelk::pq {

inline constexpr std::size_t kMlDsaPkBytes = 1952;
inline constexpr std::size_t kMlDsaSkBytes = 4032;
inline constexpr std::size_t kMlDsaSigBytes = 3309;
inline constexpr std::size_t kMlDsaMaxContextBytes = 255;

// ml_dsa_keygen_internal: FIPS 204, Algorithm 6 (ML-DSA.KeyGen_internal),
// seed expansion H(xi || k || l).
void ml_dsa_keygen_internal(std::span<std::uint8_t, kMlDsaPkBytes> pk,
                            std::span<std::uint8_t, kMlDsaSkBytes> sk,
                            std::span<const std::uint8_t, 32> xi);

// ml_dsa_sign: FIPS 204, Algorithm 2 (ML-DSA.Sign) with its random input
// rnd supplied: signs M' = 0 || |ctx| || ctx || message. Returns false (and
// a zeroed sig) when the context is longer than 255 bytes.
[[nodiscard]] bool ml_dsa_sign(std::span<std::uint8_t, kMlDsaSigBytes> sig,
                               std::span<const std::uint8_t, kMlDsaSkBytes> sk, ByteView message,
                               ByteView context, std::span<const std::uint8_t, 32> rnd);

// ml_dsa_verify: FIPS 204, Algorithm 3 (ML-DSA.Verify): false for a context
// longer than 255 bytes, a malformed hint, ||z|| >= gamma1 - beta, or a
// challenge that does not match.
[[nodiscard]] bool ml_dsa_verify(std::span<const std::uint8_t, kMlDsaPkBytes> pk, ByteView message,
                                 ByteView context,
                                 std::span<const std::uint8_t, kMlDsaSigBytes> sig);

}  // namespace pelk::pq
