// Long waits inside tasks (HTTP transfers) must not hold the workers.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "platform/runtime.h"

namespace velquin::platform {
namespace {

TEST(RuntimeWaitInPlace, WaitingTasksLeaveRoomForOthers) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> waiting = 0;
  std::promise<void> ran;
  Runtime rt(2);  // declared last: joins its tasks before the rest goes
  // More waiting tasks than workers.
  for (int i = 0; i < 6; ++i)
    rt.spawn([&] {
      ++waiting;
      Runtime::wait_in_place([&] { released.wait(); });
    });
  rt.spawn([&] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
}

TEST(RuntimeWaitInPlace, OffTheWorkersItJustRuns) {
  int calls = 0;
  Runtime::wait_in_place([&] { ++calls; });
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace velquin::platform
