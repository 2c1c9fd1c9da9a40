// The HTTP client shared by every transfer: one configuration (connect
// time-out 15 s, proxies from the environment, no request time-out), and one
// thread that drives every exchange over one connection cache, so that a
// thousand transfers in flight cost no thread of their own. An exchange
// streams the request body from a reader and the reply into a sink. Only
// this module's sources see libcurl.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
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
// Sent::stopped; on_body false fails it. on_failure, called once just
// before an exchange ends as Sent::failed, says why as libcurl words it
// ("Could not resolve host: …", "SSL certificate problem: …").
class Sink {
 public:
  virtual ~Sink() = default;
  virtual bool on_head(const ReplyHead& head) = 0;
  virtual bool on_body(const char* data, std::size_t n) = 0;
  virtual void on_failure(std::string_view cause) { (void)cause; }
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

struct Transfer;
class Mailbox;

// Exchange: one exchange in flight, as Client::start hands it out.
class Exchange {
 public:
  Exchange(std::shared_ptr<Mailbox> mailbox, std::shared_ptr<Transfer> transfer)
      : mailbox_(std::move(mailbox)), transfer_(std::move(transfer)) {}
  // abort ends the exchange as Sent::aborted unless it has ended by the time
  // the client's thread gets to it. From any thread.
  void abort();

 private:
  std::shared_ptr<Mailbox> mailbox_;
  std::shared_ptr<Transfer> transfer_;
};

class Client {
 public:
  // create builds the shared configuration and starts the client's thread;
  // an error carries the cause.
  static Result<std::shared_ptr<Client>> create(ClientOptions options = {});
  // The destructor stops the thread; exchanges still running end as
  // Sent::aborted.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // exchange sends the request and hands the reply to the sink; it blocks
  // until the exchange is over (the sink is called on the client's
  // thread meanwhile). A request with an invalid header fails before
  // anything is sent. Not from the client's own thread (Sent::failed).
  Sent exchange(const Request& req, Sink& sink, Abort& abort) const;

  // start sends the request without waiting. The sink's calls and then
  // on_end, once, run on the client's thread; a sink or reader that throws
  // fails the exchange. While the client shuts down on_end may come at once.
  std::shared_ptr<Exchange> start(Request req, std::shared_ptr<Sink> sink,
                                  std::function<void(Sent)> on_end) const;

  // every runs tick on the client's thread `period` after it is set and
  // then `period` after each run, until it returns false.
  void every(std::chrono::milliseconds period, std::function<bool()> tick) const;

 private:
  struct Impl;
  explicit Client(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace velquin::net
