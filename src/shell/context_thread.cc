#include <pthread.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include "shell/process.h"
#include "shell/run.h"

namespace velquin::shell {
namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

}  // namespace

struct ContextThread::Job {
  AssetTable assets;
  AppContext (*builder)(AssetTable);
  std::optional<AppContext> out;

  static void* main(void* p) {
    auto* job = static_cast<Job*>(p);
    try {
      job->out = job->builder(job->assets);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "the context builder failed: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "the context builder failed\n");
    }
    return nullptr;
  }
};

AppContext run_inner(AssetTable assets) {
  return generated_context(assets);
}

ContextThread::ContextThread(AssetTable assets, AppContext (*builder)(AssetTable))
    : job_(std::make_unique<Job>(Job{assets, builder, std::nullopt})) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  int rc = pthread_create(&thread_, &attr, &Job::main, job_.get());
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal("unable to create thread with 8MiB stack", std::strerror(rc));
}

ContextThread::~ContextThread() {
  if (!joined_) (void)join();
}

std::optional<AppContext> ContextThread::join() {
  if (joined_) return std::nullopt;
  joined_ = true;
  int rc = pthread_join(thread_, nullptr);
  if (rc != 0) fatal("failed to wait for the context thread", std::strerror(rc));
  return std::move(job_->out);
}

std::optional<AppContext> build_context(AssetTable assets, AppContext (*builder)(AssetTable)) {
  return ContextThread(assets, builder).join();
}

}  // namespace velquin::shell
