// The millisecond tick that paces a streamer; tests substitute their own.
#pragma once

#include <cstdint>

namespace orva {

class IStreamClock {
 public:
  virtual ~IStreamClock() = default;
  // 32-bit millisecond tick that wraps like GetTickCount.
  virtual uint32_t Now() = 0;
  // Pauses the calling thread (a fake clock may just advance).
  virtual void Sleep(uint32_t ms) = 0;
};

// The steady system tick.
IStreamClock& SystemStreamClock();

}  // namespace orva
