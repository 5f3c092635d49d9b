#pragma once

// The playback commands a source filter has been given and not yet run, in
// the order they came, guarded for the caller's and the worker's threads.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

#include "core/filters/media_filter.h"
#include "core/util/worker_thread.h"

namespace orva {

class CommandQueue {
 public:
  // Takes cmd (false when it is empty); an end-of-stream command first drops
  // the commands still waiting.
  bool Push(CommandPtr& cmd) {
    if (!cmd) return false;
    std::lock_guard<std::mutex> g(lock_);
    if (cmd->command == PBCMD_END_STREAM) commands_.clear();
    commands_.push_back(std::move(cmd));
    arrived_.notify_all();
    return true;
  }

  // The oldest command, or nullptr when none waits.
  CommandPtr Pop() {
    std::lock_guard<std::mutex> g(lock_);
    if (commands_.empty()) return nullptr;
    CommandPtr c = std::move(commands_.front());
    commands_.pop_front();
    return c;
  }

  // A worker thread's loop: waits half a second (less when stopped), then
  // hands each command to run as it comes, sleeping while none waits (it
  // looks at *stop on Wake and at the stop-check interval), until *stop.
  template <class Run>
  void Serve(const StopFlag* stop, Run run) {
    for (int i = 0; i < 50 && !*stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (!*stop) {
      CommandPtr c = Pop();
      if (c) run(std::move(c));
      else WaitForCommand(stopCheckMs_, stop);
    }
  }

  // Sleeps up to ms, or until a command is pushed or *stop is set (looked at
  // on Wake and at the stop-check interval). True when a command came.
  bool WaitForCommand(uint32_t ms, const StopFlag* stop = nullptr) {
    std::unique_lock<std::mutex> l(lock_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (!commands_.empty()) return true;
      if (stop && *stop) return false;
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return false;
      arrived_.wait_until(l, std::min(until, now + std::chrono::milliseconds(stopCheckMs_)));
    }
  }

  // Sleeps up to ms, or until an end-of-stream command is next or *stop is
  // set. True for those two.
  bool WaitForEndStream(uint32_t ms, const StopFlag* stop = nullptr) {
    std::unique_lock<std::mutex> l(lock_);
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      if (!commands_.empty() && commands_.front()->command == PBCMD_END_STREAM) return true;
      if (stop && *stop) return true;
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return false;
      arrived_.wait_until(l, std::min(until, now + std::chrono::milliseconds(stopCheckMs_)));
    }
  }

  // How often a wait looks at its stop flag by itself, 100 ms at first: an
  // owner that wakes the queue when it stops may wait longer.
  void SetStopCheck(uint32_t ms) { stopCheckMs_ = ms; }
  // Wakes the waits, so that they look at their stop flag.
  void Wake() {
    std::lock_guard<std::mutex> g(lock_);
    arrived_.notify_all();
  }

  void Clear() {
    std::lock_guard<std::mutex> g(lock_);
    commands_.clear();
  }

 private:
  std::mutex lock_;
  std::condition_variable arrived_;
  std::atomic<uint32_t> stopCheckMs_{100};
  std::deque<CommandPtr> commands_;
};

}  // namespace orva
