// The hybrid KEM that protects EnvelopeV2: ML-KEM-768 with X25519, combined
// as X-Wing does (SHA3-256 of both shared secrets, the X25519 ciphertext and
// public key, and the X-Wing label). One 32-byte seed expands into both key
// pairs. On top of X-Wing, a recipient's X25519 key must pass
// crypto::x25519_key_class, its ML-KEM key the FIPS 203 modulus check, and an
// all-zero X25519 shared secret is refused on both sides.
//
//   HybridPublicKey (1216) = ek (1184: ByteEncode12(t-hat) || rho) || pk_X (32)
//   KemCiphertext (1120)   = ML-KEM ciphertext (1088) || ephemeral pk_X (32)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pelk/bytes.h"
#include "pelk/core/error.h"
#include "pelk/crypto/secret.h"
#include "pelk/pq/mlkem.h"
#include "pelk/random.h"

namespace pelk::pq {

inline constexpr std::size_t kHybridPublicKeyBytes = kMlKemEkBytes + 32;  // 1216
inline constexpr std::size_t kKemCiphertextBytes = kMlKemCtBytes + 32;    // 1120
inline constexpr std::size_t kEncapsulationSeedBytes = 64;

using HybridPublicKey = std::array<std::uint8_t, kHybridPublicKeyBytes>;
using KemCiphertext = std::array<std::uint8_t, kKemCiphertextBytes>;
using SharedSecret = crypto::Secret<32>;

// Encapsulation: what the sender gets, the ciphertext and the shared secret.
struct Encapsulation {
  KemCiphertext ciphertext;
  SharedSecret shared_secret;
};

// combiner: SHA3-256(ss_M || ss_X || ct_X || pk_X || "\.//^\"), the X-Wing
// combiner with its label last.
SharedSecret combiner(FixedView<32> ss_m, FixedView<32> ss_x, FixedView<32> ct_x,
                      FixedView<32> pk_x);

// EncKeys: the secret side, always derived from a 32-byte seed. Its secret
// parts (the ML-KEM decapsulation key with z, d and the X25519 secret) are
// wiped when it is released.
class EncKeys {
 public:
  // from_seed: SHAKE256(seed) to 96 bytes gives d, z and the X25519 secret;
  // ML-KEM-768.KeyGen_internal(d, z) gives the ML-KEM pair.
  static EncKeys from_seed(FixedView<32> seed);

  // decapsulate: 7 unless the ciphertext is 1120 bytes, 27 for an all-zero
  // X25519 shared secret. An altered ML-KEM ciphertext is not an error: it
  // yields ML-KEM's implicit-rejection value and so a different secret.
  [[nodiscard]] CoreResult<SharedSecret> decapsulate(ByteView ciphertext) const;

  // public_key: ek || pk_X, the HybridPublicKey.
  HybridPublicKey public_key() const;
  FixedView<kMlKemEkBytes> encapsulation_key() const;
  FixedView<32> x25519_public() const { return pk_x_; }

 private:
  EncKeys() = default;

  crypto::Secret<kMlKemDkBytes> dk_;  // dk_PKE || ek || H(ek) || z
  crypto::Secret<32> d_;
  crypto::Secret<32> sk_x_;
  std::array<std::uint8_t, 32> pk_x_{};
};

// RecipientKey: a HybridPublicKey from outside that passed every check.
class RecipientKey {
 public:
  // parse, in order: 36 unless 1216 bytes; the X25519 part's
  // crypto::x25519_key_class code (27); 27 when a 12-bit coefficient of ek
  // is q or more. Keeps H(ek) = SHA3-256(ek) and the bytes as received.
  [[nodiscard]] static CoreResult<RecipientKey> parse(ByteView bytes);

  // encapsulate draws 64 bytes and runs encapsulate_derand with them; a
  // failing source throws Fault.
  [[nodiscard]] CoreResult<Encapsulation> encapsulate(RandomSource& random) const;
  // encapsulate_derand: X-Wing EncapsulateDerand with e = m (32, the ML-KEM
  // message) || the ephemeral X25519 secret (32); 27 for an all-zero X25519
  // shared secret.
  [[nodiscard]] CoreResult<Encapsulation> encapsulate_derand(
      FixedView<kEncapsulationSeedBytes> e) const;

  // bytes: the 1216 bytes exactly as received.
  const HybridPublicKey& bytes() const { return bytes_; }

 private:
  RecipientKey() = default;

  HybridPublicKey bytes_{};
  std::array<std::uint8_t, 32> h_ek_{};
};

}  // namespace pelk::pq
