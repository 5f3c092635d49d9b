#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "media/render/render_worker.h"
#include "tests/platform/support/wait_for.h"

namespace orva {
namespace {

using namespace std::chrono_literals;
using Clock = CRenderWorker::Clock;

TEST(RenderWorker, DeadlinesStayOnTheGridOfPeriods) {
  const Clock::time_point t0{};
  const struct { int nowMs, expectMs; } rows[] = {
      {0, 33},    // on time
      {32, 33},   // early
      {33, 66},   // exactly due: the next one
      {40, 66},   // late within one period
      {100, 132}, // late by several periods: missed ones skipped, still on the grid
      {131, 132},
  };
  for (const auto& r : rows)
    EXPECT_EQ(CRenderWorker::NextDeadline(t0, 33ms, t0 + std::chrono::milliseconds(r.nowMs)),
              t0 + std::chrono::milliseconds(r.expectMs))
        << "now " << r.nowMs;
}

TEST(RenderWorker, PassesAndTasksRunOnTheWorkerAndStopJoins) {
  CRenderWorker worker(5ms);
  std::atomic<int> passes{0};
  std::atomic<bool> passOffThread{false};
  std::thread::id workerId;
  ASSERT_TRUE(worker.Start([&] {
    if (!worker.OnWorkerThread()) passOffThread = true;
    ++passes;
  }));
  EXPECT_FALSE(worker.Start([] {})) << "second start";
  ASSERT_TRUE(testing::WaitFor([&] { return passes >= 3; }));

  // A task runs on the worker; Call waits for it.
  bool ranOnWorker = false;
  worker.Call([&] { ranOnWorker = worker.OnWorkerThread(); });
  EXPECT_TRUE(ranOnWorker);

  // Tasks keep their order.
  std::vector<int> order;
  std::mutex m;
  for (int i = 0; i < 5; ++i)
    ASSERT_TRUE(worker.Post([&, i] {
      std::lock_guard<std::mutex> g(m);
      order.push_back(i);
    }));
  worker.Call([] {});
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));

  worker.Stop();
  EXPECT_FALSE(worker.IsRunning());
  const int after = passes;
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(passes, after) << "a pass after Stop returned";
  EXPECT_FALSE(passOffThread);
  EXPECT_FALSE(worker.Post([] {})) << "posted to a stopped worker";
  bool inline_ = false;
  worker.Call([&] { inline_ = true; });
  EXPECT_TRUE(inline_) << "Call on a stopped worker runs the task at once";

  // A stopped worker starts again.
  ASSERT_TRUE(worker.Start([&] { ++passes; }));
  EXPECT_TRUE(testing::WaitFor([&] { return passes > after; }));
}

TEST(RenderWorker, SlowPassDoesNotDelayTasksOrStop) {
  CRenderWorker worker(1000ms);  // one pass, then a long wait
  std::atomic<int> passes{0};
  ASSERT_TRUE(worker.Start([&] { ++passes; }));
  ASSERT_TRUE(testing::WaitFor([&] { return passes == 1; }));
  const auto t0 = Clock::now();
  bool ran = false;
  worker.Call([&] { ran = true; });  // wakes the worker, no wait for the deadline
  EXPECT_TRUE(ran);
  worker.Stop();
  EXPECT_LT(Clock::now() - t0, 900ms);
  EXPECT_EQ(passes, 1);
}

TEST(RenderWorker, StopFromAPassEndsTheLoop) {
  CRenderWorker worker(1ms);
  std::atomic<int> passes{0};
  ASSERT_TRUE(worker.Start([&] {
    if (++passes == 3) worker.Stop();
  }));
  ASSERT_TRUE(testing::WaitFor([&] { return !worker.IsRunning(); }));
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(passes, 3);
}

}  // namespace
}  // namespace orva
