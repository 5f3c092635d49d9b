// Events, critical sections and tick counts over the C++ standard library.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace orva {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;
constexpr uint32_t kWaitObject0 = 0;
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

// Milliseconds from a steady clock, wrapping like the 32-bit system tick.
inline uint32_t GetTickCount32() {
  using namespace std::chrono;
  return static_cast<uint32_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}
inline uint64_t GetTickCount64() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A manual- or auto-reset event.
class Event {
 public:
  explicit Event(bool manualReset = true, bool initialState = false)
      : manual_(manualReset), signalled_(initialState) {}
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;

  void Set() {
    {
      std::lock_guard<std::mutex> g(m_);
      signalled_ = true;
    }
    if (manual_) cv_.notify_all(); else cv_.notify_one();
  }
  void Reset() {
    std::lock_guard<std::mutex> g(m_);
    signalled_ = false;
  }
  bool IsSet() const {
    std::lock_guard<std::mutex> g(m_);
    return signalled_;
  }
  // Returns kWaitObject0 when signalled, kWaitTimeout otherwise.
  uint32_t Wait(uint32_t ms = kInfinite) {
    std::unique_lock<std::mutex> l(m_);
    auto ready = [this] { return signalled_; };
    if (ms == kInfinite) {
      cv_.wait(l, ready);
    } else if (!cv_.wait_for(l, std::chrono::milliseconds(ms), ready)) {
      return kWaitTimeout;
    }
    if (!manual_) signalled_ = false;
    return kWaitObject0;
  }

 private:
  const bool manual_;
  bool signalled_;
  mutable std::mutex m_;
  std::condition_variable cv_;
};

// A recursive lock with try-enter, as a Windows critical section.
class CriticalSection {
 public:
  void Enter() { m_.lock(); }
  bool TryEnter() { return m_.try_lock(); }
  void Leave() { m_.unlock(); }
  // BasicLockable, so std::lock_guard and std::unique_lock work.
  void lock() { m_.lock(); }
  bool try_lock() { return m_.try_lock(); }
  void unlock() { m_.unlock(); }

 private:
  std::recursive_mutex m_;
};

using AutoLock = std::lock_guard<CriticalSection>;

}  // namespace orva
