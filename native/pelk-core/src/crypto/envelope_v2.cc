/*
 * Implements version 2 envelopes, which seal to a hybrid post-quantum recipient key. seal_bytes_v2
 * encapsulates to the recipient, derives the AEAD key from the shared secret and the label, and
 * writes version || KEM ciphertext || nonce || sealed(KeyId || message). open_bytes_v2 reverses
 * each step, then checks that the KeyId inside matches the opener's own public key. After the
 * format check, every failure is reported as kNotAddressedToMe.
 */
#include "pelk/crypto/envelope_v2.h"

#include <algorithm>

#include "pelk/crypto/aead.h"
#include "pelk/crypto/ct.h"
#include "pelk/crypto/hash.h"
#include "pelk/crypto/kid.h"

namespace pelk::crypto {
namespace {

// The head is the version byte plus the KEM ciphertext. The nonce follows the head, and the sealed
// part starts at 1145.
constexpr std::size_t kNonceOffset = kEnvelopeV2HeadBytes;
constexpr std::size_t kSealedOffset = kNonceOffset + kAeadNonceBytes;  // 1145
static_assert(kEnvelopeV2Overhead == 1169 && kSealedOffset == 1145);

// envelope_key: HKDF-SHA256(ss, no salt, label || 0x00 0x02), the version
// bound into the key.
Key32 envelope_key(const pq::SharedSecret& ss, ByteView label) {
  Bytes info(label.begin(), label.end());
  info.push_back(0x00);
  info.push_back(kEnvelopeV2Version);
  // With no salt, hkdf32 falls back to 32 zero bytes.
  return hkdf32(ss, std::nullopt, info);
}

}  // namespace

CoreResult<Bytes> seal_bytes_v2(RandomSource& random, ByteView message,
                                const pq::RecipientKey& recipient, ByteView label) {
  auto enc = recipient.encapsulate(random);
  if (!enc) return fail(enc.error());
  const Key32 key = envelope_key(enc->shared_secret, label);
  std::array<std::uint8_t, kAeadNonceBytes> nonce;
  random.draw(nonce);

  // Because the KeyId is encrypted, open_bytes_v2 can compare it only after the tag has verified.
  SecretBytes plaintext;  // KeyId || message
  plaintext.reserve(kKeyIdBytes + message.size());
  const KeyId id = kid(recipient.bytes());
  plaintext.insert(plaintext.end(), id.begin(), id.end());
  plaintext.insert(plaintext.end(), message.begin(), message.end());

  Bytes out(kSealedOffset + plaintext.size() + kAeadTagBytes);
  out[0] = kEnvelopeV2Version;
  std::copy(enc->ciphertext.begin(), enc->ciphertext.end(), out.begin() + 1);
  std::copy(nonce.begin(), nonce.end(), out.begin() + kNonceOffset);
  // The head is the associated data, so changing the version byte or the KEM ciphertext makes the
  // tag check fail even though both travel in the clear.
  seal_into(std::span(out).subspan(kSealedOffset), key, nonce,
            ByteView(out).first(kEnvelopeV2HeadBytes), plaintext);
  return out;
}

CoreResult<SecretBytes> open_bytes_v2(ByteView envelope, const pq::EncKeys& keys, ByteView label) {
  // Short input and other versions are rejected before decapsulation, which keeps the head and
  // nonce offsets in range.
  if (envelope.size() < kEnvelopeV2Overhead || envelope[0] != kEnvelopeV2Version)
    return fail(err::kMalformedEnvelope);
  const ByteView head = envelope.first(kEnvelopeV2HeadBytes);
  auto ss = keys.decapsulate(head.subspan(1));
  // A failed decapsulation, a bad tag and a wrong KeyId all return the same error, so a caller
  // cannot tell them apart.
  if (!ss) return fail(err::kNotAddressedToMe);
  const Key32 key = envelope_key(*ss, label);
  auto plaintext = open(key, envelope.subspan(kNonceOffset, kAeadNonceBytes), head,
                        envelope.subspan(kSealedOffset));
  if (!plaintext) return fail(err::kNotAddressedToMe);

  // The KeyId inside names the intended recipient; ours must match.
  const KeyId own = kid(keys.public_key());
  // Only the bytes after the KeyId are returned, copied into fresh secret storage.
  if (!ct_equal(own.data(), plaintext->data(), kKeyIdBytes)) return fail(err::kNotAddressedToMe);
  return SecretBytes(plaintext->begin() + kKeyIdBytes, plaintext->end());
}

}  // namespace pelk::crypto
