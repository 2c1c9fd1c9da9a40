// The application in a real WebKitGTK window on the session's X display,
// started as a user starts it: the sample front end loads under its
// policy, the self-test is started with a click on its button, and the
// results that the page prints are read back. A screenshot is kept in
// <build>/e2e/.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/json.h"
#include "shell/router.h"

namespace velquin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// App: the program running with its output read line by line.
class App {
 public:
  App(const fs::path& home, std::vector<std::string> args) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipefd[1], 1);
      dup2(pipefd[1], 2);
      close(pipefd[0]);
      close(pipefd[1]);
      setenv("VELQUIN_WEB_CONSOLE", "1", 1);
      setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
      setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
      setenv("XDG_DOWNLOAD_DIR", (home / "Downloads").c_str(), 1);
      std::string exe = std::string(VELQUIN_BIN_DIR) + "/velquin";
      std::vector<char*> argv{exe.data()};
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(exe.c_str(), argv.data());
      _exit(127);
    }
    close(pipefd[1]);
    reader_ = std::thread([this, fd = pipefd[0]] {
      std::string line;
      char c;
      while (read(fd, &c, 1) == 1) {
        if (c != '\n') {
          line += c;
          continue;
        }
        std::lock_guard l(mu_);
        lines_.push_back(std::move(line));
        line.clear();
        cv_.notify_all();
      }
      close(fd);
      std::lock_guard l(mu_);
      ended_ = true;
      cv_.notify_all();
    });
  }
  ~App() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status;
      waitpid(pid_, &status, 0);
    }
    if (reader_.joinable()) reader_.join();
  }

  // wait_for: the first line containing marker, or empty after the limit.
  std::string wait_for(const std::string& marker, std::chrono::seconds limit) {
    std::unique_lock l(mu_);
    std::string found;
    cv_.wait_for(l, limit, [&] {
      for (const std::string& s : lines_)
        if (s.find(marker) != std::string::npos) return found = s, true;
      return ended_;
    });
    return found;
  }

  pid_t pid() const { return pid_; }

  std::string output() {
    std::lock_guard l(mu_);
    std::string all;
    for (const std::string& s : lines_) all += s + "\n";
    return all;
  }

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

std::string run_cmd(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

// The visible windows of a process titled "Velquin" (ids, one a line).
std::string visible_windows(pid_t pid) {
  return run_cmd("xdotool search --all --onlyvisible --pid " + std::to_string(pid) +
                 " --name '^Velquin$' 2>/dev/null");
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
    char tmpl[] = "/tmp/velquin-e2e-XXXXXX";
    home_ = mkdtemp(tmpl);
  }
  void TearDown() override {
    if (!home_.empty()) fs::remove_all(home_);
  }
  fs::path home_;
};

TEST_F(Window, SelfTestThroughTheBridge) {
  App app(home_, {});
  ASSERT_NE(app.wait_for("VELQUIN-PAGE-READY", 90s), "") << app.output();
  // The window: shown by start-up, found by its title.
  std::string wid =
      run_cmd("timeout 30 xdotool search --all --sync --onlyvisible --pid " +
              std::to_string(app.pid()) + " --name '^Velquin$' 2>/dev/null | head -1");
  ASSERT_NE(wid, "") << app.output();
  std::string geometry = run_cmd("xdotool getwindowgeometry " + wid);
  EXPECT_NE(geometry.find("1200x780"), std::string::npos) << geometry;

  const fs::path shots = fs::path(VELQUIN_BIN_DIR).parent_path() / "e2e";
  fs::create_directories(shots);
  // The web view draws through the compositor: the window is cut out of the
  // root window's picture.
  std::string g = run_cmd("xdotool getwindowgeometry --shell " + wid +
                          " | sed -n 's/^\\(X\\|Y\\|WIDTH\\|HEIGHT\\)=//p' | tr '\\n' ' '");
  int x = 0, y = 0, w = 0, h = 0;
  std::sscanf(g.c_str(), "%d %d %d %d", &x, &y, &w, &h);
  auto capture = [&](const fs::path& file) {
    run_cmd("import -window root -crop " + std::to_string(w) + "x" + std::to_string(h) + "+" +
            std::to_string(x) + "+" + std::to_string(y) + " +repage '" + file.string() + "'");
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
}

TEST_F(Window, HiddenStartShowsNoWindow) {
  App app(home_, {"--hidden"});
  ASSERT_NE(app.wait_for("VELQUIN-PAGE-READY", 90s), "") << app.output();
  EXPECT_EQ(visible_windows(app.pid()), "");
}

}  // namespace
}  // namespace velquin
