#include "core/stream/work_item_pool.h"

namespace orva {

unsigned ProcessorCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

CWorkItemPool::CWorkItemPool(unsigned maxThreads, uint32_t gatherMs)
    : max_(maxThreads ? maxThreads : 1), gather_(gatherMs) {}

void CWorkItemPool::Item::RunAll() {
  for (auto& [channel, sample] : batch) proc(owner, channel, std::move(sample));
}

CWorkItemPool::~CWorkItemPool() {
  {
    std::lock_guard<std::mutex> g(m_);
    stopping_ = true;
  }
  cv_.notify_all();
  gatherCv_.notify_all();
  timerCv_.notify_all();
  for (auto& t : threads_) t.join();
  // Items queued after the last thread left, and those still held, run now,
  // so owners waiting for their in-flight counts are released.
  ReleaseDue(Clock::time_point::max());
  while (!items_.empty()) {
    Item it = std::move(items_.front());
    items_.pop_front();
    it.RunAll();
  }
}

void CWorkItemPool::ReleaseDue(Clock::time_point now) {
  while (!held_.empty() && held_.begin()->first <= now) {
    samples_ += held_.begin()->second.batch.size();
    items_.push_back(std::move(held_.begin()->second));
    held_.erase(held_.begin());
  }
  if (gathering_ && samples_ >= kGatherSamples) gatherCv_.notify_one();
}

void CWorkItemPool::Hurry(void* owner) {
  {
    std::lock_guard<std::mutex> g(m_);
    bool moved = false;
    for (auto it = held_.begin(); it != held_.end();) {
      if (it->second.owner != owner) {
        ++it;
        continue;
      }
      it->second.queued = Clock::now() - gather_;  // gathered no longer
      samples_ += it->second.batch.size();
      items_.push_back(std::move(it->second));
      it = held_.erase(it);
      moved = true;
    }
    if (!moved) return;
    if (idle_ == 0 && !timing_ && threads_.size() < max_) {
      try {
        threads_.emplace_back(&CWorkItemPool::Run, this);
      } catch (const std::system_error&) {
      }
    }
  }
  cv_.notify_all();
  timerCv_.notify_all();
}

bool CWorkItemPool::CallTimer() {
  if (held_.empty() || timing_ || stopping_) return true;
  if (idle_ > 0) {
    cv_.notify_one();
    return true;
  }
  if (threads_.size() < max_) {
    try {
      threads_.emplace_back(&CWorkItemPool::Run, this);
    } catch (const std::system_error&) {
    }
  }
  return !threads_.empty();
}

bool CWorkItemPool::QueueBatchAt(WorkItemProc proc, void* owner, WorkBatch& batch, Clock::time_point at) {
  if (batch.empty()) return true;
  std::lock_guard<std::mutex> g(m_);
  if (stopping_ || !proc) return false;
  const bool earliest = held_.empty() || at < held_.begin()->first;
  auto it = held_.emplace(at, Item{proc, owner, std::move(batch), at});
  batch.clear();
  if (timing_) {
    if (earliest) timerCv_.notify_one();
    return true;
  }
  if (CallTimer()) return true;
  batch = std::move(it->second.batch);  // nobody could run it: hand it back
  held_.erase(it);
  return false;
}

CWorkItemPool& CWorkItemPool::Shared() {
  static CWorkItemPool pool(2 * ProcessorCount(), kSharedGatherMs);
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
  const bool gathers = gather_.count() > 0;
  {
    std::lock_guard<std::mutex> g(m_);
    if (stopping_ || !proc) return false;
    const size_t count = batch.size();
    items_.push_back(Item{proc, owner, std::move(batch), Clock::now()});
    batch.clear();
    samples_ += count;
    if (gathers && gathering_) {
      // The gathering thread takes this item with the others: woken only
      // once its batch is full.
      if (samples_ >= kGatherSamples) gatherCv_.notify_one();
      return true;
    }
    if (gathers && called_) return true;  // a thread on its way gathers this one too
    if (idle_ < (gathers ? 1 : items_.size()) && threads_.size() < max_) {
      try {
        threads_.emplace_back(&CWorkItemPool::Run, this);
      } catch (const std::system_error&) {
        if (threads_.empty()) {
          // Nobody could run it: hand it back.
          batch = std::move(items_.back().batch);
          items_.pop_back();
          samples_ -= count;
          return false;
        }
      }
    }
    called_ = true;
  }
  cv_.notify_one();
  return true;
}

void CWorkItemPool::Run() {
  const bool gathers = gather_.count() > 0;
  std::unique_lock<std::mutex> l(m_);
  std::vector<Item> taken;
  for (;;) {
    ++idle_;
    // While another thread gathers, the items are its to take. One idle
    // thread waits for the held items: until the earliest one's span has
    // passed, so those falling due within it go out together.
    for (;;) {
      if (stopping_ || (!items_.empty() && !gathering_)) break;
      if (!held_.empty() && !timing_) {
        --idle_;
        timing_ = true;
        timerCv_.wait_until(l, held_.begin()->first + gather_);
        timing_ = false;
        ++idle_;
        ReleaseDue(Clock::now());
        continue;
      }
      cv_.wait(l);
    }
    --idle_;
    CallTimer();  // the held items need another thread to wait for them
    called_ = false;
    if (items_.empty()) return;  // stopping
    if (gathers && !stopping_ && samples_ < kGatherSamples) {
      gathering_ = true;
      gatherCv_.wait_until(l, items_.front().queued + gather_,
                           [this] { return stopping_ || samples_ >= kGatherSamples; });
      gathering_ = false;
    }
    // Whole items, up to the batch's samples (one item at least); without
    // gathering one item.
    size_t samples = 0;
    while (!items_.empty() && (taken.empty() || (gathers && samples + items_.front().batch.size() <= kGatherSamples))) {
      samples += items_.front().batch.size();
      taken.push_back(std::move(items_.front()));
      items_.pop_front();
    }
    samples_ -= samples;
    // What is left is gathered by another thread.
    if (gathers && !items_.empty()) {
      called_ = true;
      cv_.notify_one();
    }
    l.unlock();
    for (Item& it : taken) it.RunAll();
    taken.clear();
    l.lock();
  }
}

}  // namespace orva
