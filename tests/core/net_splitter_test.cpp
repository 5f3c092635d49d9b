/*
 * Drives the splitter by handing byte chunks straight to its receive callback, with no socket, and
 * checks what its sinks get. On each link the splitter first strips the HTTP answer, then cuts the
 * rest into packets and passes them to the sinks on the thread that called Feed, so results can be
 * read as soon as Feed returns. A new link therefore needs an answer before its packets. The later
 * tests change the sink list during delivery, from another thread or from within a sink.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/net/splitter.h"
#include "core/protocol/packet.h"

using namespace orva;
using namespace std::chrono_literals;

namespace {
using Bytes = std::vector<uint8_t>;

class RecordingSink : public IMediaFilter {
 public:
  explicit RecordingSink(bool take = true, int filterType = MEDIA_FILTER_TRANSFORM) : take_(take) {
    type = filterType;
  }
  bool Receive(SamplePtr& s, int mediaType) override {
    std::lock_guard<std::mutex> g(m);
    packets.emplace_back(s->data, s->data + s->length);
    types.push_back(mediaType);
    times.push_back(s->time);
    if (!take_) return false;
    // Taking means moving the sample out of the caller's pointer; the local lets it go on return,
    // which is why the bytes were copied first.
    SamplePtr mine = std::move(s);
    return true;
  }
  std::mutex m;
  std::vector<Bytes> packets;
  std::vector<int> types;
  std::vector<uint32_t> times;

 private:
  bool take_;
};

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }
Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
// A 40-byte stream packet: its length sits at offset 4, the 16 bytes that follow the 24-byte
// header are counted at offset 12, and the stamp is at offset 20. Different stamps let the tests
// tell packets apart.
Bytes Video(uint32_t stamp) {
  Bytes b(40, 0x22);
  PutMagic(b.data(), PKT_QVR);
  PutLe24(b.data() + 4, 40);
  b[7] = 0;
  b[10] = 5;
  PutLe24(b.data() + 12, 40 - 24);
  PutLe32(b.data() + 20, stamp);
  return b;
}
// Cuts are end offsets in rising order, none beyond the stream's size, or a chunk's length would
// go negative. With cuts {9, 20} the chunks are bytes 0-8, 9-19 and 20 to the end.
void Feed(CTavDVRSplitter& s, int link, const Bytes& b, std::vector<size_t> cuts = {}) {
  cuts.push_back(b.size());
  size_t at = 0;
  for (size_t end : cuts) {
    CTavDVRSplitter::OnLinkReceive(&s, link, b.data() + at, static_cast<int32_t>(end - at));
    at = end;
  }
}

const Bytes kOk = Str("HTTP/1.1 200 OK\r\nServer: dvr\r\n\r\n");
const Bytes kRefused = Str("HTTP/1.1 401 Unauthorized\r\nServer: dvr\r\n\r\n");
}  // namespace

TEST(Splitter, StripsTheAnswerAndFansOutCopies) {
  const Bytes ready = BuildCommand(cmd::TA_CMDPKG_SESSIONREADY, 0, 1, 0);
  const Bytes ack = BuildCommand(cmd::TA_CMDPKG_QUERYPAIRCODEACK, 0, 1, 1234);
  struct Row {
    const char* name;
    Bytes stream;
    // kOk is 32 bytes, so the cut at kOk.size() - 1 = 31 parts the last CR from its LF, and
    // kOk.size() + 3 puts three bytes of the first packet alone in a chunk.
    std::vector<size_t> cuts;
  } rows[] = {
      {"answer and packet in one chunk", Join({kOk, ready, ack}), {}},
      {"answer cut mid-line", Join({kOk, ready, ack}), {9, 20}},
      {"cut between CR and LF of the empty line", Join({kOk, ready, ack}), {kOk.size() - 1}},
      {"answer alone, packets later", Join({kOk, ready, ack}), {kOk.size(), kOk.size() + 3}},
      {"long answer line", Join({Str("HTTP/1.1 200 OK\r\nX: " + std::string(500, 'x') + "\r\n\r\n"), ready, ack}), {300}},
  };
  for (const auto& r : rows) {
    CTavDVRSplitter s;
    RecordingSink a, b(false);
    ASSERT_TRUE(s.AddSink(&a, true));
    ASSERT_TRUE(s.AddSink(&b, true));
    Feed(s, CTavDVRSplitter::kCommandLink, r.stream, r.cuts);
    EXPECT_EQ(a.packets, (std::vector<Bytes>{ready, ack})) << r.name;
    EXPECT_EQ(b.packets, a.packets) << r.name;
    EXPECT_EQ(a.types, (std::vector<int>{MEDIA_COMMAND_PACKET, MEDIA_COMMAND_PACKET})) << r.name;
    EXPECT_EQ(s.GetLinkState(), CTavDVRSplitter::kLinkStateOk) << r.name;
  }
}

// Several sinks share one payload, each through a record of its own that it
// may keep past the others; one that must change the bytes copies them first.
TEST(Splitter, SinksShareOnePayloadUnchanged) {
  struct Keeper : IMediaFilter {
    explicit Keeper(bool scribble) : scribble(scribble) { type = MEDIA_FILTER_TRANSFORM; }
    bool Receive(SamplePtr& s, int) override {
      kept.push_back(std::move(s));
      if (scribble) {
        // Must come before the write: until then data points at the bytes the other sinks share,
        // and the memset would change their packets too.
        MakeDataOwn(*kept.back());
        std::memset(kept.back()->data + 24, 0x77, kept.back()->length - 24);
      }
      return true;
    }
    bool scribble;
    std::vector<SamplePtr> kept;
  };
  for (bool scribblerFirst : {true, false}) {
    CTavDVRSplitter s;
    Keeper a(false), b(false), w(true);
    // Declines its record between two sinks that keep theirs; that must not take the payload away
    // from either.
    RecordingSink ignoring(false);
    if (scribblerFirst) s.AddSink(&w, true);
    s.AddSink(&a, true);
    s.AddSink(&ignoring, true);
    s.AddSink(&b, true);
    if (!scribblerFirst) s.AddSink(&w, true);
    Feed(s, CTavDVRSplitter::kDataLink, Join({kOk, Video(40), Video(80)}));
    ASSERT_EQ(a.kept.size(), 2u);
    ASSERT_EQ(b.kept.size(), 2u);
    ASSERT_EQ(w.kept.size(), 2u);
    for (int i = 0; i < 2; ++i) {
      const MediaSample& x = *a.kept[i];
      const MediaSample& y = *b.kept[i];
      EXPECT_NE(&x, &y);
      EXPECT_EQ(x.data, y.data) << "bytes are shared, not copied";
      EXPECT_TRUE(x.payload && x.KeepsData());
      EXPECT_NE(w.kept[i]->data, x.data);
      EXPECT_EQ(Bytes(x.data, x.data + x.length), i ? Video(80) : Video(40)) << scribblerFirst;
      EXPECT_EQ(ignoring.packets[i], i ? Video(80) : Video(40));
      EXPECT_EQ(x.time, i ? 80u : 40u);
    }
    // The payload outlives the sinks that let their records go.
    w.kept.clear();
    a.kept.clear();
    EXPECT_EQ(Bytes(b.kept[1]->data, b.kept[1]->data + b.kept[1]->length), Video(80));
  }
}

// A lone sink gets the packet itself; a borrowed sample is copied once for all sinks.
TEST(Splitter, LoneSinkOwnsItsPacketAndBorrowedSamplesAreCopiedOnce) {
  RecordingSink r;
  struct Keeper : IMediaFilter {
    Keeper() { type = MEDIA_FILTER_TRANSFORM; }
    bool Receive(SamplePtr& s, int) override {
      kept.push_back(std::move(s));
      return true;
    }
    std::vector<SamplePtr> kept;
  } k1, k2;
  {
    CTavDVRSplitter s;
    s.AddSink(&k1, true);
    Feed(s, CTavDVRSplitter::kDataLink, Join({kOk, Video(40)}));
    ASSERT_EQ(k1.kept.size(), 1u);
    // Kept without a copy: the packet's own (pooled) buffer, held by this sample alone.
    EXPECT_TRUE(k1.kept[0]->KeepsData());
    if (k1.kept[0]->payload) {
      EXPECT_EQ(k1.kept[0]->payload.use_count(), 1);
    }
    EXPECT_EQ(Bytes(k1.kept[0]->data, k1.kept[0]->data + k1.kept[0]->length), Video(40));
  }
  CTavDVRSplitter s;
  s.AddSink(&k1, true);
  s.AddSink(&k2, true);
  Bytes v = Video(7);
  MediaSample borrowed;
  borrowed.data = v.data();
  borrowed.length = static_cast<uint32_t>(v.size());
  borrowed.ownsData = 0;
  s.Deliver(borrowed, MEDIA_STREAM_PACKET);
  std::fill(v.begin(), v.end(), 0);  // the sender reuses its buffer
  ASSERT_EQ(k2.kept.size(), 1u);
  // k1 still holds the packet from the first part, so this delivery is its index 1 but k2's index
  // 0. Equal pointers show that both sinks share one copy.
  EXPECT_EQ(k1.kept[1]->data, k2.kept[0]->data);
  EXPECT_EQ(Bytes(k2.kept[0]->data, k2.kept[0]->data + k2.kept[0]->length), Video(7));
}

TEST(Splitter, RefusedLoginOnCommandLinkOnly) {
  const Bytes ready = BuildCommand(cmd::TA_CMDPKG_SESSIONREADY, 0, 1, 0);
  {
    CTavDVRSplitter s;
    RecordingSink a;
    s.AddSink(&a, true);
    Feed(s, CTavDVRSplitter::kCommandLink, Join({kRefused, ready}), {12});  // "401" split from its text
    EXPECT_EQ(s.GetLinkState(), CTavDVRSplitter::kLinkStateRefused);
    EXPECT_TRUE(a.packets.empty());  // the rest of the answer's chunk is dropped
    Feed(s, CTavDVRSplitter::kCommandLink, ready);
    EXPECT_EQ(a.packets.size(), 1u);  // later chunks go on as usual
  }
  {
    CTavDVRSplitter s;
    RecordingSink a;
    s.AddSink(&a, true);
    const Bytes v = Video(777);
    // The same refusal, in one chunk with a packet: on this link it is stripped like an accepting
    // answer, so the link state stays as it was and the packet behind it arrives.
    Feed(s, CTavDVRSplitter::kDataLink, Join({kRefused, v}));
    EXPECT_EQ(s.GetLinkState(), CTavDVRSplitter::kLinkStateOk);
    ASSERT_EQ(a.packets.size(), 1u);
    EXPECT_EQ(a.packets[0], v);
    EXPECT_EQ(a.types[0], MEDIA_STREAM_PACKET);
    EXPECT_EQ(a.times[0], 777u);  // the millisecond stamp at offset 20
  }
}

TEST(Splitter, EndlessAnswerIsBounded) {
  CTavDVRSplitter s;
  RecordingSink a;
  s.AddSink(&a, true);
  // There is no line end in it, so the answer never completes by itself. After kMaxAnswerBytes the
  // splitter stops looking for its end and reads what follows as packets; the intact ready packet
  // shows that it takes not one byte more.
  Bytes junk(CTavDVRSplitter::kMaxAnswerBytes, 'h');
  const Bytes ready = BuildCommand(cmd::TA_CMDPKG_SESSIONREADY, 0, 1, 0);
  // The cut at 1000 makes the limit count across chunks. The joined stream must be at least 5000
  // bytes long, or Feed's last chunk would have a negative length.
  Feed(s, CTavDVRSplitter::kCommandLink, Join({junk, ready}), {1000, 5000});
  EXPECT_EQ(a.packets, std::vector<Bytes>{ready});
}

TEST(Splitter, SinkListRules) {
  CTavDVRSplitter s;
  RecordingSink source(true, MEDIA_FILTER_SOURCE), sink;
  EXPECT_FALSE(s.AddSink(&source, true));
  EXPECT_FALSE(s.AddSink(&sink, false));
  EXPECT_FALSE(s.RemoveSink(&sink, true));
  // Without sinks, packets are assembled and freed.
  Feed(s, CTavDVRSplitter::kCommandLink, Join({kOk, BuildCommand(0xA2A2, 0, 1, 0)}));
  EXPECT_TRUE(s.AddSink(&sink, true));
  EXPECT_TRUE(s.AddSink(&sink, true));  // twice: gets every packet twice
  Feed(s, CTavDVRSplitter::kCommandLink, BuildCommand(0xA2A2, 0, 1, 0));
  EXPECT_EQ(sink.packets.size(), 2u);
  EXPECT_FALSE(s.RemoveSink(&sink, false));
  // Each removal takes out one entry, so the sink added twice needs two and the third finds none.
  EXPECT_TRUE(s.RemoveSink(&sink, true));
  EXPECT_TRUE(s.RemoveSink(&sink, true));
  EXPECT_FALSE(s.RemoveSink(&sink, true));
}

namespace {
// A sink whose Receive takes its owner's lock, as a session does.
class LockingSink : public IMediaFilter {
 public:
  explicit LockingSink(std::mutex* owner) : owner_(owner) { type = MEDIA_FILTER_TRANSFORM; }
  bool Receive(SamplePtr&, int) override {
    // Set before the lock is asked for, so it is also true while the link thread waits for the
    // owner.
    inside = true;
    std::lock_guard<std::mutex> g(*owner_);
    std::this_thread::sleep_for(2ms);
    ++calls;
    inside = false;
    return false;
  }
  std::atomic<bool> inside{false};
  std::atomic<int> calls{0};

 private:
  std::mutex* owner_;
};
}  // namespace

// The owner changes sinks under a lock that the sink's Receive takes too. Were the splitter to
// hold a lock on its sink list while calling Receive, the link thread would wait for the owner and
// the owner for the list, and this test would hang.
TEST(Splitter, OwnerHoldingItsLockCanChangeSinksWhileALinkDelivers) {
  CTavDVRSplitter s;
  std::mutex owner;
  LockingSink sink(&owner);
  RecordingSink other;
  s.AddSink(&sink, true);
  Feed(s, CTavDVRSplitter::kCommandLink, kOk);
  std::atomic<bool> stop{false};
  std::thread link([&] {
    const Bytes p = BuildCommand(0xA6A6, 1, 1, 0);
    while (!stop) Feed(s, CTavDVRSplitter::kCommandLink, p);
  });
  while (sink.calls < 3) std::this_thread::sleep_for(1ms);
  for (int i = 0; i < 20; ++i) {
    std::lock_guard<std::mutex> g(owner);  // the link thread now waits for us inside Receive
    EXPECT_TRUE(s.AddSink(&other, true));
    // Has to return although the link thread may be stuck in the other sink: a removal may wait
    // for calls to the sink it removes, but not for those to another.
    EXPECT_TRUE(s.RemoveSink(&other, true));
  }
  // After RemoveSink returns, the removed sink is never called again.
  EXPECT_TRUE(s.RemoveSink(&sink, true));
  // This time the owner's lock is free, so a Receive still running can finish; RemoveSink has to
  // wait for it, or inside could still be true here.
  EXPECT_FALSE(sink.inside);
  const int after = sink.calls;
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(sink.calls, after);
  // The link thread feeds up to this point, so the unchanged count comes from the removal and not
  // from a link gone quiet.
  stop = true;
  link.join();
}

namespace {
class SelfRemovingSink : public IMediaFilter {
 public:
  explicit SelfRemovingSink(CTavDVRSplitter* s) : s_(s) { type = MEDIA_FILTER_SINK; }
  bool Receive(SamplePtr&, int) override {
    ++calls;
    // Runs inside the delivery, on the thread that called Receive: a removal that waited here for
    // the sink's running call to end would wait for itself.
    removed = s_->RemoveSink(this, true);
    return false;
  }
  CTavDVRSplitter* s_;
  int calls = 0;
  bool removed = false;
};
}  // namespace

TEST(Splitter, SinkMayRemoveItselfDuringDelivery) {
  CTavDVRSplitter s;
  SelfRemovingSink self(&s);
  RecordingSink after;
  s.AddSink(&self, true);
  s.AddSink(&after, true);
  const Bytes p = BuildCommand(0xA2A2, 0, 1, 0);
  // Both packets come in one chunk, so the removal during the first has to hold already for the
  // second. The sink behind it must still get both: a list changed in mid-delivery may not skip an
  // entry.
  Feed(s, CTavDVRSplitter::kCommandLink, Join({kOk, p, p}));
  EXPECT_EQ(self.calls, 1);
  EXPECT_TRUE(self.removed);
  EXPECT_EQ(after.packets.size(), 2u);
}

TEST(Splitter, ChunkSentCallbackOnlyForUploadChunks) {
  CTavDVRSplitter s;
  struct Seen { int calls = 0; uint32_t param = 0; } seen;
  s.SetChunkSentCallback([](void* c, uint32_t param, const uint8_t*, int32_t) {
    auto* v = static_cast<Seen*>(c);
    ++v->calls;
    v->param = param;
  }, &seen);
  auto up = BuildCommand(cmd::TA_CMDPKG_UPLOADFILEDATA, 0, 0, 9);
  auto other = BuildCommand(cmd::TA_CMDPKG_QUERYPAIRCODE, 0, 0, 9);
  CTavDVRSplitter::OnCommandSent(&s, 1, other.data(), 16);
  CTavDVRSplitter::OnCommandSent(&s, 1, up.data(), 8);  // too short to hold a code
  CTavDVRSplitter::OnCommandSent(&s, 1, up.data(), 16);
  // Both commands carry 9, so the call count, not the parameter, tells that the other command was
  // passed over.
  EXPECT_EQ(seen.calls, 1);
  EXPECT_EQ(seen.param, 9u);
}
