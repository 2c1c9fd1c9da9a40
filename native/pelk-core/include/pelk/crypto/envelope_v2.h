// EnvelopeV2: a message sealed to one hybrid (ML-KEM-768 + X25519) key.
//   0x02 || KemCiphertext (1120) || nonce (24) || XChaCha20-Poly1305 of
//   (KeyId of the recipient (8) || message), tag (16)
// Its key is HKDF-SHA256(hybrid shared secret, no salt, label || 0x00 0x02);
// the associated data is the first 1121 bytes (version and KemCiphertext).
#pragma once

#include <cstddef>
#include <cstdint>

#include "pelk/bytes.h"
#include "pelk/core/error.h"
#include "pelk/crypto/secret.h"
#include "pelk/pq/hybrid.h"
#include "pelk/random.h"

namespace pelk::crypto {

inline constexpr std::uint8_t kEnvelopeV2Version = 0x02;
inline constexpr std::size_t kEnvelopeV2HeadBytes = 1 + pq::kKemCiphertextBytes;        // 1121
inline constexpr std::size_t kEnvelopeV2Overhead = kEnvelopeV2HeadBytes + 24 + 8 + 16;  // 1169

// seal_bytes_v2 draws 64 bytes for the KEM, then 24 for the nonce; 27 when
// the encapsulation meets an all-zero X25519 secret. The recipient was
// checked when it was parsed, so nothing is drawn for a bad key.
[[nodiscard]] CoreResult<Bytes> seal_bytes_v2(RandomSource& random, ByteView message,
                                              const pq::RecipientKey& recipient, ByteView label);

// open_bytes_v2: 7 for an envelope of 1168 bytes or less or without the
// version byte; 8 for everything else that fails (decapsulation, tag, or a
// KeyId that is not the recipient's), so the reasons cannot be told apart.
[[nodiscard]] CoreResult<SecretBytes> open_bytes_v2(ByteView envelope, const pq::EncKeys& keys,
                                                    ByteView label);

}  // namespace pelk::crypto
