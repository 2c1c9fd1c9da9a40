// Helpers for tests that drive real windows on the session's X display:
// shell commands (xdotool, ImageMagick), window search and geometry, and
// build/bin/velquin started with its output read line by line.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace velquin::test {

// run_cmd: the standard output of a shell command, trailing newlines and
// spaces removed.
std::string run_cmd(const std::string& cmd);

// visible_windows: ids (one a line) of the visible windows of process pid,
// only those whose title matches title_regex when it is given.
std::string visible_windows(pid_t pid, const std::string& title_regex = "");

// wait_for_window: the first visible window of process pid (titled as
// title_regex when given), waiting up to 30 s for it; empty if none showed.
std::string wait_for_window(pid_t pid, const std::string& title_regex = "");

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};
// window_geometry: where window wid sits on the screen (zeros if unknown).
WindowGeometry window_geometry(const std::string& wid);

// VelquinProcess: build/bin/velquin run with its data, cache and download
// folders under home and the web console on (WebKit writes it to standard
// error, which is read together with standard output), so that the page's
// markers can be waited for. Ended with SIGTERM when destroyed.
class VelquinProcess {
 public:
  using Env = std::vector<std::pair<std::string, std::string>>;

  // extra_env: further variables set for the program (name, value).
  explicit VelquinProcess(const std::filesystem::path& home, std::vector<std::string> args = {},
                          const Env& extra_env = {});
  ~VelquinProcess();
  VelquinProcess(const VelquinProcess&) = delete;
  VelquinProcess& operator=(const VelquinProcess&) = delete;

  // wait_for: the first line containing marker, or empty after the limit or
  // once the program's output has ended.
  std::string wait_for(const std::string& marker, std::chrono::seconds limit);
  // output: every line read so far.
  std::string output();
  // wait_exit: the exit status once the program has ended by itself (-1
  // when a signal ended it), or nothing after the limit.
  std::optional<int> wait_exit(std::chrono::seconds limit);
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
  bool ended_ = false;
};

}  // namespace velquin::test
