#include "platform/session_bus.h"

#include <gio/gio.h>

#include <mutex>

#include "platform/gobject.h"

namespace velquin::platform {

void keep_running_without_session_bus() {
  // GLib makes the shared connection end the process (SIGTERM) when the bus
  // drops it; the tray, the keyring and the window would go with it. GLib
  // holds the connection only while someone else does, and a new one would
  // end the process again: this reference keeps it for the process's life.
  static std::mutex mu;
  static GRef<GDBusConnection> kept;
  std::lock_guard lock(mu);
  if (kept) return;
  kept = GRef<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  if (kept) g_dbus_connection_set_exit_on_close(kept.get(), FALSE);
}

}  // namespace velquin::platform
