// EnvelopeV1: draw order, length rules, refusals before any draw, and that
// an envelope opens only for its recipient and label.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "pelk/crypto/aead.h"
#include "pelk/crypto/envelope.h"
#include "pelk/crypto/hash.h"
#include "pelk/crypto/wycheproof.h"
#include "pelk/crypto/x25519.h"
#include "pelk/fault.h"

namespace pelk::crypto {
namespace {

constexpr std::string_view kLabel = "nimbet-envelope-v1";

// Bytes count up from start and wrap modulo 256.
Bytes counting(std::size_t n, std::uint8_t start) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(start + i);
  return b;
}

struct Recipient {
  std::array<std::uint8_t, 32> secret;
  X25519Public pub;
  explicit Recipient(std::uint8_t v) {
    // The secret is 32 copies of v, which gives distinct, repeatable recipients.
    secret.fill(v);
    pub = x25519_public(secret);
  }
};

TEST(EnvelopeV1, DrawsEphemeralThenNonce) {
  Recipient r(0x31);
  Bytes draws = counting(56, 1);
  FixedRandom random(draws);
  const Bytes msg = {'k', 'e', 'y'};
  auto env = seal_bytes(random, msg, r.pub, as_bytes(kLabel));
  ASSERT_TRUE(env);
  // Sealing draws 32 bytes for the ephemeral secret, then 24 for the nonce, 56 in all. The
  // envelope is ephemeral public (32), nonce (24), then ciphertext with a 16-byte tag: 72 + 3 = 75
  // bytes for "key".
  EXPECT_EQ(random.consumed(), 56u);
  ASSERT_EQ(env->size(), 72u + msg.size());

  const FixedView<32> e(draws.data(), 32);
  const X25519Public ephemeral = x25519_public(e);
  EXPECT_TRUE(std::equal(ephemeral.begin(), ephemeral.end(), env->begin()));
  EXPECT_TRUE(std::equal(draws.begin() + 32, draws.end(), env->begin() + 32));

  // Recompute the key as the format states: HKDF(z, E || R, label).
  auto z = x25519_shared(e, r.pub);
  ASSERT_TRUE(z);
  std::array<std::uint8_t, 64> salt;
  std::copy(ephemeral.begin(), ephemeral.end(), salt.begin());
  // The 64-byte salt is the ephemeral public key followed by the recipient's public key.
  std::copy(r.pub.begin(), r.pub.end(), salt.begin() + 32);
  const Secret<32> k = hkdf32(*z, ByteView(salt), as_bytes(kLabel));
  // The body is sealed with no associated data under the derived key and the drawn nonce.
  const Bytes body = seal(k, FixedView<24>(draws.data() + 32, 24), {}, msg);
  EXPECT_TRUE(std::equal(body.begin(), body.end(), env->begin() + 56));

  auto opened = open_bytes(*env, r.secret, as_bytes(kLabel));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(std::equal(msg.begin(), msg.end(), opened->begin(), opened->end()));
}

TEST(EnvelopeV1, RefusedRecipientDrawsNothing) {
  struct Row {
    const char* name;
    Bytes key;
    CoreErrorCode code;
  } rows[] = {
      {"31 bytes", Bytes(31, 9), err::kInvalidArgument},
      {"33 bytes", Bytes(33, 9), err::kInvalidArgument},
      {"all zero", Bytes(32, 0), err::kInvalidPublicKey},
      {"u = 1",
       [] {
         Bytes b(32, 0);
         b[0] = 1;
         return b;
       }(),
       err::kInvalidPublicKey},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FixedRandom random(counting(56, 1));
    // Bad lengths are refused as kInvalidArgument. An all-zero key and u = 1 are refused as
    // kInvalidPublicKey. No byte is drawn in any of these cases.
    auto env = seal_bytes(random, as_bytes("m"), r.key, as_bytes(kLabel));
    ASSERT_FALSE(env);
    EXPECT_EQ(env.error(), r.code);
    EXPECT_EQ(random.consumed(), 0u);
  }
}

TEST(EnvelopeV1, RandomFailureIsAFault) {
  Recipient r(0x31);
  // The 32-byte ephemeral draw succeeds, leaving 8 bytes for a 24-byte nonce.
  FixedRandom random(counting(40, 1));  // the nonce draw runs dry
  EXPECT_THROW((void)seal_bytes(random, as_bytes("m"), r.pub, as_bytes(kLabel)), Fault);
}

TEST(EnvelopeV1, EmptyMessageAndLengths) {
  Recipient r(0x41);
  FixedRandom random(counting(56, 100));
  auto env = seal_bytes(random, {}, r.pub, as_bytes(kLabel));
  ASSERT_TRUE(env);
  ASSERT_EQ(env->size(), 72u);
  auto opened = open_bytes(*env, r.secret, as_bytes(kLabel));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
  // 72 bytes is the minimum, so a 71-byte or empty input cannot open.
  EXPECT_FALSE(open_bytes(ByteView(*env).first(71), r.secret, as_bytes(kLabel)));
  EXPECT_FALSE(open_bytes({}, r.secret, as_bytes(kLabel)));
}

TEST(EnvelopeV1, OpensOnlyForRecipientAndLabel) {
  Recipient r(0x51), other(0x52);
  FixedRandom random(counting(56, 7));
  auto env = seal_bytes(random, as_bytes("secret"), r.pub, as_bytes(kLabel));
  ASSERT_TRUE(env);
  EXPECT_FALSE(open_bytes(*env, other.secret, as_bytes(kLabel)));
  EXPECT_FALSE(open_bytes(*env, r.secret, as_bytes("nimbet-envelope-v2")));
  // The flipped positions hit the first and last bytes of the ephemeral key (0, 31), of the nonce
  // (32, 55) and of the body (56, 77). Byte 77 is the last tag byte of the 78-byte envelope.
  for (std::size_t i : {0u, 31u, 32u, 55u, 56u, 77u}) {
    Bytes bad = *env;
    bad[i] ^= 0x01;
    EXPECT_FALSE(open_bytes(bad, r.secret, as_bytes(kLabel))) << "byte " << i;
  }
  // An ephemeral key of small order gives an all-zero secret: refused.
  Bytes zero_e = *env;
  std::fill(zero_e.begin(), zero_e.begin() + 32, 0);
  EXPECT_FALSE(open_bytes(zero_e, r.secret, as_bytes(kLabel)));
}

}  // namespace
}  // namespace pelk::crypto
