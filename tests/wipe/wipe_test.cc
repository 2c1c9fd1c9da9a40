/*
 * Tests the wipe in three layers. wipe_targets lists the folders in a fixed order, and wipe_dirs
 * removes them one by one, stopping at the first failure. The wipe_all command is then run against
 * a test app whose state holds an in-memory secret store, core state and streams. The kv store is
 * a global (kv::KV), so the fixture resets it before and after each test. The tests show the order
 * inside wipe_all: secrets are cleared first, and when that fails nothing else is touched; the kv
 * store is closed before the cache folder is resolved, and the folders are removed last.
 */
#include "wipe/wipe.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "core_module/core_state.h"
#include "files/test_app.h"
#include "kv/commands.h"
#include "kv/kv.h"
#include "stream/streams.h"
#include "vault/memory_store.h"

namespace velquin::wipe {
namespace {

namespace fs = std::filesystem;
using test::error_of;
using test::json_of;
using test::read_text;
using test::write_text;

// Only kv, doc and dragout under the data folder are targets, followed by the whole cache root, so
// diag.log and any other entries in the data folder survive.
TEST(WipeTargets, InOrder) {
  EXPECT_EQ(wipe_targets("/d", "/c"),
            (std::vector<fs::path>{"/d/kv", "/d/doc", "/d/dragout", "/c"}));
}

class WipeDirs : public ::testing::Test {
 protected:
  // Each fixture instance makes its own temporary folder, and the destructor removes it with
  // everything left inside.
  fs::path dir_ = test::make_temp_dir("velquin-wipe-XXXXXX");
  ~WipeDirs() override { fs::remove_all(dir_); }
};

// The targets cover four cases: a missing path, a nested tree, a plain file and a link to a
// folder. The tree also holds a link to the same outside folder, which must be unlinked rather
// than descended into.
TEST_F(WipeDirs, RemovesEachKindAndPassesOverMissingOnes) {
  write_text(dir_ / "tree/a/b/c.txt", "c");
  write_text(dir_ / "file", "f");
  write_text(dir_ / "outside/keep.txt", "keep");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "link");
  fs::create_directory_symlink(dir_ / "outside", dir_ / "tree/a/inner-link");
  const std::vector<fs::path> targets = {dir_ / "missing", dir_ / "tree", dir_ / "file",
                                         dir_ / "link"};
  ASSERT_TRUE(wipe_dirs(targets));
  for (const fs::path& p : targets)
    EXPECT_EQ(fs::symlink_status(p).type(), fs::file_type::not_found) << p;
  // Links are removed, never followed.
  EXPECT_EQ(read_text(dir_ / "outside/keep.txt"), "keep");
  // Again: everything is gone already, which is no error.
  EXPECT_TRUE(wipe_dirs(targets));
}

TEST_F(WipeDirs, StopsAtTheFirstFailure) {
  write_text(dir_ / "before/x", "x");
  write_text(dir_ / "after/y", "y");
  // procfs refuses every unlink: a folder that cannot be removed.
  const fs::path stuck = "/proc/self/fd";
  // "before" goes, "/proc/self/fd" fails, and "after" is never reached, so the targets are
  // processed in order and nothing is rolled back; the message carries the path and the system
  // error text.
  auto r = wipe_dirs(std::vector<fs::path>{dir_ / "before", stuck, dir_ / "after"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "폴더를 지우지 못했습니다(/proc/self/fd): Operation not permitted");
  EXPECT_FALSE(fs::exists(dir_ / "before"));
  EXPECT_TRUE(fs::exists(dir_ / "after/y"));
}

TEST_F(WipeDirs, UnexaminablePathStopsTheWipe) {
  write_text(dir_ / "plain", "p");
  // "plain" is a file, so looking at "plain/below" fails with ENOTDIR; that counts as an error,
  // unlike a path that is simply not found.
  auto r = wipe_dirs(std::vector<fs::path>{dir_ / "plain/below"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "지울 폴더를 보지 못했습니다(" + (dir_ / "plain/below").string() +
                           "): Not a directory");
}

class WipeAll : public ::testing::Test {
 protected:
  WipeAll() {
    // The store is reset before the state is set up, so no kv store left open by another test
    // carries over.
    kv::reset();
    // The store is registered under its SecretStore base type; it is the same object core_ was
    // built with, so the wipe and the core share one set of secrets.
    EXPECT_TRUE(app_.state().manage<vault::SecretStore>(secrets_));
    EXPECT_TRUE(app_.state().manage(core_));
    EXPECT_TRUE(app_.state().manage(streams_));
  }
  ~WipeAll() override { kv::reset(); }

  ipc::CommandResult wipe() { return app_.call(wipe_all, "wipe_all", Json::object()); }
  ipc::CommandResult kv_set(std::string name, std::string value) {
    return app_.call(kv::kv_set, "kv_set", Json{{"name", name}, {"value", value}});
  }
  ipc::CommandResult kv_get(std::string name) {
    return app_.call(kv::kv_get, "kv_get", Json{{"name", name}});
  }
  // fill puts something in every place the wipe clears.
  void fill() {
    ASSERT_TRUE(kv_set("a", "before"));
    ASSERT_TRUE(core_->create_key(pelk::core::Slot::kAccount));
    write_text(app_.doc() / "notes/n.txt", "n");
    write_text(app_.data_dir() / "dragout/0123456789abcdef/x.png", "x");
    write_text(app_.cache() / "clip/part.bin", "c");
    // diag.log and the "other" folder are not wipe targets; the tests check that both outlive the
    // wipe.
    write_text(app_.data_dir() / "diag.log", "1 kept\n");
    fs::create_directories(app_.data_dir() / "other");
  }

  test::TestApp app_;
  // The members are built in the order they are declared, and core_ reads secrets_, so secrets_
  // has to stay above it.
  std::shared_ptr<vault::MemoryStore> secrets_ = std::make_shared<vault::MemoryStore>();
  std::shared_ptr<core_module::CoreState> core_ =
      std::make_shared<core_module::CoreState>(secrets_);
  std::shared_ptr<stream::Streams> streams_ = std::make_shared<stream::Streams>();
};

// With nothing stored and no folders present, the wipe still succeeds and answers with JSON null.
TEST_F(WipeAll, FreshInstallAnswersNull) {
  auto r = wipe();
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(json_of(r).is_null());
}

TEST_F(WipeAll, ClearsSecretsAndFoldersAndKeepsTheLog) {
  fill();
  ASSERT_FALSE(secrets_->names().empty());
  auto r = wipe();
  ASSERT_TRUE(r) << r.error();
  // Once every secret is gone, the kv store cannot read its old data and must start over, which is
  // why "a" comes back as null and a new set works.
  EXPECT_TRUE(secrets_->names().empty()) << secrets_->names().front();
  for (const char* gone : {"kv", "doc", "dragout"})
    EXPECT_FALSE(fs::exists(app_.data_dir() / gone)) << gone;
  EXPECT_FALSE(fs::exists(app_.cache()));
  EXPECT_EQ(read_text(app_.data_dir() / "diag.log"), "1 kept\n");
  EXPECT_TRUE(fs::is_directory(app_.data_dir() / "other"));
  // The store opens afresh under a new key: the old value is gone.
  EXPECT_TRUE(json_of(kv_get("a")).is_null());
  ASSERT_TRUE(kv_set("a", "after"));
  EXPECT_EQ(json_of(kv_get("a")), "after");
}

TEST_F(WipeAll, CoreWipeFailureRemovesNothing) {
  fill();
  ASSERT_TRUE(kv::KV.is_open());
  // Refusing the removal of "ow-zibhkw-g6" makes the secret-clearing step fail, and the store's
  // message reaches the caller.
  secrets_->refuse(vault::MemoryStore::Op::remove, "ow-zibhkw-g6", "잠김");
  auto r = wipe();
  EXPECT_NE(error_of(r).find("잠김"), std::string::npos) << error_of(r);
  EXPECT_TRUE(kv::KV.is_open());
  for (const char* kept : {"kv", "doc", "dragout"})
    EXPECT_TRUE(fs::exists(app_.data_dir() / kept)) << kept;
  EXPECT_TRUE(fs::exists(app_.cache()));
  // Once the keychain answers again, a second wipe finishes the job.
  secrets_->allow_all();
  // With the refusal lifted, the same wipe runs to the end, so a failed wipe can simply be called
  // again.
  ASSERT_TRUE(wipe());
  EXPECT_FALSE(fs::exists(app_.data_dir() / "kv"));
}

TEST_F(WipeAll, UnresolvedCacheFolderStopsBeforeAnyFolder) {
  fill();
  ::setenv("XDG_CACHE_HOME", "relative", 1);
  ::setenv("HOME", "", 1);
  auto r = wipe();
  EXPECT_EQ(error_of(r).rfind("앱 캐시 폴더를 찾지 못했습니다: ", 0), 0u) << error_of(r);
  EXPECT_TRUE(fs::exists(app_.data_dir() / "kv"));
  // The kv folder is still there but the store is closed, so the store is closed before the cache
  // folder is resolved.
  EXPECT_FALSE(kv::KV.is_open());
}

// A store that holds data but whose master key is gone cannot be read; the
// wipe takes it back to a fresh state.
TEST_F(WipeAll, RecoversAStoreThatLostItsKey) {
  ASSERT_TRUE(kv_set("a", "before"));
  // Closing the store and deleting "ow-zibhkw-g6" leaves kv data that can no longer be read; the
  // wipe must still succeed, and a new set and get must work afterwards.
  kv::reset();
  ASSERT_TRUE(secrets_->remove("ow-zibhkw-g6"));
  ASSERT_TRUE(wipe());
  ASSERT_TRUE(kv_set("a", "after"));
  EXPECT_EQ(json_of(kv_get("a")), "after");
}

}  // namespace
}  // namespace velquin::wipe
