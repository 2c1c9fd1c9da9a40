#include "platform/single_instance.h"

#include <gio/gio.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/gobject.h"
#include "platform/native.h"

namespace velquin::platform {

std::string application_id(std::string_view bundle_id) {
  std::string id;
  std::size_t elements = 0;
  std::size_t at = 0;
  while (at <= bundle_id.size()) {
    std::size_t dot = bundle_id.find('.', at);
    if (dot == std::string_view::npos) dot = bundle_id.size();
    const std::string_view raw = bundle_id.substr(at, dot - at);
    // An element may not start with a digit.
    std::string element = !raw.empty() && raw[0] >= '0' && raw[0] <= '9' ? "_" : "";
    for (char c : raw) {
      const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '_' || c == '-';
      element += ok ? c : '_';
    }
    if (!element.empty()) {
      if (elements++ > 0) id += '.';
      id += element;
    }
    at = dot + 1;
  }
  while (elements++ < 2) id += id.empty() ? "app" : ".app";
  return id;
}

namespace {

// owned_by_this_process: whether the bus name belongs to a connection of
// this process id. After a restart by exec the old image's connection may
// still hold the name until the bus has seen it close; the new image must
// not mistake itself for a second copy.
bool owned_by_this_process(const std::string& name) {
  GErrorOut err;
  GRef<GDBusConnection> bus =
      GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
  if (!bus) return false;
  GRef<GVariant> reply = GRef<GVariant>::adopt(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "GetConnectionUnixProcessID", g_variant_new("(s)", name.c_str()), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr));
  if (!reply) return false;  // no owner
  guint32 pid = 0;
  g_variant_get(reply.get(), "(u)", &pid);
  return pid == static_cast<guint32>(::getpid());
}

}  // namespace

void add_single_instance(WebApp& app, std::string bundle_id, bool activate) {
  add_launch_step(app, [id = application_id(bundle_id), activate](WebApp& a) -> Result<void> {
    // Kept for the life of the process: it answers later launches.
    static GRef<GApplication> g;
    g = GRef<GApplication>::adopt(g_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS));
    g_signal_connect(g.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer p) {
                       raise_run_event(*static_cast<WebApp*>(p), RunEvent::reopen);
                     }),
                     &a);
    for (int i = 0; i < 100 && owned_by_this_process(id); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    GErrorOut err;
    if (!g_application_register(g.get(), nullptr, err.out())) {
      std::fprintf(stderr, "[app] running without single-instance registration: %s\n",
                   err.message("no session bus").c_str());
      return {};
    }
    if (!g_application_get_is_remote(g.get())) return {};
    // Another copy runs: it shows its window (unless this start is hidden).
    if (activate) g_application_activate(g.get());
    if (GDBusConnection* bus = g_application_get_dbus_connection(g.get()))
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    a.exit(0);
  });
}

}  // namespace velquin::platform
