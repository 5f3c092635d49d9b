// The main window's lock: recursive, and it knows whether the calling thread
// holds it. The main window and its features share it.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace orva {

class MainLock {
 public:
  void lock();
  bool try_lock();
  // Gives up when the lock stays busy for that long.
  bool try_lock_for(std::chrono::milliseconds limit);
  void unlock();
  bool HeldByMe() const;

 private:
  std::recursive_mutex m_;
  std::atomic<std::thread::id> owner_{};
  int depth_ = 0;
};

}  // namespace orva
