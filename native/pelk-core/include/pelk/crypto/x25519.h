// X25519 (RFC 7748) with the checks the core applies to every key it
// receives.
#pragma once

#include <array>
#include <cstdint>

#include "pelk/bytes.h"
#include "pelk/core/error.h"
#include "pelk/crypto/secret.h"

namespace pelk::crypto {

using X25519Public = std::array<std::uint8_t, 32>;

// x25519_public: the clamped secret times the base point u = 9.
X25519Public x25519_public(FixedView<32> secret);

// x25519_shared: X25519(secret, other); 18 when other is not 32 bytes, 27
// when the result is all zero. The top bit of other is ignored.
[[nodiscard]] CoreResult<Secret<32>> x25519_shared(FixedView<32> secret, ByteView other);

// x25519_key_class accepts a public key only when it is 32 bytes (else 18),
// has the top bit clear, is a canonical u below 2^255 - 19, is not -1, lies
// on the curve rather than its twist, and is not of small order (else 27).
// Variable time: it only ever sees public keys.
[[nodiscard]] CoreResult<void> x25519_key_class(ByteView public_key);

}  // namespace pelk::crypto
