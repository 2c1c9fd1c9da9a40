/*
 * Starts a dbus-daemon as a child process, using a configuration written into dir, and learns from
 * the address the daemon prints where clients should connect; the destructor stops the daemon and
 * reaps it. If any step fails, address_ stays empty.
 */
#include "support/private_bus.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace velquin::test {

namespace fs = std::filesystem;

PrivateBus::PrivateBus(const fs::path& dir, std::size_t max_message_size) {
  // The limit element is written only for a nonzero size; 0 leaves the daemon's own default in
  // place.
  const std::string limit =
      max_message_size == 0
          ? std::string()
          : "  <limit name=\"max_message_size\">" + std::to_string(max_message_size) + "</limit>\n";
  // A session bus with the usual open policy and no service folders.
  const fs::path config = dir / "bus.conf";
  std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir.string() +
                               R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
)" + limit + R"(</busconfig>
)";
  // The pipe carries the daemon's standard output back to this process: the child points fd 1 at
  // the write end, so --print-address=1 writes the address there.
  int fds[2];
  if (pipe(fds) != 0) return;
  const std::string arg = "--config-file=" + config.string();
  pid_ = fork();
  if (pid_ == 0) {
    // Ends with the test, also when the test is killed.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execlp("dbus-daemon", "dbus-daemon", arg.c_str(), "--nofork", "--print-address=1",
           static_cast<char*>(nullptr));
    // Reached only when exec fails; the parent then reads end of file and address_ stays empty.
    _exit(127);
  }
  // The parent closes its own write end, so fgets sees end of file if the daemon exits without
  // printing, instead of blocking.
  close(fds[1]);
  FILE* out = fdopen(fds[0], "r");
  char line[512];
  // Only the first line is read; it arrives once the daemon prints its address. The trailing
  // newline and spaces are stripped.
  if (out != nullptr && std::fgets(line, sizeof line, out) != nullptr) {
    address_ = line;
    while (!address_.empty() && (address_.back() == '\n' || address_.back() == ' '))
      address_.pop_back();
  }
  if (out != nullptr) std::fclose(out);
}

// SIGTERM, then waitpid, so the daemon is reaped as well as stopped; pid_ stays -1 when the
// constructor returned before forking.
PrivateBus::~PrivateBus() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status;
    waitpid(pid_, &status, 0);
  }
}

}  // namespace velquin::test
