#include "shell/main_window.h"

namespace velquin::shell {

void show_main_window(platform::WebApp& app) {
  std::shared_ptr<platform::WebWindow> w = app.window(kMainWindow);
  if (!w) return;
  w->unminimize();
  w->show();
  w->set_focus();
}

void on_main_close(platform::WebWindow& window, platform::WindowEvent& event) {
  if (event.kind != platform::WindowEvent::Kind::close_requested) return;
  if (window.label() != kMainWindow) return;
  event.prevent_close = true;
  window.hide();
}

void on_run_event(platform::WebApp& app, platform::RunEvent event) {
  if (event == platform::RunEvent::reopen) show_main_window(app);
}

}  // namespace velquin::shell
