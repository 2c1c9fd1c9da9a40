// SHA-2, HMAC and HKDF (FIPS 180-4, RFC 2104, RFC 5869).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "pelk/bytes.h"
#include "pelk/crypto/secret.h"

namespace pelk::crypto {

std::array<std::uint8_t, 32> sha256(ByteView message);
std::array<std::uint8_t, 64> sha512(ByteView message);

// hmac_sha256 / hmac_sha512 with a key of any length.
Secret<32> hmac_sha256(ByteView key, ByteView message);
Secret<64> hmac_sha512(ByteView key, ByteView message);

// hkdf_sha256 fills out with HKDF-SHA256 (RFC 5869); false (out zeroed) when
// out is longer than 255 * 32 bytes. An absent salt is 32 zero bytes, which
// gives the same output as an empty salt.
[[nodiscard]] bool hkdf_sha256(std::span<std::uint8_t> out, ByteView ikm,
                               std::optional<ByteView> salt, ByteView info);

// hkdf32: HKDF-SHA256 with a 32-byte output.
Secret<32> hkdf32(ByteView ikm, std::optional<ByteView> salt, ByteView info);

// same32 compares two 32-byte values without a data-dependent branch.
bool same32(FixedView<32> a, FixedView<32> b);

}  // namespace pelk::crypto
