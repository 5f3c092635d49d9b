// Drops in the streamer, seen from the decoder that the delivered packets feed.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "core/protocol/packet.h"
#include "core/stream/dvr_streamer.h"
#include "core/util/byte_reader.h"
#include "media/video/tile_decoder.h"
#include "tests/media/support/wall_fixtures.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva {
namespace {

using test::Bytes;

constexpr uint32_t kFirstStamp = 100000;

struct ManualClock : IStreamClock {
  std::atomic<uint32_t> now{1000};
  uint32_t Now() override { return now; }
  void Sleep(uint32_t ms) override { now += ms; }
};

// Errors libavcodec reports while the test decodes.
struct DecoderErrors {
  static std::mutex m;
  static std::vector<std::string> lines;
  static void Callback(void*, int level, const char* fmt, va_list args) {
    if (level > AV_LOG_ERROR) return;
    char text[512];
    std::vsnprintf(text, sizeof text, fmt, args);
    std::lock_guard<std::mutex> g(m);
    lines.push_back(text);
  }
  DecoderErrors() {
    std::lock_guard<std::mutex> g(m);
    lines.clear();
    av_log_set_callback(&Callback);
  }
  ~DecoderErrors() { av_log_set_callback(&av_log_default_callback); }
};
std::mutex DecoderErrors::m;
std::vector<std::string> DecoderErrors::lines;

// The decoder's side of a channel: every delivered packet is decoded as a
// tile decodes it, its frame number (from the stamp) and kind noted.
struct DecodingSink {
  TileDecoder decoder;
  uint32_t period = 40;
  struct Got {
    int frame;
    bool key;
    bool picture;
  };
  std::vector<Got> got;
  DecodingSink() { decoder.Resize(352, 288); }
  static bool Fn(void* ctx, int, SamplePtr& s, int mediaType, int) {
    auto* self = static_cast<DecodingSink*>(ctx);
    if (mediaType != MEDIA_VIDEO_FRAME || !s) return false;
    const uint8_t* p = s->data;
    const uint32_t headerEnd = kMediaHeaderSize + p[7];
    TilePicture pic;
    const bool picture = self->decoder.Decode(p + headerEnd, s->length - headerEnd, &pic);
    self->got.push_back({static_cast<int>((GetLe32(p + 20) - kFirstStamp) / self->period),
                         (p[10] & 0x80) != 0, picture});
    s.reset();
    return true;
  }
};

struct Scenario {
  const char* name;
  int frames;           // fed while nothing is delivered
  int keyInterval;
  uint32_t period;      // ms between stamps
  size_t padding;       // zero bytes after each frame (a trailing fill the decoder skips)
  int moreFrames;       // fed after the first deliveries
};

// Frames of one channel, key frames every keyInterval.
std::vector<Bytes> Packets(const Scenario& sc, std::vector<Bytes>* units) {
  h264gen::Encoder enc;
  std::vector<Bytes> out;
  if (!enc.Open(352, 288, 25, sc.keyInterval, 3)) return out;
  for (int i = 0; i < sc.frames + sc.moreFrames; ++i) {
    bool key = false;
    Bytes unit = enc.Encode(i, &key);
    unit.resize(unit.size() + sc.padding, 0);
    Bytes p = test::WallVideoPacket(unit, static_cast<uint8_t>((key ? 0x80 : 0) | 9), 1000 + i / 25, 0);
    PutLe32(p.data() + 20, kFirstStamp + static_cast<uint32_t>(i) * sc.period);
    out.push_back(std::move(p));
    if (units) units->push_back(std::move(unit));
  }
  return out;
}

// A channel whose delivery stalls while its DVR goes on sending, until the
// streamer's bounds drop packets: the decoder never gets a P-frame whose
// reference went with them, and its picture comes back with the next key frame.
TEST(WallDrops, NoPFrameReachesTheDecoderAfterADropBeforeTheNextKeyFrame) {
  const Scenario scenarios[] = {
      // More than 5 s queued when pacing starts: the oldest go.
      {"stale backlog", 50, 10, 120, 0, 0},
      // Past the queue's 32 MB: the oldest go, and with no key frame left
      // the channel waits for the next one to arrive.
      {"byte cap", 40, 40, 40, 1u << 20, 20},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.name);
    const std::vector<Bytes> packets = Packets(sc, nullptr);
    ASSERT_EQ(packets.size(), static_cast<size_t>(sc.frames + sc.moreFrames));
    DecoderErrors errors;
    ManualClock clock;
    StreamerOptions o;
    o.clock = &clock;
    o.processors = 1;  // delivered on the passes' own thread
    CTavDVRStreamer s(o);
    DecodingSink sink;
    sink.period = sc.period;
    s.SetFrameSink(&DecodingSink::Fn, &sink);
    auto feed = [&](const Bytes& b) {
      SamplePtr p = test::WallSample(b);
      s.Receive(p, MEDIA_STREAM_PACKET);
    };
    auto deliver = [&] {
      for (int i = 0; i < 400; ++i) {
        s.VideoPass();
        clock.now += 40;
      }
    };
    const uint64_t droppedBefore = CTavDVRStreamer::DroppedVideoTotal();
    for (int i = 0; i < sc.frames; ++i) feed(packets[i]);
    deliver();
    for (int i = sc.frames; i < sc.frames + sc.moreFrames; ++i) feed(packets[i]);
    deliver();

    ASSERT_FALSE(sink.got.empty());
    EXPECT_TRUE(sink.got.front().key);
    int decoded = 0;
    for (size_t i = 0; i < sink.got.size(); ++i) {
      const auto& g = sink.got[i];
      if (i > 0 && !g.key) {
        EXPECT_EQ(g.frame, sink.got[i - 1].frame + 1) << "P-frame " << g.frame << " after a gap";
      }
      EXPECT_TRUE(g.picture) << "frame " << g.frame << " gave no picture";
      decoded += g.picture ? 1 : 0;
    }
    EXPECT_EQ(sink.got.back().frame, sc.frames + sc.moreFrames - 1);
    // Every packet fed was either decoded or counted as dropped.
    const int fed = sc.frames + sc.moreFrames;
    EXPECT_GT(s.DroppedVideo(), 0u);
    EXPECT_EQ(s.DroppedVideo() + sink.got.size(), static_cast<uint64_t>(fed));
    EXPECT_EQ(CTavDVRStreamer::DroppedVideoTotal() - droppedBefore, s.DroppedVideo());
    std::lock_guard<std::mutex> g(DecoderErrors::m);
    EXPECT_TRUE(DecoderErrors::lines.empty()) << DecoderErrors::lines.front();
    EXPECT_GT(decoded, 0);
  }
}

}  // namespace
}  // namespace orva
