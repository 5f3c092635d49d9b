/*
 * Routes each delivered sample by owner slot and media type. Deliver notes the header times of
 * video, finds the tile through the key table and passes the sample on to the grid; audio of the
 * listening slot goes to a chain built on first need. A tile takes video only after SetTileKey has
 * given it the channel's key. Keys, times and picture ticks are atomics used without a lock, while
 * audioLock_ guards the pointer to the audio chain.
 */
#include "media/wall/live_wall_sink.h"

#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"
#include "media/audio/live_audio_chain.h"
#include "platform/sync.h"

namespace orva {

CLiveWallSink::CLiveWallSink(CChannelManager* grid, IAudioBackend* backend)
    : grid_(grid), backend_(backend) {}

// Defined here because the header only forward-declares LiveAudioChain, and unique_ptr needs the
// complete type to delete it.
CLiveWallSink::~CLiveWallSink() = default;

void CLiveWallSink::SetTileKey(int tile, uint32_t key) {
  if (tile >= 0 && tile < kWallTiles) keys_[tile] = key;
}

uint32_t CLiveWallSink::GetTileKey(int tile) const {
  return tile >= 0 && tile < kWallTiles ? keys_[tile].load() : 0;
}

int CLiveWallSink::TileOfKey(uint32_t key) const {
  // 0 marks a free tile, so searching for it would return the first unused one.
  if (key == 0) return -1;
  for (int i = 0; i < kWallTiles; ++i)
    if (keys_[i] == key) return i;
  return -1;
}

uint64_t CLiveWallSink::TilesOfOwner(int ownerIndex) const {
  // MakeKey keeps ownerIndex + 1 in the upper 16 bits: slot 2, channel 5 is 0x00030005, and the
  // shift gives 3.
  uint64_t mask = 0;
  for (int i = 0; i < kWallTiles; ++i)
    if ((keys_[i] >> 16) == static_cast<uint32_t>(ownerIndex + 1)) mask |= uint64_t{1} << i;
  return mask;
}

uint32_t CLiveWallSink::LatestSeconds(int ownerIndex) const {
  return ownerIndex >= 0 && ownerIndex < kSlots ? seconds_[ownerIndex].load() : 0;
}

uint32_t CLiveWallSink::LatestStamp(int ownerIndex) const {
  return ownerIndex >= 0 && ownerIndex < kSlots ? stamps_[ownerIndex].load() : 0;
}

void CLiveWallSink::ResetLatest(int ownerIndex) {
  if (ownerIndex < 0 || ownerIndex >= kSlots) return;
  seconds_[ownerIndex] = 0;
  stamps_[ownerIndex] = 0;
  // Tiles are found by their present keys, so a tile freed or given to another slot before this
  // call keeps its picture time.
  const uint64_t tiles = TilesOfOwner(ownerIndex);
  for (int t = 0; t < kWallTiles; ++t)
    if (tiles >> t & 1u) pictureMs_[t] = 0;
}

uint64_t CLiveWallSink::TakeStillTiles(uint64_t owners, uint64_t nowMs, uint64_t limitMs) {
  uint64_t still = 0;
  for (int t = 0; t < kWallTiles; ++t) {
    const uint32_t key = keys_[t];
    const int owner = static_cast<int>(key >> 16) - 1;
    // A free tile gives owner -1. The range check also keeps the shift below 64.
    if (owner < 0 || owner >= kSlots || !(owners >> owner & 1u)) continue;
    uint64_t last = pictureMs_[t];
    // A picture newer than nowMs is tested first, because the unsigned difference would wrap to a
    // huge age. With a limit of 15000, a picture at 1000 counts as still from 16000 on.
    if (last == 0 || last > nowMs || nowMs - last < limitMs) continue;
    // A picture that came meanwhile keeps the tile.
    if (pictureMs_[t].compare_exchange_strong(last, 0)) still |= uint64_t{1} << t;
  }
  return still;
}

void CLiveWallSink::SetLiveAudio(bool on, int ownerIndex, int channel) {
  // Slot and channel are stored before the flag, so a thread that sees audio turn on finds them
  // already set.
  audioSlot_ = ownerIndex;
  audioChannel_ = channel;
  audioOn_ = on;
  std::lock_guard<std::mutex> g(audioLock_);
  // Without a chain the stored values are enough: EnsureAudioChain applies the channel when it
  // builds one.
  if (!audio_) return;
  if (on) audio_->SwitchChannel(static_cast<uint16_t>(1u << (channel & 15)));
  else audio_->Stop();
}

// Once made, the chain is kept until the sink is destroyed, so the returned pointer stays valid
// after the lock is released.
LiveAudioChain* CLiveWallSink::EnsureAudioChain() {
  std::lock_guard<std::mutex> g(audioLock_);
  if (!audio_) {
    audio_ = std::make_unique<LiveAudioChain>(backend_);
    audio_->Start(1, 8000, 16);
    if (audioOn_) audio_->SwitchChannel(static_cast<uint16_t>(1u << (audioChannel_ & 15)));
  }
  return audio_.get();
}

LiveAudioChain* CLiveWallSink::AudioChain() const {
  std::lock_guard<std::mutex> g(audioLock_);
  return audio_.get();
}

bool CLiveWallSink::FrameSink(void* context, int ownerIndex, SamplePtr& sample, int mediaType,
                              int channel) {
  auto* self = static_cast<CLiveWallSink*>(context);
  return self && self->Deliver(ownerIndex, sample, mediaType, channel);
}

bool CLiveWallSink::Deliver(int ownerIndex, SamplePtr& sample, int mediaType, int channel) {
  if (!sample || ownerIndex < 0 || ownerIndex >= kSlots) return false;
  if (mediaType == MEDIA_VIDEO_FRAME || mediaType == MEDIA_STREAM_PACKET) {
    // Times only from a whole media header.
    if (sample->data && sample->length >= kMediaHeaderSize) {
      seconds_[ownerIndex] = GetLe32(sample->data + 16);
      stamps_[ownerIndex] = GetLe32(sample->data + 20);
    }
    const int tile = TileOfKey(MakeKey(ownerIndex, channel));
    // The slot's times are already updated here, even though a channel without a tile is refused.
    if (tile < 0) return false;
    // Stream packets leave the picture time alone. The nowMs given to TakeStillTiles must come
    // from this same clock.
    if (mediaType == MEDIA_VIDEO_FRAME) pictureMs_[tile] = GetTickCount64();
    return OnTileVideoPacket(grid_, ownerIndex, sample, mediaType, tile);
  }
  // Only the listening slot's audio: every DVR may be sending all its channels.
  if (mediaType == MEDIA_AUDIO_FRAME && audioOn_ && ownerIndex == audioSlot_)
    return EnsureAudioChain()->Receive(channel, sample, mediaType);
  return false;
}

}  // namespace orva
