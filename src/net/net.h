// Net: the HTTP job service. One shared client, a table of running jobs by
// id (the front end chooses the ids; the three transfer commands share
// them), cancellation by id, and the stall rule: a job whose byte counter
// has not moved for `stall` is aborted.
//
// Nothing here holds a thread per job: a job's network task is an exchange
// on the client's one thread, and the service looks at each job's counter
// from that thread every 200 ms. The command that started a job hears of
// its end through a callback.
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

// Counter: bytes a network task has moved, shared with the job service.
using Counter = std::shared_ptr<std::atomic<std::uint64_t>>;
inline Counter make_counter() {
  return std::make_shared<std::atomic<std::uint64_t>>(0);
}

// TaskEnd: how a network task ended: with its value, without one (it
// failed), or aborted (or abandoned by a fault).
enum class TaskEnd { value, no_value, aborted };

// NetTask: a job's network task. start returns at once; the task reports
// its end exactly once through `ended`, from whatever thread it ends on.
// abort asks it to end early (before start as well: it then ends at once as
// aborted); a task that has ended ignores it.
class NetTask {
 public:
  virtual ~NetTask() = default;
  virtual void start(std::function<void(TaskEnd)> ended) = 0;
  virtual void abort() = 0;
};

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

// ValueSink: the sink of a job that is one exchange, and the job's value.
// Its calls come from the client's thread, except `started`.
template <class T>
class ValueSink : public Sink {
 public:
  // started: the exchange is about to be sent (on the starting thread).
  virtual void started(const Client&) {}
  // finish: the exchange is over and was not aborted; the job's value, or
  // nullopt when the job failed.
  virtual std::optional<T> finish(Sent sent) = 0;
  // aborted: the exchange was aborted (cancelled, replaced or stalled).
  virtual void aborted() {}
};

class Net {
 public:
  // with_stall: the service with a fresh client and an empty table. Error:
  // "HTTP 클라이언트를 만들지 못했습니다: {}" with the client's cause.
  static Result<std::shared_ptr<Net>> with_stall(std::chrono::milliseconds stall);

  // cancel: the job under id, if any, leaves the table, is marked cancelled
  // and its network task aborted.
  void cancel(const std::string& id);

  // run_job registers the task under id (a job already there is
  // cancelled; never registered without an id), starts it, and every
  // 200 ms looks at its counter, aborting it once it has not moved for
  // `stall`. done receives the outcome once, on the thread the task ended
  // on (the client's thread for exchanges); the entry is gone by then.
  void run_job(std::optional<std::string> id, Counter counter, std::shared_ptr<NetTask> task,
               std::function<void(JobEnd)> done);

  // run_exchange: run_job whose task is one exchange of req into sink; the
  // outcome carries the sink's value.
  template <class T>
  void run_exchange(std::optional<std::string> id, Counter counter, Request req,
                    std::shared_ptr<ValueSink<T>> sink, std::function<void(JobOutcome<T>)> done) {
    auto value = std::make_shared<std::optional<T>>();
    auto task = exchange_task(
        std::move(req), sink, [sink, this] { sink->started(*client_); },
        [sink, value](Sent sent) {
          if (sent == Sent::aborted) {
            sink->aborted();
            return TaskEnd::aborted;
          }
          *value = sink->finish(sent);
          return value->has_value() ? TaskEnd::value : TaskEnd::no_value;
        });
    run_job(std::move(id), std::move(counter), std::move(task),
            [value, done = std::move(done)](JobEnd end) {
              JobOutcome<T> out{end, std::nullopt};
              if (end == JobEnd::done) out.value = std::move(*value);
              done(std::move(out));
            });
  }

  const Client& client() const { return *client_; }
  std::chrono::milliseconds stall() const { return stall_; }
  // registered: whether a job is in the table under id (for checks).
  bool registered(const std::string& id) const;

 private:
  struct Watch;
  Net(std::shared_ptr<Client> client, std::chrono::milliseconds stall)
      : client_(std::move(client)), stall_(stall) {}
  // exchange_task: a network task that is one exchange; `started` runs just
  // before it is sent, `settle` turns how it ended into the task's end.
  std::shared_ptr<NetTask> exchange_task(Request req, std::shared_ptr<Sink> sink,
                                         std::function<void()> started,
                                         std::function<TaskEnd(Sent)> settle);
  bool tick(Watch& w);
  void ended(Watch& w, TaskEnd end);

  mutable std::mutex mu_;  // held for single table operations only
  std::map<std::string, Job> jobs_;
  std::shared_ptr<Client> client_;
  std::chrono::milliseconds stall_;
};

}  // namespace velquin::net
