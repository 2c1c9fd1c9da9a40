// What the notification plugin hands to a notification server and what it
// makes of the server's signals, against a server of the test's own on a
// bus of the test's own (the process's session bus here): the buttons'
// keys and the actions reported, the program's name, desktop entry and
// icon, the click's activation token, the texts as they arrive (NULs,
// lengths, markup), and a message the bus refuses, which costs neither
// the shared connection nor the process.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "platform/notification_calls.h"
#include "platform/notification_plugin.h"
#include "platform/notifications.h"
#include "platform/session_bus.h"
#include "shell/headless_app.h"
#include "shell/notify_auth.h"
#include "support/notification_server.h"
#include "support/private_bus.h"

namespace velquin::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;
using Event = NotificationPlugin::ActionEvent;

// The bus refuses messages over this size. The largest notification of
// "<" (escaped to four bytes each) fits; one of quotation marks (six
// bytes each) does not.
constexpr std::size_t kBusLimit = kNoticeBodyBytes * 5;

constexpr const char* kEntry = "app.velquin.test";
constexpr const char* kIcon = "/opt/velquin/share/icons/hicolor/scalable/apps/app.velquin.test.svg";

const std::vector<std::string> kPlain = {"body", "actions"};
const std::vector<std::string> kMarkup = {"body", "body-markup", "actions"};

// The process's session bus: one of the test's own, set before anything
// connects to a bus.
class SessionBus : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/velquin-notify-bus-XXXXXX";
    dir_ = mkdtemp(tmpl);
    bus_ = std::make_unique<test::PrivateBus>(dir_, kBusLimit);
    ASSERT_NE(bus_->address(), "");
    setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
  }
  void TearDown() override {
    bus_.reset();
    fs::remove_all(dir_);
  }
  static std::string address() { return getenv("DBUS_SESSION_BUS_ADDRESS"); }

 private:
  fs::path dir_;
  std::unique_ptr<test::PrivateBus> bus_;
};
[[maybe_unused]] const auto* const kSessionBus =
    ::testing::AddGlobalTestEnvironment(new SessionBus);

class Delivery : public ::testing::Test {
 protected:
  void SetUp() override { start(kPlain); }
  void TearDown() override {
    plugin_.reset();
    server_.reset();
  }

  // start: a server with those capabilities and a plugin that has not
  // asked any server yet.
  void start(const std::vector<std::string>& capabilities) {
    plugin_.reset();
    server_.reset();
    server_ = std::make_unique<test::NotificationServer>(SessionBus::address(), capabilities);
    ASSERT_TRUE(server_->owned());
    plugin_ = std::make_shared<NotificationPlugin>("Velquin", kEntry, kIcon);
    plugin_->add_action_listener([this](const Event& e) { events_.add(e); });
    shown_ = 0;
  }

  Json ok(const std::string& cmd, Json args, std::shared_ptr<ipc::Channel> channel = nullptr) {
    return test::reply(test::call(*plugin_, app_, cmd, std::move(args), std::move(channel)));
  }
  // show: one notification, as the server received it.
  test::NotificationServer::Received show(Json options) {
    EXPECT_EQ(ok("notify", {{"options", std::move(options)}}), nullptr);
    auto r = server_->wait_received(++shown_);
    EXPECT_TRUE(r) << "the server got nothing";
    return r.value_or(test::NotificationServer::Received{});
  }

  shell::HeadlessApp app_;
  std::unique_ptr<test::NotificationServer> server_;
  std::shared_ptr<NotificationPlugin> plugin_;
  test::Log<Event> events_;
  std::size_t shown_ = 0;
};

TEST_F(Delivery, ButtonsAreReportedByTitleAndOnlyTheBodyIsATap) {
  // The window comes forward for exactly the clicks reported as "tap";
  // each click carries its own token, which tells which one did.
  test::Log<std::string> window_shown;
  plugin_->add_action_listener(shell::notify_auth::on_notification_tap(
      [&](const std::string& token) { window_shown.add(token); }));
  auto page = std::make_shared<test::RecordingChannel>();
  ASSERT_EQ(ok("register_listener", {{"event", "actionPerformed"}, {"handler", "c"}}, page), 1);
  // Ids that look like the body's action, and a title that reads as one.
  ASSERT_EQ(ok("register_action_types", Json::parse(R"({"types":[{"id":"message","actions":[
                  {"id":"tap","title":"Later"},{"id":"default","title":"Mute"},
                  {"id":"open","title":"tap"}]}]})")),
            nullptr);

  const struct {
    const char* button;  // the button clicked; nullptr: the body
    const char* reported;
  } cases[] = {{nullptr, "tap"}, {"Later", "Later"}, {"Mute", "Mute"}, {"tap", "tap"}};
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.button ? c.button : "the body");
    const auto got = show({{"id", ++n}, {"title", "new message"}, {"actionTypeId", "message"}});
    // The body's key first, then the buttons under keys of the plugin's
    // own, never the page's ids.
    ASSERT_EQ(got.actions.size(), 8u);
    EXPECT_EQ(got.actions[0], "default");
    EXPECT_EQ(got.actions[1], "");
    EXPECT_EQ((std::vector<std::string>{got.actions[3], got.actions[5], got.actions[7]}),
              (std::vector<std::string>{"Later", "Mute", "tap"}));
    for (std::size_t k : {2u, 4u, 6u})
      for (const char* page_id : {"tap", "default", "open"}) EXPECT_NE(got.actions[k], page_id);

    const auto key = c.button ? got.key_of(c.button) : std::optional<std::string>("default");
    ASSERT_TRUE(key);
    ASSERT_TRUE(server_->click(got.id, *key, "click-" + std::to_string(n)));
    const auto e = events_.wait(n);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->action_id, c.reported);
    EXPECT_EQ(e->notification["id"], n);
    const auto message = page->messages.wait(n);
    ASSERT_TRUE(message);
    EXPECT_EQ((*message)["actionId"], c.reported);
  }

  // Keys the plugin never gave are nobody's click: the next event is the
  // body click that follows them.
  const auto got = show({{"id", 99}, {"title", "t"}, {"actionTypeId", "message"}});
  for (const char* key : {"open", "tap", "button-3", "button-99", "button-01", ""})
    ASSERT_TRUE(server_->click(got.id, key));
  ASSERT_TRUE(server_->click(got.id, "default", "click-99"));
  const auto e = events_.wait(n + 1);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->action_id, "tap");
  EXPECT_EQ(e->notification["id"], 99);

  EXPECT_EQ(window_shown.wait(1), "click-1");  // the body
  EXPECT_EQ(window_shown.wait(2), "click-4");  // the button titled "tap"
  EXPECT_EQ(window_shown.wait(3), "click-99");
}

TEST_F(Delivery, NotificationsNameTheProgram) {
  auto got = show({{"title", "t"}});
  EXPECT_EQ(got.app_name, "Velquin");
  EXPECT_EQ(got.icon, kIcon);
  EXPECT_EQ(got.hints["desktop-entry"], kEntry);
  EXPECT_EQ(got.hints["urgency"], "0x01");

  // A program that has neither leaves both out.
  plugin_ = std::make_shared<NotificationPlugin>("Velquin");
  got = show({{"title", "t"}});
  EXPECT_EQ(got.icon, "");
  EXPECT_FALSE(got.hints.contains("desktop-entry"));
}

TEST_F(Delivery, AClickCarriesTheServersActivationToken) {
  const auto a = show({{"id", 1}, {"title", "a"}});
  ASSERT_TRUE(server_->click(a.id, "default", "token-a"));
  auto e = events_.wait(1);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->activation_token, "token-a");

  // A token goes with its own notification's click only, and once.
  const auto b = show({{"id", 2}, {"title", "b"}});
  const auto c = show({{"id", 3}, {"title", "c"}});
  ASSERT_TRUE(server_->click(c.id, "", "token-c"));  // a key that is nobody's click
  ASSERT_TRUE(server_->click(b.id, "default"));
  e = events_.wait(2);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->notification["id"], 2);
  EXPECT_EQ(e->activation_token, "");

  // The window is shown with the click's token.
  test::Log<std::string> window_shown;
  plugin_->add_action_listener(shell::notify_auth::on_notification_tap(
      [&](const std::string& token) { window_shown.add(token); }));
  const auto d = show({{"id", 4}, {"title", "d"}});
  ASSERT_TRUE(server_->click(d.id, "default", "token-d"));
  EXPECT_EQ(window_shown.wait(1), "token-d");
}

TEST_F(Delivery, TextsArriveWithoutNulsAndWithinBounds) {
  const std::string ellipsis = "\u2026";
  auto repeat = [](std::string_view s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
  };
  // Cut texts keep what fits with the ellipsis in the bound.
  const std::size_t kept_title = kNoticeTitleBytes - ellipsis.size();
  const std::size_t kept_body = kNoticeBodyBytes - ellipsis.size();
  const struct {
    const char* name;
    bool markup;  // the server reads markup in bodies
    std::string title, body;
    std::string want_title, want_body;
  } cases[] = {
      {"nul", false, "T\0hidden"s, "B\0hidden <b>"s, "T\uFFFDhidden", "B\uFFFDhidden <b>"},
      {"long title", false, std::string(5000, 't'), "", std::string(kept_title, 't') + ellipsis,
       ""},
      {"huge body", false, "huge", std::string(134'300'000, 'H'), "huge",
       std::string(kept_body, 'H') + ellipsis},
      {"nul with markup", true, "T\0<i>"s, "B\0<b>"s, "T\uFFFD<i>", "B\uFFFD&lt;b&gt;"},
      // Cut before escaping: the escaped text stays four times the bound.
      {"markup that grows", true, "t", std::string(34'000'000, '<'), "t",
       repeat("&lt;", kept_body) + ellipsis},
  };
  bool markup = false;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.markup != markup) {
      markup = c.markup;
      start(markup ? kMarkup : kPlain);
    }
    const auto got = show({{"title", c.title}, {"body", c.body}});
    EXPECT_EQ(got.title, c.want_title);
    EXPECT_EQ(got.body.size(), c.want_body.size());
    EXPECT_TRUE(got.body == c.want_body);
  }
  // The plugin still shows the next one.
  EXPECT_EQ(show({{"title", "after"}}).title, "after");

  // Button titles: NULs replaced, cut, and no more buttons than a server shows.
  Json actions = Json::array();
  for (std::size_t i = 0; i < kNoticeButtons + 4; ++i)
    actions.push_back({{"id", std::to_string(i)}, {"title", "b" + std::to_string(i)}});
  actions[0]["title"] = "a\0b"s;
  actions[1]["title"] = std::string(1000, 'x');
  ASSERT_EQ(ok("register_action_types", {{"types", {{{"id", "many"}, {"actions", actions}}}}}),
            nullptr);
  const auto got = show({{"title", "t"}, {"actionTypeId", "many"}});
  ASSERT_EQ(got.actions.size(), 2 + 2 * kNoticeButtons);
  EXPECT_EQ(got.actions[3], "a\uFFFDb");
  EXPECT_EQ(got.actions[5], desktop_text(std::string(1000, 'x'), kNoticeButtonBytes));
  EXPECT_EQ(got.actions.back(), "b" + std::to_string(kNoticeButtons - 1));
}

TEST_F(Delivery, ARefusedNotificationCostsOnlyItself) {
  start(kMarkup);
  // The connection that the rest of the program shares (tray, keyring).
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  ASSERT_NE(shared, nullptr);
  // Quotation marks escape to six bytes each: over the bus's limit.
  const Json refused =
      ok("notify", {{"options", {{"title", "t"}, {"body", std::string(kNoticeBodyBytes, '"')}}}});
  EXPECT_TRUE(refused.is_string() && refused.get<std::string>().starts_with("error: ")) << refused;

  EXPECT_FALSE(g_dbus_connection_is_closed(shared));
  GVariant* id = g_dbus_connection_call_sync(
      shared, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
      nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  EXPECT_NE(id, nullptr) << "the shared connection no longer answers";
  if (id != nullptr) g_variant_unref(id);
  g_object_unref(shared);

  // The next one connects again, and its click still comes back.
  const auto got = show({{"id", 5}, {"title", "after"}});
  EXPECT_EQ(got.title, "after");
  ASSERT_TRUE(server_->click(got.id, "default", "token"));
  const auto e = events_.wait(1);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->notification["id"], 5);
}

// The shared connection, dropped by the bus, leaves the process running;
// calls on it fail, and notifications go on over their own connection.
void lose_the_shared_connection() {
  keep_running_without_session_bus();
  GDBusConnection* shared = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (shared == nullptr) std::_Exit(2);
  bool closed = false;
  g_signal_connect(shared, "closed",
                   G_CALLBACK(+[](GDBusConnection*, gboolean, GError*, gpointer p) {
                     *static_cast<bool*>(p) = true;
                   }),
                   &closed);
  const std::string big(kBusLimit + 1, 'x');
  GVariant* v = g_dbus_connection_call_sync(shared, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetNameOwner",
                                            g_variant_new("(s)", big.c_str()), nullptr,
                                            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (v != nullptr) std::_Exit(3);  // the bus took it
  // The loss is reported, and was acted on, in the main context.
  bool gave_up = false;
  g_timeout_add_seconds(
      60,
      +[](gpointer p) -> gboolean {
        *static_cast<bool*>(p) = true;
        return G_SOURCE_REMOVE;
      },
      &gave_up);
  while (!closed && !gave_up) g_main_context_iteration(nullptr, TRUE);
  if (!closed) std::_Exit(4);
  if (probe_notification_server(std::chrono::seconds(5)) != ServerAnswer::none) std::_Exit(5);

  test::NotificationServer server(SessionBus::address(), kPlain);
  auto service = NotificationService::create({});
  if (!service) std::_Exit(6);
  Notice n;
  n.title = "still here";
  if (!(*service)->notify(n) || !server.wait_received(1)) std::_Exit(7);
  std::fflush(nullptr);
  std::_Exit(0);
}

TEST(SharedSessionBus, ItsLossDoesNotEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(lose_the_shared_connection(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace velquin::platform
