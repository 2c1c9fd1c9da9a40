#include "net/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <mutex>

namespace velquin::net {
namespace {

// Owners of libcurl handles.
struct EasyFree {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct MultiFree {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
struct ShareFree {
  void operator()(CURLSH* h) const { curl_share_cleanup(h); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyFree>;
using Multi = std::unique_ptr<CURLM, MultiFree>;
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

// Transfer: the state of one exchange that the callbacks share.
struct Transfer {
  const Request& req;
  Sink& sink;
  ReplyHead head;
  bool head_done = false;
  bool stopped = false;
};

size_t on_header(char* buf, size_t size, size_t n, void* ud) {
  auto& t = *static_cast<Transfer*>(ud);
  const size_t len = size * n;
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
    if (!t.sink.on_head(t.head)) {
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
}

size_t on_write(char* buf, size_t size, size_t n, void* ud) {
  auto& t = *static_cast<Transfer*>(ud);
  const size_t len = size * n;
  if (len == 0) return 0;
  return t.sink.on_body(buf, len) ? len : CURL_WRITEFUNC_ERROR;
}

size_t on_read(char* buf, size_t size, size_t n, void* ud) {
  auto& t = *static_cast<Transfer*>(ud);
  size_t max = size * n;
  if (t.req.body_chunk) max = std::min(max, t.req.body_chunk);
  long got = t.req.read_body(buf, max);
  return got < 0 ? CURL_READFUNC_ABORT : static_cast<size_t>(got);
}

int on_seek(void* ud, curl_off_t offset, int origin) {
  auto& t = *static_cast<Transfer*>(ud);
  if (origin != SEEK_SET || offset < 0 || !t.req.rewind_body) return CURL_SEEKFUNC_CANTSEEK;
  return t.req.rewind_body(static_cast<std::uint64_t>(offset)) ? CURL_SEEKFUNC_OK
                                                               : CURL_SEEKFUNC_CANTSEEK;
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

// Shared: the connection cache, DNS cache and TLS sessions of every job,
// behind one lock per kind of data.
struct Client::Shared {
  Share share;
  ClientOptions options;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* ud) {
    static_cast<Shared*>(ud)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* ud) {
    static_cast<Shared*>(ud)->locks[data].unlock();
  }
};

Client::Client(std::unique_ptr<Shared> shared) : shared_(std::move(shared)) {}
Client::~Client() = default;

Result<std::shared_ptr<Client>> Client::create(ClientOptions options) {
  static CURLcode init = curl_global_init(CURL_GLOBAL_ALL);
  if (init != CURLE_OK) return error(curl_easy_strerror(init));
  auto shared = std::make_unique<Shared>();
  shared->options = std::move(options);
  shared->share.reset(curl_share_init());
  if (!shared->share) return error("curl_share_init failed");
  CURLSH* sh = shared->share.get();
  CURLSHcode rc = curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Shared::lock);
  if (rc == CURLSHE_OK) rc = curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  if (rc == CURLSHE_OK) rc = curl_share_setopt(sh, CURLSHOPT_USERDATA, shared.get());
  for (curl_lock_data d : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
    if (rc == CURLSHE_OK) rc = curl_share_setopt(sh, CURLSHOPT_SHARE, d);
  if (rc != CURLSHE_OK) return error(curl_share_strerror(rc));
  return std::shared_ptr<Client>(new Client(std::move(shared)));
}

Sent Client::exchange(const Request& req, Sink& sink, Abort& abort) const {
  // Header lines as libcurl takes them; an empty value needs the "name;" form.
  Slist headers;
  bool has_expect = false;
  for (const auto& [name, value] : req.headers) {
    if (!valid_header(name, value)) return Sent::failed;
    // The body's own length is announced; another would break the framing.
    if (req.body_length && ieq(name, "content-length")) continue;
    has_expect = has_expect || ieq(name, "expect");
    std::string line = value.empty() ? name + ";" : name + ": " + value;
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    if (!next) return Sent::failed;
    (void)headers.release();
    headers.reset(next);
  }
  if (!has_expect) {
    // No "Expect: 100-continue" round trip before a large body.
    curl_slist* next = curl_slist_append(headers.get(), "Expect:");
    if (!next) return Sent::failed;
    (void)headers.release();
    headers.reset(next);
  }

  Easy easy(curl_easy_init());
  Multi multi(curl_multi_init());
  if (!easy || !multi) return Sent::failed;
  CURL* e = easy.get();
  Transfer t{req, sink, {}, false, false};
  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(e, opt, value);
  };
  set(CURLOPT_URL, req.url.c_str());
  set(CURLOPT_PROTOCOLS_STR, "http,https");
  set(CURLOPT_SHARE, shared_->share.get());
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
  set(CURLOPT_HTTPHEADER, headers.get());
  if (!shared_->options.ca_file.empty()) set(CURLOPT_CAINFO, shared_->options.ca_file.c_str());
  if (rc != CURLE_OK) return Sent::failed;

  CURLM* m = multi.get();
  if (curl_multi_add_handle(m, e) != CURLM_OK) return Sent::failed;
  abort.set_waker([m] { curl_multi_wakeup(m); });
  Sent sent = Sent::failed;
  for (;;) {
    if (abort.requested()) {
      sent = Sent::aborted;
      break;
    }
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) break;
    if (running == 0) {
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(m, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        if (msg->data.result == CURLE_OK && t.head_done)
          sent = Sent::complete;
        else if (t.stopped)
          sent = Sent::stopped;
      }
      break;
    }
    if (curl_multi_poll(m, nullptr, 0, 1000, nullptr) != CURLM_OK) break;
  }
  abort.clear_waker();
  curl_multi_remove_handle(m, e);
  return sent;
}

}  // namespace velquin::net
