/*
 * Lays out the 32-byte header (four magic bytes, version, exponent, two zero bytes, then the nonce
 * base from byte 8) and derives each chunk's nonce and associated data from it. plain_len_of and
 * sealed_len_of convert between plaintext and sealed lengths, every chunk carrying a 16-byte tag.
 */
#include "pelk/stream/format.h"

#include <algorithm>

namespace pelk::stream {

namespace {
constexpr std::uint8_t kMagic[4] = {'P', 'E', 'L', 'S'};
}

CoreResult<std::uint64_t> plain_len_of(std::uint64_t sealed_len, std::uint8_t exponent) {
  if (exponent < kMinExponent || exponent > kMaxExponent || sealed_len < kHeaderSize) {
    return fail(err::kMalformedFile);
  }
  const std::uint64_t chunk = sealed_chunk_size(exponent);
  const std::uint64_t d = sealed_len - kHeaderSize;
  if (d < chunk) {
    // One chunk only: it holds at least its tag.
    if (d < kTagSize) return fail(err::kMalformedFile);
    return d - kTagSize;
  }
  const std::uint64_t q = d / chunk;
  const std::uint64_t r = d % chunk;
  // Example: d = 2 * chunk + 20 gives q = 2, r = 20 and 2 * 2^exponent + 4 plaintext bytes; r == 0
  // means the file ends on a full chunk.
  if (r == 0) return q << exponent;
  // A trailing chunk must hold at least one plaintext byte.
  if (r <= kTagSize) return fail(err::kMalformedFile);
  return (q << exponent) + r - kTagSize;
}

std::uint64_t sealed_len_of(std::uint64_t plain_len, std::uint8_t exponent) {
  const std::uint64_t size = std::uint64_t{1} << exponent;
  // An empty plaintext still has one tag-only chunk; exactly 2 * size bytes give (2 * size - 1) /
  // size + 1 = 2 chunks, not 3.
  const std::uint64_t chunks = plain_len == 0 ? 1 : (plain_len - 1) / size + 1;
  return kHeaderSize + plain_len + kTagSize * chunks;
}

CoreResult<std::uint8_t> check_header(FixedView<kHeaderSize> header) {
  const std::uint8_t e = header[5];
  if (!std::equal(std::begin(kMagic), std::end(kMagic), header.begin()) || header[4] != kVersion ||
      e < kMinExponent || e > kMaxExponent || header[6] != 0 || header[7] != 0) {
    return fail(err::kMalformedFile);
  }
  return e;
}

Header make_header(FixedView<kNonceSize> nonce_base, std::uint8_t exponent) {
  Header h{};
  std::copy(std::begin(kMagic), std::end(kMagic), h.begin());
  h[4] = kVersion;
  h[5] = exponent;
  std::copy(nonce_base.begin(), nonce_base.end(), h.begin() + 8);
  return h;
}

Nonce chunk_nonce(FixedView<kHeaderSize> header, std::uint64_t index) {
  Nonce n;
  std::copy(header.begin() + 8, header.end(), n.begin());
  // The index is XORed big-endian into bytes 16 to 23 of the nonce base, so no two chunk indices
  // under one header share a nonce.
  for (int b = 0; b < 8; ++b) n[16 + b] ^= static_cast<std::uint8_t>(index >> (56 - 8 * b));
  return n;
}

ChunkAd chunk_ad(FixedView<kHeaderSize> header, bool last) {
  ChunkAd ad;
  std::copy(header.begin(), header.end(), ad.begin());
  ad[kHeaderSize] = last ? 1 : 0;
  return ad;
}

}  // namespace pelk::stream
