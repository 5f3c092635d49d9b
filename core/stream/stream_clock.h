// The millisecond tick that paces a streamer; tests substitute their own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace orva {

class IStreamClock {
 public:
  virtual ~IStreamClock() = default;
  // 32-bit millisecond tick that wraps like GetTickCount.
  virtual uint32_t Now() = 0;
  // Pauses the calling thread (a fake clock may just advance).
  virtual void Sleep(uint32_t ms) = 0;
  // Waits on cv (lock held) until woken() holds or the tick is reached, for at
  // most limitMs of real time. A fake clock may decide otherwise, so tests stay
  // deterministic. By default: the tick's distance from Now() in milliseconds.
  virtual void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t tick,
                         uint32_t limitMs, const std::function<bool()>& woken);
};

// The steady system tick.
IStreamClock& SystemStreamClock();

}  // namespace orva
