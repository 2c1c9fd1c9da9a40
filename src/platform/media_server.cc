/*
 * Runs a loopback HTTP server on a thread of its own, with its own main context, and streams each
 * answer to it one piece at a time. start spawns that thread, which binds the socket and reports
 * the port through a promise before running the loop. on_request pauses each GET and hands it to
 * the handler on the runtime's blocking pool. The answer is posted back and written by a Request,
 * which asks for each further piece only after the previous one has been written. The destructor
 * posts a quit and joins. MediaServer::Impl is shared, so late jobs and callbacks find it still
 * alive. The script and policy helpers at the end need none of this state.
 */
#include "platform/media_server.h"

#include <libsoup/soup.h>

#include <charconv>
#include <exception>
#include <future>
#include <thread>
#include <vector>

#include "platform/gobject.h"
#include "platform/runtime.h"

namespace velquin::platform {
namespace {

using pelk::crypto::SecretBytes;

// post runs fn on the thread that iterates ctx.
void post(GMainContext* ctx, std::function<void()> fn) {
  using Fn = std::function<void()>;
  // The heap copy of fn is deleted by drop_user_data<Fn> once the callback has run, and
  // G_SOURCE_REMOVE makes it a single call.
  g_main_context_invoke_full(
      ctx, G_PRIORITY_DEFAULT,
      [](gpointer d) -> gboolean {
        (*static_cast<Fn*>(d))();
        return G_SOURCE_REMOVE;
      },
      give_user_data(std::make_unique<Fn>(std::move(fn))), &drop_user_data<Fn>);
}

// append hands plaintext to the server without copying it; the buffer
// wipes itself once the server has written and dropped it.
void append(SoupMessageBody* body, SecretBytes&& piece) {
  if (piece.empty()) return;
  // The temporary GRef drops its reference at the end of this statement; the body keeps the bytes
  // alive with a reference of its own until they are written.
  soup_message_body_append_bytes(body, take_bytes(std::move(piece)).get());
}

// on_signal connects a handler whose data is a shared request, released
// with the connection.
template <class R>
void on_signal(gpointer instance, const char* signal, GCallback callback, std::shared_ptr<R> r) {
  using Held = std::shared_ptr<R>;
  // The handler's data is a heap copy of the shared_ptr, so the request stays alive while the
  // handler is connected; drop_closure_data deletes that copy when the closure goes.
  g_signal_connect_data(instance, signal, callback,
                        give_user_data(std::make_unique<Held>(std::move(r))),
                        &drop_closure_data<Held>, GConnectFlags(0));
}

// Used only before the message is paused, so nothing needs unpausing; the answer has no body.
void answer_plain(SoupServerMessage* msg, int status) {
  soup_server_message_set_status(msg, static_cast<guint>(status), nullptr);
  soup_message_headers_append(soup_server_message_get_response_headers(msg), "cache-control",
                              "no-store");
}

}  // namespace

// Shared by the owner, the server's handler data and every Request, so a blocking job that
// finishes after the destructor can still reach ctx and stopped.
struct MediaServer::Impl {
  Impl(Runtime& r, MediaHandler h)
      : runtime(r),
        handler(std::move(h)),
        ctx(GRef<GMainContext>::adopt(g_main_context_new())),
        loop(GRef<GMainLoop>::adopt(g_main_loop_new(ctx.get(), FALSE))) {}

  Runtime& runtime;
  MediaHandler handler;
  GRef<GMainContext> ctx;
  GRef<GMainLoop> loop;
  // Written once by start after the thread reports the bound port; read only through the owner.
  std::uint16_t port = 0;
  std::thread thread;
  // stopped: the loop has ended and the server is gone; late answers drop.
  bool stopped = false;
};

namespace {

using Impl = MediaServer::Impl;

// Request: one GET being answered. Touched only on the server's thread,
// except `rest`, which one blocking job at a time pulls from.
struct Request : std::enable_shared_from_this<Request> {
  std::shared_ptr<Impl> impl;
  SoupServerMessage* msg = nullptr;  // valid until finished
  // Pulled from only by the blocking job that fetch starts; the fetching flag keeps it to one job
  // at a time.
  std::unique_ptr<MediaBody> rest;
  bool finished = false;
  bool fetching = false;
  bool ended = false;

  bool gone() const { return finished || impl->stopped; }

  // Runs on the server's thread. When there is a rest, an announced "content-length" replaces the
  // first piece's size: for "1000" with a 200-byte first piece, 1000 is announced. Without a rest
  // the header is dropped and 200 is used. A value that fails to parse leaves the first piece's
  // size.
  void on_answer(MediaAnswer a) {
    if (gone()) return;
    soup_server_message_set_status(msg, static_cast<guint>(a.status), nullptr);
    SoupMessageHeaders* h = soup_server_message_get_response_headers(msg);
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    goffset length = static_cast<goffset>(a.first.size());
    for (const auto& [name, value] : a.headers) {
      if (g_ascii_strcasecmp(name.c_str(), "content-length") == 0) {
        if (a.rest) std::from_chars(value.data(), value.data() + value.size(), length);
        continue;
      }
      soup_message_headers_append(h, name.c_str(), value.c_str());
    }
    soup_message_headers_set_content_length(h, length);
    if (a.rest) {
      rest = std::move(a.rest);
      // Not accumulating lets each chunk be dropped, and so wiped, once written.
      soup_message_body_set_accumulate(body, FALSE);
      // Each written chunk asks for the next piece.
      on_signal(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage*, gpointer d) {
                  (*static_cast<std::shared_ptr<Request>*>(d))->fetch();
                }),
                shared_from_this());
      append(body, std::move(a.first));
      // A zero announced length starts the pull here instead of waiting for a written chunk.
      if (length == 0) fetch();
    } else {
      append(body, std::move(a.first));
      soup_message_body_complete(body);
    }
    // Resumes the message paused in on_request.
    soup_server_message_unpause(msg);
  }

  // fetch pulls the next piece once the previous one is written, so that
  // one piece at a time is in memory.
  void fetch() {
    if (fetching || ended || gone()) return;
    fetching = true;
    impl->runtime.spawn_blocking([self = shared_from_this()]() mutable {
      std::optional<SecretBytes> piece;
      try {
        // A throwing body counts as a failed one: no piece.
        piece = self->rest->next();
      } catch (const std::exception&) {
        piece.reset();
      }
      GMainContext* ctx = self->impl->ctx.get();
      // The piece goes back to the server's thread, and self travels with it, so the request lives
      // until on_piece runs.
      post(ctx, [self = std::move(self), piece = std::move(piece)]() mutable {
        self->on_piece(std::move(piece));
      });
    });
  }

  void on_piece(std::optional<SecretBytes> piece) {
    // Cleared first so that the next written chunk can start another pull.
    fetching = false;
    if (gone() || ended) return;
    if (!piece) {
      // The head is gone already; all that is left is to cut the body short.
      ended = true;
      // The headers have already promised a length, so the connection is taken from the server and
      // closed to make the client see a short body.
      auto conn = GRef<GIOStream>::adopt(soup_server_message_steal_connection(msg));
      if (conn) g_io_stream_close(conn.get(), nullptr, nullptr);
      return;
    }
    SoupMessageBody* body = soup_server_message_get_response_body(msg);
    if (piece->empty()) {
      ended = true;
      soup_message_body_complete(body);
    } else {
      append(body, std::move(*piece));
    }
    // Lets the server write the appended chunk, whose "wrote-chunk" starts the next fetch.
    soup_server_message_unpause(msg);
  }
};

struct UriListFree {
  void operator()(GSList* uris) const {
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
};

// token_of: "<token>" of "/<token>/<name>", or empty.
std::string_view token_of(std::string_view path) {
  // For "/ab12/v.mp4" the slash is found at 5, which gives "ab12". "/ab12" (no second slash) and
  // "//x" (empty token) both give empty.
  if (path.size() < 2 || path[0] != '/') return {};
  std::size_t slash = path.find('/', 1);
  if (slash == std::string_view::npos) return {};
  return path.substr(1, slash - 1);
}

// Runs on the server's thread; data is the shared_ptr<Impl> handed over in start.
void on_request(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  const auto& impl = *static_cast<std::shared_ptr<Impl>*>(data);
  if (g_strcmp0(soup_server_message_get_method(msg), SOUP_METHOD_GET) != 0) {
    answer_plain(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
    return;
  }
  std::string token(token_of(path != nullptr ? path : ""));
  if (token.empty()) {
    answer_plain(msg, SOUP_STATUS_NOT_FOUND);
    return;
  }
  std::optional<std::string> range;
  if (const char* r =
          soup_message_headers_get_one(soup_server_message_get_request_headers(msg), "Range"))
    range = r;

  auto req = std::make_shared<Request>();
  req->impl = impl;
  req->msg = msg;
  // "finished" marks the request, so that answers and pieces arriving later leave msg alone.
  on_signal(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer d) {
              (*static_cast<std::shared_ptr<Request>*>(d))->finished = true;
            }),
            req);
  // Keeps the server from answering until on_answer or answer_plain has filled the message.
  soup_server_message_pause(msg);
  impl->runtime.spawn_blocking([req, token = std::move(token), range = std::move(range)]() mutable {
    // Held by shared_ptr because MediaAnswer holds a unique_ptr, while the posted lambda must be
    // copyable to fit in std::function.
    auto a = std::make_shared<MediaAnswer>();
    try {
      *a = req->impl->handler(token, range);
    } catch (const std::exception&) {
      *a = MediaAnswer{500, {{"cache-control", "no-store"}}, {}, nullptr};
    }
    GMainContext* ctx = req->impl->ctx.get();
    post(ctx, [req = std::move(req), a = std::move(a)] { req->on_answer(std::move(*a)); });
  });
}

}  // namespace

MediaServer::MediaServer(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Impl may outlive this, held by requests still in flight.
MediaServer::~MediaServer() {
  // Quit from inside the loop, so that a quit before it runs is not lost.
  post(impl_->ctx.get(), [loop = impl_->loop] { g_main_loop_quit(loop.get()); });
  if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::unique_ptr<MediaServer>> MediaServer::start(Runtime& runtime, MediaHandler handler) {
  auto impl = std::make_shared<Impl>(runtime, std::move(handler));
  std::promise<Result<std::uint16_t>> ready;
  auto bound = ready.get_future();
  // ready is a reference to start's local promise; this is sound because start blocks on the
  // future and the thread touches it only before that wait returns.
  impl->thread = std::thread([impl, &ready] {
    // Made thread-default so the server attaches its sources to ctx.
    g_main_context_push_thread_default(impl->ctx.get());
    auto server = GRef<SoupServer>::adopt(soup_server_new(nullptr, nullptr));
    soup_server_add_handler(server.get(), nullptr, on_request,
                            give_user_data(std::make_unique<std::shared_ptr<Impl>>(impl)),
                            &drop_user_data<std::shared_ptr<Impl>>);
    GErrorOut err;
    // Port 0 lets the system choose a free port; IPv4 only, so the origin is 127.0.0.1.
    if (!soup_server_listen_local(server.get(), 0, SOUP_SERVER_LISTEN_IPV4_ONLY, err.out())) {
      ready.set_value(error(err.message("cannot listen on the loopback address")));
    } else {
      std::unique_ptr<GSList, UriListFree> uris(soup_server_get_uris(server.get()));
      // The port comes from the first listening URI, or 0 when there is none.
      auto port = static_cast<std::uint16_t>(
          uris ? g_uri_get_port(static_cast<GUri*>(uris.get()->data)) : 0);
      ready.set_value(port);
      g_main_loop_run(impl->loop.get());
    }
    // Set on the server's thread before the server goes, so that requests still pending see gone()
    // and skip msg.
    impl->stopped = true;
    soup_server_disconnect(server.get());
    server.reset();
    // Runs whatever is already queued (posted answers, pieces, notifies) without blocking, until
    // nothing is left, before the context is popped.
    while (g_main_context_iteration(impl->ctx.get(), FALSE)) {
    }
    g_main_context_pop_thread_default(impl->ctx.get());
  });
  auto port = bound.get();
  if (!port) {
    // The thread skipped the loop and is ending, so joining returns promptly.
    impl->thread.join();
    return error(std::move(port).error());
  }
  impl->port = *port;
  return std::unique_ptr<MediaServer>(new MediaServer(std::move(impl)));
}

std::uint16_t MediaServer::port() const {
  return impl_->port;
}

std::string MediaServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port);
}

std::string media_src_script(std::string_view origin) {
  std::string script = R"JS((() => {
  const origin = "@ORIGIN@";
  const pattern = /^\s*pelk-stream:\/\/([0-9A-Za-z]+)(\/[^?#]*)?/;
  const map = (v) => {
    const m = pattern.exec(String(v));
    return m ? origin + "/" + m[1].toLowerCase() + (m[2] || "/v.mp4") : v;
  };
  const isMedia = (el) => el instanceof HTMLMediaElement || el instanceof HTMLSourceElement;
  for (const proto of [HTMLMediaElement.prototype, HTMLSourceElement.prototype]) {
    const d = Object.getOwnPropertyDescriptor(proto, "src");
    Object.defineProperty(proto, "src", {
      configurable: true, enumerable: d.enumerable, get: d.get,
      set(v) { d.set.call(this, map(v)); },
    });
  }
  const setAttribute = Element.prototype.setAttribute;
  Element.prototype.setAttribute = function (name, value) {
    if (isMedia(this) && String(name).toLowerCase() === "src") value = map(value);
    return setAttribute.call(this, name, value);
  };
  const fix = (el) => {
    if (!isMedia(el)) return;
    const v = el.getAttribute("src");
    if (v !== null && pattern.test(v)) setAttribute.call(el, "src", map(v));
  };
  new MutationObserver((records) => {
    for (const r of records) {
      if (r.type === "attributes") fix(r.target);
      for (const n of r.addedNodes || []) {
        if (n.nodeType !== 1) continue;
        fix(n);
        n.querySelectorAll("video,audio,source").forEach(fix);
      }
    }
  }).observe(document, {subtree: true, childList: true, attributes: true, attributeFilter: ["src"]});
})();
)JS";
  // 8 is the placeholder's length; only its first occurrence is replaced.
  script.replace(script.find("@ORIGIN@"), 8, origin);
  return script;
}

std::string csp_with_media_origin(std::string_view csp, std::string_view origin) {
  // Directives are "name source..." joined by ";".
  std::vector<std::string> parts;
  std::size_t start = 0;
  // Splits on ';' and keeps empty pieces, so a trailing ';' or an empty policy survives the rejoin
  // unchanged.
  while (start <= csp.size()) {
    std::size_t end = csp.find(';', start);
    if (end == std::string_view::npos) end = csp.size();
    parts.emplace_back(csp.substr(start, end - start));
    start = end + 1;
  }
  auto name_of = [](const std::string& d) {
    std::size_t b = d.find_first_not_of(' ');
    if (b == std::string::npos) return std::string();
    // With no space after the name, find gives npos and substr takes the rest.
    return d.substr(b, d.find(' ', b) - b);
  };
  std::string fallback;
  for (auto& d : parts) {
    if (name_of(d) == "media-src") {
      d += " ";
      d += origin;
      std::string out;
      // Rejoins with ';' alone, so the original spacing is kept.
      for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? ";" : "") + parts[i];
      return out;
    }
    // Stops at the first media-src; until then a later default-src replaces an earlier one.
    if (name_of(d) == "default-src") fallback = d;
  }
  if (fallback.empty()) return std::string(csp);
  // 11 is the length of "default-src". For "default-src 'self'; img-src *" and origin O, the
  // result ends "; media-src 'self' O".
  std::size_t at = fallback.find("default-src");
  std::string media =
      fallback.substr(0, at) + "media-src" + fallback.substr(at + 11) + " " + std::string(origin);
  std::string out(csp);
  out += "; ";
  out += media.substr(media.find_first_not_of(' '));
  return out;
}

}  // namespace velquin::platform
