#include "core/stream/work_item_pool.h"

namespace orva {

unsigned ProcessorCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

CWorkItemPool::CWorkItemPool(unsigned maxThreads) : max_(maxThreads ? maxThreads : 1) {}

void CWorkItemPool::Item::RunAll() {
  for (auto& [channel, sample] : batch) proc(owner, channel, std::move(sample));
}

CWorkItemPool::~CWorkItemPool() {
  {
    std::lock_guard<std::mutex> g(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  for (auto& t : threads_) t.join();
  // Items queued after the last thread left still run, so owners waiting
  // for their in-flight counts are released.
  while (!items_.empty()) {
    Item it = std::move(items_.front());
    items_.pop_front();
    it.RunAll();
  }
}

CWorkItemPool& CWorkItemPool::Shared() {
  static CWorkItemPool pool(2 * ProcessorCount());
  return pool;
}

unsigned CWorkItemPool::threadCount() const {
  std::lock_guard<std::mutex> g(m_);
  return static_cast<unsigned>(threads_.size());
}

bool CWorkItemPool::Queue(WorkItemProc proc, void* owner, int channel, SamplePtr& sample) {
  WorkBatch batch;
  batch.emplace_back(channel, std::move(sample));
  if (QueueBatch(proc, owner, batch)) return true;
  sample = std::move(batch.front().second);
  return false;
}

bool CWorkItemPool::QueueBatch(WorkItemProc proc, void* owner, WorkBatch& batch) {
  if (batch.empty()) return true;
  {
    std::lock_guard<std::mutex> g(m_);
    if (stopping_ || !proc) return false;
    items_.push_back(Item{proc, owner, std::move(batch)});
    batch.clear();
    if (idle_ < items_.size() && threads_.size() < max_) {
      try {
        threads_.emplace_back(&CWorkItemPool::Run, this);
      } catch (const std::system_error&) {
        if (threads_.empty()) {
          // Nobody could run it: hand it back.
          batch = std::move(items_.back().batch);
          items_.pop_back();
          return false;
        }
      }
    }
  }
  cv_.notify_one();
  return true;
}

void CWorkItemPool::Run() {
  std::unique_lock<std::mutex> l(m_);
  for (;;) {
    ++idle_;
    cv_.wait(l, [this] { return stopping_ || !items_.empty(); });
    --idle_;
    if (items_.empty()) return;  // stopping
    Item it = std::move(items_.front());
    items_.pop_front();
    l.unlock();
    it.RunAll();
    l.lock();
  }
}

}  // namespace orva
