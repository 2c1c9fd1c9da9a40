#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

namespace velquin::platform {
namespace {

TEST(Runtime, SpawnRunsTheTask) {
  Runtime rt(2);
  std::promise<std::thread::id> ran;
  rt.spawn([&] { ran.set_value(std::this_thread::get_id()); });
  EXPECT_NE(ran.get_future().get(), std::this_thread::get_id());
}

TEST(Runtime, BlockOnReturnsTheJobsValue) {
  Runtime rt(2);
  auto r = rt.block_on([] { return std::string("done"); });
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, "done");
}

TEST(Runtime, BlockOnKeepsMoveOnlyResults) {
  Runtime rt(1);
  auto r = rt.block_on([] { return std::make_unique<int>(7); });
  ASSERT_TRUE(r);
  EXPECT_EQ(**r, 7);
}

TEST(Runtime, ThrowingJobEndsAsFailedJob) {
  struct Case {
    const char* name;
    std::function<int()> job;
    const char* text;
  };
  const Case cases[] = {
      {"std exception", []() -> int { throw std::runtime_error("random source failed"); },
       "task panicked: random source failed"},
      {"other exception", []() -> int { throw 42; }, "task panicked"},
  };
  Runtime rt(2);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = rt.block_on(c.job);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.text);
  }
  // The runtime keeps working after a failed job.
  EXPECT_TRUE(rt.run_blocking([] {}));
}

// A task and a job that throw leave both pools working. The wait is
// bounded, so a runtime stopped by the throws fails here instead of hanging
// the suite; the promises outlive the runtime, which finishes queued work.
TEST(Runtime, ThrowingDetachedWorkDoesNotStopTheRuntime) {
  std::promise<void> task_ran, job_ran;
  auto task_done = task_ran.get_future();
  auto job_done = job_ran.get_future();
  Runtime rt(1);
  rt.spawn([] { throw std::runtime_error("task"); });
  rt.spawn_blocking([] { throw std::runtime_error("job"); });
  rt.spawn([&] { task_ran.set_value(); });
  rt.spawn_blocking([&] { job_ran.set_value(); });
  EXPECT_EQ(task_done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(job_done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// A task waiting for a blocking job hands its worker over: with a single
// worker, a second task still runs while the first waits for it.
TEST(Runtime, WaitingTaskHandsItsWorkerOver) {
  Runtime rt(1);
  std::promise<void> second_ran;
  std::shared_future<void> second = second_ran.get_future().share();
  std::promise<bool> first_done;
  rt.spawn([&] {
    rt.spawn([&] { second_ran.set_value(); });
    auto r = rt.run_blocking([second] { second.wait(); });
    first_done.set_value(static_cast<bool>(r));
  });
  EXPECT_TRUE(first_done.get_future().get());
}

// Many tasks wait at once for jobs that only finish together.
TEST(Runtime, ManyWaitingTasksAllFinish) {
  constexpr int kTasks = 12;
  Runtime rt(2);
  std::latch all_waiting(kTasks);
  std::atomic<int> finished{0};
  std::promise<void> done;
  for (int i = 0; i < kTasks; ++i) {
    rt.spawn([&] {
      auto r = rt.run_blocking([&] { all_waiting.arrive_and_wait(); });
      EXPECT_TRUE(r);
      if (++finished == kTasks) done.set_value();
    });
  }
  done.get_future().get();
}

// Back-to-back blocking jobs each get a thread: the first waits for the
// second, which must not queue behind it.
TEST(Runtime, BlockingJobsDoNotQueueBehindAWaitingJob) {
  Runtime rt(2);
  ASSERT_TRUE(rt.run_blocking([] {}));  // leaves one idle blocking thread
  std::promise<void> second_ran;
  std::shared_future<void> second = second_ran.get_future().share();
  std::promise<void> first_done;
  rt.spawn_blocking([second, &first_done] {
    second.wait();
    first_done.set_value();
  });
  rt.spawn_blocking([&] { second_ran.set_value(); });
  first_done.get_future().get();
}

// expect_release_may_start: the captured state of work started with start,
// when released, starts more work the same way; that work runs.
void expect_release_may_start(void (Runtime::*start)(std::function<void()>)) {
  Runtime rt(1);
  std::promise<void> spawned_ran;
  struct StartOnRelease {
    Runtime* rt;
    void (Runtime::*start)(std::function<void()>);
    std::promise<void>* p;
    ~StartOnRelease() {
      if (rt != nullptr) (rt->*start)([p = p] { p->set_value(); });
    }
  };
  auto holder = std::make_shared<StartOnRelease>(&rt, start, &spawned_ran);
  (rt.*start)([h = std::move(holder)] {});
  spawned_ran.get_future().get();
}

// A task's captured state may start more work when it is released.
TEST(Runtime, ReleasingATaskMaySpawn) {
  expect_release_may_start(&Runtime::spawn);
}

TEST(Runtime, ReleasingAJobMaySpawnBlocking) {
  expect_release_may_start(&Runtime::spawn_blocking);
}

TEST(Runtime, TimersFireInDueOrder) {
  Runtime rt(1);
  std::mutex mu;
  std::string order;
  std::promise<void> all;
  auto mark = [&](char c) {
    return [&, c] {
      std::lock_guard l(mu);
      order += c;
      if (order.size() == 3) all.set_value();
    };
  };
  // Each is due after the one before, whatever the scheduling delays.
  rt.after(std::chrono::milliseconds(0), mark('a'));
  rt.after(std::chrono::milliseconds(30), mark('b'));
  rt.after(std::chrono::milliseconds(60), mark('c'));
  all.get_future().get();
  EXPECT_EQ(order, "abc");
}

TEST(Runtime, DestructorFinishesQueuedWork) {
  std::atomic<int> ran{0};
  {
    Runtime rt(1);
    for (int i = 0; i < 20; ++i) rt.spawn([&] { ++ran; });
    for (int i = 0; i < 5; ++i) rt.spawn_blocking([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 25);
}

// A thread's own thread-local clean-up (a TLS library's, say) runs after it
// has left its loop; the destructor waits for that as well, so none of it
// overlaps what the process does next (its exit handlers).
TEST(Runtime, DestructorWaitsForThreadsToEndCompletely) {
  struct Mark {
    std::atomic<int>* ended = nullptr;
    ~Mark() {
      if (ended == nullptr) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));  // widens the window
      ++*ended;
    }
  };
  std::atomic<int> ended{0};
  std::mutex mu;
  std::set<std::thread::id> marked;
  auto touch = [&] {
    static thread_local Mark mark;  // made, and later destroyed, by each thread
    mark.ended = &ended;
    std::lock_guard l(mu);
    marked.insert(std::this_thread::get_id());
  };
  {
    Runtime rt(2, 4);
    for (int i = 0; i < 8; ++i) rt.spawn(touch);
    for (int i = 0; i < 8; ++i) rt.spawn_blocking(touch);
  }
  EXPECT_EQ(ended.load(), static_cast<int>(marked.size()));
}

TEST(Runtime, SharedIsOneRuntime) {
  EXPECT_EQ(&Runtime::shared(), &Runtime::shared());
}

}  // namespace
}  // namespace velquin::platform
