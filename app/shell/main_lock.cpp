/*
 * Wraps a recursive mutex, noting owner and depth only while it is held, so a thread can ask
 * whether it is the holder.
 */
#include "app/shell/main_lock.h"

namespace orva {

void MainLock::lock() {
  m_.lock();
  owner_ = std::this_thread::get_id();
  ++depth_;
}

bool MainLock::try_lock() {
  if (!m_.try_lock()) return false;
  owner_ = std::this_thread::get_id();
  ++depth_;
  return true;
}

bool MainLock::try_lock_for(std::chrono::milliseconds limit) {
  // Polled, so that every taking of the lock is a plain try.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!try_lock()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void MainLock::unlock() {
  // Cleared before the release; afterwards it could wipe the next holder's id.
  if (--depth_ == 0) owner_ = std::thread::id();
  m_.unlock();
}

// Needs no lock: only the calling thread ever stores its own id here.
bool MainLock::HeldByMe() const { return owner_ == std::this_thread::get_id(); }

}  // namespace orva
