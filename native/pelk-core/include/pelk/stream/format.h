// SealedFile: a 32-byte header followed by chunks sealed one by one with
// XChaCha20-Poly1305, so that any chunk opens without the ones before it.
// The chunk index sits in the nonce and the whole header plus a last-chunk
// flag in the associated data, so truncation, reordering, extension and a
// changed header are all caught.
//
//   header: "PELS" | version 1 | exponent e | 0 0 | nonce base (24)
//   chunk i: ciphertext of plaintext [i*2^e, (i+1)*2^e) || tag (16)
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "pelk/bytes.h"
#include "pelk/core/error.h"

namespace pelk::stream {

inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kTagSize = 16;
inline constexpr std::size_t kNonceSize = 24;
inline constexpr std::size_t kAdSize = kHeaderSize + 1;
inline constexpr std::uint8_t kVersion = 1;
// Writers always use 64 KiB chunks; readers take any exponent in range.
inline constexpr std::uint8_t kWriteExponent = 16;
inline constexpr std::uint8_t kMinExponent = 10;
inline constexpr std::uint8_t kMaxExponent = 24;

using Header = std::array<std::uint8_t, kHeaderSize>;
using Nonce = std::array<std::uint8_t, kNonceSize>;
using ChunkAd = std::array<std::uint8_t, kAdSize>;

// sealed_chunk_size: 2^e + 16, the stored size of every chunk but the last.
constexpr std::uint64_t sealed_chunk_size(std::uint8_t exponent) {
  return (std::uint64_t{1} << exponent) + kTagSize;
}

// plain_len_of: the plaintext length of a sealed file of sealed_len bytes
// with chunk-size exponent e, or 20 when no sealed file can be that long
// (bare header, a trailing chunk of fewer than 17 bytes, e out of range).
CoreResult<std::uint64_t> plain_len_of(std::uint64_t sealed_len, std::uint8_t exponent);

// sealed_len_of: the inverse of plain_len_of.
std::uint64_t sealed_len_of(std::uint64_t plain_len, std::uint8_t exponent);

// check_header: the exponent of a well-formed header, or 20.
CoreResult<std::uint8_t> check_header(FixedView<kHeaderSize> header);

// make_header: the header written for a new file.
Header make_header(FixedView<kNonceSize> nonce_base, std::uint8_t exponent = kWriteExponent);

// chunk_nonce: the nonce base with bytes 16..23 XORed with big-endian index.
Nonce chunk_nonce(FixedView<kHeaderSize> header, std::uint64_t index);

// chunk_ad: the header as stored, then 1 for the last chunk and 0 otherwise.
ChunkAd chunk_ad(FixedView<kHeaderSize> header, bool last);

}  // namespace pelk::stream
