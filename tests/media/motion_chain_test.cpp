// The motion test: its decision table, the mask mapping, synthetic pictures,
// the pins of the chain and the colour converter's buffer.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/motion/motion_decision.h"
#include "media/motion/smart_search_filter.h"
#include "media/pins/color_transfer.h"
#include "media/pins/stream_decoder.h"

namespace orva {
namespace {

// Runs DecideMotion with a threshold of 300. A count from 300 up is a hit, and a count below a
// quarter of the threshold (75) settles. Counts from 75 to 299 change nothing.
TEST(MotionDecision, HitAndSettleTable) {
  struct Row {
    int m;
    // The difference from the last hit, left empty when there is no last hit to compare with.
    // Below 150, half the threshold, the count is reported as 299, one short of a hit, but the
    // picture is still kept as the last hit.
    std::optional<int> w;
    int reported;
    bool keep, settle;
  };
  const Row rows[] = {
      {1000, std::nullopt, 1000, true, false},  // first hit
      {900, 100, 299, true, false},             // hardly differs from the last hit
      {900, 149, 299, true, false},
      {900, 150, 900, true, false},             // half the threshold is a new hit
      {300, std::nullopt, 300, true, false},
      {299, std::nullopt, 299, false, false},
      {200, std::nullopt, 200, false, false},   // between: nothing moves
      {75, std::nullopt, 75, false, false},
      {74, std::nullopt, 74, false, true},
      {50, std::nullopt, 50, false, true},      // settled
      {0, std::nullopt, 0, false, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << "m " << r.m << " w " << r.w.value_or(-1));
    const MotionStep s = DecideMotion(r.m, 300, r.w);
    EXPECT_EQ(s.reported, r.reported);
    EXPECT_EQ(s.keepAsLastHit, r.keep);
    EXPECT_EQ(s.settle, r.settle);
  }
}

TEST(MotionDecision, MaskCellsOfEdgePixels) {
  // With all pixels marked as edges, the result depends on the mask alone.
  std::vector<uint8_t> edges(kMotionWidth * kMotionHeight, 255);
  std::vector<uint8_t> mask(720 * 480, 0);
  EXPECT_EQ(CountMaskedEdges(edges.data(), kMotionWidth, mask.data(), 720, 480), 0);
  EXPECT_EQ(CountMaskedEdges(edges.data(), kMotionWidth, nullptr, 720, 480), 0);
  // Pixel (1, 1) maps to cell (2, 2): 1 * 720 / 320 = 2, 1 * 480 / 240 = 2.
  mask[2 * 720 + 2] = 1;
  EXPECT_EQ(CountMaskedEdges(edges.data(), kMotionWidth, mask.data(), 720, 480), 1);
  // Odd mask rows are never looked at.
  mask.assign(mask.size(), 0);
  // A picture row y maps to mask row y * 480 / 240 = 2y, which is even, so marks in row 3 cannot
  // be reached.
  for (int c = 0; c < 720; ++c) mask[3 * 720 + c] = 1;
  EXPECT_EQ(CountMaskedEdges(edges.data(), kMotionWidth, mask.data(), 720, 480), 0);
  mask.assign(mask.size(), 1);
  EXPECT_EQ(CountMaskedEdges(edges.data(), kMotionWidth, mask.data(), 720, 480),
            kMotionWidth * kMotionHeight);
}

// A flat grey 4:2:0 picture. The chroma plane has half the width and height, and its value 128
// means no colour, so only brightness differs between test pictures.
struct Picture {
  int width = 640, height = 480;
  std::vector<uint8_t> y = std::vector<uint8_t>(640 * 480, 60);
  std::vector<uint8_t> uv = std::vector<uint8_t>(320 * 240, 128);
  // Does no clipping, so the square must lie wholly within the picture.
  void Square(int x, int y0, int side, uint8_t value) {
    for (int r = y0; r < y0 + side; ++r)
      for (int c = x; c < x + side; ++c) y[r * width + c] = value;
  }
};

void Feed(CTavSmartSearchFilter& f, const Picture& p) {
  f.ReceiveYUV(p.y.data(), p.uv.data(), p.uv.data(), p.width, p.height, 0);
}

// The context pointer must be the vector given to SetCallback, and that vector has to live as long
// as pictures are fed.
void Record(void* context, int count) { static_cast<std::vector<int>*>(context)->push_back(count); }

TEST(MotionFilter, SquareCountsOnlyInsideTheMask) {
  // Left half of a 720 x 480 grid is searched.
  std::vector<uint8_t> mask(720 * 480, 0);
  // Columns 0 to 359 of the 720-wide grid correspond to x below 320 in the 640-wide picture.
  for (int r = 0; r < 480; ++r)
    for (int c = 0; c < 360; ++c) mask[r * 720 + c] = 1;

  for (bool inside : {true, false}) {
    SCOPED_TRACE(inside ? "inside" : "outside");
    CTavSmartSearchFilter f;
    std::vector<int> counts;
    f.SetCallback(Record, &counts);
    f.SetSearchMask(mask.data(), 720, 480);
    // Arming needs a picture to serve as the reference, so it fails before the first one. The flat
    // picture fed next fills that role.
    EXPECT_FALSE(f.Arm(true));  // no picture yet
    const Picture flat;
    Feed(f, flat);
    EXPECT_TRUE(counts.empty());  // disarmed: no test
    ASSERT_TRUE(f.Arm(true));
    Picture moved;
    // The inside square covers x 60 to 259, clear of the border at 320. The outside one covers 400
    // to 599, so none of its edges falls in the searched half.
    moved.Square(inside ? 60 : 400, 140, 200, 255);
    Feed(f, moved);
    // An armed filter reports each tested picture, including one with a count of 0.
    ASSERT_EQ(counts.size(), 1u);
    if (inside) {
      EXPECT_GE(counts[0], 300);
      EXPECT_TRUE(f.HasLastHit());
    } else {
      EXPECT_EQ(counts[0], 0);
      EXPECT_FALSE(f.HasLastHit());
    }
  }
}

TEST(MotionFilter, RepeatedHitIsDampedAndSettles) {
  std::vector<uint8_t> mask(720 * 480, 1);
  CTavSmartSearchFilter f;
  std::vector<int> counts;
  f.SetCallback(Record, &counts);
  f.SetSearchMask(mask.data(), 720, 480);
  Picture flat, moved;
  moved.Square(100, 100, 200, 255);
  Feed(f, flat);
  ASSERT_TRUE(f.Arm(true));
  Feed(f, moved);  // hit
  // Nothing differs from the last hit, so the count is damped to 299, just under the threshold of
  // 300.
  Feed(f, moved);  // same picture as the last hit
  Feed(f, flat);   // back to the reference: settles
  ASSERT_EQ(counts.size(), 3u);
  EXPECT_GE(counts[0], 300);
  EXPECT_EQ(counts[1], 299);
  EXPECT_EQ(counts[2], 0);
  EXPECT_FALSE(f.HasLastHit());
  f.Reset();
  EXPECT_FALSE(f.HasReference());
  // Disarming succeeds even after Reset has removed the reference, whereas arming needs a picture.
  EXPECT_TRUE(f.Arm(false));
  EXPECT_FALSE(f.IsArmed());
}

// The owner's calls race the pictures; run under the thread sanitizer.
TEST(MotionFilter, OwnerCallsWhilePicturesFlow) {
  // No counts are checked, since they depend on how the two threads interleave. The test exists to
  // run each owner call against pictures in flight, including the removal of the mask.
  CTavSmartSearchFilter f;
  std::vector<uint8_t> mask(720 * 480, 1);
  std::atomic<bool> done{false};
  std::thread pictures([&] {
    Picture a, b;
    b.Square(100, 100, 200, 255);
    for (int i = 0; i < 60; ++i) Feed(f, i % 2 ? a : b);
    done = true;
  });
  while (!done) {
    f.SetSearchMask(mask.data(), 720, 480);
    f.TakeReference();
    f.Arm(true);
    f.SetThreshold(200);
    f.Reset();
    f.SetSearchMask(nullptr, 0, 0);
  }
  pictures.join();
}

class RecordingPin : public IMediaInputPin {
 public:
  explicit RecordingPin(int type) { SetType(type); }
  void ReceiveRGB(const uint8_t* buffer, int width, int height) override {
    lastWidth = width;
    lastHeight = height;
    // Reads the first byte of the very last pixel, at (width * height - 1) * 3, so the far end of
    // the buffer is touched and a picture converted only in part shows up.
    lastPixel = buffer[(static_cast<size_t>(width) * height - 1) * 3];
  }
  int lastWidth = 0, lastHeight = 0;
  uint8_t lastPixel = 0;
};

TEST(MotionPins, ConnectChecksTheType) {
  CColorTransfer converter;
  CTav264StreamDecoder decoder;
  CTavSmartSearchFilter motion;
  RecordingPin yuv(PIN_TYPE_YUV420), rgb(PIN_TYPE_RGB);
  EXPECT_FALSE(converter.Connect(&yuv));
  EXPECT_TRUE(converter.Connect(&rgb));
  EXPECT_FALSE(decoder.Connect(&rgb));
  EXPECT_TRUE(decoder.Connect(&yuv));
  EXPECT_TRUE(motion.Connect(&yuv));
  EXPECT_EQ(decoder.Input().GetType(), PIN_TYPE_H264);
  EXPECT_EQ(decoder.Output().GetType(), PIN_TYPE_YUV420);
  // CreateDecoder alone leaves no decoder behind; it exists only once SetSize has supplied the
  // picture size.
  decoder.CreateDecoder(2);
  EXPECT_FALSE(decoder.HasDecoder());
  decoder.SetSize(1920, 1088);
  EXPECT_TRUE(decoder.HasDecoder());
}

TEST(MotionPins, ConverterTakesTheDecodersLargestPicture) {
  CColorTransfer converter;
  RecordingPin out(PIN_TYPE_RGB);
  ASSERT_TRUE(converter.Connect(&out));
  // 1920 x 1088 as decoded needs more than 1920 x 1080 x 3 bytes.
  const int w = 1920, h = 1088;
  // 1920 * 1088 * 3 is 6266880 bytes, against 6220800 for 1080 rows. Luma 235 with neutral chroma
  // is video white, so the last pixel must come out bright.
  std::vector<uint8_t> y(w * h, 235), uv((w / 2) * (h / 2), 128);
  converter.ReceiveYUV(y.data(), uv.data(), uv.data(), w, h, 0);
  EXPECT_EQ(out.lastWidth, w);
  EXPECT_EQ(out.lastHeight, h);
  EXPECT_GE(converter.BufferSize(), static_cast<size_t>(w) * h * 3);
  EXPECT_GT(out.lastPixel, 200);
  // Cleared so that a value still at 0 proves the oversized picture was not passed on.
  out.lastWidth = 0;
  converter.ReceiveYUV(y.data(), uv.data(), uv.data(), 5000, 10, 0);  // beyond any decoder
  EXPECT_EQ(out.lastWidth, 0);
}

}  // namespace
}  // namespace orva
