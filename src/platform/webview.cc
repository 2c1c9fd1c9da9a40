/*
 * Implements the web-view layer on GTK and WebKit: windows with their web views, the app-local
 * scheme, the "ipc" command bridge, custom schemes and the built-in "event" and "window" plugins.
 * WebApp is configured first, and run() then registers the schemes, queues window creation and
 * setup, and enters the GTK loop. Each scheme request is wrapped in a Pending object, so it is
 * answered exactly once, on the main thread, even when the answer is produced on another thread. A
 * bridge call is checked for access, decoded into an ipc::Invocation and dispatched to a plugin or
 * the invoke handler. Replies from its channels and events reach pages as scripts evaluated on the
 * main thread.
 */
#include "platform/webview.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "common/format.h"
#include "common/json_text.h"
#include "ipc/args.h"

namespace velquin::platform {
namespace {

// post_main queues fn on the main loop; safe from any thread.
void post_main(std::function<void()> fn) {
  // The callable is moved to the heap because GLib carries only a raw pointer; the destroy notify
  // given below deletes it after the source has run or been removed.
  auto* heap = new std::function<void()>(std::move(fn));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        // Returning G_SOURCE_REMOVE makes each queued callable run at most once.
        return G_SOURCE_REMOVE;
      },
      heap, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
}

// Lowercases ASCII letters only; other bytes, including UTF-8 sequences, pass through unchanged.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

std::string dump_json(const Json& v) {
  return json_dump(v);  // the library's bytes, at memory speed for 100 MB replies
}

// The origin ("scheme://host[:port]") of a URL; empty when it has none.
std::string origin_of(std::string_view url) {
  auto sep = url.find("://");
  if (sep == std::string_view::npos) return {};
  auto end = url.find_first_of("/?#", sep + 3);
  return std::string(url.substr(0, end));
}

// Declared here because finish's callers need it before its definition further down.
SchemeResponse json_response(int status, const Json& v);

// Must run on the main thread; callers reach it through Pending so that it does.
void finish(WebKitURISchemeRequest* req, SchemeResponse r) {
  // The body is moved to the heap and tied to the GBytes through the free function, so its memory
  // stays valid until the last reference to the bytes goes away.
  auto* body = new pelk::crypto::SecretBytes(std::move(r.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) { delete static_cast<pelk::crypto::SecretBytes*>(p); }, body);
  const auto size = static_cast<gint64>(g_bytes_get_size(bytes));
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* resp = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(resp, static_cast<guint>(r.status), nullptr);
  if (!r.content_type.empty())
    webkit_uri_scheme_response_set_content_type(resp, r.content_type.c_str());
  // Extra headers are appended, so a name already present is sent twice, while Content-Type is
  // replaced.
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The type is also sent as a header: a cross-origin reader sees only headers.
  if (!r.content_type.empty())
    soup_message_headers_replace(h, "Content-Type", r.content_type.c_str());
  for (const auto& [k, v] : r.headers) soup_message_headers_append(h, k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp, h);  // takes h
  webkit_uri_scheme_request_finish_with_response(req, resp);
  // This function's own references are dropped only after the request has been finished with the
  // response.
  g_object_unref(resp);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Pending: one scheme request waiting for its answer. Finished once, on
// the main thread; one never answered is finished with 500 when the last
// holder lets go, so the page's request settles.
class Pending {
 public:
  // Takes a reference on the request, so it outlives WebKit's callback until the destructor's
  // posted task releases it.
  explicit Pending(WebKitURISchemeRequest* req)
      : req_(static_cast<WebKitURISchemeRequest*>(g_object_ref(req))) {}
  // The destructor may run on any thread, so both the fallback answer and the unref are posted to
  // the main loop. The answered flag is read now, before the task is queued.
  ~Pending() {
    WebKitURISchemeRequest* req = req_;
    bool answered = done_.load();
    post_main([req, answered] {
      if (!answered)
        finish(req, json_response(500, "no reply"));
      g_object_unref(req);
    });
  }
  Pending(const Pending&) = delete;
  Pending& operator=(const Pending&) = delete;

  // Every copy of the returned responder shares p; Pending is destroyed only when the last copy
  // and the last queued answer are gone.
  static SchemeResponder responder(std::shared_ptr<Pending> p) {
    return [p](SchemeResponse r) {
      // exchange makes only the first call answer; later calls, from any thread, return without
      // effect.
      if (p->done_.exchange(true)) return;
      WebKitURISchemeRequest* req = p->req_;
      // p stays alive until the answer has been given on the main thread.
      post_main([p, req, r = std::move(r)]() mutable { finish(req, std::move(r)); });
    };
  }

 private:
  WebKitURISchemeRequest* req_;
  // Set by the first responder call; read by the destructor to decide whether to send the 500.
  std::atomic<bool> done_{false};
};

// Header names are lowercased so lookups such as "origin" and "content-type" match whatever case
// was sent; repeated headers stay as separate entries in their original order.
ipc::Headers request_headers(WebKitURISchemeRequest* req) {
  ipc::Headers out;
  SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
  if (h == nullptr) return out;
  soup_message_headers_foreach(
      h,
      [](const char* name, const char* value, gpointer data) {
        static_cast<ipc::Headers*>(data)->emplace_back(lower(name), value);
      },
      &out);
  return out;
}

// Reads the whole body synchronously on the calling thread in 64 KiB chunks until a read returns
// 0; the stream is released on both the success and the error path.
Result<pelk::Bytes> request_body(WebKitURISchemeRequest* req) {
  pelk::Bytes out;
  GInputStream* s = webkit_uri_scheme_request_get_http_body(req);
  // A request without a body stream yields an empty body, not an error.
  if (s == nullptr) return out;
  std::uint8_t buf[65536];
  GError* err = nullptr;
  for (;;) {
    gssize n = g_input_stream_read(s, buf, sizeof buf, nullptr, &err);
    if (n < 0) {
      std::string msg = err ? err->message : "read failed";
      g_clear_error(&err);
      g_object_unref(s);
      return error(msg);
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  g_object_unref(s);
  return out;
}

// The status and text of every JSON error reply; no extra headers are set, and the bridge appends
// its CORS set afterwards.
SchemeResponse json_response(int status, const Json& v) {
  std::string text = dump_json(v);
  return SchemeResponse{status, "application/json", {},
                        pelk::crypto::SecretBytes(text.begin(), text.end())};
}

// One open window. Its address is handed to the GTK signal callbacks, so it stays valid only while
// the View is held in Impl::views.
struct View {
  // Back pointer the static signal callbacks use to reach the app.
  WebApp::Impl* impl = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  std::shared_ptr<WebWindow> handle;
};

// One event subscription of a page; events matching event are delivered to channel in the web view
// named webview_label.
struct Listener {
  std::uint64_t id;
  std::string event;
  std::string webview_label;
  std::uint64_t channel;
};

// The channel id a page passes: "__CHANNEL__:<n>".
std::optional<std::uint64_t> channel_id(const Json& v) {
  if (!v.is_string()) return std::nullopt;
  const std::string& s = v.get_ref<const std::string&>();
  constexpr std::string_view prefix = "__CHANNEL__:";
  // Rejects a bare prefix and anything over 15 digits; 15 digits at most means n is at most
  // 999,999,999,999,999, so the loop below cannot overflow 64 bits.
  if (!s.starts_with(prefix) || s.size() == prefix.size() || s.size() > prefix.size() + 15)
    return std::nullopt;
  std::uint64_t n = 0;
  for (char c : std::string_view(s).substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    // Example: "__CHANNEL__:42" gives 4, then 4*10+2 = 42; "__CHANNEL__:4a" returns nullopt at
    // 'a'.
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return n;
}

}  // namespace

// State shared by WebApp, its windows and the scheme callbacks. Configuration fields are filled
// before run(); views and listeners may change while the app runs and have their own mutexes.
struct WebApp::Impl {
  WebApp* self = nullptr;
  XdgPaths paths;
  ipc::StateRegistry state;
  // Set at construction and set again in run(), so on_main_thread() compares against the thread
  // that runs the loop.
  std::thread::id main_id = std::this_thread::get_id();
  WebKitWebContext* ctx = nullptr;

  std::function<SchemeResponse(std::string_view)> local;
  AccessCheck access;
  InvokeHandler invoke;
  // std::less<> lets dispatch look plugins up by string_view without building a std::string.
  std::map<std::string, PluginHandler, std::less<>> plugins;
  struct Scheme {
    std::string name;
    SchemeHandler handler;
    SchemeOptions options;
  };
  // unique_ptr keeps each Scheme at a fixed address, which run() hands to WebKit as callback data.
  std::vector<std::unique_ptr<Scheme>> schemes;
  // Injected into every window created afterwards, in this order; create() puts the bridge script
  // first.
  std::vector<std::string> scripts;
  std::vector<WindowOptions> window_options;
  std::function<Result<void>(WebApp&)> setup;
  std::function<void(WebWindow&, WindowEvent&)> window_events;
  std::function<void(WebApp&, RunEvent)> on_event;

  // Taken for any read or change of views, including the lookups in find.
  mutable std::mutex views_mu;  // guards the list; widgets are touched on main only
  std::vector<std::unique_ptr<View>> views;

  std::mutex listeners_mu;
  std::vector<Listener> listeners;
  // Listener ids start at 1 and increase under listeners_mu, so each subscription of this app gets
  // a distinct id.
  std::uint64_t next_listener = 1;

  explicit Impl(std::string bundle_id) : paths(std::move(bundle_id)) {}

  // Linear search that returns the first match, or nullptr when no window has that label.
  View* find(std::string_view label) const {
    std::lock_guard l(views_mu);
    for (const auto& v : views)
      if (v->label == label) return v.get();
    return nullptr;
  }
  View* find(WebKitWebView* wv) const {
    std::lock_guard l(views_mu);
    for (const auto& v : views)
      if (v->view == wv) return v.get();
    return nullptr;
  }

  // deliver sends a channel message to a page (main thread, queued).
  void deliver(const std::string& label, std::uint64_t channel, const Json& message) {
    // The guard on window.__VELQUIN_IPC__ keeps a page without the bridge from throwing; the
    // message goes in as JSON text, which is also valid script.
    std::string script =
        format_msg("window.__VELQUIN_IPC__&&window.__VELQUIN_IPC__.deliver({},{});",
                   std::to_string(channel), dump_json(message));
    // The view is looked up by label when the task runs, so a message for a window closed in the
    // meantime is dropped.
    post_main([this, label, script = std::move(script)] {
      if (View* v = find(label))
        webkit_web_view_evaluate_javascript(v->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    });
  }

  // A null target sends to listeners of every web view; otherwise only to those registered from
  // the web view with that label.
  void emit(std::string_view event, const Json& payload, const std::string* target) {
    // Matches are copied out so deliver runs without listeners_mu held. Example: listeners for
    // "tick" in "main" and "aux" with target "aux" give one delivery.
    std::vector<Listener> to;
    {
      std::lock_guard l(listeners_mu);
      for (const Listener& x : listeners)
        if (x.event == event && (target == nullptr || x.webview_label == *target)) to.push_back(x);
    }
    for (const Listener& x : to)
      deliver(x.webview_label, x.channel,
              Json{{"event", std::string(event)}, {"id", x.id}, {"payload", payload}});
  }

  void serve_local(WebKitURISchemeRequest* req);
  void serve_ipc(WebKitURISchemeRequest* req);
  void serve_custom(Scheme& s, WebKitURISchemeRequest* req);
  void dispatch(ipc::Invocation&& inv, const SchemeResponder& reply);
  bool event_plugin(std::string_view cmd, ipc::Invocation&& inv);
  bool window_plugin(std::string_view cmd, ipc::Invocation&& inv);
  Result<void> create_window(const WindowOptions& o);
  [[noreturn]] void fatal(const std::string& message);
};

// A per-call channel of one page.
class PageChannel final : public ipc::Channel {
 public:
  // A channel passed to a command; every send becomes a deliver to the page that made the call,
  // under the channel id the page chose.
  PageChannel(WebApp::Impl& impl, std::string label, std::uint64_t id)
      : impl_(impl), label_(std::move(label)), id_(id) {}
  void send(const Json& message) override { impl_.deliver(label_, id_, message); }

 private:
  WebApp::Impl& impl_;
  std::string label_;
  std::uint64_t id_;
};

void WebApp::Impl::fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(nullptr);
  // _Exit skips destructors and atexit handlers, which is why every C stream is flushed first; the
  // process status is 101.
  std::_Exit(101);
}

void WebApp::Impl::serve_local(WebKitURISchemeRequest* req) {
  // The Pending is created first so every path below, including early returns, settles the page's
  // request.
  auto reply = Pending::responder(std::make_shared<Pending>(req));
  std::string path =
      webkit_uri_scheme_request_get_path(req) ? webkit_uri_scheme_request_get_path(req) : "";
  // Without a local handler every app-local request gets an empty 404.
  if (!local) return reply(SchemeResponse{404, "text/plain", {}, {}});
  // Decompression runs off the main thread.
  self->runtime().spawn_blocking([fn = local, path = std::move(path), reply] { reply(fn(path)); });
}

void WebApp::Impl::serve_custom(Scheme& s, WebKitURISchemeRequest* req) {
  auto reply = Pending::responder(std::make_shared<Pending>(req));
  SchemeRequest r;
  r.uri = webkit_uri_scheme_request_get_uri(req);
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  r.method = method ? method : "GET";
  const char* path = webkit_uri_scheme_request_get_path(req);
  r.path = path ? path : "";
  r.headers = request_headers(req);
  if (auto body = request_body(req)) r.body = std::move(*body);
  if (View* v = find(webkit_uri_scheme_request_get_web_view(req))) r.webview_label = v->label;
  // The handler may answer later and from any thread through reply; if it never does, the page
  // gets the 500 once the last copy of reply is gone. A body that fails to read is passed on as
  // empty.
  s.handler(std::move(r), reply);
}

void WebApp::Impl::serve_ipc(WebKitURISchemeRequest* req) {
  auto reply = Pending::responder(std::make_shared<Pending>(req));
  ipc::Headers headers = request_headers(req);
  std::string origin;
  // When several Origin headers are present, the last one wins.
  for (const auto& [k, v] : headers)
    if (k == "origin") origin = v;
  // The caller's origin is echoed back, or "*" when none was sent.
  ipc::Headers cors = {{"Access-Control-Allow-Origin", origin.empty() ? "*" : origin},
                       {"Access-Control-Allow-Methods", "POST, OPTIONS"},
                       {"Access-Control-Allow-Headers", "*"},
                       {"Cache-Control", "no-store"}};
  // Every bridge reply, success or error, goes through this wrapper so that it carries the CORS
  // headers.
  auto answer = [reply, cors](SchemeResponse r) {
    r.headers.insert(r.headers.end(), cors.begin(), cors.end());
    reply(std::move(r));
  };
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  // A CORS preflight gets an empty 204 before any access check or body read.
  if (method != nullptr && std::string_view(method) == "OPTIONS")
    return answer(SchemeResponse{204, "text/plain", {}, {}});
  if (method == nullptr || std::string_view(method) != "POST")
    return answer(json_response(405, "the command bridge takes POST requests"));

  const char* raw_path = webkit_uri_scheme_request_get_path(req);
  std::string_view path = raw_path ? raw_path : "";
  if (path.starts_with("/")) path.remove_prefix(1);
  // Example: "/plugin%3Aevent%7Clisten" loses its leading slash and decodes to
  // "plugin:event|listen"; an invalid escape or non-UTF-8 result is answered with 400.
  char* decoded = g_uri_unescape_string(std::string(path).c_str(), nullptr);
  if (decoded == nullptr || !g_utf8_validate(decoded, -1, nullptr)) {
    g_free(decoded);
    return answer(json_response(400, "the command name is not valid text"));
  }
  std::string key = decoded;
  g_free(decoded);

  WebKitWebView* wv = webkit_uri_scheme_request_get_web_view(req);
  View* view = find(wv);
  std::string page_url = wv && webkit_web_view_get_uri(wv) ? webkit_web_view_get_uri(wv) : "";
  // The calling page's origin: the request's Origin header, which the page
  // cannot set; for an opaque origin, the web view's page.
  std::string page_origin = origin.empty() || origin == "null" ? origin_of(page_url) : origin;
  // Pages of the app-local origin are flagged so the access check can treat them apart from other
  // origins.
  const bool is_local = page_origin == kLocalOrigin;
  const std::string label = view ? view->label : std::string();

  // The web view's label is passed both as window label and as web-view label; it is empty when
  // the view is not known.
  Caller caller{key, label, label, is_local, page_url};
  // With no access check installed, every call is refused.
  if (!access) return answer(json_response(403, format_msg("Command {} not allowed by ACL", key)));
  if (auto ok = access(caller); !ok) return answer(json_response(403, ok.error()));

  // The body is read only after the access check passes, so refused calls are never read.
  auto body = request_body(req);
  if (!body)
    return answer(json_response(400, format_msg("the request body was lost: {}", body.error())));
  std::string content_type;
  for (const auto& [k, v] : headers)
    if (k == "content-type") content_type = v;

  ipc::Invocation inv;
  inv.cmd = key;
  // A prefix test, so "application/json; charset=utf-8" also parses as JSON; any other type, or
  // none, keeps the raw bytes.
  if (content_type.starts_with("application/json")) {
    std::optional<Json> payload =
        json_parse(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()));
    if (!payload) return answer(json_response(400, "the payload is not JSON"));
    inv.payload = std::move(*payload);
  } else {
    inv.payload = std::move(*body);
  }
  inv.headers = std::move(headers);
  inv.app = self;
  if (view) inv.window = view->handle;
  // Channels opened for this call are bound to the calling page's label; an id that is not of the
  // form "__CHANNEL__:<n>" yields nullptr.
  inv.open_channel = [this, label](const Json& id) -> std::shared_ptr<ipc::Channel> {
    auto n = channel_id(id);
    if (!n) return nullptr;
    return std::make_shared<PageChannel>(*this, label, *n);
  };
  SchemeResponder send = answer;
  // A failed result becomes 400 with the error text as JSON; raw bytes are sent as 200
  // octet-stream, and any JSON value as 200 application/json.
  inv.respond = [send](ipc::CommandResult r) {
    if (!r) return send(json_response(400, r.error()));
    if (auto* bytes = std::get_if<pelk::Bytes>(&*r))
      return send(SchemeResponse{200, "application/octet-stream", {},
                                 pelk::crypto::SecretBytes(bytes->begin(), bytes->end())});
    send(json_response(200, std::get<Json>(*r)));
  };
  dispatch(std::move(inv), send);
}

// Routes a call by its key and answers 400 itself only when nothing claims the call; handlers that
// accept a call answer through inv.respond.
void WebApp::Impl::dispatch(ipc::Invocation&& inv, const SchemeResponder& reply) {
  // The key is copied because inv is moved into the handler before the error text may need it.
  const std::string key = inv.cmd;
  constexpr std::string_view prefix = "plugin:";
  if (std::string_view(key).starts_with(prefix)) {
    std::string_view rest = std::string_view(key).substr(prefix.size());
    auto bar = rest.find('|');
    std::string_view name = rest.substr(0, bar);
    // Example: "plugin:event|listen" gives name "event" and cmd "listen"; "plugin:event" with no
    // bar gives an empty cmd, which the plugin then declines.
    std::string_view cmd =
        bar == std::string_view::npos ? std::string_view() : rest.substr(bar + 1);
    auto p = plugins.find(name);
    if (p == plugins.end())
      return reply(json_response(400, format_msg("plugin {} not found", name)));
    // A plugin returning false means it does not know cmd; the reply then names the full key.
    if (!p->second(cmd, std::move(inv)))
      reply(json_response(400, format_msg("Command {} not found", key)));
    return;
  }
  // Keys without the plugin prefix go to the invoke handler; a missing handler counts as a
  // decline.
  if (!invoke || !invoke(std::move(inv)))
    reply(json_response(400, format_msg("Command {} not found", key)));
}

// Returns true whenever cmd is one of its four commands, even when the arguments are bad, because
// it has then already answered with the error.
bool WebApp::Impl::event_plugin(std::string_view cmd, ipc::Invocation&& inv) {
  ipc::Args args(inv);
  // fail answers through inv's responder, which dispatch wires to the page's reply.
  auto fail = [&](std::string e) { inv.respond(error(std::move(e))); };
  // Listeners and emit_to targets are keyed by this label, so a listener is tied to the web view
  // that registered it.
  const std::string label = inv.window ? inv.window->label() : std::string();
  if (cmd == "listen") {
    auto event = args.text("event");
    // The comma operator sends the error reply and then returns true, marking the call as handled.
    if (!event) return fail(event.error()), true;
    auto handler = args.value("handler");
    if (!handler) return fail(handler.error()), true;
    auto ch = channel_id(*handler);
    if (!ch)
      return fail(ipc::arg_error("handler", inv.cmd, "invalid type: expected a channel")), true;
    std::uint64_t id;
    {
      std::lock_guard l(listeners_mu);
      // The id is taken and the listener added under one lock, so concurrent listen calls never
      // share an id.
      id = next_listener++;
      listeners.push_back(Listener{id, *event, label, *ch});
    }
    inv.respond(ipc::Reply(Json(id)));
    return true;
  }
  if (cmd == "unlisten") {
    auto event = args.text("event");
    if (!event) return fail(event.error()), true;
    auto id = args.u64("eventId");
    if (!id) return fail(id.error()), true;
    {
      std::lock_guard l(listeners_mu);
      // Only an entry matching both id and event is removed; an unknown pair is a no-op that still
      // answers null.
      std::erase_if(listeners, [&](const Listener& x) { return x.id == *id && x.event == *event; });
    }
    inv.respond(ipc::Reply(Json(nullptr)));
    return true;
  }
  if (cmd == "emit" || cmd == "emit_to") {
    std::optional<std::string> target;
    if (cmd == "emit_to") {
      auto t = args.text("target");
      if (!t) return fail(t.error()), true;
      target = *t;
    }
    auto event = args.text("event");
    if (!event) return fail(event.error()), true;
    const Json* payload = nullptr;
    // The payload is the "payload" member of a JSON object argument; when it is absent, or the
    // call carried raw bytes, null is emitted.
    if (const Json* p = std::get_if<Json>(&inv.payload); p && p->is_object())
      if (auto it = p->find("payload"); it != p->end()) payload = &*it;
    emit(*event, payload ? *payload : Json(nullptr), target ? &*target : nullptr);
    inv.respond(ipc::Reply(Json(nullptr)));
    return true;
  }
  // Unknown commands fall through to dispatch, which answers "Command ... not found".
  return false;
}

bool WebApp::Impl::window_plugin(std::string_view cmd, ipc::Invocation&& inv) {
  // A call from a web view with no known window answers an error and counts as handled, whatever
  // cmd is.
  auto* w = dynamic_cast<WebWindow*>(inv.window.get());
  if (w == nullptr) {
    inv.respond(error(std::string("the calling web view has no window")));
    return true;
  }
  // Action commands answer null right away: their methods only queue work on the main loop.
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

// Builds one window and its web view on the main thread and adds it to views only when complete;
// on the early error the unique_ptr frees the partial View.
Result<void> WebApp::Impl::create_window(const WindowOptions& o) {
  auto v = std::make_unique<View>();
  v->impl = this;
  v->label = o.label;
  v->handle = std::make_shared<WebWindow>(o.label, *self);
  v->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (v->window == nullptr) return error(format_msg("cannot create the window {}", o.label));
  GtkWindow* win = GTK_WINDOW(v->window);
  gtk_window_set_title(win, o.title.c_str());
  gtk_window_set_default_size(win, o.width, o.height);
  gtk_window_set_resizable(win, o.resizable ? TRUE : FALSE);
  // Geometry hints are set only when a minimum was given, so zero minimums leave GTK's defaults.
  if (o.min_width > 0 || o.min_height > 0) {
    GdkGeometry g{};
    g.min_width = o.min_width;
    g.min_height = o.min_height;
    gtk_window_set_geometry_hints(win, nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (o.icon_rgba != nullptr) {
    // The pixbuf points at the caller's RGBA data without copying it: 8 bits per channel with
    // alpha, rowstride width*4, and no destroy function.
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_data(o.icon_rgba, GDK_COLORSPACE_RGB, TRUE, 8, o.icon_width,
                                 o.icon_height, o.icon_width * 4, nullptr, nullptr);
    gtk_window_set_icon(win, icon);
    g_object_unref(icon);
  }

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  for (const std::string& s : scripts) {
    WebKitUserScript* us =
        webkit_user_script_new(s.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, us);
    webkit_user_script_unref(us);
  }
  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // Setting VELQUIN_WEB_CONSOLE to a value beginning with '1' sends page console messages to
  // stdout.
  if (const char* c = std::getenv("VELQUIN_WEB_CONSOLE"); c != nullptr && *c == '1')
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, TRUE);
  // The view uses the context whose schemes run() registered, so its pages can load the app-local
  // and ipc URLs.
  v->view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", ctx, "user-content-manager",
                                   ucm, "settings", settings, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  gtk_container_add(GTK_CONTAINER(v->window), GTK_WIDGET(v->view));
  gtk_widget_show(GTK_WIDGET(v->view));

  // The raw pointer is the signal data; the destroy handler removes the View, which ends its use.
  View* raw = v.get();
  g_signal_connect(v->window, "delete-event",
                   G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer p) -> gboolean {
                     auto* view = static_cast<View*>(p);
                     Impl* impl = view->impl;
                     WindowEvent e{WindowEvent::Kind::close_requested};
                     if (impl->window_events) impl->window_events(*view->handle, e);
                     // Returning TRUE from delete-event keeps the window open when the window
                     // event handler set prevent_close.
                     return e.prevent_close ? TRUE : FALSE;
                   }),
                   raw);
  // Fires on both gaining and losing activation; the current state picks focused or unfocused.
  g_signal_connect(v->window, "notify::is-active",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer p) {
                     auto* view = static_cast<View*>(p);
                     Impl* impl = view->impl;
                     WindowEvent e{gtk_window_is_active(GTK_WINDOW(view->window))
                                       ? WindowEvent::Kind::focused
                                       : WindowEvent::Kind::unfocused};
                     if (impl->window_events) impl->window_events(*view->handle, e);
                   }),
                   raw);
  g_signal_connect(v->window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer p) {
                     auto* view = static_cast<View*>(p);
                     Impl* impl = view->impl;
                     // impl and app are read before the erase, which frees the View that view
                     // points to.
                     WebApp& app = *impl->self;
                     bool last;
                     {
                       std::lock_guard l(impl->views_mu);
                       std::erase_if(impl->views, [&](const auto& x) { return x.get() == view; });
                       last = impl->views.empty();
                     }
                     // Destroying the last window ends the process through exit(0), without
                     // returning to gtk_main.
                     if (last) app.exit(0);
                   }),
                   raw);

  // Example: page "index.html" loads "<kLocalOrigin>/index.html", served by serve_local.
  std::string url = format_msg("{}/{}", kLocalOrigin, o.page);
  webkit_web_view_load_uri(v->view, url.c_str());
  if (o.visible) gtk_widget_show(v->window);
  // Signal handlers read views under the same mutex, and views are added only after the widgets
  // are set up.
  std::lock_guard l(views_mu);
  views.push_back(std::move(v));
  return {};
}

// WebWindow ------------------------------------------------------------------

void WebWindow::show() {
  // The impl pointer and label are copied into the task, so it does not touch this WebWindow; when
  // the window is already closed, find fails and nothing happens.
  WebApp::Impl* impl = app_.impl_.get();
  std::string l = label_;
  app_.run_on_main([impl, l] {
    if (View* v = impl->find(l)) {
      gtk_widget_show(v->window);
      // Showing alone does not raise the window, so it is then presented as well.
      gtk_window_present(GTK_WINDOW(v->window));
    }
  });
}

void WebWindow::hide() {
  WebApp::Impl* impl = app_.impl_.get();
  std::string l = label_;
  app_.run_on_main([impl, l] {
    if (View* v = impl->find(l)) gtk_widget_hide(v->window);
  });
}

void WebWindow::set_focus() {
  WebApp::Impl* impl = app_.impl_.get();
  std::string l = label_;
  app_.run_on_main([impl, l] {
    if (View* v = impl->find(l)) gtk_window_present(GTK_WINDOW(v->window));
  });
}

void WebWindow::unminimize() {
  WebApp::Impl* impl = app_.impl_.get();
  std::string l = label_;
  app_.run_on_main([impl, l] {
    if (View* v = impl->find(l)) gtk_window_deiconify(GTK_WINDOW(v->window));
  });
}

void WebWindow::request_user_attention() {
  WebApp::Impl* impl = app_.impl_.get();
  std::string l = label_;
  app_.run_on_main([impl, l] {
    if (View* v = impl->find(l)) gtk_window_set_urgency_hint(GTK_WINDOW(v->window), TRUE);
  });
}

namespace {
// Runs f on the main thread and returns its result; false when no window has that label.
template <class F>
bool query(WebApp& app, WebApp::Impl* impl, const std::string& label, F f) {
  auto ask = [impl, label, f] {
    View* v = impl->find(label);
    return v != nullptr && f(v);
  };
  // On the main thread it answers directly, since waiting there for a queued task would block the
  // loop that must run it.
  if (app.on_main_thread()) return ask();
  auto done = std::make_shared<std::promise<bool>>();
  auto result = done->get_future();
  app.run_on_main([ask, done] { done->set_value(ask()); });
  // Blocks the calling thread until the main loop has run ask.
  return result.get();
}
}  // namespace

bool WebWindow::is_visible() const {
  return query(app_, app_.impl_.get(), label_,
               [](View* v) { return gtk_widget_get_visible(v->window) == TRUE; });
}

bool WebWindow::is_focused() const {
  return query(app_, app_.impl_.get(), label_,
               [](View* v) { return gtk_window_is_active(GTK_WINDOW(v->window)) == TRUE; });
}

// The script's result and any error are discarded; a closed window makes this a no-op.
void WebWindow::eval(std::string script) {
  WebApp::Impl* impl = app_.impl_.get();
  std::string l = label_;
  app_.run_on_main([impl, l, script = std::move(script)] {
    if (View* v = impl->find(l))
      webkit_web_view_evaluate_javascript(v->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
  });
}

// WebApp ---------------------------------------------------------------------

WebApp::WebApp(std::string bundle_id) : impl_(std::make_unique<Impl>(std::move(bundle_id))) {
  // Impl reaches WebApp through self, for example in the startup task and the destroy signal.
  impl_->self = this;
}

WebApp::~WebApp() = default;

Result<std::unique_ptr<WebApp>> WebApp::create(std::string bundle_id) {
  // Fails without a display, before any WebApp exists.
  if (!gtk_init_check(nullptr, nullptr)) return error(std::string("cannot open the display"));
  std::unique_ptr<WebApp> app(new WebApp(std::move(bundle_id)));
  // The bridge script is registered before any script added by the caller, so it is first in every
  // window's list.
  app->impl_->scripts.push_back(bridge_script());
  // The built-in plugins are registered here; add_plugin with the same name later replaces them.
  app->add_plugin("event", [impl = app->impl_.get()](std::string_view c, ipc::Invocation&& inv) {
    return impl->event_plugin(c, std::move(inv));
  });
  app->add_plugin("window", [impl = app->impl_.get()](std::string_view c, ipc::Invocation&& inv) {
    return impl->window_plugin(c, std::move(inv));
  });
  return app;
}

void WebApp::set_local_handler(std::function<SchemeResponse(std::string_view)> handler) {
  impl_->local = std::move(handler);
}
void WebApp::set_access_check(AccessCheck check) {
  impl_->access = std::move(check);
}
void WebApp::set_invoke_handler(InvokeHandler handler) {
  impl_->invoke = std::move(handler);
}
void WebApp::add_plugin(std::string name, PluginHandler handler) {
  // operator[] replaces any handler already registered under name.
  impl_->plugins[std::move(name)] = std::move(handler);
}
void WebApp::register_uri_scheme(std::string scheme, SchemeHandler handler, SchemeOptions options) {
  // Schemes are only stored here; run() registers them with WebKit, so schemes added after run
  // have no effect.
  impl_->schemes.push_back(
      std::make_unique<Impl::Scheme>(Impl::Scheme{std::move(scheme), std::move(handler), options}));
}
void WebApp::add_document_start_script(std::string script) {
  impl_->scripts.push_back(std::move(script));
}
void WebApp::add_window(WindowOptions options) {
  impl_->window_options.push_back(std::move(options));
}
void WebApp::set_setup_hook(std::function<Result<void>(WebApp&)> hook) {
  impl_->setup = std::move(hook);
}
void WebApp::set_window_event_handler(std::function<void(WebWindow&, WindowEvent&)> handler) {
  impl_->window_events = std::move(handler);
}

// Registers the schemes, queues startup and blocks in the GTK loop; the process ends inside this
// call.
void WebApp::run(std::function<void(WebApp&, RunEvent)> on_event) {
  Impl& m = *impl_;
  m.main_id = std::this_thread::get_id();
  m.on_event = std::move(on_event);
  // Windows are created with this context in the startup task, after all schemes below are
  // registered.
  m.ctx = webkit_web_context_get_default();
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(m.ctx);
  // Registers cb for scheme and marks it secure and CORS-enabled as its options ask.
  auto reg = [&](const char* scheme, WebKitURISchemeRequestCallback cb, gpointer data,
                 SchemeOptions o) {
    webkit_web_context_register_uri_scheme(m.ctx, scheme, cb, data, nullptr);
    if (o.secure) webkit_security_manager_register_uri_scheme_as_secure(sec, scheme);
    if (o.cors_enabled) webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme);
  };
  reg(
      std::string(kLocalScheme).c_str(),
      [](WebKitURISchemeRequest* r, gpointer p) { static_cast<Impl*>(p)->serve_local(r); }, &m,
      SchemeOptions{true, true});
  reg(
      std::string(kIpcScheme).c_str(),
      [](WebKitURISchemeRequest* r, gpointer p) { static_cast<Impl*>(p)->serve_ipc(r); }, &m,
      SchemeOptions{true, true});
  for (auto& s : m.schemes) {
    struct Ctx {
      Impl* impl;
      Impl::Scheme* scheme;
    };
    // Kept for the life of the process because WebKit holds c as the callback data with no destroy
    // notify.
    auto* c = new Ctx{&m, s.get()};  // lives as long as the process
    reg(
        s->name.c_str(),
        [](WebKitURISchemeRequest* r, gpointer p) {
          auto* c = static_cast<Ctx*>(p);
          c->impl->serve_custom(*c->scheme, r);
        },
        c, s->options);
  }

  // Runs once gtk_main starts dispatching: every configured window in order, then the setup hook,
  // then the ready event; any failure ends the process with status 101.
  post_main([this, &m] {
    for (const WindowOptions& o : m.window_options)
      if (auto r = m.create_window(o); !r)
        m.fatal(format_msg("Failed to setup app: {}", r.error()));
    if (m.setup)
      if (auto r = m.setup(*this); !r) m.fatal(format_msg("Failed to setup app: {}", r.error()));
    if (m.on_event) m.on_event(*this, RunEvent::ready);
  });
  // Blocks until the loop quits; the last window's destroy handler normally exits before this
  // returns.
  gtk_main();
  exit(0);
}

const PathResolver& WebApp::paths() const {
  return impl_->paths;
}
Runtime& WebApp::runtime() {
  // The runtime is shared by the whole process, unlike the state registry, which belongs to this
  // app.
  return Runtime::shared();
}
ipc::StateRegistry& WebApp::state() {
  return impl_->state;
}
void WebApp::run_on_main(std::function<void()> fn) {
  post_main(std::move(fn));
}
// Only meaningful once run() has recorded the loop's thread; before that it compares with the
// constructing thread.
bool WebApp::on_main_thread() const {
  return std::this_thread::get_id() == impl_->main_id;
}

// The handle is shared, so it stays valid after the window closes; its methods then find no view
// and do nothing.
std::shared_ptr<WebWindow> WebApp::window(std::string_view label) const {
  View* v = impl_->find(label);
  return v ? v->handle : nullptr;
}

// Broadcasts to the listeners of every web view.
void WebApp::emit(std::string_view event, const Json& payload) {
  impl_->emit(event, payload, nullptr);
}

// Ends the process immediately after flushing C streams; destructors, including WebApp's own, do
// not run.
void WebApp::exit(int code) {
  std::fflush(nullptr);
  std::_Exit(code);
}

}  // namespace velquin::platform
