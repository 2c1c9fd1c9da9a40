// WebApp: the application over GTK 3 and WebKitGTK: the builder, the event
// loop on the main thread, the managed state and the handle that command
// bodies take (ipc::App).
//
// Threads. The thread that calls create is the main thread: GTK, WebKit,
// the windows and every handler registered below run there. The builder
// calls (set_*, add_*, register_uri_scheme) and run are main thread only
// and come before run's event loop starts. Calls marked "any thread" are
// safe from workers, blocking jobs and the plugins' own threads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "ipc/invocation.h"
#include "ipc/state.h"
#include "platform/bridge.h"
#include "platform/paths.h"
#include "platform/runtime.h"
#include "platform/scheme.h"
#include "platform/window.h"

namespace velquin::platform {

// RunEvent: what the loop reports to the run-event callback. A re-open
// (the running program opened again, by a second launch) carries the
// token that its launcher gave for raising a window where the desktop
// guards focus (an activation token or a startup id), empty when none.
struct RunEvent {
  enum class Kind { ready, reopen } kind;
  std::string activation_token;
};

class WebApp final : public ipc::App {
 public:
  // create initialises GTK on the calling thread, which becomes the main
  // thread; an error when there is no display.
  static Result<std::unique_ptr<WebApp>> create(std::string bundle_id);
  ~WebApp() override;
  WebApp(const WebApp&) = delete;
  WebApp& operator=(const WebApp&) = delete;

  // Builder (main thread, before run).
  void set_local_handler(std::function<SchemeResponse(std::string_view path)> handler);
  void set_access_check(AccessCheck check);
  void set_invoke_handler(InvokeHandler handler);
  void add_plugin(std::string name, PluginHandler handler);
  void register_uri_scheme(std::string scheme, SchemeHandler handler, SchemeOptions options = {});
  void add_document_start_script(std::string script);
  void add_window(WindowOptions options);
  void set_setup_hook(std::function<Result<void>(WebApp&)> hook);
  // The handler gets every event of every window, on the main thread.
  void set_window_event_handler(std::function<void(WebWindow&, WindowEvent&)> handler);

  // Start-up in two steps, so that the web processes start while the
  // program finishes its own start-up (main thread, before run, each at
  // most once; run takes whichever has not been taken):
  // start runs the launch steps and creates the web context with the
  // schemes registered so far (later registrations are not served);
  // load_windows creates the windows added so far, hidden unless visible,
  // and starts loading their pages. Pages are served only once run's loop
  // runs, so handlers set after these calls are in place before any
  // request of a page reaches them.
  void start();
  void load_windows();

  // run (main thread) takes the steps above, runs the setup hook, reports
  // RunEvent::ready and runs the event loop; it never returns. The hook
  // runs before the loop's first event: before any request of a page.
  // on_event runs on the main thread.
  [[noreturn]] void run(std::function<void(WebApp&, RunEvent)> on_event);

  // ipc::App, any thread.
  const PathResolver& paths() const override;
  Runtime& runtime() override;
  ipc::StateRegistry& state() override;
  void run_on_main(std::function<void()> fn) override;

  // Any thread.
  bool on_main_thread() const;
  // window: the handle of the window with that label, or nullptr.
  std::shared_ptr<WebWindow> window(std::string_view label) const;
  // emit sends an application event to every listener of every page.
  void emit(std::string_view event, const Json& payload);
  // exit ends the process with that status.
  [[noreturn]] void exit(int code);

  // The layer's own state (src/platform only).
  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit WebApp(std::string bundle_id);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velquin::platform
