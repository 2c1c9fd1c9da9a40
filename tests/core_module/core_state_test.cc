/*
 * Drives CoreState through the fixture's call, ok and err helpers over a MemoryStore that can
 * refuse chosen gets, sets or removes. The tests pin when the holder first reads the store, which
 * entry each key slot uses, and how store failures become error texts. They also cover what
 * forgetAll and wipe delete and in which order, and how ticket salts are pruned and created per
 * period. A fault thrown under the lock leaves every later locking call failing, while
 * formatVersion and verify keep answering.
 */
#include "core_module/core_state.h"

#include <gtest/gtest.h>

#include "core_fixture.h"
#include "pelk/fault.h"

namespace velquin::core_module {
namespace {

using namespace core_module::testing;

// The text every locking call returns once a fault has broken the lock.
const std::string kInternal = "ERR_PELK_CORE_99: Internal security core error";

using CoreStateTest = CoreTest;

TEST_F(CoreStateTest, NewReadsNothing) {
  store().refuse(MemoryStore::Op::get, "", "must not be read");
  // formatVersion after a restart must succeed with gets refused, so neither construction nor this
  // call loads the store.
  restart();
  EXPECT_EQ(ok("formatVersion"), Json(1));
}

TEST_F(CoreStateTest, FreshKeychainLoadsNothingAndHasNoAccount) {
  EXPECT_EQ(ok("hasAccountKey"), Json(false));
  EXPECT_TRUE(store().names().empty());
}

TEST_F(CoreStateTest, FormerEntriesAreDeletedOnLoad) {
  for (const char* name : {"account", "enc", "link"})
    ASSERT_TRUE(store().set(name, bytes_of("anything at all")));
  EXPECT_EQ(ok("hasAccountKey"), Json(false));
  EXPECT_TRUE(store().names().empty());
  EXPECT_EQ(err("signWithDeviceKey", {b64j(bytes_of("m"))}), "ERR_PELK_CORE_2: No device key");
}

TEST_F(CoreStateTest, ShortDeviceSeedFailsEveryLockWithTheBareCode) {
  // A device seed of 31 bytes, one short of 32, fails the load with the bare code 18 on every
  // attempt, because a failed load is not kept; the stored bytes stay as they were.
  ASSERT_TRUE(store().set("device", pelk::Bytes(31, 7)));
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    EXPECT_EQ(err("hasAccountKey"), "ERR_PELK_CORE_18");
    EXPECT_EQ(err("createAccountKey"), "ERR_PELK_CORE_18");
  }
  EXPECT_EQ(stored(store(), "device"), pelk::Bytes(31, 7));
  EXPECT_FALSE(store().contains("account-seed-v2"));
  // Operations without the lock are not affected.
  EXPECT_EQ(ok("formatVersion"), Json(1));
}

TEST_F(CoreStateTest, LoadFailureIsRetriedAtTheNextLock) {
  store().refuse(MemoryStore::Op::get, "enc-seed-v2",
                 "키체인에서 읽지 못했습니다(enc-seed-v2): locked");
  EXPECT_EQ(err("hasAccountKey"),
            "ERR_PELK_VAULT: 키체인에서 읽지 못했습니다(enc-seed-v2): locked");
  store().allow_all();
  EXPECT_EQ(ok("hasAccountKey"), Json(false));
}

TEST_F(CoreStateTest, CreatedSeedIsStoredAndLoadedAfterRestart) {
  const pelk::Bytes pub = unb64(ok("createAccountKey"));
  ASSERT_EQ(pub.size(), 32u);
  const pelk::Bytes seed = stored(store(), "account-seed-v2");
  ASSERT_EQ(seed.size(), 32u);
  // The returned key derives from the stored 32 bytes, so the entry holds the seed itself.
  const pelk::core::PublicKey expected = pelk::core::Slot::public_from(
      pelk::core::Slot::kAccount, pelk::FixedView<32>(seed.data(), 32));
  EXPECT_EQ(pub, pelk::Bytes(expected.begin(), expected.end()));

  // After the restart the seed is loaded, its signature verifies against the earlier key, and the
  // entry is not rewritten.
  restart();
  EXPECT_EQ(ok("hasAccountKey"), Json(true));
  const Json message = b64j(bytes_of("hello"));
  const Json sig = ok("signWithAccountKey", {message});
  EXPECT_EQ(ok("verify", {b64j(pub), message, sig}), Json(true));
  EXPECT_EQ(stored(store(), "account-seed-v2"), seed);
}

TEST_F(CoreStateTest, EachSlotHasItsEntry) {
  struct Case {
    const char* op;
    const char* entry;
  };
  const Case cases[] = {{"createAccountKey", "account-seed-v2"},
                        {"createDeviceKey", "device"},
                        {"createEncryptionKey", "enc-seed-v2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    ok(c.op);
    EXPECT_EQ(stored(store(), c.entry).size(), 32u);
  }
  // Exactly one entry per slot: no index or other entry is written.
  EXPECT_EQ(store().names().size(), 3u);
}

TEST_F(CoreStateTest, RefusedWriteEmptiesTheSlot) {
  ok("createAccountKey");
  ok("createDeviceKey");
  const pelk::Bytes before = stored(store(), "device");
  // With the write refused, the in-memory slot ends empty even though the store keeps the earlier
  // seed.
  store().refuse(MemoryStore::Op::set, "device", "키체인에 쓰지 못했습니다(device): denied");
  EXPECT_EQ(err("createDeviceKey"), "ERR_PELK_VAULT: 키체인에 쓰지 못했습니다(device): denied");
  // The slot is empty now, although it held a seed before the call.
  EXPECT_EQ(err("signWithDeviceKey", {b64j(bytes_of("m"))}), "ERR_PELK_CORE_2: No device key");
  EXPECT_EQ(err("signDeviceCertificate"), "ERR_PELK_CORE_2: No device key");
  EXPECT_EQ(stored(store(), "device"), before);
}

TEST_F(CoreStateTest, FaultUnderTheLockBreaksItForGood) {
  // An empty fixed random source cannot supply bytes, so key creation throws a Fault out of call
  // instead of returning an error.
  restart_with_random(std::make_unique<pelk::FixedRandom>(pelk::Bytes{}));
  EXPECT_THROW((void)call("createAccountKey"), pelk::Fault);
  EXPECT_EQ(err("hasAccountKey"), kInternal);
  EXPECT_EQ(err("createDeviceKey"), kInternal);
  EXPECT_EQ(err("forgetAll"), kInternal);
  auto wipe = state().wipe();
  ASSERT_FALSE(wipe);
  EXPECT_EQ(wipe.error(), kInternal);
  // The operations without the lock keep working.
  EXPECT_EQ(ok("formatVersion"), Json(1));
  EXPECT_EQ(ok("verify", {b64j(pelk::Bytes(32)), b64j(bytes_of("m")), b64j(pelk::Bytes(64))}),
            Json(false));
}

TEST_F(CoreStateTest, LockFreeOperationsDoNotWaitForTheLock) {
  // This thread holds the lock, so any call that took it would block forever; these two calls must
  // answer without it.
  auto guard = state().lock_core();
  ASSERT_TRUE(guard);
  // Same thread: a locking call would never return.
  EXPECT_EQ(ok("formatVersion"), Json(1));
  // A signature of 63 bytes, one short of 64, yields false rather than an error.
  EXPECT_EQ(ok("verify", {b64j(pelk::Bytes(32)), b64j(bytes_of("m")), b64j(pelk::Bytes(63))}),
            Json(false));
}

TEST_F(CoreStateTest, EncryptionPublicKey) {
  EXPECT_EQ(err("encryptionPublicKey"), "ERR_PELK_CORE_3: No encryption key");
  const Json created = ok("createEncryptionKey");
  // Code 3 until a key exists, then the same public key that createEncryptionKey returned.
  EXPECT_EQ(ok("encryptionPublicKey"), created);
}

TEST_F(CoreStateTest, ForgetAllDeletesSeedsSaltsAndFormerEntries) {
  ok("createAccountKey");
  ok("createDeviceKey");
  ok("createEncryptionKey");
  // With the clock at 10, period 10 gets the salt entry ticketSalt.10.
  ASSERT_TRUE(ok("ticketBlind", {1, 10, {5}}).is_array());
  ASSERT_TRUE(store().contains("ticketSalt.10"));
  ASSERT_TRUE(store().set("ow-zibhkw-g6", pelk::Bytes(32, 1)));
  EXPECT_EQ(ok("forgetAll"), Json(nullptr));
  // forgetAll removes the seeds, the salts and the salt index, but leaves ow-zibhkw-g6, which only
  // wipe deletes.
  EXPECT_EQ(store().names(), std::vector<std::string>{"ow-zibhkw-g6"});
  EXPECT_EQ(ok("hasAccountKey"), Json(false));
  // The holder stays loaded: an entry that appears later is not read again.
  ASSERT_TRUE(store().set("account-seed-v2", pelk::Bytes(32, 9)));
  EXPECT_EQ(ok("hasAccountKey"), Json(false));
}

TEST_F(CoreStateTest, ForgetAllWithUnreadableSaltIndexKeepsTheSeeds) {
  ok("createAccountKey");
  ASSERT_TRUE(store().set("ticketSalt-index-v1", bytes_of("not json")));
  // An index that is not JSON fails forgetAll before any seed is deleted, and the core keeps its
  // account.
  const std::string text = err("forgetAll");
  EXPECT_EQ(text.rfind("ERR_PELK_VAULT: 소금 이름 목록을 읽지 못했습니다: ", 0), 0u) << text;
  EXPECT_EQ(ok("hasAccountKey"), Json(true));
  EXPECT_TRUE(store().contains("account-seed-v2"));
}

TEST_F(CoreStateTest, ForgetAllFailingToDeleteLeavesTheCoreForgotten) {
  ok("createAccountKey");
  ok("createDeviceKey");
  store().refuse(MemoryStore::Op::remove, "device", "키체인에서 지우지 못했습니다(device): denied");
  // account-seed-v2 is removed before device, so the refusal leaves device stored while the
  // in-memory core is already forgotten.
  EXPECT_EQ(err("forgetAll"), "ERR_PELK_VAULT: 키체인에서 지우지 못했습니다(device): denied");
  EXPECT_EQ(ok("hasAccountKey"), Json(false));
  EXPECT_FALSE(store().contains("account-seed-v2"));
  EXPECT_TRUE(store().contains("device"));
}

TEST_F(CoreStateTest, WipeDeletesTheKeyValueMasterKey) {
  ok("createAccountKey");
  ASSERT_TRUE(store().set("ow-zibhkw-g6", pelk::Bytes(32, 1)));
  ASSERT_TRUE(state().wipe());
  EXPECT_TRUE(store().names().empty());
}

TEST_F(CoreStateTest, WipeStopsWhenForgetAllFails) {
  ok("createDeviceKey");
  ASSERT_TRUE(store().set("ow-zibhkw-g6", pelk::Bytes(32, 1)));
  store().refuse(MemoryStore::Op::remove, "device", "키체인에서 지우지 못했습니다(device): denied");
  // wipe runs forgetAll first and stops on its error without touching ow-zibhkw-g6.
  auto r = state().wipe();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ERR_PELK_VAULT: 키체인에서 지우지 못했습니다(device): denied");
  EXPECT_TRUE(store().contains("ow-zibhkw-g6"));
}

TEST_F(CoreStateTest, WipeReportsTheMasterKeyDeletion) {
  store().refuse(MemoryStore::Op::remove, "ow-zibhkw-g6",
                 "키체인에서 지우지 못했습니다(ow-zibhkw-g6): no");
  // A refused removal of ow-zibhkw-g6 is reported with the vault prefix even when the store is
  // empty.
  auto r = state().wipe();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "ERR_PELK_VAULT: 키체인에서 지우지 못했습니다(ow-zibhkw-g6): no");
}

TEST_F(CoreStateTest, FirstLockPrunesEverySaltWithoutAnAccount) {
  ASSERT_TRUE(store().set("ticketSalt.10", pelk::Bytes(32, 1)));
  ASSERT_TRUE(store().set("ticketSalt-index-v1", bytes_of(R"(["ticketSalt.10"])")));
  // Without an account, the first load deletes every listed salt and the index itself.
  EXPECT_EQ(ok("hasAccountKey"), Json(false));
  EXPECT_TRUE(store().names().empty());
}

TEST_F(CoreStateTest, FirstLockKeepsRecentSaltsWithAnAccount) {
  ok("createAccountKey");
  for (const char* n : {"ticketSalt.8", "ticketSalt.9", "ticketSalt.10"})
    ASSERT_TRUE(store().set(n, pelk::Bytes(32, 1)));
  ASSERT_TRUE(store().set("ticketSalt-index-v1",
                          bytes_of(R"(["ticketSalt.8","ticketSalt.9","ticketSalt.10"])")));
  // With an account and the clock at 10, loading keeps periods 9 and 10 and deletes period 8.
  restart();
  EXPECT_EQ(ok("hasAccountKey"), Json(true));
  EXPECT_FALSE(store().contains("ticketSalt.8"));
  EXPECT_TRUE(store().contains("ticketSalt.9"));
  EXPECT_TRUE(store().contains("ticketSalt.10"));
}

TEST_F(CoreStateTest, FailedPruningNeverFailsTheLockAndIsRetried) {
  ASSERT_TRUE(store().set("ticketSalt.1", pelk::Bytes(32, 1)));
  ASSERT_TRUE(store().set("ticketSalt-index-v1", bytes_of(R"(["ticketSalt.1"])")));
  store().refuse(MemoryStore::Op::remove, "ticketSalt.1", "denied");
  // A refused removal still lets the lock succeed; the salt stays until the next locking call
  // deletes it.
  EXPECT_EQ(ok("hasAccountKey"), Json(false));
  EXPECT_TRUE(store().contains("ticketSalt.1"));
  store().allow_all();
  EXPECT_EQ(ok("hasAccountKey"), Json(false));
  EXPECT_FALSE(store().contains("ticketSalt.1"));
}

TEST_F(CoreStateTest, TicketBlindWithoutAccountTouchesNoSalt) {
  EXPECT_EQ(ok("hasAccountKey"), Json(false));  // load and prune first
  ASSERT_TRUE(store().set("ticketSalt.2", pelk::Bytes(32, 1)));
  ASSERT_TRUE(store().set("ticketSalt-index-v1", bytes_of(R"(["ticketSalt.2"])")));
  // Without an account, both ticket calls fail with code 1 before reading or writing any salt, so
  // the names stay unchanged.
  EXPECT_EQ(err("ticketBlind", {1, 10, {1, 2}}), "ERR_PELK_CORE_1: No account key");
  EXPECT_EQ(
      err("ticketFinalize",
          {1, 10, {1}, b64j(pelk::Bytes(32)), {b64j(pelk::Bytes(32))}, b64j(pelk::Bytes(64))}),
      "ERR_PELK_CORE_1: No account key");
  EXPECT_EQ(store().names(), (std::vector<std::string>{"ticketSalt-index-v1", "ticketSalt.2"}));
}

TEST_F(CoreStateTest, TicketBlindCreatesTheSaltOfItsEpoch) {
  ok("createAccountKey");
  const Json blinded = ok("ticketBlind", {3, 11, {7, 1, 4}});
  ASSERT_TRUE(blinded.is_array());
  ASSERT_EQ(blinded.size(), 3u);
  // One 32-byte blinded value for each entry of the third argument; the salt and its index are
  // written on first use.
  for (const Json& e : blinded) EXPECT_EQ(unb64(e).size(), 32u);
  EXPECT_EQ(stored(store(), "ticketSalt.11").size(), 32u);
  EXPECT_EQ(stored(store(), "ticketSalt-index-v1"), bytes_of(R"(["ticketSalt.11"])"));
  // The same request blinds the same way for the whole period.
  EXPECT_EQ(ok("ticketBlind", {3, 11, {7, 1, 4}}), blinded);
  // Two periods away: no salt may be made.
  EXPECT_EQ(err("ticketBlind", {3, 12, {7}}),
            "ERR_PELK_TICKET_SALT: 이 기간의 초대 표를 다시 만들 수 없습니다");
}

TEST_F(CoreStateTest, TicketFinalizeNeedsAnEarlierBlind) {
  ok("createAccountKey");
  EXPECT_EQ(
      err("ticketFinalize",
          {1, 10, {1}, b64j(pelk::Bytes(32)), {b64j(pelk::Bytes(32))}, b64j(pelk::Bytes(64))}),
      "ERR_PELK_TICKET_SALT: 이 기간의 초대 표를 다시 만들 수 없습니다");
  EXPECT_FALSE(store().contains("ticketSalt.10"));
}

TEST_F(CoreStateTest, SaveSlotOfAnEmptySlot) {
  pelk::core::Core core;
  MemoryStore store;
  // save_slot on a fresh core's empty device slot fails with a text that names the slot and
  // carries no prefix.
  auto r = save_slot(store, core, pelk::core::Slot::kDevice);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "코어에 device 자리가 비어 있습니다");
}

TEST_F(CoreStateTest, DeleteVaultSlotsStopsAtTheFirstError) {
  for (const char* n : {"account-seed-v2", "device", "enc-seed-v2", "link"})
    ASSERT_TRUE(store().set(n, pelk::Bytes(32, 1)));
  store().refuse(MemoryStore::Op::remove, "enc-seed-v2", "no");
  // account-seed-v2 and device are removed before enc-seed-v2; the refusal there ends the run and
  // returns its bare text, and link is never attempted.
  auto r = delete_vault_slots(store());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no");
  EXPECT_EQ(store().names(), (std::vector<std::string>{"enc-seed-v2", "link"}));
}

}  // namespace
}  // namespace velquin::core_module
