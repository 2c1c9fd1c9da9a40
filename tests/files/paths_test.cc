// The XDG resolver behind the file roots and the key-value store.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/scoped_env.h"

namespace velquin::platform {
namespace {

// Env sets the three variables for one case and restores them after.
struct Env : test::ScopedEnv {
  Env(Value home, Value data, Value cache)
      : ScopedEnv({{"HOME", std::move(home)},
                   {"XDG_DATA_HOME", std::move(data)},
                   {"XDG_CACHE_HOME", std::move(cache)}}) {}
};

TEST(XdgPaths, Table) {
  using O = std::optional<std::string>;
  struct Case {
    O home, data, cache;
    const char* want_data;  // path, or "!" + error text
    const char* want_cache;
    const char* want_home;
  } cases[] = {
      {"/h", O{}, O{}, "/h/.local/share/b.id", "/h/.cache/b.id", "/h"},
      {"/h", "/d", "/c", "/d/b.id", "/c/b.id", "/h"},
      {"/h", "", "", "/h/.local/share/b.id", "/h/.cache/b.id", "/h"},
      // A relative XDG value is ignored, as the XDG base-directory rules say.
      {"/h", "rel/d", "rel/c", "/h/.local/share/b.id", "/h/.cache/b.id", "/h"},
      {O{}, "/d", "/c", "/d/b.id", "/c/b.id", "!HOME is not set"},
      {O{}, O{}, O{}, "!HOME is not set", "!HOME is not set", "!HOME is not set"},
      {"", O{}, "/c", "!HOME is not set", "/c/b.id", "!HOME is not set"},
      {"rel", O{}, O{}, "!HOME is not an absolute path: rel", "!HOME is not an absolute path: rel",
       "!HOME is not an absolute path: rel"},
  };
  XdgPaths paths("b.id");
  for (const Case& c : cases) {
    Env env(c.home, c.data, c.cache);
    auto check = [](const Result<std::filesystem::path>& got, std::string_view want) {
      if (want.front() == '!') {
        ASSERT_FALSE(got) << *got;
        EXPECT_EQ(got.error(), want.substr(1));
      } else {
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->string(), want);
      }
    };
    SCOPED_TRACE(c.home.value_or("<unset>") + " " + c.data.value_or("<unset>"));
    check(paths.app_data_dir(), c.want_data);
    check(paths.app_cache_dir(), c.want_cache);
    check(paths.home_dir(), c.want_home);
    // The web view's own folders sit beside the program's, named alike.
    auto beside = [](std::string_view want) {
      return want.front() == '!' ? std::string(want) : std::string(want) + ".webview";
    };
    check(paths.webview_data_dir(), beside(c.want_data));
    check(paths.webview_cache_dir(), beside(c.want_cache));
  }
}

namespace fs = std::filesystem;

fs::path temp_dir() {
  std::string tmpl = (fs::temp_directory_path() / "velquin-paths-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

// inside: a is b or lies inside it, links resolved.
bool inside(const fs::path& a, const fs::path& b) {
  const fs::path ra = fs::weakly_canonical(a), rb = fs::weakly_canonical(b);
  return std::mismatch(rb.begin(), rb.end(), ra.begin(), ra.end()).first == rb.end();
}

// Bases that put one folder inside the other, by name or through links:
// the cache folder moves beside the data folder, and no folder of the
// program or the web view lies inside another's.
TEST(XdgPaths, DataAndCacheNeverOverlap) {
  struct Case {
    const char* data;   // XDG_DATA_HOME, under a folder of the case's own
    const char* cache;  // XDG_CACHE_HOME, likewise
    std::vector<std::pair<const char*, const char*>> links;  // link, its target
    const char* want_cache;  // the cache folder, or "!" and how the error begins
  } cases[] = {
      {"d", "c", {}, "c/b.id"},
      {"d", "d/sub", {}, "d/sub/b.id"},
      // A name that only begins like the data folder's is not inside it.
      {"d", "d/b.id.x", {}, "d/b.id.x/b.id"},
      {"d", "d", {}, "d/b.id.cache"},
      {"d", "d/b.id", {}, "d/b.id.cache"},
      {"d", "d/b.id/doc", {}, "d/b.id.cache"},
      {"d", "d/b.id/kv", {}, "d/b.id.cache"},
      {"d", "d/x/..", {}, "d/b.id.cache"},
      {"c/b.id", "c", {}, "c/b.id/b.id.cache"},
      {"c/b.id/doc", "c", {}, "c/b.id/doc/b.id.cache"},
      // Through links: the cache base, the cache folder, the data folder.
      {"d", "link", {{"link", "d"}}, "d/b.id.cache"},
      {"d", "link", {{"link", "d/b.id/doc"}}, "d/b.id.cache"},
      {"d", "c", {{"c/b.id", "d/b.id"}}, "d/b.id.cache"},
      {"d", "c", {{"d/b.id", "c/b.id"}}, "d/b.id.cache"},
      {"link", "c", {{"link", "c/b.id"}}, "link/b.id.cache"},
      // Even the folder of its own is the data folder: no cache folder.
      {"d", "d", {{"d/b.id.cache", "d/b.id"}}, "!the cache folder "},
  };
  const fs::path top = temp_dir();
  XdgPaths paths("b.id");
  int n = 0;
  for (const Case& c : cases) {
    const fs::path t = top / std::to_string(n++);
    for (const auto& [link, target] : c.links) {
      fs::create_directories(t / target);
      fs::create_directories((t / link).parent_path());
      fs::create_directory_symlink(t / target, t / link);
    }
    fs::create_directories(t / c.data / "b.id");
    Env env((t / "home").string(), (t / c.data).string(), (t / c.cache).string());
    SCOPED_TRACE(std::string(c.data) + " " + c.cache);
    auto data = paths.app_data_dir();
    auto cache = paths.app_cache_dir();
    ASSERT_TRUE(data) << data.error();
    EXPECT_EQ(*data, t / c.data / "b.id");
    const std::string_view want = c.want_cache;
    if (want.front() == '!') {
      ASSERT_FALSE(cache) << *cache;
      EXPECT_TRUE(cache.error().starts_with(want.substr(1))) << cache.error();
      EXPECT_FALSE(paths.webview_cache_dir());
      continue;
    }
    ASSERT_TRUE(cache) << cache.error();
    EXPECT_EQ(*cache, t / want);
    EXPECT_FALSE(inside(*cache, *data) || inside(*data, *cache));
    auto web_data = paths.webview_data_dir();
    auto web_cache = paths.webview_cache_dir();
    ASSERT_TRUE(web_data && web_cache);
    EXPECT_EQ(web_data->string(), data->string() + ".webview");
    EXPECT_EQ(web_cache->string(), cache->string() + ".webview");
    for (const fs::path& w : {*web_data, *web_cache})
      for (const fs::path& mine : {*data, *cache})
        EXPECT_FALSE(inside(w, mine)) << w << " " << mine;
  }
  fs::remove_all(top);
}

// A web view folder that links into the program's folders is refused: the
// web view then keeps nothing on disk rather than filling a root.
TEST(XdgPaths, WebViewFoldersStayOutOfTheRoots) {
  const fs::path t = temp_dir();
  fs::create_directories(t / "d/b.id/doc");
  fs::create_directories(t / "c/b.id");
  fs::create_directory_symlink(t / "d/b.id/doc", t / "d/b.id.webview");
  fs::create_directory_symlink(t / "c/b.id", t / "c/b.id.webview");
  Env env((t / "home").string(), (t / "d").string(), (t / "c").string());
  XdgPaths paths("b.id");
  auto web_data = paths.webview_data_dir();
  auto web_cache = paths.webview_cache_dir();
  ASSERT_FALSE(web_data) << *web_data;
  EXPECT_TRUE(web_data.error().starts_with("the web view's folder ")) << web_data.error();
  ASSERT_FALSE(web_cache) << *web_cache;
  EXPECT_TRUE(web_cache.error().starts_with("the web view's folder ")) << web_cache.error();
  fs::remove_all(t);
}

}  // namespace
}  // namespace velquin::platform
