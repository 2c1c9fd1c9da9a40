/*
 * Tests the version-2 envelope by sealing with seal_bytes_v2 and opening with open_bytes_v2. The
 * fixture seals through a FixedRandom over draws(), so every envelope is repeatable and can be
 * checked by offset. The layout is: version byte 0x02, 1120 bytes of hybrid KEM ciphertext, a
 * 24-byte nonce, then the AEAD output. The open cases alter one region at a time and expect either
 * a malformed-envelope refusal or a not-addressed-to-me refusal.
 */
#include "pelk/crypto/envelope_v2.h"

#include <gtest/gtest.h>

#include "pelk/crypto/aead.h"
#include "pelk/crypto/hash.h"
#include "pelk/crypto/kid.h"
#include "test_util.h"

namespace pelk::crypto {
namespace {

Bytes text(std::string_view s) {
  return Bytes(s.begin(), s.end());
}
Bytes to_bytes(ByteView v) {
  return Bytes(v.begin(), v.end());
}

pq::EncKeys keys_from(std::uint8_t fill) {
  const Bytes seed(32, fill);
  return pq::EncKeys::from_seed(FixedView<32>(seed.data(), 32));
}

// Random bytes for one seal: 64 for the KEM, then 24 for the nonce.
Bytes draws() {
  Bytes r(88);
  // Byte i is i*7+1 mod 256, so r[0] is 1, r[1] is 8 and r[64], the first nonce byte, is 193.
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return r;
}

class EnvelopeV2 : public ::testing::Test {
 protected:
  CoreResult<Bytes> seal(ByteView message, ByteView label = as_bytes("pelk-pq/envelope-v2")) {
    FixedRandom random(draws());
    auto out = seal_bytes_v2(random, message, recipient_, label);
    // Kept so a test can check that the seal took exactly the 88 bytes draws() provides.
    consumed_ = random.consumed();
    return out;
  }

  const pq::EncKeys keys_ = keys_from(3);
  const pq::RecipientKey recipient_ = *pq::RecipientKey::parse(keys_.public_key());
  std::size_t consumed_ = 0;
};

TEST_F(EnvelopeV2, RoundTripsAndFollowsTheDrawOrder) {
  const Bytes message = text("a content key, say");
  auto env = seal(message);
  ASSERT_TRUE(env);
  EXPECT_EQ(consumed_, 88u);
  ASSERT_EQ(env->size(), kEnvelopeV2Overhead + message.size());
  EXPECT_EQ((*env)[0], 0x02);

  // The first 64 bytes drawn went to the KEM, the next 24 are the nonce.
  const Bytes r = draws();
  auto enc = recipient_.encapsulate_derand(FixedView<64>(r.data(), 64));
  // Bytes 1 to 1120 are what encapsulate_derand gives for the first 64 drawn bytes, so seal takes
  // its KEM randomness first.
  EXPECT_EQ(Bytes(env->begin() + 1, env->begin() + 1121), to_bytes(enc->ciphertext));
  // Bytes 1121 to 1144 are drawn bytes 64 to 87, copied as the nonce.
  EXPECT_EQ(Bytes(env->begin() + 1121, env->begin() + 1145), Bytes(r.begin() + 64, r.end()));

  auto opened = open_bytes_v2(*env, keys_, as_bytes("pelk-pq/envelope-v2"));
  ASSERT_TRUE(opened);
  EXPECT_EQ(to_bytes(*opened), message);
}

TEST_F(EnvelopeV2, EmptyMessageMakesTheShortestEnvelope) {
  auto env = seal({});
  ASSERT_TRUE(env);
  // 1169 is the fixed overhead: after 1 + 1120 + 24 header bytes, 24 bytes remain for the sealed
  // KeyId and the tag.
  ASSERT_EQ(env->size(), 1169u);
  auto opened = open_bytes_v2(*env, keys_, as_bytes("pelk-pq/envelope-v2"));
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

struct OpenCase {
  const char* name;
  void (*alter)(Bytes& env);
  CoreErrorCode code;
};

// Byte 1 and byte 1088 are the ends of the ML-KEM part, 1089 to 1120 the X25519 part, 1121 to 1144
// the nonce. Only a length below 1169 or a wrong version is malformed. Every other change comes
// back as not addressed to me, including a trailing extra byte and an all-zero X25519 part that
// decapsulate alone refuses as an invalid key.
const OpenCase kOpenCases[] = {
    {"length_1168", [](Bytes& e) { e.resize(1168); }, err::kMalformedEnvelope},
    {"empty", [](Bytes& e) { e.clear(); }, err::kMalformedEnvelope},
    {"version_1", [](Bytes& e) { e[0] = 0x01; }, err::kMalformedEnvelope},
    {"version_3", [](Bytes& e) { e[0] = 0x03; }, err::kMalformedEnvelope},
    {"kem_ciphertext_first_byte", [](Bytes& e) { e[1] ^= 1; }, err::kNotAddressedToMe},
    {"kem_ciphertext_last_byte", [](Bytes& e) { e[1088] ^= 1; }, err::kNotAddressedToMe},
    {"x25519_ciphertext", [](Bytes& e) { e[1100] ^= 1; }, err::kNotAddressedToMe},
    {"x25519_ciphertext_zero", [](Bytes& e) { std::fill(e.begin() + 1089, e.begin() + 1121, 0); },
     err::kNotAddressedToMe},
    {"nonce", [](Bytes& e) { e[1130] ^= 1; }, err::kNotAddressedToMe},
    {"ciphertext", [](Bytes& e) { e[1150] ^= 1; }, err::kNotAddressedToMe},
    {"tag", [](Bytes& e) { e.back() ^= 1; }, err::kNotAddressedToMe},
    {"one_byte_more", [](Bytes& e) { e.push_back(0); }, err::kNotAddressedToMe},
};

class EnvelopeV2Open : public EnvelopeV2, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(EnvelopeV2Open, RefusesWithTheExpectedCode) {
  auto env = seal(text("hello"));
  ASSERT_TRUE(env);
  GetParam().alter(*env);
  auto opened = open_bytes_v2(*env, keys_, as_bytes("pelk-pq/envelope-v2"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), GetParam().code);
}

INSTANTIATE_TEST_SUITE_P(Cases, EnvelopeV2Open, ::testing::ValuesIn(kOpenCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EnvelopeV2, AnotherRecipientOrLabelCannotOpen) {
  auto env = seal(text("hello"));
  ASSERT_TRUE(env);
  // A foreign key and, next, a foreign label fail with the same code as tampering, so the refusal
  // does not say which was wrong.
  auto other = open_bytes_v2(*env, keys_from(4), as_bytes("pelk-pq/envelope-v2"));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error(), err::kNotAddressedToMe);
  auto label = open_bytes_v2(*env, keys_, as_bytes("pelk-pq/note-v2"));
  ASSERT_FALSE(label);
  EXPECT_EQ(label.error(), err::kNotAddressedToMe);
}

// An envelope that authenticates under our KEM secret but names another
// key's KeyId inside is not for us.
TEST_F(EnvelopeV2, ForeignKeyIdInsideIsRefused) {
  const Bytes r = draws();
  auto enc = recipient_.encapsulate_derand(FixedView<64>(r.data(), 64));
  // Rebuilds the seal by hand: the HKDF info is the label followed by 0x00 and 0x02, and the key
  // comes from the KEM shared secret with no salt.
  Bytes info = text("pelk-pq/envelope-v2");
  info.push_back(0x00);
  info.push_back(0x02);
  const Key32 key = hkdf32(enc->shared_secret, std::nullopt, info);
  // The version byte and KEM ciphertext form the head, which is both the envelope prefix and the
  // AEAD associated data.
  Bytes head{0x02};
  append(head, enc->ciphertext);
  const KeyId foreign = kid(keys_from(9).public_key());
  // The plaintext is a KeyId followed by the message; open compares that id with its own key after
  // the tag verifies.
  Bytes plaintext(foreign.begin(), foreign.end());
  append(plaintext, text("hello"));
  const FixedView<24> nonce(r.data() + 64, 24);
  Bytes env = head;
  append(env, nonce);
  append(env, crypto::seal(key, nonce, head, plaintext));

  auto opened = open_bytes_v2(env, keys_, as_bytes("pelk-pq/envelope-v2"));
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), err::kNotAddressedToMe);

  // The same construction with our own KeyId opens: only the id differed.
  const KeyId own = kid(keys_.public_key());
  // Overwrites only the id prefix; key, nonce and head stay the same.
  std::copy(own.begin(), own.end(), plaintext.begin());
  env = head;
  append(env, nonce);
  append(env, crypto::seal(key, nonce, head, plaintext));
  auto ok = open_bytes_v2(env, keys_, as_bytes("pelk-pq/envelope-v2"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(to_bytes(*ok), text("hello"));
}

}  // namespace
}  // namespace pelk::crypto
