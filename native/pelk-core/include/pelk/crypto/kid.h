// KeyId: the 8-byte name of a hybrid public key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pelk/bytes.h"

namespace pelk::crypto {

inline constexpr std::size_t kKeyIdBytes = 8;
inline constexpr std::size_t kHybridPublicKeyBytes = 1216;

using KeyId = std::array<std::uint8_t, kKeyIdBytes>;

// kid: the first 8 bytes of SHA-256("pelk-pq/kid-v1\0" || key).
KeyId kid(FixedView<kHybridPublicKeyBytes> hybrid_public_key);

}  // namespace pelk::crypto
