/*
 * Tests the in-memory secret store, whose get, set and remove answer like the keychain, and whose
 * refuse and allow_all make chosen operations fail with a given message.
 */
#include "vault/memory_store.h"

#include <gtest/gtest.h>

namespace velquin::vault {
namespace {

pelk::Bytes bytes(std::initializer_list<std::uint8_t> b) {
  return pelk::Bytes(b);
}

TEST(MemoryStore, GetSetRemove) {
  MemoryStore store;
  auto missing = store.get("a");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(*missing);
  ASSERT_TRUE(store.set("a", bytes({0, 1, 2})));
  ASSERT_TRUE(store.set("a", bytes({9})));
  auto got = store.get("a");
  ASSERT_TRUE(got && *got);
  EXPECT_EQ(pelk::Bytes((*got)->begin(), (*got)->end()), bytes({9}));
  EXPECT_TRUE(store.remove("a"));
  // Removing a name that is already gone still succeeds.
  EXPECT_TRUE(store.remove("a"));  // missing is fine
  EXPECT_FALSE(store.contains("a"));
}

TEST(MemoryStore, RefusesWhatItIsTold) {
  MemoryStore store;
  ASSERT_TRUE(store.set("device", bytes({1})));
  // A refusal applies to one operation and one name; the empty name is shown to refuse set for
  // "x", while the remove refusal for "device" leaves "other" removable, and allow_all clears both
  // refusals.
  store.refuse(MemoryStore::Op::remove, "device", "no delete");
  store.refuse(MemoryStore::Op::set, "", "no write");
  auto del = store.remove("device");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error(), "no delete");
  EXPECT_TRUE(store.remove("other"));
  auto set = store.set("x", bytes({1}));
  ASSERT_FALSE(set);
  EXPECT_EQ(set.error(), "no write");
  store.allow_all();
  EXPECT_TRUE(store.remove("device"));
}

}  // namespace
}  // namespace velquin::vault
