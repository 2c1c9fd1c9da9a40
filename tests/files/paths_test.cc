// The XDG resolver behind the file roots and the key-value store.
#include "platform/paths.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <string_view>

namespace velquin::platform {
namespace {

// Env sets the three variables for one case and restores them after.
class Env {
 public:
  Env(std::optional<std::string> home, std::optional<std::string> data,
      std::optional<std::string> cache) {
    for (const char* v : kVars)
      saved_.push_back(getenv(v) ? std::optional<std::string>(getenv(v)) : std::nullopt);
    set("HOME", home);
    set("XDG_DATA_HOME", data);
    set("XDG_CACHE_HOME", cache);
  }
  ~Env() {
    for (std::size_t i = 0; i < 3; ++i) set(kVars[i], saved_[i]);
  }

 private:
  static void set(const char* name, const std::optional<std::string>& v) {
    if (v) {
      ::setenv(name, v->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  static constexpr const char* kVars[3] = {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"};
  std::vector<std::optional<std::string>> saved_;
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

}  // namespace
}  // namespace velquin::platform
