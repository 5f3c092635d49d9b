// A bounded pool of threads that runs delivery work items (the streamer's
// stand-in for QueueUserWorkItem). Threads start on demand up to the limit.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

  const unsigned max_;
  const std::chrono::milliseconds gather_;
  mutable std::mutex m_;
  std::condition_variable cv_;       // idle threads: items to take, or the end
  std::condition_variable gatherCv_; // the gathering thread: enough samples, or the end
  std::deque<Item> items_;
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
