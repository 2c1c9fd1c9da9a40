// Net: the HTTP job service. One shared client, a table of running jobs by
// id (the front end chooses the ids; the three transfer commands share
// them), cancellation by id, and the stall rule: a job whose byte counter
// has not moved for `stall` is aborted.
//
// Each job's network task runs on a thread of its own, so that a transfer
// that waits on the network never holds a runtime worker hostage; the
// command's task waits for it in 200 ms steps and watches its counter.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "net/http.h"

namespace velquin::net {

class NetTask;

// Counter: bytes a network task has moved, shared with the job service.
using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;
inline Counter make_counter() {
  return std::make_shared<std::atomic<std::uint64_t>>(0);
}

// Job: one registered job, the abort handle of its network task and the flag
// that tells afterwards whether an abort was a cancellation.
struct Job {
  std::shared_ptr<NetTask> task;
  std::shared_ptr<std::atomic<bool>> cancelled;
};

enum class JobEnd { done, failed, cancelled };

// JobOutcome: how a job ended; value is set exactly when kind is done.
template <class T>
struct JobOutcome {
  JobEnd kind = JobEnd::failed;
  std::optional<T> value;
};

class Net {
 public:
  // with_stall: the service with a fresh client and an empty table. Error:
  // "HTTP 클라이언트를 만들지 못했습니다: {}" with the client's cause.
  static Result<std::shared_ptr<Net>> with_stall(std::chrono::milliseconds stall);

  // cancel: the job under id, if any, leaves the table, is marked cancelled
  // and its network task aborted.
  void cancel(const std::string& id);

  // run_job runs task as the job's network task and waits for it. The task
  // gets the abort signal to hand to the client and returns its value, or
  // nullopt when it failed. Registered under id while it runs (a job
  // already there is cancelled); never registered without an id.
  template <class T>
  JobOutcome<T> run_job(std::optional<std::string> id, Counter counter,
                        std::function<std::optional<T>(Abort&)> task) {
    auto slot = std::make_shared<std::optional<T>>();
    JobEnd end = run_erased(std::move(id), counter, [slot, task = std::move(task)](Abort& a) {
      *slot = task(a);
      return slot->has_value();
    });
    JobOutcome<T> out{end, std::nullopt};
    if (end == JobEnd::done) out.value = std::move(*slot);
    return out;
  }

  const Client& client() const { return *client_; }
  std::chrono::milliseconds stall() const { return stall_; }
  // registered: whether a job is in the table under id (for checks).
  bool registered(const std::string& id) const;

 private:
  Net(std::shared_ptr<Client> client, std::chrono::milliseconds stall)
      : client_(std::move(client)), stall_(stall) {}
  JobEnd run_erased(std::optional<std::string> id, const Counter& counter,
                    std::function<bool(Abort&)> task);

  mutable std::mutex mu_;  // held for single table operations only
  std::map<std::string, Job> jobs_;
  std::shared_ptr<Client> client_;
  std::chrono::milliseconds stall_;
};

}  // namespace velquin::net
