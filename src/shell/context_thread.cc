/*
 * Runs a context builder on its own pthread with an 8 MiB stack and hands the result back on join.
 * The Job is held by a unique_ptr, so its address stays fixed while the thread writes its result.
 * join waits on the thread, then moves that result out. A failure to create or join the thread is
 * fatal, and build_context starts the thread and joins it at once.
 */
#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "common/format.h"
#include "shell/process.h"
#include "shell/run.h"

namespace velquin::shell {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

}  // namespace

struct ContextThread::Job {
  AssetTable assets;
  Result<AppContext> (*builder)(AssetTable);
  // This preset error is what join returns if the builder never assigns a result.
  Result<AppContext> out = error(std::string("the context builder did not run"));

  static void* main(void* p) {
    auto* job = static_cast<Job*>(p);
    // Errors come back as values; only a fault (memory exhausted) throws,
    // and it must not leave the thread.
    try {
      job->out = job->builder(job->assets);
    } catch (const std::exception& e) {
      job->out = error(format_msg("the context builder failed: {}", e.what()));
    } catch (...) {
      job->out = error(std::string("the context builder failed"));
    }
    return nullptr;
  }
};

Result<AppContext> run_inner(AssetTable assets) {
  return generated_context(assets);
}

ContextThread::ContextThread(AssetTable assets, Result<AppContext> (*builder)(AssetTable))
    : job_(std::make_unique<Job>(Job{assets, builder})) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  int rc = pthread_create(&thread_, &attr, &Job::main, job_.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack", std::strerror(rc));
}

ContextThread::~ContextThread() {
  // Joining here when join was never called keeps the thread from outliving the Job it writes to.
  if (!joined_) (void)join();
}

Result<AppContext> ContextThread::join() {
  if (joined_) return error(std::string("the context thread was joined already"));
  joined_ = true;
  int rc = pthread_join(thread_, nullptr);
  if (rc != 0) fatal("failed to wait for the context thread", std::strerror(rc));
  return std::move(job_->out);
}

Result<AppContext> build_context(AssetTable assets, Result<AppContext> (*builder)(AssetTable)) {
  return ContextThread(assets, builder).join();
}

}  // namespace velquin::shell
