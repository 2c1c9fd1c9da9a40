/*
 * Readies the process at start: closed standard descriptors are filled with /dev/null, SIGPIPE is
 * ignored, and the arguments are stored for launch_args; fatal ends the process with a flushed
 * message.
 */
#include "shell/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace velquin::shell {
namespace {
std::vector<std::string>& args() {
  static std::vector<std::string> a;
  return a;
}
}  // namespace

void prepare_process(int argc, char** argv) {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only a closed descriptor (EBADF) is reopened; walking upward keeps every lower descriptor
    // open when open runs.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open returns the lowest free descriptor, which is this one.
    int got = open("/dev/null", O_RDWR);
    if (got != fd) std::abort();
  }
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
  args().clear();
  for (int i = 1; i < argc; ++i) args().emplace_back(argv[i]);
}

const std::vector<std::string>& launch_args() {
  return args();
}

void fatal(std::string_view message, std::string_view cause) {
  if (cause.empty())
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  else
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(message.size()), message.data(),
                 static_cast<int>(cause.size()), cause.data());
  // _Exit skips atexit handlers and stream flushing, so fflush(nullptr) first pushes out every
  // output stream.
  std::fflush(nullptr);
  std::_Exit(101);
}

}  // namespace velquin::shell
