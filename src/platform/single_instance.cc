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

// The application's GApplication: a second launch sends the running copy
// its launcher's tokens with the activation (platform data, as desktop
// launchers and other GApplications do), and the running copy takes them
// from there to raise its window.
struct VelquinApplication {
  GApplication parent;
  const LaunchTokens* own;  // this launch's, sent along; owned by the WebApp
  gchar* received;          // the token of the activation being handled
};
struct VelquinApplicationClass {
  GApplicationClass parent;
};

G_DEFINE_TYPE(VelquinApplication, velquin_application, G_TYPE_APPLICATION)

void velquin_application_init(VelquinApplication*) {}

void add_platform_data(GApplication* app, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(velquin_application_parent_class)->add_platform_data(app, builder);
  const LaunchTokens* own = reinterpret_cast<VelquinApplication*>(app)->own;
  if (own == nullptr) return;
  if (!own->activation_token.empty())
    g_variant_builder_add(builder, "{sv}", "activation-token",
                          g_variant_new_string(own->activation_token.c_str()));
  if (!own->startup_id.empty())
    g_variant_builder_add(builder, "{sv}", "desktop-startup-id",
                          g_variant_new_string(own->startup_id.c_str()));
}

// received_token: the platform data's activation token, else its startup id.
std::string received_token(GVariant* platform_data) {
  if (platform_data == nullptr || !g_variant_is_of_type(platform_data, G_VARIANT_TYPE("a{sv}")))
    return {};
  for (const char* key : {"activation-token", "desktop-startup-id"}) {
    const gchar* token = nullptr;
    if (g_variant_lookup(platform_data, key, "&s", &token) && token != nullptr && *token != '\0')
      return token;
  }
  return {};
}

void before_emit(GApplication* app, GVariant* platform_data) {
  G_APPLICATION_CLASS(velquin_application_parent_class)->before_emit(app, platform_data);
  auto* self = reinterpret_cast<VelquinApplication*>(app);
  g_free(self->received);
  const std::string token = received_token(platform_data);
  self->received = token.empty() ? nullptr : g_strdup(token.c_str());
}

void after_emit(GApplication* app, GVariant* platform_data) {
  auto* self = reinterpret_cast<VelquinApplication*>(app);
  g_clear_pointer(&self->received, g_free);
  G_APPLICATION_CLASS(velquin_application_parent_class)->after_emit(app, platform_data);
}

void finalize(GObject* object) {
  g_free(reinterpret_cast<VelquinApplication*>(object)->received);
  G_OBJECT_CLASS(velquin_application_parent_class)->finalize(object);
}

void velquin_application_class_init(VelquinApplicationClass* c) {
  G_OBJECT_CLASS(c)->finalize = &finalize;
  G_APPLICATION_CLASS(c)->add_platform_data = &add_platform_data;
  G_APPLICATION_CLASS(c)->before_emit = &before_emit;
  G_APPLICATION_CLASS(c)->after_emit = &after_emit;
}

}  // namespace

void add_single_instance(WebApp& app, std::string bundle_id, bool activate) {
  add_launch_step(app, [id = application_id(bundle_id), activate](WebApp& a) -> Result<void> {
    // Kept for the life of the process: it answers later launches.
    static GRef<GApplication> g;
    g = GRef<GApplication>::adopt(
        G_APPLICATION(g_object_new(velquin_application_get_type(), "application-id", id.c_str(),
                                   "flags", G_APPLICATION_DEFAULT_FLAGS, nullptr)));
    // The tokens live in the WebApp, which outlives the process's loop.
    reinterpret_cast<VelquinApplication*>(g.get())->own = &launch_tokens(a);
    g_signal_connect(g.get(), "activate", G_CALLBACK(+[](GApplication* app, gpointer p) {
                       const gchar* token = reinterpret_cast<VelquinApplication*>(app)->received;
                       raise_run_event(*static_cast<WebApp*>(p),
                                       RunEvent{RunEvent::Kind::reopen, token ? token : ""});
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
