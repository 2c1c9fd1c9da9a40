#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "shell/process.h"
#include "shell/run.h"

namespace velquin::shell {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  AssetTable assets;
  AppContext (*builder)(AssetTable);
  std::optional<AppContext> out;
};

void* context_thread(void* p) {
  auto* job = static_cast<ContextJob*>(p);
  try {
    job->out = job->builder(job->assets);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "the context builder failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "the context builder failed\n");
  }
  return nullptr;
}

}  // namespace

AppContext run_inner(AssetTable assets) {
  return generated_context(assets);
}

std::optional<AppContext> build_context(AssetTable assets, AppContext (*builder)(AssetTable)) {
  ContextJob job{assets, builder, std::nullopt};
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
