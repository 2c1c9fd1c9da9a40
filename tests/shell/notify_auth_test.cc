// Notification permission: the answer of the session bus, the command's
// arguments, and the answers without a notification server (a bus of the
// test's own where nobody serves, and no bus at all) through the runner.
#include "shell/notify_auth.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <vector>

#include "shell/routed_app.h"
#include "shell/router.h"
#include "support/private_bus.h"
#include "vault/memory_store.h"

namespace velquin::shell {
namespace {

namespace fs = std::filesystem;
using notify_auth::NotifyPermission;

// from_answer maps the three server answers one to one: a server that answered grants, no server
// denies, and a server that gave no answer in time leaves the permission unknown rather than
// denied.
TEST(NotifyAuth, NamesAndAnswers) {
  EXPECT_EQ(notify_auth::name(NotifyPermission::granted), "granted");
  EXPECT_EQ(notify_auth::name(NotifyPermission::denied), "denied");
  EXPECT_EQ(notify_auth::name(NotifyPermission::unknown), "unknown");
  EXPECT_EQ(notify_auth::from_answer(platform::ServerAnswer::answered), NotifyPermission::granted);
  EXPECT_EQ(notify_auth::from_answer(platform::ServerAnswer::none), NotifyPermission::denied);
  EXPECT_EQ(notify_auth::from_answer(platform::ServerAnswer::no_answer_in_time),
            NotifyPermission::unknown);
}

TEST(NotifyAuth, TapListenerWantsExactlyTapAndPassesItsToken) {
  std::vector<std::string> shown;  // the tokens the window was shown with
  auto listener =
      notify_auth::on_notification_tap([&](const std::string& token) { shown.push_back(token); });
  // Every near miss of the exact id "tap" must be ignored: other case, a trailing space, other
  // action ids and the empty id. None of their tokens may reach the callback.
  for (const char* id : {"tap", "Tap", "tap ", "TAP", "default", "reply", ""})
    listener(platform::NotificationPlugin::ActionEvent{id, std::nullopt, Json::object(),
                                                       std::string("token-of-") + id});
  // An exact "tap" carrying an empty token still reaches the callback, which is why the expected
  // list ends with "".
  listener(platform::NotificationPlugin::ActionEvent{"tap", std::nullopt, Json::object(), ""});
  EXPECT_EQ(shown, (std::vector<std::string>{"token-of-tap", ""}));
}

// notification_icon looks beside the executable's bin folder for
// share/icons/hicolor/scalable/apps/<name>.svg and returns its full path. In every other case it
// returns the bare name it was given.
TEST(NotifyAuth, NotificationIconIsTheInstalledOneWhereItIs) {
  char tmpl[] = "/tmp/velquin-icon-XXXXXX";
  const fs::path root = mkdtemp(tmpl);
  const fs::path icons = "share/icons/hicolor/scalable/apps";
  for (const char* prefix : {"installed", "no-icon", "icon-folder"})
    fs::create_directories(root / prefix / "bin");
  fs::create_directories(root / "installed" / icons);
  std::ofstream(root / "installed" / icons / "app.velquin.test.svg") << "<svg/>";
  // A directory with the icon's file name must not count as the icon, so the icon-folder case
  // falls back to the name.
  fs::create_directories(root / "icon-folder" / icons / "app.velquin.test.svg");
  const struct {
    fs::path exe;
    std::string want;
  } cases[] = {
      {root / "installed/bin/velquin",
       (root / "installed" / icons / "app.velquin.test.svg").string()},
      {root / "no-icon/bin/velquin", "app.velquin.test"},
      {root / "icon-folder/bin/velquin", "app.velquin.test"},
      {root / "installed/velquin", "app.velquin.test"},  // not in a bin folder
      {"installed/bin/velquin", "app.velquin.test"},     // not absolute
      {"", "app.velquin.test"},                          // unknown
  };
  // Streaming c.exe into the failure message names the case that failed.
  for (const auto& c : cases)
    EXPECT_EQ(notify_auth::notification_icon(c.exe, "app.velquin.test"), c.want) << c.exe;
  fs::remove_all(root);
}

class NotifyPermissionCommand : public test::RoutedApp {
 protected:
  // call wraps RoutedApp::call for this one command. A declined route fails the test and becomes
  // an error result, so the caller's own checks still run.
  ipc::CommandResult call(std::variant<Json, pelk::Bytes> payload) {
    auto r = RoutedApp::call("notify_permission", std::move(payload));
    EXPECT_TRUE(r) << "not routed";
    return r ? std::move(*r) : error(std::string("not routed"));
  }
};

// The four cases are a missing key, a string, a null and a bytes payload. Each must fail with the
// decoder's exact message.
TEST_F(NotifyPermissionCommand, AskIsARequiredBoolean) {
  const struct {
    std::variant<Json, pelk::Bytes> payload;
    const char* want;
  } cases[] = {
      {Json::object(),
       "invalid args `ask` for command `notify_permission`: command notify_permission missing "
       "required key ask"},
      {Json::parse(R"({"ask":"true"})"),
       "invalid args `ask` for command `notify_permission`: invalid type: string \"true\", "
       "expected a boolean"},
      {Json::parse(R"({"ask":null})"),
       "invalid args `ask` for command `notify_permission`: invalid type: null, expected a "
       "boolean"},
      {pelk::Bytes{1},
       "invalid args `ask` for command `notify_permission`: command notify_permission expected a "
       "value for key ask but the IPC call used a bytes payload"},
  };
  for (const auto& c : cases) {
    ipc::CommandResult r = call(c.payload);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.want);
  }
}

TEST_F(NotifyPermissionCommand, GrantedWhereTheSessionHasAServer) {
  // The test session's bus starts its notification server on demand.
  for (bool ask : {false, true}) {
    // Both values of ask must answer "granted" when a server exists.
    ipc::CommandResult r = call(Json{{"ask", ask}});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(std::get<Json>(*r), "granted");
  }
}

// The runner's answer on another bus: one line in, one line out.
std::string runner_answer(const fs::path& home, const std::string& bus) {
  // The request is piped as a single line into velquin-invoke with its own bus address and home
  // folders, and stderr is dropped. The expected output is therefore exactly one reply line with
  // the same id.
  const std::string cmd =
      "echo '{\"id\":1,\"cmd\":\"notify_permission\",\"args\":{\"ask\":true}}' | "
      "env DBUS_SESSION_BUS_ADDRESS='" +
      bus + "' HOME='" + home.string() + "' XDG_DATA_HOME='" + (home / "data").string() +
      "' XDG_CACHE_HOME='" + (home / "cache").string() + "' " + VELQUIN_BIN_DIR +
      "/velquin-invoke 2>/dev/null";
  std::string out;
  // If popen fails the answer stays empty, so the caller's equality checks fail instead of the
  // test hanging.
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  return out;
}

TEST_F(NotifyPermissionCommand, DeniedWhereNoServerAnswers) {
  // PrivateBus starts a bus of the test's own on which nothing serves notifications. An empty
  // address means it did not start, so the test stops there.
  test::PrivateBus bus(home_);
  ASSERT_NE(bus.address(), "");
  EXPECT_EQ(runner_answer(home_, bus.address()), "{\"id\":1,\"ok\":\"denied\"}\n");
  // A socket path under the home that does not exist stands for no bus at all, and it must also
  // answer denied.
  EXPECT_EQ(runner_answer(home_, "unix:path=" + (home_ / "no-bus").string()),
            "{\"id\":1,\"ok\":\"denied\"}\n");
}

}  // namespace
}  // namespace velquin::shell
