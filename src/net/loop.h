// Loop: the one thread that drives every transfer of the HTTP client. A
// libcurl multi handle in its socket-action form over epoll, so that a
// wake-up costs only the transfers whose sockets are ready; timers; and work
// posted from other threads. Private to src/net (the only code that sees
// libcurl); http.cc builds the client on it.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/result.h"
#include "files/io.h"

namespace velquin::net {

struct MultiFree {
  void operator()(CURLM* h) const { curl_multi_cleanup(h); }
};
using Multi = std::unique_ptr<CURLM, MultiFree>;

// Mailbox: the side of the loop that other threads reach. It outlives the
// loop as long as anyone holds it; what is posted after the loop stopped
// is dropped.
class Mailbox {
 public:
  // post queues fn for the loop thread and wakes it; false when the loop
  // has stopped (fn is dropped).
  bool post(std::function<void()> fn);

 private:
  friend class Loop;
  void wake();

  std::mutex mu_;
  std::vector<std::function<void()>> queue_;
  bool open_ = true;
  files::Fd wake_;  // an eventfd the loop polls
};

class Loop {
 public:
  // create starts the thread; an error names the system call that failed.
  static Result<std::unique_ptr<Loop>> create();
  // The destructor stops the thread. Transfers still running end with
  // CURLE_ABORTED_BY_CALLBACK on the destroying thread; timers and posted
  // work are dropped.
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;

  const std::shared_ptr<Mailbox>& mailbox() const { return mailbox_; }

  // every runs fn on the loop thread `period` after it is set and then
  // `period` after each run, until it returns false. From any thread.
  void every(std::chrono::milliseconds period, std::function<bool()> fn);

  // Loop thread only: add drives the easy handle until it ends, then
  // removes it and calls done with its result (false: the multi handle
  // refused it, done is not called); remove takes it out early, without
  // calling done.
  bool add(CURL* easy, std::function<void(CURLcode)> done);
  void remove(CURL* easy);
  bool on_loop_thread() const { return std::this_thread::get_id() == thread_.get_id(); }

 private:
  using Clock = std::chrono::steady_clock;
  struct Timer {
    Clock::time_point due;
    std::uint64_t seq;  // keeps timers due at once in the order they were set
    std::chrono::milliseconds period;
    std::function<bool()> fn;
    bool operator>(const Timer& o) const { return due != o.due ? due > o.due : seq > o.seq; }
  };

  Loop() = default;
  void run();
  void run_posted();
  void run_timers();
  void act(curl_socket_t s, int events);
  void finish_done();
  int wait_ms() const;
  static int on_socket(CURL* easy, curl_socket_t s, int what, void* loop, void* assigned);
  static int on_timer(CURLM* multi, long timeout_ms, void* loop);

  std::shared_ptr<Mailbox> mailbox_ = std::make_shared<Mailbox>();
  Multi multi_;
  files::Fd epoll_;
  std::thread thread_;

  // Loop thread only.
  std::unordered_map<CURL*, std::function<void(CURLcode)>> live_;
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
  std::uint64_t timer_seq_ = 0;
  std::optional<Clock::time_point> curl_due_;  // when libcurl wants its timeout action
};

}  // namespace velquin::net
