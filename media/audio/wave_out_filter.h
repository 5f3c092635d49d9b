// Playback: queues PCM samples and plays them through two alternating buffers
// on a thread of its own.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "core/filters/media_filter.h"
#include "core/util/worker_thread.h"
#include "media/audio/audio_device.h"
#include "platform/sync.h"

namespace orva {

class CWaveOutFilter : public IMediaFilter {
 public:
  explicit CWaveOutFilter(IAudioBackend* backend = nullptr);
  ~CWaveOutFilter() override;

  // Queues audio PCM while a device is open; refuses it otherwise. The queue
  // holds about one second: older samples are dropped to make room.
  bool Receive(SamplePtr& sample, int mediaType) override;

  // Opening an open filter does nothing.
  bool Open(uint16_t channels, uint32_t samplesPerSec, uint16_t bitsPerSample);
  bool Open() { return Open(1, 8000, 16); }
  void Close();
  void ClearQueue();

  bool IsOpen() const { return open_; }
  int LastResult() const { return lastResult_; }
  uint32_t BufferBytes() const { return capacity_; }
  size_t QueuedBytes() const;
  size_t QueuedSamples() const;
  uint32_t QueueLimitBytes() const { return queueLimit_; }

 private:
  // Fills buffer i whole from the queue; returns early only when stopping.
  void FillBuffer(int i, StopFlag* stop);
  static uint32_t PlaybackThread(void* owner, StopFlag* stop);
  void WriteBuffer(int i);

  IAudioBackend* backend_;
  std::unique_ptr<IAudioOutput> device_;
  AudioFormat format_;
  std::vector<uint8_t> buffers_[2];
  uint32_t fill_[2] = {0, 0};
  uint32_t capacity_ = 0;
  std::atomic<int> lastResult_{AUDIO_OK};
  std::atomic<bool> open_{false};
  CWorkerThread worker_;
  // Owned by the playback thread.
  SamplePtr current_;
  uint32_t readPos_ = 0;
  // Guarded by lock_.
  mutable CriticalSection lock_;
  std::deque<SamplePtr> queue_;
  size_t queuedBytes_ = 0;
  uint32_t queueLimit_ = 0;
  Event dataReady_{false, false};
};

}  // namespace orva
