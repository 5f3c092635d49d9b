// Microphone capture: pushes each captured PCM buffer to its sink.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "core/filters/media_filter.h"
#include "media/audio/audio_device.h"

namespace orva {

class CWaveInFilter : public IMediaFilter {
 public:
  explicit CWaveInFilter(IAudioBackend* backend = nullptr);
  ~CWaveInFilter() override;

  bool SetSink(IMediaFilter* sink) override;
  // Opening an open filter does nothing; a closed filter is not opened again.
  bool Open(uint16_t channels, uint32_t samplesPerSec, uint16_t bitsPerSample, uint32_t bufferBytes);
  // Stops the capture; when it returns no buffer is delivered any more.
  void Close();

  bool IsOpen() const;
  int LastResult() const { return lastResult_; }

 private:
  void OnBuffer(const uint8_t* data, uint32_t bytes);

  IAudioBackend* backend_;
  std::atomic<IMediaFilter*> sink_{nullptr};
  mutable std::mutex lock_;  // open and close
  std::unique_ptr<IAudioInput> device_;
  AudioFormat format_;
  std::atomic<int> lastResult_{AUDIO_OK};
  std::atomic<bool> closed_{false};
};

}  // namespace orva
