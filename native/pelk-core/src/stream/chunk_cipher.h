// Chunk sealing in place: a chunk's plaintext and its sealed form share one
// buffer, so a whole-file operation holds exactly its two chunk buffers and
// allocates nothing per chunk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pelk/crypto/aead.h"
#include "pelk/crypto/secret.h"
#include "pelk/stream/format.h"

namespace pelk::stream::detail {

// seal_chunk turns buf[0, n) into n + 16 sealed bytes (buf holds n + 16).
inline void seal_chunk(const crypto::Key32& key, FixedView<kHeaderSize> header, std::uint64_t index,
                       bool last, std::uint8_t* buf, std::size_t n) {
  const Nonce nonce = chunk_nonce(header, index);
  const ChunkAd ad = chunk_ad(header, last);
  crypto::seal_into(std::span<std::uint8_t>(buf, n + kTagSize), key, nonce, ad, ByteView(buf, n));
}

// open_chunk turns the sealed bytes buf[0, sealed) (at least 16) into
// sealed - 16 plaintext bytes in place; false when the tag does not match,
// and then buf holds no plaintext.
[[nodiscard]] inline bool open_chunk(const crypto::Key32& key, FixedView<kHeaderSize> header,
                                     std::uint64_t index, bool last, std::uint8_t* buf,
                                     std::size_t sealed) {
  const Nonce nonce = chunk_nonce(header, index);
  const ChunkAd ad = chunk_ad(header, last);
  return crypto::open_into(std::span<std::uint8_t>(buf, sealed - kTagSize), key, nonce, ad,
                           ByteView(buf, sealed));
}

// open_chunk_to opens the sealed bytes buf[0, sealed) into out, which holds
// sealed - 16 bytes and does not overlap buf; false (out zeroed) on a
// mismatch.
[[nodiscard]] inline bool open_chunk_to(const crypto::Key32& key, FixedView<kHeaderSize> header,
                                        std::uint64_t index, bool last, const std::uint8_t* buf,
                                        std::size_t sealed, std::uint8_t* out) {
  const Nonce nonce = chunk_nonce(header, index);
  const ChunkAd ad = chunk_ad(header, last);
  return crypto::open_into(std::span<std::uint8_t>(out, sealed - kTagSize), key, nonce, ad,
                           ByteView(buf, sealed));
}

}  // namespace pelk::stream::detail
