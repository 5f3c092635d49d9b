/*
 * Checks that a worker thread can be started, stopped and started again, and that stopping waits
 * until the procedure has returned. The procedures get a context pointer to a local of the test,
 * so a stop that returned early would leave a thread writing to a dead variable. Atomics carry the
 * progress between the threads. The last test covers the event type and its helpers for events
 * that may not exist yet.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/util/worker_thread.h"

using namespace orva;

namespace {
// Stops only by polling the flag, about once a millisecond; the growing count proves that the loop
// runs.
uint32_t LoopUntilStopped(void* ctx, StopFlag* stop) {
  auto* passes = static_cast<std::atomic<int>*>(ctx);
  while (!*stop) {
    ++*passes;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return 3;
}
uint32_t ReturnAtOnce(void*, StopFlag*) { return 0; }
// Goes on for 100 ms after the stop request, well beyond the short wait of Stop, and sets the flag
// last.
uint32_t SlowToStop(void* ctx, StopFlag* stop) {
  while (!*stop) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  *static_cast<std::atomic<bool>*>(ctx) = true;
  return 0;
}
}  // namespace

TEST(WorkerThread, IdleStopReturnsAtOnce) {
  CWorkerThread w;
  // Nothing was started, so even an endless wait must not block.
  w.StopWait(kInfinite);
  EXPECT_FALSE(w.Running());
}

TEST(WorkerThread, StartStopRestart) {
  CWorkerThread w;
  std::atomic<int> passes{0};
  ASSERT_EQ(w.Start(LoopUntilStopped, &passes, 0), 0);
  while (passes < 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  w.StopWait(kInfinite);
  EXPECT_FALSE(w.Running());
  // The first run has ended, so the count stands still; three more passes can come only from the
  // second run.
  int before = passes;
  ASSERT_EQ(w.Start(LoopUntilStopped, &passes, 2), 0);
  while (passes < before + 3) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // Starting again stops the running procedure first.
  ASSERT_EQ(w.Start(ReturnAtOnce, nullptr, 0), 0);
  w.StopWait(1000);
}

TEST(WorkerThread, ProcedureReturningSignalsDone) {
  CWorkerThread w;
  ASSERT_EQ(w.Start(ReturnAtOnce, nullptr, 0), 0);
  // Polls for at least a second at most before giving up, so a missing signal fails the test
  // instead of hanging it.
  for (int i = 0; i < 1000 && !w.Done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_TRUE(w.Done());
  w.StopWait(0);
}

TEST(WorkerThread, ShortStopWaitStillLetsTheProcedureFinish) {
  CWorkerThread w;
  std::atomic<bool> finished{false};
  ASSERT_EQ(w.Start(SlowToStop, &finished, 0), 0);
  w.Stop();  // 10 ms wait: never kills, joins
  EXPECT_TRUE(finished);
}

TEST(WorkerThread, EventHelpers) {
  std::unique_ptr<Event> e;
  EXPECT_EQ(WaitEventIfSet(e, 1000), kWaitFailed);
  EXPECT_FALSE(SetEventIfSet(e));
  EXPECT_TRUE(CreateEventOnce(e, true, false));
  // A second create must keep the same event, or a thread waiting on the first would miss the
  // signal.
  Event* first = e.get();
  EXPECT_TRUE(CreateEventOnce(e, true, false));
  EXPECT_EQ(e.get(), first);
  EXPECT_EQ(WaitEventIfSet(e, 5), kWaitTimeout);
  SetEventIfSet(e);
  EXPECT_EQ(WaitEventIfSet(e, 5), kWaitObject0);
  EXPECT_EQ(WaitEventIfSet(e, 5), kWaitObject0);  // manual reset stays set
  // Auto-reset and set from the start: the first wait uses up the signal and the second times out.
  Event autoEv(false, true);
  EXPECT_EQ(autoEv.Wait(0), kWaitObject0);
  EXPECT_EQ(autoEv.Wait(0), kWaitTimeout);
}
