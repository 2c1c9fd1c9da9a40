#include "platform/restart.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "common/format.h"

extern char** environ;

namespace velquin::platform {
namespace {

// own_arguments: this process's arguments, from /proc/self/cmdline.
std::vector<std::string> own_arguments() {
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  for (std::size_t at = 0; at < all.size();) {
    std::size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all.substr(at, end - at));
    at = end + 1;
  }
  return args;
}

// close_on_exec marks every descriptor above the standard three, so that
// sockets, the display connection and pipes of this process do not leak
// into the next one, yet stay usable should the exec fail.
void close_on_exec() {
  if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) == 0) return;
  DIR* d = ::opendir("/proc/self/fd");
  if (d == nullptr) return;
  const int own = ::dirfd(d);
  while (dirent* e = ::readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (fd > 2 && fd != own) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  ::closedir(d);
}

}  // namespace

Result<std::string> executable_path() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return error(format_msg("/proc/self/exe: {}", std::strerror(errno)));
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  // The kernel adds this to the name of an image whose file was unlinked,
  // as an update's rename over it does.
  constexpr std::string_view kDeleted = " (deleted)";
  if (!std::string_view(buf).ends_with(kDeleted)) return buf;
  struct stat running {
  }, named{};
  if (::stat("/proc/self/exe", &running) == 0 && ::stat(buf.c_str(), &named) == 0 &&
      running.st_dev == named.st_dev && running.st_ino == named.st_ino)
    return buf;  // a file really named so, still in place
  buf.resize(buf.size() - kDeleted.size());
  // What now lies at the old path is the program's next version.
  if (::stat(buf.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
      ::access(buf.c_str(), X_OK) == 0)
    return buf;
  return error(
      format_msg("{}: the file this program was started from was removed, and no "
                 "program is there now",
                 buf));
}

Result<void> restart(const std::filesystem::path& executable) {
  std::vector<std::string> args = own_arguments();
  if (args.empty()) args.push_back(executable.string());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  close_on_exec();
  ::execve(executable.c_str(), argv.data(), environ);
  return error(std::strerror(errno));
}

}  // namespace velquin::platform
