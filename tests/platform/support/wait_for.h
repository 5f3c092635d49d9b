// Polls a condition until it holds or a time limit passes.
#pragma once

#include <chrono>
#include <thread>

namespace orva::testing {

// True as soon as cond() holds; false when limit passes first.
template <typename Cond>
bool WaitFor(Cond&& cond, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace orva::testing
