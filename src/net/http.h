// The HTTP client shared by every transfer: one configuration (connect
// time-out 15 s, proxies from the environment, no request time-out), one
// connection cache shared by all jobs, and one exchange routine that streams
// the request body from a reader and the reply body into a sink. Only this
// module's sources see libcurl.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace velquin::net {

// Abort: the abort side of one network task. request() marks it and wakes
// the exchange wherever it waits (connecting, sending, waiting for the head,
// reading the body); the exchange then ends as Sent::aborted.
class Abort {
 public:
  void request();
  bool requested() const;
  // The exchange registers how to wake it while it runs.
  void set_waker(std::function<void()> waker);
  void clear_waker();

 private:
  mutable std::mutex mu_;
  bool requested_ = false;
  std::function<void()> waker_;
};

// One header line of a reply: the name as sent, the value's bytes with the
// surrounding white space removed.
struct HeaderLine {
  std::string name, value;
};
using HeaderLines = std::vector<HeaderLine>;

// BodyReader fills up to `max` bytes of the request body; returns the count
// (0 at the end) or -1 on a read error, which fails the request.
using BodyReader = std::function<long(char* buf, std::size_t max)>;
// BodyRewind restarts the body at `pos` (the client resends on a reused
// connection that died); false when it cannot.
using BodyRewind = std::function<bool(std::uint64_t pos)>;

struct Request {
  std::string method;  // an upper-case method token
  std::string url;     // an absolute, serialised http or https URL
  std::vector<std::pair<std::string, std::string>> headers;
  // The body: none, or body_length bytes pulled from read_body.
  std::optional<std::uint64_t> body_length;
  BodyReader read_body;
  BodyRewind rewind_body;
  std::size_t body_chunk = 0;  // the most bytes per read (0: the client's default)
};

// ReplyHead: the final reply's status line and headers.
struct ReplyHead {
  int status = 0;
  HeaderLines headers;
  // content_length: the announced body length; nullopt when the reply is
  // chunked or announces none.
  std::optional<std::uint64_t> content_length;
};

// Sink receives the reply. on_head false ends the exchange at once as
// Sent::stopped; on_body false fails it.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool on_head(const ReplyHead& head) = 0;
  virtual bool on_body(const char* data, std::size_t n) = 0;
};

enum class Sent {
  complete,  // the whole reply was received
  stopped,   // the sink declined the body after the head
  failed,    // connection, TLS, protocol, header, body read or sink failure
  aborted,   // Abort::request ended it
};

// valid_header checks a request header as HTTP allows it: the name a token,
// the value of tab, visible ASCII and bytes 0x80..0xFF.
bool valid_header(std::string_view name, std::string_view value);

struct ClientOptions {
  // ca_file: a PEM file of certificates trusted instead of the system's
  // store (tests only; empty: the system's store).
  std::string ca_file;
};

class Client {
 public:
  // create builds the shared configuration; an error carries the cause.
  static Result<std::shared_ptr<Client>> create(ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // exchange sends the request and hands the reply to the sink; it blocks
  // until the exchange is over. A request with an invalid header fails
  // before anything is sent.
  Sent exchange(const Request& req, Sink& sink, Abort& abort) const;

 private:
  struct Shared;
  explicit Client(std::unique_ptr<Shared> shared);
  std::unique_ptr<Shared> shared_;
};

}  // namespace velquin::net
