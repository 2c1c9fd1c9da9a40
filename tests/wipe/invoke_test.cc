// wipe_all end to end: velquin-invoke in a desktop session of its own with
// a real Secret Service, the keyring then read by another program in the
// same session.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "files/test_app.h"
#include "support/invoke_runner.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;
using test::InvokeRunner;

Json ok(const Json& reply) {
  EXPECT_TRUE(reply.contains("ok")) << reply.dump();
  return reply.contains("ok") ? reply["ok"] : Json("<error>");
}

class InvokeWipe : public ::testing::Test {
 protected:
  void SetUp() override { home_ = test::make_temp_dir("velquin-invoke-wipe-XXXXXX"); }
  void TearDown() override { fs::remove_all(home_); }

  // keyring_accounts: the entries of the app's keychain service.
  Json keyring_accounts() {
    InvokeRunner::Options o;
    o.program = std::string(VELQUIN_BIN_DIR) + "/velquin-keyring-items";
    o.env = {{"VELQUIN_KEYRING_SERVICE", std::string(VELQUIN_BUNDLE_ID) + ".core"}};
    InvokeRunner lister(home_, InvokeRunner::Session::own, o);
    Json line = lister.read();
    lister.finish();
    EXPECT_TRUE(line.contains("accounts")) << line.dump();
    return line.value("accounts", Json::array());
  }
  fs::path data() const { return home_ / ".local/share" / VELQUIN_BUNDLE_ID; }
  fs::path cache() const { return home_ / ".cache" / VELQUIN_BUNDLE_ID; }

  fs::path home_;
};

TEST_F(InvokeWipe, EverythingButTheLogIsGone) {
  {
    InvokeRunner run(home_);
    EXPECT_TRUE(ok(run.call("kv_set", {{"name", "a"}, {"value", "before"}})).is_null());
    ok(run.psc("createAccountKey"));
    ok(run.psc("createDeviceKey"));
    EXPECT_TRUE(
        ok(run.call("fs_write", {{"path", "doc:n.txt"}, {"b64", "bg=="}, {"append", false}}))
            .is_null());
    EXPECT_TRUE(
        ok(run.call("fs_write", {{"path", "cache:c.bin"}, {"b64", "Yw=="}, {"append", false}}))
            .is_null());
    EXPECT_TRUE(ok(run.call("diag_log", {{"line", "before the wipe"}})).is_null());
    EXPECT_EQ(run.finish(), 0);
  }
  test::write_text(data() / "dragout/0123456789abcdef/x.png", "x");
  EXPECT_EQ(keyring_accounts(), Json({"account-seed-v2", "device", "ow-zibhkw-g6"}));

  {
    InvokeRunner run(home_);
    EXPECT_TRUE(ok(run.call("wipe_all", Json::object())).is_null());
    EXPECT_EQ(run.finish(), 0);
  }
  EXPECT_EQ(keyring_accounts(), Json::array());
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(data())) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"diag.log"});
  EXPECT_NE(test::read_text(data() / "diag.log").find(" before the wipe\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(cache()));

  // The store starts over under a new key; nothing from before reads back.
  InvokeRunner run(home_);
  EXPECT_TRUE(ok(run.call("kv_get", {{"name", "a"}})).is_null());
  EXPECT_TRUE(ok(run.call("kv_set", {{"name", "b"}, {"value", "after"}})).is_null());
  EXPECT_EQ(ok(run.call("kv_names", {{"prefix", ""}})), Json({"b"}));
  EXPECT_EQ(ok(run.psc("hasAccountKey")), Json(false));
  EXPECT_EQ(run.finish(), 0);
  EXPECT_EQ(keyring_accounts(), Json({"ow-zibhkw-g6"}));
}

// Bases that name one folder for data and cache, or put one inside the
// other, by name or through a link: the cache root shows none of the data
// folder's files, and the wipe keeps the log and the start-at-login marker.
TEST_F(InvokeWipe, OverlappingBasesKeepTheDataFolderApart) {
  const std::string id = VELQUIN_BUNDLE_ID;
  struct Case {
    std::string data;   // XDG_DATA_HOME, under the case's home
    std::string cache;  // XDG_CACHE_HOME, likewise
    std::string link;   // when set, a link to the data base made first
  } cases[] = {
      {".local/share", ".local/share", ""},
      {".local/share", ".local/share/" + id, ""},
      {".local/share", ".local/share/" + id + "/doc", ""},
      {".cache/" + id, ".cache", ""},
      {".local/share", "link", "link"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.data + " " + c.cache);
    const fs::path home = home_ / std::to_string(n++);
    const fs::path data = home / c.data / id;
    test::write_text(data / "autostart-default-v1", "");
    if (!c.link.empty()) fs::create_directory_symlink(home / c.data, home / c.link);
    InvokeRunner::Options o;
    o.env = {{"XDG_DATA_HOME", (home / c.data).string()},
             {"XDG_CACHE_HOME", (home / c.cache).string()}};
    InvokeRunner run(home, InvokeRunner::Session::own, o);
    EXPECT_TRUE(ok(run.call("kv_set", {{"name", "a"}, {"value", "v"}})).is_null());
    EXPECT_TRUE(ok(run.call("diag_log", {{"line", "kept"}})).is_null());
    for (const char* path : {"doc:n.txt", "cache:c.bin"})
      EXPECT_TRUE(
          ok(run.call("fs_write", {{"path", path}, {"b64", "bg=="}, {"append", false}})).is_null());
    std::vector<std::string> listed;
    for (const Json& e : ok(run.call("fs_list", {{"root", "cache"}})))
      listed.push_back(e.value("path", ""));
    EXPECT_EQ(listed, std::vector<std::string>{"cache:c.bin"});
    EXPECT_TRUE(ok(run.call("wipe_all", Json::object())).is_null());
    EXPECT_EQ(run.finish(), 0);
    std::set<std::string> left;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data, ec)) left.insert(e.path().filename());
    EXPECT_EQ(left, (std::set<std::string>{"autostart-default-v1", "diag.log"}));
    EXPECT_NE(test::read_text(data / "diag.log").find(" kept\n"), std::string::npos);
  }
}

}  // namespace
}  // namespace velquin
