#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <mutex>
#include <memory>
#include <thread>

#include "core/protocol/packet.h"
#include "core/stream/dvr_streamer.h"
#include "tests/core/support/stream_fixtures.h"

namespace orva {
namespace {

using namespace orva::testing;

// A streamer on a fake clock, delivering on the calling thread, fed and
// polled by the test (no delivery threads).
struct Rig {
  FakeClock clock;
  CaptureSink sink;
  CommandLog source;
  std::unique_ptr<CTavDVRStreamer> s;
  explicit Rig(unsigned processors = 1) {
    StreamerOptions o;
    o.clock = &clock;
    o.processors = processors;
    s = std::make_unique<CTavDVRStreamer>(o);
    s->SetSource(&source);
    s->SetFrameSink(&CaptureSink::Fn, &sink);
  }
  bool Feed(const Bytes& b) {
    SamplePtr p = Sample(b);
    return s->Receive(p, MEDIA_STREAM_PACKET);
  }
  void Cmd(int command, int speed, int direction, uint32_t time = 0) {
    CommandPtr c = MakeCommand(command, speed, direction, time);
    EXPECT_TRUE(s->Command(c));
    EXPECT_EQ(c, nullptr);
  }
  // Runs video passes at the current tick until nothing more comes out.
  std::vector<Delivery> Pass() {
    s->VideoPass();
    s->AudioPass();
    return sink.Take();
  }
  // Completes a reset with the DVR's answer and the drained report.
  void CompleteReset() {
    Feed(ControlPacket(PKT_QJF, cmd::TA_CMDPKG_STREAMRESET));
    s->VideoPass();
  }
  size_t Total() {
    size_t n = 0;
    for (int q = 0; q < CTavDVRStreamer::kQueueCount; ++q) n += s->QueueSize(q);
    return n;
  }
};

TEST(StreamStreamer, ReceiveRoutesPacketsToQueues) {
  Rig r;
  struct Case {
    const char* what;
    Bytes packet;
    int queue;  // -1: dropped
  };
  Bytes shortVideo = VideoPacket(1, 10, 100, true);
  shortVideo.resize(23);
  PutLe24(shortVideo.data() + 4, 23);
  Bytes lyingJf = ControlPacket(PKT_QJF, 0x7979);
  PutLe24(lyingJf.data() + 4, 10);  // length field below the header
  const Case cases[] = {
      {"non-key video while waiting", VideoPacket(3, 10, 100, false), -1},
      {"key video clears the wait", VideoPacket(3, 10, 100, true), 3},
      {"then non-key video", VideoPacket(3, 10, 140, false), 3},
      {"audio", AudioPacket(10, 100), 16},
      {"channel 16", VideoPacket(16, 10, 100, true), -1},
      {"channel 255", VideoPacket(255, 10, 100, true), -1},
      {"video shorter than its header", shortVideo, -1},
      {"control with a short length field", lyingJf, -1},
      {"command packet", BuildCommand(0x7979, 0, 0, 0), -1},
      {"seek point", ControlPacket(PKT_QSP), -1},
      {"unknown magic", Bytes(24, 0x41), -1},
  };
  for (const Case& c : cases) {
    size_t before[17];
    for (int q = 0; q < 17; ++q) before[q] = r.s->QueueSize(q);
    EXPECT_TRUE(r.Feed(c.packet)) << c.what;
    for (int q = 0; q < 17; ++q)
      EXPECT_EQ(r.s->QueueSize(q), before[q] + (q == c.queue ? 1 : 0)) << c.what << " queue " << q;
  }
  // Another media type is not taken.
  SamplePtr v = Sample(VideoPacket(0, 1, 1, true));
  EXPECT_FALSE(r.s->Receive(v, MEDIA_VIDEO_FRAME));
  EXPECT_NE(v, nullptr);
}

TEST(StreamStreamer, ControlPacketsJoinTheFullestQueue) {
  Rig r;
  r.Feed(ControlPacket(PKT_QGP));
  EXPECT_EQ(r.s->QueueSize(0), 1u);  // all empty: queue 0
  r.Feed(AudioPacket(1, 10));
  r.Feed(AudioPacket(1, 20));
  r.Feed(VideoPacket(5, 1, 10, true));
  r.Feed(VideoPacket(5, 1, 20, true));
  r.Feed(ControlPacket(PKT_QJF, 0x7979));  // queue 5 and 16 hold 2: the first wins
  EXPECT_EQ(r.s->QueueSize(5), 3u);
  EXPECT_EQ(r.s->QueueSize(16), 2u);
}

TEST(StreamStreamer, ChannelNamesAreClampedToTheBlock) {
  Rig r;
  Bytes qci = HeaderPacket(PKT_QCI, 600);  // more names than 16 channels hold
  qci[7] = 0;
  r.Feed(qci);
  // Delivered names come from the 512-byte block only.
  r.Feed(VideoPacket(15, 1, 1000, true));
  r.Feed(VideoPacket(15, 1, 1600, true));
  auto d = r.Pass();
  ASSERT_EQ(d.size(), 1u);
  std::string expect(reinterpret_cast<const char*>(qci.data() + 12 + 15 * 32), 32);
  EXPECT_EQ(d[0].name, expect);

  uint8_t names[512] = {};
  std::memcpy(names + 2 * 32, "Gate", 4);
  r.s->SetChannelNames(names, sizeof names);
  r.Feed(VideoPacket(2, 1, 1000, true));
  r.clock.now += 1000;
  d = r.Pass();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].channel, 2);
  EXPECT_EQ(d[0].name, "Gate");
}

TEST(StreamStreamer, LivePacingFollowsTheStamps) {
  Rig r;
  // 400 ms of video: pacing does not start yet.
  for (uint32_t t = 0; t <= 400; t += 40) r.Feed(VideoPacket(0, 1, 5000 + t, t == 0));
  EXPECT_TRUE(r.Pass().empty());
  r.clock.now += 100;
  EXPECT_TRUE(r.Pass().empty());
  // Past 500 ms the clock starts and the first frame is due at once.
  for (uint32_t t = 440; t <= 520; t += 40) r.Feed(VideoPacket(0, 1, 5000 + t, false));
  auto d = r.Pass();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].stamp, 5000u);
  EXPECT_EQ(d[0].mediaType, MEDIA_VIDEO_FRAME);
  r.clock.now += 39;
  EXPECT_TRUE(r.Pass().empty());
  r.clock.now += 1;
  d = r.Pass();
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0].stamp, 5040u);
  // A late pass catches up one frame per pass, in order.
  r.clock.now += 200;
  std::vector<uint32_t> stamps;
  for (int i = 0; i < 10; ++i)
    for (auto& x : r.Pass()) stamps.push_back(x.stamp);
  EXPECT_EQ(stamps, (std::vector<uint32_t>{5080, 5120, 5160, 5200, 5240}));
}

TEST(StreamStreamer, LiveBacklogAbove60IsFlushed) {
  for (int count : {60, 61}) {
    Rig r;
    for (int i = 0; i < count; ++i) r.Feed(VideoPacket(4, 1, 1000 + i * 10, i == 0));
    if (count == 61) r.Feed(ControlPacket(PKT_QGP));  // joins queue 4, the fullest
    auto d = r.Pass();
    if (count == 60) {
      ASSERT_EQ(d.size(), 1u) << count;
      EXPECT_EQ(d[0].stamp, 1000u);
      EXPECT_EQ(r.s->QueueSize(4), 59u);
    } else {
      EXPECT_TRUE(d.empty());
      EXPECT_EQ(r.s->QueueSize(4), 1u);  // the QGP stays
      // The channel waits for a key frame again.
      r.Feed(VideoPacket(4, 2, 2000, false));
      EXPECT_EQ(r.s->QueueSize(4), 1u);
      r.Feed(VideoPacket(4, 2, 2040, true));
      EXPECT_EQ(r.s->QueueSize(4), 2u);
    }
  }
}

// More than 5 s queued: the oldest packet goes, and with it the channel's
// video up to its next key frame (a decoder never meets a lost reference).
TEST(StreamStreamer, StaleBacklogDropsOnToTheNextKeyFrame) {
  Rig r;
  r.Feed(VideoPacket(0, 1, 1000, true));
  r.Feed(VideoPacket(0, 1, 1040, false));
  r.Feed(VideoPacket(0, 2, 2000, true));
  r.Feed(VideoPacket(0, 9, 9000, false));
  EXPECT_TRUE(r.Pass().empty());
  EXPECT_EQ(r.s->QueueSize(0), 2u);  // from the key frame at 2000
  EXPECT_EQ(r.s->DroppedVideo(), 2u);
  EXPECT_TRUE(r.Pass().empty());
  EXPECT_EQ(r.s->QueueSize(0), 0u);  // no key frame left: all of it
  EXPECT_EQ(r.s->DroppedVideo(), 4u);
  // The channel then waits for a key frame; what it turns away is counted.
  r.Feed(VideoPacket(0, 9, 9040, false));
  EXPECT_EQ(r.s->QueueSize(0), 0u);
  EXPECT_EQ(r.s->DroppedVideo(), 5u);
  r.Feed(VideoPacket(0, 10, 10000, true));
  EXPECT_EQ(r.s->QueueSize(0), 1u);
}

TEST(StreamStreamer, ResetHandshakeEndsInDrained) {
  Rig r;
  r.Feed(VideoPacket(0, 1, 1000, true));
  r.Feed(AudioPacket(1, 1000));
  r.Cmd(PBCMD_PLAY, 1, 1, 500);
  auto cmds = r.source.Take();
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].command, PBCMD_END_STREAM);
  for (int i : {1, 2}) {
    EXPECT_EQ(cmds[i].command, PBCMD_PLAY);
    EXPECT_EQ(cmds[i].time, 500u);
  }
  EXPECT_EQ(r.Total(), 0u);
  EXPECT_TRUE(r.s->ResetPending());

  // While the reset is pending everything else is discarded.
  r.Feed(VideoPacket(0, 1, 1000, true));
  r.Feed(ControlPacket(PKT_QJF, 0x7979));
  r.Feed(ControlPacket(PKT_QRT));
  EXPECT_EQ(r.Total(), 0u);
  r.s->VideoPass();
  EXPECT_TRUE(r.source.Take().empty());  // not drained before the answer

  r.Feed(ControlPacket(PKT_QJF, cmd::TA_CMDPKG_STREAMRESET));
  EXPECT_FALSE(r.s->ResetPending());
  for (int q = 0; q < 17; ++q) EXPECT_EQ(r.s->QueueSize(q), 1u) << q;
  r.Feed(VideoPacket(0, 1, 1000, false));  // key-frame wait again
  EXPECT_EQ(r.s->QueueSize(0), 1u);

  r.s->VideoPass();
  cmds = r.source.Take();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].command, PBCMD_DRAINED);
  r.s->VideoPass();
  EXPECT_TRUE(r.source.Take().empty());  // once
}

// A streamer of four processors delivering through a pool of two workers, on
// a fake clock; the test gives it its sink.
struct PoolRig {
  FakeClock clock;
  CommandLog source;
  CWorkItemPool pool{2};
  std::unique_ptr<CTavDVRStreamer> s;
  PoolRig() {
    StreamerOptions o;
    o.clock = &clock;
    o.processors = 4;
    o.pool = &pool;
    s = std::make_unique<CTavDVRStreamer>(o);
    s->SetSource(&source);
  }
  // Channel 0's pictures at 1000-1600 ms, one each 40 ms, the first a key frame.
  void FeedChannel0() {
    for (uint32_t t = 0; t <= 600; t += 40) {
      SamplePtr p = Sample(VideoPacket(0, 1, 1000 + t, t == 0));
      s->Receive(p, MEDIA_STREAM_PACKET);
    }
  }
};

TEST(StreamStreamer, DrainedWaitsForWorkItemsInFlight) {
  PoolRig rig;
  CTavDVRStreamer& s = *rig.s;
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::atomic<int> entered{0};
  } gate;
  s.SetFrameSink(
      [](void* ctx, int, SamplePtr& sp, int, int) {
        auto* g = static_cast<Gate*>(ctx);
        g->entered++;
        std::unique_lock<std::mutex> l(g->m);
        g->cv.wait(l, [g] { return g->open; });
        return false;
      },
      &gate);
  rig.FeedChannel0();
  s.VideoPass();  // the first frame goes to the pool and blocks there
  while (gate.entered == 0) std::this_thread::yield();
  EXPECT_EQ(s.InFlight(), 1);
  s.ResetStream();
  SamplePtr answer = Sample(ControlPacket(PKT_QJF, cmd::TA_CMDPKG_STREAMRESET));
  s.Receive(answer, MEDIA_STREAM_PACKET);
  rig.source.Take();
  s.VideoPass();
  EXPECT_TRUE(rig.source.Take().empty());
  {
    std::lock_guard<std::mutex> g(gate.m);
    gate.open = true;
  }
  gate.cv.notify_all();
  while (s.InFlight() > 0) std::this_thread::yield();
  s.VideoPass();
  auto cmds = rig.source.Take();
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].command, PBCMD_DRAINED);
}

// A pass hands the pictures it found due to the pool a batch at a time: 16
// channels due at once take two pool threads, not sixteen, and each
// channel's picture is delivered once.
TEST(StreamStreamer, APassHandsItsPicturesOverInBatches) {
  FakeClock clock;
  CWorkItemPool pool{16};
  StreamerOptions o;
  o.clock = &clock;
  o.processors = 8;
  o.pool = &pool;
  auto s = std::make_unique<CTavDVRStreamer>(o);
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::vector<int> channels;
  } gate;
  s->SetFrameSink(
      [](void* ctx, int, SamplePtr&, int, int channel) {
        auto* g = static_cast<Gate*>(ctx);
        std::unique_lock<std::mutex> l(g->m);
        g->cv.wait(l, [g] { return g->open; });
        g->channels.push_back(channel);
        return false;
      },
      &gate);
  for (uint32_t t = 0; t <= 600; t += 40) {
    SamplePtr p = Sample(VideoPacket(0, 1, 1000 + t, t == 0));
    s->Receive(p, MEDIA_STREAM_PACKET);
  }
  for (int ch = 1; ch < 16; ++ch) {
    SamplePtr p = Sample(VideoPacket(ch, 1, 1000, true));
    s->Receive(p, MEDIA_STREAM_PACKET);
  }
  s->VideoPass();
  // The gate holds every delivery: each work item has a thread of its own.
  EXPECT_EQ(s->InFlight(), 16);
  EXPECT_EQ(pool.threadCount(), 16u / CTavDVRStreamer::kBatchPictures);
  {
    std::lock_guard<std::mutex> g(gate.m);
    gate.open = true;
  }
  gate.cv.notify_all();
  while (s->InFlight() > 0) std::this_thread::yield();
  s.reset();
  std::vector<int> channels = gate.channels;
  std::sort(channels.begin(), channels.end());
  ASSERT_EQ(channels.size(), 16u);
  for (int ch = 0; ch < 16; ++ch) EXPECT_EQ(channels[ch], ch);
}

TEST(StreamStreamer, SpeedPlaySendsOneFramePerChannelPer500msAndNoAudio) {
  Rig r;
  r.Cmd(PBCMD_SPEED, 4, 1);
  r.CompleteReset();
  r.source.Take();
  for (int ch : {0, 1})
    for (int i = 0; i < 4; ++i) r.Feed(VideoPacket(ch, 1 + i, 1000 + i * 1000, true));
  for (int i = 0; i < 4; ++i) r.Feed(AudioPacket(1, 1000 + i * 60));
  std::vector<Delivery> got;
  for (int step = 0; step < 6; ++step) {  // 0, 250, ... 1250 ms
    for (int i = 0; i < 3; ++i)
      for (auto& d : r.Pass()) got.push_back(d);
    r.clock.now += 250;
  }
  // Markers first, then a frame per channel at 0, 500 and 1000 ms.
  int video[2] = {0, 0};
  for (auto& d : got) {
    EXPECT_EQ(d.mediaType, MEDIA_VIDEO_FRAME);
    video[d.channel]++;
  }
  EXPECT_EQ(video[0], 3);
  EXPECT_EQ(video[1], 3);
  EXPECT_EQ(r.s->QueueSize(16), 0u);
}

TEST(StreamStreamer, StepAndPauseCommands) {
  Rig r;
  r.Cmd(PBCMD_PLAY, 1, 1);
  r.CompleteReset();
  r.source.Take();

  // Step forward from play: no reset, the time is cleared, forwarded twice.
  r.Cmd(PBCMD_STEP, 1, 1, 777);
  auto cmds = r.source.Take();
  ASSERT_EQ(cmds.size(), 2u);
  for (auto& c : cmds) {
    EXPECT_EQ(c.command, PBCMD_STEP);
    EXPECT_EQ(c.time, 0u);
  }
  EXPECT_FALSE(r.s->ResetPending());
  EXPECT_TRUE(r.s->HoldMode());

  // Each step delivers one frame per channel.
  for (int ch : {0, 3})
    for (int i = 0; i < 3; ++i) r.Feed(VideoPacket(ch, 1, 1000 + i * 40, i == 0, 25));
  r.Feed(AudioPacket(1, 1000));
  auto d = r.Pass();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].stamp, 1000u);
  EXPECT_EQ(d[1].channel, 3);
  EXPECT_EQ(r.s->QueueSize(16), 0u);

  // A repeated step in the same direction is not forwarded but steps again.
  r.Cmd(PBCMD_STEP, 1, 1);
  EXPECT_TRUE(r.source.Take().empty());
  d = r.Pass();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d[0].stamp, 1040u);

  // Step backward resets the stream.
  r.Cmd(PBCMD_STEP, 1, 0);
  cmds = r.source.Take();
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].command, PBCMD_END_STREAM);
  EXPECT_EQ(cmds[1].direction, 0);

  // From play, a step backward resets.
  Rig r2;
  r2.Cmd(PBCMD_PLAY, 1, 1);
  r2.source.Take();
  r2.Cmd(PBCMD_STEP, 1, 0);
  EXPECT_EQ(r2.source.Take().front().command, PBCMD_END_STREAM);
}

// A step that resets the stream waits for the source's answer to come whole
// (closed by its continue marker), then hands each channel's decode-only
// pictures out ahead of the step's own one.
TEST(StreamStreamer, AStepAfterAResetWaitsForItsDataAndLeadsWithDecodeOnlyPictures) {
  Rig r;
  r.Cmd(PBCMD_PAUSE, 1, 1);
  r.CompleteReset();
  r.source.Take();
  r.Cmd(PBCMD_STEP, 1, 1);  // from pause: a reset
  EXPECT_TRUE(r.s->ResetPending());
  r.CompleteReset();
  for (int ch : {0, 1})
    for (int i = 0; i < 4; ++i) {
      SamplePtr p = Sample(VideoPacket(ch, 1, 1000 + i * 40, i == 0, 25));
      p->decodeOnly = i < 2;
      r.s->Receive(p, MEDIA_STREAM_PACKET);
    }
  EXPECT_TRUE(r.Pass().empty());  // the step's data has not come whole yet
  r.Feed(ControlPacket(PKT_QJF, cmd::TA_CMDPKG_PLAYCTRL, 1));
  const auto d = r.Pass();
  std::vector<std::pair<int, uint32_t>> got;
  for (const Delivery& x : d) got.push_back({x.channel, x.stamp});
  // Channel by channel in queue order: both decode-only pictures, then the step's.
  EXPECT_EQ(got, (std::vector<std::pair<int, uint32_t>>{{0, 1000}, {0, 1040}, {1, 1000}, {1, 1040}, {0, 1080}, {1, 1080}}));
  // The next step takes the next pictures at once.
  r.Cmd(PBCMD_STEP, 1, 1);
  const auto next = r.Pass();
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].stamp, 1120u);
}

// A reset marker from the source at the head of a channel goes on at a step
// and does not hold up the channel's pictures behind it.
TEST(StreamStreamer, AStepPassesAResetMarkerAndGoesOnWithThePictures) {
  Rig r;
  r.Cmd(PBCMD_PLAY, 1, 1);
  r.CompleteReset();
  r.Cmd(PBCMD_STEP, 1, 1);
  r.source.Take();
  r.Feed(VideoPacket(0, 1, 1000, true, 25));
  ASSERT_EQ(r.Pass().size(), 1u);
  r.Feed(ControlPacket(PKT_QRT));
  for (int i = 1; i < 4; ++i) r.Feed(VideoPacket(0, 1, 1000 + i * 40, false, 25));
  std::vector<uint32_t> stamps;
  for (int step = 0; step < 3; ++step) {
    r.Cmd(PBCMD_STEP, 1, 1);
    for (const Delivery& d : r.Pass())
      if (d.kind == PKT_QVR) stamps.push_back(d.stamp);
  }
  EXPECT_EQ(stamps, (std::vector<uint32_t>{1040, 1080, 1120}));
}

// A step that meets a continue marker sends the state, and the source's answer
// can wake the delivery thread while the step is still being handed out: the
// passes after it show nothing more until the next step.
TEST(StreamStreamer, AStepShowsOnePicturePerChannelHoweverManyPassesFollow) {
  Rig r;
  r.Cmd(PBCMD_PLAY, 1, 1);
  r.CompleteReset();
  r.Cmd(PBCMD_STEP, 1, 1);
  r.source.Take();
  r.Feed(ControlPacket(PKT_QJF, cmd::TA_CMDPKG_PLAYCTRL, 1));
  for (int ch : {0, 1})
    for (int i = 0; i < 4; ++i) r.Feed(VideoPacket(ch, 1, 1000 + i * 40, i == 0, 25));
  auto stamps = [&] {
    std::vector<std::pair<int, uint32_t>> out;
    for (const Delivery& d : r.Pass())
      if (d.kind == PKT_QVR) out.push_back({d.channel, d.stamp});
    return out;
  };
  using Shown = std::vector<std::pair<int, uint32_t>>;
  EXPECT_EQ(stamps(), (Shown{{0, 1000}, {1, 1000}}));
  ASSERT_EQ(r.source.Take().size(), 1u);  // the marker asked for more
  r.Feed(ControlPacket(PKT_QJF, cmd::TA_CMDPKG_PLAYCTRL, 1));  // the answer
  EXPECT_EQ(stamps(), Shown{});
  EXPECT_EQ(stamps(), Shown{});
  r.Cmd(PBCMD_STEP, 1, 1);
  EXPECT_EQ(stamps(), (Shown{{0, 1040}, {1, 1040}}));
}

// A step from play hands a channel its picture only after the channel's
// picture still on its way through the pool: a tile decodes one at a time.
TEST(StreamStreamer, AStepFromPlayWaitsForThePictureStillBeingDelivered) {
  PoolRig rig;
  CTavDVRStreamer& s = *rig.s;
  struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    std::vector<uint32_t> stamps;
    std::atomic<int> entered{0}, busy{0};
    std::atomic<bool> overlap{false};
  } gate;
  s.SetFrameSink(
      [](void* ctx, int, SamplePtr& sp, int, int) {
        auto* g = static_cast<Gate*>(ctx);
        if (g->busy++ != 0) g->overlap = true;
        std::unique_lock<std::mutex> l(g->m);
        g->stamps.push_back(MediaStamp(sp->data, sp->length));
        g->entered++;
        g->cv.notify_all();
        g->cv.wait(l, [g] { return g->open; });
        g->busy--;
        return false;
      },
      &gate);
  auto command = [&](int c, int dir) {
    CommandPtr p = MakeCommand(c, 1, dir, 0);
    s.Command(p);
  };
  command(PBCMD_PLAY, 1);
  SamplePtr reset = Sample(ControlPacket(PKT_QJF, cmd::TA_CMDPKG_STREAMRESET));
  s.Receive(reset, MEDIA_STREAM_PACKET);
  s.VideoPass();
  rig.FeedChannel0();
  // Played until the first picture goes to the pool, where it is held.
  for (int i = 0; i < 50 && gate.entered == 0; ++i, rig.clock.now += 40) s.VideoPass();
  {
    std::unique_lock<std::mutex> l(gate.m);
    ASSERT_TRUE(gate.cv.wait_for(l, std::chrono::seconds(10), [&] { return gate.entered == 1; }));
  }
  command(PBCMD_STEP, 1);
  std::thread step([&] { s.VideoPass(); });
  {
    // Time for a step that does not wait to show itself.
    std::unique_lock<std::mutex> l(gate.m);
    gate.cv.wait_for(l, std::chrono::milliseconds(300), [&] { return gate.entered == 2; });
    gate.open = true;
  }
  gate.cv.notify_all();
  step.join();
  while (s.InFlight() > 0) std::this_thread::yield();
  EXPECT_FALSE(gate.overlap);
  std::lock_guard<std::mutex> g(gate.m);
  EXPECT_EQ(gate.stamps, (std::vector<uint32_t>{1000, 1040}));
}

TEST(StreamStreamer, RunCommandsResetOnlyOnChange) {
  Rig r;
  r.Cmd(PBCMD_STOP, 1, 1);  // the initial state: no reset
  auto cmds = r.source.Take();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_EQ(cmds[0].command, PBCMD_STOP);
  r.Cmd(PBCMD_SPEED, 8, 0);
  cmds = r.source.Take();
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0].command, PBCMD_END_STREAM);
  EXPECT_EQ(cmds[2].speed, 8);
  r.Cmd(PBCMD_SPEED, 8, 2);  // any direction other than 1 is backward
  EXPECT_EQ(r.source.Take().size(), 2u);
}

TEST(StreamStreamer, ContinueMarkerAsksTheSourceForMore) {
  Rig r;
  r.Cmd(PBCMD_PLAY, 1, 1);
  r.CompleteReset();
  r.source.Take();
  r.Pass();  // markers
  for (uint32_t t = 0; t <= 600; t += 200) r.Feed(VideoPacket(0, 1, 1000 + t, t == 0));
  r.Feed(ControlPacket(PKT_QJF, 0x7979));
  // The state goes back to the source once the marker reaches the head,
  // after every frame queued before it.
  std::vector<uint32_t> stamps;
  std::vector<PlaybackCommand> cmds;
  for (int i = 0; i < 10 && cmds.empty(); ++i) {
    for (auto& d : r.Pass()) stamps.push_back(d.stamp);
    cmds = r.source.Take();
    r.clock.now += 200;
  }
  EXPECT_EQ(stamps, (std::vector<uint32_t>{1000, 1200, 1400, 1600}));
  ASSERT_EQ(cmds.size(), 1u);
  EXPECT_EQ(cmds[0].command, PBCMD_PLAY);
}

TEST(StreamStreamer, RefusedAndUnsinkedSamplesAreFreed) {
  // Leaks or double frees show under the address sanitizer.
  for (bool refuse : {false, true}) {
    Rig r;
    r.sink.refuse = refuse;
    for (uint32_t t = 0; t <= 600; t += 40) r.Feed(VideoPacket(0, 1, 1000 + t, t == 0));
    for (int i = 0; i < 20; ++i, r.clock.now += 40) r.Pass();
    EXPECT_EQ(r.s->QueueSize(0), 0u);
  }
  Rig r;
  r.s->SetFrameSink(nullptr, nullptr);
  for (uint32_t t = 0; t <= 600; t += 40) r.Feed(VideoPacket(0, 1, 1000 + t, t == 0));
  for (int i = 0; i < 20; ++i, r.clock.now += 40) r.Pass();
  EXPECT_EQ(r.s->QueueSize(0), 0u);
}

// Four streamers of 16 channels on their own threads and the shared pool.
TEST(StreamStreamer, SixtyFourChannelsOnFourStreamers) {
  FastClock clock(4);
  CaptureSink sink;
  std::vector<std::unique_ptr<CTavDVRStreamer>> streamers;
  for (int i = 0; i < 4; ++i) {
    StreamerOptions o;
    o.clock = &clock;
    auto s = std::make_unique<CTavDVRStreamer>(o);
    s->SetOwnerIndex(i);
    s->SetFrameSink(&CaptureSink::Fn, &sink);
    s->Start();
    streamers.push_back(std::move(s));
  }
  constexpr int kFrames = 20;
  for (int f = 0; f < kFrames; ++f)
    for (auto& s : streamers)
      for (int ch = 0; ch < 16; ++ch) {
        SamplePtr p = Sample(VideoPacket(ch, 1, 1000 + f * 40, f == 0));
        s->Receive(p, MEDIA_STREAM_PACKET);
      }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (sink.Count() < 4u * 16 * kFrames && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  streamers.clear();
  auto got = sink.Take();
  ASSERT_EQ(got.size(), 4u * 16 * kFrames);
  EXPECT_FALSE(sink.overlap);
  uint32_t last[4][16] = {};
  for (auto& d : got) {
    ASSERT_LT(d.owner, 4);
    ASSERT_LT(d.channel, 16);
    EXPECT_GT(d.stamp, last[d.owner][d.channel]) << "owner " << d.owner << " ch " << d.channel;
    last[d.owner][d.channel] = d.stamp;
  }
}

// A clock whose waits end only when the streamer rings, and that counts its reads.
struct RingOnlyClock : FakeClock {
  std::atomic<int> reads{0};
  uint32_t Now() override {
    ++reads;
    return FakeClock::Now();
  }
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t, uint32_t,
                 const std::function<bool()>& woken) override {
    cv.wait_for(lock, std::chrono::seconds(5), woken);
  }
};

// A streamer on the given clock with one pool thread, its pictures caught
// by sink, its threads started.
std::unique_ptr<CTavDVRStreamer> StartedOnOnePoolThread(IStreamClock* clock, CaptureSink* sink) {
  StreamerOptions o;
  o.clock = clock;
  o.processors = 1;
  auto s = std::make_unique<CTavDVRStreamer>(o);
  s->SetFrameSink(&CaptureSink::Fn, sink);
  s->Start();
  return s;
}

// The delivery threads sleep until something is due or rings, instead of
// waking every millisecond; a packet wakes them.
TEST(StreamStreamer, DeliveryThreadsSleepUntilAPacketRings) {
  RingOnlyClock clock;
  CaptureSink sink;
  const auto started = StartedOnOnePoolThread(&clock, &sink);
  CTavDVRStreamer& s = *started;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LT(clock.reads, 20) << "idle threads polling the clock";

  // Live pacing starts once a queue spans more than 500 ms; its first frame is due at once.
  for (uint32_t t = 0; t <= 560; t += 40) {
    SamplePtr p = Sample(VideoPacket(0, 1, 1000 + t, t == 0));
    s.Receive(p, MEDIA_STREAM_PACKET);
  }
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (sink.Count() == 0 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(sink.Count(), 1u) << "the packet did not wake the video thread";
  EXPECT_GT(s.Rings(), 0u);
}

// A live packet queued behind a head the video thread already waits for does
// not wake it; one that becomes a head due before that wake does, and every
// picture still comes, in order, when its time comes.
TEST(StreamStreamer, OnlyAPictureDueBeforeThePlannedWakeRingsTheVideoThread) {
  // Time moves only by the test, except that a wait of the gathering span
  // passes at once; a longer wait ends on a ring alone.
  struct RingOrShortWaitClock : FakeClock {
    void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t tick, uint32_t,
                   const std::function<bool()>& woken) override {
      const int32_t ahead = static_cast<int32_t>(tick - Now());
      if (ahead <= 0 || woken()) return;
      if (ahead <= 10) {
        now += static_cast<uint32_t>(ahead);
        return;
      }
      cv.wait_for(lock, std::chrono::seconds(5), woken);
    }
  } clock;
  CaptureSink sink;
  const auto started = StartedOnOnePoolThread(&clock, &sink);
  CTavDVRStreamer& s = *started;
  auto waitCount = [&](size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (sink.Count() < n && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    return sink.Count();
  };
  // Pacing starts at 1000 with channel 0's first picture; its second is due at 1040.
  for (uint32_t t = 0; t <= 560; t += 40) {
    SamplePtr p = Sample(VideoPacket(0, 1, 1000 + t, t == 0));
    s.Receive(p, MEDIA_STREAM_PACKET);
  }
  ASSERT_EQ(waitCount(1), 1u);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the thread waits for 1040 or a ring

  const uint64_t before = s.Rings();
  for (uint32_t t = 600; t < 600 + 40 * 40; t += 40) {
    SamplePtr p = Sample(VideoPacket(0, 1, 1000 + t, false));
    s.Receive(p, MEDIA_STREAM_PACKET);
  }
  EXPECT_LE(s.Rings() - before, 5u) << "packets behind a waiting head woke the video thread";
  EXPECT_EQ(sink.Count(), 1u);

  // Channel 1's key frame is stamped before pacing's start: due at once.
  SamplePtr key = Sample(VideoPacket(1, 1, 900, true));
  s.Receive(key, MEDIA_STREAM_PACKET);
  ASSERT_EQ(waitCount(2), 2u) << "a picture due before the planned wake did not ring";

  // Time moves on (a reset marker rings the thread to look at it): channel
  // 0's pictures all come, in order.
  clock.now = 1000 + 600 + 40 * 40;
  SamplePtr ring = Sample(ControlPacket(PKT_QRT));
  s.Receive(ring, MEDIA_STREAM_PACKET);
  const size_t all = 15 + 40 + 1;
  EXPECT_EQ(waitCount(all), all);
  std::vector<Delivery> got = sink.Take();
  uint32_t last = 0;
  for (const Delivery& d : got) {
    if (d.channel != 0) continue;
    EXPECT_GT(d.stamp, last);
    last = d.stamp;
  }
}

// A gathering pool runs what many owners queue within its span on one
// thread, a batch of up to kGatherSamples samples, and a lone item still runs
// once the span has passed.
TEST(StreamStreamer, AGatheringPoolRunsManyOwnersItemsAsOneBatch) {
  struct Log {
    std::mutex m;
    std::vector<std::pair<std::thread::id, int>> runs;  // thread, owner
  } log;
  auto proc = [](void* owner, int, SamplePtr) {
    auto* entry = static_cast<std::pair<Log*, int>*>(owner);
    std::lock_guard<std::mutex> g(entry->first->m);
    entry->first->runs.emplace_back(std::this_thread::get_id(), entry->second);
  };
  std::vector<std::pair<Log*, int>> owners;
  for (int i = 0; i < 24; ++i) owners.emplace_back(&log, i);
  auto ran = [&](size_t n) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      {
        std::lock_guard<std::mutex> g(log.m);
        if (log.runs.size() >= n || std::chrono::steady_clock::now() > end) return log.runs.size();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  };
  {
    // A span long enough that a loaded machine queues everything within it.
    CWorkItemPool pool{8, 2000};
    for (int i = 0; i < 8; ++i) {
      SamplePtr p = Sample(VideoPacket(0, 1, 1000, true));
      ASSERT_TRUE(pool.Queue(proc, &owners[static_cast<size_t>(i)], 0, p));
    }
    ASSERT_EQ(ran(8), 8u);
    std::lock_guard<std::mutex> g(log.m);
    for (const auto& r : log.runs) EXPECT_EQ(r.first, log.runs.front().first) << "owner " << r.second;
    for (int i = 0; i < 8; ++i) EXPECT_EQ(log.runs[static_cast<size_t>(i)].second, i);
    log.runs.clear();
  }
  {
    // 20 samples: batches of at most 8, every item once; then a lone item.
    CWorkItemPool pool{8, 300};
    for (int i = 0; i < 20; ++i) {
      SamplePtr p = Sample(VideoPacket(0, 1, 1000, true));
      ASSERT_TRUE(pool.Queue(proc, &owners[static_cast<size_t>(i)], 0, p));
    }
    ASSERT_EQ(ran(20), 20u);
    CWorkItemPool lone{2, 20};
    SamplePtr p = Sample(VideoPacket(0, 1, 1000, true));
    ASSERT_TRUE(lone.Queue(proc, &owners[20], 0, p));
    ASSERT_EQ(ran(21), 21u) << "a lone item was never run";
    std::lock_guard<std::mutex> g(log.m);
    std::vector<int> seen(21, 0);
    for (const auto& r : log.runs) ++seen[static_cast<size_t>(r.second)];
    for (int i = 0; i <= 20; ++i) EXPECT_EQ(seen[static_cast<size_t>(i)], 1) << "owner " << i;
  }
}

// Held items run no sooner than their time; those falling due within one
// gathering span run on one thread together; a later one waits for its own
// time; what is still held when the pool ends runs then.
TEST(StreamStreamer, AGatheringPoolHoldsItemsUntilTheirTime) {
  using Steady = std::chrono::steady_clock;
  struct Run {
    std::thread::id thread;
    Steady::time_point at;
  };
  struct Log {
    std::mutex m;
    std::vector<Run> runs = std::vector<Run>(8);
    int count = 0;
  } log;
  auto proc = [](void* owner, int index, SamplePtr) {
    auto* l = static_cast<Log*>(owner);
    std::lock_guard<std::mutex> g(l->m);
    l->runs[static_cast<size_t>(index)] = {std::this_thread::get_id(), Steady::now()};
    ++l->count;
  };
  auto queueAt = [&](CWorkItemPool& pool, int index, Steady::time_point at) {
    WorkBatch b;
    b.emplace_back(index, Sample(VideoPacket(0, 1, 1000, true)));
    return pool.QueueBatchAt(proc, &log, b, at);
  };
  const Steady::time_point t0 = Steady::now();
  const auto ms = [](int n) { return std::chrono::milliseconds(n); };
  {
    CWorkItemPool pool{8, 100};
    // Queued latest first: the pool orders them by their time.
    ASSERT_TRUE(queueAt(pool, 3, t0 + ms(600)));
    ASSERT_TRUE(queueAt(pool, 2, t0 + ms(250)));
    ASSERT_TRUE(queueAt(pool, 1, t0 + ms(220)));
    ASSERT_TRUE(queueAt(pool, 0, t0 + ms(200)));
    const auto end = Steady::now() + std::chrono::seconds(10);
    for (;;) {
      {
        std::lock_guard<std::mutex> g(log.m);
        if (log.count == 4 || Steady::now() > end) break;
      }
      std::this_thread::sleep_for(ms(2));
    }
    // Held until long after the pool ends: run by its end.
    ASSERT_TRUE(queueAt(pool, 4, Steady::now() + std::chrono::hours(1)));
    // Another owner's held item, hurried: runs at once, the first one stays held.
    Log other;
    WorkBatch b;
    b.emplace_back(5, Sample(VideoPacket(0, 1, 1000, true)));
    ASSERT_TRUE(pool.QueueBatchAt(proc, &other, b, Steady::now() + std::chrono::hours(1)));
    pool.Hurry(&other);
    const auto hurried = Steady::now() + std::chrono::seconds(5);
    for (;;) {
      {
        std::lock_guard<std::mutex> g(other.m);
        if (other.count == 1 || Steady::now() > hurried) break;
      }
      std::this_thread::sleep_for(ms(2));
    }
    std::lock_guard<std::mutex> g(other.m);
    EXPECT_EQ(other.count, 1) << "a hurried item waited for its time";
    std::lock_guard<std::mutex> g2(log.m);
    EXPECT_EQ(log.count, 4) << "hurrying one owner ran another's held item";
  }
  std::lock_guard<std::mutex> g(log.m);
  ASSERT_EQ(log.count, 5);
  const int due[] = {200, 220, 250, 600};
  for (int i = 0; i < 4; ++i)
    EXPECT_GE(log.runs[static_cast<size_t>(i)].at, t0 + ms(due[i])) << "item " << i << " ran early";
  EXPECT_EQ(log.runs[1].thread, log.runs[0].thread);
  EXPECT_EQ(log.runs[2].thread, log.runs[0].thread);
  EXPECT_GE(log.runs[0].at, t0 + ms(250)) << "the span's items did not go out together";
}

// Sixteen one-camera live streams on the system clock, their packets coming
// five pictures at a time as a data link reads them: every picture is shown
// in order and never before its time, one at a time per stream. (How often
// they wake the process is measured by bench_streamer.)
TEST(StreamStreamer, OneCameraStreamsFedInBatchesShowEveryPictureInOrderAndOnTime) {
  using Steady = std::chrono::steady_clock;
  // No lock of its own: a stream's pictures come one at a time (checked), so
  // the sink adds no waits of its own to the count.
  struct TimedSink {
    std::vector<std::vector<std::pair<uint32_t, Steady::time_point>>> got{16};
    std::atomic<int> busy[16] = {};
    std::atomic<bool> overlap{false};
    std::atomic<int> count{0};
    static bool Fn(void* ctx, int owner, SamplePtr& s, int mediaType, int) {
      auto* self = static_cast<TimedSink*>(ctx);
      if (mediaType != MEDIA_VIDEO_FRAME) return false;
      if (self->busy[owner]++ != 0) {
        self->overlap = true;
      } else {
        self->got[static_cast<size_t>(owner)].emplace_back(GetLe32(s->data + 20), Steady::now());
      }
      --self->busy[owner];
      ++self->count;
      s.reset();
      return true;
    }
  } sink;
  constexpr int kStreams = 16;
  std::vector<std::unique_ptr<CTavDVRStreamer>> streamers;
  for (int i = 0; i < kStreams; ++i) {
    auto s = std::make_unique<CTavDVRStreamer>();
    s->SetOwnerIndex(i);
    s->SetFrameSink(&TimedSink::Fn, &sink);
    s->Start();
    streamers.push_back(std::move(s));
  }
  auto feed = [&](uint32_t from, uint32_t to) {
    for (auto& s : streamers)
      for (uint32_t t = from; t < to; t += 40) {
        SamplePtr p = Sample(VideoPacket(0, 1, 1000 + t, t == 0));
        s->Receive(p, MEDIA_STREAM_PACKET);
      }
  };
  // Pacing starts once a queue spans more than 500 ms: no picture is due
  // before t0 plus its distance from the first.
  const Steady::time_point t0 = Steady::now();
  feed(0, 600);
  constexpr uint32_t kEnd = 600 + 200 * 12;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const int shownBefore = sink.count;
  for (uint32_t t = 600; t < kEnd; t += 200) {
    feed(t, t + 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  const int shown = sink.count - shownBefore;
  const auto end = Steady::now() + std::chrono::seconds(10);
  while (sink.count < kStreams * static_cast<int>(kEnd / 40) && Steady::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  streamers.clear();
  ASSERT_GT(shown, kStreams * 40);
  ASSERT_FALSE(sink.overlap);
  for (int i = 0; i < kStreams; ++i) {
    const auto& got = sink.got[static_cast<size_t>(i)];
    ASSERT_EQ(got.size(), kEnd / 40) << "stream " << i;
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].first, 1000 + 40 * k) << "stream " << i;
      EXPECT_GE(got[k].second, t0 + std::chrono::milliseconds(40 * k)) << "stream " << i << " picture " << k << " early";
    }
  }
}

// A queue nothing drains stays within its packet and byte caps, losing its
// oldest media and then dropping on to a key frame (one every 25 frames).
TEST(StreamStreamer, QueuesAreCappedByPacketsAndBytes) {
  const struct { const char* name; uint32_t payload; size_t frames; size_t fit; } rows[] = {
      {"packets", 32, 2610, CTavDVRStreamer::kMaxQueuePackets},
      {"bytes", 1u << 20, 60, CTavDVRStreamer::kMaxQueueBytes / ((1u << 20) + 24)},
  };
  for (const auto& r : rows) {
    FakeClock clock;
    StreamerOptions o;
    o.clock = &clock;
    CTavDVRStreamer s(o);  // no delivery threads: nothing drains
    for (size_t f = 0; f < r.frames; ++f) {
      SamplePtr p = Sample(VideoPacket(0, 1, static_cast<uint32_t>(1000 + f * 40), f % 25 == 0, 25, r.payload));
      s.Receive(p, MEDIA_STREAM_PACKET);
    }
    const size_t firstKept = r.frames - r.fit;
    const size_t firstKey = (firstKept + 24) / 25 * 25;
    EXPECT_EQ(s.QueueSize(0), r.frames - firstKey) << r.name;
  }
}

}  // namespace
}  // namespace orva
