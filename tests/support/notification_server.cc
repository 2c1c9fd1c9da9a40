/*
 * Runs a notification server of its own on the bus at the given address. The constructor opens a
 * private connection, registers the object, asks for the name, then starts a thread that runs a
 * private main context where on_call is dispatched. Each Notify is parsed into a Received,
 * numbered, appended under the mutex and announced through the condition variable, so
 * wait_received on the test's thread can block until the n-th call has arrived. click emits
 * signals from the caller's thread on the same connection. The destructor releases the name, stops
 * the loop from inside it, joins the thread and only then frees the GLib objects the thread used.
 */
#include "support/notification_server.h"

#include <gio/gio.h>

#include <thread>

namespace velquin::test {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
      <arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="ActivationToken"><arg type="u"/><arg type="s"/></signal>
  </interface>
</node>)";

}  // namespace

// Walks actions as key/label pairs: for ["ok", "OK", "no", "Cancel"] and label "Cancel" it checks
// indexes 1 and 3 and returns "no". A trailing key with no label is never examined, because i + 1
// must stay inside the vector.
std::optional<std::string> NotificationServer::Received::key_of(const std::string& label) const {
  for (std::size_t i = 0; i + 1 < actions.size(); i += 2)
    if (actions[i + 1] == label) return actions[i];
  return std::nullopt;
}

// Shared by the server thread and the test thread; mu guards received and next_id, while the GLib
// pointers and capabilities are set in the constructor before the thread starts.
struct NotificationServer::Impl {
  std::vector<std::string> capabilities;
  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  GDBusNodeInfo* node = nullptr;
  guint registration = 0;
  std::thread thread;

  std::mutex mu;
  std::condition_variable cv;
  std::vector<Received> received;
  // Ids given to notifications that replace nothing start at 1 and rise by one per such call.
  std::uint32_t next_id = 1;

  // The one handler for every method of the interface; it runs on the server thread, in the
  // context that was thread default at registration.
  static void on_call(GDBusConnection* c, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* inv,
                      gpointer p) {
    auto* self = static_cast<Impl*>(p);
    if (g_strcmp0(method, "Notify") == 0) {
      Received r;
      const gchar *app = nullptr, *icon = nullptr, *title = nullptr, *body = nullptr;
      GVariantIter* actions = nullptr;
      GVariantIter* hints = nullptr;
      // The & formats borrow strings from params, so they are copied into r's std::string fields;
      // the as and a{sv} parts come out as iterators that are freed after they are read.
      g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &r.replaces, &icon, &title, &body,
                    &actions, &hints, &r.timeout);
      r.app_name = app;
      r.icon = icon;
      r.title = title;
      r.body = body;
      const gchar* a = nullptr;
      while (g_variant_iter_next(actions, "&s", &a)) r.actions.emplace_back(a);
      const gchar* key = nullptr;
      GVariant* value = nullptr;
      // Each hint value is a new reference, released at the end of each pass; text hints are
      // stored as their text, any other type in GVariant's printed form, e.g. a boolean true as
      // "true".
      while (g_variant_iter_next(hints, "{&sv}", &key, &value)) {
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
          r.hints[key] = g_variant_get_string(value, nullptr);
        } else {
          gchar* printed = g_variant_print(value, FALSE);
          r.hints[key] = printed;
          g_free(printed);
        }
        g_variant_unref(value);
      }
      g_variant_iter_free(actions);
      g_variant_iter_free(hints);
      {
        std::lock_guard l(self->mu);
        // A Notify with replaces set keeps that id and takes nothing from the counter; otherwise
        // ids go 1, 2, 3 in arrival order. Storing and notifying under mu means a waiter cannot
        // miss the new entry.
        r.id = r.replaces != 0 ? r.replaces : self->next_id++;
        self->received.push_back(r);
        self->cv.notify_all();
      }
      // The reply goes out after the record is stored, so once the client has its id the test can
      // already find the call.
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", r.id));
    } else if (g_strcmp0(method, "CloseNotification") == 0) {
      guint32 id = 0;
      g_variant_get(params, "(u)", &id);
      g_dbus_method_invocation_return_value(inv, nullptr);
      g_dbus_connection_emit_signal(c, nullptr, kPath, kInterface, "NotificationClosed",
                                    g_variant_new("(uu)", id, 3u), nullptr);
    } else if (g_strcmp0(method, "GetCapabilities") == 0) {
      // Replies with the capabilities given to the constructor, in the same order.
      GVariantBuilder caps;
      g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
      for (const std::string& cap : self->capabilities)
        g_variant_builder_add(&caps, "s", cap.c_str());
      g_dbus_method_invocation_return_value(inv, g_variant_new("(as)", &caps));
    } else {
      g_dbus_method_invocation_return_value(
          inv, g_variant_new("(ssss)", "test-server", "velquin tests", "1", "1.2"));
    }
  }
};

NotificationServer::NotificationServer(const std::string& bus_address,
                                       std::vector<std::string> capabilities)
    : impl_(std::make_unique<Impl>()) {
  Impl& m = *impl_;
  m.capabilities = std::move(capabilities);
  m.bus = g_dbus_connection_new_for_address_sync(
      bus_address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  // Without a connection the constructor stops here: no context, loop or thread exists, owned()
  // stays false, and the destructor and click both check bus for this case.
  if (m.bus == nullptr) return;
  m.context = g_main_context_new();
  m.loop = g_main_loop_new(m.context, FALSE);
  m.node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  // The calls are dispatched in the context current at registration: the
  // server's own, which its thread runs.
  static const GDBusInterfaceVTable vtable = {&Impl::on_call, nullptr, nullptr, {}};
  g_main_context_push_thread_default(m.context);
  m.registration = g_dbus_connection_register_object(m.bus, kPath, m.node->interfaces[0], &vtable,
                                                     &m, nullptr, nullptr);
  g_main_context_pop_thread_default(m.context);
  // With the do-not-queue flag a name already taken is not waited for; any answer other than
  // primary owner, or no reply within ten seconds, leaves owned_ false.
  GVariant* reply = g_dbus_connection_call_sync(
      m.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", kName, 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (reply != nullptr) {
    guint32 answer = 0;
    g_variant_get(reply, "(u)", &answer);
    owned_ = answer == 1;  // primary owner
    g_variant_unref(reply);
  }
  // m lives inside impl_, so the reference the lambda holds stays valid until the destructor joins
  // the thread; the loop runs until the idle source attached in the destructor quits it.
  m.thread = std::thread([&m] {
    g_main_context_push_thread_default(m.context);
    g_main_loop_run(m.loop);
    g_main_context_pop_thread_default(m.context);
  });
}

NotificationServer::~NotificationServer() {
  Impl& m = *impl_;
  if (m.bus == nullptr) return;
  // The name goes back before the connection closes, so that the next
  // server can take it at once.
  GVariant* reply = g_dbus_connection_call_sync(
      m.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", kName), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  if (reply != nullptr) g_variant_unref(reply);
  g_dbus_connection_unregister_object(m.bus, m.registration);
  // Quit from inside the loop: a quit before the loop runs is lost.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer l) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(l));
        return G_SOURCE_REMOVE;
      },
      m.loop, nullptr);
  g_source_attach(quit, m.context);
  g_source_unref(quit);
  m.thread.join();
  // After the join, this thread drains whatever sources are still pending in the context, so
  // nothing queued there outlives the connection and context released below.
  while (g_main_context_iteration(m.context, FALSE)) {
  }
  g_dbus_connection_close_sync(m.bus, nullptr, nullptr);
  g_object_unref(m.bus);
  g_dbus_node_info_unref(m.node);
  g_main_loop_unref(m.loop);
  g_main_context_unref(m.context);
}

// Waits until at least n calls are recorded, then returns a copy of the n-th, taken under the
// lock: with n = 2 it returns the second Notify even if five have arrived. After limit it gives
// nullopt.
std::optional<NotificationServer::Received> NotificationServer::wait_received(
    std::size_t n, std::chrono::seconds limit) {
  std::unique_lock l(impl_->mu);
  if (!impl_->cv.wait_for(l, limit, [&] { return impl_->received.size() >= n; }))
    return std::nullopt;
  return impl_->received[n - 1];
}

// Emits with no destination on the server's own connection, from the caller's thread. An empty
// token sends only ActionInvoked; if the token signal cannot be emitted, ActionInvoked is not sent
// at all.
bool NotificationServer::click(std::uint32_t id, const std::string& key, const std::string& token) {
  GDBusConnection* bus = impl_->bus;
  if (bus == nullptr) return false;
  if (!token.empty() &&
      !g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "ActivationToken",
                                     g_variant_new("(us)", id, token.c_str()), nullptr))
    return false;
  return g_dbus_connection_emit_signal(bus, nullptr, kPath, kInterface, "ActionInvoked",
                                       g_variant_new("(us)", id, key.c_str()), nullptr) != FALSE;
}

}  // namespace velquin::test
