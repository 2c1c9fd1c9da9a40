/*
 * Seals and opens with libsodium's XChaCha20-Poly1305 in the combined form, where the output is
 * the ciphertext followed by the tag. seal and open size their buffers and hand off to seal_into
 * and open_into, which check every length before libsodium is called. Sealing treats a bad length
 * as a programming error and throws Fault. Opening reports any bad input as false or nullopt.
 */
#include "pelk/crypto/aead.h"

#include <sodium.h>

#include "pelk/fault.h"

namespace pelk::crypto {

// These asserts tie the header's sizes to libsodium's, so any mismatch stops the build instead of
// overrunning a buffer.
static_assert(kAeadKeyBytes == crypto_aead_xchacha20poly1305_ietf_KEYBYTES);
static_assert(kAeadNonceBytes == crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
static_assert(kAeadTagBytes == crypto_aead_xchacha20poly1305_ietf_ABYTES);
static_assert(kAeadMaxPlaintext < crypto_aead_xchacha20poly1305_ietf_MESSAGEBYTES_MAX);

void seal_into(std::span<std::uint8_t> out, FixedView<32> key, FixedView<24> nonce, ByteView ad,
               ByteView plaintext) {
  // out must be exactly the plaintext plus the tag. For example, a 100-byte plaintext needs a
  // 116-byte out.
  if (plaintext.size() > kAeadMaxPlaintext || out.size() != plaintext.size() + kAeadTagBytes) {
    throw Fault("seal: impossible length");
  }
  // libsodium requires out_len, but its value is not used because the length check above already
  // fixes the size.
  unsigned long long out_len = 0;
  // libsodium derives the subkey into its own state and wipes it.
  crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &out_len, plaintext.data(),
                                             plaintext.size(), ad.data(), ad.size(), nullptr,
                                             nonce.data(), key.data());
}

Bytes seal(FixedView<32> key, FixedView<24> nonce, ByteView ad, ByteView plaintext) {
  // The plaintext is checked before allocation, so an oversized plaintext never sizes the buffer.
  if (plaintext.size() > kAeadMaxPlaintext) throw Fault("seal: plaintext too long");
  Bytes out(plaintext.size() + kAeadTagBytes);
  seal_into(out, key, nonce, ad, plaintext);
  return out;
}

bool open_into(std::span<std::uint8_t> out, FixedView<32> key, ByteView nonce, ByteView ad,
               ByteView sealed) {
  // open_into reports every bad size as false and never throws.
  if (nonce.size() != kAeadNonceBytes) return false;
  if (sealed.size() < kAeadTagBytes || sealed.size() > kAeadMaxSealed) return false;
  if (out.size() != sealed.size() - kAeadTagBytes) return false;
  unsigned long long out_len = 0;
  // The combined form verifies the tag with crypto_verify_16 and decrypts
  // only when it matches; no plaintext exists on a mismatch.
  int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(out.data(), &out_len, nullptr, sealed.data(),
                                                      sealed.size(), ad.data(), ad.size(),
                                                      nonce.data(), key.data());
  // Zeroing out on failure leaves the caller's buffer in a known state.
  if (rc != 0) {
    sodium_memzero(out.data(), out.size());
    return false;
  }
  return true;
}

std::optional<SecretBytes> open(FixedView<32> key, ByteView nonce, ByteView ad, ByteView sealed) {
  // These checks repeat open_into's so that the subtraction below cannot underflow. A 10-byte
  // sealed input is refused before sealed.size() - 16 is taken.
  if (nonce.size() != kAeadNonceBytes) return std::nullopt;
  if (sealed.size() < kAeadTagBytes || sealed.size() > kAeadMaxSealed) return std::nullopt;
  SecretBytes out(sealed.size() - kAeadTagBytes);
  if (!open_into(out, key, nonce, ad, sealed)) return std::nullopt;
  return out;
}

}  // namespace pelk::crypto
