/* velquin-floor: the least a WebKitGTK program does before its first
 * painted page: one GtkWindow with one WebKitWebView showing a one-word
 * page. The start-up benchmark launches it next to the app and measures
 * both the same way, so the difference is the app's own share.
 *
 * Usage: velquin-floor [WIDTHxHEIGHT]  (default 1200x780, the app's window) */
#include <gtk/gtk.h>
#include <stdio.h>
#include <webkit2/webkit2.h>

int main(int argc, char** argv) {
  int width = 1200, height = 780;
  if (argc > 1 && sscanf(argv[1], "%dx%d", &width, &height) != 2) {
    fprintf(stderr, "usage: %s [WIDTHxHEIGHT]\n", argv[0]);
    return 2;
  }
  gtk_init(NULL, NULL);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "floor");
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), "<!doctype html><p>Velquin</p>", NULL);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
