// Push filters between PCM blocks and QAR audio packets.
#pragma once

#include <atomic>
#include <mutex>

#include "core/filters/media_filter.h"
#include "media/audio/ima_adpcm.h"

namespace orva {

// PCM blocks in, one-channel audio packets out; the codec state runs on
// from packet to packet.
class CTavDVRAudioEncoder : public IMediaFilter {
 public:
  CTavDVRAudioEncoder();
  ~CTavDVRAudioEncoder() override;

  // Always takes the sample; the packet goes to the sink or is dropped.
  bool Receive(SamplePtr& sample, int mediaType) override;
  bool SetSink(IMediaFilter* sink) override;
  void Reset();

 private:
  std::atomic<IMediaFilter*> sink_{nullptr};
  std::mutex stateLock_;
  ImaAdpcmState state_;
};

// Audio packets in, the selected channel's 960 bytes of PCM out.
class CTavDVRAudioDecoder : public IMediaFilter {
 public:
  CTavDVRAudioDecoder();
  ~CTavDVRAudioDecoder() override;

  // Refuses media types other than audio; takes every audio packet.
  bool Receive(SamplePtr& sample, int mediaType) override;
  bool SetSink(IMediaFilter* sink) override;
  void SetChannelMask(uint16_t mask) { mask_ = mask; }
  uint16_t ChannelMask() const { return mask_; }
  void Enable() { enabled_ = true; }

 private:
  std::atomic<IMediaFilter*> sink_{nullptr};
  std::atomic<bool> enabled_{false};
  std::atomic<uint16_t> mask_{0};
};

}  // namespace orva
