// The save dialog in the real window: a user clicks the page's save-as
// button; the dialog of save_as, and then that of save_as_path, must belong
// to the main window (transient for it and modal) and a cancel answers
// null, the cache file of save_as_path being removed.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "support/desktop.h"
#include "support/window_fixture.h"
#include "support/x11_window.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::run_cmd;

// other_window: a visible window of process pid that is none of known,
// waiting up to limit for one; empty if none showed.
std::string other_window(pid_t pid, const std::vector<std::string>& known,
                         std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    std::istringstream ids(test::visible_windows(pid));
    for (std::string id; std::getline(ids, id);)
      if (!id.empty() && std::find(known.begin(), known.end(), id) == known.end()) return id;
    std::this_thread::sleep_for(200ms);
  }
  return {};
}

class SavePanelWindow : public test::WindowFixture {
 protected:
  SavePanelWindow() : WindowFixture("velquin-e2e-save-XXXXXX") {}
};

TEST_F(SavePanelWindow, DialogsBelongToTheCallingWindow) {
  test::VelquinProcess app(home_);
  ASSERT_NE(app.wait_for("VELQUIN-PAGE-READY", 90s), "") << app.output();
  const std::string main = test::wait_for_window(app.pid(), "^Velquin$");
  ASSERT_NE(main, "") << app.output();
  const test::WindowGeometry g = test::window_geometry(main);

  // The save-as button, at the bottom after the video and drag-out ones.
  run_cmd("xdotool mousemove --window " + main + " 320 " + std::to_string(g.height - 20) +
          " click 1");
  std::vector<std::string> known{main};
  for (const char* command : {"save_as", "save_as_path"}) {
    SCOPED_TRACE(command);
    const std::string dialog = other_window(app.pid(), known, 60s);
    ASSERT_NE(dialog, "") << app.output();
    known.push_back(dialog);
    EXPECT_EQ(test::transient_for(dialog), main);
    const auto states = test::window_states(dialog);
    EXPECT_NE(std::find(states.begin(), states.end(), "_NET_WM_STATE_MODAL"), states.end());
    run_cmd("xdotool windowfocus --sync " + dialog + " sleep 0.3 key Escape");
  }
  const std::string answer = app.wait_for("VELQUIN-SAVEAS ", 60s);
  EXPECT_NE(answer.find(R"({"state":"ok","detail":{"save_as":null,"save_as_path":null,)"
                        R"("cache_left":false}})"),
            std::string::npos)
      << app.output();
}

}  // namespace
}  // namespace velquin
