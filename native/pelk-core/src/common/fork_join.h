// Fork-join inside one core operation: a few threads share the operation's
// independent pieces (file chunks, signatures) and are all joined before it
// returns, so no thread outlives the call and the caller's lock covers all
// of their work.
#pragma once

#include <cstddef>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace pelk::detail {

// processors: how many processors the calling thread may run on (its
// affinity mask, which taskset and cgroups narrow), at least 1.
unsigned processors();

// worker_count: the workers worth starting for `pieces` units of work, at
// most one per processor and never more than max_workers (0: no cap).
unsigned worker_count(std::size_t pieces, unsigned max_workers = 0);

// fork_join runs body(w) for w in [0, workers): worker 0 on the calling
// thread, the others on threads of their own, and returns once all have
// returned. Bodies share the work out among themselves (a shared counter),
// so when a thread cannot be had the ones that run still finish it. The
// first exception a body throws (a Fault) is rethrown here after the join.
template <class Body>
void fork_join(unsigned workers, Body&& body) {
  std::mutex mu;
  std::exception_ptr first;
  auto guarded = [&](unsigned w) {
    try {
      body(w);
    } catch (...) {
      std::lock_guard lock(mu);
      if (!first) first = std::current_exception();
    }
  };
  std::vector<std::thread> threads;
  if (workers > 1) threads.reserve(workers - 1);
  for (unsigned w = 1; w < workers; ++w) {
    try {
      threads.emplace_back(guarded, w);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: fewer workers share the work
    }
  }
  guarded(0);
  for (std::thread& t : threads) t.join();
  if (first) std::rethrow_exception(first);
}

}  // namespace pelk::detail
