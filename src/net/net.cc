/*
 * Runs network jobs, each a NetTask, and reports each one's end once as a JobEnd. A job may carry
 * an id: jobs_ maps it to the task and a shared cancelled flag, so that cancel can abort it and a
 * newer job under the same id replaces it. A 200 ms repeating timer on the client checks each
 * job's counter, and a job whose counter stops moving for the stall period is aborted and fails.
 * ExchangeTask turns one client exchange into such a task.
 */
#include "net/net.h"

#include "common/format.h"

namespace velquin::net {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kWake = std::chrono::milliseconds(200);

// ExchangeTask: a network task that is one exchange on the shared client.
class ExchangeTask final : public NetTask {
 public:
  ExchangeTask(const Client& client, Request req, std::shared_ptr<Sink> sink,
               std::function<void()> started, std::function<TaskEnd(Sent)> settle)
      : client_(client),
        req_(std::move(req)),
        sink_(std::move(sink)),
        started_(std::move(started)),
        settle_(std::move(settle)) {}

  void start(std::function<void(TaskEnd)> ended) override {
    // The lock covers the exchange's start, so an abort arriving meanwhile waits until exchange_
    // is set and reaches it; an abort before start ends the task as aborted with no exchange.
    std::unique_lock l(mu_);
    if (aborted_) {
      l.unlock();
      ended(TaskEnd::aborted);
      return;
    }
    started_();
    exchange_ = client_.start(std::move(req_), std::move(sink_),
                              [settle = std::move(settle_), ended = std::move(ended)](Sent sent) {
                                ended(settle(sent));
                              });
  }

  void abort() override {
    std::lock_guard l(mu_);
    aborted_ = true;
    if (exchange_) exchange_->abort();
  }

 private:
  const Client& client_;
  std::mutex mu_;
  bool aborted_ = false;
  Request req_;
  std::shared_ptr<Sink> sink_;
  std::function<void()> started_;
  std::function<TaskEnd(Sent)> settle_;
  std::shared_ptr<Exchange> exchange_;
};

}  // namespace

// Watch: one running job as the service follows it.
struct Net::Watch {
  std::mutex mu;
  std::optional<std::string> id;
  std::shared_ptr<NetTask> task;
  // Shared with the job's jobs_ entry; its identity tells ended whether the entry is still this
  // job's.
  std::shared_ptr<std::atomic<bool>> cancelled = std::make_shared<std::atomic<bool>>(false);
  Counter counter;
  // The counter value at the last change seen, and last_progress is when it was seen.
  std::uint64_t noted = 0;
  Clock::time_point last_progress;
  bool stalled = false;  // the stall rule aborted the task
  bool over = false;     // the end is reported
  std::function<void(JobEnd)> done;
};

Result<std::shared_ptr<Net>> Net::with_stall(std::chrono::milliseconds stall) {
  auto client = Client::create();
  if (!client) return error(format_msg("HTTP 클라이언트를 만들지 못했습니다: {}", client.error()));
  return std::shared_ptr<Net>(new Net(std::move(*client), stall));
}

void Net::cancel(const std::string& id) {
  std::lock_guard l(mu_);
  auto it = jobs_.find(id);
  // An unknown or already ended id does nothing; the entry goes before the abort, so the job's
  // ended finds nothing of its own to erase.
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

std::shared_ptr<NetTask> Net::exchange_task(Request req, std::shared_ptr<Sink> sink,
                                            std::function<void()> started,
                                            std::function<TaskEnd(Sent)> settle) {
  return std::make_shared<ExchangeTask>(*client_, std::move(req), std::move(sink),
                                        std::move(started), std::move(settle));
}

void Net::run_job(std::optional<std::string> id, Counter counter, std::shared_ptr<NetTask> task,
                  std::function<void(JobEnd)> done) {
  auto w = std::make_shared<Watch>();
  w->id = std::move(id);
  w->task = task;
  w->counter = std::move(counter);
  w->done = std::move(done);
  // Registered before it starts, so that its end always finds its entry.
  if (w->id) {
    std::lock_guard l(mu_);
    // A job already under the id is replaced, marked cancelled and aborted, so an aborted end of
    // it reports as cancelled.
    auto [it, fresh] = jobs_.try_emplace(*w->id, Job{task, w->cancelled});
    if (!fresh) {
      Job older = std::exchange(it->second, Job{task, w->cancelled});
      older.cancelled->store(true);
      older.task->abort();
    }
  }
  w->noted = w->counter->load();
  w->last_progress = Clock::now();
  // The timer and the end callback each hold w; the timer stops once tick returns false.
  client_->every(kWake, [this, w] { return tick(*w); });
  task->start([this, w](TaskEnd end) { ended(*w, end); });
}

bool Net::tick(Watch& w) {
  std::shared_ptr<NetTask> stalled;
  {
    std::lock_guard l(w.mu);
    if (w.over || w.stalled) return false;
    const std::uint64_t now_count = w.counter->load();
    if (now_count != w.noted) {
      w.noted = now_count;
      w.last_progress = Clock::now();
      return true;
    }
    // With stall_ at 10 s and no change for 10 s, this tick aborts; ticks come every 200 ms, so
    // detection can lag by one.
    if (Clock::now() - w.last_progress < stall_) return true;
    w.stalled = true;
    stalled = w.task;
  }
  // Whatever the task returns from here on, the job has failed (or was
  // cancelled meanwhile).
  stalled->abort();
  return false;
}

void Net::ended(Watch& w, TaskEnd end) {
  JobEnd outcome;
  std::function<void(JobEnd)> done;
  {
    std::lock_guard l(w.mu);
    if (w.over) return;
    w.over = true;
    const bool cancelled = w.cancelled->load();
    // For example a cancelled job whose task ends aborted reports cancelled; a stalled job fails
    // even if its task then returns a value.
    if (w.stalled || end == TaskEnd::aborted)
      outcome = cancelled ? JobEnd::cancelled : JobEnd::failed;
    else
      outcome = end == TaskEnd::value ? JobEnd::done : JobEnd::failed;
    done = std::move(w.done);
  }
  if (w.id) {
    // An entry that a newer job put under the same id stays.
    std::lock_guard l(mu_);
    auto it = jobs_.find(*w.id);
    if (it != jobs_.end() && it->second.cancelled == w.cancelled) jobs_.erase(it);
  }
  // Called outside both locks, and once only: over keeps a second end from reaching here.
  if (done) done(outcome);
}

}  // namespace velquin::net
