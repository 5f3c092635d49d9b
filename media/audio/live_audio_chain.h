// Plays the audio of one live channel: ADPCM decoder into the playback filter.
#pragma once

#include <memory>
#include <mutex>

#include "media/audio/audio_codec_filters.h"
#include "media/audio/audio_device.h"
#include "media/audio/wave_out_filter.h"

namespace orva {

class LiveAudioChain {
 public:
  explicit LiveAudioChain(IAudioBackend* backend = nullptr);
  ~LiveAudioChain();
  LiveAudioChain(const LiveAudioChain&) = delete;
  LiveAudioChain& operator=(const LiveAudioChain&) = delete;

  // 1 when the playback device is open, 0 when it could not be opened (the
  // chain then stays silent and drops what it receives).
  int Start(uint16_t channelMask, uint32_t samplesPerSec, uint16_t bitsPerSample);
  void SwitchChannel(uint16_t channelMask);
  // Drops what waits to be played; the device stays open.
  void Stop();
  // Takes every audio sample (false and untouched for other media types).
  bool Receive(int channel, SamplePtr& sample, int mediaType);

  CWaveOutFilter* Playback() const { return playback_.get(); }
  CTavDVRAudioDecoder* Decoder() const { return decoder_.get(); }

 private:
  IAudioBackend* backend_;
  std::mutex lock_;
  std::unique_ptr<CWaveOutFilter> playback_;
  std::unique_ptr<CTavDVRAudioDecoder> decoder_;
};

}  // namespace orva
