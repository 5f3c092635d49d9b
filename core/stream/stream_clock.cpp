/*
 * Supplies the default tick-bounded wait, and one process-wide clock built on the system tick and
 * a real thread sleep.
 */
#include "core/stream/stream_clock.h"

#include <chrono>
#include <thread>

#include "platform/sync.h"

namespace orva {

void IStreamClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t tick,
                             uint32_t limitMs, const std::function<bool()>& woken) {
  // The signed difference survives the wrap: tick 5 with Now() at 0xFFFFFFFB gives 10. A tick 2^31
  // or more ahead counts as already reached.
  const int32_t ahead = static_cast<int32_t>(tick - Now());
  if (ahead <= 0 || woken()) return;
  const uint32_t ms = static_cast<uint32_t>(ahead) < limitMs ? static_cast<uint32_t>(ahead) : limitMs;
  cv.wait_for(lock, std::chrono::milliseconds(ms), woken);
}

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
