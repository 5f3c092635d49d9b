#include <gtest/gtest.h>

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
Bytes Video(uint32_t frameBytes) {
  Bytes b(24 + frameBytes, 0x11);
  PutMagic(b.data(), PKT_QVR);
  PutLe24(b.data() + 4, static_cast<uint32_t>(b.size()));
  b[7] = 0;
  return b;
}
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

struct Sink {
  std::vector<Bytes> packets;
  static int Take(void* c, int32_t id, NetBuffer p, uint32_t n) {
    static_cast<Sink*>(c)->packets.emplace_back(p.get(), p.get() + n);
    return id;
  }
};

// Feeds the stream in chunks ending at the given offsets (the rest as a last chunk).
std::vector<Bytes> Collect(const Bytes& stream, std::vector<size_t> cuts, size_t step = 0) {
  Sink sink;
  CTavDVRPacketCollector c;
  c.SetPacketCallback(&Sink::Take, &sink);
  if (step)
    for (size_t i = step; i < stream.size(); i += step) cuts.push_back(i);
  cuts.push_back(stream.size());
  size_t at = 0;
  for (size_t end : cuts) {
    c.Feed(stream.data() + at, end - at);
    at = end;
  }
  return sink.packets;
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
      {"unknown magic drops its chunk", Join({badMagic, a}), {badMagic.size() + a.size()}, 0, {}},
      {"next chunk starts afresh", Join({badMagic, a, b}), {badMagic.size() + a.size()}, 0, {b}},
      {"length 0", Join({zeroLen, a}), {}, 0, {}},
      {"length below 8", Join({len5, a}), {len5.size() + a.size()}, 0, {}},
      {"length below 8, then a good chunk", Join({len5, a, b}), {len5.size() + a.size()}, 0, {b}},
      {"command below its header", Join({len12Cmd, b}), {}, 0, {}},
      {"extra header does not fit", Join({extTooBig, b}), {}, 0, {}},
      {"video below its header", Join({shortVideo, b}), {}, 0, {}},
  };
  for (const auto& r : rows) EXPECT_EQ(Collect(r.stream, r.cuts, r.step), r.want) << r.name;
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
