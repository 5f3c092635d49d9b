#pragma once

// The playback commands a source filter has been given and not yet run, in
// the order they came, guarded for the caller's and the worker's threads.

#include <deque>
#include <mutex>
#include <utility>

#include "core/filters/media_filter.h"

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

  void Clear() {
    std::lock_guard<std::mutex> g(lock_);
    commands_.clear();
  }

 private:
  std::mutex lock_;
  std::deque<CommandPtr> commands_;
};

}  // namespace orva
