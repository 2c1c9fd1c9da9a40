#include "files/beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <optional>

namespace velquin::files {
namespace {

// Whether openat2 may be tried: cleared for good once the kernel (or a
// sandbox's filter) refuses the call itself.
std::atomic<bool> g_openat2{true};

bool is_link(int dir, const char* name) {
  struct stat st {};
  return ::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

int retry_openat(int dir, const char* name, int flags, mode_t mode = 0) {
  for (;;) {
    const int fd = ::openat(dir, name, flags | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

// by_openat2: the whole relative path in one call. Nothing (and g_openat2
// cleared) when the kernel cannot do it, so the caller walks instead.
std::optional<std::error_code> by_openat2(int dir, std::span<const std::string> parts, Fd& out) {
  std::string rel;
  for (const std::string& p : parts) {
    if (!rel.empty()) rel += '/';
    rel += p;
  }
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
  while (fd < 0 && (errno == EINTR || errno == EAGAIN));
  if (fd >= 0) {
    out.reset(static_cast<int>(fd));
    return std::error_code{};
  }
  if (errno == ENOSYS || errno == EPERM || errno == E2BIG || errno == EINVAL) {
    g_openat2 = false;
    return std::nullopt;
  }
  // With RESOLVE_NO_SYMLINKS every link on the way is ELOOP.
  if (errno == ELOOP) return make_error_code(IoFault::link);
  return last_error();
}

}  // namespace

void use_openat2(bool on) {
  g_openat2 = on;
}

std::error_code open_dir_beneath(int dir, std::span<const std::string> parts, Folders folders,
                                 Fd& out) {
  if (parts.empty()) {
    const int fd = retry_openat(dir, ".", O_PATH | O_DIRECTORY);
    if (fd < 0) return last_error();
    out.reset(fd);
    return {};
  }
  if (g_openat2) {
    auto done = by_openat2(dir, parts, out);
    // A folder to be made, or one that is not a folder, is the walk's to
    // handle and word.
    if (done && (folders == Folders::existing || !*done || *done == make_error_code(IoFault::link)))
      return *done;
  }
  Fd held;
  int at = dir;
  for (const std::string& part : parts) {
    int fd = retry_openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && folders == Folders::create) {
      if (::mkdirat(at, part.c_str(), 0777) != 0 && errno != EEXIST) return last_error();
      fd = retry_openat(at, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    }
    if (fd < 0) {
      const std::error_code ec = last_error();
      if (is_link(at, part.c_str())) return make_error_code(IoFault::link);
      if (ec == std::errc::not_a_directory && folders == Folders::create)
        return std::make_error_code(std::errc::file_exists);
      return ec;
    }
    held.reset(fd);
    at = fd;
  }
  out = std::move(held);
  return {};
}

std::error_code open_beneath(int dir, std::string_view name, int flags, Fd& out, unsigned mode) {
  const std::string n(name);
  const int fd = retry_openat(dir, n.c_str(), flags | O_NOFOLLOW, static_cast<mode_t>(mode));
  if (fd < 0) {
    const std::error_code ec = last_error();
    if (is_link(dir, n.c_str())) return make_error_code(IoFault::link);
    return ec;
  }
  out.reset(fd);
  return {};
}

std::error_code stat_beneath(int dir, std::string_view name, struct stat& st) {
  const std::string n(name);
  if (::fstatat(dir, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_error();
  return {};
}

}  // namespace velquin::files
