// EnvelopeV1: a message sealed to one X25519 public key.
//   E (32, ephemeral public key) || nonce (24) || ciphertext || tag (16)
// Its key is HKDF-SHA256(X25519(e, R), salt E || R, info label).
#pragma once

#include <cstddef>
#include <optional>

#include "pelk/bytes.h"
#include "pelk/core/error.h"
#include "pelk/crypto/secret.h"
#include "pelk/random.h"

namespace pelk::crypto {

inline constexpr std::size_t kEnvelopeV1Overhead = 72;

// seal_bytes: 18 for a recipient that is not 32 bytes, 27 for one that
// x25519_key_class refuses; nothing is drawn before the key passes. Draws
// 32 bytes (the ephemeral secret) then 24 (the nonce).
[[nodiscard]] CoreResult<Bytes> seal_bytes(RandomSource& random, ByteView message,
                                           ByteView recipient, ByteView label);

// open_bytes: the message, or nothing (no reason is told).
[[nodiscard]] std::optional<SecretBytes> open_bytes(ByteView envelope, FixedView<32> secret,
                                                    ByteView label);

}  // namespace pelk::crypto
