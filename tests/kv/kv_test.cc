/*
 * Tests the encrypted key-value store from its commands down to its files. Each fixture test calls
 * kv_get, kv_set, kv_names and kv_delete through a TestApp whose state holds an in-memory secret
 * store, so the master key under kMaster can be read, replaced, removed or refused between calls.
 * Tests also build a Kv over the same folder with that key to find entry files, seal a hand-made
 * index, or corrupt files. reset() runs between phases to close the open store so the next command
 * rereads the key. The free tests check the lock, kv_master's length rule and the sealed-blob
 * layout.
 */
#include "kv/kv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <regex>

#include "files/test_app.h"
#include "kv/commands.h"
#include "kv/kv_master.h"
#include "pelk/crypto/ct.h"
#include "pelk/fault.h"
#include "vault/memory_store.h"

namespace velquin::kv {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::json_of;

// The secret-store entry name of the master key, which also appears in several error texts.
constexpr const char* kMaster = "ow-zibhkw-g6";

// The constructor resets before registering the secret store, and the destructor resets again, so
// no open store carries over between tests.
class KvCommands : public ::testing::Test {
 protected:
  KvCommands() {
    reset();
    EXPECT_TRUE(app.state().manage<vault::SecretStore>(secrets));
  }
  ~KvCommands() override { reset(); }

  ipc::CommandResult get(std::string name) {
    return app.call(kv_get, "kv_get", Json{{"name", name}});
  }
  ipc::CommandResult set(std::string name, std::string value) {
    return app.call(kv_set, "kv_set", Json{{"name", name}, {"value", value}});
  }
  ipc::CommandResult names(std::string prefix) {
    return app.call(kv_names, "kv_names", Json{{"prefix", prefix}});
  }
  ipc::CommandResult del(std::string name) {
    return app.call(kv_delete, "kv_delete", Json{{"name", name}});
  }

  fs::path dir() const { return app.data_dir() / "kv"; }
  // Gives 0 when stat fails. An unchanged inode shows index.bin was left alone, while a whole-file
  // replacement gives a new one.
  ino_t inode(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  }
  // Copies the 32-byte key out of the secret store so a test can build its own Kv over the same
  // folder.
  pelk::crypto::Key32 master() {
    auto k = secrets->get(kMaster);
    EXPECT_TRUE(k && *k && (*k)->size() == 32);
    return pelk::crypto::Key32(std::span<const std::uint8_t, 32>((**k).data(), 32));
  }

  test::TestApp app;
  std::shared_ptr<vault::MemoryStore> secrets = std::make_shared<vault::MemoryStore>();
};

// Accepted names shown here use only ASCII letters, digits, '.', '_' and '-'. Empty, spaced,
// slashed, non-ASCII and other punctuated names are refused.
TEST(KvName, Rule) {
  for (const std::string ok : {"a", "Z", "0", "a.b_c-d", "...", "-"})
    EXPECT_TRUE(valid_name(ok)) << ok;
  EXPECT_TRUE(valid_name(std::string(5000, 'x')));  // no length limit
  for (const char* bad : {"", "a b", "a/b", "가", "é", "a\n", "a:b", "a\\b", "a\"b", "a+b"})
    EXPECT_FALSE(valid_name(bad)) << bad;
}

TEST_F(KvCommands, GetOfUnsetAndBadNames) {
  // A name never set reads as JSON null, not an error.
  EXPECT_TRUE(json_of(get("never.set")).is_null());
  for (const char* bad : {"", "with space", "a/b", "한글"})
    EXPECT_EQ(error_of(get(bad)), std::string("kv 이름이 올바르지 않습니다: ") + bad);
}

TEST_F(KvCommands, SetGetNamesDelete) {
  for (const char* n : {"b", "a", "c"}) ASSERT_TRUE(set(n, std::string("value of ") + n)) << n;
  EXPECT_EQ(json_of(get("a")), "value of a");
  EXPECT_EQ(json_of(names("")), (Json{"a", "b", "c"}));
  EXPECT_EQ(json_of(names("a")), (Json{"a"}));
  EXPECT_EQ(json_of(names("zz")), Json::array());
  EXPECT_EQ(json_of(names("한/ 글")), Json::array());  // the prefix is not held to the name rule

  // A known name leaves the index file alone; a new one replaces it.
  const ino_t before = inode(dir() / "index.bin");
  ASSERT_TRUE(set("b", "second value of b"));
  // Rewriting the known name "b" keeps the index file's inode.
  EXPECT_EQ(inode(dir() / "index.bin"), before);
  EXPECT_EQ(json_of(get("b")), "second value of b");

  ASSERT_TRUE(set("unicode", "값 ✓ \u0000 end"));
  EXPECT_EQ(json_of(get("unicode")), "값 ✓ \u0000 end");
  // An empty value is stored and read back as "", distinct from the null of an unset name.
  ASSERT_TRUE(set("empty", ""));
  EXPECT_EQ(json_of(get("empty")), "");

  auto d = del("a");
  ASSERT_TRUE(d) << d.error();
  // A successful delete answers null, and the name leaves both get and the index.
  EXPECT_TRUE(json_of(d).is_null());
  EXPECT_TRUE(json_of(get("a")).is_null());
  EXPECT_EQ(json_of(names("")), (Json{"b", "c", "empty", "unicode"}));

  // Deleting what is neither stored nor listed does not touch the index.
  const ino_t listed = inode(dir() / "index.bin");
  ASSERT_TRUE(del("a"));
  ASSERT_TRUE(del("never"));
  EXPECT_EQ(inode(dir() / "index.bin"), listed);
}

// Deleting on a fresh store makes no folder, and an absent index lists as an empty array.
TEST_F(KvCommands, DeleteOnAFreshStoreCreatesNothing) {
  ASSERT_TRUE(del("x"));
  EXPECT_FALSE(fs::exists(dir()));
  EXPECT_EQ(json_of(names("")), Json::array());
}

TEST_F(KvCommands, FolderHoldsOnlyHashedNames) {
  for (const char* n : {"secret.name", "other_name", "third-name"}) ASSERT_TRUE(set(n, "v"));
  const std::regex entry("[0-9a-f]{64}\\.bin");
  int entries = 0;
  for (const auto& e : fs::directory_iterator(dir())) {
    const std::string f = e.path().filename();
    if (f == "index.bin") continue;
    EXPECT_TRUE(std::regex_match(f, entry)) << f;
    ++entries;
    // No file name leaks any part of a stored name, and no temporary file is left behind.
    for (const char* n : {"secret", "other", "third"}) EXPECT_EQ(f.find(n), std::string::npos);
    EXPECT_EQ(f.find(".tmp-"), std::string::npos);
  }
  EXPECT_EQ(entries, 3);
  Kv kv{dir(), master()};
  // A Kv holding the same master key maps the name to a file that exists, so entry paths follow
  // from key and name.
  EXPECT_TRUE(fs::exists(kv.entry_path("secret.name")));
}

TEST_F(KvCommands, SwappedAndCutFilesAreRefused) {
  ASSERT_TRUE(set("one", "1"));
  ASSERT_TRUE(set("two", "2"));
  Kv kv{dir(), master()};
  // Copying one's sealed file over the other is refused, so each file is tied to the name it was
  // sealed for.
  fs::copy_file(kv.entry_path("one"), kv.entry_path("two"), fs::copy_options::overwrite_existing);
  EXPECT_EQ(error_of(get("two")), "kv 파일을 열지 못했습니다(열쇠 · 이름이 다르거나 바뀐 파일)");
  EXPECT_EQ(json_of(get("one")), "1");

  // 40 bytes, a 24-byte nonce plus a 16-byte tag with nothing between, passes the length check but
  // fails to open. 39 bytes is refused as too short.
  fs::resize_file(kv.entry_path("one"), 40);
  EXPECT_EQ(error_of(get("one")), "kv 파일을 열지 못했습니다(열쇠 · 이름이 다르거나 바뀐 파일)");
  fs::resize_file(kv.entry_path("one"), 39);
  EXPECT_EQ(error_of(get("one")), "kv 파일이 너무 짧습니다");

  // One flipped bit anywhere in the index breaks it.
  std::string index = test::read_text(dir() / "index.bin");
  index[index.size() / 2] ^= 1;
  test::write_text(dir() / "index.bin", index);
  EXPECT_EQ(error_of(names("")), "kv 파일을 열지 못했습니다(열쇠 · 이름이 다르거나 바뀐 파일)");
}

TEST_F(KvCommands, IndexThatIsNotAnArrayOfTexts) {
  ASSERT_TRUE(set("kept", "still readable"));
  Kv kv{dir(), master()};
  // The index's associated data begins with a NUL, so its length, 25, is given explicitly.
  const char* ad = "\0pelk-desktop/kv-index-v1";
  const pelk::ByteView index_ad(reinterpret_cast<const std::uint8_t*>(ad), 25);
  // 100000 levels of brackets must be refused at the 128-level limit, reported at byte 128.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* plain;
    const char* why_prefix;
  } cases[] = {
      {R"({"a":1})", "invalid type: map, expected a sequence"},
      {R"(["a",1])", "invalid type: integer `1`, expected a string"},
      {R"(["a"] x)", "[json.exception.parse_error"},
      {deep.c_str(), "JSON nests deeper than 128 levels (at byte 128)"},
  };
  for (const Case& c : cases) {
    auto blob = seal(kv.key, index_ad, pelk::as_bytes(c.plain));
    ASSERT_TRUE(blob);
    ASSERT_TRUE(write_atomic(dir() / "index.bin", *blob));
    const std::string want = std::string("kv 이름 목록을 읽지 못했습니다: ") + c.why_prefix;
    // Each command that reads the index fails with the reason appended, while get of an existing
    // entry keeps working without it.
    for (const auto& r : {set("x", "y"), names(""), del("kept")})
      EXPECT_EQ(error_of(r).substr(0, want.size()), want) << c.plain;
    EXPECT_EQ(json_of(get("kept")), "still readable");
  }
  // White space between tokens and duplicates are fine.
  auto blob = seal(kv.key, index_ad, pelk::as_bytes(" [ \"b\" , \"a\",\"b\" ] "));
  ASSERT_TRUE(write_atomic(dir() / "index.bin", *blob));
  // The duplicate "b" collapses and the names come back sorted.
  EXPECT_EQ(json_of(names("")), (Json{"a", "b"}));
}

TEST_F(KvCommands, MasterKeyIsCreatedOnceAndOnlyWhenAbsent) {
  EXPECT_FALSE(secrets->contains(kMaster));
  // The store opens before the name is checked.
  EXPECT_EQ(error_of(get("bad name")), "kv 이름이 올바르지 않습니다: bad name");
  // The key now exists even though the command itself failed.
  ASSERT_TRUE(secrets->contains(kMaster));
  const pelk::crypto::Key32 first = master();
  ASSERT_TRUE(set("a", "1"));
  reset();
  EXPECT_EQ(json_of(get("a")), "1");
  // After reset the same key is reread, not replaced, so the earlier value still opens.
  EXPECT_TRUE(pelk::crypto::ct_equal(pelk::ByteView(master()), pelk::ByteView(first)));
}

// Every command fails with the key's length, the 16-byte key stays untouched, and no folder is
// made.
TEST_F(KvCommands, WrongLengthMasterKeyIsAnErrorAndKept) {
  const pelk::Bytes sixteen(16, 7);
  ASSERT_TRUE(secrets->set(kMaster, sixteen));
  const std::string want = "앱 열쇠(ow-zibhkw-g6) 길이가 16바이트입니다";
  EXPECT_EQ(error_of(get("a")), want);
  EXPECT_EQ(error_of(set("a", "v")), want);
  EXPECT_EQ(error_of(names("")), want);
  EXPECT_EQ(error_of(del("a")), want);
  auto still = secrets->get(kMaster);
  ASSERT_TRUE(still && *still);
  EXPECT_TRUE(std::equal((*still)->begin(), (*still)->end(), sixteen.begin(), sixteen.end()));
  EXPECT_FALSE(fs::exists(dir()));
}

TEST_F(KvCommands, LockedKeyringIsAnErrorNeverANewKey) {
  const std::string locked =
      "키체인에서 읽지 못했습니다(ow-zibhkw-g6): Cannot get secret of a locked object";
  // Every get from the secret store is refused, so the master key can be neither read nor created.
  secrets->refuse(vault::MemoryStore::Op::get, "", locked);
  EXPECT_EQ(error_of(set("a", "v")), locked);
  EXPECT_EQ(error_of(get("a")), locked);
  EXPECT_FALSE(secrets->contains(kMaster));
  // Unlocked again, the next command opens the store.
  secrets->allow_all();
  EXPECT_TRUE(set("a", "v"));
  EXPECT_TRUE(secrets->contains(kMaster));
}

TEST_F(KvCommands, FailedKeyStoreLeavesTheStoreClosed) {
  const std::string denied = "키체인에 쓰지 못했습니다(ow-zibhkw-g6): denied";
  // Writing a new key is refused, so opening fails and the store stays closed until a later
  // command succeeds.
  secrets->refuse(vault::MemoryStore::Op::set, "", denied);
  EXPECT_EQ(error_of(get("a")), denied);
  EXPECT_FALSE(KV.is_open());
  secrets->allow_all();
  EXPECT_TRUE(json_of(get("a")).is_null());
  EXPECT_TRUE(KV.is_open());
}

TEST_F(KvCommands, ResetRereadsTheMasterKey) {
  ASSERT_TRUE(set("a", "1"));
  // Another key in the keychain: an open store keeps its own until reset.
  ASSERT_TRUE(secrets->set(kMaster, pelk::Bytes(32, 9)));
  EXPECT_EQ(json_of(get("a")), "1");
  reset();
  EXPECT_FALSE(KV.is_open());
  // Under the new key the name hashes to another file, and the index no
  // longer opens.
  EXPECT_TRUE(json_of(get("a")).is_null());
  EXPECT_EQ(error_of(names("")), "kv 파일을 열지 못했습니다(열쇠 · 이름이 다르거나 바뀐 파일)");
}

// A store whose values remain on disk while its key has left the keychain:
// a new key would hide every value, so each command says what is missing
// and changes nothing, until the store is wiped (its folder goes).
TEST_F(KvCommands, VanishedKeyOfAStoreWithDataIsAnError) {
  ASSERT_TRUE(set("a", "1"));
  ASSERT_TRUE(set("b", "2"));
  // Maps each file name to its content, so files can be compared before and after.
  auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir()))
      files[e.path().filename()] = test::read_text(e.path());
    return files;
  };
  const auto before = snapshot();
  reset();
  ASSERT_TRUE(secrets->remove(kMaster));

  const std::string want = "kv 저장소의 열쇠(ow-zibhkw-g6)가 키체인에 없습니다: " + dir().string() +
                           " 에 값이 남아 있습니다";
  // Even a read of a name never set fails the same way, so no command creates the missing key.
  for (const auto& r : {get("a"), get("never.set"), set("c", "3"), names(""), del("a")})
    EXPECT_EQ(error_of(r), want);
  EXPECT_FALSE(secrets->contains(kMaster));
  EXPECT_FALSE(KV.is_open());
  EXPECT_EQ(snapshot(), before);

  // Only the index left is still data; stray temporary files are not.
  for (const auto& [name, content] : before)
    if (name != "index.bin") fs::remove(dir() / name);
  EXPECT_EQ(error_of(get("a")), want);
  fs::remove(dir() / "index.bin");
  // A stray temporary file is not data, so the store opens and a new key is created.
  test::write_text(dir() / "index.tmp-0123456789abcdef", "x");
  EXPECT_TRUE(json_of(get("a")).is_null());
  EXPECT_TRUE(secrets->contains(kMaster));

  // The wipe's way out: key entry and folder gone, a fresh store opens.
  reset();
  ASSERT_TRUE(set("a", "1"));
  reset();
  ASSERT_TRUE(secrets->remove(kMaster));
  fs::remove_all(dir());
  EXPECT_TRUE(json_of(get("a")).is_null());
  ASSERT_TRUE(set("a", "again"));
  EXPECT_EQ(json_of(get("a")), "again");
}

TEST_F(KvCommands, NoDataFolder) {
  // Without these variables no data folder can be found, and the error comes before the secret
  // store is touched.
  for (const char* v : {"XDG_DATA_HOME", "XDG_CACHE_HOME", "HOME"}) ::unsetenv(v);
  EXPECT_EQ(error_of(get("a")), "앱 자료 폴더를 찾지 못했습니다: HOME is not set");
  EXPECT_FALSE(secrets->contains(kMaster));
}

TEST_F(KvCommands, ArgumentErrors) {
  // Missing keys are reported by argument and command. A bytes payload sent to a command that
  // expects JSON values is refused the same way.
  EXPECT_EQ(
      error_of(app.call(kv_names, "kv_names", "{}")),
      "invalid args `prefix` for command `kv_names`: command kv_names missing required key prefix");
  EXPECT_EQ(error_of(app.call(kv_set, "kv_set", R"({"name":"a"})")),
            "invalid args `value` for command `kv_set`: command kv_set missing required key value");
  EXPECT_EQ(
      error_of(app.call_raw(kv_get, "kv_get", pelk::Bytes{1}, {})),
      "invalid args `name` for command `kv_get`: command kv_get expected a value for key name but "
      "the IPC call used a bytes payload");
}

TEST_F(KvCommands, WriteFailuresAreWorded) {
  fs::create_directories(app.data_dir());
  // A plain file where the folder belongs makes the first read fail with the system's wording.
  test::write_text(dir(), "a file where the folder goes");
  EXPECT_EQ(error_of(set("a", "v")), "kv 읽기: Not a directory");
  fs::remove(dir());
  fs::create_directories(dir());
  Kv kv{dir(), pelk::crypto::Key32()};
  ASSERT_TRUE(set("a", "v"));
  // An entry path taken by a folder cannot be replaced; the index is unchanged.
  Kv real{dir(), master()};
  // A folder at the entry path of "b" makes both set and delete fail, and names still lists only
  // "a".
  fs::create_directories(real.entry_path("b") / "x");
  EXPECT_EQ(error_of(set("b", "v")), "kv 쓰기: Is a directory");
  EXPECT_EQ(json_of(names("")), (Json{"a"}));
  EXPECT_EQ(error_of(del("b")), "kv 지우기: Is a directory");
}

// A throwing secret store stands in for a failed random source: an
// operation abandoned while holding the lock breaks it for good.
TEST(KvStore, AbandonedOperationBreaksTheLock) {
  struct FaultyStore : vault::SecretStore {
    Result<std::optional<pelk::crypto::SecretBytes>> get(std::string_view) override {
      throw pelk::Fault("random source failed");
    }
    Result<void> set(std::string_view, pelk::ByteView) override { return {}; }
    Result<void> remove(std::string_view) override { return {}; }
  } faulty;
  vault::MemoryStore fine;
  platform::XdgPaths paths("b.id");
  Store store;
  auto noop = [](const Kv&) -> Result<void> { return {}; };
  // The fault passes out of with(). The next call, even with a working store, is refused because
  // the lock was left broken.
  EXPECT_THROW((void)store.with(paths, faulty, noop), pelk::Fault);
  auto again = store.with(paths, fine, noop);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "kv 잠금이 깨졌습니다");
  store.reset();  // changes nothing
  EXPECT_EQ(store.with(paths, fine, noop).error(), "kv 잠금이 깨졌습니다");
}

TEST(KvMaster, Table) {
  vault::MemoryStore s;
  // The first call creates a key and the second returns the same bytes.
  auto k1 = vault::kv_master(s);
  ASSERT_TRUE(k1);
  auto k2 = vault::kv_master(s);
  ASSERT_TRUE(k2);
  EXPECT_TRUE(pelk::crypto::ct_equal(pelk::ByteView(*k1), pelk::ByteView(*k2)));
  // Any length but 32, including 0, is refused with that length in the message.
  for (std::size_t n : {0u, 16u, 31u, 33u, 64u}) {
    ASSERT_TRUE(s.set(kMaster, pelk::Bytes(n, 1)));
    auto k = vault::kv_master(s);
    ASSERT_FALSE(k);
    EXPECT_EQ(k.error(), "앱 열쇠(ow-zibhkw-g6) 길이가 " + std::to_string(n) + "바이트입니다");
  }
}

TEST(KvSeal, BlobLayoutAndTampering) {
  pelk::crypto::Key32 key;
  key[0] = 1;
  auto blob = seal(key, pelk::as_bytes("n"), pelk::as_bytes("hello"));
  ASSERT_TRUE(blob);
  // A blob is a 24-byte nonce, the ciphertext (5 bytes for "hello") and a 16-byte tag: 45 bytes.
  EXPECT_EQ(blob->size(), 24u + 5 + 16);
  auto again = seal(key, pelk::as_bytes("n"), pelk::as_bytes("hello"));
  EXPECT_NE(*blob, *again);  // fresh nonce each time
  auto open = unseal(key, pelk::as_bytes("n"), *blob);
  ASSERT_TRUE(open);
  EXPECT_EQ(std::string(open->begin(), open->end()), "hello");
  // Flipping the top bit of any single byte, whether nonce, ciphertext or tag, makes opening fail.
  for (std::size_t i = 0; i < blob->size(); ++i) {
    pelk::Bytes bad = *blob;
    bad[i] ^= 0x80;
    EXPECT_FALSE(unseal(key, pelk::as_bytes("n"), bad)) << i;
  }
  // Different associated data, or one extra trailing byte, also fails.
  EXPECT_FALSE(unseal(key, pelk::as_bytes("m"), *blob));
  pelk::Bytes longer = *blob;
  longer.push_back(0);
  EXPECT_FALSE(unseal(key, pelk::as_bytes("n"), longer));
  auto empty = seal(key, {}, {});
  ASSERT_TRUE(empty);
  // An empty seal is the smallest blob, 40 bytes, and it opens. 39 bytes is refused by length
  // before any opening is tried.
  EXPECT_EQ(empty->size(), kMinBlob);
  EXPECT_TRUE(unseal(key, {}, *empty));
  EXPECT_EQ(unseal(key, {}, pelk::ByteView(empty->data(), 39)).error(), "kv 파일이 너무 짧습니다");
}

}  // namespace
}  // namespace velquin::kv
