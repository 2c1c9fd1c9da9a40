#include "platform/runtime.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "common/format.h"

namespace velquin::platform {
namespace {
// Set on worker threads, so that a worker about to wait for a blocking job
// can hand its slot to a fresh worker.
thread_local const void* tls_worker_of = nullptr;
}  // namespace

// Workers: `base` threads run tasks; while k of them wait in block_on, up to
// k extra workers may run so that `base` are always free to take tasks.
// Extra workers leave once they are idle and no longer needed. Blocking
// threads are made on demand up to max_blocking and leave after 10 s idle.
struct Runtime::Impl {
  std::mutex mu;
  std::condition_variable work_cv, blocking_cv, timer_cv, done_cv;
  std::deque<std::function<void()>> tasks, jobs;
  std::multimap<std::chrono::steady_clock::time_point, std::function<void()>> timers;
  unsigned base = 2, max_blocking = 64;
  unsigned workers = 0, idle_workers = 0, waiting_workers = 0;
  unsigned blocking = 0, idle_blocking = 0;
  unsigned live_threads = 0;
  bool stopping = false;
  std::thread timer_thread;
  // Threads are joined, never detached: a thread that has left its loop may
  // still be running its thread-local destructors (a TLS library's, say),
  // which must not overlap the process's exit handlers.
  std::map<std::thread::id, std::thread> threads;  // running
  std::vector<std::thread> ended;                  // left their loop, not yet joined

  // start_thread runs under mu, so the thread cannot end before it is listed.
  void start_thread(void (Impl::*loop)()) {
    for (std::thread& t : ended) t.join();  // gone already or about to be
    ended.clear();
    ++live_threads;
    std::thread t([this, loop] {
      (this->*loop)();
      std::lock_guard l(mu);
      auto self = threads.find(std::this_thread::get_id());
      ended.push_back(std::move(self->second));
      threads.erase(self);
      if (--live_threads == 0) done_cv.notify_all();
    });
    const std::thread::id id = t.get_id();
    threads.emplace(id, std::move(t));
  }

  unsigned free_workers() const { return workers - waiting_workers; }

  void worker_loop() {
    tls_worker_of = this;
    std::unique_lock l(mu);
    for (;;) {
      ++idle_workers;
      work_cv.wait(l, [&] { return stopping || !tasks.empty() || free_workers() > base; });
      --idle_workers;
      if (tasks.empty() && (stopping || free_workers() > base)) break;
      auto task = std::move(tasks.front());
      tasks.pop_front();
      l.unlock();
      run_guarded(task);
      // Captured state is released outside the lock: a destructor may spawn.
      task = nullptr;
      l.lock();
    }
    --workers;
    tls_worker_of = nullptr;
  }

  void blocking_loop() {
    std::unique_lock l(mu);
    for (;;) {
      ++idle_blocking;
      bool woke = blocking_cv.wait_for(l, std::chrono::seconds(10),
                                       [&] { return stopping || !jobs.empty(); });
      --idle_blocking;
      if (jobs.empty() && (stopping || !woke)) break;
      auto job = std::move(jobs.front());
      jobs.pop_front();
      l.unlock();
      run_guarded(job);
      job = nullptr;
      l.lock();
    }
    --blocking;
  }

  void timer_loop() {
    std::unique_lock l(mu);
    while (!stopping) {
      if (timers.empty()) {
        timer_cv.wait(l);
        continue;
      }
      auto when = timers.begin()->first;
      if (std::chrono::steady_clock::now() < when) {
        timer_cv.wait_until(l, when);
        continue;
      }
      tasks.push_back(std::move(timers.begin()->second));
      timers.erase(timers.begin());
      wake_worker_locked();
    }
  }

  // Detached work must not take the process down with an exception.
  static void run_guarded(std::function<void()>& fn) {
    try {
      fn();
    } catch (...) {
    }
  }

  // A notified thread counts as idle until it takes its item, so a new
  // thread is due whenever more items wait than idle threads could take.
  void wake_worker_locked() {
    if (tasks.size() > idle_workers && free_workers() < base) {
      ++workers;
      start_thread(&Impl::worker_loop);
    } else {
      work_cv.notify_one();
    }
  }

  void push_job_locked(std::function<void()> job) {
    jobs.push_back(std::move(job));
    if (jobs.size() > idle_blocking && blocking < max_blocking) {
      ++blocking;
      start_thread(&Impl::blocking_loop);
    } else {
      blocking_cv.notify_one();
    }
  }
};

Runtime::Runtime(unsigned workers, unsigned max_blocking) : impl_(std::make_unique<Impl>()) {
  unsigned n = workers ? workers : std::max(2u, std::thread::hardware_concurrency());
  impl_->base = n;
  impl_->max_blocking = std::max(1u, max_blocking);
  impl_->timer_thread = std::thread([this] { impl_->timer_loop(); });
}

Runtime::~Runtime() {
  std::unique_lock l(impl_->mu);
  impl_->stopping = true;
  impl_->work_cv.notify_all();
  impl_->blocking_cv.notify_all();
  impl_->timer_cv.notify_all();
  impl_->done_cv.wait(l, [&] { return impl_->live_threads == 0; });
  std::vector<std::thread> ended = std::move(impl_->ended);
  l.unlock();
  for (std::thread& t : ended) t.join();
  impl_->timer_thread.join();
}

void Runtime::spawn(std::function<void()> task) {
  std::lock_guard l(impl_->mu);
  impl_->tasks.push_back(std::move(task));
  impl_->wake_worker_locked();
}

void Runtime::spawn_blocking(std::function<void()> job) {
  std::lock_guard l(impl_->mu);
  impl_->push_job_locked(std::move(job));
}

Result<void> Runtime::run_blocking(std::function<void()> job) {
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool finished = false;
    std::string failure;  // empty when the job returned
  };
  auto done = std::make_shared<Done>();
  Impl& rt = *impl_;
  {
    std::lock_guard l(rt.mu);
    rt.push_job_locked([job = std::move(job), done] {
      std::string failure;
      try {
        job();
      } catch (const std::exception& e) {
        failure = format_msg("task panicked: {}", e.what());
      } catch (...) {
        failure = "task panicked";
      }
      std::lock_guard dl(done->mu);
      done->finished = true;
      done->failure = std::move(failure);
      done->cv.notify_all();
    });
  }
  wait_in_place([&] {
    std::unique_lock dl(done->mu);
    done->cv.wait(dl, [&] { return done->finished; });
  });
  if (!done->failure.empty()) return error(std::move(done->failure));
  return {};
}

void Runtime::wait_in_place(const std::function<void()>& wait) {
  auto* rt = static_cast<Impl*>(const_cast<void*>(tls_worker_of));
  if (rt == nullptr) return wait();
  {
    // This worker now waits: let another take its place for the wait.
    std::lock_guard l(rt->mu);
    ++rt->waiting_workers;
    if (!rt->tasks.empty()) rt->wake_worker_locked();
  }
  struct GiveBack {
    Impl* rt;
    ~GiveBack() {
      std::lock_guard l(rt->mu);
      --rt->waiting_workers;
      rt->work_cv.notify_all();  // a surplus worker may leave now
    }
  } give_back{rt};
  wait();
}

void Runtime::after(std::chrono::milliseconds delay, std::function<void()> fn) {
  std::lock_guard l(impl_->mu);
  impl_->timers.emplace(std::chrono::steady_clock::now() + delay, std::move(fn));
  impl_->timer_cv.notify_all();
}

Runtime& Runtime::shared() {
  // Never destroyed: detached tasks may still run while the process exits.
  static Runtime* rt = new Runtime();
  return *rt;
}

}  // namespace velquin::platform
