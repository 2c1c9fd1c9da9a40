/*
 * Test helpers for the desktop: shell commands read through popen, xdotool window search and
 * geometry, and VelquinProcess. VelquinProcess forks the velquin binary with its folders under a
 * given home, sending both output streams into one pipe. A reader thread splits the pipe into
 * lines under mu_, wakes waiters through cv_, and sets ended_ at end of file. wait_for blocks on
 * those lines, wait_exit polls for the child's end, and the destructor terminates and reaps the
 * child before joining the reader.
 */
#include "support/desktop.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace velquin::test {

namespace fs = std::filesystem;

std::string run_cmd(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  // The exit status is ignored, and a failed popen gives "".
  if (p == nullptr) return out;
  char buf[256];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  pclose(p);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

namespace {

// The xdotool search conditions: the process's visible windows, all
// conditions required when a title is given.
std::string search_conditions(pid_t pid, const std::string& title_regex) {
  // With a title, --all makes xdotool require both the pid and the name to match. The regex sits
  // in single quotes, so it must not contain one itself.
  std::string c = title_regex.empty() ? "" : "--all ";
  c += "--onlyvisible --pid " + std::to_string(pid);
  if (!title_regex.empty()) c += " --name '" + title_regex + "'";
  return c;
}

}  // namespace

std::string visible_windows(pid_t pid, const std::string& title_regex) {
  return run_cmd("xdotool search " + search_conditions(pid, title_regex) + " 2>/dev/null");
}

std::string wait_for_window(pid_t pid, const std::string& title_regex) {
  // --sync blocks until a window matches, timeout caps that at 30 s, and head -1 keeps the first
  // id.
  return run_cmd("timeout 30 xdotool search --sync " + search_conditions(pid, title_regex) +
                 " 2>/dev/null | head -1");
}

WindowGeometry window_geometry(const std::string& wid) {
  WindowGeometry g;
  // --shell prints KEY=value lines. Keys other than X, Y, WIDTH and HEIGHT are skipped, and atoi
  // turns a bad value into 0.
  std::istringstream lines(run_cmd("xdotool getwindowgeometry --shell " + wid));
  for (std::string line; std::getline(lines, line);) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq);
    const int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") g.x = value;
    if (key == "Y") g.y = value;
    if (key == "WIDTH") g.width = value;
    if (key == "HEIGHT") g.height = value;
  }
  return g;
}

VelquinProcess::VelquinProcess(const fs::path& home, std::vector<std::string> args,
                               const Env& extra_env) {
  // Everything the child needs is made before fork: it only sets and execs.
  Env env = {{"VELQUIN_WEB_CONSOLE", "1"},
             {"XDG_DATA_HOME", (home / "data").string()},
             {"XDG_CACHE_HOME", (home / "cache").string()},
             {"XDG_DOWNLOAD_DIR", (home / "Downloads").string()}};
  // Appended after the defaults, and setenv below overwrites in order, so extra_env can override a
  // default.
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::string exe = std::string(VELQUIN_BIN_DIR) + "/velquin";
  // argv points into exe and args, which stay alive in the child's copy of memory until execv.
  std::vector<char*> argv{exe.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  int fds[2];
  if (pipe(fds) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    // Standard output and standard error share the pipe's write end, so their lines are
    // interleaved in lines_.
    dup2(fds[1], 1);
    dup2(fds[1], 2);
    close(fds[0]);
    close(fds[1]);
    for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
    execv(exe.c_str(), argv.data());
    // Reached only if execv fails. _exit avoids running the parent's copied destructors and atexit
    // handlers in the child.
    _exit(127);
  }
  // The parent drops its write end so that read sees end of file once the child and whatever
  // inherited the pipe have closed it.
  close(fds[1]);
  if (pid_ < 0) {
    close(fds[0]);
    ended_ = true;
    return;
  }
  reader_ = std::thread([this, fd = fds[0]] {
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
    // Lets wait_for stop waiting once no more output can come.
    ended_ = true;
    cv_.notify_all();
  });
}

VelquinProcess::~VelquinProcess() {
  if (pid_ > 0) {
    // If wait_exit has already reaped the child, pid_ is -1 and this is skipped.
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
  if (reader_.joinable()) reader_.join();
}

std::string VelquinProcess::wait_for(const std::string& marker, std::chrono::seconds limit) {
  std::unique_lock l(mu_);
  std::string found;
  // The predicate scans every stored line on each wake, so a marker read before the call counts
  // too. found stays empty on timeout or when output ends without a match.
  cv_.wait_for(l, limit, [&] {
    for (const std::string& s : lines_)
      if (s.find(marker) != std::string::npos) return found = s, true;
    return ended_;
  });
  return found;
}

std::optional<int> VelquinProcess::wait_exit(std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (pid_ > 0) {
    int status = 0;
    // WNOHANG polls every 100 ms. After a reap, pid_ is -1, so the destructor neither signals nor
    // waits.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() > end) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

std::string VelquinProcess::output() {
  std::lock_guard l(mu_);
  std::string all;
  for (const std::string& s : lines_) all += s + "\n";
  return all;
}

}  // namespace velquin::test
