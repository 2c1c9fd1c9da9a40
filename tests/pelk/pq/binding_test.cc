/*
 * Tests that Core::pq_sig_binding ties an ML-DSA key to the account's Ed25519 key, and that
 * verify_binding accepts only an untouched binding. A binding carries pk_d, its digest dh, and two
 * signatures: ds, made with the account key, and dq, checked against pk_d. Both signatures cover
 * one statement naming the account key and dh. AccountCore wraps a core around a FixedRandom so
 * tests can fix and count the random bytes. The Binding fixture makes one binding per test from
 * seed fill 0x11 and the default 64 bytes of 0xA5, which later tests rebuild or alter.
 */
#include "pelk/pq/binding.h"

#include <gtest/gtest.h>

#include <memory>

#include "pelk/core/core.h"
#include "pelk/crypto/ed25519.h"
#include "pelk/fault.h"
#include "pelk/pq/keccak.h"
#include "test_util.h"

namespace pelk::pq {
namespace {

using test::from_hex;

Bytes to_bytes(ByteView v) {
  return Bytes(v.begin(), v.end());
}

// A core with the account seed loaded and a fixed random source.
struct AccountCore {
  // The raw pointer is taken before the unique_ptr moves into the Core, which then owns the
  // source; the pointer stays usable while core lives and lets tests read consumed().
  explicit AccountCore(std::uint8_t seed_fill, Bytes random_bytes = Bytes(64, 0xA5)) {
    auto random = std::make_unique<FixedRandom>(std::move(random_bytes));
    this->random = random.get();
    core = std::make_unique<core::Core>(std::move(random));
    const Bytes seed(32, seed_fill);
    core->set(core::Slot::kAccount, FixedView<32>(seed.data(), 32));
    // The account key is derived here from the same seed, so tests can verify against it without
    // asking the core.
    account_public = core::Slot::public_from(core::Slot::kAccount, FixedView<32>(seed.data(), 32));
  }

  FixedRandom* random;
  std::unique_ptr<core::Core> core;
  core::PublicKey account_public;
};

// Shorthand for verify_binding over the parts of one binding; the account key is a separate
// argument so a different one can be tried.
bool verify(const core::PublicKey& account, const PqSigBinding& b) {
  return verify_binding(account, b.pk_d, b.dh, b.ds, b.dq);
}

class Binding : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = account_.core->pq_sig_binding();
    ASSERT_TRUE(made);
    binding_ = *made;
  }

  AccountCore account_{0x11};
  PqSigBinding binding_;
};

TEST_F(Binding, HasTheDocumentedLayoutAndVerifies) {
  // Making the binding drew exactly 32 bytes, leaving 32 of the 64 unread.
  EXPECT_EQ(account_.random->consumed(), 32u);
  const Bytes all = binding_.bytes();
  // 5357 bytes = 64 (ds) + 1952 (pk_d) + 32 (dh) + 3309 (dq), in that order, as the slices below
  // check.
  ASSERT_EQ(all.size(), 5357u);
  EXPECT_EQ(Bytes(all.begin(), all.begin() + 64), to_bytes(binding_.ds));
  EXPECT_EQ(Bytes(all.begin() + 64, all.begin() + 2016), to_bytes(binding_.pk_d));
  EXPECT_EQ(Bytes(all.begin() + 2016, all.begin() + 2048), to_bytes(binding_.dh));
  EXPECT_EQ(Bytes(all.begin() + 2048, all.end()), to_bytes(binding_.dq));

  // dh = SHA3-256("pelk-core/pq-sig-id-v1\0" || pkD).
  Bytes id_input = to_bytes(as_bytes("pelk-core/pq-sig-id-v1"));
  id_input.push_back(0);
  append(id_input, binding_.pk_d);
  std::array<std::uint8_t, 32> dh;
  sha3_256(dh, id_input);
  EXPECT_EQ(dh, binding_.dh);

  // Both signatures cover "pelk-core/pq-sig-bind-v1\0" || account key || dh.
  Bytes statement = to_bytes(as_bytes("pelk-core/pq-sig-bind-v1"));
  statement.push_back(0);
  append(statement, account_.account_public);
  append(statement, binding_.dh);
  // 24 label bytes + 1 NUL + 32 account key + 32 dh = 89.
  ASSERT_EQ(statement.size(), 89u);
  EXPECT_TRUE(crypto::ed25519_verify(account_.account_public, statement, binding_.ds));
  EXPECT_TRUE(dsa_verify(binding_.pk_d, statement, as_bytes("pelk-core"), binding_.dq));
  // The same signature checked with an empty context fails, so dq is bound to the context
  // "pelk-core".
  EXPECT_FALSE(dsa_verify(binding_.pk_d, statement, {}, binding_.dq));
  EXPECT_TRUE(verify(account_.account_public, binding_));
}

// The 32 drawn bytes are the rnd of the ML-DSA signature: signing again with
// the same bytes gives the same dq.
TEST_F(Binding, DrawnBytesAreTheHedge) {
  // A fresh core with the same seed and the same default 0xA5 bytes, so an equal dq shows the
  // signature depends only on these inputs.
  AccountCore again(0x11);
  auto b = again.core->pq_sig_binding();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->dq, binding_.dq);
}

TEST_F(Binding, SameSeedGivesSameKeysButFreshSignature) {
  // Exactly 32 bytes of 0x3C, the amount drawn: ds, pk_d and dh follow from the seed alone, while
  // dq also follows the drawn bytes, yet still verifies.
  AccountCore other_random(0x11, Bytes(32, 0x3C));
  auto b = other_random.core->pq_sig_binding();
  ASSERT_TRUE(b);
  EXPECT_EQ(b->ds, binding_.ds);
  EXPECT_EQ(b->pk_d, binding_.pk_d);
  EXPECT_EQ(b->dh, binding_.dh);
  EXPECT_NE(b->dq, binding_.dq);
  EXPECT_TRUE(verify(account_.account_public, *b));
}

TEST_F(Binding, AnotherAccountKeyFails) {
  // The binding made under seed 0x11 is checked against the account key of seed 0x22.
  AccountCore other(0x22);
  EXPECT_FALSE(verify(other.account_public, binding_));
}

TEST_F(Binding, AlteredPartsFail) {
  // pkD alone: the dh check fails, though both signatures are intact.
  PqSigBinding b = binding_;
  b.pk_d[100] ^= 1;
  EXPECT_FALSE(verify(account_.account_public, b));
  // pkD with a matching dh: the Ed25519 signature no longer covers it.
  b.dh = identity_digest(b.pk_d);
  EXPECT_FALSE(verify(account_.account_public, b));

  // Each remaining part is altered alone on a fresh copy, so each failure comes from that part
  // only.
  b = binding_;
  b.ds[10] ^= 1;
  EXPECT_FALSE(verify(account_.account_public, b));
  b = binding_;
  b.dq[10] ^= 1;
  EXPECT_FALSE(verify(account_.account_public, b));
  b = binding_;
  b.dh[0] ^= 1;
  EXPECT_FALSE(verify(account_.account_public, b));
}

// Each of the five inputs one byte short or long gives false.
TEST_F(Binding, WrongLengthsGiveFalse) {
  const Bytes parts[5] = {to_bytes(account_.account_public), to_bytes(binding_.pk_d),
                          to_bytes(binding_.dh), to_bytes(binding_.ds), to_bytes(binding_.dq)};
  // Ten calls: each of the five parts, in verify_binding's argument order, is cut or lengthened by
  // one byte while the other four stay correct.
  for (int which = 0; which < 5; ++which) {
    for (int delta : {-1, +1}) {
      Bytes p[5] = {parts[0], parts[1], parts[2], parts[3], parts[4]};
      if (delta < 0)
        p[which].pop_back();
      else
        p[which].push_back(0);
      EXPECT_FALSE(verify_binding(p[0], p[1], p[2], p[3], p[4])) << which << " " << delta;
    }
  }
  // All five inputs empty also gives false.
  EXPECT_FALSE(verify_binding({}, {}, {}, {}, {}));
}

TEST_F(Binding, WeakOrNonCanonicalAccountKeyFails) {
  const char* keys[] = {
      // The identity point and a point of order 8.
      "0100000000000000000000000000000000000000000000000000000000000000",
      "c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a",
      // y = p (non-canonical encoding of y = 0).
      "edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  for (const char* hex : keys) {
    const Bytes key = from_hex(hex);
    EXPECT_FALSE(verify_binding(key, binding_.pk_d, binding_.dh, binding_.ds, binding_.dq)) << hex;
  }
}

TEST(BindingCore, NoAccountSeedGivesOneAndDrawsNothing) {
  auto random = std::make_unique<FixedRandom>(Bytes(64, 1));
  FixedRandom* r = random.get();
  core::Core core(std::move(random));
  auto b = core.pq_sig_binding();
  // With no account seed set, the call fails with kNoAccountKey before drawing any random byte, as
  // consumed() shows.
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), err::kNoAccountKey);
  EXPECT_EQ(r->consumed(), 0u);
}

// A failing random source abandons the call with a Fault.
TEST(BindingCore, RandomFailureIsAFault) {
  // An empty FixedRandom cannot supply the 32 bytes the call draws, so pq_sig_binding throws Fault
  // instead of returning an error code.
  AccountCore starved(0x11, Bytes{});
  EXPECT_THROW((void)starved.core->pq_sig_binding(), Fault);
}

}  // namespace
}  // namespace pelk::pq
