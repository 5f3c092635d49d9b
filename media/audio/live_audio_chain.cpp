/*
 * Feeds the audio of one live channel through an ADPCM decoder into a playback filter, both built
 * by the first Start and kept until destruction. Control calls and received audio samples run
 * under one mutex, so a channel switch cannot fall in the middle of decoding. Audio that arrives
 * before Start is dropped, yet still reported as taken.
 */
#include "media/audio/live_audio_chain.h"

namespace orva {

LiveAudioChain::LiveAudioChain(IAudioBackend* backend) : backend_(backend) {}

LiveAudioChain::~LiveAudioChain() {
  std::lock_guard<std::mutex> g(lock_);
  if (decoder_) decoder_->SetSink(nullptr);
  playback_.reset();  // closes the device and stops its thread
  decoder_.reset();
}

int LiveAudioChain::Start(uint16_t channelMask, uint32_t samplesPerSec, uint16_t bitsPerSample) {
  std::lock_guard<std::mutex> g(lock_);
  if (!playback_) playback_ = std::make_unique<CWaveOutFilter>(backend_);
  const bool opened = playback_->Open(1, samplesPerSec, bitsPerSample);
  if (!decoder_) decoder_ = std::make_unique<CTavDVRAudioDecoder>();
  decoder_->SetChannelMask(channelMask);
  decoder_->Enable();
  decoder_->SetSink(playback_.get());
  return opened ? 1 : 0;
}

void LiveAudioChain::SwitchChannel(uint16_t channelMask) {
  std::lock_guard<std::mutex> g(lock_);
  if (!decoder_) return;
  // PCM already decoded from the previous channel would otherwise still be played after the
  // switch.
  if (playback_) playback_->ClearQueue();
  decoder_->SetChannelMask(channelMask);
}

void LiveAudioChain::Stop() {
  std::lock_guard<std::mutex> g(lock_);
  if (playback_) playback_->ClearQueue();
}

bool LiveAudioChain::Receive(int channel, SamplePtr& sample, int mediaType) {
  if (mediaType != MEDIA_AUDIO_FRAME) return false;
  std::lock_guard<std::mutex> g(lock_);
  if (!decoder_ || !decoder_->Receive(sample, MEDIA_AUDIO_FRAME)) sample.reset();
  return true;
}

}  // namespace orva
