#include <gtk/gtk.h>

#include "platform/save_panel.h"

namespace velquin::platform {
namespace {

class GtkSavePanel final : public SavePanel {
 public:
  std::optional<std::string> pick_save_path(const std::string& name) override {
    // The default context's owner is the thread that runs the main loop.
    if (!g_main_context_is_owner(g_main_context_default())) return std::nullopt;
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser), name.c_str());
    std::optional<std::string> picked;
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
      if (gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
        picked = path;
        g_free(path);
      }
    }
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser));
    g_object_unref(chooser);
    return picked;
  }
};

}  // namespace

std::shared_ptr<SavePanel> gtk_save_panel() {
  return std::make_shared<GtkSavePanel>();
}

struct GtkMainLoop::Impl {
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  ~Impl() { g_main_loop_unref(loop); }
};

GtkMainLoop::GtkMainLoop() : impl_(std::make_unique<Impl>()) {}
GtkMainLoop::~GtkMainLoop() = default;

std::unique_ptr<GtkMainLoop> GtkMainLoop::create() {
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::unique_ptr<GtkMainLoop>(new GtkMainLoop());
}

void GtkMainLoop::post(std::function<void()> fn) {
  using Fn = std::function<void()>;
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<Fn*>(d))();
        return G_SOURCE_REMOVE;
      },
      new Fn(std::move(fn)), [](gpointer d) { delete static_cast<Fn*>(d); });
}

void GtkMainLoop::run() {
  g_main_loop_run(impl_->loop);
}

void GtkMainLoop::quit() {
  GMainLoop* loop = impl_->loop;
  post([loop] { g_main_loop_quit(loop); });
}

}  // namespace velquin::platform
