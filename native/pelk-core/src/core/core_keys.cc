// Core: content keys, key wrapping, envelopes and device linking.
#include <algorithm>

#include "pelk/core/core.h"
#include "pelk/crypto/aead.h"
#include "pelk/crypto/envelope.h"
#include "pelk/crypto/envelope_v2.h"
#include "pelk/crypto/hash.h"
#include "pelk/crypto/shake.h"
#include "pelk/pq/hybrid.h"

namespace pelk::core {

namespace {

constexpr std::string_view kKeyWrapAd = "pelk-key-wrap-v1";
constexpr std::string_view kEnvelopeV1Label = "nimbet-envelope-v1";
constexpr std::string_view kSelfPairInfo = "pelk-self-pair-v1";

// envelope_label: the label of a content-key EnvelopeV2 of the given kind.
ByteView envelope_label(EnvelopeKind kind) {
  // Each kind seals under its own label, so opening requires the same kind that sealed it.
  switch (kind) {
    case EnvelopeKind::kEnvelope:
      return as_bytes("pelk-pq/envelope-v2");
    case EnvelopeKind::kNote:
      return as_bytes("pelk-pq/note-v2");
    case EnvelopeKind::kKeep:
      return as_bytes("pelk-pq/keep-v2");
  }
  // Reached only for a value outside the enum; it falls back to the envelope label.
  return as_bytes("pelk-pq/envelope-v2");
}

constexpr std::size_t kNonce = crypto::kAeadNonceBytes;
constexpr std::size_t kTag = crypto::kAeadTagBytes;

// encryption_x25519_secret: bytes 64..96 of SHAKE256 of the encryption seed.
crypto::Key32 encryption_x25519_secret(const crypto::Key32& seed) {
  crypto::Secret<96> x = crypto::shake256_96(seed);
  return crypto::Key32(FixedView<32>(x.data() + 64, 32));
}

}  // namespace

ContentKeyHandle Core::create_content_key() {
  crypto::Key32 key;
  random().draw(key.span());
  return store_key(key);
}

// The output is laid out as nonce, then ciphertext, then tag, sealed with empty associated data. A
// plaintext of n bytes gives kNonce + n + kTag bytes.
CoreResult<Bytes> Core::encrypt(std::string_view handle, ByteView plaintext) {
  CoreResult<crypto::Key32> key = content_key(handle);
  if (!key) return fail(key.error());
  std::array<std::uint8_t, kNonce> nonce;
  random().draw(nonce);
  Bytes out(kNonce + plaintext.size() + kTag);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  crypto::seal_into(std::span(out).subspan(kNonce), *key, nonce, {}, plaintext);
  return out;
}

CoreResult<crypto::SecretBytes> Core::decrypt(std::string_view handle, ByteView data) {
  CoreResult<crypto::Key32> key = content_key(handle);
  if (!key) return fail(key.error());
  // Input too short to hold a nonce is reported as malformed. Anything longer is left to open, and
  // a failure there becomes kDecryptionFailed.
  if (data.size() < kNonce) return fail(err::kMalformedCiphertext);
  auto plain = crypto::open(*key, data.first(kNonce), {}, data.subspan(kNonce));
  if (!plain) return fail(err::kDecryptionFailed);
  return std::move(*plain);
}

// Both handles must exist. The inner key is sealed under the outer key with the key-wrap label as
// associated data, behind a fresh nonce.
CoreResult<Bytes> Core::wrap_key(std::string_view wrapping, std::string_view wrapped) {
  CoreResult<crypto::Key32> outer = content_key(wrapping);
  if (!outer) return fail(outer.error());
  CoreResult<crypto::Key32> inner = content_key(wrapped);
  if (!inner) return fail(inner.error());
  std::array<std::uint8_t, kNonce> nonce;
  random().draw(nonce);
  Bytes out(kWrappedKeyBytes);
  std::copy(nonce.begin(), nonce.end(), out.begin());
  crypto::seal_into(std::span(out).subspan(kNonce), *outer, nonce, as_bytes(kKeyWrapAd), *inner);
  return out;
}

// The size is checked only after the wrapping key is found. A failed open and a plaintext that is
// not 32 bytes both give kCannotUnwrap, and success stores the key under a new handle.
CoreResult<ContentKeyHandle> Core::unwrap_key(std::string_view wrapping, ByteView wrapped_key) {
  CoreResult<crypto::Key32> key = content_key(wrapping);
  if (!key) return fail(key.error());
  if (wrapped_key.size() != kWrappedKeyBytes) return fail(err::kMalformedWrappedKey);
  auto plain = crypto::open(*key, wrapped_key.first(kNonce), as_bytes(kKeyWrapAd),
                            wrapped_key.subspan(kNonce));
  if (!plain || plain->size() != kSeedBytes) return fail(err::kCannotUnwrap);
  return store_key(crypto::Key32(FixedView<32>(plain->data(), 32)));
}

CoreResult<Bytes> Core::seal_inner(std::string_view handle, ByteView recipient) {
  CoreResult<crypto::Key32> key = content_key(handle);
  if (!key) return fail(key.error());
  return crypto::seal_bytes(random(), *key, recipient, as_bytes(kEnvelopeV1Label));
}

// The secret is derived before the size check. Any failed open, or a plaintext that is not 32
// bytes, is reported as kNotAddressedToMe.
CoreResult<ContentKeyHandle> Core::open_inner(ByteView envelope) {
  const crypto::Key32* seed = slot_secret(Slot::kEncryption);
  if (!seed) return fail(err::kNoEncryptionKey);
  crypto::Key32 secret = encryption_x25519_secret(*seed);
  if (envelope.size() != kEnvelopeV1KeyBytes) return fail(err::kMalformedEnvelope);
  auto plain = crypto::open_bytes(envelope, secret, as_bytes(kEnvelopeV1Label));
  if (!plain || plain->size() != kSeedBytes) return fail(err::kNotAddressedToMe);
  return store_key(crypto::Key32(FixedView<32>(plain->data(), 32)));
}

CoreResult<Bytes> Core::seal_outer(std::string_view handle, EnvelopeKind kind, ByteView recipient) {
  // The recipient's key is parsed before the handle is looked up.
  CoreResult<pq::RecipientKey> parsed = pq::RecipientKey::parse(recipient);
  if (!parsed) return fail(parsed.error());
  CoreResult<crypto::Key32> key = content_key(handle);
  if (!key) return fail(key.error());
  return crypto::seal_bytes_v2(random(), *key, *parsed, envelope_label(kind));
}

// Errors from open_bytes_v2 are passed on as they are. Only a successful open whose plaintext is
// not 32 bytes is reported as kNotAddressedToMe.
CoreResult<ContentKeyHandle> Core::open_outer(EnvelopeKind kind, ByteView envelope) {
  const crypto::Key32* seed = slot_secret(Slot::kEncryption);
  if (!seed) return fail(err::kNoEncryptionKey);
  const pq::EncKeys keys = pq::EncKeys::from_seed(*seed);
  if (envelope.size() != kEnvelopeV2KeyBytes) return fail(err::kMalformedEnvelope);
  CoreResult<crypto::SecretBytes> plain =
      crypto::open_bytes_v2(envelope, keys, envelope_label(kind));
  if (!plain) return fail(plain.error());
  if (plain->size() != kSeedBytes) return fail(err::kNotAddressedToMe);
  return store_key(crypto::Key32(FixedView<32>(plain->data(), 32)));
}

// HKDF with no salt and a fixed info label, so the same encryption seed always gives the same
// secret.
CoreResult<crypto::Key32> Core::self_pair_secret() {
  const crypto::Key32* seed = slot_secret(Slot::kEncryption);
  if (!seed) return fail(err::kNoEncryptionKey);
  return crypto::hkdf32(*seed, std::nullopt, as_bytes(kSelfPairInfo));
}

}  // namespace pelk::core
