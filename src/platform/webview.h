// The web-view layer: a small application framework over WebKitGTK 4.1 and
// GTK 3. It owns the main thread's event loop, the windows with their web
// views, the app-local origin, the command bridge and the managed state.
// Only this layer's sources include GTK, WebKit or libsoup headers.
//
// Schemes and the page-side interface (the one place they are described):
//
// - "velquin://localhost/<path>": the app-local origin. Every request is
//   answered by the LocalHandler (the embedded front end); pages carry
//   their "Content-Security-Policy" header. Registered as secure.
// - "ipc://localhost/<percent-encoded command key>": the command bridge.
//   The page POSTs one call per request: a JSON payload ("Content-Type:
//   application/json") or raw bytes ("application/octet-stream") with its
//   parameters in request headers ("x-path", ...). The reply is 200 with
//   a JSON value or raw bytes, or a non-2xx status with a JSON text: the
//   error. Registered as secure and CORS-enabled (a cross-origin fetch
//   carries a Uint8Array body as bytes, unlike postMessage).
// - A script injected at document start in the top frame defines the
//   read-only object window.__VELQUIN_IPC__:
//     invoke(key, payload = {}, {headers}) -> Promise of the reply
//         (a JSON value, or a Uint8Array for raw replies); rejects with
//         the error value (a text);
//     new Channel(onmessage): a per-call channel; passed as an argument
//         (it serialises as "__CHANNEL__:<id>"), its messages arrive in
//         onmessage; close() forgets it;
//     listen(event, handler) -> Promise of an unlisten function; the
//         handler gets {event, id, payload};
//     emit(event, payload), emitTo(target label, event, payload).
//   Channel messages and events reach the page by script evaluation on
//   the main thread.
//
// Every call passes the access check (window label, web-view label, page
// origin) before dispatch: refused calls never reach a handler. Keys
// "plugin:<name>|<command>" go to the plugin of that name ("plugin {} not
// found" when none), other keys to the invoke handler ("Command {} not
// found" when it declines). The layer's own plugins are "window" (show,
// hide, set_focus, unminimize, is_focused, is_visible,
// request_user_attention on the calling window) and "event" (listen,
// unlisten, emit, emit_to).
//
// Further schemes (register_uri_scheme) and document-start scripts
// (add_document_start_script) are added before run; a loopback media server
// and its URL-mapping script fit there.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "ipc/invocation.h"
#include "pelk/crypto/secret.h"
#include "ipc/state.h"
#include "pelk/bytes.h"
#include "pelk/crypto/secret.h"
#include "platform/paths.h"
#include "platform/runtime.h"

namespace velquin::platform {

// The scheme of the app-local origin and of the command bridge.
inline constexpr std::string_view kLocalScheme = "velquin";
inline constexpr std::string_view kIpcScheme = "ipc";
inline constexpr std::string_view kLocalOrigin = "velquin://localhost";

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

// One request of a custom scheme, and its answer.
struct SchemeRequest {
  std::string uri;
  std::string method;
  std::string path;
  ipc::Headers headers;  // names in lower case
  pelk::Bytes body;
  std::string webview_label;
};

struct SchemeResponse {
  int status = 200;
  std::string content_type;
  ipc::Headers headers;
  // Wiped when released: stream answers carry decrypted video.
  pelk::crypto::SecretBytes body;
};

// A responder takes one response, from any thread.
using SchemeResponder = std::function<void(SchemeResponse)>;
// A scheme handler runs on the main thread and may answer later.
using SchemeHandler = std::function<void(SchemeRequest, SchemeResponder)>;

struct SchemeOptions {
  bool secure = true;
  bool cors_enabled = true;
};

// The caller of one command, as the access check sees it.
struct Caller {
  std::string_view key;
  std::string_view window_label;
  std::string_view webview_label;
  bool local = false;
  std::string_view url;
};
// AccessCheck: success lets the call through; the error text is the reply.
using AccessCheck = std::function<Result<void>(const Caller&)>;

// InvokeHandler: true when it took the call (and will reply).
using InvokeHandler = std::function<bool(ipc::Invocation&&)>;
// PluginHandler: the command part of the key; false when it has none such.
using PluginHandler = std::function<bool(std::string_view command, ipc::Invocation&&)>;

enum class RunEvent { ready, reopen };

struct WindowEvent {
  enum class Kind { close_requested, focused, unfocused } kind;
  bool prevent_close = false;  // close_requested: set to keep the window
};

class WebWindow : public ipc::Window {
 public:
  const std::string& label() const override { return label_; }
  // Window requests, from any thread; they do nothing once it is gone.
  void show();
  void hide();
  void set_focus();
  void unminimize();
  void request_user_attention();
  // Queries, from any thread (a worker waits for the main thread).
  bool is_visible() const;
  bool is_focused() const;
  // eval runs a script in the window's web view (main thread, queued).
  void eval(std::string script);

  explicit WebWindow(std::string label, class WebApp& app) : label_(std::move(label)), app_(app) {}

 private:
  friend class WebApp;
  std::string label_;
  class WebApp& app_;
};

class WebApp final : public ipc::App {
 public:
  // create initialises GTK on the calling thread, which becomes the main
  // thread; an error when there is no display.
  static Result<std::unique_ptr<WebApp>> create(std::string bundle_id);
  ~WebApp() override;

  // Builder: everything below before run.
  void set_local_handler(std::function<SchemeResponse(std::string_view path)> handler);
  void set_access_check(AccessCheck check);
  void set_invoke_handler(InvokeHandler handler);
  void add_plugin(std::string name, PluginHandler handler);
  void register_uri_scheme(std::string scheme, SchemeHandler handler, SchemeOptions options = {});
  void add_document_start_script(std::string script);
  void add_window(WindowOptions options);
  void set_setup_hook(std::function<Result<void>(WebApp&)> hook);
  void set_window_event_handler(std::function<void(WebWindow&, WindowEvent&)> handler);

  // run creates the windows (hidden unless visible), runs the setup hook,
  // reports RunEvent::ready and runs the event loop; it never returns.
  [[noreturn]] void run(std::function<void(WebApp&, RunEvent)> on_event);

  // ipc::App
  const PathResolver& paths() const override;
  Runtime& runtime() override;
  ipc::StateRegistry& state() override;
  void run_on_main(std::function<void()> fn) override;

  bool on_main_thread() const;
  std::shared_ptr<WebWindow> window(std::string_view label) const;
  // emit sends an application event to every listener of every page.
  void emit(std::string_view event, const Json& payload);
  // exit ends the process with that status.
  [[noreturn]] void exit(int code);

  struct Impl;

 private:
  friend class WebWindow;
  explicit WebApp(std::string bundle_id);
  std::unique_ptr<Impl> impl_;
};

// The document-start script of the command bridge.
std::string bridge_script();

}  // namespace velquin::platform
