// Windows of the application: their settings, events and the handle that
// commands and the shell hold.
#pragma once

#include <cstdint>
#include <string>

#include "ipc/invocation.h"

namespace velquin::platform {

class WebApp;

struct WindowOptions {
  std::string label;
  std::string page;  // path under the local origin ("index.html")
  std::string title;
  int width = 800, height = 600;
  int min_width = 0, min_height = 0;  // 0: no minimum
  bool visible = true;
  bool resizable = true;
  const std::uint8_t* icon_rgba = nullptr;  // optional, rows top to bottom
  int icon_width = 0, icon_height = 0;
};

struct WindowEvent {
  enum class Kind { close_requested, focused, unfocused } kind;
  bool prevent_close = false;  // close_requested: set to keep the window
};

// WebWindow: a handle on one window, safe to keep and use from any thread.
// The window itself lives on the main thread; once it is gone, requests do
// nothing and queries answer false.
class WebWindow : public ipc::Window {
 public:
  explicit WebWindow(std::string label, WebApp& app) : label_(std::move(label)), app_(app) {}

  const std::string& label() const override { return label_; }
  // Window requests, from any thread: queued to the main thread.
  void show();
  void hide();
  void set_focus();
  void unminimize();
  void request_user_attention();
  // set_activation_token hands the window the token that lets the next show
  // or focus request raise it where the desktop guards focus (Wayland's
  // activation token, X11's startup id): a launcher's or a notification
  // server's, for the user's click that asked for the window. Empty: none.
  void set_activation_token(std::string token);
  // Queries, from any thread. Off the main thread the caller waits for the
  // main loop to answer, so a caller the main thread is waiting for must
  // not ask.
  bool is_visible() const;
  bool is_focused() const;
  // eval runs a script in the window's web view; any thread (queued).
  void eval(std::string script);

 private:
  std::string label_;
  WebApp& app_;
};

}  // namespace velquin::platform
