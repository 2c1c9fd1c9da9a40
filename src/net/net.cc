#include "net/net.h"

#include <condition_variable>
#include <exception>
#include <thread>

#include "common/format.h"
#include "platform/runtime.h"

namespace velquin::net {

// NetTask: one network task on its own thread, with its abort handle and
// its completion. An abort that comes after the task has ended changes
// nothing; one that comes before makes it end as aborted, whatever it
// returned.
class NetTask : public std::enable_shared_from_this<NetTask> {
 public:
  enum class End { running, value, no_value, aborted, panicked };

  // start: false when no thread could be made.
  bool start(std::function<bool(Abort&)> body) {
    try {
      thread_ = std::thread([self = shared_from_this(), body = std::move(body)] {
        bool got = false, panicked = false;
        try {
          got = body(self->abort_);
        } catch (...) {
          panicked = true;  // the job boundary: a fault ends only this task
        }
        std::lock_guard l(self->mu_);
        self->end_ = self->abort_.requested() ? End::aborted
                     : panicked               ? End::panicked
                     : got                    ? End::value
                                              : End::no_value;
        self->cv_.notify_all();
      });
    } catch (const std::exception&) {
      return false;
    }
    return true;
  }

  void abort() {
    std::lock_guard l(mu_);
    if (end_ == End::running) abort_.request();
  }

  // wait_for: the end, or End::running when `d` passed first.
  End wait_for(std::chrono::milliseconds d) {
    std::unique_lock l(mu_);
    cv_.wait_for(l, d, [&] { return end_ != End::running; });
    return end_;
  }

  End wait() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return end_ != End::running; });
    return end_;
  }

  void join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  End end_ = End::running;
  Abort abort_;
  std::thread thread_;
};

Result<std::shared_ptr<Net>> Net::with_stall(std::chrono::milliseconds stall) {
  auto client = Client::create();
  if (!client) return error(format_msg("HTTP 클라이언트를 만들지 못했습니다: {}", client.error()));
  return std::shared_ptr<Net>(new Net(std::move(*client), stall));
}

void Net::cancel(const std::string& id) {
  std::lock_guard l(mu_);
  auto it = jobs_.find(id);
  if (it == jobs_.end()) return;
  Job job = std::move(it->second);
  jobs_.erase(it);
  job.cancelled->store(true);
  job.task->abort();
}

bool Net::registered(const std::string& id) const {
  std::lock_guard l(mu_);
  return jobs_.count(id) != 0;
}

JobEnd Net::run_erased(std::optional<std::string> id, const Counter& counter,
                       std::function<bool(Abort&)> body) {
  using namespace std::chrono;
  auto task = std::make_shared<NetTask>();
  if (!task->start(std::move(body))) return JobEnd::failed;
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  if (id) {
    std::lock_guard l(mu_);
    auto [it, fresh] = jobs_.try_emplace(*id, Job{task, cancelled});
    if (!fresh) {
      Job older = std::exchange(it->second, Job{task, cancelled});
      older.cancelled->store(true);
      older.task->abort();
    }
  }

  auto aborted_end = [&] { return cancelled->load() ? JobEnd::cancelled : JobEnd::failed; };
  std::uint64_t noted = counter->load();
  auto last_progress = steady_clock::now();
  JobEnd end = JobEnd::failed;
  // The wait may last as long as the transfer: hand the worker's slot over.
  platform::Runtime::wait_in_place([&] {
    for (;;) {
      NetTask::End e = task->wait_for(milliseconds(200));
      if (e == NetTask::End::value) {
        end = JobEnd::done;
        break;
      }
      if (e == NetTask::End::no_value) {
        end = JobEnd::failed;
        break;
      }
      if (e == NetTask::End::aborted || e == NetTask::End::panicked) {
        end = aborted_end();
        break;
      }
      std::uint64_t now_count = counter->load();
      if (now_count != noted) {
        noted = now_count;
        last_progress = steady_clock::now();
      } else if (steady_clock::now() - last_progress >= stall_) {
        task->abort();
        task->wait();
        end = aborted_end();
        break;
      }
    }
  });
  task->join();

  if (id) {
    std::lock_guard l(mu_);
    auto it = jobs_.find(*id);
    if (it != jobs_.end() && it->second.cancelled == cancelled) jobs_.erase(it);
  }
  return end;
}

}  // namespace velquin::net
