// The job service without a network: tasks that return, fail, throw, wait
// for their abort, or move their counter slowly, each on a thread of its
// own.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "net/net.h"

namespace velquin::net {
namespace {

using namespace std::chrono_literals;
using TaskFn = std::function<std::optional<int>(Abort&)>;

// ThreadTask: a network task that runs fn on a thread; a throw ends it as
// abandoned, like a fault.
class ThreadTask final : public NetTask {
 public:
  explicit ThreadTask(TaskFn fn) : fn_(std::move(fn)) {}
  ~ThreadTask() override { join(); }

  void start(std::function<void(TaskEnd)> ended) override {
    thread_ = std::thread([this, ended = std::move(ended)] {
      TaskEnd end = TaskEnd::aborted;
      try {
        value = fn_(abort_);
        end = value ? TaskEnd::value : TaskEnd::no_value;
      } catch (...) {
      }
      if (abort_.requested()) end = TaskEnd::aborted;
      ended(end);
    });
  }
  void abort() override { abort_.request(); }
  void join() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  }

  std::optional<int> value;

 private:
  TaskFn fn_;
  Abort abort_;
  std::thread thread_;
};

// run_job runs fn as a job and waits for its outcome.
JobOutcome<int> run_job(Net& net, std::optional<std::string> id, Counter counter, TaskFn fn) {
  auto task = std::make_shared<ThreadTask>(std::move(fn));
  std::promise<JobEnd> end;
  net.run_job(std::move(id), std::move(counter), task, [&end](JobEnd e) { end.set_value(e); });
  JobOutcome<int> out{end.get_future().get(), std::nullopt};
  task->join();
  if (out.kind == JobEnd::done) out.value = task->value;
  return out;
}

std::shared_ptr<Net> make_net(std::chrono::milliseconds stall = 30s) {
  auto net = Net::with_stall(stall);
  EXPECT_TRUE(net);
  return *net;
}

// until_aborted: a task that waits for its abort and then ends without a value.
std::optional<int> until_aborted(Abort& a) {
  while (!a.requested()) std::this_thread::sleep_for(2ms);
  return std::nullopt;
}

TEST(NetRunJob, EndsAsTheTaskEnds) {
  auto net = make_net();
  struct {
    const char* name;
    TaskFn task;
    JobEnd want;
  } cases[] = {
      {"value", [](Abort&) { return std::optional<int>(7); }, JobEnd::done},
      {"no value", [](Abort&) { return std::optional<int>(); }, JobEnd::failed},
      {"throws", [](Abort&) -> std::optional<int> { throw std::runtime_error("fault"); },
       JobEnd::failed},
  };
  for (auto& c : cases) {
    auto out = run_job(*net, "a", make_counter(), c.task);
    EXPECT_EQ(out.kind, c.want) << c.name;
    EXPECT_EQ(out.value.has_value(), c.want == JobEnd::done) << c.name;
    EXPECT_FALSE(net->registered("a")) << c.name;
  }
}

TEST(NetRunJob, CancelAbortsTheTask) {
  auto net = make_net();
  auto job = std::async(std::launch::async,
                        [&] { return run_job(*net, "x", make_counter(), until_aborted); });
  while (!net->registered("x")) std::this_thread::sleep_for(1ms);
  net->cancel("x");
  EXPECT_FALSE(net->registered("x"));
  EXPECT_EQ(job.get().kind, JobEnd::cancelled);
}

TEST(NetRunJob, CancelOfAnUnknownIdDoesNothing) {
  auto net = make_net();
  net->cancel("nobody");
  auto out = run_job(*net, "nobody", make_counter(), [](Abort&) { return std::optional(1); });
  EXPECT_EQ(out.kind, JobEnd::done);
}

TEST(NetRunJob, ANewerJobUnderTheSameIdCancelsTheOlder) {
  auto net = make_net();
  auto first = std::async(std::launch::async,
                          [&] { return run_job(*net, "same", make_counter(), until_aborted); });
  while (!net->registered("same")) std::this_thread::sleep_for(1ms);
  std::promise<void> release;
  auto gate = release.get_future().share();
  auto second = std::async(std::launch::async, [&] {
    return run_job(*net, "same", make_counter(), [gate](Abort&) {
      gate.wait();
      return std::optional(2);
    });
  });
  EXPECT_EQ(first.get().kind, JobEnd::cancelled);
  // The end of the first left the second's entry in place.
  EXPECT_TRUE(net->registered("same"));
  release.set_value();
  auto out = second.get();
  EXPECT_EQ(out.kind, JobEnd::done);
  EXPECT_EQ(out.value, 2);
  EXPECT_FALSE(net->registered("same"));
}

TEST(NetRunJob, AJobWithoutIdIsNeverRegistered) {
  auto net = make_net(200ms);
  auto out = run_job(*net, std::nullopt, make_counter(), until_aborted);
  // Nothing could cancel it; the stall rule ended it.
  EXPECT_EQ(out.kind, JobEnd::failed);
}

TEST(NetRunJob, StallRuleAbortsOnlyATaskThatStopsMoving) {
  auto net = make_net(1s);
  auto stalled = run_job(*net, "s", make_counter(), until_aborted);
  EXPECT_EQ(stalled.kind, JobEnd::failed);

  // Moving a byte every 40 ms for well over the stall limit keeps it alive.
  Counter counter = make_counter();
  auto moving = run_job(*net, "m", counter, [counter](Abort& a) -> std::optional<int> {
    for (int i = 0; i < 40 && !a.requested(); ++i) {
      std::this_thread::sleep_for(40ms);
      counter->fetch_add(1);
    }
    return a.requested() ? std::nullopt : std::optional(3);
  });
  EXPECT_EQ(moving.kind, JobEnd::done);
}

TEST(NetRunJob, CancelAfterTheValueLeavesItDone) {
  auto net = make_net();
  std::promise<void> returned;
  auto job = std::async(std::launch::async, [&] {
    return run_job(*net, "late", make_counter(), [&](Abort&) {
      returned.set_value();
      return std::optional(5);
    });
  });
  returned.get_future().wait();
  std::this_thread::sleep_for(5ms);
  net->cancel("late");
  auto out = job.get();
  EXPECT_EQ(out.kind, JobEnd::done);
  EXPECT_EQ(out.value, 5);
}

}  // namespace
}  // namespace velquin::net
