#pragma once

// The playback commands a source filter has been given and not yet run, in
// the order they came, guarded for the caller's and the worker's threads.

#include <chrono>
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
  // hands each command to run as it comes, looking every millisecond, until
  // *stop.
  template <class Run>
  void Serve(const StopFlag* stop, Run run) {
    for (int i = 0; i < 50 && !*stop; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    while (!*stop) {
      CommandPtr c = Pop();
      if (c) run(std::move(c));
      else std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  void Clear() {
    std::lock_guard<std::mutex> g(lock_);
    commands_.clear();
  }

 private:
  std::mutex lock_;
  std::deque<CommandPtr> commands_;
};

}  // namespace orva
