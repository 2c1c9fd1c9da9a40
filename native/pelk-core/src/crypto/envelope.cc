/*
 * Implements version 1 envelopes: one-shot X25519 sealing to a 32-byte public key. seal_bytes
 * draws an ephemeral key and a nonce, derives the AEAD key with envelope_key, and writes ephemeral
 * || nonce || ciphertext. open_bytes recomputes its own public key from the secret, redoes the
 * exchange against the stored ephemeral key, and opens with the same label. Any failure gives
 * nullopt.
 */
#include "pelk/crypto/envelope.h"

#include <array>

#include "pelk/crypto/aead.h"
#include "pelk/crypto/hash.h"
#include "pelk/crypto/x25519.h"

namespace pelk::crypto {

namespace {

// The layout is the ephemeral key at 0 (32 bytes), the nonce at 32 (24 bytes) and the AEAD output
// from 56.
constexpr std::size_t kEphemeralOffset = 0;
constexpr std::size_t kNonceOffset = 32;
constexpr std::size_t kCipherOffset = 56;

// envelope_key: HKDF-SHA256(z, salt E || R, info label).
Secret<32> envelope_key(const Secret<32>& z, ByteView ephemeral, ByteView recipient,
                        ByteView label) {
  // Both public keys go into the salt, so the key is tied to this exact pair. Each caller passes
  // exactly 32 bytes for each key.
  std::array<std::uint8_t, 64> salt;
  std::copy(ephemeral.begin(), ephemeral.end(), salt.begin());
  std::copy(recipient.begin(), recipient.end(), salt.begin() + 32);
  return hkdf32(z, ByteView(salt), label);
}

}  // namespace

CoreResult<Bytes> seal_bytes(RandomSource& random, ByteView message, ByteView recipient,
                             ByteView label) {
  if (recipient.size() != 32) return fail(err::kInvalidArgument);
  // The recipient's encoding, curve membership and order are checked before any randomness is
  // drawn.
  if (auto ok = x25519_key_class(recipient); !ok) return fail(ok.error());

  Secret<32> e;
  random.draw(e.span());
  const X25519Public ephemeral = x25519_public(e);
  CoreResult<Secret<32>> z = x25519_shared(e, recipient);
  if (!z) return fail(z.error());
  Secret<32> k = envelope_key(*z, ephemeral, recipient, label);

  std::array<std::uint8_t, 24> nonce;
  random.draw(nonce);

  // The subspan from kCipherOffset must be exactly the message plus the tag long, or seal_into
  // throws Fault.
  Bytes out(kEnvelopeV1Overhead + message.size());
  std::copy(ephemeral.begin(), ephemeral.end(), out.begin() + kEphemeralOffset);
  std::copy(nonce.begin(), nonce.end(), out.begin() + kNonceOffset);
  seal_into(std::span(out).subspan(kCipherOffset), k, nonce, {}, message);
  return out;
}

std::optional<SecretBytes> open_bytes(ByteView envelope, FixedView<32> secret, ByteView label) {
  // Short input is refused before any subspan is taken, so the fixed offsets stay in range.
  if (envelope.size() < kEnvelopeV1Overhead) return std::nullopt;
  Secret<32> r(secret);
  const X25519Public own = x25519_public(r);
  ByteView ephemeral = envelope.subspan(kEphemeralOffset, 32);
  // A failing or all-zero shared secret gives nullopt, just as a bad tag does.
  CoreResult<Secret<32>> z = x25519_shared(r, ephemeral);
  if (!z) return std::nullopt;
  Secret<32> k = envelope_key(*z, ephemeral, own, label);
  return open(k, envelope.subspan(kNonceOffset, 24), {}, envelope.subspan(kCipherOffset));
}

}  // namespace pelk::crypto
