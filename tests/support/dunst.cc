/*
 * Query and drive the dunst notification server over the session bus. Each helper gets the session
 * connection, makes one blocking call to the notifications name and path with a 10 s timeout, and
 * releases the connection. The waiting helper polls the count every 100 ms.
 */
#include "support/dunst.h"

#include <gio/gio.h>

#include <thread>

namespace velquin::test {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kControl = "org.dunstproject.cmd0";

// call: one method call, the reply (owned by the caller) or nullptr.
GVariant* call(const char* iface, const char* method, GVariant* args, const GVariantType* reply) {
  // Returns a reference to the shared session connection, which the unref below gives back.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (bus == nullptr) return nullptr;
  // The timeout is 10000 ms. A nullptr reply type accepts any reply.
  GVariant* v = g_dbus_connection_call_sync(bus, kName, kPath, iface, method, args, reply,
                                            G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
  g_object_unref(bus);
  return v;
}

}  // namespace

int dunst_displayed() {
  // Reads dunst's displayedLength property through the standard Properties interface. The reply is
  // a variant inside a tuple.
  GVariant* v = call("org.freedesktop.DBus.Properties", "Get",
                     g_variant_new("(ss)", kControl, "displayedLength"), G_VARIANT_TYPE("(v)"));
  if (v == nullptr) return -1;
  GVariant* inner = nullptr;
  g_variant_get(v, "(v)", &inner);
  // Any type other than uint32 counts as no answer.
  const int n = g_variant_is_of_type(inner, G_VARIANT_TYPE_UINT32)
                    ? static_cast<int>(g_variant_get_uint32(inner))
                    : -1;
  g_variant_unref(inner);
  g_variant_unref(v);
  return n;
}

bool wait_dunst_displayed(int n, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // A -1 from a server that does not answer counts as fewer than n, so the loop keeps polling
  // until the limit.
  while (dunst_displayed() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

bool dunst_default_action(unsigned position) {
  GVariant* v = call(kControl, "NotificationAction", g_variant_new("(u)", position), nullptr);
  if (v == nullptr) return false;
  g_variant_unref(v);
  return true;
}

void dunst_close_all() {
  if (GVariant* v = call(kControl, "NotificationCloseAll", nullptr, nullptr)) g_variant_unref(v);
}

}  // namespace velquin::test
