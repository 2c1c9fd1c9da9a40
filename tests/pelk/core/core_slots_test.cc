// Core slots, their public keys, plain signing and the signed statements.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core_fixture.h"
#include "pelk/crypto/ed25519.h"
#include "pelk/crypto/shake.h"
#include "pelk/crypto/x25519.h"
#include "pelk/fault.h"

namespace pelk::core {
namespace {

using namespace test;

// Listed in index order, 0 to 4. CoreSign's "slot 2" to "slot 4" rows rely on this order.
constexpr Slot kAllSlots[] = {Slot::kAccount, Slot::kDevice, Slot::kEncryption, Slot::kRecovery,
                              Slot::kLink};

// The public key of each slot, computed from the primitives directly.
PublicKey expected_public(Slot slot, FixedView<32> secret) {
  // Account seeds are expanded with SHAKE256 over the label, its NUL and the seed, and the first
  // 32 bytes become the Ed25519 seed. Device seeds sign directly. Encryption and link seeds expand
  // to 96 bytes, and bytes 64 to 95 are the X25519 secret. Recovery seeds are the X25519 secret
  // itself.
  switch (slot.value()) {
    case Slot::kAccount: {
      Bytes label(as_bytes("pelk-core/id-seed-v1").begin(), as_bytes("pelk-core/id-seed-v1").end());
      label.push_back(0);
      crypto::Secret<64> ids = crypto::shake256_64(label, secret);
      return crypto::ed25519_public(FixedView<32>(ids.data(), 32));
    }
    case Slot::kDevice:
      return crypto::ed25519_public(secret);
    case Slot::kEncryption:
    case Slot::kLink: {
      crypto::Secret<96> x = crypto::shake256_96(secret);
      return crypto::x25519_public(FixedView<32>(x.data() + 64, 32));
    }
    case Slot::kRecovery:
      return crypto::x25519_public(secret);
  }
  return {};
}

// For every slot, generate draws exactly 32 bytes and stores them unchanged as the seed. The
// returned key must match the direct derivation, Slot::public_from and public_key.
TEST(CoreSlots, GenerateStoresTheDrawnBytes) {
  for (Slot slot : kAllSlots) {
    SCOPED_TRACE(int(slot.index()));
    const Bytes draws = counting_bytes(32, 0x40);
    FixedCore core(draws);
    const PublicKey pub = core->generate(slot);
    EXPECT_EQ(core.drawn(), 32u);
    EXPECT_TRUE(core->has(slot));
    EXPECT_EQ(pub, expected_public(slot, FixedView<32>(draws.data(), 32)));
    EXPECT_EQ(pub, Slot::public_from(slot, FixedView<32>(draws.data(), 32)));
    EXPECT_EQ(core->public_key(slot), pub);
    auto stored = core->vault_secret(slot);
    ASSERT_TRUE(stored);
    EXPECT_TRUE(std::equal(draws.begin(), draws.end(), stored->data()));
  }
}

TEST(CoreSlots, EmptySlotHasNoPublicKey) {
  FixedCore core;
  for (Slot slot : kAllSlots) EXPECT_EQ(core->public_key(slot), std::nullopt);
}

TEST(CoreSlots, GenerateFaultLeavesSlot) {
  // 40 bytes cover one 32-byte draw. The next draw runs dry and throws Fault instead of returning
  // an error code.
  FixedCore core(counting_bytes(40, 1));
  const PublicKey first = core->generate(Slot::kDevice);
  EXPECT_THROW(core->generate(Slot::kDevice), Fault);
  EXPECT_THROW(core->generate(Slot::kAccount), Fault);
  // A failed generate leaves its target slot empty. The device slot still signs with the first
  // seed.
  EXPECT_FALSE(core->has(Slot::kAccount));
  auto sig = core->sign(Slot::kDevice, as_bytes("m"));
  ASSERT_TRUE(sig);
  EXPECT_TRUE(crypto::ed25519_verify(first, as_bytes("m"), *sig));
}

TEST(CoreSlots, LoadChecksLength) {
  FixedCore core;
  const auto old_seed = seed32(1);
  ASSERT_TRUE(core->load(Slot::kDevice, old_seed));
  // Lengths 0, 31 and 33 are each refused without overwriting the seed already loaded.
  for (std::size_t n : {0u, 31u, 33u}) {
    SCOPED_TRACE(n);
    expect_code(core->load(Slot::kDevice, Bytes(n, 9)), err::kInvalidArgument);
    auto kept = core->vault_secret(Slot::kDevice);
    ASSERT_TRUE(kept);
    EXPECT_TRUE(std::equal(old_seed.begin(), old_seed.end(), kept->data()));
  }
  const auto new_seed = seed32(2);
  auto pub = core->load(Slot::kDevice, new_seed);
  ASSERT_TRUE(pub);
  EXPECT_EQ(*pub, expected_public(Slot::kDevice, new_seed));
  // load takes its seed from the caller and draws no random bytes.
  EXPECT_EQ(core.drawn(), 0u);
}

TEST(CoreSlots, LoadVaultNames) {
  struct Row {
    const char* name;
    std::optional<Slot> slot;
    CoreErrorCode code;
  } rows[] = {
      {"account-seed-v2", Slot::kAccount, 0},
      {"device", Slot::kDevice, 0},
      {"enc-seed-v2", Slot::kEncryption, 0},
      {"recovery", Slot::kRecovery, 0},
      {"account", std::nullopt, err::kLegacyKeyFormat},
      {"enc", std::nullopt, err::kLegacyKeyFormat},
      {"link", std::nullopt, err::kInvalidArgument},
      {"", std::nullopt, err::kInvalidArgument},
      {"Device", std::nullopt, err::kInvalidArgument},
      {"device ", std::nullopt, err::kInvalidArgument},
  };
  const auto seed = seed32(7);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FixedCore core;
    auto got = core->load_vault(r.name, seed);
    if (!r.slot) {
      expect_code(got, r.code);
      continue;
    }
    ASSERT_TRUE(got);
    EXPECT_EQ(got->slot, *r.slot);
    EXPECT_EQ(got->public_key, expected_public(*r.slot, seed));
    EXPECT_TRUE(core->has(*r.slot));
  }
  // The name is tested before the length.
  FixedCore core;
  // A 3-byte seed under a legacy name still gives kLegacyKeyFormat, while a current name gives
  // kInvalidArgument, so the name is judged before the length.
  expect_code(core->load_vault("enc", Bytes(3)), err::kLegacyKeyFormat);
  expect_code(core->load_vault("device", Bytes(3)), err::kInvalidArgument);
}

TEST(CoreSlots, ClearAndSet) {
  FixedCore core;
  core->set(Slot::kRecovery, seed32(3));
  EXPECT_TRUE(core->has(Slot::kRecovery));
  core->clear(Slot::kRecovery);
  EXPECT_FALSE(core->has(Slot::kRecovery));
  core->clear(Slot::kRecovery);  // clearing an empty slot is harmless
  EXPECT_FALSE(core->has(Slot::kRecovery));
}

TEST(CoreSlots, FromIndex) {
  for (std::uint32_t i = 0; i < 5; ++i) {
    auto s = Slot::from_index(i);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->index(), i);
  }
  // Index 5 is one past the last slot and is refused.
  expect_code(Slot::from_index(5), err::kInvalidArgument);
}

TEST(CoreSign, Table) {
  const std::string reserved = "pelk-core/";
  struct Row {
    const char* name;
    bool account, device;
    Slot slot;
    std::string message;
    CoreErrorCode code;  // 0: signed
  } rows[] = {
      {"slot 2 even when full", true, true, Slot::kEncryption, "hi", err::kInvalidArgument},
      {"slot 3", true, true, Slot::kRecovery, "hi", err::kInvalidArgument},
      {"slot 4", true, true, Slot::kLink, "hi", err::kInvalidArgument},
      {"reserved prefix alone", true, true, Slot::kAccount, reserved, err::kCoreOnlyStatement},
      {"reserved prefix and more", true, true, Slot::kDevice, reserved + "enc-key-v2",
       err::kCoreOnlyStatement},
      {"reserved before empty slot", false, false, Slot::kAccount, reserved + "x",
       err::kCoreOnlyStatement},
      {"nine bytes are signed", true, true, Slot::kAccount, "pelk-core", 0},
      {"prefix not at the start", true, true, Slot::kDevice, "x" + reserved, 0},
      {"empty message", true, true, Slot::kDevice, "", 0},
      {"no account seed", false, true, Slot::kAccount, "hi", err::kNoAccountKey},
      {"no device seed", true, false, Slot::kDevice, "hi", err::kNoDeviceKey},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FixedCore core;
    const auto account = seed32(0x0a), device = seed32(0x0d);
    if (r.account) core->set(Slot::kAccount, account);
    if (r.device) core->set(Slot::kDevice, device);
    core->set(Slot::kEncryption, seed32(0x0e));
    auto sig = core->sign(r.slot, as_bytes(r.message));
    if (r.code != 0) {
      expect_code(sig, r.code);
      continue;
    }
    ASSERT_TRUE(sig);
    // Rows that sign use only the account or the device slot, so the expected signer is one of the
    // two.
    const PublicKey pub = r.slot == Slot::kAccount ? expected_public(Slot::kAccount, account)
                                                   : expected_public(Slot::kDevice, device);
    EXPECT_TRUE(crypto::ed25519_verify(pub, as_bytes(r.message), *sig));
  }
}

// The statement messages: label with its NUL, then the key.
Bytes statement(const char* label, ByteView body) {
  Bytes m(as_bytes(label).begin(), as_bytes(label).end());
  m.push_back(0);
  append(m, body);
  return m;
}

TEST(CoreStatements, MissingSeeds) {
  struct Row {
    const char* name;
    bool account, device, encryption;
    CoreErrorCode enc_key, device_cert;
  } rows[] = {
      {"nothing", false, false, false, err::kNoAccountKey, err::kNoAccountKey},
      {"device and encryption only", false, true, true, err::kNoAccountKey, err::kNoAccountKey},
      {"account only", true, false, false, err::kNoEncryptionKey, err::kNoDeviceKey},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FixedCore core;
    if (r.account) core->set(Slot::kAccount, seed32(1));
    if (r.device) core->set(Slot::kDevice, seed32(2));
    if (r.encryption) core->set(Slot::kEncryption, seed32(3));
    expect_code(core->sign_encryption_key(), r.enc_key);
    expect_code(core->sign_device_certificate(), r.device_cert);
  }
}

TEST(CoreStatements, SignaturesCoverTheExactMessages) {
  FixedCore core;
  const auto account = seed32(0x51), device = seed32(0x52), enc = seed32(0x53);
  core->set(Slot::kAccount, account);
  core->set(Slot::kDevice, device);
  core->set(Slot::kEncryption, enc);
  const PublicKey account_pub = Slot::public_from(Slot::kAccount, account);

  const Bytes enc_msg =
      statement("pelk-core/enc-key-v2", Slot::public_from(Slot::kEncryption, enc));
  // 20-byte label + NUL + 32-byte key = 53. The device label is 24 bytes, so the certificate
  // message is 57.
  ASSERT_EQ(enc_msg.size(), 53u);
  auto enc_sig = core->sign_encryption_key();
  ASSERT_TRUE(enc_sig);
  EXPECT_TRUE(crypto::ed25519_verify(account_pub, enc_msg, *enc_sig));

  const Bytes dev_msg =
      statement("pelk-core/device-cert-v2", Slot::public_from(Slot::kDevice, device));
  ASSERT_EQ(dev_msg.size(), 57u);
  auto dev_sig = core->sign_device_certificate();
  ASSERT_TRUE(dev_sig);
  EXPECT_TRUE(crypto::ed25519_verify(account_pub, dev_msg, *dev_sig));
  // Not signed by the device key, and not over the label without its NUL.
  EXPECT_FALSE(crypto::ed25519_verify(Slot::public_from(Slot::kDevice, device), dev_msg, *dev_sig));
  Bytes no_nul = dev_msg;
  // Index 24 is the NUL right after the 24-byte device label.
  no_nul.erase(no_nul.begin() + 24);
  EXPECT_FALSE(crypto::ed25519_verify(account_pub, no_nul, *dev_sig));
  // Both statements are signed without drawing randomness.
  EXPECT_EQ(core.drawn(), 0u);
}

TEST(CoreSlots, ForgetAllEmptiesEverything) {
  FixedCore core;
  // Every slot is filled and a content key is created, so forget_all is shown to clear both slots
  // and content keys.
  for (Slot slot : kAllSlots) core->generate(slot);
  const ContentKeyHandle handle = core->create_content_key();
  core->forget_all();
  for (Slot slot : kAllSlots) EXPECT_FALSE(core->has(slot));
  expect_code(core->sign(Slot::kAccount, as_bytes("m")), err::kNoAccountKey);
  expect_code(core->sign(Slot::kDevice, as_bytes("m")), err::kNoDeviceKey);
  expect_code(core->sign_encryption_key(), err::kNoAccountKey);
  expect_code(core->self_pair_secret(), err::kNoEncryptionKey);
  expect_code(core->open_inner(Bytes(104)), err::kNoEncryptionKey);
  // After forget_all the old handle is unknown, so encrypt reports kHandleNotFound.
  expect_code(core->encrypt(handle, {}), err::kHandleNotFound);
  EXPECT_EQ(core->content_key_count(), 0u);
}

}  // namespace
}  // namespace pelk::core
