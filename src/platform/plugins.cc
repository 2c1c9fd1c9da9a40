// The layer's own plugins: "event" (events.cc) and "window", which acts on
// the calling window. Further plugins join through WebApp::add_plugin.
#include "platform/app_impl.h"

namespace velquin::platform {

void WebApp::Impl::add_builtin_plugins() {
  plugins["event"] = [this](std::string_view c, ipc::Invocation&& inv) {
    return event_plugin(c, std::move(inv));
  };
  plugins["window"] = [this](std::string_view c, ipc::Invocation&& inv) {
    return window_plugin(c, std::move(inv));
  };
}

// Returns true once it has responded to the invocation, and false without responding for a command
// it does not know.
bool WebApp::Impl::window_plugin(std::string_view cmd, ipc::Invocation&& inv) {
  // The calling window may be empty or not a WebWindow; then the call still counts as handled,
  // with an error reply.
  auto* w = dynamic_cast<WebWindow*>(inv.window.get());
  if (w == nullptr) {
    inv.respond(error(std::string("the calling web view has no window")));
    return true;
  }
  // The action commands leave this null and so reply with null; the two queries reply with a
  // boolean.
  Json out = nullptr;
  if (cmd == "show")
    w->show();
  else if (cmd == "hide")
    w->hide();
  else if (cmd == "set_focus")
    w->set_focus();
  else if (cmd == "unminimize")
    w->unminimize();
  else if (cmd == "request_user_attention")
    w->request_user_attention();
  else if (cmd == "is_visible")
    out = w->is_visible();
  else if (cmd == "is_focused")
    out = w->is_focused();
  else
    return false;
  inv.respond(ipc::Reply(std::move(out)));
  return true;
}

}  // namespace velquin::platform
