// Takes a device session's data-link packets, keeps the video of the
// requested time range and hands its H.264 payloads, in order, to the
// stream decoder pin on a delivery thread of its own.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "core/filters/media_filter.h"
#include "core/util/worker_thread.h"
#include "media/pins/media_pins.h"

namespace orva {

// The payload of one video packet.
struct FrameEntry {
  std::unique_ptr<uint8_t[]> data;
  uint32_t length = 0;
  uint32_t frameTime = 0;
};

// fn(context): the requested range has been sent.
using RangeEndFunction = void (*)(void* context);

class CTavDVRDataReceiveFilter : public IMediaFilter, public IMediaOutputPin {
 public:
  static constexpr int kRingSize = 6;
  static constexpr uint16_t kResetAnswerCode = 0xA7A7;

  CTavDVRDataReceiveFilter();
  ~CTavDVRDataReceiveFilter() override;

  // Producer side, on the session's link thread. Waits while the ring is
  // full and frames are being taken; stopping, clearing running or a
  // missing decoder pin end the wait and the packet is dropped.
  bool Receive(SamplePtr& sample, int mediaType) override;
  bool ConnectSource(IMediaFilter* source) override { return ConnectToSource(source); }
  bool Connect(IMediaInputPin* input) override;

  virtual void SetCallback(RangeEndFunction function, void* context);
  // Frees every queued entry; an entry being decoded stays with the delivery thread.
  void FlushRing();

  void SetRange(int start, int end);
  void SetRunning(bool running);
  bool IsRunning() const;
  int GetLastTime() const;
  // Forgets the last frame's time (0: no frame yet).
  void ClearLastTime();
  int QueuedCount() const;

 private:
  static uint32_t DeliveryThread(void* context, StopFlag* stop);
  void DeliveryLoop(StopFlag* stop);
  // Waits for room in the ring; false when the wait ended for another reason.
  bool WaitForRoom(std::unique_lock<std::mutex>& l);

  mutable std::mutex lock_;
  std::condition_variable roomCv_;  // an entry was taken, or running/stop changed
  std::condition_variable dataCv_;  // an entry was queued, or running/stop/input changed
  RangeEndFunction endCallback_ = nullptr;
  void* endContext_ = nullptr;
  std::deque<std::unique_ptr<FrameEntry>> ring_;
  int lastTime_ = 0;
  int rangeStart_ = 0;
  int rangeEnd_ = 0;
  bool running_ = true;
  bool stopping_ = false;
  CWorkerThread worker_;
};

}  // namespace orva
