/*
 * Gives the rest of the platform layer the native GTK window and WebKit view behind a window
 * label, and passes launch steps, launch tokens and run events through to the app's
 * implementation. The window lookups and raise_run_event do nothing and return nullptr or nothing
 * when called off the main thread.
 */
#include "platform/native.h"

#include "platform/app_impl.h"

namespace velquin::platform {

GtkWindow* native_window(WebApp& app, std::string_view label) {
  g_return_val_if_fail(app.on_main_thread(), nullptr);
  const View* v = app.impl().windows.find(label);
  return v ? GTK_WINDOW(v->window.get()) : nullptr;
}

WebKitWebView* native_web_view(WebApp& app, std::string_view label) {
  g_return_val_if_fail(app.on_main_thread(), nullptr);
  const View* v = app.impl().windows.find(label);
  return v ? v->web_view.get() : nullptr;
}

void add_launch_step(WebApp& app, std::function<Result<void>(WebApp&)> step) {
  app.impl().launch_steps.push_back(std::move(step));
}

const LaunchTokens& launch_tokens(WebApp& app) {
  return app.impl().launch_tokens;
}

void raise_run_event(WebApp& app, const RunEvent& event) {
  g_return_if_fail(app.on_main_thread());
  app.impl().raise(event);
}

}  // namespace velquin::platform
