// The web-view layer's own state and the helpers its files share (app,
// window, schemes, bridge, local_origin, events, plugins, native). Nothing
// outside those files includes this header; other desktop parts of
// src/platform use platform/native.h.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "ipc/bridge_request.h"
#include "platform/gobject.h"
#include "platform/native.h"
#include "platform/paths.h"
#include "platform/webview.h"

namespace velquin::platform {

VELQUIN_GLIB_REF_TRAITS(WebKitUserScript, webkit_user_script_ref, webkit_user_script_unref);
VELQUIN_GLIB_REF_TRAITS(SoupMessageHeaders, soup_message_headers_ref, soup_message_headers_unref);

// post_main queues fn on the main loop; any thread.
void post_main(std::function<void()> fn);

// dump_json: the one JSON writer of the layer (compact, invalid UTF-8
// replaced).
std::string dump_json(const Json& v);

// ---- Scheme requests (schemes.cc) ------------------------------------------

// Answer: a scheme request's answer as WebKit takes it; the body is shared,
// never copied on its way out.
struct Answer {
  int status = 200;
  std::string content_type;
  ipc::Headers headers;
  GRef<GBytes> body;  // empty: no body
};
using AnswerFn = std::function<void(Answer)>;

// to_answer moves a handler's response into an answer (its wiping buffer is
// kept, and wiped when WebKit lets go of it).
Answer to_answer(SchemeResponse r);
// json_answer: a JSON value (a text, for errors), serialised once.
Answer json_answer(int status, const Json& v);

// PendingRequest: one scheme request waiting for its answer. Created on the
// main thread; answered from any thread, the first answer counting; the
// answer reaches WebKit on the main thread. One never answered is answered
// 500 when the last holder lets go, so the page's request settles.
class PendingRequest {
 public:
  explicit PendingRequest(WebKitURISchemeRequest* req);
  ~PendingRequest();
  PendingRequest(const PendingRequest&) = delete;
  PendingRequest& operator=(const PendingRequest&) = delete;

  // answer_fn: a function that answers this request; any thread.
  static AnswerFn answer_fn(std::shared_ptr<PendingRequest> p);
  // responder: the same for a scheme handler's SchemeResponse.
  static SchemeResponder responder(std::shared_ptr<PendingRequest> p);

 private:
  GRef<WebKitURISchemeRequest> req_;
  std::atomic<bool> done_{false};
};

// request_headers: the request's headers, names in lower case (main thread).
ipc::Headers request_headers(WebKitURISchemeRequest* req);

// header_u64: the first header of that (lower-case) name as a decimal
// number, when it is one.
std::optional<std::uint64_t> header_u64(const ipc::Headers& headers, std::string_view name);

// read_stream reads a stream to its end without blocking the thread's
// main loop (reads are asynchronous, a few MiB each) and then calls done
// on that loop with the bytes, or the read's error. A known length sizes
// the buffer once; without one it doubles.
void read_stream(GRef<GInputStream> stream, std::optional<std::uint64_t> length,
                 std::function<void(Result<pelk::Bytes>)> done);
// read_body: read_stream over a request's body (none: no bytes, at once).
void read_body(WebKitURISchemeRequest* req, std::optional<std::uint64_t> length,
               std::function<void(Result<pelk::Bytes>)> done);

// ---- The command bridge's pure steps (bridge.cc) -----------------------------

using Payload = std::variant<Json, pelk::Bytes>;

// decode_payload: a call's arguments as the page sent them: JSON when the
// content type says so, the body's bytes (moved) otherwise. The pure step
// lives in ipc, where the fuzzers reach it.
using ipc::decode_payload;

// reply_answer: a command's result as the page reads it: raw bytes moved
// into the answer, JSON serialised once, an error as a JSON text (400).
Answer reply_answer(ipc::CommandResult r);

// A JSON reply at least this long reaches the page as the argument of a
// function call instead of as the response body: WebKit reads a scheme's
// response 8 KiB per main-loop turn, several times slower for large bodies.
inline constexpr std::size_t kSettleInPage = std::size_t{1} << 20;
// The content type of the response that tells the page to wait for that call.
inline constexpr std::string_view kSettledInPage = "application/x-velquin-settled-in-page";

// ---- The app-local origin (local_origin.cc) -----------------------------------

// calling_origin: the origin of the page that sent a request: its Origin
// header, which the page cannot set, or, for an opaque origin ("null" or
// none), the origin of the web view's page.
std::string calling_origin(std::string_view origin_header, std::string_view page_url);

// ---- Windows (window.cc) ----------------------------------------------------

// View: one window with its web view. Main thread only.
struct View {
  WebApp::Impl* impl = nullptr;
  std::string label;
  std::shared_ptr<WebWindow> handle;
  GRef<GtkWidget> window;
  GRef<WebKitWebView> web_view;
  std::vector<SignalConnection> signals;  // after the widgets: disconnected first
};

// Windows: the live windows. The views are created, found and destroyed on
// the main thread only; their handles are found from any thread.
class Windows {
 public:
  // Main thread only.
  View* find(std::string_view label) const;
  View* find(WebKitWebView* web_view) const;
  View* add(std::unique_ptr<View> view);
  // remove forgets the view; true when no window is left.
  bool remove(const View* view);

  // Any thread.
  std::shared_ptr<WebWindow> handle(std::string_view label) const;

 private:
  std::vector<std::unique_ptr<View>> views_;
  mutable std::mutex handles_mu_;
  std::vector<std::shared_ptr<WebWindow>> handles_;
};

// ---- Events (events.cc) -------------------------------------------------------

struct Listener {
  std::uint64_t id;
  std::string event;
  std::string webview_label;
  std::uint64_t channel;
};

// Events: the pages' event listeners; any thread.
class Events {
 public:
  std::uint64_t listen(std::string event, std::string webview_label, std::uint64_t channel);
  void unlisten(std::string_view event, std::uint64_t id);
  // matching: the listeners of event, of one web view when target is set.
  std::vector<Listener> matching(std::string_view event, const std::string* target) const;

 private:
  mutable std::mutex mu_;
  std::vector<Listener> listeners_;
  std::uint64_t next_ = 1;
};

// channel_id: the id of a channel a page passes ("__CHANNEL__:<n>").
std::optional<std::uint64_t> channel_id(const Json& v);

// ---- The application ----------------------------------------------------------

struct WebApp::Impl {
  struct Scheme {
    Impl* impl;
    std::string name;
    SchemeHandler handler;
    SchemeOptions options;
  };

  explicit Impl(WebApp& app, std::string bundle_id) : self(app), paths(std::move(bundle_id)) {}

  WebApp& self;
  XdgPaths paths;
  ipc::StateRegistry state;
  std::thread::id main_id = std::this_thread::get_id();

  // Set by the builder before run; read-only afterwards.
  std::function<SchemeResponse(std::string_view)> local;
  AccessCheck access;
  InvokeHandler invoke;
  std::map<std::string, PluginHandler, std::less<>> plugins;
  std::vector<std::unique_ptr<Scheme>> schemes;
  std::vector<std::string> scripts;
  std::vector<WindowOptions> window_options;
  std::vector<std::function<Result<void>(WebApp&)>> launch_steps;
  std::function<Result<void>(WebApp&)> setup;
  std::function<void(WebWindow&, WindowEvent&)> window_events;
  std::function<void(WebApp&, RunEvent)> on_event;

  LaunchTokens launch_tokens;  // set by create
  bool started = false, windows_loaded = false;
  GRef<WebKitWebContext> context;  // set by start
  Windows windows;
  Events events;

  // app.cc
  [[noreturn]] void fatal(const std::string& message);
  void raise(const RunEvent& event);
  // window.cc (main thread)
  Result<void> create_window(const WindowOptions& o);
  // schemes.cc (main thread)
  void register_schemes();
  void serve_custom(const Scheme& s, WebKitURISchemeRequest* req);
  // local_origin.cc (main thread)
  void serve_local(WebKitURISchemeRequest* req);
  // bridge.cc (main thread)
  void serve_ipc(WebKitURISchemeRequest* req);
  // settle_in_page hands a serialised JSON reply to the calling page's call
  // (bridge script's settle), then answers the request; any thread.
  void settle_in_page(std::string webview_label, std::string call, std::string json,
                      AnswerFn answer);
  void dispatch(ipc::Invocation&& inv, const AnswerFn& answer);
  // A call between its checks and its delivery: what the request said.
  struct CallParts {
    std::string key;
    ipc::Headers headers;
    std::string label;  // the calling web view's window
    std::shared_ptr<WebWindow> window;
    AnswerFn answer;
  };
  using Payload = std::variant<Json, pelk::Bytes>;
  // deliver_call builds the invocation and dispatches it (main thread);
  // large says the payload came from a large body.
  void deliver_call(CallParts parts, Result<Payload> payload, bool large = false);
  // events.cc. deliver sends a channel message to a page, page_channel is
  // a sender bound to one channel, emit an event to the listeners: any
  // thread (the scripts run on the main thread).
  void deliver(const std::string& webview_label, std::uint64_t channel, const Json& message);
  std::shared_ptr<ipc::Channel> page_channel(std::string webview_label, std::uint64_t channel);
  void emit(std::string_view event, const Json& payload, const std::string* target);
  bool event_plugin(std::string_view cmd, ipc::Invocation&& inv);
  // plugins.cc
  void add_builtin_plugins();
  bool window_plugin(std::string_view cmd, ipc::Invocation&& inv);
};

}  // namespace velquin::platform
