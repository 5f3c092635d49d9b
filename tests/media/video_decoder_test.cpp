#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <memory>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include "media/video/h264_decoder.h"
#include "media/video/tile_decoder.h"
#include "support/media_fixtures.h"
#include "support/wall_fixtures.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva {
namespace {

using h264gen::SplitAccessUnits;

struct FixtureCase {
  const char* file;
  int width, height;  // visible size
  int codedHeight;
  int channel;
};

class FixtureDecode : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(FixtureDecode, PlanesMatchFfmpegAndTheChannelColourShows) {
  const FixtureCase c = GetParam();
  const std::vector<uint8_t> bytes = test::ReadFixture(c.file);
  ASSERT_FALSE(bytes.empty()) << c.file;
  const auto units = SplitAccessUnits(bytes.data(), bytes.size());
  ASSERT_GE(units.size(), 3u);
  const auto reference = test::ReferenceDecode(units);
  ASSERT_EQ(reference.size(), units.size());

  TileDecoder tile;
  tile.Resize(720, 576);  // first call makes the default decoder
  tile.Resize(c.width, c.height);
  EXPECT_EQ(tile.GetWidth(), c.width);
  for (size_t i = 0; i < units.size(); ++i) {
    SCOPED_TRACE(testing::Message() << c.file << " frame " << i);
    TilePicture p;
    // One access unit in, one picture out, no delay.
    ASSERT_TRUE(tile.Decode(units[i].data(), static_cast<uint32_t>(units[i].size()), &p));
    ASSERT_EQ(p.width, c.width);
    ASSERT_EQ(p.height, c.height);
    const auto& ref = reference[i];
    ASSERT_EQ(ref.width, c.width);
    // Rows stride bytes apart (the decoder's own planes), chroma half as far.
    const int ls = p.stride ? p.stride : p.width, cs = (ls + 1) / 2;
    const int cw = (p.width + 1) / 2, ch = (ref.height + 1) / 2;
    ASSERT_GE(ls, p.width);
    for (int r = 0; r < ref.height; ++r)
      ASSERT_EQ(0, std::memcmp(p.y + size_t(r) * ls, ref.y.data() + size_t(r) * p.width, p.width)) << "row " << r;
    for (int r = 0; r < ch; ++r) {
      ASSERT_EQ(0, std::memcmp(p.u + size_t(r) * cs, ref.u.data() + size_t(r) * cw, cw)) << "row " << r;
      ASSERT_EQ(0, std::memcmp(p.v + size_t(r) * cs, ref.v.data() + size_t(r) * cw, cw)) << "row " << r;
    }

    // The background at the right edge, half-way down, is the channel's colour.
    std::vector<uint8_t> rgb(static_cast<size_t>(p.width) * p.height * 3);
    ConvertYuvToRgb24(tile.Tables(), p.y, p.u, p.v, rgb.data(), p.width, p.height, p.stride);
    const int row = p.height / 2, col = p.width - 4;
    const uint8_t* px = &rgb[((p.height - 1 - row) * p.width + col) * 3];
    const h264gen::Rgb want = h264gen::ChannelColour(c.channel);
    EXPECT_NEAR(px[2], want.r, 6);
    EXPECT_NEAR(px[1], want.g, 6);
    EXPECT_NEAR(px[0], want.b, 6);
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, FixtureDecode,
                         ::testing::Values(FixtureCase{"cif_ch3.h264", 352, 288, 288, 3},
                                           FixtureCase{"d1_ch5.h264", 704, 576, 576, 5},
                                           FixtureCase{"hd1080_ch2.h264", 1920, 1080, 1088, 2}));

// What libavcodec writes to stderr at warning level or above.
std::vector<std::string> g_logged;
void KeepLogLine(void*, int level, const char* fmt, va_list args) {
  if (level > AV_LOG_WARNING) return;
  char text[512];
  std::vsnprintf(text, sizeof text, fmt, args);
  g_logged.push_back(text);
}

// A healthy stream opens and decodes without a word on stderr (orva opens a
// decoder for each of up to 64 tiles).
TEST(H264DecoderHandle, ReportsTheCodedHeightOf1080LinePictures) {
  const auto bytes = test::ReadFixture("hd1080_ch2.h264");
  const auto units = SplitAccessUnits(bytes.data(), bytes.size());
  ASSERT_FALSE(units.empty());
  g_logged.clear();
  av_log_set_callback(&KeepLogLine);
  struct Restore {
    ~Restore() { av_log_set_callback(&av_log_default_callback); }
  } restore;
  H264DecoderHandle d;
  ASSERT_TRUE(d.Resize(1920, 1080));
  EXPECT_EQ(d.WidthInMacroblocks(), 120u);
  EXPECT_EQ(d.HeightInMacroblocks(), 68u);
  H264DecodedFrame f;
  ASSERT_EQ(d.DecodeFrame(units[0].data(), static_cast<uint32_t>(units[0].size()), &f), H264_DECODE_OK);
  EXPECT_EQ(f.width, 1920u);
  EXPECT_EQ(f.height, 1088u);
  EXPECT_GE(f.lumaStride, 1920u);
  EXPECT_EQ(f.chromaStride, (f.lumaStride + 1) / 2);
  EXPECT_EQ(g_logged, std::vector<std::string>{});
}

TEST(H264DecoderHandle, MacroblockCounts) {
  const std::pair<int, uint32_t> cases[] = {{720, 45}, {576, 36}, {1920, 120}, {1080, 68}, {352, 22},
                                            {288, 18}, {464, 29}, {2048, 128}, {1536, 96}, {17, 2}};
  for (auto [px, mb] : cases) EXPECT_EQ(H264DecoderHandle::MacroblockCount(px), mb) << px;
  H264DecoderHandle d;
  d.Create();
  EXPECT_TRUE(d.HasInstance());
  EXPECT_EQ(d.GetWidth(), 720);
  EXPECT_EQ(d.GetHeight(), 576);
  EXPECT_EQ(d.WidthInMacroblocks(), 45u);
}

TEST(H264DecoderHandle, ReturnCodesForEmptyBrokenAndMissingInput) {
  H264DecoderHandle d;
  d.Create();
  H264DecodedFrame f;
  const uint8_t one = 0;
  EXPECT_EQ(d.DecodeFrame(&one, 0, &f), H264_DECODE_NO_PICTURE);
  EXPECT_EQ(f.y, nullptr);
  EXPECT_EQ(d.DecodeFrame(nullptr, 10, &f), H264_DECODE_NO_DECODER);
  EXPECT_EQ(d.DecodeFrame(&one, 1, nullptr), H264_DECODE_NO_DECODER);
  // Garbage, and a P frame without its key frame, give no picture and no crash.
  std::vector<uint8_t> junk(4000);
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<uint8_t>(i * 131 + 7);
  junk[0] = junk[1] = 0;
  junk[2] = 1;
  EXPECT_NE(d.DecodeFrame(junk.data(), static_cast<uint32_t>(junk.size()), &f), H264_DECODE_OK);
  const auto bytes = test::ReadFixture("cif_ch3.h264");
  const auto units = SplitAccessUnits(bytes.data(), bytes.size());
  // A truncated key frame is dropped; the next whole one decodes.
  EXPECT_NE(d.DecodeFrame(units[0].data(), static_cast<uint32_t>(units[0].size() / 3), &f), H264_DECODE_OK);
  EXPECT_EQ(d.DecodeFrame(units[0].data(), static_cast<uint32_t>(units[0].size()), &f), H264_DECODE_OK);
}

TEST(H264DecoderHandle, RefusedSizeLeavesNoInstanceAndResizeRecovers) {
  H264DecoderHandle d;
  EXPECT_FALSE(d.Resize(0, 576));
  EXPECT_FALSE(d.HasInstance());
  H264DecodedFrame f;
  const uint8_t b[4] = {0, 0, 1, 9};
  EXPECT_EQ(d.DecodeFrame(b, 4, &f), H264_DECODE_NO_DECODER);
  EXPECT_TRUE(d.Resize(352, 288));
  EXPECT_EQ(d.GetWidth(), 352);
}

TEST(TileDecoder, StatesAndTrimming) {
  TileDecoder t;
  TilePicture p;
  const auto bytes = test::ReadFixture("hd1080_ch2.h264");
  const auto units = SplitAccessUnits(bytes.data(), bytes.size());
  EXPECT_EQ(t.GetWidth(), 0);
  EXPECT_FALSE(t.Decode(units[0].data(), static_cast<uint32_t>(units[0].size()), &p));  // no decoder yet
  t.Resize(1920, 1080);  // first call: default decoder
  EXPECT_EQ(t.GetWidth(), 720);
  t.Resize(1920, 1080);
  EXPECT_EQ(t.GetWidth(), 1920);
  ASSERT_TRUE(t.Decode(units[0].data(), static_cast<uint32_t>(units[0].size()), &p));
  EXPECT_EQ(p.height, 1080);
  EXPECT_GE(p.stride, 1920);
  t.CreateDecoder(2);
  EXPECT_FALSE(t.Decode(units[0].data(), static_cast<uint32_t>(units[0].size()), &p));
  t.Resize(352, 288);  // no decoder to re-create: stays without one
  EXPECT_EQ(t.GetWidth(), 0);
}

// A kept picture holds the decoder's buffers of it: later decodes (which
// reuse given-back pictures and buffers) leave its pixels as they were, and
// keeping the same picture twice still gives its pixels.
TEST(TileDecoder, KeptPicturesOutliveLaterDecodesAndAreReused) {
  const auto frames = test::WallFrames(352, 288, 1, 12, true);
  ASSERT_GE(frames.size(), 12u);
  TileDecoder dec;
  dec.Resize(352, 288);
  auto copyOf = [](const TilePicture& p) {
    std::vector<uint8_t> bytes;
    for (int r = 0; r < p.height; ++r) bytes.insert(bytes.end(), p.y + r * p.stride, p.y + r * p.stride + p.width);
    for (const uint8_t* plane : {p.u, p.v})
      for (int r = 0; r < (p.height + 1) / 2; ++r)
        bytes.insert(bytes.end(), plane + r * ((p.stride + 1) / 2), plane + r * ((p.stride + 1) / 2) + (p.width + 1) / 2);
    return bytes;
  };
  std::vector<std::pair<std::shared_ptr<const KeptPicture>, std::vector<uint8_t>>> kept;
  for (size_t i = 0; i < frames.size(); ++i) {
    TilePicture pic;
    ASSERT_TRUE(dec.Decode(frames[i].data(), static_cast<uint32_t>(frames[i].size()), &pic)) << i;
    const std::vector<uint8_t> bytes = copyOf(pic);
    auto k = dec.Keep(pic);
    ASSERT_TRUE(k);
    EXPECT_EQ(copyOf(k->Picture()), bytes);
    if (i == 3) {
      // Again for the same picture: a copy of its planes.
      auto again = dec.Keep(k->Picture());
      ASSERT_TRUE(again);
      EXPECT_EQ(copyOf(again->Picture()), bytes);
    }
    // Every other one is let go at once and comes back for the next.
    if (i % 2 == 0) kept.emplace_back(std::move(k), bytes);
  }
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(copyOf(kept[i].first->Picture()), kept[i].second) << i;
  // Pictures kept past the decoder's end stay whole.
  dec.CreateDecoder(2);
  for (size_t i = 0; i < kept.size(); ++i) EXPECT_EQ(copyOf(kept[i].first->Picture()), kept[i].second) << i;
}

// A decoder's pictures come from a few buffers it reuses, whether the
// pictures are let go at once or kept a while as the wall keeps them; a new
// size starts a new pool, and pictures kept past it stay whole.
TEST(TileDecoder, PicturesComeFromAFewBuffersTheDecoderReuses) {
  H264DecoderHandle dec;
  ASSERT_TRUE(dec.Resize(352, 288));
  const auto cif = test::WallFrames(352, 288, 1, 60, true);
  std::vector<AVFrame*> held;
  for (size_t i = 0; i < cif.size(); ++i) {
    H264DecodedFrame f;
    ASSERT_EQ(dec.DecodeFrame(cif[i].data(), static_cast<uint32_t>(cif[i].size()), &f), H264_DECODE_OK) << i;
    // The decoder's own planes, as callers read them.
    EXPECT_EQ(f.chromaStride, (f.lumaStride + 1) / 2);
    if (i % 3 == 0) {
      // Two pictures held at a time, as a tile's pending and drawn ones.
      AVFrame* k = av_frame_alloc();
      ASSERT_TRUE(dec.MoveLastPicture(k, f.y));
      held.push_back(k);
      if (held.size() > 2) {
        av_frame_free(&held.front());
        held.erase(held.begin());
      }
    }
  }
  EXPECT_GT(dec.PictureBuffersMade(), 0);
  EXPECT_LE(dec.PictureBuffersMade(), 8) << "a buffer a picture";
  const auto d1 = test::WallFrames(704, 576, 2, 5, true);
  ASSERT_TRUE(dec.Resize(704, 576));
  for (const auto& unit : d1) {
    H264DecodedFrame f;
    ASSERT_EQ(dec.DecodeFrame(unit.data(), static_cast<uint32_t>(unit.size()), &f), H264_DECODE_OK);
    EXPECT_EQ(f.width, 704u);
  }
  EXPECT_GT(dec.PictureBuffersMade(), 0);
  EXPECT_LE(dec.PictureBuffersMade(), 6);
  for (AVFrame* k : held) {
    EXPECT_EQ(k->width, 352);
    av_frame_free(&k);
  }
}

TEST(H264Gen, KeyFramesEveryIntervalAndAccessUnitsSplit) {
  h264gen::Encoder enc;
  ASSERT_TRUE(enc.Open(176, 144, 25, 3, 7));
  std::vector<uint8_t> stream;
  for (int i = 0; i < 7; ++i) {
    bool key = false;
    auto au = enc.Encode(i, &key);
    ASSERT_FALSE(au.empty());
    EXPECT_EQ(key, i % 3 == 0) << i;
    stream.insert(stream.end(), au.begin(), au.end());
  }
  EXPECT_EQ(SplitAccessUnits(stream.data(), stream.size()).size(), 7u);
  EXPECT_FALSE(enc.Open(175, 144, 25, 3, 1));  // odd sizes do not fit 4:2:0
}

}  // namespace
}  // namespace orva
