// The live view's frame sink: finds the tile of a DVR slot's channel by its
// key and hands video to the channel grid, and the listening slot's audio to
// the one live audio chain while live audio is on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "core/filters/media_filter.h"
#include "media/wall/channel_manager.h"

namespace orva {

class IAudioBackend;
class LiveAudioChain;

class CLiveWallSink {
 public:
  static constexpr int kSlots = 64;
  // A channel that has brought no picture for this long no longer shows its
  // last one as live (well above a DVR's key-frame interval, above a link's
  // stall time).
  static constexpr uint64_t kStillPictureMs = 15000;

  // backend: the audio device of the live audio chains (null: the system's).
  explicit CLiveWallSink(CChannelManager* grid, IAudioBackend* backend = nullptr);
  ~CLiveWallSink();
  CLiveWallSink(const CLiveWallSink&) = delete;
  CLiveWallSink& operator=(const CLiveWallSink&) = delete;

  static constexpr uint32_t MakeKey(int ownerIndex, int channel) {
    return (static_cast<uint32_t>(ownerIndex + 1) << 16) | static_cast<uint32_t>(channel);
  }
  // Tile `tile` shows channel `channel` of DVR slot `ownerIndex`; 0 frees it.
  void SetTileKey(int tile, uint32_t key);
  uint32_t GetTileKey(int tile) const;
  // Lowest tile with the key, or -1.
  int TileOfKey(uint32_t key) const;
  // Bit t for every tile of the slot (for CChannelManager::ClearTiles).
  uint64_t TilesOfOwner(int ownerIndex) const;

  // Seconds (offset 16) and millisecond stamp (offset 20) of the slot's newest packet.
  uint32_t LatestSeconds(int ownerIndex) const;
  uint32_t LatestStamp(int ownerIndex) const;
  // Both back to 0, and its tiles to before their first picture (a new
  // connection of the slot has sent nothing yet).
  void ResetLatest(int ownerIndex);
  // Tiles of the owners in the mask (bit = DVR slot) whose last picture came
  // limitMs or more before nowMs (steady milliseconds); each is taken once,
  // until its next picture.
  uint64_t TakeStillTiles(uint64_t owners, uint64_t nowMs, uint64_t limitMs);

  // Audio of `channel` (counted from 0) of DVR slot `ownerIndex` plays while on;
  // the other slots' audio is not taken.
  void SetLiveAudio(bool on, int ownerIndex, int channel);
  bool LiveAudioOn() const { return audioOn_; }
  int ListeningSlot() const { return audioSlot_; }
  int ListeningChannel() const { return audioChannel_; }
  // The chain, made and started (channel mask 1, 8000 Hz, 16 bits) on first use.
  LiveAudioChain* EnsureAudioChain();
  LiveAudioChain* AudioChain() const;

  // StreamerFrameSink; context is the sink, the DVR slot the owner index.
  static bool FrameSink(void* context, int ownerIndex, SamplePtr& sample, int mediaType,
                        int channel);
  bool Deliver(int ownerIndex, SamplePtr& sample, int mediaType, int channel);

 private:
  CChannelManager* grid_;
  IAudioBackend* backend_;
  std::atomic<uint32_t> keys_[kWallTiles] = {};
  std::atomic<uint32_t> seconds_[kSlots] = {};
  std::atomic<uint32_t> stamps_[kSlots] = {};
  std::atomic<uint64_t> pictureMs_[kWallTiles] = {};  // 0: none since the tile's last reset
  std::atomic<bool> audioOn_{false};
  std::atomic<int> audioSlot_{-1};
  std::atomic<int> audioChannel_{0};
  mutable std::mutex audioLock_;
  std::unique_ptr<LiveAudioChain> audio_;
};

}  // namespace orva
