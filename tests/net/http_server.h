// HttpServer: a small HTTP/1.1 server on 127.0.0.1 for the transfer tests.
// Each connection gets a thread; requests on it are parsed (request line,
// headers, a Content-Length body), recorded, and handed to the handler,
// which writes whatever bytes it likes: a normal reply, a slow one, a reply
// that stops half-way, or nothing at all.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace velquin::test {

struct HttpRequest {
  std::string method, target, path, query;
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::string body;                                          // kept up to the server's record limit
  std::uint64_t body_size = 0;                               // every body byte read

  // header: the first value under the lower-case name, or "".
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  // param: the value of name=value in the query, or "".
  std::string param(std::string_view name) const;
};

class Conn {
 public:
  Conn(int fd, const std::atomic<bool>& stopping) : fd_(fd), stopping_(stopping) {}
  // write sends every byte; false when the peer has gone.
  bool write(std::string_view bytes);
  // hold keeps the connection open without answering until the peer closes
  // it, the server stops, or `max` has passed.
  void hold(std::chrono::milliseconds max = std::chrono::minutes(5));
  // pause sleeps, returning early when the server stops.
  void pause(std::chrono::milliseconds d);
  // close ends the connection after this request.
  void close() { keep_alive = false; }
  bool keep_alive = true;

 private:
  int fd_;
  const std::atomic<bool>& stopping_;
};

// reply: a complete response with a Content-Length.
std::string reply(int status, std::string_view body,
                  const std::vector<std::pair<std::string, std::string>>& headers = {});

class HttpServer {
 public:
  using Handler = std::function<void(Conn&, const HttpRequest&)>;
  // read_first: whether the server reads a request's body before the
  // handler runs (default: always); a handler may then leave it unread.
  using BodyRule = std::function<bool(const HttpRequest&)>;
  explicit HttpServer(Handler handler, std::uint64_t record_limit = 80u << 20,
                      BodyRule read_first = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view target) const;
  std::vector<HttpRequest> requests() const;
  int connections() const { return connections_.load(); }

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  std::uint64_t record_limit_;
  BodyRule read_first_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mu_;
  std::vector<HttpRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// HoldServer: accepts connections on 127.0.0.1 and never answers, reading
// and dropping what comes, all from one thread, so that a thousand waiting
// requests cost the test process one thread and a socket each.
class HoldServer {
 public:
  HoldServer();
  ~HoldServer();
  HoldServer(const HoldServer&) = delete;
  HoldServer& operator=(const HoldServer&) = delete;

  std::string url(std::string_view target) const;
  // held: connections open now.
  int held() const { return held_.load(); }
  // own_files: descriptors the server holds besides its connections.
  static constexpr int kOwnFiles = 3;

 private:
  void run();

  int listen_fd_ = -1, epoll_fd_ = -1, stop_fd_ = -1;
  int port_ = 0;
  std::atomic<int> held_{0};
  std::thread thread_;
};

}  // namespace velquin::test
