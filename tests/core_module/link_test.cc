// Hybrid keys, outer envelopes, the identity binding, batch checks and
// device linking through the named operations.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "pelk/crypto/envelope_v2.h"
#include "pelk/pq/hybrid.h"

namespace velquin::core_module {
namespace {

using pelk::core::Slot;
using namespace core_module::testing;

// The generic error text returned when an argument is missing or has the wrong type or shape.
const std::string k18 = "ERR_PELK_CORE_18: Invalid argument";

using PqOperationsTest = CoreTest;

TEST_F(PqOperationsTest, OuterEnvelopeToOwnHybridKey) {
  EXPECT_EQ(err("encryptionHybridKey"), "ERR_PELK_CORE_3: No encryption key");
  const Json x25519 = ok("createEncryptionKey");
  const Json hybrid = ok("encryptionHybridKey");
  const pelk::Bytes hybrid_bytes = unb64(hybrid);
  ASSERT_EQ(hybrid_bytes.size(), 1216u);
  // The hybrid key is 1216 bytes. Its last 32 bytes are exactly the X25519 public key from
  // createEncryptionKey.
  EXPECT_EQ(pelk::Bytes(hybrid_bytes.end() - 32, hybrid_bytes.end()), unb64(x25519));

  const Json handle = ok("createContentKey");
  const Json sealed = ok("encrypt", {handle, b64j(bytes_of("outer"))});
  // A kind of 1.0 is accepted, because a float with an integer value counts as an integer.
  const Json env = ok("sealOuter", {handle, 1.0, hybrid});
  EXPECT_EQ(unb64(env).size(), 1201u);
  const Json opened = ok("openOuter", {1, env});
  EXPECT_EQ(ok("decrypt", {opened, sealed}), b64j(bytes_of("outer")));
  // The same envelope opened as kind 2 is refused, so the kind is bound into the envelope.
  EXPECT_EQ(err("openOuter", {2, env}),
            "ERR_PELK_CORE_8: Cannot open the envelope: it is not addressed to me");
  // 1.5 is not an integer, 3 and -1 are out of range, and "1" is text. Each gets the generic
  // argument error, both when sealing and when opening.
  for (const Json& kind : {Json(1.5), Json(3), Json(-1), Json("1")}) {
    SCOPED_TRACE(kind.dump());
    EXPECT_EQ(err("sealOuter", {handle, kind, hybrid}), k18);
    EXPECT_EQ(err("openOuter", {kind, env}), k18);
  }
}

// checkHybridKey returns false for a key that is one byte short or made of 0xff bytes. Only a
// missing argument makes it return an error.
TEST_F(PqOperationsTest, CheckHybridKeyNeverReportsItsCode) {
  ok("createEncryptionKey");
  const pelk::Bytes hybrid = unb64(ok("encryptionHybridKey"));
  EXPECT_EQ(ok("checkHybridKey", {b64j(hybrid)}), Json(true));
  EXPECT_EQ(ok("checkHybridKey", {b64j(pelk::ByteView(hybrid).first(1215))}), Json(false));
  EXPECT_EQ(ok("checkHybridKey", {b64j(pelk::Bytes(1216, 0xff))}), Json(false));
  EXPECT_EQ(err("checkHybridKey"), k18);
}

TEST_F(PqOperationsTest, IdentityBindingVerifies) {
  EXPECT_EQ(err("pqSigBinding"), "ERR_PELK_CORE_1: No account key");
  const Json account = ok("createAccountKey");
  const Json binding = ok("pqSigBinding");
  std::vector<std::string> keys;
  for (auto it = binding.begin(); it != binding.end(); ++it) keys.push_back(it.key());
  // The keys come back in sorted order, which the iteration here relies on.
  EXPECT_EQ(keys, (std::vector<std::string>{"dh", "dq", "ds", "pkD"}));
  EXPECT_EQ(unb64(binding["pkD"]).size(), 1952u);
  EXPECT_EQ(unb64(binding["dh"]).size(), 32u);
  EXPECT_EQ(unb64(binding["ds"]).size(), 64u);
  EXPECT_EQ(unb64(binding["dq"]).size(), 3309u);
  // verifyPqSigBinding takes the account key first, then pkD, dh, ds and dq.
  const Json args = {account, binding["pkD"], binding["dh"], binding["ds"], binding["dq"]};
  EXPECT_EQ(ok("verifyPqSigBinding", args), Json(true));
  Json other = args;
  other[0] = ok("createDeviceKey");
  // The binding was made for the account key, so checking it against the device key gives false.
  EXPECT_EQ(ok("verifyPqSigBinding", other), Json(false));
  EXPECT_EQ(err("verifyPqSigBinding", {account}), k18);
}

TEST_F(PqOperationsTest, VerifyManyAndTalkOpenLinesWithoutTheLock) {
  const Json account = ok("createAccountKey");
  const pelk::Bytes message = bytes_of("line");
  const pelk::Bytes sig = unb64(ok("signWithAccountKey", {b64j(message)}));
  // Builds a one-item verifyMany request, with numbers written low byte first. It holds a 4-byte
  // count of 1, then the 32-byte public key, the 64-byte signature, a 4-byte message length and
  // the message itself.
  pelk::Bytes request = {1, 0, 0, 0};
  pelk::append(request, unb64(account));
  pelk::append(request, sig);
  request.insert(request.end(), {static_cast<std::uint8_t>(message.size()), 0, 0, 0});
  pelk::append(request, message);
  // The test holds the core lock itself, so verifyMany and talkOpenLines must finish without
  // taking that lock.
  auto guard = state().lock_core();  // the lock is not needed
  ASSERT_TRUE(guard);
  // The reply has one byte per item; 1 means the signature is valid.
  EXPECT_EQ(ok("verifyMany", {b64j(request)}), b64j(pelk::Bytes{1}));
  // A lone byte is too short to be a request.
  EXPECT_EQ(err("verifyMany", {b64j(pelk::Bytes{1})}), k18);
  EXPECT_EQ(err("talkOpenLines", {b64j(pelk::Bytes{})}), k18);
}

// ---- Device linking ------------------------------------------------------------

struct Seeds {
  // Raw 32-byte seeds, with the public keys derived from them in Base64 form.
  pelk::crypto::Key32 account;
  pelk::crypto::Key32 encryption;
  Json account_pub;
  Json encryption_pub;
};

// Makes fixed seeds where byte i is a+i and e+i, wrapping modulo 256. make_seeds(1, 101) gives an
// account seed of 1 to 32 and an encryption seed of 101 to 132.
Seeds make_seeds(std::uint8_t a, std::uint8_t e) {
  Seeds s;
  for (std::size_t i = 0; i < 32; ++i) {
    s.account[i] = static_cast<std::uint8_t>(a + i);
    s.encryption[i] = static_cast<std::uint8_t>(e + i);
  }
  s.account_pub = b64j(Slot::public_from(Slot::kAccount, s.account));
  s.encryption_pub = b64j(Slot::public_from(Slot::kEncryption, s.encryption));
  return s;
}

// link_envelope: what the existing device sends, the two seeds sealed to
// the new device's link key.
Json link_envelope(const Json& link_key, const Seeds& s) {
  auto recipient = pelk::pq::RecipientKey::parse(unb64(link_key));
  EXPECT_TRUE(recipient);
  pelk::crypto::SecretBytes seeds;
  seeds.insert(seeds.end(), s.account.data(), s.account.data() + 32);
  seeds.insert(seeds.end(), s.encryption.data(), s.encryption.data() + 32);
  pelk::OsRandom random;
  auto env =
      pelk::crypto::seal_bytes_v2(random, seeds, *recipient, pelk::as_bytes("pelk-link/seeds-v1"));
  EXPECT_TRUE(env);
  return b64j(*env);
}

class LinkTest : public CoreTest {
 protected:
  Seeds seeds_ = make_seeds(1, 101);
};

TEST_F(LinkTest, CompleteLinkSavesBothSeeds) {
  // Calling completeLink before beginLink fails whatever the envelope holds.
  EXPECT_EQ(err("completeLink", {b64j(pelk::Bytes(10)), seeds_.account_pub}),
            "ERR_PELK_CORE_38: No link key: begin_link first");
  const Json link_key = ok("beginLink");
  // The link key has the same 1216-byte size as a hybrid key and is parsed as a RecipientKey.
  EXPECT_EQ(unb64(link_key).size(), 1216u);
  const Json linked = ok("completeLink", {link_envelope(link_key, seeds_), seeds_.account_pub});
  std::vector<std::string> keys;
  for (auto it = linked.begin(); it != linked.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"accountPubkey", "encryptionPubkey"}));
  EXPECT_EQ(linked["accountPubkey"], seeds_.account_pub);
  EXPECT_EQ(linked["encryptionPubkey"], seeds_.encryption_pub);
  // completeLink writes the raw seeds under these two entry names.
  EXPECT_EQ(stored(store(), "account-seed-v2"),
            pelk::Bytes(seeds_.account.data(), seeds_.account.data() + 32));
  EXPECT_EQ(stored(store(), "enc-seed-v2"),
            pelk::Bytes(seeds_.encryption.data(), seeds_.encryption.data() + 32));
  // After the restart the keys are read back from the store.
  restart();
  EXPECT_EQ(ok("encryptionPublicKey"), seeds_.encryption_pub);
  EXPECT_EQ(ok("hasAccountKey"), Json(true));
}

TEST_F(LinkTest, WrongAccountChangesNothing) {
  const Json link_key = ok("beginLink");
  const Seeds other = make_seeds(50, 60);
  EXPECT_EQ(err("completeLink", {link_envelope(link_key, seeds_), other.account_pub}),
            "ERR_PELK_CORE_30: The recovered account differs from this account");
  // The store stays empty: the account check fails before anything is written.
  EXPECT_TRUE(store().names().empty());
  // Still waiting with the same link seed.
  EXPECT_EQ(
      ok("completeLink", {link_envelope(link_key, seeds_), seeds_.account_pub})["accountPubkey"],
      seeds_.account_pub);
}

// One failure scenario: whether the account seed existed, which write fails, and whether the
// account should survive.
struct RollbackCase {
  const char* what;
  bool had_account;     // the device held this account's seed before
  const char* refused;  // the entry whose write fails
  bool account_kept;    // slot 0 and its entry after the failure
};

class LinkRollback : public LinkTest, public ::testing::WithParamInterface<RollbackCase> {};

TEST_P(LinkRollback, EmptiesWhatTheCallBrought) {
  const RollbackCase& c = GetParam();
  if (c.had_account) {
    // The account seed is stored and the core restarted, so the device starts out holding this
    // account.
    ASSERT_TRUE(store().set("account-seed-v2", pelk::ByteView(seeds_.account)));
    restart();
  }
  const Json link_key = ok("beginLink");
  const std::string text = std::string("키체인에 쓰지 못했습니다(") + c.refused + "): denied";
  // The chosen entry's write now fails with this text, and the error reaches the caller with the
  // ERR_PELK_VAULT prefix.
  store().refuse(MemoryStore::Op::set, c.refused, text);
  EXPECT_EQ(err("completeLink", {link_envelope(link_key, seeds_), seeds_.account_pub}),
            "ERR_PELK_VAULT: " + text);
  // In every case the encryption key is gone after the failure.
  EXPECT_EQ(err("encryptionPublicKey"), "ERR_PELK_CORE_3: No encryption key");
  EXPECT_FALSE(store().contains("enc-seed-v2"));
  // The account survives only when it was there before the call.
  EXPECT_EQ(ok("hasAccountKey"), Json(c.account_kept));
  EXPECT_EQ(store().contains("account-seed-v2"), c.account_kept);
}

INSTANTIATE_TEST_SUITE_P(
    Saves, LinkRollback,
    ::testing::Values(
        RollbackCase{"same account, encryption write fails", true, "enc-seed-v2", true},
        RollbackCase{"fresh device, account write fails", false, "account-seed-v2", false},
        // The account seed was saved, and is deleted again with its slot.
        RollbackCase{"fresh device, encryption write fails", false, "enc-seed-v2", false}),
    [](const auto& info) {
      // The first letter of the refused entry name tells enc-seed-v2 from account-seed-v2.
      return std::string(info.param.had_account ? "HadAccount_" : "Fresh_") +
             (info.param.refused[0] == 'e' ? "EncFails" : "AccountFails");
    });

TEST_F(LinkTest, ExistingSeedsAreNotWrittenAgain) {
  ASSERT_TRUE(store().set("account-seed-v2", pelk::ByteView(seeds_.account)));
  ASSERT_TRUE(store().set("enc-seed-v2", pelk::ByteView(seeds_.encryption)));
  restart();
  // An empty entry name refuses every write. The call still succeeds, so completeLink writes
  // nothing when both seeds are already stored.
  store().refuse(MemoryStore::Op::set, "", "no writes at all");
  const Json link_key = ok("beginLink");
  EXPECT_EQ(
      ok("completeLink", {link_envelope(link_key, seeds_), seeds_.account_pub})["encryptionPubkey"],
      seeds_.encryption_pub);
}

}  // namespace
}  // namespace velquin::core_module
