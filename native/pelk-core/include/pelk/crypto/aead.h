// XChaCha20-Poly1305 (RFC 8439 ChaCha20-Poly1305 with the 24-byte nonce of
// HChaCha20): the one authenticated cipher of the core.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "pelk/bytes.h"
#include "pelk/crypto/secret.h"

namespace pelk::crypto {

inline constexpr std::size_t kAeadKeyBytes = 32;
inline constexpr std::size_t kAeadNonceBytes = 24;
inline constexpr std::size_t kAeadTagBytes = 16;
// The largest plaintext sealed and the largest sealed value opened; the
// cipher's 32-bit block counter bounds both.
inline constexpr std::uint64_t kAeadMaxPlaintext = (std::uint64_t{1} << 38) - 65;
inline constexpr std::uint64_t kAeadMaxSealed = (std::uint64_t{1} << 38) - 49;

// seal returns ciphertext || tag (plaintext length + 16); the nonce is not
// included. A plaintext above kAeadMaxPlaintext is a caller bug (Fault).
Bytes seal(FixedView<32> key, FixedView<24> nonce, ByteView ad, ByteView plaintext);

// seal_into writes ciphertext || tag into out, which must hold exactly
// plaintext.size() + 16 bytes (a Fault otherwise). out may alias plaintext.
void seal_into(std::span<std::uint8_t> out, FixedView<32> key, FixedView<24> nonce, ByteView ad,
               ByteView plaintext);

// open checks the tag (in constant time) before anything is decrypted and
// returns the plaintext, or nothing for a nonce that is not 24 bytes, sealed
// bytes shorter than the tag or longer than kAeadMaxSealed, or a mismatch.
[[nodiscard]] std::optional<SecretBytes> open(FixedView<32> key, ByteView nonce, ByteView ad,
                                              ByteView sealed);

// open_into is open writing into out (exactly sealed.size() - 16 bytes);
// false on any failure, with out zeroed. out may alias sealed.
[[nodiscard]] bool open_into(std::span<std::uint8_t> out, FixedView<32> key, ByteView nonce,
                             ByteView ad, ByteView sealed);

}  // namespace pelk::crypto
