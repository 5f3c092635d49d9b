// The data receive filter: range, ring, reset answer, end of range, and a
// recorded stream through the whole motion-search chain.
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"
#include "media/motion/smart_search_filter.h"
#include "media/pins/color_transfer.h"
#include "media/pins/data_receive_filter.h"
#include "media/pins/stream_decoder.h"
#include "media/pins/video_render.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva {
namespace {

using namespace std::chrono_literals;

SamplePtr Qvr(uint32_t seconds, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> b(kMediaHeaderSize + payload.size(), 0);
  PutMagic(b.data(), PKT_QVR);
  PutLe24(b.data() + 4, static_cast<uint32_t>(b.size()));
  PutLe32(b.data() + 16, seconds);
  std::copy(payload.begin(), payload.end(), b.begin() + kMediaHeaderSize);
  return MakeSample(b.data(), static_cast<uint32_t>(b.size()));
}

SamplePtr Qjf(uint16_t code) {
  uint8_t b[16] = {};
  PutMagic(b, PKT_QJF);
  PutLe24(b + 4, 16);
  PutLe16(b + 8, code);
  return MakeSample(b, 16);
}

bool Push(CTavDVRDataReceiveFilter& f, SamplePtr s) { return f.Receive(s, MEDIA_STREAM_PACKET); }

// Records the payloads; can hold the delivery thread until released.
class StreamProbe : public IMediaInputPin {
 public:
  StreamProbe() { SetType(PIN_TYPE_H264); }
  void ReceiveStream(const uint8_t* data, uint32_t length) override {
    std::unique_lock<std::mutex> l(m_);
    got_.emplace_back(data, data + length);
    cv_.notify_all();
    cv_.wait(l, [&] { return !hold_; });
  }
  void Hold(bool hold) {
    std::lock_guard<std::mutex> g(m_);
    hold_ = hold;
    cv_.notify_all();
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> l(m_);
    return cv_.wait_for(l, 5s, [&] { return got_.size() >= n; });
  }
  std::vector<std::vector<uint8_t>> Got() {
    std::lock_guard<std::mutex> g(m_);
    return got_;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<std::vector<uint8_t>> got_;
  bool hold_ = false;
};

std::vector<uint8_t> Tag(uint32_t t) { return {uint8_t(t >> 8), uint8_t(t)}; }

TEST(MotionReceive, RangeKeepsAndDrops) {
  struct Row {
    int start, end;
    std::vector<uint32_t> times;
    std::vector<uint32_t> kept;
  };
  const Row rows[] = {
      {1000, 2000, {997, 998, 2000, 2001}, {998, 2000}},
      {2, 0, {0, 1, 5, 99999}, {0, 1, 5, 99999}},  // no lower, no upper limit
      {3, 10, {0, 1, 2, 11}, {1, 2}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.start << ".." << row.end);
    StreamProbe probe;  // outlives the filter's delivery thread
    CTavDVRDataReceiveFilter f;
    f.SetRange(row.start, row.end);
    for (uint32_t t : row.times) {
      EXPECT_TRUE(Push(f, Qvr(t, Tag(t))));
    }
    EXPECT_EQ(f.QueuedCount(), static_cast<int>(row.kept.size()));
    ASSERT_TRUE(f.Connect(&probe));
    ASSERT_TRUE(probe.WaitFor(row.kept.size()));
    std::vector<std::vector<uint8_t>> expected;
    for (uint32_t t : row.kept) expected.push_back(Tag(t));
    EXPECT_EQ(probe.Got(), expected);
  }
  CTavDVRDataReceiveFilter f;
  f.SetRange(1000, 2000);
  Push(f, Qvr(2001, {1}));
  EXPECT_EQ(f.GetLastTime(), 2001);  // a dropped packet moves the last time
}

TEST(MotionReceive, SeventhPacketWaitsForTheDeliveryThread) {
  StreamProbe probe;  // outlives the filter's delivery thread
  CTavDVRDataReceiveFilter f;
  probe.Hold(true);
  ASSERT_TRUE(f.Connect(&probe));
  Push(f, Qvr(1, {1}));
  ASSERT_TRUE(probe.WaitFor(1));  // taken out of the ring, held in the decoder
  for (uint8_t i = 2; i <= 7; ++i) Push(f, Qvr(i, {i}));
  EXPECT_EQ(f.QueuedCount(), 6);
  auto seventh = std::async(std::launch::async, [&] { return Push(f, Qvr(8, {8})); });
  EXPECT_EQ(seventh.wait_for(100ms), std::future_status::timeout);
  probe.Hold(false);
  EXPECT_TRUE(seventh.get());
  ASSERT_TRUE(probe.WaitFor(8));
  EXPECT_EQ(probe.Got().back(), std::vector<uint8_t>{8});
  EXPECT_EQ(f.GetLastTime(), 8);
}

TEST(MotionReceive, StoppingReleasesAWaitingProducer) {
  StreamProbe probe;  // outlives the filter's delivery thread
  CTavDVRDataReceiveFilter f;
  probe.Hold(true);
  f.Connect(&probe);
  Push(f, Qvr(1, {1}));
  ASSERT_TRUE(probe.WaitFor(1));
  for (uint8_t i = 2; i <= 7; ++i) Push(f, Qvr(i, {i}));
  auto blocked = std::async(std::launch::async, [&] { return Push(f, Qvr(8, {8})); });
  EXPECT_EQ(blocked.wait_for(50ms), std::future_status::timeout);
  f.SetRunning(false);  // the operator stops: the waiting packet is dropped
  EXPECT_TRUE(blocked.get());
  EXPECT_EQ(f.QueuedCount(), 6);  // queued entries stay until the next flush
  Push(f, Qvr(9, {9}));           // dropped on arrival while stopped
  EXPECT_EQ(f.QueuedCount(), 6);
  probe.Hold(false);
}

TEST(MotionReceive, NoDecoderPinMeansNoEndlessWait) {
  CTavDVRDataReceiveFilter f;
  for (uint8_t i = 1; i <= 8; ++i) EXPECT_TRUE(Push(f, Qvr(i, {i})));
  EXPECT_EQ(f.QueuedCount(), 6);
}

void CountEnd(void* context) { ++*static_cast<int*>(context); }

TEST(MotionReceive, ResetAnswerAndEndOfRange) {
  CTavDVRDataReceiveFilter f;
  int ends = 0;
  f.SetCallback(CountEnd, &ends);
  for (uint8_t i = 1; i <= 3; ++i) Push(f, Qvr(i, {i}));
  f.SetRunning(false);
  Push(f, Qjf(0x0606));  // end of range while stopped: no callback
  EXPECT_EQ(ends, 0);
  Push(f, Qjf(0xA7A7));  // reset answer: empties the ring, running again
  EXPECT_EQ(f.QueuedCount(), 0);
  EXPECT_TRUE(f.IsRunning());
  Push(f, Qjf(0x0606));
  EXPECT_EQ(ends, 1);
}

TEST(MotionReceive, OtherMediaTypesAreRefused) {
  CTavDVRDataReceiveFilter f;
  SamplePtr s = Qvr(1, {1});
  EXPECT_FALSE(f.Receive(s, MEDIA_COMMAND_PACKET));
  EXPECT_NE(s, nullptr);  // still the caller's
  EXPECT_EQ(static_cast<IMediaFilter&>(f).GetType(), MEDIA_FILTER_SINK);
  EXPECT_TRUE(f.Accepts(3));
  EXPECT_FALSE(f.Accepts(4));
  SamplePtr tiny = MakeSample(reinterpret_cast<const uint8_t*>("Q"), 1);
  EXPECT_TRUE(Push(f, std::move(tiny)));
}

void CountHit(void* context, int count) {
  auto* v = static_cast<std::vector<int>*>(context);
  v->push_back(count);
}

// A recorded stream with a bar sweeping across the lower part: a mask over
// the bar's band finds motion, a mask over the still upper right does not.
TEST(MotionReceive, RecordedStreamThroughTheChain) {
  constexpr int kW = 352, kH = 288, kFps = 25, kFrames = 60;
  h264gen::Encoder enc;
  ASSERT_TRUE(enc.Open(kW, kH, kFps, 25, 3));
  std::vector<std::vector<uint8_t>> units;
  for (int i = 0; i < kFrames; ++i) units.push_back(enc.Encode(i));

  struct Case {
    const char* name;
    int top, bottom, left, right;  // mask cells of a 720 x 480 grid
    bool moves;
  };
  for (const Case& c : {Case{"bar band", 350, 430, 0, 720, true},
                        Case{"still corner", 20, 200, 450, 720, false}}) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> mask(720 * 480, 0);
    for (int r = c.top; r < c.bottom; ++r)
      for (int k = c.left; k < c.right; ++k) mask[r * 720 + k] = 1;

    CTav264StreamDecoder decoder;
    decoder.CreateDecoder(1);
    decoder.SetSize(1920, 1088);
    CTavSmartSearchFilter motion;
    CColorTransfer converter;
    converter.IMediaInputPin::SetType(PIN_TYPE_YUV420);
    CTavVideoRender render(1);
    render.SetType(PIN_TYPE_RGB);
    ASSERT_TRUE(decoder.Connect(&motion));
    ASSERT_TRUE(motion.Connect(&converter));
    ASSERT_TRUE(converter.Connect(&render));
    std::vector<int> counts;
    motion.SetCallback(CountHit, &counts);
    motion.SetThreshold(100);
    motion.SetSearchMask(mask.data(), 720, 480);

    {
      CTavDVRDataReceiveFilter receive;
      ASSERT_TRUE(receive.Connect(&decoder));
      Push(receive, Qvr(1000, units[0]));
      // Arm once the first picture has come through.
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!motion.Arm(true) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      ASSERT_TRUE(motion.IsArmed());
      for (int i = 1; i < kFrames; ++i) Push(receive, Qvr(1000 + i / kFps, units[i]));
      while (receive.QueuedCount() > 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
      std::this_thread::sleep_for(50ms);
    }  // stops the delivery thread
    ASSERT_GT(counts.size(), 40u);
    int hits = 0;
    for (int m : counts) hits += m >= 100;
    if (c.moves) EXPECT_GT(hits, 0);
    else EXPECT_EQ(hits, 0);
  }
}

}  // namespace
}  // namespace orva
