#include "core/stream/stream_clock.h"

#include <chrono>
#include <thread>

#include "platform/sync.h"

namespace orva {

namespace {
class SystemClock final : public IStreamClock {
 public:
  uint32_t Now() override { return GetTickCount32(); }
  void Sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};
}  // namespace

IStreamClock& SystemStreamClock() {
  static SystemClock clock;
  return clock;
}

}  // namespace orva
