/*
 * Runs every HTTP transfer on one thread: libcurl's multi handle, in socket-action form, names the
 * sockets to watch through on_socket and its next deadline through on_timer, and run feeds epoll
 * readiness and due deadlines back to it. Other threads reach the loop only through the Mailbox,
 * whose eventfd breaks the epoll wait. Each pass runs posted work, due timers and libcurl's
 * timeout, then hands finished transfers to their callbacks before waiting.
 */
#include "net/loop.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>

#include "common/format.h"

namespace velquin::net {
namespace {

std::string sys_error(const char* call) {
  return format_msg("{}: {}", call, std::strerror(errno));
}

// Posted work, timers and transfer ends are this program's own code; a
// fault in one must not take the loop (and every other transfer) down.
template <class F>
void guarded(F&& fn) {
  // Every exception is swallowed; a timer whose fn throws counts as returning false.
  try {
    fn();
  } catch (...) {
  }
}

}  // namespace

bool Mailbox::post(std::function<void()> fn) {
  {
    std::lock_guard l(mu_);
    if (!open_) return false;
    queue_.push_back(std::move(fn));
  }
  // Every post wakes, so no wake-up is lost between the loop's drain of
  // the counter and its swap of the queue.
  wake();
  return true;
}

void Mailbox::wake() {
  const std::uint64_t one = 1;
  ssize_t n;
  do {
    n = ::write(wake_.get(), &one, sizeof one);
  } while (n < 0 && errno == EINTR);
}

Result<std::unique_ptr<Loop>> Loop::create() {
  // The constructor is private, hence new. On any early error return the unique_ptr destroys the
  // half-built loop, and with no thread started yet its destructor skips the join.
  std::unique_ptr<Loop> loop(new Loop());
  loop->mailbox_->wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!loop->mailbox_->wake_) return error(sys_error("eventfd"));
  loop->epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
  if (!loop->epoll_) return error(sys_error("epoll_create1"));
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = loop->mailbox_->wake_.get();
  if (::epoll_ctl(loop->epoll_.get(), EPOLL_CTL_ADD, ev.data.fd, &ev) != 0)
    return error(sys_error("epoll_ctl"));
  loop->multi_.reset(curl_multi_init());
  if (!loop->multi_) return error("curl_multi_init failed");
  CURLM* m = loop->multi_.get();
  // libcurl hands loop.get() back to both callbacks; the Loop keeps that heap address after the
  // unique_ptr is returned.
  CURLMcode rc = curl_multi_setopt(m, CURLMOPT_SOCKETFUNCTION, &Loop::on_socket);
  if (rc == CURLM_OK) rc = curl_multi_setopt(m, CURLMOPT_SOCKETDATA, loop.get());
  if (rc == CURLM_OK) rc = curl_multi_setopt(m, CURLMOPT_TIMERFUNCTION, &Loop::on_timer);
  if (rc == CURLM_OK) rc = curl_multi_setopt(m, CURLMOPT_TIMERDATA, loop.get());
  if (rc != CURLM_OK) return error(curl_multi_strerror(rc));
  try {
    loop->thread_ = std::thread([l = loop.get()] { l->run(); });
  } catch (const std::system_error& e) {
    return error(format_msg("thread: {}", e.what()));
  }
  return loop;
}

Loop::~Loop() {
  // Closing the mailbox makes run return at its next pass; the wake ends an epoll wait that may
  // have no deadline.
  if (thread_.joinable()) {
    {
      std::lock_guard l(mailbox_->mu_);
      mailbox_->open_ = false;
    }
    mailbox_->wake();
    thread_.join();
  }
  std::vector<std::function<void()>> dropped;
  {
    std::lock_guard l(mailbox_->mu_);
    mailbox_->open_ = false;
    dropped.swap(mailbox_->queue_);
  }
  dropped.clear();
  // Moved out and emptied first, so a done callback that calls add or remove touches an empty map,
  // not the one being iterated.
  auto live = std::move(live_);
  live_.clear();
  for (auto& entry : live) {
    curl_multi_remove_handle(multi_.get(), entry.first);
    guarded([&] { entry.second(CURLE_ABORTED_BY_CALLBACK); });
  }
}

void Loop::every(std::chrono::milliseconds period, std::function<bool()> fn) {
  // timers_ is the loop thread's, so the timer is set through the mailbox; its first run counts
  // from when the loop runs this post.
  mailbox_->post([this, period, fn = std::move(fn)]() mutable {
    timers_.push(Timer{Clock::now() + period, timer_seq_++, period, std::move(fn)});
  });
}

bool Loop::add(CURL* easy, std::function<void(CURLcode)> done) {
  // The entry goes in before the multi add so that a refusal can take it out; a handle already
  // live is refused and its done is dropped.
  auto [it, fresh] = live_.emplace(easy, std::move(done));
  if (!fresh) return false;
  if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
    live_.erase(it);
    return false;
  }
  return true;
}

void Loop::remove(CURL* easy) {
  if (live_.erase(easy) != 0) curl_multi_remove_handle(multi_.get(), easy);
}

void Loop::run() {
  std::array<epoll_event, 128> events;
  for (;;) {
    std::vector<std::function<void()>> work;
    {
      std::lock_guard l(mailbox_->mu_);
      if (!mailbox_->open_) return;
      work.swap(mailbox_->queue_);
    }
    for (auto& fn : work) {
      guarded(fn);
      fn = nullptr;  // what it holds goes now, not after the wait below
    }
    run_timers();
    if (curl_due_ && Clock::now() >= *curl_due_) {
      // Cleared before act because libcurl may set a new deadline through on_timer during it.
      curl_due_.reset();
      act(CURL_SOCKET_TIMEOUT, 0);
    }
    finish_done();

    int n = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()), wait_ms());
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == mailbox_->wake_.get()) {
        std::uint64_t count;
        while (::read(fd, &count, sizeof count) > 0) {
        }
        continue;
      }
      const std::uint32_t e = events[i].events;
      int what = 0;
      // A hang-up is passed as readable, so libcurl reads and sees the close.
      if (e & (EPOLLIN | EPOLLHUP)) what |= CURL_CSELECT_IN;
      if (e & EPOLLOUT) what |= CURL_CSELECT_OUT;
      if (e & EPOLLERR) what |= CURL_CSELECT_ERR;
      act(fd, what);
    }
    finish_done();
  }
}

void Loop::run_timers() {
  const auto now = Clock::now();
  while (!timers_.empty() && timers_.top().due <= now) {
    // The top is moved out before the pop destroys what is left of it.
    Timer t = std::move(const_cast<Timer&>(timers_.top()));
    timers_.pop();
    bool again = false;
    guarded([&] { again = t.fn(); });
    if (!again) continue;
    // Rescheduled from the end of the run: a 200 ms timer whose fn takes 50 ms runs every 250 ms,
    // and the fresh seq puts it after timers already due then.
    t.due = Clock::now() + t.period;
    t.seq = timer_seq_++;
    timers_.push(std::move(t));
  }
}

void Loop::act(curl_socket_t s, int events) {
  int running = 0;
  curl_multi_socket_action(multi_.get(), s, events, &running);
}

void Loop::finish_done() {
  int left = 0;
  while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left)) {
    if (msg->msg != CURLMSG_DONE) continue;
    CURL* easy = msg->easy_handle;
    const CURLcode result = msg->data.result;  // msg is gone once the handle is removed
    auto it = live_.find(easy);
    if (it == live_.end()) continue;
    // Taken out and erased before the call, so done may add this handle again or add or remove
    // others.
    auto done = std::move(it->second);
    live_.erase(it);
    curl_multi_remove_handle(multi_.get(), easy);
    guarded([&] { done(result); });
  }
}

int Loop::wait_ms() const {
  std::optional<Clock::time_point> due = curl_due_;
  if (!timers_.empty() && (!due || timers_.top().due < *due)) due = timers_.top().due;
  if (!due) return -1;
  const auto left = *due - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  // Rounded up: waking a little early would only spin.
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  // For example 1.2 ms left gives 2; a longer wait is clamped and recomputed on the next pass.
  return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
}

int Loop::on_socket(CURL*, curl_socket_t s, int what, void* self, void*) {
  auto* loop = static_cast<Loop*>(self);
  const int ep = loop->epoll_.get();
  if (what == CURL_POLL_REMOVE) {
    ::epoll_ctl(ep, EPOLL_CTL_DEL, s, nullptr);
    return 0;
  }
  epoll_event ev{};
  ev.data.fd = s;
  if (what & CURL_POLL_IN) ev.events |= EPOLLIN;
  if (what & CURL_POLL_OUT) ev.events |= EPOLLOUT;
  // MOD first and ADD on ENOENT covers both a socket's first registration and later changes of
  // interest; -1 tells libcurl it failed.
  if (::epoll_ctl(ep, EPOLL_CTL_MOD, s, &ev) == 0) return 0;
  if (errno == ENOENT && ::epoll_ctl(ep, EPOLL_CTL_ADD, s, &ev) == 0) return 0;
  return -1;
}

int Loop::on_timer(CURLM*, long timeout_ms, void* self) {
  auto* loop = static_cast<Loop*>(self);
  // A negative timeout drops the deadline; 0 makes it due at once, so the timeout action runs at
  // the next check without a wait.
  if (timeout_ms < 0)
    loop->curl_due_.reset();
  else
    loop->curl_due_ = Clock::now() + std::chrono::milliseconds(timeout_ms);
  return 0;
}

}  // namespace velquin::net
