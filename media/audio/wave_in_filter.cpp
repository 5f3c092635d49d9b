/*
 * Turns the buffers of a capture device into timestamped audio samples and pushes them to one sink
 * on the device's own thread. The mutex covers opening and closing, while the sink and the closed
 * flag are atomics, so delivery takes no lock. Closing is final: later Open calls fail with
 * AUDIO_NOT_OPEN.
 */
#include "media/audio/wave_in_filter.h"

#include "platform/sync.h"
#include "platform/trace.h"

namespace orva {

CWaveInFilter::CWaveInFilter(IAudioBackend* backend) : backend_(backend ? backend : DefaultAudioBackend()) {
  type = MEDIA_FILTER_SOURCE;
  acceptMask = MEDIA_AUDIO_FRAME;
}

CWaveInFilter::~CWaveInFilter() {
  sink_ = nullptr;
  Close();
}

bool CWaveInFilter::SetSink(IMediaFilter* sink) {
  if (sink && sink->GetType() == MEDIA_FILTER_SOURCE) return false;
  sink_ = sink;
  return true;
}

bool CWaveInFilter::IsOpen() const {
  std::lock_guard<std::mutex> g(lock_);
  return device_ != nullptr;
}

bool CWaveInFilter::Open(uint16_t channels, uint32_t samplesPerSec, uint16_t bitsPerSample, uint32_t bufferBytes) {
  std::lock_guard<std::mutex> g(lock_);
  if (closed_) {
    lastResult_ = AUDIO_NOT_OPEN;
    return false;
  }
  if (device_) return true;
  format_.channels = channels;
  format_.samplesPerSec = samplesPerSec;
  format_.bitsPerSample = bitsPerSample;
  auto device = backend_->CreateInput();
  // Buffers may arrive before Open returns, so the sink should be set beforehand; without one they
  // are dropped.
  const int rc = device ? device->Open(format_, bufferBytes, [this](const uint8_t* d, uint32_t n) { OnBuffer(d, n); })
                        : AUDIO_NO_DEVICE;
  lastResult_ = rc;
  if (rc != AUDIO_OK) {
    ORVA_TRACE("CWaveInFilter: open failed: %s", AudioResultText(rc));
    return false;
  }
  device_ = std::move(device);
  return true;
}

void CWaveInFilter::Close() {
  std::unique_ptr<IAudioInput> device;
  {
    std::lock_guard<std::mutex> g(lock_);
    if (closed_) return;
    closed_ = true;  // late buffers are ignored from here on
    device = std::move(device_);
  }
  // Called outside the lock, so IsOpen does not block while the capture thread is being joined.
  if (device) device->Close();  // joins the capture
}

void CWaveInFilter::OnBuffer(const uint8_t* data, uint32_t bytes) {
  if (closed_) return;
  // Loaded once, so the null check and the call use the same pointer even if SetSink runs
  // meanwhile.
  IMediaFilter* sink = sink_.load();
  if (!sink) return;
  SamplePtr s = MakeSample(data, bytes, GetTickCount32());
  sink->Receive(s, MEDIA_AUDIO_FRAME);
}

}  // namespace orva
