// Bulk operations over one framed request: many Ed25519 checks, or many
// conversation lines tried against candidate keys. Both are pure (no core
// state, no randomness), read the request in one pass without copying it,
// and answer a framing fault with 18 alone, never with a partial reply.
// verify_many checks the framing in full first and then shares the
// signatures among one thread per processor, all joined before it returns.
// Integers in both framings are unsigned 32-bit little-endian.
//
//   VerifyManyRequest: count (<= 20000), then per item:
//     public key (32) | signature (64) | m (<= 1 MiB) | message (m)
//   VerifyManyReply: one byte per item, 1 valid (strict check) or 0.
//
//   TalkLinesRequest: k (<= 64) | k keys (32 each) | line-set id (32) |
//     n (<= 20000), then per line: L | nonce (24) | ciphertext || tag
//   TalkLinesReply, per line: 0x00 (no key opens it, or L outside
//     40..65600), or 0x01 | key index (1) | plaintext length | plaintext.
#pragma once

#include <cstddef>
#include <cstdint>

#include "pelk/bytes.h"
#include "pelk/core/error.h"
#include "pelk/crypto/secret.h"

namespace pelk::batch {

inline constexpr std::uint32_t kMaxItems = 20000;
inline constexpr std::uint32_t kMaxMessage = 1048576;
inline constexpr std::uint32_t kMaxKeys = 64;
inline constexpr std::uint32_t kMaxLines = 20000;
inline constexpr std::uint32_t kMinLine = 40;     // nonce + tag
inline constexpr std::uint32_t kMaxLine = 65600;  // nonce + 65560 + tag

// verify_many: the reply bytes, or 18 for a framing fault.
CoreResult<Bytes> verify_many(ByteView request);

// talk_open_lines: the reply bytes (they hold opened plaintexts, so they
// wipe themselves), or 18 for a framing fault.
CoreResult<crypto::SecretBytes> talk_open_lines(ByteView request);

}  // namespace pelk::batch
