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

struct ContextJob {
  AssetTable assets;
  Result<AppContext> (*builder)(AssetTable);
  Result<AppContext> out = error(std::string("the context builder did not run"));
};

void* context_thread(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  // Errors come back as values; only a fault (memory exhausted) throws, and
  // it must not leave the thread.
  try {
    job->out = job->builder(job->assets);
  } catch (const std::exception& e) {
    job->out = error(format_msg("the context builder failed: {}", e.what()));
  } catch (...) {
    job->out = error(std::string("the context builder failed"));
  }
  return nullptr;
}

}  // namespace

Result<AppContext> run_inner(AssetTable assets) {
  return generated_context(assets);
}

Result<AppContext> build_context(AssetTable assets, Result<AppContext> (*builder)(AssetTable)) {
  ContextJob job{assets, builder};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, &context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack", std::strerror(rc));
  rc = pthread_join(thread, nullptr);
  if (rc != 0) fatal("failed to wait for the context thread", std::strerror(rc));
  return std::move(job.out);
}

}  // namespace velquin::shell
