/*
 * Push filters that turn PCM into one-channel audio packets and packets back into PCM. Each
 * Receive builds a new sample owning its buffer, passes it to the sink on the calling thread and
 * releases the input. The encoder carries its codec state across packets; the decoder keeps none,
 * as each packet brings its own. Sinks are raw pointers that the filters do not own.
 */
#include "media/audio/audio_codec_filters.h"

#include <cstring>

#include "core/protocol/packet.h"

namespace orva {

CTavDVRAudioEncoder::CTavDVRAudioEncoder() {
  type = MEDIA_FILTER_TRANSFORM;
  acceptMask = MEDIA_AUDIO_FRAME;
}

CTavDVRAudioEncoder::~CTavDVRAudioEncoder() { sink_ = nullptr; }

bool CTavDVRAudioEncoder::SetSink(IMediaFilter* sink) {
  // Null is accepted and disconnects the sink.
  if (sink && sink->GetType() == MEDIA_FILTER_SOURCE) return false;
  sink_ = sink;
  return true;
}

void CTavDVRAudioEncoder::Reset() {
  std::lock_guard<std::mutex> g(stateLock_);
  state_ = ImaAdpcmState{};
}

bool CTavDVRAudioEncoder::Receive(SamplePtr& sample, int mediaType) {
  if (!sample) return false;
  const uint32_t pcmBytes = sample->length;
  // The block size field is 16 bits wide: larger blocks cannot be carried.
  if (sample->data && pcmBytes >= 2 && AudioPacketLength(pcmBytes) - kMediaHeaderSize <= 0xFFFF) {
    const uint32_t length = AudioPacketLength(pcmBytes);
    auto packet = std::make_unique<MediaSample>();
    packet->data = new uint8_t[length];
    {
      // The packet header records the state its codes start from, so a Reset must not come between
      // the two.
      std::lock_guard<std::mutex> g(stateLock_);
      BuildAudioPacket(sample->data, pcmBytes, sample->time, &state_, packet->data);
    }
    packet->length = length;
    packet->ownsData = 1;
    packet->time = sample->time;
    // Loaded once, so a concurrent SetSink cannot make the pointer null between test and call.
    if (IMediaFilter* sink = sink_.load()) sink->Receive(packet, MEDIA_AUDIO_FRAME);
  }
  sample.reset();
  return true;
}

CTavDVRAudioDecoder::CTavDVRAudioDecoder() {
  type = MEDIA_FILTER_TRANSFORM;
  acceptMask = MEDIA_AUDIO_FRAME;
}

CTavDVRAudioDecoder::~CTavDVRAudioDecoder() { sink_ = nullptr; }

bool CTavDVRAudioDecoder::SetSink(IMediaFilter* sink) {
  if (sink && sink->GetType() == MEDIA_FILTER_SOURCE) return false;
  sink_ = sink;
  return true;
}

bool CTavDVRAudioDecoder::Receive(SamplePtr& sample, int mediaType) {
  if (mediaType != MEDIA_AUDIO_FRAME || !sample) return false;
  IMediaFilter* sink = sink_.load();
  int16_t pcm[kAudioBlockSamples];
  // Before Enable, or with a channel mask of 0, packets are consumed without any output.
  if (enabled_ && sink && sample->data &&
      DecodeAudioChannel(sample->data, sample->length, mask_.load(), pcm)) {
    auto out = std::make_unique<MediaSample>();
    out->data = new uint8_t[kAudioPcmBlockBytes];
    std::memcpy(out->data, pcm, kAudioPcmBlockBytes);
    out->length = kAudioPcmBlockBytes;
    out->ownsData = 1;
    out->time = sample->time;
    sink->Receive(out, MEDIA_AUDIO_FRAME);
  }
  sample.reset();
  return true;
}

}  // namespace orva
