// The application in a real WebKitGTK window on the session's X display,
// started as a user starts it: the sample front end loads under its
// policy, the self-test is started with a click on its button, and the
// results that the page prints are read back. A screenshot is kept in
// <build>/e2e/.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "common/json.h"
#include "shell/router.h"
#include "support/desktop.h"
#include "support/window_fixture.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::run_cmd;
using App = test::VelquinProcess;

class Window : public test::WindowFixture {
 protected:
  Window() : WindowFixture("velquin-e2e-XXXXXX") {}
};

TEST_F(Window, SelfTestThroughTheBridge) {
  App app(home_, {});
  ASSERT_NE(app.wait_for("VELQUIN-PAGE-READY", 90s), "") << app.output();
  // The window: shown by start-up, found by its title.
  std::string wid = test::wait_for_window(app.pid(), "^Velquin$");
  ASSERT_NE(wid, "") << app.output();
  std::string geometry = run_cmd("xdotool getwindowgeometry " + wid);
  EXPECT_NE(geometry.find("1200x780"), std::string::npos) << geometry;

  const fs::path shots = fs::path(VELQUIN_BIN_DIR).parent_path() / "e2e";
  fs::create_directories(shots);
  // The web view draws through the compositor: the window is cut out of the
  // root window's picture.
  const test::WindowGeometry g = test::window_geometry(wid);
  auto capture = [&](const fs::path& file) {
    run_cmd("import -window root -crop " + std::to_string(g.width) + "x" +
            std::to_string(g.height) + "+" + std::to_string(g.x) + "+" + std::to_string(g.y) +
            " +repage '" + file.string() + "'");
  };
  const fs::path before = shots / "velquin-start.png", after = shots / "velquin-main.png";
  // The page's first frame: more than the empty window's one colour.
  for (int attempt = 0; attempt < 40; ++attempt) {
    capture(before);
    if (std::atoi(run_cmd("convert '" + before.string() + "' -format %k info:").c_str()) > 1) break;
    std::this_thread::sleep_for(500ms);
  }

  // A user's click on the self-test button (top left of the page).
  run_cmd("xdotool mousemove --window " + wid + " 200 33 click 1");
  std::string line = app.wait_for("VELQUIN-SELFTEST ", 120s);
  ASSERT_NE(line, "") << app.output();

  // The frames with the results may still be on their way: take the picture
  // again until it differs from the one before the click and stays the same.
  auto same = [&](const fs::path& a, const fs::path& b) {
    return run_cmd("compare -metric AE '" + a.string() + "' '" + b.string() + "' null: 2>&1") ==
           "0";
  };
  const fs::path previous = shots / "velquin-previous.png";
  bool settled = false;
  for (int attempt = 0; attempt < 40 && !settled; ++attempt) {
    if (attempt > 0) fs::copy_file(after, previous, fs::copy_options::overwrite_existing);
    capture(after);
    settled = attempt > 0 && !same(before, after) && same(previous, after);
    if (!settled) std::this_thread::sleep_for(500ms);
  }
  fs::remove(previous);
  EXPECT_TRUE(settled) << "the window did not settle on the results";

  Json results = Json::parse(line.substr(line.find("VELQUIN-SELFTEST ") + 17));
  ASSERT_TRUE(results.is_array());
  std::set<std::string> ok;
  const std::regex not_found("^Command (\\S+) not found$");
  for (const Json& r : results) {
    const std::string name = r["name"], state = r["state"], detail = r["detail"];
    EXPECT_NE(state, "fail") << name << ": " << detail;
    if (state == "ok") ok.insert(name);
    if (state == "skip") {
      // Skipped only while the command is not in the router's table.
      std::smatch m;
      ASSERT_TRUE(std::regex_match(detail, m, not_found)) << name << ": " << detail;
      EXPECT_EQ(shell::find_command(m[1].str()), nullptr)
          << name << ": " << m[1] << " is routed but answered not found";
    }
  }
  for (const char* must : {"csp: inline script refused", "bridge: json reply (update_enabled)",
                           "acl: unknown name refused", "acl: near-miss names refused",
                           "acl: plugin grants", "events: listen and emit"})
    EXPECT_TRUE(ok.count(must)) << must;
  // The refused inline script is reported by the web view itself.
  EXPECT_NE(app.output().find("Content Security Policy"), std::string::npos);
  // The web view keeps its own data and cache beside the program's, named
  // by the bundle identifier too, never after the executable.
  EXPECT_TRUE(fs::is_directory(home_ / "data" / (std::string(VELQUIN_BUNDLE_ID) + ".webview")));
  EXPECT_TRUE(fs::is_directory(home_ / "cache" / (std::string(VELQUIN_BUNDLE_ID) + ".webview")));
  for (const char* base : {"data", "cache"})
    EXPECT_FALSE(fs::exists(home_ / base / "velquin")) << base;
}

TEST_F(Window, HiddenStartShowsNoWindow) {
  App app(home_, {"--hidden"});
  ASSERT_NE(app.wait_for("VELQUIN-PAGE-READY", 90s), "") << app.output();
  EXPECT_EQ(test::visible_windows(app.pid(), "^Velquin$"), "");
}

}  // namespace
}  // namespace velquin
