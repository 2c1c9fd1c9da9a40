/*
 * Acts as a StatusNotifierWatcher on the session bus, so tests can see which tray items a program
 * registers and then drive them. The constructor opens a separate connection and starts a thread
 * running run, which registers the watcher object and asks for the name, and blocks the
 * constructor through a promise until that request is settled either way. Registrations arrive on
 * that thread and are appended to items under the mutex, where wait_for_item picks them up.
 * item_text, menu, click and secondary_activate make blocking calls on the same connection from
 * the caller's thread.
 */
#include "support/tray_watcher.h"

#include <gio/gio.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace velquin::test {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";

constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)XML";

// Lets Variant own one GVariant reference and drop it when it goes out of scope; a null Variant
// releases nothing.
struct VariantUnref {
  void operator()(GVariant* v) const { g_variant_unref(v); }
};
using Variant = std::unique_ptr<GVariant, VariantUnref>;

}  // namespace

// mu guards items, owned and name_settled, which both threads touch; bus, context and loop are set
// in the constructor before the thread starts.
struct TrayWatcher::Impl {
  GDBusConnection* bus = nullptr;
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  std::thread thread;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Item> items;
  bool owned = false;
  bool name_settled = false;

  // A blocking call with a ten-second timeout whose error is dropped, so any failure, including a
  // reply of another type than reply, shows only as an empty Variant.
  Variant call(const std::string& dest, const std::string& path, const char* iface,
               const char* method, GVariant* args, const GVariantType* reply) {
    GError* err = nullptr;
    GVariant* v = g_dbus_connection_call_sync(bus, dest.c_str(), path.c_str(), iface, method, args,
                                              reply, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
    if (err != nullptr) g_error_free(err);
    return Variant(v);
  }

  // Runs on the watcher thread with the watcher's context as thread default, so the object's
  // method and property handlers and the name callbacks are all dispatched here.
  void run(std::promise<void>& ready) {
    g_main_context_push_thread_default(context);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        // Method calls.
        [](GDBusConnection* c, const gchar* sender, const gchar*, const gchar*, const gchar* method,
           GVariant* params, GDBusMethodInvocation* inv, gpointer p) {
          auto* self = static_cast<Impl*>(p);
          if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(params, "(&s)", &service);
            // The argument is either an object path or a bus name: "/org/x/Tray" sent from ":1.42"
            // gives {":1.42", "/org/x/Tray"}, while "org.x.Tray" gives {"org.x.Tray",
            // "/StatusNotifierItem"}. Waiters are woken before the signal goes out, and the signal
            // carries both parts joined, e.g. ":1.42/org/x/Tray".
            Item item =
                service[0] == '/' ? Item{sender, service} : Item{service, "/StatusNotifierItem"};
            {
              std::lock_guard l(self->mu);
              self->items.push_back(item);
            }
            self->cv.notify_all();
            const std::string id = item.bus_name + item.path;
            g_dbus_connection_emit_signal(c, nullptr, kWatcherPath, kWatcherName,
                                          "StatusNotifierItemRegistered",
                                          g_variant_new("(s)", id.c_str()), nullptr);
          }
          // Every method, RegisterStatusNotifierHost included, gets an empty success reply.
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        // Properties.
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
           GError**, gpointer p) -> GVariant* {
          auto* self = static_cast<Impl*>(p);
          // A host always counts as registered and the version is 0; any other property gets every
          // item as bus name plus path, in registration order, read under the lock.
          if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0)
            return g_variant_new_boolean(TRUE);
          if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
          GVariantBuilder b;
          g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
          std::lock_guard l(self->mu);
          for (const Item& i : self->items)
            g_variant_builder_add(&b, "s", (i.bus_name + i.path).c_str());
          return g_variant_builder_end(&b);
        },
        nullptr,
        {}};
    const guint object = g_dbus_connection_register_object(bus, kWatcherPath, info->interfaces[0],
                                                           &vtable, this, nullptr, nullptr);
    g_dbus_node_info_unref(info);
    // With DO_NOT_QUEUE the request ends in exactly one of the two callbacks; both set
    // name_settled, and only the acquired one sets owned.
    const guint name = g_bus_own_name_on_connection(
        bus, kWatcherName, G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE,
        [](GDBusConnection*, const gchar*, gpointer p) {
          auto* self = static_cast<Impl*>(p);
          std::lock_guard l(self->mu);
          self->owned = self->name_settled = true;
          self->cv.notify_all();
        },
        [](GDBusConnection*, const gchar*, gpointer p) {
          auto* self = static_cast<Impl*>(p);
          std::lock_guard l(self->mu);
          self->name_settled = true;
          self->cv.notify_all();
        },
        this, nullptr);
    {
      // The context is iterated by hand, with mu released around each blocking iteration so the
      // name callbacks, which take mu, can run. ready is set only afterwards, so owned() is
      // already final when the constructor returns.
      std::unique_lock l(mu);
      while (!name_settled) {
        l.unlock();
        g_main_context_iteration(context, TRUE);
        l.lock();
      }
    }
    ready.set_value();
    // Blocks until the destructor quits the loop; then the name is given up, the object
    // unregistered, outgoing messages flushed and pending sources drained before the context is
    // popped.
    g_main_loop_run(loop);
    g_bus_unown_name(name);
    g_dbus_connection_unregister_object(bus, object);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
  }
};

TrayWatcher::TrayWatcher() : impl_(std::make_unique<Impl>()) {
  // A connection of its own: the name goes with it when the watcher ends.
  GError* err = nullptr;
  // Uses the address this process would use for its own session bus.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (address != nullptr)
    impl_->bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
  g_free(address);
  if (err != nullptr) g_error_free(err);
  // With no connection there is no context, loop or thread: the destructor skips stopping them,
  // owned() is false and wait_for_item runs out its limit.
  if (impl_->bus == nullptr) return;
  impl_->context = g_main_context_new();
  impl_->loop = g_main_loop_new(impl_->context, FALSE);
  std::promise<void> ready;
  auto started = ready.get_future();
  // The thread uses ready only up to set_value, and the constructor waits for that, so the local
  // promise outlives its use.
  Impl* raw = impl_.get();
  impl_->thread = std::thread([raw, &ready] { raw->run(ready); });
  started.wait();
}

// The loop is stopped and the thread joined before the connection closes, so no handler is still
// running while bus goes away.
TrayWatcher::~TrayWatcher() {
  if (impl_->loop != nullptr) {
    g_main_loop_quit(impl_->loop);
    impl_->thread.join();
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
  }
  if (impl_->bus != nullptr) {
    g_dbus_connection_close_sync(impl_->bus, nullptr, nullptr);
    g_object_unref(impl_->bus);
  }
}

bool TrayWatcher::owned() const {
  std::lock_guard l(impl_->mu);
  return impl_->owned;
}

// Once at least one item exists, returns a copy of the most recently registered one; nullopt after
// limit.
std::optional<TrayWatcher::Item> TrayWatcher::wait_for_item(std::chrono::seconds limit) {
  std::unique_lock l(impl_->mu);
  if (!impl_->cv.wait_for(l, limit, [&] { return !impl_->items.empty(); })) return std::nullopt;
  return impl_->items.back();
}

// Clearing lets the next wait_for_item wait for a new registration instead of returning an earlier
// one.
void TrayWatcher::forget_items() {
  std::lock_guard l(impl_->mu);
  impl_->items.clear();
}

// Calls Properties.Get on the item and returns the value when it is a string or an object path,
// e.g. the Menu path; any failure or other type gives an empty string.
std::string TrayWatcher::item_text(const Item& item, const char* property) {
  Variant v = impl_->call(item.bus_name, item.path, "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", kItemInterface, property), G_VARIANT_TYPE("(v)"));
  if (!v) return {};
  GVariant* inner = nullptr;
  g_variant_get(v.get(), "(v)", &inner);
  // Takes over the reference g_variant_get returned, so inner is released on every return path.
  Variant owned(inner);
  if (g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(inner, G_VARIANT_TYPE_OBJECT_PATH))
    return g_variant_get_string(inner, nullptr);
  return {};
}

// Asks for the layout from id 0 with depth -1 and an empty property filter, then reads only the
// root's direct children: child 1 of the reply is the root layout, its child 2 the array of boxed
// (ia{sv}av) children. type defaults to "standard", entries whose visible is false are left out,
// and a missing visible counts as shown.
std::vector<TrayWatcher::MenuEntry> TrayWatcher::menu(const Item& item) {
  std::vector<MenuEntry> out;
  const std::string path = item_text(item, "Menu");
  if (path.empty()) return out;
  const gchar* none[] = {nullptr};
  Variant v = impl_->call(item.bus_name, path, "com.canonical.dbusmenu", "GetLayout",
                          g_variant_new("(ii^as)", 0, -1, none), G_VARIANT_TYPE("(u(ia{sv}av))"));
  if (!v) return out;
  Variant layout(g_variant_get_child_value(v.get(), 1));
  Variant children(g_variant_get_child_value(layout.get(), 2));
  for (gsize i = 0; i < g_variant_n_children(children.get()); ++i) {
    Variant boxed(g_variant_get_child_value(children.get(), i));
    Variant child(g_variant_get_variant(boxed.get()));
    MenuEntry e;
    Variant props(g_variant_get_child_value(child.get(), 1));
    g_variant_get_child(child.get(), 0, "i", &e.id);
    const gchar* s = nullptr;
    e.type = g_variant_lookup(props.get(), "type", "&s", &s) ? s : "standard";
    if (g_variant_lookup(props.get(), "label", "&s", &s)) e.label = s;
    gboolean visible = TRUE;
    if (g_variant_lookup(props.get(), "visible", "b", &visible) && !visible) continue;
    out.push_back(std::move(e));
  }
  return out;
}

// Looks up the menu path again and sends Event "clicked" for id, with an int32 0 as data and 0 as
// timestamp; any failure is dropped.
void TrayWatcher::click(const Item& item, int id) {
  const std::string path = item_text(item, "Menu");
  impl_->call(item.bus_name, path, "com.canonical.dbusmenu", "Event",
              g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr);
}

// Calls SecondaryActivate with two zero int arguments; any failure is dropped.
void TrayWatcher::secondary_activate(const Item& item) {
  impl_->call(item.bus_name, item.path, kItemInterface, "SecondaryActivate",
              g_variant_new("(ii)", 0, 0), nullptr);
}

// Drops each single underscore and turns a doubled one into one: "_Open__File" skips the first
// '_', keeps "Open", moves past the first of "__" and keeps the second, then "File", giving
// "Open_File".
std::string label_of(const std::string& label) {
  std::string out;
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '_' && i + 1 < label.size() && label[i + 1] != '_') continue;
    if (label[i] == '_') ++i;
    out += label[i];
  }
  return out;
}

}  // namespace velquin::test
