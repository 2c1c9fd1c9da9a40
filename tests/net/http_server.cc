/*
 * A loopback HTTP/1.1 test server in two forms. HttpServer runs an acceptor thread and one thread
 * per connection; each thread parses requests from a shared receive buffer, reads the
 * Content-Length body unless the body rule says not to, records the request under the mutex, and
 * then calls the handler with a Conn. Conn lets the handler write raw bytes, hold the socket open,
 * or pause, and each of these watches the server's stopping flag. HoldServer uses one epoll thread
 * to accept connections and discard whatever arrives, and an eventfd wakes that thread to stop it.
 */
#include "net/http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace velquin::test {
namespace {

std::string lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// Strips a trailing carriage return along with blanks, so a header value never carries the line
// ending.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The reason phrase is only for the status line; any status not listed gets the generic word
// "Status".
const char* reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 404:
      return "Not Found";
    case 416:
      return "Range Not Satisfiable";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

// Names are compared exactly, and stored names are lower case, so callers must pass lower-case
// names. An absent header and an empty one both give "", which is what has_header tells apart.
std::string HttpRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers)
    if (k == name) return v;
  return "";
}

bool HttpRequest::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(),
                     [&](const auto& h) { return h.first == name; });
}

// Splits the query on '&' and then on the first '='. A bare "x" matches name "x" and gives "".
// Values come back as they stand, with no percent-decoding.
std::string HttpRequest::param(std::string_view name) const {
  std::string_view q = query;
  while (!q.empty()) {
    std::size_t amp = q.find('&');
    std::string_view pair = q.substr(0, amp);
    std::size_t eq = pair.find('=');
    if (pair.substr(0, eq) == name)
      return eq == std::string_view::npos ? "" : std::string(pair.substr(eq + 1));
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return "";
}

// send may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a vanished peer into an error return instead of SIGPIPE.
bool Conn::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void Conn::hold(std::chrono::milliseconds max) {
  auto until = std::chrono::steady_clock::now() + max;
  char buf[4096];
  // Polling in 50 ms steps lets a stop or the deadline be seen promptly. Incoming bytes are read
  // and thrown away so the peer's writes never back up.
  while (!stopping_ && std::chrono::steady_clock::now() < until) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) break;  // the peer closed
    }
  }
  // Clearing keep_alive makes serve close the connection once the handler returns, instead of
  // reading another request from it.
  keep_alive = false;
}

void Conn::pause(std::chrono::milliseconds d) {
  auto until = std::chrono::steady_clock::now() + d;
  // Sleeping in 10 ms steps means a stop is seen within about 10 ms, and the pause can run up to
  // 10 ms past d.
  while (!stopping_ && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

std::string reply(int status, std::string_view body,
                  const std::vector<std::pair<std::string, std::string>>& headers) {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " " + reason(status) + "\r\n";
  for (const auto& [k, v] : headers) out += k + ": " + v + "\r\n";
  // Content-Length always comes after the caller's headers, so callers should not pass their own.
  // Example: reply(200, "body") gives "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody".
  out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  out += body;
  return out;
}

HttpServer::HttpServer(Handler handler, std::uint64_t record_limit, BodyRule read_first)
    : handler_(std::move(handler)),
      record_limit_(record_limit),
      read_first_(std::move(read_first)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, and getsockname then reads it back into port_
  // before the acceptor starts.
  addr.sin_port = 0;
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 64);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The order matters. Joining the acceptor first means no new descriptor enters open_fds_. Shutting
// down each open connection makes blocked recv calls in serve return 0, so every serve thread
// reaches done and can be joined.
HttpServer::~HttpServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
  {
    std::lock_guard l(mu_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (auto& t : threads_) t.join();
}

std::string HttpServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard l(mu_);
  return requests_;
}

// The 50 ms poll timeout makes the loop recheck stopping_ even if the listener shutdown does not
// wake it.
void HttpServer::accept_loop() {
  for (;;) {
    pollfd p{listen_fd_, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) {
      if (stopping_) return;
      continue;
    }
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Counts every connection accepted so far, not the ones open now.
    ++connections_;
    std::lock_guard l(mu_);
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

// buf holds received bytes that have not been consumed yet, which may include the start of the
// next request on the connection. chunk is a 1 MiB receive scratch area.
void HttpServer::serve(int fd) {
  std::string buf;
  std::vector<char> chunk(1 << 20);
  auto fill = [&]() -> bool {
    ssize_t n;
    do {
      n = ::recv(fd, chunk.data(), chunk.size(), 0);
    } while (n < 0 && errno == EINTR);
    // Returns false on end of stream or error, which ends the connection.
    if (n <= 0) return false;
    buf.append(chunk.data(), static_cast<std::size_t>(n));
    return true;
  };
  Conn conn(fd, stopping_);
  while (conn.keep_alive && !stopping_) {
    std::size_t end;
    while ((end = buf.find("\r\n\r\n")) == std::string::npos)
      if (!fill()) goto done;
    {
      HttpRequest req;
      std::string_view head(buf.data(), end);
      std::size_t eol = head.find("\r\n");
      std::string_view line = head.substr(0, eol);
      // The target is whatever lies between the first and last spaces. Example: "GET /a?x=1
      // HTTP/1.1" gives method "GET", target "/a?x=1", path "/a" and query "x=1".
      std::size_t sp1 = line.find(' '), sp2 = line.rfind(' ');
      req.method = std::string(line.substr(0, sp1));
      req.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
      std::size_t q = req.target.find('?');
      req.path = req.target.substr(0, q);
      if (q != std::string::npos) req.query = req.target.substr(q + 1);
      std::string_view rest = eol == std::string_view::npos ? "" : head.substr(eol + 2);
      while (!rest.empty()) {
        std::size_t e = rest.find("\r\n");
        std::string_view h = rest.substr(0, e);
        std::size_t colon = h.find(':');
        // Lines without a colon are skipped.
        if (colon != std::string_view::npos)
          req.headers.emplace_back(lower(std::string(h.substr(0, colon))),
                                   std::string(trim(h.substr(colon + 1))));
        if (e == std::string_view::npos) break;
        rest.remove_prefix(e + 2);
      }
      // Drops the head and its four-byte blank-line terminator, leaving any body bytes already
      // received at the front of buf.
      buf.erase(0, end + 4);
      std::uint64_t want = 0;
      if (req.has_header("content-length")) want = std::stoull(req.header("content-length"));
      // When the rule declines the body, none of it is read, and the connection closes after this
      // request because the unread bytes would otherwise be parsed as the next request.
      if (read_first_ && !read_first_(req)) {
        want = 0;
        conn.close();
      }
      while (req.body_size < want) {
        if (buf.empty() && !fill()) break;
        std::size_t take =
            static_cast<std::size_t>(std::min<std::uint64_t>(want - req.body_size, buf.size()));
        // Only record_limit_ bytes are kept, but body_size counts every byte consumed. Example: a
        // limit of 4 and a Content-Length of 10 keep 4 bytes and set body_size to 10. End of
        // stream stops the loop early, leaving body_size below want.
        if (req.body.size() < record_limit_)
          req.body.append(buf, 0,
                          static_cast<std::size_t>(
                              std::min<std::uint64_t>(take, record_limit_ - req.body.size())));
        req.body_size += take;
        buf.erase(0, take);
      }
      if (lower(req.header("connection")) == "close") conn.close();
      {
        std::lock_guard l(mu_);
        // The request is recorded before the handler runs, so requests() sees it even while the
        // handler holds or pauses.
        requests_.push_back(req);
      }
      handler_(conn, req);
    }
  }
done:
  // The descriptor leaves open_fds_ under the lock before it is closed, so the destructor never
  // shuts down a descriptor that has already been closed.
  std::lock_guard l(mu_);
  open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
  ::close(fd);
}

HoldServer::HoldServer() {
  // The listener is non-blocking so the accept loop can drain every pending connection and stop at
  // EAGAIN. The large backlog lets many clients wait at once.
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 4096);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  // Writing to this eventfd wakes the epoll_wait, which has no timeout.
  stop_fd_ = ::eventfd(0, EFD_CLOEXEC);
  for (int fd : {listen_fd_, stop_fd_}) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
  }
  thread_ = std::thread([this] { run(); });
}

HoldServer::~HoldServer() {
  const std::uint64_t one = 1;
  // The thread is joined only if the wake-up was written, since otherwise run would never return.
  if (::write(stop_fd_, &one, sizeof one) == sizeof one) thread_.join();
  for (int fd : {listen_fd_, epoll_fd_, stop_fd_}) ::close(fd);
}

std::string HoldServer::url(std::string_view target) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(target);
}

void HoldServer::run() {
  std::vector<int> conns;
  epoll_event events[64];
  char sink[4096];
  for (;;) {
    int n = ::epoll_wait(epoll_fd_, events, 64, -1);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      // On stop, every held connection is closed before the thread exits.
      if (fd == stop_fd_) {
        for (int c : conns) ::close(c);
        return;
      }
      if (fd == listen_fd_) {
        int c;
        while ((c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK)) >= 0) {
          epoll_event ev{};
          ev.events = EPOLLIN;
          ev.data.fd = c;
          ::epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, c, &ev);
          conns.push_back(c);
          ++held_;
        }
        continue;
      }
      ssize_t got = ::recv(fd, sink, sizeof sink, 0);
      // EAGAIN and EINTR only mean there is nothing to read right now. End of stream or any other
      // error drops the connection and lowers held_.
      if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        ::close(fd);  // the peer went: closing also leaves the epoll set
        conns.erase(std::find(conns.begin(), conns.end(), fd));
        --held_;
      }
    }
  }
}

}  // namespace velquin::test
