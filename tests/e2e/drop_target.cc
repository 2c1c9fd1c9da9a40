// velquin-drop-target <out folder> <x> <y>: a small window at (x, y) that
// takes file drops (text/uri-list), standing in for the desktop or a file
// manager. It writes <out>/ready once it is on the screen, and for a drop
// <out>/uri (the URI received) and <out>/dropped (a copy of the file, read
// while the drop is under way), then <out>/done.
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

namespace {

std::string out_dir;

void put(const char* name, const gchar* data, gssize len) {
  const std::string path = out_dir + "/" + name;
  g_file_set_contents(path.c_str(), data, len, nullptr);
}

void on_received(GtkWidget*, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint,
                 guint time) {
  gchar** uris = gtk_selection_data_get_uris(data);
  bool ok = false;
  if (uris != nullptr && uris[0] != nullptr) {
    put("uri", uris[0], -1);
    gchar* file = g_filename_from_uri(uris[0], nullptr, nullptr);
    gchar* content = nullptr;
    gsize len = 0;
    if (file != nullptr && g_file_get_contents(file, &content, &len, nullptr)) {
      put("dropped", content, static_cast<gssize>(len));
      ok = true;
    }
    g_free(content);
    g_free(file);
  }
  g_strfreev(uris);
  gtk_drag_finish(context, ok, FALSE, time);
  put("done", "", 0);
}

gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer) {
  put("ready", "", 0);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  out_dir = argv[1];
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "velquin-drop-target");
  gtk_window_set_default_size(GTK_WINDOW(window), 160, 160);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  GtkWidget* area = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(window), area);
  GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_uri_targets(targets, 0);
  gtk_drag_dest_set(area, GTK_DEST_DEFAULT_ALL, nullptr, 0, GDK_ACTION_COPY);
  gtk_drag_dest_set_target_list(area, targets);
  gtk_target_list_unref(targets);
  g_signal_connect(area, "drag-data-received", G_CALLBACK(on_received), nullptr);
  g_signal_connect(window, "map-event", G_CALLBACK(on_mapped), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
