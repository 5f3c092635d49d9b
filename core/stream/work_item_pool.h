// A bounded pool of threads that runs delivery work items (the streamer's
// stand-in for QueueUserWorkItem). Threads start on demand up to the limit.
#pragma once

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
  explicit CWorkItemPool(unsigned maxThreads);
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

  // The process-wide pool: twice the processor count threads.
  static CWorkItemPool& Shared();

 private:
  struct Item {
    WorkItemProc proc;
    void* owner;
    WorkBatch batch;
    void RunAll();
  };
  void Run();

  const unsigned max_;
  mutable std::mutex m_;
  std::condition_variable cv_;
  std::deque<Item> items_;
  std::vector<std::thread> threads_;
  unsigned idle_ = 0;
  bool stopping_ = false;
};

// Processors of this machine (at least 1).
unsigned ProcessorCount();

}  // namespace orva
