/*
 * Brings the window labelled "main" forward and turns its close requests into hides; each call
 * looks the window up by label afresh.
 */
#include "shell/main_window.h"

namespace velquin::shell {

void show_main_window(platform::WebApp& app, std::string_view activation_token) {
  std::shared_ptr<platform::WebWindow> w = app.window(kMainWindow);
  if (!w) return;
  w->set_activation_token(std::string(activation_token));
  w->unminimize();
  w->show();
  w->set_focus();
}

void on_main_close(platform::WebWindow& window, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::close_requested) return;
  if (window.label() != kMainWindow) return;
  // Setting prevent_close cancels the close, leaving the window to be hidden now and shown again
  // later.
  event.prevent_close = true;
  window.hide();
}

void on_run_event(platform::WebApp& app, const platform::RunEvent& event) {
  if (event.kind == platform::RunEvent::Kind::reopen) show_main_window(app, event.activation_token);
}

}  // namespace velquin::shell
