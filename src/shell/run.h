// Start-up: run assembles the desktop application and gives the main
// thread to the event loop; it never returns.
#pragma once

#include <pthread.h>

#include <memory>

#include "shell/config.h"

namespace velquin::shell {

// run must be called on the main thread, after prepare_process.
[[noreturn]] void run();

// run_inner: the body of the context thread.
Result<AppContext> run_inner(AssetTable assets);

// ContextThread runs the builder on a thread of its own with an 8 MiB
// stack, started by the constructor, so that the caller can do other work
// until join. Failing to start or join the thread is fatal; a builder that
// failed gives its error through join. The thread
// shares nothing with the caller but the record it got and the context it
// hands back.
class ContextThread {
 public:
  explicit ContextThread(AssetTable assets, Result<AppContext> (*builder)(AssetTable) = &run_inner);
  // Joins a thread that join has not (the context is then dropped).
  ~ContextThread();
  ContextThread(const ContextThread&) = delete;
  ContextThread& operator=(const ContextThread&) = delete;

  // join waits for the thread to end and takes the context; at most once.
  Result<AppContext> join();

 private:
  struct Job;
  std::unique_ptr<Job> job_;
  pthread_t thread_{};
  bool joined_ = false;
};

// build_context starts a ContextThread and joins it.
Result<AppContext> build_context(AssetTable assets,
                                 Result<AppContext> (*builder)(AssetTable) = &run_inner);

}  // namespace velquin::shell
