#include "platform/launch.h"

#include <gio/gio.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <system_error>

#include "platform/gobject.h"
#include "platform/runtime.h"

extern char** environ;

namespace velquin::platform {
namespace {

std::string system_text(int err) {
  return std::system_category().message(err);
}

// SpawnAttr: a child that starts as a fresh program would: every signal at
// its default (this process ignores SIGPIPE, and ignored signals would
// otherwise carry over into the browser or file manager) and none blocked.
class SpawnAttr {
 public:
  SpawnAttr() {
    ::posix_spawnattr_init(&attr_);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    ::posix_spawnattr_setsigdefault(&attr_, &all);
    ::posix_spawnattr_setsigmask(&attr_, &none);
    ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnAttr() { ::posix_spawnattr_destroy(&attr_); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  const posix_spawnattr_t* get() const { return &attr_; }

 private:
  posix_spawnattr_t attr_;
};

}  // namespace

Result<void> run_and_wait(const std::vector<std::string>& argv) {
  if (argv.empty()) return error(system_text(EINVAL));
  for (const std::string& a : argv)
    if (a.find('\0') != std::string::npos) return error(system_text(EINVAL));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const SpawnAttr attr;
  // posix_spawnp reports a program that cannot be executed (missing, not
  // executable) as its own result.
  if (int rc = ::posix_spawnp(&pid, args[0], nullptr, attr.get(), args.data(), environ); rc != 0)
    return error(system_text(rc));
  int err = 0;
  Runtime::wait_in_place([&] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
  });
  if (err != 0) return error(system_text(err));
  return {};
}

Result<void> show_items(const std::string& path) {
  if (path.find('\0') != std::string::npos) return error(system_text(EINVAL));
  GErrorOut err;
  GChars uri(g_filename_to_uri(path.c_str(), nullptr, err.out()));
  if (!uri) return error(err.message("not an absolute path"));
  auto bus = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
  if (!bus) return error(err.message("no session bus"));
  const gchar* uris[] = {uri.get(), nullptr};
  // The startup id stays empty: there is no launch feedback to hand on.
  GRef<GVariant> reply;
  Runtime::wait_in_place([&] {
    reply = GRef<GVariant>::adopt(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(kFileManagerWait.count()), nullptr, err.out()));
  });
  // Slow, not absent: the bus has handed the request on (or is starting
  // the file manager for it).
  if (!reply && err.matches(G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) return {};
  if (!reply) return error(err.message("no answer"));
  return {};
}

}  // namespace velquin::platform
