// EnvelopeV2 content keys, the v3 statement and device linking.
#include <gtest/gtest.h>

#include <algorithm>

#include "core_fixture.h"
#include "pelk/crypto/ed25519.h"
#include "pelk/crypto/envelope_v2.h"
#include "pelk/crypto/hash.h"
#include "pelk/pq/hybrid.h"

namespace pelk::core {
namespace {

using namespace test;

Bytes hybrid_public(FixedView<32> seed) {
  const pq::HybridPublicKey pub = pq::EncKeys::from_seed(seed).public_key();
  return Bytes(pub.begin(), pub.end());
}

// seal_v2 seals message to a HybridPublicKey with a label, from its own
// random bytes.
Bytes seal_v2(ByteView recipient, ByteView message, std::string_view label) {
  auto parsed = pq::RecipientKey::parse(recipient);
  EXPECT_TRUE(parsed);
  FixedRandom rnd(counting_bytes(88, 0x33));
  auto env = crypto::seal_bytes_v2(rnd, message, *parsed, as_bytes(label));
  EXPECT_TRUE(env);
  return *env;
}

// Each refusal row is checked to return its code before any random byte is drawn. The rows show
// the order of checks: the recipient's length comes first, then its X25519 part, and the content
// handle only after both.
TEST(CoreEnvelopeV2, SealCodes) {
  FixedCore core;
  const ContentKeyHandle h = core->create_content_key();
  // Thirty-two '0' characters form a handle that create_content_key never returned, so it stands
  // for an unknown handle.
  const std::string missing(32, '0');
  Bytes good = hybrid_public(seed32(0x61));
  Bytes zero_x = good;
  // The last 32 bytes of the hybrid key are its X25519 part (see
  // EncryptionPublicKeyEndsTheHybridKey). Zeroing them gives a key of the right length whose
  // X25519 part is refused as kInvalidPublicKey.
  std::fill(zero_x.end() - 32, zero_x.end(), 0);
  struct Row {
    const char* name;
    std::string handle;
    Bytes recipient;
    CoreErrorCode code;
  } rows[] = {
      {"32-byte key before the handle", missing, Bytes(32, 9), err::kPqKeyRequired},
      {"1215 bytes", h, Bytes(good.begin(), good.end() - 1), err::kPqKeyRequired},
      {"zero X25519 part before the handle", missing, zero_x, err::kInvalidPublicKey},
      {"unknown handle", missing, good, err::kHandleNotFound},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The draw count is taken before each call and compared after it, which proves that a refused
    // seal consumes no randomness.
    const std::size_t before = core.drawn();
    expect_code(core->seal_outer(r.handle, EnvelopeKind::kEnvelope, r.recipient), r.code);
    EXPECT_EQ(core.drawn(), before);
  }
  const std::size_t before = core.drawn();
  auto env = core->seal_outer(h, EnvelopeKind::kEnvelope, good);
  ASSERT_TRUE(env);
  EXPECT_EQ(env->size(), kEnvelopeV2KeyBytes);
  // A successful seal draws exactly 88 bytes, 64 + 24. seal_v2 gives its FixedRandom the same 88
  // bytes.
  EXPECT_EQ(core.drawn(), before + 64 + 24);
}

TEST(CoreEnvelopeV2, OpenCodesAndKinds) {
  FixedCore core;
  // With no encryption seed the call reports kNoEncryptionKey even for a 5-byte input, so the key
  // check comes before the length check.
  expect_code(core->open_outer(EnvelopeKind::kEnvelope, Bytes(5)), err::kNoEncryptionKey);
  core->generate(Slot::kEncryption);
  const Bytes own = hybrid_public(*core->vault_secret(Slot::kEncryption));
  const ContentKeyHandle h = core->create_content_key();

  // 1200 and 1202 bytes both straddle 1201, the one length accepted here for a 32-byte content
  // key.
  expect_code(core->open_outer(EnvelopeKind::kEnvelope, Bytes(1200, 2)), err::kMalformedEnvelope);
  expect_code(core->open_outer(EnvelopeKind::kEnvelope, Bytes(1202, 2)), err::kMalformedEnvelope);

  const EnvelopeKind kinds[] = {EnvelopeKind::kEnvelope, EnvelopeKind::kNote, EnvelopeKind::kKeep};
  // Every sealing kind is opened as every kind. A mismatch must be refused as kNotAddressedToMe
  // without adding a content key. A match must yield a handle that decrypts what h encrypted,
  // which shows the same key came through.
  for (EnvelopeKind sealed_as : kinds) {
    auto env = core->seal_outer(h, sealed_as, own);
    ASSERT_TRUE(env);
    for (EnvelopeKind opened_as : kinds) {
      SCOPED_TRACE(testing::Message() << int(sealed_as) << " opened as " << int(opened_as));
      // The handle count is saved so that a refused open can be shown to leave the key table
      // unchanged.
      const std::size_t count = core->content_key_count();
      auto opened = core->open_outer(opened_as, *env);
      if (sealed_as != opened_as) {
        expect_code(opened, err::kNotAddressedToMe);
        EXPECT_EQ(core->content_key_count(), count);
        continue;
      }
      ASSERT_TRUE(opened);
      auto ct = core->encrypt(h, as_bytes("x"));
      ASSERT_TRUE(ct);
      EXPECT_TRUE(core->decrypt(*opened, *ct));
    }
  }

  // Sealed to another account, or carrying a message that is not 32 bytes.
  auto to_other = core->seal_outer(h, EnvelopeKind::kEnvelope, hybrid_public(seed32(0x62)));
  ASSERT_TRUE(to_other);
  expect_code(core->open_outer(EnvelopeKind::kEnvelope, *to_other), err::kNotAddressedToMe);
  // A 31-byte message seals to 1200 bytes, one short of the accepted length. The appended byte
  // lets the length check pass, so the refusal comes from decryption.
  Bytes odd = seal_v2(own, Bytes(31, 1), "pelk-pq/envelope-v2");
  odd.push_back(0);  // 1201 bytes, but the tag no longer matches
  expect_code(core->open_outer(EnvelopeKind::kEnvelope, odd), err::kNotAddressedToMe);
  Bytes bad_version = *to_other;
  // A changed first byte is reported as kMalformedEnvelope, not kNotAddressedToMe, so the version
  // byte is read before any decryption is tried.
  bad_version[0] = 0x03;
  expect_code(core->open_outer(EnvelopeKind::kEnvelope, bad_version), err::kMalformedEnvelope);
}

TEST(CoreStatements, EncKeyV3CoversTheHybridKey) {
  FixedCore core;
  // The account seed is checked first: kNoAccountKey is returned whether or not an encryption seed
  // is held. Only with the account seed present does a missing encryption seed show as
  // kNoEncryptionKey.
  expect_code(core->sign_encryption_key_v3(), err::kNoAccountKey);
  core->set(Slot::kEncryption, seed32(2));
  expect_code(core->sign_encryption_key_v3(), err::kNoAccountKey);
  core->clear(Slot::kEncryption);
  core->set(Slot::kAccount, seed32(1));
  expect_code(core->sign_encryption_key_v3(), err::kNoEncryptionKey);
  core->set(Slot::kEncryption, seed32(2));
  auto sig = core->sign_encryption_key_v3();
  ASSERT_TRUE(sig);
  Bytes msg(as_bytes("pelk-core/enc-key-v3").begin(), as_bytes("pelk-core/enc-key-v3").end());
  msg.push_back(0);
  append(msg, hybrid_public(seed32(2)));
  // The label is 20 bytes, plus its NUL and the 1216-byte hybrid key: 20 + 1 + 1216 = 1237.
  ASSERT_EQ(msg.size(), 1237u);
  EXPECT_TRUE(crypto::ed25519_verify(Slot::public_from(Slot::kAccount, seed32(1)), msg, *sig));
}

TEST(CoreSlots, EncryptionPublicKeyEndsTheHybridKey) {
  FixedCore core;
  const PublicKey pub = core->generate(Slot::kEncryption);
  const Bytes hybrid = hybrid_public(*core->vault_secret(Slot::kEncryption));
  // The 32-byte encryption public key reported by the slot must equal the tail of the hybrid key
  // derived from the same seed.
  EXPECT_TRUE(std::equal(pub.begin(), pub.end(), hybrid.end() - 32));
  auto from_core = core->encryption_hybrid_key();
  ASSERT_TRUE(from_core);
  EXPECT_TRUE(std::equal(hybrid.begin(), hybrid.end(), from_core->begin(), from_core->end()));
}

// ---- Device linking -----------------------------------------------------------

// Existing: the account's seeds as the existing device holds them.
struct Existing {
  std::array<std::uint8_t, 32> account = seed32(0xa1);
  std::array<std::uint8_t, 32> encryption = seed32(0xe1);
  PublicKey account_pub = Slot::public_from(Slot::kAccount, account);
  PublicKey encryption_pub = Slot::public_from(Slot::kEncryption, encryption);
  // The 64-byte link payload is the account seed followed by the encryption seed. complete_link
  // returns the public keys in that same order.
  Bytes seeds() const {
    Bytes s(account.begin(), account.end());
    append(s, encryption);
    return s;
  }
};

// begin_link draws exactly 32 bytes as the link seed. It returns that seed's hybrid public key,
// and a second call replaces the seed with the next 32 drawn bytes.
TEST(CoreLink, BeginDrawsALinkSeed) {
  const Bytes draws = counting_bytes(64, 0x10);
  FixedCore core(draws);
  const Bytes pub = core->begin_link();
  EXPECT_EQ(core.drawn(), 32u);
  EXPECT_EQ(pub, hybrid_public(FixedView<32>(draws.data(), 32)));
  ASSERT_TRUE(core->has(Slot::kLink));
  const Bytes again = core->begin_link();
  EXPECT_NE(again, pub);
  EXPECT_EQ(again, hybrid_public(FixedView<32>(draws.data() + 32, 32)));
}

TEST(CoreLink, CompleteCodes) {
  const Existing ex;
  Existing other;
  other.account = seed32(0xa2);
  other.account_pub = Slot::public_from(Slot::kAccount, other.account);
  // A 32-byte value with only its first byte set to 1 is the Ed25519 identity encoding. It has
  // small order, so it is refused as an expected account key.
  const Bytes identity = [] {
    Bytes b(32, 0);
    b[0] = 1;
    return b;
  }();

  {
    FixedCore core;
    // Without begin_link there is no link seed, so kNoLinkKey is returned before the envelope or
    // the key is looked at.
    expect_code(core->complete_link(Bytes(1233), ex.account_pub), err::kNoLinkKey);
  }

  struct Row {
    const char* name;
    Bytes plaintext;     // sealed to the link key unless empty
    bool to_other_key;   // sealed to a different hybrid key
    Bytes expected_key;  // A
    std::optional<std::array<std::uint8_t, 32>> held_account;
    CoreErrorCode code;
  } rows[] = {
      {"31-byte expected key", ex.seeds(), false,
       Bytes(ex.account_pub.begin(), ex.account_pub.end() - 1), std::nullopt,
       err::kInvalidArgument},
      {"small-order expected key", ex.seeds(), false, identity, std::nullopt,
       err::kInvalidArgument},
      {"short envelope", Bytes(), false, Bytes(ex.account_pub.begin(), ex.account_pub.end()),
       std::nullopt, err::kMalformedEnvelope},
      {"sealed to another key", ex.seeds(), true,
       Bytes(ex.account_pub.begin(), ex.account_pub.end()), std::nullopt, err::kNotAddressedToMe},
      {"63-byte seeds",
       [&] {
         Bytes b = ex.seeds();
         b.pop_back();
         return b;
       }(),
       false, Bytes(ex.account_pub.begin(), ex.account_pub.end()), std::nullopt,
       err::kCouldNotRecoverAccount},
      {"65-byte seeds",
       [&] {
         Bytes b = ex.seeds();
         b.push_back(0);
         return b;
       }(),
       false, Bytes(ex.account_pub.begin(), ex.account_pub.end()), std::nullopt,
       err::kCouldNotRecoverAccount},
      {"other account", ex.seeds(), false,
       Bytes(other.account_pub.begin(), other.account_pub.end()), std::nullopt,
       err::kDifferentAccount},
      {"different account seed held", ex.seeds(), false,
       Bytes(ex.account_pub.begin(), ex.account_pub.end()), other.account,
       err::kDifferentKeyExists},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FixedCore core;
    // Only the last row pre-loads an account seed, one that differs from the linked one.
    if (r.held_account) core->set(Slot::kAccount, *r.held_account);
    const Bytes link_pub = core->begin_link();
    // The link seed is copied now so that, after each refusal, it can be shown to be unchanged.
    const auto link_seed = *core->vault_secret(Slot::kLink);
    Bytes env;
    if (!r.plaintext.empty()) {
      // Seed 0x99 gives a hybrid key unrelated to the link key, for the "sealed to another key"
      // row.
      env = seal_v2(r.to_other_key ? hybrid_public(seed32(0x99)) : link_pub, r.plaintext,
                    "pelk-link/seeds-v1");
    } else {
      env = Bytes(1168, 2);
    }
    // After any refusal, complete_link must leave the core waiting with the same link seed. It
    // must not have written the encryption slot, and the account slot must hold something only
    // when the row put a seed there.
    expect_code(core->complete_link(env, r.expected_key), r.code);
    // Nothing changed: still waiting with the same link seed.
    ASSERT_TRUE(core->has(Slot::kLink));
    EXPECT_TRUE(crypto::same32(*core->vault_secret(Slot::kLink), link_seed));
    EXPECT_FALSE(core->has(Slot::kEncryption));
    EXPECT_EQ(core->has(Slot::kAccount), r.held_account.has_value());
  }
}

TEST(CoreLink, WrongLabelIsNotAddressedToMe) {
  const Existing ex;
  FixedCore core;
  const Bytes link_pub = core->begin_link();
  // The payload is right, but the label is the content-key label rather than the link label. Open
  // refuses it as not addressed to this core.
  const Bytes env = seal_v2(link_pub, ex.seeds(), "pelk-pq/envelope-v2");
  expect_code(core->complete_link(env, ex.account_pub), err::kNotAddressedToMe);
}

TEST(CoreLink, CompleteFillsSlotsAndEndsTheWait) {
  const Existing ex;
  FixedCore core;
  // The device seed is set first to show that linking fills only the account and encryption slots
  // and leaves the device slot alone.
  core->set(Slot::kDevice, seed32(0xd1));
  const Bytes env = seal_v2(core->begin_link(), ex.seeds(), "pelk-link/seeds-v1");
  auto linked = core->complete_link(env, ex.account_pub);
  ASSERT_TRUE(linked);
  // The result holds the 32-byte account public key followed by the 32-byte encryption public key.
  EXPECT_TRUE(std::equal(ex.account_pub.begin(), ex.account_pub.end(), linked->begin()));
  EXPECT_TRUE(std::equal(ex.encryption_pub.begin(), ex.encryption_pub.end(), linked->begin() + 32));
  EXPECT_FALSE(core->has(Slot::kLink));
  EXPECT_TRUE(crypto::same32(*core->vault_secret(Slot::kAccount), ex.account));
  EXPECT_TRUE(crypto::same32(*core->vault_secret(Slot::kEncryption), ex.encryption));
  EXPECT_TRUE(crypto::same32(*core->vault_secret(Slot::kDevice), seed32(0xd1)));
  // A successful link clears the link slot, so replaying the same envelope finds no link key.
  expect_code(core->complete_link(env, ex.account_pub), err::kNoLinkKey);

  // Linking again with the same account is harmless.
  const Bytes env2 = seal_v2(core->begin_link(), ex.seeds(), "pelk-link/seeds-v1");
  EXPECT_TRUE(core->complete_link(env2, ex.account_pub));

  // The account's statements now come from the linked seeds.
  auto sig = core->sign_encryption_key();
  ASSERT_TRUE(sig);
  // The v2 statement covers the 32-byte X25519 encryption public key, not the hybrid key. It
  // verifies under the linked account key.
  Bytes msg(as_bytes("pelk-core/enc-key-v2").begin(), as_bytes("pelk-core/enc-key-v2").end());
  msg.push_back(0);
  append(msg, ex.encryption_pub);
  EXPECT_TRUE(crypto::ed25519_verify(ex.account_pub, msg, *sig));
}

TEST(CoreLink, OnlyTheNewestLinkSeedOpens) {
  const Existing ex;
  FixedCore core;
  const Bytes first = core->begin_link();
  // The second begin_link replaces the first link seed, so an envelope sealed to the first public
  // key no longer opens.
  core->begin_link();
  const Bytes env = seal_v2(first, ex.seeds(), "pelk-link/seeds-v1");
  expect_code(core->complete_link(env, ex.account_pub), err::kNotAddressedToMe);
  // forget_all also clears the link slot, which turns the refusal into kNoLinkKey.
  core->forget_all();
  expect_code(core->complete_link(env, ex.account_pub), err::kNoLinkKey);
}

}  // namespace
}  // namespace pelk::core
