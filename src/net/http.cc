#include "net/http.h"

#include <curl/curl.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string_view>

#include "net/loop.h"

namespace velquin::net {
namespace {

// Owners of libcurl handles.
struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct ShareFree {
  void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using Share = std::unique_ptr<CURLSH, ShareFree>;
using Slist = std::unique_ptr<curl_slist, SlistFree>;

constexpr long kConnectTimeoutMs = 15000;
// Larger receive buffers mean fewer callbacks per byte on fast links.
constexpr long kReceiveBuffer = 512 * 1024;

bool is_tchar(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  switch (c) {
    case '!':
    case '#':
    case '$':
    case '%':
    case '&':
    case '\'':
    case '*':
    case '+':
    case '-':
    case '.':
    case '^':
    case '_':
    case '`':
    case '|':
    case '~':
      return true;
    default:
      return false;
  }
}

bool ieq(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// content_length: the announced length of a reply head, when it is framed
// by one (a chunked reply is not).
std::optional<std::uint64_t> content_length(const HeaderLines& lines) {
  std::optional<std::uint64_t> len;
  for (const auto& h : lines) {
    if (ieq(h.name, "transfer-encoding")) return std::nullopt;
    if (!ieq(h.name, "content-length")) continue;
    if (h.value.empty() || h.value.size() > 19) return std::nullopt;
    std::uint64_t v = 0;
    for (char c : h.value) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (len && *len != v) return std::nullopt;
    len = v;
  }
  return len;
}

}  // namespace

// Transfer: one exchange and the state its callbacks share. Built by
// Client::start; everything below `on_end` belongs to the client's thread.
struct Transfer {
  Request req;
  std::shared_ptr<Sink> sink;
  std::function<void(Sent)> on_end;
  Loop* loop = nullptr;
  Easy easy;
  Slist headers;
  std::array<char, CURL_ERROR_SIZE> error{};  // libcurl's words for a failure
  ReplyHead head;
  bool head_done = false, stopped = false, faulted = false;
  bool running = false, over = false;
};

namespace {

// The callbacks run inside libcurl, which is C: a fault in a sink or a body
// reader is caught here and fails the exchange instead.
template <class F, class R>
R guarded(Transfer& t, R failure, F&& fn) {
  try {
    return fn();
  } catch (...) {
    t.faulted = true;
    return failure;
  }
}

size_t on_header(char* buf, size_t size, size_t n, void* ud) {
  auto& t = *static_cast<Transfer*>(ud);
  const size_t len = size * n;
  return guarded(t, size_t{0}, [&]() -> size_t {
    if (t.head_done) return len;  // trailers
    std::string_view line(buf, len);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.substr(0, 5) == "HTTP/") {
      // A new status line starts a new head (after 1xx replies).
      t.head.headers.clear();
      t.head.status = 0;
      // The status is the three digits after the protocol version.
      std::size_t sp = line.find(' ');
      if (sp == std::string_view::npos || line.size() < sp + 4) return 0;
      for (std::size_t k = sp + 1; k < sp + 4; ++k) {
        if (line[k] < '0' || line[k] > '9') return 0;
        t.head.status = t.head.status * 10 + (line[k] - '0');
      }
      return len;
    }
    if (line.empty()) {
      if (t.head.status < 200) {
        t.head.headers.clear();  // an interim reply
        return len;
      }
      t.head_done = true;
      t.head.content_length = content_length(t.head.headers);
      if (!t.sink->on_head(t.head)) {
        t.stopped = true;
        return 0;
      }
      return len;
    }
    if (line.front() == ' ' || line.front() == '\t') return len;  // obsolete folding
    std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return len;
    t.head.headers.push_back(
        {std::string(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1)))});
    return len;
  });
}

size_t on_write(char* buf, size_t size, size_t n, void* ud) {
  auto& t = *static_cast<Transfer*>(ud);
  const size_t len = size * n;
  if (len == 0) return 0;
  return guarded(t, size_t{CURL_WRITEFUNC_ERROR},
                 [&] { return t.sink->on_body(buf, len) ? len : size_t{CURL_WRITEFUNC_ERROR}; });
}

size_t on_read(char* buf, size_t size, size_t n, void* ud) {
  auto& t = *static_cast<Transfer*>(ud);
  return guarded(t, size_t{CURL_READFUNC_ABORT}, [&] {
    size_t max = size * n;
    if (t.req.body_chunk) max = std::min(max, t.req.body_chunk);
    long got = t.req.read_body(buf, max);
    return got < 0 ? size_t{CURL_READFUNC_ABORT} : static_cast<size_t>(got);
  });
}

int on_seek(void* ud, curl_off_t offset, int origin) {
  auto& t = *static_cast<Transfer*>(ud);
  if (origin != SEEK_SET || offset < 0 || !t.req.rewind_body) return CURL_SEEKFUNC_CANTSEEK;
  return guarded(t, int{CURL_SEEKFUNC_FAIL}, [&] {
    return t.req.rewind_body(static_cast<std::uint64_t>(offset)) ? CURL_SEEKFUNC_OK
                                                                 : CURL_SEEKFUNC_CANTSEEK;
  });
}

}  // namespace

void Abort::request() {
  std::lock_guard l(mu_);
  requested_ = true;
  if (waker_) waker_();
}

bool Abort::requested() const {
  std::lock_guard l(mu_);
  return requested_;
}

void Abort::set_waker(std::function<void()> waker) {
  std::lock_guard l(mu_);
  waker_ = std::move(waker);
}

void Abort::clear_waker() {
  std::lock_guard l(mu_);
  waker_ = nullptr;
}

bool valid_header(std::string_view name, std::string_view value) {
  if (name.empty()) return false;
  for (char c : name)
    if (!is_tchar(static_cast<unsigned char>(c))) return false;
  for (char ch : value) {
    auto c = static_cast<unsigned char>(ch);
    if (c != '\t' && (c < 0x20 || c == 0x7f)) return false;
  }
  return true;
}

namespace {

// end_transfer reports the end once. What the exchange held (the handle,
// the body's reader, the sink) goes first, on the client's thread, so that
// no handle is ever cleaned up beside the loop's work and a file being sent
// is closed by the time the end is known.
void end_transfer(Transfer& t, Sent sent) {
  if (t.over) return;
  t.over = true;
  t.easy.reset();
  t.headers.reset();
  t.req.read_body = nullptr;
  t.req.rewind_body = nullptr;
  t.sink.reset();
  auto on_end = std::move(t.on_end);
  t.on_end = nullptr;
  if (!on_end) return;
  try {
    on_end(sent);
  } catch (...) {
  }
}

void abort_transfer(Transfer& t) {
  if (t.over) return;
  if (t.running) {
    t.loop->remove(t.easy.get());
    t.running = false;
  }
  end_transfer(t, Sent::aborted);
}

// fail_transfer tells the sink why, then ends the exchange as failed.
void fail_transfer(Transfer& t, std::string_view cause) {
  if (!t.over && t.sink) {
    try {
      t.sink->on_failure(cause);
    } catch (...) {
    }
  }
  end_transfer(t, Sent::failed);
}

void finish_transfer(Transfer& t, CURLcode result) {
  t.running = false;
  if (result == CURLE_OK && t.head_done) return end_transfer(t, Sent::complete);
  if (t.stopped) return end_transfer(t, Sent::stopped);
  // The client is shutting down.
  if (result == CURLE_ABORTED_BY_CALLBACK) return end_transfer(t, Sent::aborted);
  if (t.faulted) return fail_transfer(t, "a reader or sink of the exchange failed");
  if (result == CURLE_OK) return fail_transfer(t, "the reply ended before its head");
  // The buffer holds the details (host, port, certificate problem) when
  // libcurl gave any; else the code's general text.
  const std::string_view detail(t.error.data(), ::strnlen(t.error.data(), t.error.size()));
  fail_transfer(t, detail.empty() ? std::string_view(curl_easy_strerror(result)) : detail);
}

// A transfer in flight holds a socket; the loop polls with epoll, so the
// soft limit of open files may rise to the hard one.
void raise_file_limit() {
  rlimit r{};
  if (::getrlimit(RLIMIT_NOFILE, &r) == 0 && r.rlim_cur < r.rlim_max) {
    r.rlim_cur = r.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &r);
  }
}

}  // namespace

void Exchange::abort() {
  mailbox_->post([t = transfer_] { abort_transfer(*t); });
}

// Impl: the configuration, the TLS sessions every exchange may resume (the
// connection and DNS caches are the loop's own), and the loop.
struct Client::Impl {
  ClientOptions options;
  Share sessions;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  std::unique_ptr<Loop> loop;  // last: stopped first, while the rest stands

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* ud) {
    static_cast<Impl*>(ud)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* ud) {
    static_cast<Impl*>(ud)->locks[data].unlock();
  }

  // configure builds the transfer's handle; false when a header or an
  // option is refused.
  bool configure(Transfer& t) const;
  // begin starts a transfer on the loop, or ends it as failed.
  void begin(const std::shared_ptr<Transfer>& t);
};

bool Client::Impl::configure(Transfer& t) const {
  const Request& req = t.req;
  // Header lines as libcurl takes them; an empty value needs the "name;" form.
  bool has_expect = false;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(t.headers.get(), line.c_str());
    if (!next) return false;
    (void)t.headers.release();
    t.headers.reset(next);
    return true;
  };
  for (const auto& [name, value] : req.headers) {
    if (!valid_header(name, value)) return false;
    // The body's own length is announced; another would break the framing.
    if (req.body_length && ieq(name, "content-length")) continue;
    has_expect = has_expect || ieq(name, "expect");
    if (!append(value.empty() ? name + ";" : name + ": " + value)) return false;
  }
  // No "Expect: 100-continue" round trip before a large body.
  if (!has_expect && !append("Expect:")) return false;

  t.easy.reset(curl_easy_init());
  if (!t.easy) return false;
  CURL* e = t.easy.get();
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, opt, value);
  };
  set(CURLOPT_ERRORBUFFER, t.error.data());
  set(CURLOPT_URL, req.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_SHARE, sessions.get());
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  set(CURLOPT_PATH_AS_IS, 1L);
  set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  set(CURLOPT_BUFFERSIZE, kReceiveBuffer);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &t);
  set(CURLOPT_WRITEFUNCTION, &on_write);
  set(CURLOPT_WRITEDATA, &t);
  if (req.method == "HEAD")
    set(CURLOPT_NOBODY, 1L);
  else
    set(CURLOPT_CUSTOMREQUEST, req.method.c_str());
  if (req.body_length) {
    set(CURLOPT_UPLOAD, 1L);
    set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(*req.body_length));
    set(CURLOPT_READFUNCTION, &on_read);
    set(CURLOPT_READDATA, &t);
    set(CURLOPT_SEEKFUNCTION, &on_seek);
    set(CURLOPT_SEEKDATA, &t);
    if (req.body_chunk) set(CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(req.body_chunk));
    // UPLOAD means PUT; the custom method above is what goes on the wire.
  }
  set(CURLOPT_HTTPHEADER, t.headers.get());
  if (!options.ca_file.empty()) set(CURLOPT_CAINFO, options.ca_file.c_str());
  return rc == CURLE_OK;
}

void Client::Impl::begin(const std::shared_ptr<Transfer>& t) {
  if (!configure(*t))
    return fail_transfer(
        *t, "the request could not be set up: a header is invalid or an option was refused");
  if (!loop->add(t->easy.get(), [t](CURLcode result) { finish_transfer(*t, result); }))
    return fail_transfer(*t, "the transfer could not be started");
  t->running = true;
}

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::create(ClientOptions options) {
  static CURLcode init = curl_global_init(CURL_GLOBAL_ALL);
  if (init != CURLE_OK) return error(curl_easy_strerror(init));
  raise_file_limit();
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->sessions.reset(curl_share_init());
  if (!impl->sessions) return error("curl_share_init failed");
  CURLSH* sh = impl->sessions.get();
  CURLSHcode rc = curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Impl::lock);
  if (rc == CURLSHE_OK) rc = curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
  if (rc == CURLSHE_OK) rc = curl_share_setopt(sh, CURLSHOPT_USERDATA, impl.get());
  if (rc == CURLSHE_OK) rc = curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  if (rc != CURLSHE_OK) return error(curl_share_strerror(rc));
  auto loop = Loop::create();
  if (!loop) return error(std::move(loop).error());
  impl->loop = std::move(*loop);
  return std::shared_ptr<Client>(new Client(std::move(impl)));
}

std::shared_ptr<Exchange> Client::start(Request req, std::shared_ptr<Sink> sink,
                                        std::function<void(Sent)> on_end) const {
  auto t = std::make_shared<Transfer>();
  t->req = std::move(req);
  t->sink = std::move(sink);
  t->on_end = std::move(on_end);
  Impl* impl = impl_.get();
  t->loop = impl->loop.get();
  const auto& mailbox = impl->loop->mailbox();
  if (!mailbox->post([impl, t] { impl->begin(t); })) end_transfer(*t, Sent::aborted);
  return std::make_shared<Exchange>(mailbox, std::move(t));
}

Sent Client::exchange(const Request& req, Sink& sink, Abort& abort) const {
  if (impl_->loop->on_loop_thread()) return Sent::failed;  // it would wait for itself
  if (abort.requested()) return Sent::aborted;
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Sent> sent;
  };
  auto wait = std::make_shared<Wait>();
  // The caller outlives the exchange: the sink is lent, not shared.
  std::shared_ptr<Sink> lent(std::shared_ptr<Sink>(), &sink);
  auto ex = start(req, std::move(lent), [wait](Sent sent) {
    std::lock_guard l(wait->mu);
    wait->sent = sent;
    wait->cv.notify_all();
  });
  abort.set_waker([ex] { ex->abort(); });
  if (abort.requested()) ex->abort();
  std::unique_lock l(wait->mu);
  wait->cv.wait(l, [&] { return wait->sent.has_value(); });
  l.unlock();
  abort.clear_waker();
  return *wait->sent;
}

void Client::every(std::chrono::milliseconds period, std::function<bool()> tick) const {
  impl_->loop->every(period, std::move(tick));
}

}  // namespace velquin::net
