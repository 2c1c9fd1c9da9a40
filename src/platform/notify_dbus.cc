// The freedesktop notification service over GDBus.
#include <gio/gio.h>

#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "common/format.h"
#include "common/utf8.h"
#include "platform/gobject.h"
#include "platform/notifications.h"

namespace velquin::platform {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr int kNotifyTimeoutMs = 10000;

// The key of a click on the body, as servers send it.
constexpr const char* kBodyKey = "default";

using Connection = GRef<GDBusConnection>;

// The connection that the whole process shares.
Result<Connection> session_bus() {
  GErrorOut err;
  Connection bus = Connection::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
  if (!bus) return error(format_msg("no session bus: {}", err.message("unknown")));
  return bus;
}

// own_connection: a session-bus connection of the service's own. The bus
// drops a connection that sends a message it refuses; with one of its own
// the notifications lose only their connection, never the one that the
// tray, the keyring and the single-instance registration share.
Result<Connection> own_connection() {
  GErrorOut err;
  const std::string address =
      take_string(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, err.out()));
  if (address.empty()) return error(format_msg("no session bus: {}", err.message("unknown")));
  Connection bus = Connection::adopt(g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, err.out()));
  if (!bus) return error(format_msg("no session bus: {}", err.message("unknown")));
  g_dbus_connection_set_exit_on_close(bus.get(), FALSE);
  return bus;
}

// out_text: a text as it goes out: NULs replaced, cut to max_bytes, and
// well-formed UTF-8 (a D-Bus string must be).
std::string out_text(std::string_view s, std::size_t max_bytes) {
  std::string t = desktop_text(s, max_bytes);
  if (!valid_utf8(t)) t = take_string(g_utf8_make_valid(t.data(), static_cast<gssize>(t.size())));
  return t;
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
  // The bus dropped the connection: nobody can be reached any more.
  if (g_dbus_connection_is_closed(bus->get())) return ServerAnswer::none;
  if (err.matches(G_IO_ERROR, G_IO_ERROR_TIMED_OUT) ||
      err.matches(G_DBUS_ERROR, G_DBUS_ERROR_TIMEOUT) ||
      err.matches(G_DBUS_ERROR, G_DBUS_ERROR_TIMED_OUT) ||
      err.matches(G_DBUS_ERROR, G_DBUS_ERROR_NO_REPLY))
    return ServerAnswer::no_answer_in_time;
  return err && nobody_there(err.get()) ? ServerAnswer::none : ServerAnswer::answered;
}

struct NotificationService::Impl {
  Callbacks callbacks;
  GRef<GMainContext> context;
  GRef<GMainLoop> loop;
  std::thread thread;
  std::thread::id thread_id;

  std::mutex mu;
  Connection bus;  // replaced on the signal thread only
  std::optional<bool> markup;

  // The signal thread's own.
  guint sub = 0;
  std::map<std::uint32_t, std::string> tokens;  // by notification, until its action

  // stop ends the signal thread: waits for it, or, when a callback on it
  // is what drops the service, lets it finish on its own (it owns a
  // reference to this).
  void stop() {
    if (!thread.joinable()) return;
    // Quit from inside the loop: a quit before the loop runs is lost.
    GRef<GSource> quit = GRef<GSource>::adopt(g_idle_source_new());
    g_source_set_callback(
        quit.get(),
        [](gpointer l) -> gboolean {
          g_main_loop_quit(static_cast<GMainLoop*>(l));
          return G_SOURCE_REMOVE;
        },
        g_main_loop_ref(loop.get()),
        [](gpointer l) { g_main_loop_unref(static_cast<GMainLoop*>(l)); });
    g_source_attach(quit.get(), context.get());
    if (std::this_thread::get_id() == thread_id)
      thread.detach();
    else
      thread.join();
  }

  static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                        const gchar* signal, GVariant* params, gpointer p) {
    auto* self = static_cast<Impl*>(p);
    guint32 id = 0;
    if (g_strcmp0(signal, "ActivationToken") == 0 &&
        g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
      const gchar* token = nullptr;
      g_variant_get(params, "(u&s)", &id, &token);
      self->tokens[id] = token;
    } else if (g_strcmp0(signal, "ActionInvoked") == 0 &&
               g_variant_is_of_type(params, G_VARIANT_TYPE("(us)"))) {
      const gchar* action = nullptr;
      g_variant_get(params, "(u&s)", &id, &action);
      std::string token;
      if (auto it = self->tokens.find(id); it != self->tokens.end()) {
        token = std::move(it->second);
        self->tokens.erase(it);
      }
      if (self->callbacks.action) self->callbacks.action(id, action, token);
    } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
               g_variant_is_of_type(params, G_VARIANT_TYPE("(uu)"))) {
      guint32 reason = 0;
      g_variant_get(params, "(uu)", &id, &reason);
      self->tokens.erase(id);
      if (self->callbacks.closed) self->callbacks.closed(id, reason);
    }
  }

  // connect (signal thread, whose context is the thread's default, so the
  // signals are delivered here): the open connection, or a new one with
  // the signals subscribed when the bus dropped the last.
  Result<Connection> connect() {
    Connection old;
    {
      std::lock_guard lock(mu);
      if (bus && !g_dbus_connection_is_closed(bus.get())) return bus;
      old = bus;
    }
    auto fresh = own_connection();
    if (!fresh) return error(std::move(fresh).error());
    if (old && sub != 0) g_dbus_connection_signal_unsubscribe(old.get(), sub);
    sub =
        g_dbus_connection_signal_subscribe(fresh->get(), kName, kInterface, nullptr, kPath, nullptr,
                                           G_DBUS_SIGNAL_FLAGS_NONE, &on_signal, this, nullptr);
    tokens.clear();
    std::lock_guard lock(mu);
    bus = *fresh;
    return bus;
  }

  // connection (any thread): the open connection; connecting again happens
  // on the signal thread, which the caller waits for without a lock held.
  Result<Connection> connection() {
    {
      std::lock_guard lock(mu);
      if (bus && !g_dbus_connection_is_closed(bus.get())) return bus;
    }
    if (std::this_thread::get_id() == thread_id) return connect();
    using Job = std::pair<Impl*, std::promise<Result<Connection>>>;
    auto job = std::make_unique<Job>(this, std::promise<Result<Connection>>());
    auto done = job->second.get_future();
    g_main_context_invoke_full(
        context.get(), G_PRIORITY_DEFAULT,
        [](gpointer p) -> gboolean {
          auto* j = static_cast<Job*>(p);
          j->second.set_value(j->first->connect());
          return G_SOURCE_REMOVE;
        },
        give_user_data(std::move(job)), &drop_user_data<Job>);
    return done.get();
  }

  // The signal thread: connects, then runs until quit.
  void run(std::promise<Result<void>>& ready) {
    g_main_context_push_thread_default(context.get());
    auto first = connect();
    if (!first) {
      g_main_context_pop_thread_default(context.get());
      ready.set_value(error(std::move(first).error()));
      return;
    }
    ready.set_value(Result<void>{});
    g_main_loop_run(loop.get());
    Connection last;
    {
      std::lock_guard lock(mu);
      last = bus;
    }
    if (last && sub != 0) g_dbus_connection_signal_unsubscribe(last.get(), sub);
    // Dispatch what the unsubscription left queued, so nothing runs later.
    while (g_main_context_iteration(context.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(context.get());
  }

  // Whether the server reads markup in bodies: asked until it answers;
  // without an answer the body is escaped, which is safe either way.
  bool reads_markup(GDBusConnection* c) {
    {
      std::lock_guard lock(mu);
      if (markup) return *markup;
    }
    GErrorOut err;
    GRef<GVariant> caps = call(c, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"), 5000, err);
    if (!caps) return true;
    GRef<GVariant> list = GRef<GVariant>::adopt(g_variant_get_child_value(caps.get(), 0));
    GVariantIter it;
    g_variant_iter_init(&it, list.get());
    const gchar* cap = nullptr;
    bool found = false;
    while (g_variant_iter_next(&it, "&s", &cap))
      found = found || g_strcmp0(cap, "body-markup") == 0;
    std::lock_guard lock(mu);
    markup = found;
    return found;
  }
};

NotificationService::NotificationService(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
NotificationService::~NotificationService() {
  impl_->stop();
}

Result<std::unique_ptr<NotificationService>> NotificationService::create(Callbacks callbacks) {
  auto impl = std::make_shared<Impl>();
  impl->callbacks = std::move(callbacks);
  impl->context = GRef<GMainContext>::adopt(g_main_context_new());
  impl->loop = GRef<GMainLoop>::adopt(g_main_loop_new(impl->context.get(), FALSE));
  std::promise<Result<void>> ready;
  auto connected = ready.get_future();
  impl->thread = std::thread([impl, &ready] { impl->run(ready); });
  impl->thread_id = impl->thread.get_id();
  if (auto r = connected.get(); !r) {
    impl->thread.join();
    return error(std::move(r).error());
  }
  return std::unique_ptr<NotificationService>(new NotificationService(std::move(impl)));
}

Result<std::uint32_t> NotificationService::notify(const Notice& n) {
  auto bus = impl_->connection();
  if (!bus) return error(std::move(bus).error());
  const std::string title = out_text(n.title, kNoticeTitleBytes);
  std::string body = out_text(n.body, kNoticeBodyBytes);
  if (!body.empty() && impl_->reads_markup(bus->get()))
    body = take_string(g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size())));
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&actions, "s", kBodyKey);
  g_variant_builder_add(&actions, "s", "");
  for (std::size_t i = 0; i < n.actions.size() && i < kNoticeButtons; ++i) {
    g_variant_builder_add(&actions, "s", out_text(n.actions[i].first, kNoticeButtonBytes).c_str());
    g_variant_builder_add(&actions, "s", out_text(n.actions[i].second, kNoticeButtonBytes).c_str());
  }
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(1));
  if (n.silent)
    g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
  // Ties the notification to the installed program: its settings, its
  // grouping and its icon in the server's banner.
  if (!n.desktop_entry.empty())
    g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                          g_variant_new_string(out_text(n.desktop_entry, 1024).c_str()));
  const std::string app_name = out_text(n.app_name, kNoticeTitleBytes);
  const std::string icon = out_text(n.icon, 4096);
  GVariant* args = g_variant_new("(susssasa{sv}i)", app_name.c_str(), n.replaces, icon.c_str(),
                                 title.c_str(), body.c_str(), &actions, &hints, n.timeout_ms);
  GErrorOut err;
  GRef<GVariant> v = call(bus->get(), "Notify", args, G_VARIANT_TYPE("(u)"), kNotifyTimeoutMs, err);
  if (!v)
    return error(
        format_msg("the notification service did not take it: {}", err.message("unknown")));
  guint32 id = 0;
  g_variant_get(v.get(), "(u)", &id);
  return id;
}

void NotificationService::close(std::uint32_t id) {
  auto bus = impl_->connection();
  if (!bus) return;
  GErrorOut err;
  call(bus->get(), "CloseNotification", g_variant_new("(u)", id), nullptr, 5000, err);
}

}  // namespace velquin::platform
