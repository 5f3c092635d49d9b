// The operator's microphone to one DVR: capture, ADPCM encoding, and a split
// filter that hands every packet to the device session.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/filters/media_filter.h"
#include "media/audio/audio_codec_filters.h"
#include "media/audio/audio_device.h"
#include "media/audio/wave_in_filter.h"

namespace orva {

// What the talk chain needs of a device session.
class ITalkSession {
 public:
  virtual ~ITalkSession() = default;
  virtual void SendCommand(uint16_t code, uint8_t subCode, uint8_t result, int32_t param,
                           const void* payload, uint32_t payloadLength) = 0;
  // Queues a copy of a ready-made packet on the command link.
  virtual void SendPacket(const uint8_t* data, uint32_t length) = 0;
};

using EncodedAudioFn = void (*)(void* context, const uint8_t* data, uint32_t length);

// Hands every audio packet to its callback, then frees it.
class CTavDVRAudioEncDataSplit : public IMediaFilter {
 public:
  CTavDVRAudioEncDataSplit();
  ~CTavDVRAudioEncDataSplit() override;
  bool Receive(SamplePtr& sample, int mediaType) override;
  // When it returns, a callback cleared here is no longer running.
  void SetCallback(EncodedAudioFn fn, void* context);

 private:
  std::mutex lock_;
  EncodedAudioFn fn_ = nullptr;
  void* context_ = nullptr;
};

class TalkAudioChain {
 public:
  static constexpr uint8_t kTalkStart = 153;
  static constexpr uint8_t kTalkStop = 51;

  explicit TalkAudioChain(ITalkSession* session, IAudioBackend* backend = nullptr);
  ~TalkAudioChain();
  TalkAudioChain(const TalkAudioChain&) = delete;
  TalkAudioChain& operator=(const TalkAudioChain&) = delete;

  // Builds (on) or tears down (off) the filters and sends the talk command.
  void Enable(bool on);
  // Opens the microphone while the chain is on; a second call does nothing.
  bool OpenCapture();
  static void OnEncodedAudio(void* context, const uint8_t* data, uint32_t length);

  bool IsOn() const { return on_ != 0; }
  CWaveInFilter* Capture() const { return capture_.get(); }

 private:
  void TearDown();

  std::atomic<ITalkSession*> session_;
  IAudioBackend* backend_;
  std::unique_ptr<CTavDVRAudioEncDataSplit> split_;
  std::unique_ptr<CTavDVRAudioEncoder> encoder_;
  std::unique_ptr<CWaveInFilter> capture_;
  int32_t on_ = 0;
};

}  // namespace orva
