// wipe_all end to end: velquin-invoke in a desktop session of its own with
// a real Secret Service, the keyring then read by another program in the
// same session.
#include <gtest/gtest.h>

#include <filesystem>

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

}  // namespace
}  // namespace velquin
