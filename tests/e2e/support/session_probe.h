// Records what a device session reports, for end-to-end tests.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/device/dvr_session.h"

namespace orva::e2e {

struct SeenEvent {
  int kind = 0;
  intptr_t number = 0;  // the data argument as a number
  std::vector<uint8_t> data;  // bytes behind data for kinds that carry a payload
  int32_t length = 0;
  int32_t value = 0;
};

struct SeenData {
  int kind = 0;
  std::vector<uint8_t> file;
  bool hadBuffer = false;
  uintptr_t number = 0;
  uint32_t length = 0;
};

class SessionProbe {
 public:
  // Sets the event and data callbacks of session.
  void Attach(CTavDVRHi35xx& session);

  std::vector<SeenEvent> Events(int kind) const;
  std::vector<SeenData> Data() const;
  // Waits until pred holds over the events seen so far.
  bool WaitEvents(const std::function<bool(const std::vector<SeenEvent>&)>& pred,
                  std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  bool WaitCount(int kind, size_t count,
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) const;
  bool WaitData(size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

 private:
  static void OnEvent(int id, void* ctx, int kind, const void* data, int32_t length, int32_t value);
  static void OnData(int id, void* ctx, int kind, NetBuffer& buffer, uintptr_t number,
                     uint32_t length);

  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  std::vector<SeenEvent> events_;
  std::vector<SeenData> data_;
};

}  // namespace orva::e2e
