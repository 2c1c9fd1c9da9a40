// The notification plugin against the session's real notification server
// (dunst): showing, the action of a click on the body, taking shown ones
// down, the page's listeners, the permission answers and the argument
// errors.
#include "platform/notification_plugin.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "platform/notification_calls.h"
#include "shell/headless_app.h"
#include "support/dunst.h"

namespace velquin::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The server draws on X, so tests skip without a display. Each test points XDG data and cache at
// its own temporary folder, and closes every dunst notification before and after, so counts start
// from zero. The plugin has no desktop entry or icon.
class NotificationPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display for the server";
    char tmpl[] = "/tmp/velquin-notification-XXXXXX";
    home_ = mkdtemp(tmpl);
    setenv("XDG_DATA_HOME", (home_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home_ / "cache").c_str(), 1);
    app_ = std::make_unique<shell::HeadlessApp>();
    plugin_ = std::make_shared<NotificationPlugin>("Velquin");
    test::dunst_close_all();
  }
  void TearDown() override {
    test::dunst_close_all();
    // The plugin goes before the app whose address its invocations carried.
    plugin_.reset();
    app_.reset();
    // home_ is still empty when SetUp skipped before creating it, so nothing is removed then.
    if (!home_.empty()) fs::remove_all(home_);
  }

  std::optional<ipc::CommandResult> call(const std::string& cmd, Json args,
                                         std::shared_ptr<ipc::Channel> channel = nullptr) {
    return test::call(*plugin_, *app_, cmd, std::move(args), std::move(channel));
  }
  Json ok(const std::string& cmd, Json args) { return test::reply(call(cmd, std::move(args))); }

  // The server closes and replaces notifications asynchronously, so this polls get_active every
  // 100 ms for up to 30 s and returns false when time runs out.
  bool active_count_is(std::size_t n) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (ok("get_active", Json::object()).size() != n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(100ms);
    }
    return true;
  }

  fs::path home_;
  std::unique_ptr<shell::HeadlessApp> app_;
  std::shared_ptr<NotificationPlugin> plugin_;
};

TEST_F(NotificationPluginTest, ClickOnTheBodyIsATap) {
  std::promise<NotificationPlugin::ActionEvent> tapped;
  auto got = tapped.get_future();
  std::once_flag once;
  plugin_->add_action_listener([&](const NotificationPlugin::ActionEvent& e) {
    // call_once keeps a second event from setting the promise twice, which would throw.
    std::call_once(once, [&] { tapped.set_value(e); });
  });
  auto actions = std::make_shared<test::RecordingChannel>();
  auto closes = std::make_shared<test::RecordingChannel>();
  // value() throws if the command is unknown; the result converts to true only when the command
  // succeeded.
  ASSERT_TRUE(call("register_listener", {{"event", "actionPerformed"}, {"handler", "c1"}}, actions)
                  .value());
  ASSERT_TRUE(call("register_listener", {{"event", "closed"}, {"handler", "c2"}}, closes).value());

  const Json options = {{"id", 7},
                        {"title", "Velquin"},
                        {"body", "새 글 <b>&</b>"},
                        {"requireInteraction", true},
                        {"extra", {{"room", "r1"}}}};
  EXPECT_EQ(ok("notify", {{"options", options}}), nullptr);
  ASSERT_TRUE(test::wait_dunst_displayed(1, 30s));
  // get_active answers only id, title and body. The body comes back exactly as given, with its
  // tags and ampersand neither escaped nor removed.
  EXPECT_EQ(ok("get_active", Json::object()),
            Json::parse(R"([{"id":7,"title":"Velquin","body":"새 글 <b>&</b>"}])"));

  // Runs the default action of the first displayed notification, standing for a click on its body.
  ASSERT_TRUE(test::dunst_default_action(0));
  ASSERT_EQ(got.wait_for(30s), std::future_status::ready);
  const NotificationPlugin::ActionEvent e = got.get();
  EXPECT_EQ(e.action_id, "tap");
  // The event carries the options unchanged, extra included.
  EXPECT_EQ(e.notification, options);
  auto page = actions->messages.wait(1);
  ASSERT_TRUE(page);
  EXPECT_EQ((*page)["actionId"], "tap");
  EXPECT_EQ((*page)["inputValue"], nullptr);
  EXPECT_EQ((*page)["notification"]["extra"]["room"], "r1");
  // The server takes it down after the action, and says so.
  auto closed = closes->messages.wait(1);
  ASSERT_TRUE(closed);
  EXPECT_EQ((*closed)["id"], 7);
  EXPECT_TRUE(active_count_is(0));
}

TEST_F(NotificationPluginTest, ShownOnesCanBeTakenDown) {
  // Without an id in the options, show answers an integer id, which cancel then uses.
  const Json first = ok("show", {{"options", {{"title", "one"}, {"requireInteraction", true}}}});
  ASSERT_TRUE(first.is_number_integer()) << first;
  EXPECT_EQ(ok("batch", {{"notifications",
                          {{{"id", 2}, {"title", "two"}, {"requireInteraction", true}},
                           {{"id", 3}, {"title", "three"}, {"requireInteraction", true}}}}}),
            nullptr);
  ASSERT_TRUE(active_count_is(3));
  ASSERT_TRUE(test::wait_dunst_displayed(3, 30s));
  // The same id again replaces the one shown.
  EXPECT_EQ(ok("notify", {{"options", {{"id", 2}, {"title", "two again"}}}}), nullptr);
  // The count stays 3 because id 2 was replaced, not added.
  EXPECT_TRUE(active_count_is(3));

  // cancel takes bare ids, while remove_active takes objects with an id. With no list,
  // remove_active takes down all that are shown.
  EXPECT_EQ(ok("cancel", {{"notifications", {first}}}), nullptr);
  EXPECT_TRUE(active_count_is(2));
  EXPECT_EQ(ok("remove_active", {{"notifications", {{{"id", 2}}}}}), nullptr);
  EXPECT_TRUE(active_count_is(1));
  EXPECT_EQ(ok("remove_active", Json::object()), nullptr);
  EXPECT_TRUE(active_count_is(0));
  EXPECT_EQ(ok("get_pending", Json::object()), Json::array());
}

TEST_F(NotificationPluginTest, PermissionFollowsTheServer) {
  EXPECT_EQ(ok("is_permission_granted", Json::object()), true);
  EXPECT_EQ(ok("request_permission", Json::object()), "granted");
  EXPECT_EQ(ok("permission_state", Json::object()), "granted");
  EXPECT_EQ(ok("check_permissions", Json::object()), Json::parse(R"({"display":"granted"})"));
  // With dunst running every answer is granted; permission_word turns no server into denied and a
  // server that does not answer in time into default.
  EXPECT_EQ(permission_word(ServerAnswer::none), "denied");
  EXPECT_EQ(permission_word(ServerAnswer::no_answer_in_time), "default");
}

TEST_F(NotificationPluginTest, ArgumentErrorsAndMissingFeatures) {
  const struct {
    const char* cmd;
    const char* args;
    const char* want;
  } cases[] = {
      {"notify", "{}",
       "invalid args `options` for command `plugin:notification|notify`: command "
       "plugin:notification|notify missing required key options"},
      {"notify", R"({"options":5})",
       "invalid args `options` for command `plugin:notification|notify`: invalid type: integer "
       "`5`, expected struct "
       "Options"},
      {"notify", R"({"options":{}})",
       "invalid args `options` for command `plugin:notification|notify`: missing field `title`"},
      {"show", R"({"options":{"title":1}})",
       "invalid args `options` for command `plugin:notification|show`: invalid type: integer `1`, "
       "expected a string"},
      {"notify", R"({"options":{"title":"t","silent":"yes"}})",
       "invalid args `options` for command `plugin:notification|notify`: invalid type: string "
       "\"yes\", expected a "
       "boolean"},
      {"notify", R"({"options":{"title":"t","id":1.5}})",
       "invalid args `options` for command `plugin:notification|notify`: invalid type: floating "
       "point `1.5`, "
       "expected i64"},
      {"cancel", "{}",
       "invalid args `notifications` for command `plugin:notification|cancel`: command "
       "plugin:notification|cancel missing required key "
       "notifications"},
      {"remove_active", R"({"notifications":["x"]})",
       "invalid args `notifications` for command `plugin:notification|remove_active`: invalid "
       "type: string \"x\", "
       "expected an id"},
      {"register_listener", R"({"event":"closed"})",
       "invalid args `handler` for command `plugin:notification|register_listener`: command "
       "plugin:notification|register_listener missing required key handler"},
      {"list_channels", "{}",
       "notification.list_channels: this platform has no notification channels"},
      {"create_channel", R"({"id":"x"})",
       "notification.create_channel: this platform has no notification channels"},
      {"delete_channel", R"({"id":"x"})",
       "notification.delete_channel: this platform has no notification channels"},
  };
  // Each error names the argument and the full command, followed by the decoder's message. The
  // channel commands fail with one fixed text on this platform.
  for (const auto& c : cases) {
    auto r = call(c.cmd, Json::parse(c.args));
    ASSERT_TRUE(r) << c.cmd;
    // The outer optional is set when the command exists; the inner result is false when the
    // command failed.
    ASSERT_FALSE(*r) << c.cmd << " " << c.args;
    EXPECT_EQ(r->error(), c.want);
  }
  // For an unknown command handle returns false, so call answers nothing instead of an error.
  EXPECT_FALSE(call("frobnicate", Json::object()));
}

}  // namespace
}  // namespace velquin::platform
