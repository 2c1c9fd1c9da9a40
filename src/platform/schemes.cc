// Custom URI schemes: registration, requests with their bodies read off the
// main loop, and answers handed to WebKit.
#include <algorithm>
#include <charconv>

#include "common/format.h"
#include "platform/app_impl.h"

namespace velquin::platform {
namespace {

// finish hands an answer to WebKit (main thread). The body goes out as it
// is, through a stream over the shared bytes.
void finish(WebKitURISchemeRequest* req, Answer a) {
  GRef<GBytes> body = a.body ? std::move(a.body) : GRef<GBytes>::adopt(g_bytes_new(nullptr, 0));
  const auto size = static_cast<gint64>(g_bytes_get_size(body.get()));
  auto stream = GRef<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(body.get()));
  auto resp =
      GRef<WebKitURISchemeResponse>::adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(resp.get(), static_cast<guint>(a.status), nullptr);
  auto h = GRef<SoupMessageHeaders>::adopt(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  if (!a.content_type.empty()) {
    webkit_uri_scheme_response_set_content_type(resp.get(), a.content_type.c_str());
    // Also as a header: a cross-origin reader sees only headers.
    soup_message_headers_replace(h.get(), "Content-Type", a.content_type.c_str());
  }
  for (const auto& [k, v] : a.headers) soup_message_headers_append(h.get(), k.c_str(), v.c_str());
  webkit_uri_scheme_response_set_http_headers(resp.get(), h.release());
  webkit_uri_scheme_request_finish_with_response(req, resp.get());
}

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(g_ascii_tolower(c));
  return s;
}

// Body reading. One read moves at most kReadChunk bytes, so the main loop
// serves other sources between reads of a large body. Without a length the
// buffer doubles (amortised linear); with one it is sized once, plus a
// little room in which the end of the stream shows.
constexpr gsize kReadChunk = gsize{4} << 20;
constexpr gsize kFirstChunk = gsize{64} << 10;
constexpr gsize kEndRoom = 4096;
// A larger announced length is not trusted with one allocation: the
// buffer then grows as the bytes come.
constexpr std::uint64_t kMaxPresize = std::uint64_t{1} << 30;

struct BodyRead {
  GRef<GInputStream> stream;
  pelk::Bytes buf;
  gsize filled = 0;
  std::function<void(Result<pelk::Bytes>)> done;

  static void next(std::unique_ptr<BodyRead> r) {
    if (r->filled == r->buf.size()) r->buf.resize(std::max(r->buf.size() * 2, kFirstChunk));
    const gsize want = std::min(r->buf.size() - r->filled, kReadChunk);
    GInputStream* stream = r->stream.get();
    std::uint8_t* at = r->buf.data() + r->filled;
    g_input_stream_read_async(stream, at, want, G_PRIORITY_DEFAULT, nullptr, &on_read,
                              give_user_data(std::move(r)));
  }

  static void on_read(GObject* source, GAsyncResult* result, gpointer p) {
    auto r = take_user_data<BodyRead>(p);
    GErrorOut err;
    const gssize n = g_input_stream_read_finish(G_INPUT_STREAM(source), result, err.out());
    if (n < 0) return r->done(error(err.message("the stream failed")));
    if (n == 0) {
      r->buf.resize(r->filled);
      return r->done(std::move(r->buf));
    }
    r->filled += static_cast<gsize>(n);
    next(std::move(r));
  }
};

}  // namespace

std::optional<std::uint64_t> header_u64(const ipc::Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (k != name) continue;
    std::uint64_t n = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
    if (ec == std::errc() && end == v.data() + v.size()) return n;
    return std::nullopt;
  }
  return std::nullopt;
}

Answer to_answer(SchemeResponse r) {
  return Answer{r.status, std::move(r.content_type), std::move(r.headers),
                take_bytes(std::move(r.body))};
}

Answer json_answer(int status, const Json& v) {
  return Answer{status, "application/json", {}, take_bytes(dump_json(v))};
}

PendingRequest::PendingRequest(WebKitURISchemeRequest* req)
    : req_(GRef<WebKitURISchemeRequest>::ref(req)) {}

PendingRequest::~PendingRequest() {
  // The request's last reference goes on the main thread, answered.
  post_main([req = std::move(req_), answered = done_.load()] {
    if (!answered) finish(req.get(), json_answer(500, "no reply"));
  });
}

AnswerFn PendingRequest::answer_fn(std::shared_ptr<PendingRequest> p) {
  return [p](Answer a) {
    if (p->done_.exchange(true)) return;
    // p stays alive until the answer has been given on the main thread.
    post_main([p, a = std::move(a)]() mutable { finish(p->req_.get(), std::move(a)); });
  };
}

SchemeResponder PendingRequest::responder(std::shared_ptr<PendingRequest> p) {
  return [answer = answer_fn(std::move(p))](SchemeResponse r) { answer(to_answer(std::move(r))); };
}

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

void read_body(WebKitURISchemeRequest* req, std::optional<std::uint64_t> length,
               std::function<void(Result<pelk::Bytes>)> done) {
  auto stream = GRef<GInputStream>::adopt(webkit_uri_scheme_request_get_http_body(req));
  if (!stream) return done(pelk::Bytes());
  read_stream(std::move(stream), length, std::move(done));
}

void read_stream(GRef<GInputStream> stream, std::optional<std::uint64_t> length,
                 std::function<void(Result<pelk::Bytes>)> done) {
  auto r = std::make_unique<BodyRead>();
  r->stream = std::move(stream);
  r->done = std::move(done);
  if (length && *length <= kMaxPresize) r->buf.resize(static_cast<gsize>(*length) + kEndRoom);
  BodyRead::next(std::move(r));
}

void WebApp::Impl::serve_custom(const Scheme& s, WebKitURISchemeRequest* req) {
  SchemeResponder reply = PendingRequest::responder(std::make_shared<PendingRequest>(req));
  SchemeRequest r;
  r.uri = webkit_uri_scheme_request_get_uri(req);
  const char* method = webkit_uri_scheme_request_get_http_method(req);
  r.method = method ? method : "GET";
  const char* path = webkit_uri_scheme_request_get_path(req);
  r.path = path ? path : "";
  r.headers = request_headers(req);
  if (View* v = windows.find(webkit_uri_scheme_request_get_web_view(req)))
    r.webview_label = v->label;
  const auto length = header_u64(r.headers, "content-length");
  read_body(req, length, [&s, r = std::move(r), reply](Result<pelk::Bytes> body) mutable {
    if (!body) {
      reply(SchemeResponse{400,
                           "text/plain",
                           {},
                           pelk::crypto::secret_copy(pelk::as_bytes(format_msg(
                               "the request body could not be read: {}", body.error())))});
      return;
    }
    r.body = std::move(*body);
    s.handler(std::move(r), reply);
  });
}

namespace {

// web_data: where the web view keeps its storage and caches, named by the
// bundle identifier like the program's own folders (the default would be
// named after the executable). Without a home it keeps nothing on disk.
GRef<WebKitWebsiteDataManager> web_data(const XdgPaths& paths) {
  auto data = paths.webview_data_dir();
  auto cache = paths.webview_cache_dir();
  if (!data || !cache)
    return GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new_ephemeral());
  return GRef<WebKitWebsiteDataManager>::adopt(webkit_website_data_manager_new(
      "base-data-directory", data->c_str(), "base-cache-directory", cache->c_str(), nullptr));
}

}  // namespace

void WebApp::Impl::register_schemes() {
  context = GRef<WebKitWebContext>::adopt(
      webkit_web_context_new_with_website_data_manager(web_data(paths).get()));
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(context.get());
  auto reg = [&](const std::string& scheme, WebKitURISchemeRequestCallback cb, gpointer data,
                 SchemeOptions o) {
    webkit_web_context_register_uri_scheme(context.get(), scheme.c_str(), cb, data, nullptr);
    if (o.secure) webkit_security_manager_register_uri_scheme_as_secure(sec, scheme.c_str());
    if (o.cors_enabled)
      webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, scheme.c_str());
  };
  // The handlers' data (this application and its schemes) lives as long as
  // the process.
  reg(
      std::string(kLocalScheme),
      [](WebKitURISchemeRequest* r, gpointer p) { static_cast<Impl*>(p)->serve_local(r); }, this,
      SchemeOptions{true, true});
  reg(
      std::string(kIpcScheme),
      [](WebKitURISchemeRequest* r, gpointer p) { static_cast<Impl*>(p)->serve_ipc(r); }, this,
      SchemeOptions{true, true});
  for (const auto& s : schemes) {
    reg(
        s->name,
        [](WebKitURISchemeRequest* r, gpointer p) {
          auto* scheme = static_cast<Scheme*>(p);
          scheme->impl->serve_custom(*scheme, r);
        },
        s.get(), s->options);
  }
}

}  // namespace velquin::platform
