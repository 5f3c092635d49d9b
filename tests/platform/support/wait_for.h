// Polls a condition until it holds or a time limit passes.
#pragma once

#include <chrono>
#include <thread>

namespace orva::testing {

// Sanitizer builds run several times slower: the real-time limits of tests
// grow by this factor there.
#if defined(__SANITIZE_THREAD__)
inline constexpr int kSanitizerSlowdown = 4;
#elif defined(__SANITIZE_ADDRESS__)
inline constexpr int kSanitizerSlowdown = 2;
#else
inline constexpr int kSanitizerSlowdown = 1;
#endif

// AddressSanitizer's quarantine (256 MB) and its shadow memory raise a
// process's peak by a few hundred MB whatever the program holds: memory
// bounds grow by this much there. ThreadSanitizer's shadow is two to three
// times the memory a program touches: a GUI program of 250 MB peaks near
// 900 MB there.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr long kSanitizerExtraMb = 512;
#elif defined(__SANITIZE_THREAD__)
inline constexpr long kSanitizerExtraMb = 768;
#else
inline constexpr long kSanitizerExtraMb = 0;
#endif

// A machine busy with other work (a load of several times its cores) runs the
// programs under test several times slower again. A wait on what a test
// observes ends as soon as it shows, so its limit only bounds a run gone
// wrong: the limit written in a test is what a quiet machine needs, and every
// wait helper stretches it by this one scale.
inline constexpr int kBusyMachineSlack = 4;
inline constexpr int kWaitScale = kBusyMachineSlack * kSanitizerSlowdown;

// True as soon as cond() holds; false when limit (stretched by kWaitScale) passes first.
template <typename Cond>
bool WaitFor(Cond&& cond, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  const auto end = std::chrono::steady_clock::now() + limit * kWaitScale;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace orva::testing
