// Feeds arbitrary bytes, cut into arbitrary chunks, through a packet collector
// and through both links of a splitter, and checks every packet that comes
// out; the data link's packets also go through the live stream's guard, and
// what it lets on is checked as well. The same bytes are read as the P2P
// key service's reply.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/net/packet_collector.h"
#include "core/net/splitter.h"
#include "core/p2p/p2p_key_query.h"
#include "core/protocol/packet.h"
#include "core/stream/live_guard.h"

using namespace orva;

namespace {

void CheckPacket(const uint8_t* p, uint32_t length) {
  const int kind = GetPacketKind(p);
  if (kind > PKT_QJF) abort();
  if (PacketLength(p) != length) abort();
  if (length < MinPacketLength(kind) + PacketExt(p)) abort();
  // The readers must stay inside the packet.
  CommandHeader h;
  const uint8_t* payload;
  uint32_t n;
  if (ParseCommand(p, length, &h, &payload, &n) && payload + n > p + length) abort();
  VideoHeader v;
  if (ParseVideo(p, length, &v) && v.frame + v.frameLen > p + length) abort();
  AudioHeader a;
  if (ParseAudio(p, length, &a) && a.blocks + a.blocksLen > p + length) abort();
  volatile uint32_t sink = MediaSeconds(p, length) + MediaStamp(p, length);
  (void)sink;
}

int TakePacket(void*, int32_t, NetBuffer packet, uint32_t length) {
  CheckPacket(packet.get(), length);
  return 0;
}

class CheckingSink : public IMediaFilter {
 public:
  CheckingSink() { type = MEDIA_FILTER_SINK; }
  bool Receive(SamplePtr& s, int mediaType) override {
    if (mediaType != MEDIA_COMMAND_PACKET && mediaType != MEDIA_STREAM_PACKET) abort();
    CheckPacket(s->data, s->length);
    if (mediaType == MEDIA_STREAM_PACKET) {
      // A clock that moves a little with every packet.
      clockMs += s->length % 97;
      guard.Push(CloneSample(*s), clockMs, 1 + s->length % 16, [](SamplePtr kept) {
        if (!kept || !kept->data) abort();
        CheckPacket(kept->data, kept->length);
      });
    }
    return false;
  }
  LiveGuard guard;
  int64_t clockMs = 0;
};

// Chunk sizes come from the input's first bytes, so the fuzzer explores the cuts too.
template <typename F>
void InChunks(const uint8_t* data, size_t size, uint8_t seed, F&& feed) {
  uint32_t state = seed * 2654435761u + 1;
  size_t at = 0;
  while (at < size) {
    state = state * 1103515245u + 12345u;
    size_t n = 1 + (state >> 16) % (seed & 1 ? 9 : 1460);
    if (n > size - at) n = size - at;
    feed(data + at, n);
    at += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t seed = data[0];
  ++data;
  --size;

  // The key reply: a tunnel UID of bounded length, never read past the reply.
  std::string uid = seed & 1 ? "TAV-ODD1" : "TAV-EVEN";
  DecodeKeyReply(uid, reinterpret_cast<const char*>(data), size);
  if (uid.size() > 4096) abort();

  CTavDVRPacketCollector collector;
  collector.SetPacketCallback(&TakePacket, nullptr);
  InChunks(data, size, seed, [&](const uint8_t* p, size_t n) { collector.Feed(p, n); });

  // One splitter for the whole run: a failing ConnectLink re-arms the link's
  // answer and empties its collector, as a reconnect does.
  static CheckingSink sink;
  static CTavDVRSplitter& splitter = *[] {
    auto* s = new CTavDVRSplitter;
    s->AddSink(&sink, true);
    return s;
  }();
  const int link = seed & 2 ? CTavDVRSplitter::kCommandLink : CTavDVRSplitter::kDataLink;
  splitter.ConnectLink("not an address", 0, link);
  splitter.SetLinkState(CTavDVRSplitter::kLinkStateOk);
  InChunks(data, size, seed, [&](const uint8_t* p, size_t n) {
    CTavDVRSplitter::OnLinkReceive(&splitter, link, p, static_cast<int32_t>(n));
  });
  return 0;
}
