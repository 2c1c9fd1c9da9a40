// Drag-out in the real window: a user presses the page's drag-out button,
// carries the pointer to another program's window and lets go there. The
// other program (velquin-drop-target) receives the file by its URI and
// reads it; the copy's folder goes away 30 seconds after the drag ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>

#include "files/test_app.h"
#include "support/desktop.h"
#include "support/window_fixture.h"

extern char** environ;

namespace velquin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::read_text;
using test::run_cmd;

// Child: a helper program, ended with SIGTERM when the test is done.
class Child {
 public:
  explicit Child(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
  }
  ~Child() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  bool started() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// eventually: polls cond until it holds or limit has passed.
bool eventually(const std::function<bool()>& cond, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

class DragOut : public test::WindowFixture {
 protected:
  DragOut() : WindowFixture("velquin-e2e-drag-XXXXXX") {}
};

TEST_F(DragOut, DropOnAnotherWindowDeliversTheFile) {
  test::VelquinProcess app(home_);
  ASSERT_NE(app.wait_for("VELQUIN-PAGE-READY", 90s), "") << app.output();
  const std::string wid = test::wait_for_window(app.pid(), "^Velquin$");
  ASSERT_NE(wid, "") << app.output();
  const test::WindowGeometry g = test::window_geometry(wid);

  // The drop window, to the right of the app's window.
  const fs::path out = home_ / "drop";
  fs::create_directories(out);
  const int tx = g.x + g.width + 20, ty = g.y + 200;
  Child target({std::string(VELQUIN_BIN_DIR) + "/velquin-drop-target", out.string(),
                std::to_string(tx), std::to_string(ty)});
  ASSERT_TRUE(target.started());
  ASSERT_TRUE(eventually([&] { return fs::exists(out / "ready"); }, 30s));

  // Press on the drag-out button (bottom left, after the video one) and
  // keep the button down while the program starts the drag.
  run_cmd("xdotool mousemove --window " + wid + " 190 " + std::to_string(g.height - 20));
  run_cmd("xdotool mousedown 1");
  const std::string answer = app.wait_for("VELQUIN-DRAGOUT ", 60s);
  ASSERT_NE(answer.find(R"({"state":"ok","detail":null})"), std::string::npos) << app.output();
  const fs::path area = home_ / "data" / VELQUIN_BUNDLE_ID / "dragout";
  ASSERT_TRUE(eventually([&] { return fs::exists(area) && !fs::is_empty(area); }, 30s));
  run_cmd("sleep 1");

  // Carry it over in steps, as a hand does, and let go over the window.
  const int sx = g.x + 190, sy = g.y + g.height - 20;
  for (int i = 1; i <= 10; ++i) {
    const int x = sx + (tx + 80 - sx) * i / 10, y = sy + (ty + 80 - sy) * i / 10;
    run_cmd("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) + " sleep 0.1");
  }
  run_cmd("sleep 0.5");
  run_cmd("xdotool mouseup 1");

  ASSERT_TRUE(eventually([&] { return fs::exists(out / "done"); }, 30s)) << app.output();
  EXPECT_EQ(read_text(out / "dropped"), "velquin drag-out ✓\n");
  const std::string uri = read_text(out / "uri");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(uri, m, std::regex("file://(.*/dragout/([0-9a-f]{16}))/(.*)")))
      << uri;
  EXPECT_EQ(m[3].str(), "%EB%81%8C%EC%96%B4%EB%82%B8%20%ED%8C%8C%EC%9D%BC.txt");
  const fs::path folder = m[1].str();
  EXPECT_EQ(folder.parent_path(), area);

  // The copy stays for the taker to read, and is removed once 30 s have
  // passed since the drag ended.
  EXPECT_TRUE(eventually([&] { return !fs::exists(folder); }, 120s)) << folder;
}

// Letting go over the app's own window (a user giving up the drag) leaves
// the app's page in place, and the page goes on answering clicks.
TEST_F(DragOut, LettingGoOverItsOwnWindowKeepsThePage) {
  test::VelquinProcess app(home_);
  ASSERT_NE(app.wait_for("VELQUIN-PAGE-READY", 90s), "") << app.output();
  const std::string wid = test::wait_for_window(app.pid(), "^Velquin$");
  ASSERT_NE(wid, "") << app.output();
  const test::WindowGeometry g = test::window_geometry(wid);

  run_cmd("xdotool mousemove --window " + wid + " 190 " + std::to_string(g.height - 20));
  run_cmd("xdotool mousedown 1");
  ASSERT_NE(app.wait_for("VELQUIN-DRAGOUT ", 60s), "") << app.output();
  const fs::path area = home_ / "data" / VELQUIN_BUNDLE_ID / "dragout";
  ASSERT_TRUE(eventually([&] { return fs::exists(area) && !fs::is_empty(area); }, 30s));
  run_cmd("sleep 1");
  for (int i = 1; i <= 8; ++i)
    run_cmd("xdotool mousemove " + std::to_string(g.x + 190 + 40 * i) + " " +
            std::to_string(g.y + g.height - 20 - 40 * i) + " sleep 0.1");
  run_cmd("sleep 0.5");
  run_cmd("xdotool mouseup 1");
  run_cmd("sleep 1");

  run_cmd("xdotool mousemove --window " + wid + " 200 33 click 1");
  EXPECT_NE(app.wait_for("VELQUIN-SELFTEST ", 120s), "") << app.output();
}

}  // namespace
}  // namespace velquin
