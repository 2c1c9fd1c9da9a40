// The desktop presence as a user meets it, in a real window on the
// session's X display: the tray icon read and clicked the way a panel does
// (a StatusNotifierWatcher of the test's own, the menu over dbusmenu),
// notifications shown by dunst and clicked through its control interface,
// the window closed the way a window manager asks, a second launch, start
// at login through the autostart folder. A picture of the badged icon is
// kept in <build>/e2e/.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "support/desktop.h"
#include "support/dunst.h"
#include "support/tray_watcher.h"
#include "support/window_fixture.h"
#include "support/x11_window.h"
#include "wipe/wipe.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TrayWatcher;
using App = test::VelquinProcess;

constexpr const char* kTitle = "^Velquin$";

// eventually: pred holds within limit (checked every 100 ms).
bool eventually(const std::function<bool()>& pred, std::chrono::seconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class Desktop : public test::WindowFixture {
 protected:
  Desktop() : WindowFixture("velquin-desktop-XXXXXX") {}

  void SetUp() override {
    WindowFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // The session's runtime folder, private as a session makes it.
    fs::create_directory(home_ / "run");
    fs::permissions(home_ / "run", fs::perms::owner_all);
    watcher_ = std::make_unique<TrayWatcher>();
    ASSERT_TRUE(watcher_->owned()) << "another StatusNotifierWatcher owns the name";
  }
  void TearDown() override {
    test::dunst_close_all();
    watcher_.reset();
    WindowFixture::TearDown();
  }

  App::Env env() const {
    return {{"XDG_CONFIG_HOME", (home_ / "config").string()},
            {"XDG_RUNTIME_DIR", (home_ / "run").string()},
            {"LANGUAGE", "en_GB:ko"}};
  }
  std::unique_ptr<App> start(std::vector<std::string> args = {}) {
    watcher_->forget_items();
    return std::make_unique<App>(home_, std::move(args), env());
  }

  static bool visible(App& app) { return !test::visible_windows(app.pid(), kTitle).empty(); }

  // close_main asks the shown window to close, as a window manager does.
  static void close_main(App& app) {
    const std::string wid = test::wait_for_window(app.pid(), kTitle);
    ASSERT_NE(wid, "") << "no window to close";
    ASSERT_TRUE(test::request_close(wid));
    ASSERT_TRUE(eventually([&] { return !visible(app); })) << "the window stayed after closing";
    EXPECT_EQ(app.wait_exit(0s), std::nullopt) << "closing the window ended the program";
  }

  // The menu's entries as text: separators as "---".
  std::vector<std::string> menu(const TrayWatcher::Item& item) {
    std::vector<std::string> out;
    for (const auto& e : watcher_->menu(item))
      out.push_back(e.type == "separator" ? "---" : test::label_of(e.label));
    return out;
  }

  void click(const TrayWatcher::Item& item, const std::string& label) {
    for (const auto& e : watcher_->menu(item))
      if (test::label_of(e.label) == label) return watcher_->click(item, e.id);
    ADD_FAILURE() << "no menu entry " << label;
  }

  TrayWatcher::Item tray_of(App& app) {
    auto item = watcher_->wait_for_item(90s);
    EXPECT_TRUE(item) << app.output();
    return item.value_or(TrayWatcher::Item{});
  }

  std::unique_ptr<TrayWatcher> watcher_;
};

TEST_F(Desktop, WindowComesBackFromTrayAndSecondLaunch) {
  auto app = start();
  ASSERT_NE(app->wait_for("VELQUIN-PAGE-READY", 90s), "") << app->output();
  const TrayWatcher::Item item = tray_of(*app);
  EXPECT_EQ(watcher_->item_text(item, "Id"), "velquin");
  EXPECT_EQ(watcher_->item_text(item, "Title"), "Velquin");
  EXPECT_EQ(menu(item), (std::vector<std::string>{"Open Velquin", "Quit Velquin"}));
  ASSERT_TRUE(eventually([&] { return visible(*app); })) << "not shown at start";

  close_main(*app);
  click(item, "Open Velquin");
  EXPECT_TRUE(eventually([&] { return visible(*app); })) << "\"open\" did not show it";

  close_main(*app);
  watcher_->secondary_activate(item);
  EXPECT_TRUE(eventually([&] { return visible(*app); })) << "the icon's activation did not";

  // A second launch hands over to the running program and ends. The token
  // that its launcher gave it becomes the startup id of the window that
  // comes forward, which reports that launch complete to the desktop.
  const struct {
    const char* variable;
    const char* token;
  } launches[] = {{"XDG_ACTIVATION_TOKEN", "velquin-test-activation-1"},
                  {"DESKTOP_STARTUP_ID", "velquin-test-startup-2"}};
  for (const auto& l : launches) {
    SCOPED_TRACE(l.variable);
    close_main(*app);
    test::StartupMessages startup;
    ASSERT_TRUE(startup.listening());
    App::Env launch_env = env();
    launch_env.emplace_back(l.variable, l.token);
    {
      App second(home_, {}, launch_env);
      EXPECT_EQ(second.wait_exit(90s), 0) << second.output();
    }
    EXPECT_TRUE(eventually([&] { return visible(*app); })) << "a second launch did not show it";
    EXPECT_TRUE(startup.wait_for("remove: ID=\"" + std::string(l.token) + "\"", 30s))
        << testing::PrintToString(startup.messages());
  }

  click(item, "Quit Velquin");
  EXPECT_EQ(app->wait_exit(30s), 0) << app->output();
}

TEST_F(Desktop, HiddenStartWaitsInTheTray) {
  auto app = start({"--hidden"});
  ASSERT_NE(app->wait_for("VELQUIN-PAGE-READY", 90s), "") << app->output();
  const TrayWatcher::Item item = tray_of(*app);
  EXPECT_FALSE(visible(*app));
  // A hidden second launch (start at login while running) leaves it hidden.
  {
    App second(home_, {"--hidden"}, env());
    EXPECT_EQ(second.wait_exit(90s), 0) << second.output();
  }
  EXPECT_NE(watcher_->item_text(item, "Id"), "");  // a round trip through its main loop
  EXPECT_FALSE(visible(*app));
  watcher_->secondary_activate(item);
  EXPECT_TRUE(eventually([&] { return visible(*app); }));
}

TEST_F(Desktop, PageDrivesRoomsBadgeNotificationsAndStartAtLogin) {
  auto app = start();
  ASSERT_NE(app->wait_for("VELQUIN-PAGE-READY", 90s), "") << app->output();
  const TrayWatcher::Item item = tray_of(*app);
  const std::string wid = test::wait_for_window(app->pid(), kTitle);
  ASSERT_NE(wid, "");

  // The page's self-test sets seven rooms and 42 unread.
  auto run_selftest = [&] {
    test::run_cmd("xdotool mousemove --window " + wid + " 200 33 click 1");
  };
  run_selftest();
  const std::string line = app->wait_for("VELQUIN-SELFTEST ", 120s);
  ASSERT_NE(line, "") << app->output();
  const Json results = Json::parse(line.substr(line.find("VELQUIN-SELFTEST ") + 17));
  for (const Json& r : results) {
    const std::string name = r["name"];
    if (name.starts_with("tray:") || name.starts_with("notification:") ||
        name.starts_with("autostart:")) {
      EXPECT_EQ(r["state"], "ok") << name << ": " << r["detail"];
    }
  }

  // Five rooms shown, the badge counts the unread.
  const std::vector<std::string> rooms = {"알림 시험", "자동 시작 켜기", "자동 시작 끄기",
                                          "방 목록 비우기", "이름 시험"};
  std::vector<std::string> want = rooms;
  want.insert(want.end(), {"---", "Open Velquin", "Quit Velquin"});
  EXPECT_TRUE(eventually([&] { return menu(item) == want; })) << testing::PrintToString(menu(item));
  EXPECT_TRUE(eventually([&] { return watcher_->item_text(item, "XAyatanaLabel") == "42"; }));
  // The icon is named by the path of its picture, in a private folder of
  // the session's runtime folder: out of the page's files, which lie in the
  // data and cache folders.
  const fs::path picture = watcher_->item_text(item, "IconName");
  const fs::path pictures = home_ / "run" / VELQUIN_BUNDLE_ID;
  EXPECT_EQ(picture, pictures / "velquin-tray-badge-42.png");
  ASSERT_TRUE(fs::exists(picture)) << picture;
  EXPECT_EQ(fs::status(pictures).permissions(), fs::perms::owner_all);
  const fs::path shots = fs::path(VELQUIN_BIN_DIR).parent_path() / "e2e";
  fs::create_directories(shots);
  fs::copy_file(picture, shots / "velquin-tray-badge.png", fs::copy_options::overwrite_existing);
  // Square, as a panel's slot is, with the badge's red in it.
  EXPECT_EQ(test::run_cmd("identify -format %wx%h '" + picture.string() + "'"), "64x64");
  EXPECT_NE(test::run_cmd("convert '" + picture.string() + "' -format %c histogram:info:-")
                .find("#FF3B30FF"),
            std::string::npos);

  // The icon's activation still opens once the menu has been replaced.
  close_main(*app);
  watcher_->secondary_activate(item);
  EXPECT_TRUE(eventually([&] { return visible(*app); })) << "the icon's activation did not";

  // A notification, then a click on its body while the window is hidden.
  click(item, "알림 시험");
  ASSERT_NE(app->wait_for("VELQUIN-TRAY notification shown", 30s), "") << app->output();
  ASSERT_TRUE(test::wait_dunst_displayed(1, 30s)) << "dunst shows nothing";
  close_main(*app);
  ASSERT_TRUE(test::dunst_default_action(0));
  EXPECT_TRUE(eventually([&] { return visible(*app); })) << "a notification click did not show it";
  EXPECT_NE(app->wait_for("VELQUIN-TRAY notification clicked", 30s), "") << app->output();

  // Start at login: an entry in the autostart folder naming this program.
  const fs::path entry = home_ / "config" / "autostart" / "Velquin.desktop";
  click(item, "자동 시작 켜기");
  ASSERT_NE(app->wait_for("VELQUIN-TRAY done selftest:autostart-on", 30s), "") << app->output();
  ASSERT_TRUE(fs::exists(entry));
  const std::string exe = fs::canonical(fs::path(VELQUIN_BIN_DIR) / "velquin").string();
  EXPECT_NE(read_text(entry).find("\nExec=\"" + exe + "\" --hidden\n"), std::string::npos)
      << read_text(entry);
  click(item, "자동 시작 끄기");
  ASSERT_NE(app->wait_for("VELQUIN-TRAY done selftest:autostart-off", 30s), "") << app->output();
  EXPECT_FALSE(fs::exists(entry));

  // Rooms no menu needs. The panel reads each label with its NUL replaced
  // and the long ones cut; a label of 65 MiB, more than the menu's D-Bus
  // messages may carry, leaves the program running. The badge counts the
  // rooms kept, also the one beyond the five shown.
  click(item, "이름 시험");
  ASSERT_NE(app->wait_for("VELQUIN-TRAY done selftest:labels", 60s), "") << app->output();
  std::string syllables;
  for (int i = 0; i < 84; ++i) syllables += "가";
  const std::vector<std::string> cut = {
      "방 목록 비우기", "T\uFFFDhidden", syllables + "…", std::string(253, 'x') + "…",
      "다섯째 방",      "---",           "Open Velquin",  "Quit Velquin"};
  EXPECT_TRUE(eventually([&] { return menu(item) == cut; })) << testing::PrintToString(menu(item));
  EXPECT_TRUE(eventually([&] { return watcher_->item_text(item, "XAyatanaLabel") == "6"; }));
  // A room: the window comes forward and the page hears which, the NUL in
  // its id kept.
  close_main(*app);
  click(item, "T\uFFFDhidden");
  EXPECT_TRUE(eventually([&] { return visible(*app); }));
  EXPECT_NE(app->wait_for(R"(VELQUIN-TRAY room "nul\u0000id")", 30s), "") << app->output();

  // No rooms and nothing unread: the plain menu and icon again.
  click(item, "방 목록 비우기");
  ASSERT_NE(app->wait_for("VELQUIN-TRAY done selftest:clear", 30s), "") << app->output();
  EXPECT_TRUE(eventually([&] {
    return menu(item) == std::vector<std::string>{"Open Velquin", "Quit Velquin"};
  }));
  EXPECT_TRUE(eventually([&] {
    return fs::path(watcher_->item_text(item, "IconName")).filename() == "velquin-tray.png";
  }));
  EXPECT_EQ(watcher_->item_text(item, "XAyatanaLabel"), "");

  // What a wipe removes, then the pictures themselves (as a cleaner of the
  // runtime folder might): hiding the badge and showing the same one again
  // each name a picture that is there.
  auto icon_is = [&](const char* name) {
    const fs::path p = watcher_->item_text(item, "IconName");
    return p.filename() == name && fs::exists(p);
  };
  const fs::path data = home_ / "data" / VELQUIN_BUNDLE_ID;
  const fs::path cache = home_ / "cache" / VELQUIN_BUNDLE_ID;
  const std::pair<const char*, std::vector<fs::path>> removals[] = {
      {"wipe", wipe::wipe_targets(data, cache)}, {"pictures", {pictures}}};
  // Each self-test run is waited for to its end: the badge of an earlier
  // run is already showing, and a run still under way would set it again
  // after the menu's "clear".
  auto selftest_done = [&] {
    const std::string marker = "VELQUIN-SELFTEST ";
    std::size_t n = 0;
    const std::string out = app->output();
    for (auto at = out.find(marker); at != std::string::npos; at = out.find(marker, at + 1)) ++n;
    return n;
  };
  auto run_selftest_to_its_end = [&] {
    const std::size_t before = selftest_done();
    run_selftest();
    return eventually([&] { return selftest_done() > before; }, 120s);
  };
  for (const auto& [what, paths] : removals) {
    SCOPED_TRACE(what);
    ASSERT_TRUE(run_selftest_to_its_end()) << app->output();
    ASSERT_TRUE(eventually([&] { return icon_is("velquin-tray-badge-42.png"); }));
    ASSERT_TRUE(wipe::wipe_dirs(paths));
    click(item, "방 목록 비우기");
    EXPECT_TRUE(eventually([&] { return icon_is("velquin-tray.png"); }))
        << watcher_->item_text(item, "IconName");
    ASSERT_TRUE(run_selftest_to_its_end()) << app->output();
    EXPECT_TRUE(eventually([&] { return icon_is("velquin-tray-badge-42.png"); }))
        << watcher_->item_text(item, "IconName");
  }

  // Each replacement of the menu went by without a toolkit assertion.
  EXPECT_EQ(app->output().find("Gtk-CRITICAL"), std::string::npos) << app->output();
}

}  // namespace
}  // namespace velquin
