// The live stream's guard: streams as DVRs send them, whole and damaged, and
// what of them goes on to the wall and the recorder.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/protocol/packet.h"
#include "core/stream/live_guard.h"

namespace orva {
namespace {

constexpr uint32_t T = 1'765'000'000;  // a second of 2025
constexpr int kChannels = 4;

using Bytes = std::vector<uint8_t>;

// A CIF picture (resolution code 9) of `frame` bytes.
Bytes Picture(int channel, uint32_t second, uint32_t frame = 2000, uint8_t ext = 0) {
  Bytes b(24 + frame, 0x11);
  PutMagic(b.data(), PKT_QVR);
  PutLe24(b.data() + 4, static_cast<uint32_t>(b.size()));
  b[7] = ext;
  b[8] = 25;
  b[9] = static_cast<uint8_t>(channel);
  b[10] = 9;
  PutLe24(b.data() + 12, frame);
  PutLe32(b.data() + 16, second);
  PutLe32(b.data() + 20, second * 1000);
  return b;
}

Bytes Sound(uint32_t second) {
  Bytes b(24 + 248, 0);
  PutMagic(b.data(), PKT_QAR);
  PutLe24(b.data() + 4, static_cast<uint32_t>(b.size()));
  PutLe16(b.data() + 8, 1);
  PutLe16(b.data() + 12, 248);
  PutLe16(b.data() + 14, 248);
  PutLe32(b.data() + 16, second);
  return b;
}

Bytes Mark(uint32_t second) {
  Bytes b(24, 0);
  PutMagic(b.data(), PKT_QGP);
  PutLe24(b.data() + 4, 24);
  PutLe32(b.data() + 16, second);
  return b;
}

struct Arrival {
  Bytes packet;
  int64_t ms;
};
using Stream = std::vector<Arrival>;

// What a DVR sends: per second a time mark, 25 pictures of each channel and
// 17 sound packets, arriving in step with the clock (second T at 0 ms).
Stream Steady(uint32_t from, int seconds) {
  Stream s;
  for (int i = 0; i < seconds; ++i) {
    const uint32_t sec = from + static_cast<uint32_t>(i);
    const int64_t ms = static_cast<int64_t>(sec - T) * 1000;
    s.push_back({Mark(sec), ms});
    for (int k = 0; k < 25; ++k) {
      for (int ch = 0; ch < kChannels; ++ch) s.push_back({Picture(ch, sec), ms + k * 40});
      if (k < 17) s.push_back({Sound(sec), ms + k * 40});
    }
  }
  return s;
}

struct Outcome {
  std::vector<Bytes> passed;
  LiveDamageCounts counts;
};

Outcome Guarded(const Stream& in) {
  LiveGuard g;
  Outcome o;
  for (const Arrival& a : in)
    g.Push(MakeSample(a.packet.data(), static_cast<uint32_t>(a.packet.size())), a.ms, kChannels,
           [&](SamplePtr s) { o.passed.emplace_back(s->data, s->data + s->length); });
  o.counts = g.Counts();
  EXPECT_EQ(g.Damaged(), o.counts.Total());
  return o;
}

// The input less the packets at the given places, in order.
std::vector<Bytes> Without(const Stream& in, const std::vector<size_t>& left) {
  std::vector<Bytes> out;
  for (size_t i = 0; i < in.size(); ++i)
    if (std::find(left.begin(), left.end(), i) == left.end()) out.push_back(in[i].packet);
  return out;
}

TEST(LiveGuard, WhatACameraCanSendGoesOnAndTheRestIsLeftOutAndCounted) {
  struct Case {
    std::string name;
    Stream in;
    LiveDamage kind;
    uint64_t damaged;
    std::vector<size_t> left;  // places of the packets left out, when known
  };
  std::vector<Case> cases;
  cases.push_back({"a steady four-channel stream with sound", Steady(T, 6), LiveDamage::kMalformed, 0, {}});
  {
    Stream s = Steady(T, 6);
    s.insert(s.begin() + 300, {Picture(1, 0xFFFFFFFFu), s[300].ms});
    cases.push_back({"one picture of the second 0xFFFFFFFF", s, LiveDamage::kFarSecond, 1, {300}});
  }
  {
    Stream s = Steady(T, 6);
    std::vector<size_t> at;
    for (size_t i = 150; i < s.size(); i += 100) {
      VideoHeader h;
      if (!ParseVideo(s[i].packet.data(), s[i].packet.size(), &h)) continue;
      PutLe32(s[i].packet.data() + 16, h.seconds + 3600);
      at.push_back(i);
    }
    cases.push_back({"one packet in 100 an hour ahead", s, LiveDamage::kFarSecond, at.size(), at});
  }
  {
    // A picture sent again and again within its second: 60 of that second go on.
    Stream s = Steady(T, 3);
    const Arrival looped{Picture(2, T + 2), 2500};
    for (int i = 0; i < 5000; ++i) s.push_back(looped);
    cases.push_back({"a picture repeated 5000 times", s, LiveDamage::kTooMany, 5000 - (60 - 25), {}});
  }
  {
    Stream s = Steady(T, 4);
    s.insert(s.begin() + 200, {Picture(0, T + 1, 0xFFFFFF - 24), s[200].ms});
    cases.push_back({"a 16 MB picture of a CIF channel", s, LiveDamage::kOversize, 1, {200}});
  }
  {
    Stream s = Steady(T, 4);
    s.insert(s.begin() + 120, {Picture(kChannels, T + 1), s[120].ms});
    cases.push_back({"a picture of a fifth channel of a four-channel DVR", s, LiveDamage::kNoChannel, 1, {120}});
  }
  {
    Stream s = Steady(T, 4);
    s.insert(s.begin() + 90, {Picture(0, T + 1, 10, 200), s[90].ms});
    cases.push_back({"a picture whose extra header runs past its end", s, LiveDamage::kMalformed, 1, {90}});
  }
  {
    // 100 kB pictures: 8 of them fill what a CIF camera sends in a second.
    Stream s;
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 25; ++k) s.push_back({Picture(0, T + i, 100 * 1024), i * 1000 + k * 40});
    cases.push_back({"pictures far beyond a camera's bytes per second", s, LiveDamage::kTooMany, 4 * (25 - 8), {}});
  }
  {
    Stream s = Steady(T, 3);
    for (int k = 0; k < 100; ++k) s.push_back({Sound(T + 3), 3000 + k * 10});
    cases.push_back({"100 sound packets in one second", s, LiveDamage::kTooMany, 100 - 40, {}});
  }
  {
    // Nine seconds held up on the way, then all at once.
    Stream s = Steady(T, 3);
    for (Arrival a : Steady(T + 3, 9)) s.push_back({a.packet, 12'000});
    for (const Arrival& a : Steady(T + 12, 3)) s.push_back(a);
    cases.push_back({"a link held for 9 s, then what it held at once", s, LiveDamage::kMalformed, 0, {}});
  }
  {
    // The DVR's clock set a day ahead: followed once the new time has run
    // with the clock for seconds, a new line, nothing left out.
    Stream s = Steady(T, 3);
    for (Arrival a : Steady(T + 86400, 8)) s.push_back({a.packet, a.ms - 86400 * 1000 + 3000});
    cases.push_back({"the DVR's clock set a day ahead", s, LiveDamage::kMalformed, 0, {}});
  }
  {
    // Sound naming channels 6 and 9 of a four-channel DVR.
    Stream s = Steady(T, 4);
    Bytes other = Sound(T + 2);
    PutLe16(other.data() + 8, 0x0240);
    s.insert(s.begin() + 260, {other, s[260].ms});
    cases.push_back({"sound of channels the DVR does not have", s, LiveDamage::kNoChannel, 1, {260}});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome o = Guarded(c.in);
    EXPECT_EQ(o.counts.Total(), c.damaged);
    EXPECT_EQ(o.counts[c.kind], c.damaged);
    EXPECT_EQ(o.passed.size() + c.damaged, c.in.size());
    if (!c.left.empty() || c.damaged == 0) {
      EXPECT_TRUE(o.passed == Without(c.in, c.left)) << "other packets, or out of order";
    }
  }
}

// Records without a second of their own (headers, control marks) keep to a
// budget of the clock; the budget of each second is its own.
TEST(LiveGuard, OtherRecordsKeepToABudgetOfTheClock) {
  Bytes mark(16, 0);
  PutMagic(mark.data(), PKT_QJF);
  PutLe24(mark.data() + 4, 16);
  Stream s;
  for (int i = 0; i < 100; ++i) s.push_back({mark, 500});
  for (int i = 0; i < 5; ++i) s.push_back({mark, 1500});
  const Outcome o = Guarded(s);
  EXPECT_EQ(o.passed.size(), LiveGuard::kOthersPerClockSecond + 5);
  EXPECT_EQ(o.counts[LiveDamage::kTooMany], 100 - LiveGuard::kOthersPerClockSecond);
}

// A firmware looping one picture floods the link: once far more is left out
// in a second of the clock than a DVR's cameras send (and far more than is
// kept), the guard says so, until the next second of the clock; a healthy
// stream, even the most a DVR of 16 channels sends, never floods.
TEST(LiveGuard, ALoopingStreamIsToldFloodingForTheSecondOfTheClock) {
  LiveGuard g;
  int flooded = 0;
  auto push = [&](const Bytes& b, int64_t ms, int channels = kChannels) {
    g.Push(MakeSample(b.data(), static_cast<uint32_t>(b.size())), ms, channels, [](SamplePtr) {});
    flooded += g.Flooding();
  };
  for (const Arrival& a : Steady(T, 3)) push(a.packet, a.ms);
  for (int k = 0; k < 60; ++k)
    for (int ch = 0; ch < 16; ++ch) push(Picture(ch, T + 3), 3000 + k * 16, 16);
  EXPECT_EQ(flooded, 0) << "a healthy stream";
  // One picture of second T + 3, again and again within clock second 4:
  // flooding once its copies pass the count or the bytes of the limit.
  const Bytes looped = Picture(0, T + 3);
  const int64_t limit = std::min<int64_t>(LiveGuard::kFloodPackets, LiveGuard::kFloodBytes / looped.size());
  int firstFlood = -1;
  for (int i = 0; i < 20000; ++i) {
    push(looped, 4000 + i / 40);
    if (flooded && firstFlood < 0) firstFlood = i;
  }
  EXPECT_GT(firstFlood, limit - 60) << "flooding told too early";
  EXPECT_LE(firstFlood, limit + 60);
  EXPECT_TRUE(g.Flooding());
  EXPECT_EQ(LiveGuard::ToNextSecond(4499), 501u);
  // The next second of the clock starts afresh.
  push(Mark(T + 5), 5000);
  EXPECT_FALSE(g.Flooding());
}

// Before a new stream's seconds are confirmed (its first second is held until
// the next begins) the wall is shown its one run at once through the preview;
// the recorder still gets only what was kept, and the wall gets nothing twice.
TEST(LiveGuard, TheWallSeesAHeldFirstRunAtOnceAndTheRecorderOnlyWhatWasKept) {
  struct Seen {
    std::vector<Bytes> wall, recorder;
    std::vector<int64_t> previewMs;  // arrival of each record the preview got
  };
  auto run = [](const Stream& in) {
    LiveGuard g;
    Seen seen;
    int64_t now = 0;
    for (const Arrival& a : in) {
      now = a.ms;
      g.Push(
          MakeSample(a.packet.data(), static_cast<uint32_t>(a.packet.size())), a.ms, kChannels,
          [&](SamplePtr s) {
            // As the session forwards: a previewed record goes to the recorder alone.
            seen.recorder.emplace_back(s->data, s->data + s->length);
            if (!s->previewed) seen.wall.emplace_back(s->data, s->data + s->length);
          },
          [&](SamplePtr s) {
            EXPECT_FALSE(s->previewed);
            seen.wall.emplace_back(s->data, s->data + s->length);
            seen.previewMs.push_back(now);
          });
    }
    return seen;
  };

  // A healthy DVR: its first second is previewed as it arrives, and both
  // the wall and the recorder get every record once, in order.
  const Stream steady = Steady(T, 3);
  const Seen healthy = run(steady);
  const std::vector<Bytes> all = Without(steady, {});
  EXPECT_EQ(healthy.recorder, Guarded(steady).passed);
  EXPECT_EQ(healthy.recorder, all);
  EXPECT_EQ(healthy.wall, all);
  ASSERT_FALSE(healthy.previewMs.empty());
  EXPECT_EQ(healthy.previewMs.front(), 0) << "the first record waited for its second to be confirmed";
  for (int64_t ms : healthy.previewMs) EXPECT_LT(ms, 1000) << "a record after the line was previewed";

  // A wrong-second copy after every packet from the start: two runs, neither
  // previewed beyond the first record.
  Stream copies;
  for (const Arrival& a : Steady(T, 3)) {
    copies.push_back(a);
    Bytes wrong = a.packet;
    PutLe32(wrong.data() + 16, GetLe32(wrong.data() + 16) + 3600);
    copies.push_back({wrong, a.ms});
  }
  EXPECT_LE(run(copies).previewMs.size(), 1u);

  // Seconds that stand still: the preview ends after kPreviewMs.
  Stream standing;
  for (int k = 0; k < 125; ++k) standing.push_back({Picture(0, T), k * 40});
  const Seen still = run(standing);
  EXPECT_TRUE(still.recorder.empty());
  ASSERT_FALSE(still.previewMs.empty());
  EXPECT_LT(still.previewMs.back(), LiveGuard::kPreviewMs);
}

}  // namespace
}  // namespace orva
