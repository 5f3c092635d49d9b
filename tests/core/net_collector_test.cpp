#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/net/packet_collector.h"
#include "core/protocol/packet.h"

using namespace orva;

namespace {
using Bytes = std::vector<uint8_t>;

Bytes Command(uint16_t code, const std::string& payload = "") {
  return BuildCommand(code, 0, 1, 7, payload.data(), static_cast<uint32_t>(payload.size()));
}
// A D1 picture (resolution code 5) of channel 1 at second t.
Bytes Video(uint32_t frameBytes, uint32_t t = 1'765'000'000) {
  Bytes b(24 + frameBytes, 0x11);
  PutMagic(b.data(), PKT_QVR);
  PutLe24(b.data() + 4, static_cast<uint32_t>(b.size()));
  b[7] = 0;
  b[9] = 1;
  b[10] = 5;
  PutLe24(b.data() + 12, frameBytes);
  PutLe32(b.data() + 16, t);
  return b;
}
// The stream's time mark of second t.
Bytes Mark(uint32_t t) {
  Bytes b(24, 0);
  PutMagic(b.data(), PKT_QGP);
  PutLe24(b.data() + 4, 24);
  PutLe32(b.data() + 16, t);
  return b;
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Sink {
  std::vector<Bytes> packets;
  std::vector<PacketBytes> kept;  // the first pooled buffers, held as a queue of samples holds them
  static int Take(void* c, int32_t id, NetBuffer p, uint32_t n) {
    static_cast<Sink*>(c)->packets.emplace_back(p.get(), p.get() + n);
    return id;
  }
  static int TakePooled(void* c, int32_t id, PacketBytes p, uint32_t n) {
    auto* self = static_cast<Sink*>(c);
    self->packets.emplace_back(p.get(), p.get() + n);
    if (self->kept.size() < 4) self->kept.push_back(std::move(p));
    return id;
  }
};

// Feeds the stream in chunks ending at the given offsets (the rest as a last
// chunk). Every stream goes through both callbacks, which must agree.
std::vector<Bytes> Collect(const Bytes& stream, std::vector<size_t> cuts, size_t step = 0) {
  if (step)
    for (size_t i = step; i < stream.size(); i += step) cuts.push_back(i);
  cuts.push_back(stream.size());
  std::vector<Bytes> got[2];
  for (const bool pooled : {false, true}) {
    Sink sink;
    CTavDVRPacketCollector c;
    if (pooled) c.SetPooledPacketCallback(&Sink::TakePooled, &sink);
    else c.SetPacketCallback(&Sink::Take, &sink);
    size_t at = 0;
    for (size_t end : cuts) {
      c.Feed(stream.data() + at, end - at);
      at = end;
    }
    got[pooled] = sink.packets;
  }
  EXPECT_EQ(got[0], got[1]) << "the pooled callback got other packets";
  return got[0];
}

}  // namespace

TEST(Collector, Chunkings) {
  const Bytes a = Command(0x0202, "abcdefgh");  // 24 bytes
  const Bytes b = Command(0xA2A2);             // 16 bytes
  const Bytes v = Video(3000);
  const Bytes s16 = Command(0x6262);
  const Bytes two = Join({a, b});

  Bytes badMagic = b;
  badMagic[3] = 0x00;
  Bytes zeroLen = b;
  PutLe24(zeroLen.data() + 4, 0);
  Bytes len5 = b;
  PutLe24(len5.data() + 4, 5);  // below the 8 bytes the collector copies
  Bytes len12Cmd = b;
  PutLe24(len12Cmd.data() + 4, 12);  // below a command's 16-byte header
  Bytes extTooBig = b;
  extTooBig[7] = 4;  // 16 + 4 extra header bytes do not fit a total of 16
  Bytes shortVideo = Video(0);
  PutLe24(shortVideo.data() + 4, 20);
  // A picture's first 8 bytes asking for 28 header bytes: what is read for
  // it holds a whole command and part of the next packet.
  Bytes cutVideo = Video(3000);
  cutVideo.resize(8);
  cutVideo[7] = 4;

  struct Row {
    const char* name;
    Bytes stream;
    std::vector<size_t> cuts;
    size_t step;
    std::vector<Bytes> want;
  } rows[] = {
      {"whole", two, {}, 0, {a, b}},
      {"one byte at a time", Join({a, v, b}), {}, 1, {a, v, b}},
      {"16 bytes as 3, 5, 8", s16, {3, 8}, 0, {s16}},
      {"header as 7 then 1", s16, {7, 8}, 0, {s16}},
      {"straddling 1460-byte chunks", Join({v, v, a}), {}, 1460, {v, v, a}},
      {"two and a part, then the rest", Join({a, b, a}), {a.size() + b.size() + 5}, 0, {a, b, a}},
      // A header that does not hold together: the stream is found again at
      // the next one that does, wherever the chunks are cut.
      {"unknown magic", Join({badMagic, a}), {badMagic.size() + a.size()}, 0, {a}},
      {"unknown magic, then a chunk", Join({badMagic, a, b}), {badMagic.size() + a.size()}, 0, {a, b}},
      {"unknown magic, a byte at a time", Join({badMagic, a, b}), {}, 1, {a, b}},
      {"length 0", Join({zeroLen, a}), {}, 0, {a}},
      {"length below 8", Join({len5, a}), {len5.size() + a.size()}, 0, {a}},
      {"length below 8, then a good chunk", Join({len5, a, b}), {len5.size() + a.size()}, 0, {a, b}},
      {"command below its header", Join({len12Cmd, b}), {}, 0, {b}},
      {"extra header does not fit", Join({extTooBig, b}), {}, 0, {b}},
      {"video below its header", Join({shortVideo, b}), {}, 0, {b}},
      {"a cut header's bytes hold a packet", Join({cutVideo, b, a}), {}, 0, {b, a}},
      {"a cut header's bytes hold a packet, a byte at a time", Join({cutVideo, b, a}), {}, 1, {b, a}},
      {"a cut header's bytes hold the last packet", Join({cutVideo, b, a}), {28}, 0, {b, a}},
  };
  for (const auto& r : rows) EXPECT_EQ(Collect(r.stream, r.cuts, r.step), r.want) << r.name;
}

// One picture's length field raised (by 2 MB, to 16 MB), or disagreeing with
// its own frame size, or a time mark's raised beyond what a control record
// holds, costs that packet only: the next packet that holds
// together is found again at once, whether the bytes come in one piece, in
// network-sized chunks or a byte at a time. Bit errors on the line cost the
// packets they hit, never a stretch of the stream.
TEST(Collector, ADamagedLengthCostsOnlyItsPacket) {
  std::vector<Bytes> pictures;
  for (uint32_t i = 0; i < 60; ++i) pictures.push_back(Video(2000 + 37 * i, 1'765'000'000 + i / 30));
  auto raised = [&](auto change) {
    std::vector<Bytes> sent = pictures;
    change(sent[20]);
    Bytes all;
    for (const Bytes& p : sent) all.insert(all.end(), p.begin(), p.end());
    return all;
  };
  std::vector<Bytes> want = pictures;
  want.erase(want.begin() + 20);
  const Bytes by2MB = raised([](Bytes& p) { PutLe24(p.data() + 4, static_cast<uint32_t>(p.size()) + (2u << 20)); });
  const Bytes to16MB = raised([](Bytes& p) { PutLe24(p.data() + 4, 0xFFFFFF); });
  const Bytes frameDisagrees = raised([](Bytes& p) { PutLe24(p.data() + 4, static_cast<uint32_t>(p.size()) + 4000); });
  // A time mark among the pictures whose length says 128 kB more: the mark
  // alone is lost.
  std::vector<Bytes> marked = pictures;
  marked[20] = Mark(1'765'000'000);
  PutLe24(marked[20].data() + 4, 24 + (128u << 10));
  Bytes joined;
  for (const Bytes& p : marked) joined.insert(joined.end(), p.begin(), p.end());
  const Bytes markRaised = joined;
  for (const Bytes* stream : {&by2MB, &to16MB, &frameDisagrees, &markRaised})
    for (size_t step : {size_t{0}, size_t{1460}, size_t{1}}) EXPECT_EQ(Collect(*stream, {}, step), want) << step;
  // A time mark of its own length passes.
  const std::vector<Bytes> withMark = {pictures[0], Mark(1'765'000'000), pictures[1]};
  EXPECT_EQ(Collect(Join({withMark[0], withMark[1], withMark[2]}), {}), withMark);

  // One bit in 500 flipped: every packet handed on is one that was sent (or
  // it with a flipped bit in its frame), and those not hit come through.
  Bytes line;
  for (int k = 0; k < 5; ++k)
    for (const Bytes& p : pictures) line.insert(line.end(), p.begin(), p.end());
  std::vector<bool> hit(line.size(), false);
  for (size_t i = 499, bit = 0; i < line.size(); i += 500, ++bit) {
    line[i] ^= static_cast<uint8_t>(1u << (bit % 8));
    hit[i] = true;
  }
  const std::vector<Bytes> got = Collect(line, {}, 1460);
  size_t untouched = 0, at = 0;
  for (int k = 0; k < 5; ++k)
    for (const Bytes& p : pictures) {
      bool clean = true;
      for (size_t i = at; i < at + p.size(); ++i) clean = clean && !hit[i];
      untouched += clean;
      at += p.size();
    }
  size_t same = 0;
  for (const Bytes& g : got) {
    const bool sent = std::any_of(pictures.begin(), pictures.end(), [&](const Bytes& p) {
      return p.size() == g.size() && std::equal(p.begin(), p.begin() + 8, g.begin());
    });
    EXPECT_TRUE(sent) << "a packet made of damaged bytes, " << g.size() << " bytes";
    same += std::find(pictures.begin(), pictures.end(), g) != pictures.end();
  }
  EXPECT_GE(same, untouched);
}

TEST(Collector, ResetAndNoCallback) {
  const Bytes a = Command(0x0202, "abcdefgh");
  CTavDVRPacketCollector c;
  c.Feed(a.data(), a.size());  // no callback: assembled and freed
  EXPECT_FALSE(c.InProgress());

  Sink sink;
  c.SetPacketCallback(&Sink::Take, &sink);
  c.SetId(5);
  c.Feed(a.data(), 10);
  EXPECT_TRUE(c.InProgress());
  c.Reset();  // a reconnect forgets the half packet
  EXPECT_FALSE(c.InProgress());
  EXPECT_EQ(c.Feed(a.data(), a.size()), 5);  // the callback's result
  ASSERT_EQ(sink.packets.size(), 1u);
  EXPECT_EQ(sink.packets[0], a);
}

// Pooled buffers go back when their last owner lets go and are handed out
// again; one still held keeps its bytes however many packets follow it.
TEST(Collector, PooledBuffersComeBackAndHeldOnesKeepTheirBytes) {
  std::vector<Bytes> pictures;
  for (uint32_t i = 0; i < 300; ++i) pictures.push_back(Video(500 + 997 * (i % 40), 1'765'000'000 + i / 25));
  Bytes line;
  for (const Bytes& p : pictures) line.insert(line.end(), p.begin(), p.end());
  Sink sink;
  CTavDVRPacketCollector c;
  c.SetPooledPacketCallback(&Sink::TakePooled, &sink);
  for (size_t at = 0; at < line.size(); at += 1460) c.Feed(line.data() + at, std::min<size_t>(1460, line.size() - at));
  ASSERT_EQ(sink.packets, pictures);
  ASSERT_EQ(sink.kept.size(), 4u);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_TRUE(std::equal(pictures[i].begin(), pictures[i].end(), sink.kept[i].get())) << i;
  // A block given back is the next one handed out of its size.
  uint8_t* given;
  {
    const PacketBytes big = TakePacketBytes(200'000);
    given = big.get();
  }
  const PacketPoolLevel idle = PacketPoolIdle();
  EXPECT_GT(idle.blocks, 0u);
  EXPECT_EQ(TakePacketBytes(210'000).get(), given);
}
