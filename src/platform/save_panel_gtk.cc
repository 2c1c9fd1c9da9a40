/*
 * Implements the save panel with GTK's native file chooser, and gives a bare GLib main loop for
 * showing it without the web-view layer. pick_save_path answers nothing at once unless the calling
 * thread owns the default main context; otherwise it runs the chooser modally in that context and
 * returns the accepted filename. GtkMainLoop wraps one loop on the same default context. post
 * hands a callable to that context, and GLib runs it at once when the caller already owns the
 * context. quit goes through post, so the loop is always stopped from its own thread.
 */
#include <gtk/gtk.h>

#include "platform/gobject.h"
#include "platform/native.h"
#include "platform/save_panel.h"

namespace velquin::platform {
namespace {

class GtkSavePanel final : public SavePanel {
 public:
  explicit GtkSavePanel(WebApp* app) : app_(app) {}

  std::optional<std::string> pick_save_path(const ipc::Window* parent,
                                            const std::string& name) override {
    // The default context's owner is the thread that runs the main loop.
    if (!g_main_context_is_owner(g_main_context_default())) return std::nullopt;
    // The owner is looked up only when both a parent and an app are present; otherwise the chooser
    // is created with no transient parent.
    GtkWindow* owner =
        parent != nullptr && app_ != nullptr ? native_window(*app_, parent->label()) : nullptr;
    auto chooser = GRef<GtkFileChooserNative>::adopt(gtk_file_chooser_native_new(
        nullptr, owner, GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr));
    // Modal: above the window that asked, which waits for the answer.
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(chooser.get()), TRUE);
    gtk_file_chooser_set_current_name(GTK_FILE_CHOOSER(chooser.get()), name.c_str());
    std::optional<std::string> picked;
    // gtk_native_dialog_run spins a nested loop until the user answers, so the caller blocks here;
    // any response other than accept leaves picked empty.
    if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser.get())) == GTK_RESPONSE_ACCEPT) {
      // The filename can still be null after accept, when the chosen location has no local path;
      // picked then stays empty, and GChars frees the returned string.
      if (GChars path{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser.get()))})
        picked = path.get();
    }
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(chooser.get()));
    return picked;
  }

 private:
  WebApp* app_;
};

}  // namespace

std::shared_ptr<SavePanel> gtk_save_panel(WebApp* app) {
  return std::make_shared<GtkSavePanel>(app);
}

struct GtkMainLoop::Impl {
  // Null selects the default context, the same one pick_save_path checks for ownership; the loop
  // does not iterate until run is called.
  GRef<GMainLoop> loop = GRef<GMainLoop>::adopt(g_main_loop_new(nullptr, FALSE));
};

GtkMainLoop::GtkMainLoop() : impl_(std::make_unique<Impl>()) {}
GtkMainLoop::~GtkMainLoop() = default;

std::unique_ptr<GtkMainLoop> GtkMainLoop::create() {
  // gtk_init_check fails when no display can be opened, and the caller then gets null instead of a
  // loop.
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  return std::unique_ptr<GtkMainLoop>(new GtkMainLoop());
}

void GtkMainLoop::post(std::function<void()> fn) {
  using Fn = std::function<void()>;
  // The callable is boxed on the heap and owned by GLib: drop_user_data frees it when the source
  // goes, and G_SOURCE_REMOVE makes it run once.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<Fn*>(d))();
        return G_SOURCE_REMOVE;
      },
      give_user_data(std::make_unique<Fn>(std::move(fn))), &drop_user_data<Fn>);
}

void GtkMainLoop::run() {
  g_main_loop_run(impl_->loop.get());
}

void GtkMainLoop::quit() {
  post([loop = impl_->loop] { g_main_loop_quit(loop.get()); });
}

}  // namespace velquin::platform
