#include "pelk/crypto/ed25519.h"

#include <sodium.h>

#include "pelk/crypto/secret.h"

namespace pelk::crypto {

namespace {

// s_below_order_vartime: the 32-byte little-endian S is below the group
// order l = 2^252 + 27742317777372353535851937790883648493 (RFC 8032).
// S is public (part of a signature).
bool s_below_order_vartime(const std::uint8_t s[32]) {
  static constexpr std::uint8_t kOrder[32] = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58,
                                              0xd6, 0x9c, 0xf7, 0xa2, 0xde, 0xf9, 0xde, 0x14,
                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                              0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10};
  for (int i = 31; i >= 0; --i) {
    if (s[i] != kOrder[i]) return s[i] < kOrder[i];
  }
  return false;
}

}  // namespace

Ed25519Public ed25519_public(FixedView<32> seed) {
  Ed25519Public pk;
  Secret<crypto_sign_SECRETKEYBYTES> sk;
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  return pk;
}

Ed25519Signature ed25519_sign(FixedView<32> seed, ByteView message) {
  Ed25519Public pk;
  // seed || public key; libsodium wipes the expanded scalar and nonce
  // prefix it derives from it.
  Secret<crypto_sign_SECRETKEYBYTES> sk;
  crypto_sign_seed_keypair(pk.data(), sk.data(), seed.data());
  Ed25519Signature sig;
  crypto_sign_detached(sig.data(), nullptr, message.data(), message.size(), sk.data());
  return sig;
}

std::optional<VerifyingKey> ed25519_key_strict(ByteView public_key) {
  if (public_key.size() != 32) return std::nullopt;
  // crypto_core_ed25519_is_valid_point refuses a non-canonical encoding
  // (y >= p, or x = 0 with the sign bit set, which only small-order points
  // can have), a point off the curve, a point of small order and one
  // outside the prime-order subgroup (l times it is not the identity).
  if (crypto_core_ed25519_is_valid_point(public_key.data()) != 1) return std::nullopt;
  VerifyingKey key;
  std::copy(public_key.begin(), public_key.end(), key.bytes.begin());
  return key;
}

bool ed25519_verify(const VerifyingKey& key, ByteView message, ByteView signature) {
  if (signature.size() != crypto_sign_BYTES) return false;
  if (!s_below_order_vartime(signature.data() + 32)) return false;
  // crypto_sign_verify_detached (libsodium >= 1.0.16, built without the
  // compatibility mode) refuses S >= l and an R or A of small order, hashes
  // R || A || message, and compares the encoding of [S]B - [k]A with R byte
  // for byte: no cofactor, and an R that does not decode cannot match.
  return crypto_sign_verify_detached(signature.data(), message.data(), message.size(),
                                     key.bytes.data()) == 0;
}

bool ed25519_verify(ByteView public_key, ByteView message, ByteView signature) {
  std::optional<VerifyingKey> key = ed25519_key_strict(public_key);
  if (!key) return false;
  return ed25519_verify(*key, message, signature);
}

}  // namespace pelk::crypto
