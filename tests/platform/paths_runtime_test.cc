// The runtime folder: where the session says, else beside the cache or the
// data folder, and never inside the data folder (the "doc:" root and what a
// wipe removes) nor inside the cache folder (the "cache:" root), however
// the XDG variables point, links included.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/paths.h"
#include "support/scoped_env.h"

namespace velquin::platform {
namespace {

namespace fs = std::filesystem;

// Env sets the four variables for one case and restores them after.
struct Env : test::ScopedEnv {
  Env(Value home, Value data, Value cache, Value run)
      : ScopedEnv({{"HOME", std::move(home)},
                   {"XDG_DATA_HOME", std::move(data)},
                   {"XDG_CACHE_HOME", std::move(cache)},
                   {"XDG_RUNTIME_DIR", std::move(run)}}) {}
};

bool inside(const fs::path& p, const fs::path& root) {
  const fs::path a = fs::weakly_canonical(p), b = fs::weakly_canonical(root);
  auto [end, _] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end == b.end();
}

class RuntimeDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/velquin-runtime-XXXXXX";
    t_ = mkdtemp(tmpl);
    fs::create_directories(t_ / "run");
    fs::create_directories(t_ / "d" / "b.id" / "doc");
    fs::create_directories(t_ / "c");
    fs::create_directory_symlink(t_ / "d" / "b.id" / "doc", t_ / "into-doc");
  }
  void TearDown() override { fs::remove_all(t_); }
  fs::path t_;
};

TEST_F(RuntimeDir, OutsideTheDataAndCacheFolders) {
  using O = std::optional<std::string>;
  const std::string t = t_.string(), d = t + "/d", c = t + "/c", doc = d + "/b.id/doc";
  const struct Case {
    const char* name;
    O home, data, cache, run;
    O want;  // the folder, or none where only the rule is checked
  } cases[] = {
      {"session_folder", t, d, c, t + "/run", t + "/run/b.id"},
      {"no_session_folder", t, d, c, O{}, c + "/b.id.runtime"},
      {"session_folder_missing", t, d, c, t + "/none", c + "/b.id.runtime"},
      {"session_folder_relative", t, d, c, "run", c + "/b.id.runtime"},
      {"session_folder_defaults", t, O{}, O{}, t + "/run", t + "/run/b.id"},
      {"defaults", t, O{}, O{}, O{}, t + "/.cache/b.id.runtime"},
      // The session folder is the cache base: its pick is the cache folder.
      {"session_folder_is_cache_base", t, d, c, c, c + "/b.id.runtime"},
      {"session_folder_in_doc", t, d, c, doc, c + "/b.id.runtime"},
      {"session_folder_links_into_doc", t, d, c, t + "/into-doc", c + "/b.id.runtime"},
      // The cache base inside the doc root: beside the data folder instead.
      {"cache_base_in_doc", t, d, doc, O{}, d + "/b.id.runtime"},
      {"cache_base_links_into_doc", t, d, t + "/into-doc", O{}, d + "/b.id.runtime"},
      {"cache_base_is_data_base", t, d, d, O{}, d + "/b.id.runtime"},
      {"data_base_in_cache_folder", t, c + "/b.id/x", c, O{}, O{}},
      {"no_home_session_folder", O{}, O{}, O{}, t + "/run", t + "/run/b.id"},
      {"no_home_data_only", O{}, d, O{}, O{}, d + "/b.id.runtime"},
  };
  XdgPaths paths("b.id");
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Env env(k.home, k.data, k.cache, k.run);
    auto got = paths.app_runtime_dir();
    ASSERT_TRUE(got) << got.error();
    if (k.want) {
      EXPECT_EQ(got->string(), *k.want);
    }
    for (auto root : {paths.app_data_dir(), paths.app_cache_dir()}) {
      if (root) {
        EXPECT_FALSE(inside(*got, *root)) << *got << " is inside " << *root;
      }
    }
  }
}

TEST_F(RuntimeDir, NoFolderWithoutAnyBase) {
  Env env(std::nullopt, std::nullopt, std::nullopt, std::nullopt);
  auto got = XdgPaths("b.id").app_runtime_dir();
  ASSERT_FALSE(got) << *got;
  EXPECT_EQ(got.error(), "HOME is not set");
}

}  // namespace
}  // namespace velquin::platform
