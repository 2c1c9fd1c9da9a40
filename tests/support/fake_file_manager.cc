// velquin-fake-file-manager <record file> [--never-answer]: the desktop's
// file manager as the session bus sees it (org.freedesktop.FileManager1),
// started by bus activation in a test's own session. Each ShowItems call
// appends its URIs to the record file, one a line, before it is answered;
// with --never-answer it is kept unanswered, as by a file manager that
// hangs. It ends with the session's bus.
#include <gio/gio.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

const char kIntrospection[] = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems">
      <arg type="as" name="URIs" direction="in"/>
      <arg type="s" name="StartupId" direction="in"/>
    </method>
  </interface>
</node>)";

std::string record;
bool never_answer = false;
std::vector<GDBusMethodInvocation*> unanswered;

void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
             GVariant* params, GDBusMethodInvocation* invocation, gpointer) {
  if (g_strcmp0(method, "ShowItems") != 0) {
    g_dbus_method_invocation_return_dbus_error(invocation,
                                               "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  GVariantIter* uris = nullptr;
  const gchar* startup = nullptr;
  g_variant_get(params, "(as&s)", &uris, &startup);
  std::string lines;
  const gchar* uri = nullptr;
  while (g_variant_iter_loop(uris, "&s", &uri)) lines += std::string(uri) + "\n";
  g_variant_iter_free(uris);
  gchar* old = nullptr;
  g_file_get_contents(record.c_str(), &old, nullptr, nullptr);
  const std::string all = std::string(old ? old : "") + lines;
  g_free(old);
  g_file_set_contents(record.c_str(), all.c_str(), static_cast<gssize>(all.size()), nullptr);
  if (never_answer) {
    unanswered.push_back(invocation);
    return;
  }
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) return 2;
  record = argv[1];
  if (argc == 3) {
    if (std::strcmp(argv[2], "--never-answer") != 0) return 2;
    never_answer = true;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (node == nullptr || bus == nullptr) return 1;
  static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0],
                                    &vtable, nullptr, nullptr, nullptr);
  g_bus_own_name_on_connection(bus, "org.freedesktop.FileManager1", G_BUS_NAME_OWNER_FLAGS_NONE,
                               nullptr, nullptr, nullptr, nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  return 0;
}
