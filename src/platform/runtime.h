// Runtime: the asynchronous runtime of the program. Worker threads run
// command tasks; a separate pool of blocking threads runs blocking jobs
// (file work, core operations, waits on dialogs). A task that waits for a
// blocking job gives its worker slot up for the wait, so waiting tasks never
// starve the workers. A job that throws ends as a failed job whose
// description is the caller's to word.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "common/result.h"

namespace velquin::platform {

class Runtime {
 public:
  // workers: command-task threads (0: the number of cores, at least 2);
  // max_blocking: the most blocking threads alive at once.
  explicit Runtime(unsigned workers = 0, unsigned max_blocking = 64);
  // The destructor finishes queued work (timers not yet due are dropped),
  // then waits for every thread.
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // spawn starts a detached task on the workers.
  void spawn(std::function<void()> task);

  // spawn_blocking starts a detached job on the blocking pool.
  void spawn_blocking(std::function<void()> job);

  // block_on runs job on the blocking pool and waits for it. The error is
  // the runtime's description of a job that failed (threw) instead of
  // returning.
  // Any callable works (a lambda's result type is deduced); it must return
  // a value, use run_blocking for void.
  template <class F, class T = std::invoke_result_t<F&>>
  Result<T> block_on(F job) {
    static_assert(!std::is_void_v<T>, "block_on needs a result; use run_blocking");
    std::optional<T> out;
    auto r = run_blocking([&] { out.emplace(job()); });
    if (!r) return error(std::move(r).error());
    return std::move(*out);
  }
  Result<void> run_blocking(std::function<void()> job);

  // wait_in_place runs wait on this thread. On a worker of any runtime, the
  // worker's slot is handed to another worker for the length of the wait,
  // so long waits inside tasks (an HTTP transfer) never starve the others.
  static void wait_in_place(const std::function<void()>& wait);

  // after runs fn on the workers once delay has passed (timers).
  void after(std::chrono::milliseconds delay, std::function<void()> fn);

  // The process-wide runtime, created on first use.
  static Runtime& shared();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace velquin::platform
