#include "pelk/crypto/hash.h"

#include <sodium.h>

#include <algorithm>

#include "pelk/crypto/ct.h"
#include "pelk/crypto/kid.h"

namespace pelk::crypto {

namespace {

// nonnull: libsodium declares some pointers non-null even when their length
// is zero; an empty view may carry a null pointer.
const std::uint8_t* nonnull(ByteView v) {
  static const std::uint8_t kNothing = 0;
  return v.empty() ? &kNothing : v.data();
}

}  // namespace

std::array<std::uint8_t, 32> sha256(ByteView message) {
  std::array<std::uint8_t, 32> out;
  crypto_hash_sha256(out.data(), nonnull(message), message.size());
  return out;
}

std::array<std::uint8_t, 64> sha512(ByteView message) {
  std::array<std::uint8_t, 64> out;
  crypto_hash_sha512(out.data(), nonnull(message), message.size());
  return out;
}

Secret<32> hmac_sha256(ByteView key, ByteView message) {
  Secret<32> out;
  crypto_auth_hmacsha256_state st;
  Wipe<crypto_auth_hmacsha256_state> wipe(st);
  crypto_auth_hmacsha256_init(&st, nonnull(key), key.size());
  crypto_auth_hmacsha256_update(&st, message.data(), message.size());
  crypto_auth_hmacsha256_final(&st, out.data());
  return out;
}

Secret<64> hmac_sha512(ByteView key, ByteView message) {
  Secret<64> out;
  crypto_auth_hmacsha512_state st;
  Wipe<crypto_auth_hmacsha512_state> wipe(st);
  crypto_auth_hmacsha512_init(&st, nonnull(key), key.size());
  crypto_auth_hmacsha512_update(&st, message.data(), message.size());
  crypto_auth_hmacsha512_final(&st, out.data());
  return out;
}

bool hkdf_sha256(std::span<std::uint8_t> out, ByteView ikm, std::optional<ByteView> salt,
                 ByteView info) {
  constexpr std::size_t kHash = 32;
  if (out.size() > 255 * kHash) {
    sodium_memzero(out.data(), out.size());
    return false;
  }
  // RFC 5869 section 2.2: an absent salt is HashLen zero bytes. HMAC pads
  // its key with zeros, so an empty salt gives the same PRK.
  static constexpr std::uint8_t kZeroSalt[kHash] = {};
  ByteView s = salt ? *salt : ByteView(kZeroSalt, kHash);
  Secret<32> prk = hmac_sha256(s, ikm);

  // RFC 5869 section 2.3: T(i) = HMAC(PRK, T(i-1) || info || i).
  Secret<32> t;
  std::size_t done = 0;
  for (std::uint8_t i = 1; done < out.size(); ++i) {
    crypto_auth_hmacsha256_state st;
    Wipe<crypto_auth_hmacsha256_state> wipe(st);
    crypto_auth_hmacsha256_init(&st, prk.data(), prk.size());
    if (i > 1) crypto_auth_hmacsha256_update(&st, t.data(), t.size());
    crypto_auth_hmacsha256_update(&st, info.data(), info.size());
    crypto_auth_hmacsha256_update(&st, &i, 1);
    crypto_auth_hmacsha256_final(&st, t.data());
    std::size_t n = std::min(kHash, out.size() - done);
    std::copy_n(t.data(), n, out.data() + done);
    done += n;
  }
  return true;
}

Secret<32> hkdf32(ByteView ikm, std::optional<ByteView> salt, ByteView info) {
  Secret<32> out;
  // 32 bytes never exceed the limit.
  (void)hkdf_sha256(out.span(), ikm, salt, info);
  return out;
}

bool same32(FixedView<32> a, FixedView<32> b) {
  return ct_equal(a.data(), b.data(), 32);
}

KeyId kid(FixedView<kHybridPublicKeyBytes> hybrid_public_key) {
  // The label is hashed with its terminating NUL: 15 bytes.
  static constexpr char kLabel[] = "pelk-pq/kid-v1";
  static_assert(sizeof kLabel == 15);
  crypto_hash_sha256_state st;
  crypto_hash_sha256_init(&st);
  crypto_hash_sha256_update(&st, reinterpret_cast<const std::uint8_t*>(kLabel), sizeof kLabel);
  crypto_hash_sha256_update(&st, hybrid_public_key.data(), hybrid_public_key.size());
  std::array<std::uint8_t, 32> digest;
  crypto_hash_sha256_final(&st, digest.data());
  KeyId id;
  std::copy_n(digest.begin(), id.size(), id.begin());
  return id;
}

}  // namespace pelk::crypto
