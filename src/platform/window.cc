// Windows: creation from their settings, their events, and the requests
// that handles queue to the main thread.
#include <cstdlib>
#include <future>

#include "common/format.h"
#include "platform/app_impl.h"

#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

namespace velquin::platform {

// Windows --------------------------------------------------------------------

View* Windows::find(std::string_view label) const {
  for (const auto& v : views_)
    if (v->label == label) return v.get();
  return nullptr;
}

View* Windows::find(WebKitWebView* web_view) const {
  for (const auto& v : views_)
    if (v->web_view.get() == web_view) return v.get();
  return nullptr;
}

View* Windows::add(std::unique_ptr<View> view) {
  {
    std::lock_guard l(handles_mu_);
    handles_.push_back(view->handle);
  }
  views_.push_back(std::move(view));
  return views_.back().get();
}

bool Windows::remove(const View* view) {
  {
    std::lock_guard l(handles_mu_);
    std::erase_if(handles_, [&](const auto& h) { return h == view->handle; });
  }
  std::erase_if(views_, [&](const auto& v) { return v.get() == view; });
  return views_.empty();
}

std::shared_ptr<WebWindow> Windows::handle(std::string_view label) const {
  std::lock_guard l(handles_mu_);
  for (const auto& h : handles_)
    if (h->label() == label) return h;
  return nullptr;
}

// Creation ---------------------------------------------------------------------

namespace {

GRef<WebKitUserContentManager> content_manager(const std::vector<std::string>& scripts) {
  auto ucm = GRef<WebKitUserContentManager>::adopt(webkit_user_content_manager_new());
  for (const std::string& s : scripts) {
    auto script = GRef<WebKitUserScript>::adopt(
        webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    webkit_user_content_manager_add_script(ucm.get(), script.get());
  }
  return ucm;
}

GRef<WebKitSettings> web_settings() {
  auto settings = GRef<WebKitSettings>::adopt(webkit_settings_new());
  webkit_settings_set_enable_javascript(settings.get(), TRUE);
  webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
  // Despite the setting's name, WebKit writes the lines to standard error.
  if (const char* c = std::getenv("VELQUIN_WEB_CONSOLE"); c != nullptr && *c == '1')
    webkit_settings_set_enable_write_console_messages_to_stdout(settings.get(), TRUE);
  return settings;
}

// The signal handlers get the view; the view outlives its connections.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer p) {
  auto* view = static_cast<View*>(p);
  WebApp::Impl& impl = *view->impl;
  WindowEvent e{WindowEvent::Kind::close_requested};
  if (impl.window_events) impl.window_events(*view->handle, e);
  return e.prevent_close ? TRUE : FALSE;
}

void on_active(GObject*, GParamSpec*, gpointer p) {
  auto* view = static_cast<View*>(p);
  WebApp::Impl& impl = *view->impl;
  WindowEvent e{gtk_window_is_active(GTK_WINDOW(view->window.get()))
                    ? WindowEvent::Kind::focused
                    : WindowEvent::Kind::unfocused};
  if (impl.window_events) impl.window_events(*view->handle, e);
}

// on_decide refuses to load a file: address into a view. WebKit loads a
// file dropped on a page that does not take it (a dragged-out copy let go
// over its own window, a file from the file manager), which would put the
// file where the app's page was.
gboolean on_decide(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                   gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
      WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || g_ascii_strncasecmp(uri, "file:", 5) != 0) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_destroy(GtkWidget*, gpointer p) {
  auto* view = static_cast<View*>(p);
  WebApp::Impl& impl = *view->impl;
  // The view, its handlers and its references go here; GTK finishes
  // destroying the widgets after this handler.
  if (impl.windows.remove(view)) impl.self.exit(0);
}

}  // namespace

Result<void> WebApp::Impl::create_window(const WindowOptions& o) {
  auto v = std::make_unique<View>();
  v->impl = this;
  v->label = o.label;
  v->handle = std::make_shared<WebWindow>(o.label, self);
  // GTK keeps toplevels alive until they are destroyed; this reference keeps
  // the object valid for the view's own lifetime.
  v->window = GRef<GtkWidget>::ref(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  if (!v->window) return error(format_msg("cannot create the window {}", o.label));
  GtkWindow* win = GTK_WINDOW(v->window.get());
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, o.width, o.height);
  gtk_window_set_resizable(win, o.resizable ? TRUE : FALSE);
  if (o.min_width > 0 || o.min_height > 0) {
    GdkGeometry g{};
    g.min_width = o.min_width;
    g.min_height = o.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (o.icon_rgba != nullptr) {
    // The pixels are compiled in and outlive the pixbuf: no copy.
    auto icon = GRef<GdkPixbuf>::adopt(
        gdk_pixbuf_new_from_data(o.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, o.icon_width,
                                 o.icon_height, o.icon_width * 4, nullptr, nullptr));
    gtk_window_set_icon(win, icon.get());
  }

  auto ucm = content_manager(scripts);
  auto settings = web_settings();
  v->web_view = GRef<WebKitWebView>::adopt(WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(), "user-content-manager",
                   ucm.get(), "settings", settings.get(), nullptr)));
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(v->web_view.get()));
  gtk_widget_show(GTK_WIDGET(v->web_view.get()));

  View* view = windows.add(std::move(v));
  view->signals.push_back(
      connect_signal(view->window.get(), "delete-event", G_CALLBACK(on_delete), view));
  view->signals.push_back(
      connect_signal(view->window.get(), "notify::is-active", G_CALLBACK(on_active), view));
  view->signals.push_back(
      connect_signal(view->window.get(), "destroy", G_CALLBACK(on_destroy), view));
  view->signals.push_back(
      connect_signal(view->web_view.get(), "decide-policy", G_CALLBACK(on_decide), view));

  std::string url = format_msg("{}/{}", kLocalOrigin, o.page);
  webkit_web_view_load_uri(view->web_view.get(), url.c_str());
  if (o.visible) gtk_widget_show(view->window.get());
  return {};
}

// WebWindow --------------------------------------------------------------------

namespace {

// on_view queues f to run on the main thread with the window's view, if the
// window still exists then.
template <class F>
void on_view(WebApp& app, const std::string& label, F f) {
  app.run_on_main([&app, label, f = std::move(f)]() mutable {
    if (View* v = app.impl().windows.find(label)) f(*v);
  });
}

GtkWindow* gtk_window_of(const View& v) {
  return GTK_WINDOW(v.window.get());
}

// query answers f on the main thread; off it, the caller waits.
template <class F>
bool query(WebApp& app, const std::string& label, F f) {
  auto ask = [&app, label, f] {
    View* v = app.impl().windows.find(label);
    return v != nullptr && f(*v);
  };
  if (app.on_main_thread()) return ask();
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  app.run_on_main([ask, done] { done->set_value(ask()); });
  return result.get();
}

}  // namespace

void WebWindow::show() {
  on_view(app_, label_, [](View& v) {
    gtk_widget_show(v.window.get());
    gtk_window_present(gtk_window_of(v));
  });
}

void WebWindow::hide() {
  on_view(app_, label_, [](View& v) { gtk_widget_hide(v.window.get()); });
}

void WebWindow::set_focus() {
  on_view(app_, label_, [](View& v) { gtk_window_present(gtk_window_of(v)); });
}

void WebWindow::unminimize() {
  on_view(app_, label_, [](View& v) { gtk_window_deiconify(gtk_window_of(v)); });
}

// GTK hands the token on at the window's next present and then drops it:
// as the window's startup id on X11, and through the display on Wayland,
// where the compositor's activation protocol takes it.
void WebWindow::set_activation_token(std::string token) {
  if (token.empty()) return;
  on_view(app_, label_, [token = std::move(token)](View& v) {
#ifdef GDK_WINDOWING_WAYLAND
    GdkDisplay* display = gtk_widget_get_display(v.window.get());
    if (GDK_IS_WAYLAND_DISPLAY(display))
      gdk_wayland_display_set_startup_notification_id(display, token.c_str());
#endif
    gtk_window_set_startup_id(gtk_window_of(v), token.c_str());
  });
}

void WebWindow::request_user_attention() {
  on_view(app_, label_, [](View& v) { gtk_window_set_urgency_hint(gtk_window_of(v), TRUE); });
}

bool WebWindow::is_visible() const {
  return query(app_, label_,
               [](View& v) { return gtk_widget_get_visible(v.window.get()) == TRUE; });
}

bool WebWindow::is_focused() const {
  return query(app_, label_,
               [](View& v) { return gtk_window_is_active(gtk_window_of(v)) == TRUE; });
}

void WebWindow::eval(std::string script) {
  on_view(app_, label_, [script = std::move(script)](View& v) {
    webkit_web_view_evaluate_javascript(v.web_view.get(), script.c_str(), -1, nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  });
}

}  // namespace velquin::platform
