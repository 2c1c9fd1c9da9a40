// The Keychain against the session's real Secret Service (the test scripts
// start gnome-keyring, unlocked, on a private session bus).
#include "vault/keychain.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/secret_service.h"

namespace velquin::vault {
namespace {

// keyring_password: the password scripts/desktop-session.sh unlocked the
// session's keyring with.
std::string keyring_password() {
  // An unset variable gives an empty string, which the locked-keyring test turns into a failed
  // precondition instead of running with no password.
  const char* pw = std::getenv("VELQUIN_KEYRING_PASSWORD");
  return pw != nullptr ? pw : "";
}

// Builds 256 bytes holding 0 through 255 in order, so zero bytes, quotes and non-ASCII values all
// have to survive a set and get unchanged.
pelk::Bytes all_byte_values() {
  pelk::Bytes b(256);
  for (int i = 0; i < 256; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

// Copies the secret's bytes into a plain Bytes so EXPECT_EQ can compare them with an ordinary
// expected vector.
pelk::Bytes plain(const pelk::crypto::SecretBytes& s) {
  return pelk::Bytes(s.begin(), s.end());
}

// Each test gets a service name such as "velquin.test.4242.MissingEntryIsNothing", built from the
// process id and the test name, so parallel runs and earlier runs never share entries.
class KeychainTest : public ::testing::Test {
 protected:
  // A service of its own per test, so no run sees another's entries.
  KeychainTest()
      : keychain_("velquin.test." + std::to_string(getpid()) + "." +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
  // Clears every account name the tests write; results are ignored because most names are already
  // missing, and removing a missing entry succeeds anyway.
  void TearDown() override {
    for (const char* name : {"a", "b", "empty", "kept"}) (void)keychain_.remove(name);
  }
  Keychain keychain_;
};

TEST_F(KeychainTest, ServiceIsTheBundleIdWithCore) {
  // The default service is the bundle id with ".core" added, and a default-constructed Keychain
  // takes that same name.
  EXPECT_EQ(keychain_service(), std::string(VELQUIN_TEST_BUNDLE_ID) + ".core");
  EXPECT_EQ(Keychain().service(), keychain_service());
}

// get answers in two layers: the outer result says the call worked, and the inner value is empty
// when no entry exists; removing that missing entry still succeeds.
TEST_F(KeychainTest, MissingEntryIsNothing) {
  auto r = keychain_.get("a");
  ASSERT_TRUE(r) << r.error();
  EXPECT_FALSE(*r);
  EXPECT_TRUE(keychain_.remove("a"));
}

TEST_F(KeychainTest, KeepsBinaryValuesExactly) {
  const pelk::Bytes value = all_byte_values();
  ASSERT_TRUE(keychain_.set("a", value));
  auto r = keychain_.get("a");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  EXPECT_EQ(plain(**r), value);
}

// A stored zero-length value comes back as present but empty, which keeps it apart from a missing
// entry.
TEST_F(KeychainTest, EmptyValueIsAValue) {
  ASSERT_TRUE(keychain_.set("empty", pelk::Bytes{}));
  auto r = keychain_.get("empty");
  ASSERT_TRUE(r) << r.error();
  ASSERT_TRUE(*r);
  EXPECT_TRUE((*r)->empty());
}

// A second set of "a" replaces {1,2,3} with {5,6} and leaves "b" as it is; removing "a" afterwards
// leaves "b" readable.
TEST_F(KeychainTest, SetReplacesAndEntriesAreApart) {
  ASSERT_TRUE(keychain_.set("a", pelk::Bytes{1, 2, 3}));
  ASSERT_TRUE(keychain_.set("b", pelk::Bytes{4}));
  ASSERT_TRUE(keychain_.set("a", pelk::Bytes{5, 6}));
  auto a = keychain_.get("a");
  auto b = keychain_.get("b");
  ASSERT_TRUE(a && *a && b && *b);
  EXPECT_EQ(plain(**a), (pelk::Bytes{5, 6}));
  EXPECT_EQ(plain(**b), (pelk::Bytes{4}));
  ASSERT_TRUE(keychain_.remove("a"));
  auto gone = keychain_.get("a");
  ASSERT_TRUE(gone);
  EXPECT_FALSE(*gone);
  auto still = keychain_.get("b");
  ASSERT_TRUE(still && *still);
}

TEST_F(KeychainTest, ServicesAreApart) {
  // The same account name under a different service is a separate entry, so "a" stored in one
  // service is not found in the other.
  Keychain other(keychain_.service() + ".other");
  ASSERT_TRUE(keychain_.set("a", pelk::Bytes{1}));
  auto r = other.get("a");
  ASSERT_TRUE(r);
  EXPECT_FALSE(*r);
}

// A locked keyring answers searches with nothing, like a missing entry;
// that must come back as a failure, never as "no entry".
TEST_F(KeychainTest, LockedKeyringIsAFailureNotAMissingEntry) {
  // The locked keyring must be unlocked again afterwards, and that needs the password the session
  // scripts export.
  ASSERT_FALSE(keyring_password().empty())
      << "run inside scripts/desktop-session.sh, which sets VELQUIN_KEYRING_PASSWORD";
  ASSERT_TRUE(keychain_.set("kept", pelk::Bytes{7, 7}));
  // The guard's destructor unlocks the collection even when an ASSERT below returns early, so
  // later tests never find the keyring locked; the unlock result is ignored there.
  auto locked = platform::secret_lock_default_collection();
  ASSERT_TRUE(locked) << locked.error();
  struct Unlock {
    ~Unlock() { (void)platform::secret_unlock_default_collection(keyring_password()); }
  } unlock_at_end;

  struct Case {
    const char* what;
    Result<void> result;
    const char* text;
  };
  // All five calls run while the keyring is locked; the get results are turned into Result<void>
  // so every case has the same shape, and each expected message names the account in parentheses.
  auto get_kept = keychain_.get("kept");
  auto get_missing = keychain_.get("a");
  const Case cases[] = {
      {"get of a stored entry", get_kept ? Result<void>() : Result<void>(error(get_kept.error())),
       "키체인에서 읽지 못했습니다(kept): the keyring is locked"},
      {"get of a missing entry",
       get_missing ? Result<void>() : Result<void>(error(get_missing.error())),
       "키체인에서 읽지 못했습니다(a): the keyring is locked"},
      {"set", keychain_.set("a", pelk::Bytes{1}),
       "키체인에 쓰지 못했습니다(a): the keyring is locked"},
      {"remove of a stored entry", keychain_.remove("kept"),
       "키체인에서 지우지 못했습니다(kept): the keyring is locked"},
      {"remove of a missing entry", keychain_.remove("b"),
       "키체인에서 지우지 못했습니다(b): the keyring is locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.result);
    EXPECT_EQ(c.result.error(), c.text);
  }

  // After unlocking, "kept" still holds {7,7}, which shows that the remove made while locked
  // deleted nothing, and "a" is still missing, which shows that the locked set wrote nothing.
  auto unlocked = platform::secret_unlock_default_collection(keyring_password());
  ASSERT_TRUE(unlocked) << unlocked.error();
  auto back = keychain_.get("kept");
  ASSERT_TRUE(back) << back.error();
  ASSERT_TRUE(*back);
  EXPECT_EQ(plain(**back), (pelk::Bytes{7, 7}));
  auto never_written = keychain_.get("a");
  ASSERT_TRUE(never_written);
  EXPECT_FALSE(*never_written);
}

}  // namespace
}  // namespace velquin::vault
