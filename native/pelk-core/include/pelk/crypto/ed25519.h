// Ed25519 (RFC 8032) with strict verification: canonical prime-order keys,
// S below the group order, no small-order R, no cofactor.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "pelk/bytes.h"

namespace pelk::crypto {

using Ed25519Public = std::array<std::uint8_t, 32>;
using Ed25519Signature = std::array<std::uint8_t, 64>;

// VerifyingKey: a public key that ed25519_key_strict accepted.
struct VerifyingKey {
  Ed25519Public bytes;
};

// ed25519_public: the public key of a 32-byte seed.
Ed25519Public ed25519_public(FixedView<32> seed);

// ed25519_sign: the RFC 8032 signature R || S. Cannot fail.
Ed25519Signature ed25519_sign(FixedView<32> seed, ByteView message);

// ed25519_key_strict accepts a 32-byte canonical encoding of a curve point
// in the prime-order subgroup that is not of small order.
std::optional<VerifyingKey> ed25519_key_strict(ByteView public_key);

// ed25519_verify: false unless the key passes ed25519_key_strict, the
// signature is 64 bytes with S below the group order and R not of small
// order, and [S]B - [k]A encodes to R exactly.
bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature);
bool ed25519_verify(const VerifyingKey& key, ByteView message, ByteView signature);

}  // namespace pelk::crypto
