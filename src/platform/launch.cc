#include "platform/launch.h"

#include <gio/gio.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "platform/runtime.h"

extern char** environ;

namespace velquin::platform {
namespace {

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
struct GObjectUnref {
  void operator()(gpointer o) const { g_object_unref(o); }
};
struct GVariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct GFree {
  void operator()(gchar* p) const { g_free(p); }
};

std::string system_text(int err) {
  return std::system_category().message(err);
}

}  // namespace

Result<void> run_and_wait(const std::vector<std::string>& argv) {
  if (argv.empty()) return error(system_text(EINVAL));
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp reports a program that cannot be executed (missing, not
  // executable) as its own result.
  if (int rc = ::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ); rc != 0)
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
  GError* raw = nullptr;
  std::unique_ptr<gchar, GFree> uri(g_filename_to_uri(path.c_str(), nullptr, &raw));
  std::unique_ptr<GError, GErrorFree> err(raw);
  if (!uri) return error(err->message);
  std::unique_ptr<GDBusConnection, GObjectUnref> bus(
      g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
  err.reset(raw);
  if (!bus) return error(err->message);
  const gchar* uris[] = {uri.get(), nullptr};
  // The startup id stays empty: there is no launch feedback to hand on.
  std::unique_ptr<GVariant, GVariantUnref> reply;
  Runtime::wait_in_place([&] {
    reply.reset(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &raw));
  });
  err.reset(raw);
  if (!reply) return error(err->message);
  return {};
}

}  // namespace velquin::platform
