/*
 * Exercises the media filter base class, the linking of filters and the way samples change hands.
 * A small derived filter stands at either end of a link and keeps the sample it is given, so the
 * tests can check ownership after a call: a refused sample stays with the caller, an accepted one
 * leaves the caller's pointer null. The last two tests follow the bytes, first through a deep
 * clone, then through records sharing one payload.
 */
#include <gtest/gtest.h>

#include "core/filters/media_filter.h"

using namespace orva;

namespace {
class Sink : public IMediaFilter {
 public:
  explicit Sink(int t, int mask) { type = t; acceptMask = mask; }
  bool Receive(SamplePtr& s, int) override {
    // The move empties the caller's pointer, which TakenSampleMovesAndCloneIsDeep checks after
    // Receive.
    taken = std::move(s);
    return true;
  }
  bool SetSink(IMediaFilter* f) override { sink = f; return true; }
  bool ConnectSource(IMediaFilter* src) override { return ConnectToSource(src); }
  SamplePtr taken;
  IMediaFilter* sink = nullptr;
};
}  // namespace

TEST(MediaFilter, BaseRefusesAndCallerKeepsSample) {
  IMediaFilter f;
  const uint8_t b[4] = {1, 2, 3, 4};
  SamplePtr s = MakeSample(b, 4, 7);
  EXPECT_FALSE(f.Receive(s, MEDIA_STREAM_PACKET));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->length, 4u);
  EXPECT_EQ(s->time, 7u);
  CommandPtr c = MakeCommand(PBCMD_PLAY, 1, 1, 0);
  EXPECT_FALSE(f.Command(c));
  EXPECT_TRUE(c);
  EXPECT_EQ(f.PopCommand(), nullptr);
}

TEST(MediaFilter, AcceptsAndConnect) {
  Sink streamer(MEDIA_FILTER_SINK, 2);
  // Mask 2 is a single bit: 3 (binary 11) has it, 4 (binary 100) does not.
  EXPECT_TRUE(streamer.Accepts(3));
  EXPECT_FALSE(streamer.Accepts(4));
  Sink otherSink(MEDIA_FILTER_SINK, 2);
  // A sink offered as a source is refused without its SetSink being called, so its pointer stays
  // null.
  EXPECT_FALSE(streamer.ConnectSource(&otherSink));
  EXPECT_EQ(otherSink.sink, nullptr);
  Sink source(MEDIA_FILTER_SOURCE, 15);
  EXPECT_TRUE(streamer.ConnectSource(&source));
  EXPECT_EQ(source.sink, &streamer);
  streamer.SetValue(5);
  EXPECT_EQ(streamer.GetValue(), 5);
}

TEST(MediaFilter, TakenSampleMovesAndCloneIsDeep) {
  Sink sink(MEDIA_FILTER_SINK, 2);
  const uint8_t b[3] = {9, 8, 7};
  SamplePtr s = MakeSample(b, 3);
  s->channelName = new uint8_t[kChannelNameBlock]();
  s->channelName[0] = 'A';
  SamplePtr copy = CloneSample(*s);
  EXPECT_NE(copy->data, s->data);
  EXPECT_NE(copy->channelName, s->channelName);
  EXPECT_EQ(copy->channelName[0], 'A');
  EXPECT_TRUE(sink.Receive(s, MEDIA_STREAM_PACKET));
  EXPECT_FALSE(s);
  EXPECT_EQ(sink.taken->data[2], 7);
}

// A shared payload: records of their own (names included) on the same bytes,
// which live until the last record goes; MakeDataOwn gives a writable copy.
TEST(MediaFilter, SharedPayloadRecords) {
  const uint8_t b[4] = {1, 2, 3, 4};
  for (bool borrowed : {false, true}) {
    SamplePtr s;
    if (borrowed) {
      s = std::make_unique<MediaSample>();
      // b is a const array on the stack, so it must be neither freed nor written through this
      // pointer; hence ownsData is 0.
      s->data = const_cast<uint8_t*>(b);
      s->length = 4;
      s->ownsData = 0;
    } else {
      s = MakeSample(b, 4, 9);
      s->channelName = new uint8_t[kChannelNameBlock]();
      s->channelName[0] = 'N';
    }
    SharePayload(*s);
    ASSERT_TRUE(s->payload);
    EXPECT_EQ(s->data != b, true) << "borrowed bytes are copied into the payload";
    SamplePtr x = ShareSample(*s);
    SamplePtr y = ShareSample(*x);
    EXPECT_EQ(x->data, s->data);
    EXPECT_EQ(y->data, s->data);
    EXPECT_TRUE(y->KeepsData());
    if (!borrowed) {
      EXPECT_NE(x->channelName, s->channelName);
      EXPECT_EQ(y->channelName[0], 'N');
    }
    // With s and x gone, y alone has to keep the payload alive for the read below.
    s.reset();
    x.reset();
    EXPECT_EQ(y->data[3], 4);
    const uint8_t* shared = y->data;
    SamplePtr z = ShareSample(*y);
    MakeDataOwn(*z);
    EXPECT_NE(z->data, shared);
    EXPECT_TRUE(z->ownsData);
    EXPECT_FALSE(z->payload);
    z->data[0] = 42;
    EXPECT_EQ(y->data[0], 1);
  }
}
