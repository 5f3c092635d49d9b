// A bounded pool of threads that runs delivery work items (the streamer's
// stand-in for QueueUserWorkItem). Threads start on demand up to the limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/filters/media_filter.h"

namespace orva {

using WorkItemProc = void (*)(void* owner, int channel, SamplePtr sample);
// Samples handed over together, each with its channel; one thread runs them in
// turn, so a batch costs one wake-up however many pictures it carries.
using WorkBatch = std::vector<std::pair<int, SamplePtr>>;

class CWorkItemPool {
 public:
  // Samples a thread takes at a time when the pool gathers.
  static constexpr size_t kGatherSamples = 8;

  // gatherMs 0: each queued item wakes a thread at once. Otherwise items are
  // gathered: the first of a span wakes one thread, which waits until the
  // span has passed since that item was queued or kGatherSamples samples are
  // waiting, and then runs the items queued by then (up to kGatherSamples
  // samples, whoever queued them), so a thread wakes once a batch of the
  // whole process and not once an item.
  explicit CWorkItemPool(unsigned maxThreads, uint32_t gatherMs = 0);
  CWorkItemPool(const CWorkItemPool&) = delete;
  CWorkItemPool& operator=(const CWorkItemPool&) = delete;
  // Runs what is still queued, then joins every thread.
  ~CWorkItemPool();

  // Queues proc(owner, channel, sample). False (sample left with the caller)
  // once the pool is shutting down.
  bool Queue(WorkItemProc proc, void* owner, int channel, SamplePtr& sample);
  // Queues proc(owner, channel, sample) for each entry, run in order on one
  // thread. False (batch left with the caller) once the pool is shutting down.
  bool QueueBatch(WorkItemProc proc, void* owner, WorkBatch& batch);
  // The same, run once `at` has come: held until then, then gathered like an
  // item queued at `at` (with a gathering pool, the items falling due within
  // one span wake one thread together).
  bool QueueBatchAt(WorkItemProc proc, void* owner, WorkBatch& batch,
                    std::chrono::steady_clock::time_point at);

  // Runs owner's held items without waiting for their time (the owner is
  // going away and waits for them).
  void Hurry(void* owner);

  unsigned maxThreads() const { return max_; }
  unsigned threadCount() const;

  // The process-wide pool: twice the processor count threads, gathering
  // for kSharedGatherMs.
  static constexpr uint32_t kSharedGatherMs = 10;
  static CWorkItemPool& Shared();

 private:
  using Clock = std::chrono::steady_clock;
  struct Item {
    WorkItemProc proc;
    void* owner;
    WorkBatch batch;
    Clock::time_point queued;
    void RunAll();
  };
  void Run();
  // Moves the held items whose time has come to items_ (lock held).
  void ReleaseDue(Clock::time_point now);
  // Gets a thread to wait for the held items when none does (lock held).
  // False when no thread exists and none could start.
  bool CallTimer();

  const unsigned max_;
  const std::chrono::milliseconds gather_;
  mutable std::mutex m_;
  std::condition_variable cv_;       // idle threads: items to take, or the end
  std::condition_variable gatherCv_; // the gathering thread: enough samples, or the end
  std::deque<Item> items_;
  std::multimap<Clock::time_point, Item> held_;  // by the time each may run
  bool timing_ = false;          // a thread waits for the earliest held item
  std::condition_variable timerCv_;  // that thread: an earlier held item, or the end
  size_t samples_ = 0;    // in items_
  bool gathering_ = false;  // a thread waits out the span for items_
  bool called_ = false;     // a thread was woken (or started) to take items_
  std::vector<std::thread> threads_;
  unsigned idle_ = 0;
  bool stopping_ = false;
};

// Processors of this machine (at least 1).
unsigned ProcessorCount();

}  // namespace orva
