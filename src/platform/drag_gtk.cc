// The GTK drag source of drag-out. A drag starts on the calling window's
// web view at the pointer, with the button held since the page's mouse
// press (the page asks for the drag from that press), and offers one
// file:// URI. Each drag keeps its own state until GTK reports its end.
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "platform/drag.h"
#include "platform/gobject.h"
#include "platform/native.h"

namespace velquin::platform {
namespace {

// The drag icon: the file type's icon, 64 pixels, centred on the pointer.
constexpr int kIconSize = 64;

class GtkFileDrag;

// Session: one drag under way. It lives in its owner's list from the start
// of the drag until GTK has reported the drag's end.
struct Session {
  GtkFileDrag* owner = nullptr;
  GRef<GtkWidget> source;
  GdkDragContext* context = nullptr;  // owned by GTK for the drag's length
  std::string uri;
  std::function<void()> on_end;
  SignalConnection data_get, end;
};

class GtkFileDrag final : public FileDrag, public std::enable_shared_from_this<GtkFileDrag> {
 public:
  explicit GtkFileDrag(WebApp& app) : app_(app) {}

  bool begin(const ipc::Window& window, const std::string& path,
             std::function<void()> on_end) override {
    if (!app_.on_main_thread()) return false;
    WebKitWebView* view = native_web_view(app_, window.label());
    if (view == nullptr || !gtk_widget_get_realized(GTK_WIDGET(view))) return false;
    GErrorOut err;
    GChars uri(g_filename_to_uri(path.c_str(), nullptr, err.out()));
    if (!uri) return false;

    auto s = std::make_unique<Session>();
    s->owner = this;
    s->source = GRef<GtkWidget>::ref(GTK_WIDGET(view));
    s->uri = uri.get();
    s->on_end = std::move(on_end);
    GtkTargetList* targets = gtk_target_list_new(nullptr, 0);
    gtk_target_list_add_uri_targets(targets, 0);
    // No event: the drag starts from the current pointer position, with
    // the button the page saw pressed.
    s->context = gtk_drag_begin_with_coordinates(s->source.get(), targets, GDK_ACTION_COPY, 1,
                                                 nullptr, -1, -1);
    gtk_target_list_unref(targets);
    if (s->context == nullptr) return false;
    set_icon(s->context, path);
    // The web view has drag handlers of its own: ours answer only for our
    // context, and theirs see a context they did not start.
    s->data_get =
        connect_signal(s->source.get(), "drag-data-get", G_CALLBACK(&on_data_get), s.get());
    s->end = connect_signal(s->source.get(), "drag-end", G_CALLBACK(&on_end_cb), s.get());
    sessions_.push_back(std::move(s));
    return true;
  }

 private:
  static void set_icon(GdkDragContext* context, const std::string& path) {
    GChars type(g_content_type_guess(path.c_str(), nullptr, 0, nullptr));
    auto icon = GRef<GIcon>::adopt(g_content_type_get_icon(type.get()));
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    auto info = GRef<GtkIconInfo>::adopt(
        icon && theme ? gtk_icon_theme_lookup_by_gicon(theme, icon.get(), kIconSize,
                                                       GTK_ICON_LOOKUP_FORCE_SIZE)
                      : nullptr);
    auto pixbuf =
        GRef<GdkPixbuf>::adopt(info ? gtk_icon_info_load_icon(info.get(), nullptr) : nullptr);
    if (pixbuf)
      gtk_drag_set_icon_pixbuf(context, pixbuf.get(), kIconSize / 2, kIconSize / 2);
    else
      gtk_drag_set_icon_default(context);
  }

  static void on_data_get(GtkWidget*, GdkDragContext* context, GtkSelectionData* data, guint, guint,
                          gpointer user) {
    auto* s = static_cast<Session*>(user);
    if (context != s->context) return;
    gchar* uris[] = {s->uri.data(), nullptr};
    gtk_selection_data_set_uris(data, uris);
  }

  static void on_end_cb(GtkWidget*, GdkDragContext* context, gpointer user) {
    auto* s = static_cast<Session*>(user);
    if (context != s->context) return;
    s->context = nullptr;
    if (auto done = std::move(s->on_end)) done();
    // Forgotten once this emission is over: its handlers are still running.
    s->owner->forget_later(s);
  }

  void forget_later(Session* s) {
    auto self = shared_from_this();
    app_.run_on_main([self, s] {
      std::erase_if(self->sessions_,
                    [s](const std::unique_ptr<Session>& x) { return x.get() == s; });
    });
  }

  WebApp& app_;
  std::vector<std::unique_ptr<Session>> sessions_;  // main thread only
};

}  // namespace

std::shared_ptr<FileDrag> gtk_file_drag(WebApp& app) {
  return std::make_shared<GtkFileDrag>(app);
}

}  // namespace velquin::platform
