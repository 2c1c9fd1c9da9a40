// ML-KEM-768 (FIPS 203), in its deterministic internal form: callers supply
// the random inputs d, z and m. Keys and ciphertexts are the standard's byte
// encodings; dk is secret and belongs in a wiping buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace pelk::pq {

inline constexpr std::size_t kMlKemEkBytes = 1184;
inline constexpr std::size_t kMlKemDkBytes = 2400;
inline constexpr std::size_t kMlKemCtBytes = 1088;
inline constexpr std::size_t kMlKemSharedBytes = 32;

// ml_kem_keygen_internal: FIPS 203, Algorithm 16 (ML-KEM.KeyGen_internal).
void ml_kem_keygen_internal(std::span<std::uint8_t, kMlKemEkBytes> ek,
                            std::span<std::uint8_t, kMlKemDkBytes> dk,
                            std::span<const std::uint8_t, 32> d,
                            std::span<const std::uint8_t, 32> z);

// ml_kem_encaps_internal: FIPS 203, Algorithm 17 (ML-KEM.Encaps_internal).
// ek must have passed ml_kem_ek_modulus_check.
void ml_kem_encaps_internal(std::span<std::uint8_t, kMlKemSharedBytes> key,
                            std::span<std::uint8_t, kMlKemCtBytes> c,
                            std::span<const std::uint8_t, kMlKemEkBytes> ek,
                            std::span<const std::uint8_t, 32> m);

// ml_kem_decaps_internal: FIPS 203, Algorithm 18 (ML-KEM.Decaps_internal),
// with implicit rejection: a ciphertext that does not re-encrypt to itself
// yields SHAKE256(z || c), selected without a branch on the comparison.
void ml_kem_decaps_internal(std::span<std::uint8_t, kMlKemSharedBytes> key,
                            std::span<const std::uint8_t, kMlKemDkBytes> dk,
                            std::span<const std::uint8_t, kMlKemCtBytes> c);

// ml_kem_ek_modulus_check: the encapsulation-key check of FIPS 203, section
// 7.2: every 12-bit coefficient of ek is below q (ByteEncode12 of
// ByteDecode12 gives ek back).
[[nodiscard]] bool ml_kem_ek_modulus_check(std::span<const std::uint8_t, kMlKemEkBytes> ek);

// ml_kem_dk_hash_check: the decapsulation-key check of FIPS 203, section
// 7.3: the H(ek) stored in dk matches the ek stored beside it.
[[nodiscard]] bool ml_kem_dk_hash_check(std::span<const std::uint8_t, kMlKemDkBytes> dk);

}  // namespace pelk::pq
