// The freedesktop notification service over GDBus.
#include <gio/gio.h>

#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "common/format.h"
#include "platform/gobject.h"
#include "platform/notifications.h"

namespace velquin::platform {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kNotifyTimeoutMs = 10000;

using Connection = GRef<GDBusConnection>;

Result<Connection> session_bus() {
  GErrorOut err;
  Connection bus = Connection::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
  if (!bus) return error(format_msg("no session bus: {}", err.message("unknown")));
  return bus;
}

// call: one method call of the service, waiting up to timeout_ms.
GRef<GVariant> call(GDBusConnection* bus, const char* method, GVariant* args,
                    const GVariantType* reply, int timeout_ms, GErrorOut& err) {
  return GRef<GVariant>::adopt(g_dbus_connection_call_sync(bus, kName, kPath, kInterface, method,
                                                           args, reply, G_DBUS_CALL_FLAGS_NONE,
                                                           timeout_ms, nullptr, err.out()));
}

// Nobody there: the bus could not name an owner, nor start one.
bool nobody_there(const GError* e) {
  if (e->domain != G_DBUS_ERROR) return false;
  switch (e->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY:
    case G_DBUS_ERROR_DISCONNECTED:
      return true;
    default:
      return false;
  }
}

}  // namespace

ServerAnswer probe_notification_server(std::chrono::milliseconds limit) {
  auto bus = session_bus();
  if (!bus) return ServerAnswer::none;
  GErrorOut err;
  GRef<GVariant> v = call(bus->get(), "GetServerInformation", nullptr, nullptr,
                          static_cast<int>(limit.count()), err);
  if (v) return ServerAnswer::answered;
  if (err.matches(G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      err.matches(G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      err.matches(G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
      err.matches(G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
    return ServerAnswer::no_answer_in_time;
  return err && nobody_there(err.get()) ? ServerAnswer::none : ServerAnswer::answered;
}

struct NotificationService::Impl {
  Callbacks callbacks;
  Connection bus;
  GRef<GMainContext> context;
  GRef<GMainLoop> loop;
  std::thread thread;
  std::once_flag markup_once;
  bool markup = false;

  ~Impl() {
    if (loop) g_main_loop_quit(loop.get());
    if (thread.joinable()) thread.join();
  }

  // The signal thread: subscribes with its own context as the thread's
  // default, so the signals are delivered here, and runs until quit.
  void run(std::promise<void>& ready) {
    g_main_context_push_thread_default(context.get());
    auto on_signal = [](GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* signal, GVariant* params, gpointer p) {
      auto* self = static_cast<Impl*>(p);
      if (g_strcmp0(signal, "ActionInvoked") == 0 &&
          g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
        guint32 id = 0;
        const gchar* action = nullptr;
        g_variant_get(params, "(u&s)", &id, &action);
        if (self->callbacks.action) self->callbacks.action(id, action);
      } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
                 g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
        guint32 id = 0, reason = 0;
        g_variant_get(params, "(uu)", &id, &reason);
        if (self->callbacks.closed) self->callbacks.closed(id, reason);
      }
    };
    const guint sub =
        g_dbus_connection_signal_subscribe(bus.get(), nullptr, kInterface, nullptr, kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
    ready.set_value();
    g_main_loop_run(loop.get());
    g_dbus_connection_signal_unsubscribe(bus.get(), sub);
    // Dispatch what the unsubscription left queued, so nothing runs later.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context.get());
  }

  // Whether the server reads markup in bodies (asked once).
  bool reads_markup() {
    std::call_once(markup_once, [&] {
      GErrorOut err;
      GRef<GVariant> caps =
          call(bus.get(), "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), 5000, err);
      if (!caps) return;
      GRef<GVariant> list = GRef<GVariant>::adopt(g_variant_get_child_value(caps.get(), 0));
      GVariantIter it;
      g_variant_iter_init(&it, list.get());
      const gchar* cap = nullptr;
      while (g_variant_iter_next(&it, "&s", &cap))
        markup = markup || g_strcmp0(cap, "body-markup") == 0;
    });
    return markup;
  }
};

NotificationService::NotificationService(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
NotificationService::~NotificationService() = default;

Result<std::unique_ptr<NotificationService>> NotificationService::create(Callbacks callbacks) {
  auto bus = session_bus();
  if (!bus) return error(std::move(bus).error());
  auto impl = std::make_unique<Impl>();
  impl->callbacks = std::move(callbacks);
  impl->bus = std::move(*bus);
  impl->context = GRef<GMainContext>::adopt(g_main_context_new());
  impl->loop = GRef<GMainLoop>::adopt(g_main_loop_new(impl->context.get(), FALSE));
  std::promise<void> ready;
  auto subscribed = ready.get_future();
  Impl* raw = impl.get();
  impl->thread = std::thread([raw, &ready] { raw->run(ready); });
  subscribed.wait();
  return std::unique_ptr<NotificationService>(new NotificationService(std::move(impl)));
}

Result<std::uint32_t> NotificationService::notify(const Notice& n) {
  std::string body = n.body;
  if (!body.empty() && impl_->reads_markup())
    body = take_string(g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size())));
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", "default");
  g_variant_builder_add(&actions, "s", "");
  for (const auto& [key, label] : n.actions) {
    g_variant_builder_add(&actions, "s", key.c_str());
    g_variant_builder_add(&actions, "s", label.c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  if (n.silent)
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  GVariant* args = g_variant_new("(susssasa{sv}i)", n.app_name.c_str(), n.replaces, "",
                                 n.title.c_str(), body.c_str(), &actions, &hints, n.timeout_ms);
  GErrorOut err;
  GRef<GVariant> v =
      call(impl_->bus.get(), "Notify", args, G_VARIANT_TYPE("(u)"), kNotifyTimeoutMs, err);
  if (!v)
    return error(
        format_msg("the notification service did not take it: {}", err.message("unknown")));
  guint32 id = 0;
  g_variant_get(v.get(), "(u)", &id);
  return id;
}

void NotificationService::close(std::uint32_t id) {
  GErrorOut err;
  call(impl_->bus.get(), "CloseNotification", g_variant_new("(u)", id), nullptr, 5000, err);
}

}  // namespace velquin::platform
