// Keeps a DVR's live stream within what its cameras can send, before the
// stream reaches the wall and the recorder: a packet that does not hold
// together, of a channel the DVR does not have, a picture larger than its size
// allows, more pictures (or bytes, or sound) in a second than a camera sends,
// or a second far from the stream's own is left out and counted.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>

#include "core/filters/media_filter.h"
#include "core/protocol/packet.h"
#include "core/stream/second_judge.h"

namespace orva {

enum class LiveDamage : int {
  kMalformed,  // a media packet whose header does not hold together
  kNoChannel,  // a picture or sound of a channel the DVR does not have
  kOversize,   // a picture larger than its size allows, or an over-long sound packet
  kTooMany,    // more pictures, bytes or sound in one second than a camera sends
  kFarSecond,  // a second far from the stream's own
  kCount,
};

struct LiveDamageCounts {
  std::array<uint64_t, static_cast<size_t>(LiveDamage::kCount)> of{};
  uint64_t operator[](LiveDamage d) const { return of[static_cast<size_t>(d)]; }
  uint64_t Total() const;
};

class LiveGuard {
 public:
  // What a camera sends in one second of its stream.
  static constexpr uint32_t kPicturesPerSecond = 60;  // twice the fastest camera's rate
  static constexpr uint32_t kSoundPerSecond = 40;     // packets of 60 ms, more than twice over
  static constexpr uint32_t kMarksPerSecond = 8;      // the stream's one time mark a second
  // Other stream records (headers, control marks), per second of the clock.
  static constexpr uint32_t kOthersPerClockSecond = 16;
  // The largest sound packet: 16 channels of 1 kB.
  static constexpr uint32_t kSoundBytes = kMaxSoundPacket;

  // The largest frame of a picture of this size: its uncompressed size and a
  // margin. Sizes are taken within 16..4096.
  static uint64_t PictureLimit(int width, int height);
  // The bytes of pictures one channel may send in one second.
  static uint64_t SecondLimit(int width, int height);

  using Pass = std::function<void(SamplePtr)>;

  // Judges one data-link packet; pass gets each packet that keeps within the
  // limits, in arrival order (a packet whose second jumped away is held until
  // later ones decide on it). nowMs: a steady millisecond clock. channels: the
  // video channels the DVR has.
  void Push(SamplePtr sample, int64_t nowMs, int channels, const Pass& pass, const Pass& preview = nullptr);
  // Before a new stream's first line is found (its seconds must move on by
  // one, up to a second of holding), preview gets a copy of each held record
  // of its one run at once, for a wall that shows pictures and records
  // nothing: the held record is marked `previewed`, so that once kept its
  // pass sends it to what records only. The preview ends with the line, with
  // a second run beside the first (which of them is the stream's time is in
  // doubt) and kPreviewMs after the stream's first held record.
  static constexpr int64_t kPreviewMs = 2000;
  // Whether the stream now sends far more than any DVR's cameras (a firmware
  // looping one packet): in this second of the clock more than kFloodPackets
  // packets or kFloodBytes bytes left out, and four times the packets kept.
  // Reading such a link is held until the next second of the clock: leaving
  // it out takes a few per cent of a core, and copies already on the way are
  // read within seconds once it heals.
  static constexpr uint32_t kFloodPackets = 16384;      // 16 channels' pictures, sound and marks many times over
  static constexpr uint64_t kFloodBytes = 16ull << 20;  // what 16 channels at 8 Mbit/s send in a second
  bool Flooding() const {
    return (leftInWindow_ > kFloodPackets || leftBytesInWindow_ > kFloodBytes) && leftInWindow_ > 4 * keptInWindow_;
  }
  // The milliseconds to the next second of the clock.
  static uint32_t ToNextSecond(int64_t nowMs) { return static_cast<uint32_t>(1000 - nowMs % 1000); }

  // A new stream: its line is found anew, what is held is let go. The counts stay.
  void Reset();

  // Any thread.
  LiveDamageCounts Counts() const;
  uint64_t Damaged() const { return damaged_; }
  // The times the stream's clock was set (a jump followed), and the last one:
  // from the newest second before to the first after.
  uint64_t ClockJumps() const { return jumps_; }
  uint32_t LastJumpFrom() const { return jumpFrom_; }
  uint32_t LastJumpTo() const { return jumpTo_; }

 private:
  struct Bucket {
    uint32_t second = 0;
    uint32_t records = 0;
    uint64_t bytes = 0;
    bool used = false;
  };
  // 16 video channels, sound, time marks; 8 seconds each.
  static constexpr int kSound = 16, kMarks = 17, kStreams = 18, kBuckets = 8;

  void Count(LiveDamage d, uint64_t bytes);
  // Whether a record of this stream and second, of these bytes, keeps within
  // its second's share; counts it when it does.
  bool Fits(int stream, uint32_t second, uint32_t records, uint64_t bytes, uint64_t byteLimit);
  void Keep(SamplePtr s, const Pass& pass);

  SecondFilter<SamplePtr> seconds_;
  std::array<std::array<Bucket, kBuckets>, kStreams> buckets_{};
  int64_t othersWindow_ = -1;
  int64_t previewSince_ = -1;  // the stream's first held record (-1: none yet)
  // The packets left out and kept in this second of the clock (floodWindow_).
  int64_t floodWindow_ = -1;
  uint32_t leftInWindow_ = 0, keptInWindow_ = 0;
  uint64_t leftBytesInWindow_ = 0;
  uint32_t othersInWindow_ = 0;
  std::array<std::atomic<uint64_t>, static_cast<size_t>(LiveDamage::kCount)> counts_{};
  std::atomic<uint64_t> damaged_{0};
  std::atomic<uint64_t> jumps_{0};
  std::atomic<uint32_t> jumpFrom_{0}, jumpTo_{0};
};

}  // namespace orva
