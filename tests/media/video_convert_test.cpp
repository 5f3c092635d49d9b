#include <gtest/gtest.h>

#include <vector>

#include <QImage>

#include "media/render/blit.h"
#include "media/render/mem_dc_layer.h"
#include "media/video/tile_decoder.h"
#include "media/video/yuv_convert.h"
#include "tests/media/support/media_fixtures.h"
#include "tests/media/support/wall_fixtures.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva {
namespace {

struct ColourCase {
  uint8_t y, u, v;
  uint8_t b, g, r;
};

class ColourConversion : public ::testing::Test {
 protected:
  void SetUp() override { BuildYuvTables(&t); }
  YuvToRgbTables t;
};

TEST_F(ColourConversion, Bt601VectorsIn24And32Bit) {
  const ColourCase cases[] = {
      {16, 128, 128, 0, 0, 0},      {235, 128, 128, 254, 254, 254}, {126, 128, 128, 128, 128, 128},
      {81, 90, 240, 0, 0, 254},     {41, 240, 110, 255, 0, 0},      {145, 54, 34, 0, 255, 0},
  };
  for (const ColourCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "Y " << int(c.y) << " U " << int(c.u) << " V " << int(c.v));
    // A 2 x 2 picture of one colour.
    const uint8_t y[4] = {c.y, c.y, c.y, c.y}, u[1] = {c.u}, v[1] = {c.v};
    uint8_t rgb24[12], rgb32[16];
    ConvertYuvToRgb24(t, y, u, v, rgb24, 2, 2, 0);
    ConvertYuvToRgb32(t, y, u, v, rgb32, 2, 2, 0, 8);
    for (int p = 0; p < 4; ++p) {
      EXPECT_EQ(rgb24[p * 3 + 0], c.b);
      EXPECT_EQ(rgb24[p * 3 + 1], c.g);
      EXPECT_EQ(rgb24[p * 3 + 2], c.r);
      EXPECT_EQ(rgb32[p * 4 + 0], c.b);
      EXPECT_EQ(rgb32[p * 4 + 1], c.g);
      EXPECT_EQ(rgb32[p * 4 + 2], c.r);
      EXPECT_EQ(rgb32[p * 4 + 3], 255);
    }
  }
}

TEST_F(ColourConversion, TablesFollowTheFixedPointFormulas) {
  EXPECT_EQ(t.luma[0], -1220944);
  EXPECT_EQ(t.redFromV[255], 127 * 104597);
  EXPECT_EQ(t.blueFromU[0], -128 * 132201);
  EXPECT_EQ(t.clip[383], 0);
  EXPECT_EQ(t.clip[384], 0);
  EXPECT_EQ(t.clip[500], 116);
  EXPECT_EQ(t.clip[639], 255);
  EXPECT_EQ(t.clip[1023], 255);
}

// Grey picture whose luma encodes the row: row r has Y = 16 + 40 r.
TEST_F(ColourConversion, RowsAreWrittenBottomUp) {
  const int w = 4, h = 4;
  std::vector<uint8_t> y(w * h), u(4, 128), v(4, 128);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) y[r * w + c] = static_cast<uint8_t>(16 + 40 * r + c);
  std::vector<uint8_t> out(w * h * 3);
  ConvertYuvToRgb24(t, y.data(), u.data(), v.data(), out.data(), w, h, 0);
  // The first output byte is the blue of the bottom-left pixel (picture row 3, column 0).
  EXPECT_EQ(out[0], t.clip[(t.luma[y[3 * w]] >> 16) + 384]);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      EXPECT_EQ(out[((h - 1 - r) * w + c) * 3], t.clip[(t.luma[y[r * w + c]] >> 16) + 384]) << r << "," << c;
}

TEST_F(ColourConversion, PitchPaddingAndStrideAreRespected) {
  const int w = 4, h = 2, stride = 8, pitch = 24;
  std::vector<uint8_t> y(stride * h, 235), u(stride / 2, 128), v(stride / 2, 128);
  for (int r = 0; r < h; ++r)
    for (int c = w; c < stride; ++c) y[r * stride + c] = 16;  // stride padding must not be read as pixels
  std::vector<uint8_t> out(pitch * h, 0xAB);
  ConvertYuvToRgb32(t, y.data(), u.data(), v.data(), out.data(), w, h, stride, pitch);
  for (int r = 0; r < h; ++r) {
    for (int b = 0; b < w * 4; ++b) EXPECT_EQ(out[r * pitch + b], (b % 4 == 3) ? 255 : 254) << r << ":" << b;
    for (int b = w * 4; b < pitch; ++b) EXPECT_EQ(out[r * pitch + b], 0xAB) << "padding touched at " << r << ":" << b;
  }
}

TEST_F(ColourConversion, OddSizesConvertEveryPixel) {
  // 3 x 3 picture: chroma planes are 2 x 2; the right column and bottom row
  // take the chroma of their block.
  const int w = 3, h = 3;
  const uint8_t y[9] = {81, 81, 41, 81, 81, 41, 145, 145, 16};
  const uint8_t u[4] = {90, 240, 54, 128};
  const uint8_t v[4] = {240, 110, 34, 128};
  std::vector<uint8_t> out(w * h * 3 + 3, 0xCD);
  ConvertYuvToRgb24(t, y, u, v, out.data(), w, h, 0);
  auto px = [&](int r, int c) { const uint8_t* p = &out[((h - 1 - r) * w + c) * 3]; return std::vector<int>{p[0], p[1], p[2]}; };
  EXPECT_EQ(px(0, 0), (std::vector<int>{0, 0, 254}));
  EXPECT_EQ(px(1, 2), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(px(2, 0), (std::vector<int>{0, 255, 0}));
  EXPECT_EQ(px(2, 2), (std::vector<int>{0, 0, 0}));
  for (int i = w * h * 3; i < w * h * 3 + 3; ++i) EXPECT_EQ(out[i], 0xCD) << "wrote past the picture";
}

TEST_F(ColourConversion, TargetSmallerOrLargerThanPicture) {
  const int w = 6, h = 6;
  std::vector<uint8_t> y(w * h, 235), u(9, 128), v(9, 128);
  struct Case {
    int tw, th;
  } cases[] = {{4, 4}, {8, 8}, {6, 3}, {3, 6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.tw << "x" << c.th);
    const int pitch = c.tw * 4;
    std::vector<uint8_t> out(pitch * c.th + 16, 0);
    ConvertYuvToRgb32(t, y.data(), u.data(), v.data(), out.data(), w, h, 0, pitch, c.tw, c.th);
    const int cols = std::min(w, c.tw), rows = std::min(h, c.th);
    for (int r = 0; r < c.th; ++r)
      for (int col = 0; col < c.tw; ++col) {
        // Picture row pr lands in target row th - 1 - pr.
        const bool inside = col < cols && (c.th - 1 - r) < rows;
        EXPECT_EQ(out[r * pitch + col * 4 + 3], inside ? 255 : 0) << r << "," << col;
      }
    for (size_t i = pitch * c.th; i < out.size(); ++i) EXPECT_EQ(out[i], 0) << "wrote past the target";
  }
}

}  // namespace
}  // namespace orva

namespace orva {
namespace {

// Each kernel the processor has, then back to the one chosen at start.
class YuvKernels : public ::testing::Test {
 protected:
  void SetUp() override { BuildYuvTables(&t); }
  void TearDown() override { SetYuvKernel(start); }
  std::vector<YuvKernel> Fast() const {
    std::vector<YuvKernel> k;
    for (YuvKernel x : {YuvKernel::kSse2, YuvKernel::kAvx2})
      if (YuvKernelSupported(x)) k.push_back(x);
    return k;
  }
  // Converts with a kernel, both row orders, into rows with a padded pitch.
  std::vector<uint8_t> Run(YuvKernel k, const uint8_t* y, const uint8_t* u, const uint8_t* v, int w, int h,
                           int stride, bool topDown) {
    EXPECT_TRUE(SetYuvKernel(k));
    const int pitch = w * 4 + 12;
    std::vector<uint8_t> out(static_cast<size_t>(pitch) * h, 0xEE);
    if (topDown) ConvertYuvToRgb32TopDown(t, y, u, v, out.data(), w, h, stride, pitch);
    else ConvertYuvToRgb32(t, y, u, v, out.data(), w, h, stride, pitch);
    return out;
  }
  YuvToRgbTables t;
  const YuvKernel start = GetYuvKernel();
};

TEST_F(YuvKernels, EveryYuvTripleGivesTheTableBytes) {
  if (Fast().empty()) GTEST_SKIP() << "no SIMD kernel on this processor";
  // Rows of 512 pixels: 256 blocks of 2 x 2, so one pair of rows holds four
  // (U, V) pairs with all 256 luma values each. 1024 row pairs a chunk.
  constexpr int kW = 512, kPairs = 1024, kH = kPairs * 2;
  std::vector<uint8_t> y(size_t{kW} * kH), u(size_t{kW / 2} * kPairs), v(u.size());
  for (int chunk = 0; chunk < 65536 / (4 * kPairs); ++chunk) {
    for (int p = 0; p < kPairs; ++p)
      for (int b = 0; b < 256; ++b) {
        const int uv = (chunk * kPairs + p) * 4 + b / 64;  // which (U, V) pair
        u[size_t(p) * 256 + b] = static_cast<uint8_t>(uv >> 8);
        v[size_t(p) * 256 + b] = static_cast<uint8_t>(uv & 0xFF);
        const int y0 = (b % 64) * 4;  // four luma values per block
        y[size_t(2 * p) * kW + 2 * b] = static_cast<uint8_t>(y0);
        y[size_t(2 * p) * kW + 2 * b + 1] = static_cast<uint8_t>(y0 + 1);
        y[size_t(2 * p + 1) * kW + 2 * b] = static_cast<uint8_t>(y0 + 2);
        y[size_t(2 * p + 1) * kW + 2 * b + 1] = static_cast<uint8_t>(y0 + 3);
      }
    const auto expected = Run(YuvKernel::kTable, y.data(), u.data(), v.data(), kW, kH, 0, false);
    for (YuvKernel k : Fast())
      ASSERT_TRUE(Run(k, y.data(), u.data(), v.data(), kW, kH, 0, false) == expected)
          << "kernel " << int(k) << " chunk " << chunk;
  }
}

TEST_F(YuvKernels, OddSizesStridesAndRowOrders) {
  if (Fast().empty()) GTEST_SKIP() << "no SIMD kernel on this processor";
  uint32_t seed = 1;
  auto next = [&] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
  // Widths with one, an even and an odd number of 8-column blocks, and tails.
  for (const auto& [w, h] : {std::pair{1, 1}, {7, 3}, {8, 2}, {9, 5}, {15, 15}, {16, 1}, {17, 9}, {33, 7}, {41, 5},
                            {352, 288}, {353, 289}}) {
    const int stride = w + 5;  // luma rows wider than the picture
    const int cstride = (stride + 1) / 2;
    std::vector<uint8_t> y(size_t(stride) * h), u(size_t(cstride) * ((h + 1) / 2)), v(u.size());
    for (auto* p : {&y, &u, &v})
      for (auto& b : *p) b = next();
    for (bool topDown : {false, true}) {
      const auto expected = Run(YuvKernel::kTable, y.data(), u.data(), v.data(), w, h, stride, topDown);
      for (YuvKernel k : Fast())
        EXPECT_TRUE(Run(k, y.data(), u.data(), v.data(), w, h, stride, topDown) == expected)
            << w << "x" << h << " kernel " << int(k) << (topDown ? " top-down" : " bottom-up");
    }
  }
}

TEST_F(YuvKernels, DecodedFramesGiveTheTableBytes) {
  if (Fast().empty()) GTEST_SKIP() << "no SIMD kernel on this processor";
  for (const char* name : {"cif_ch3.h264", "d1_ch5.h264", "hd1080_ch2.h264"}) {
    const auto data = test::ReadFixture(name);
    const auto units = h264gen::SplitAccessUnits(data.data(), data.size());
    ASSERT_FALSE(units.empty()) << name;
    TileDecoder dec;
    dec.Resize(720, 576);
    int compared = 0;
    for (size_t i = 0; i < units.size() && i < 3; ++i) {
      TilePicture pic;
      if (!dec.Decode(units[i].data(), static_cast<uint32_t>(units[i].size()), &pic)) continue;
      for (bool topDown : {false, true}) {
        const auto expected = Run(YuvKernel::kTable, pic.y, pic.u, pic.v, pic.width, pic.height, pic.stride, topDown);
        for (YuvKernel k : Fast())
          EXPECT_TRUE(Run(k, pic.y, pic.u, pic.v, pic.width, pic.height, pic.stride, topDown) == expected)
              << name << " frame " << i << " kernel " << int(k);
      }
      ++compared;
    }
    EXPECT_GT(compared, 0) << name;
  }
}


// Converting at the size shown, in one pass from the planes, gives to the
// eye what converting the whole picture and smoothing it down gives: the
// realistic picture at each size, reduced as the wall and the player reduce
// it (blending before the colours are clipped differs from blending clipped
// colours only next to colours out of a camera's range). Every kernel writes
// nothing past the target.
TEST_F(YuvKernels, ScaledConversionIsTheWholePictureSmoothedDown) {
  struct Case {
    int w, h, tw, th;
  } cases[] = {{352, 288, 180, 120}, {352, 288, 360, 240}, {352, 288, 240, 160}, {352, 288, 351, 287},
               {720, 576, 180, 120}, {720, 576, 360, 240}, {720, 576, 97, 61},   {1920, 1080, 480, 270},
               {1920, 1080, 180, 120}, {1920, 1080, 1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " to " << c.tw << "x" << c.th);
    const auto frames = test::WallFrames(c.w, c.h, 4, 1, true);
    ASSERT_EQ(frames.size(), 1u);
    TileDecoder dec;
    dec.Resize(c.w, c.h);
    TilePicture pic;
    ASSERT_TRUE(dec.Decode(frames[0].data(), static_cast<uint32_t>(frames[0].size()), &pic));
    QImage whole(pic.width, pic.height, QImage::Format_RGB32);
    ConvertYuvToRgb32TopDown(t, pic.y, pic.u, pic.v, whole.bits(), pic.width, pic.height, pic.stride,
                             static_cast<int>(whole.bytesPerLine()));
    QImage expected(c.tw, c.th, QImage::Format_RGB32);
    blit::ScaleSmooth(expected, expected.rect(), whole, whole.rect());
    const int pitch = c.tw * 4 + 8;
    std::vector<uint8_t> sse2;
    for (YuvKernel k : {YuvKernel::kTable, YuvKernel::kSse2, YuvKernel::kAvx2}) {
      if (!SetYuvKernel(k)) continue;
      SCOPED_TRACE(testing::Message() << "kernel " << int(k));
      std::vector<uint8_t> out(static_cast<size_t>(pitch) * c.th + 64, 0xEE);
      ConvertYuvToRgb32Scaled(t, pic.y, pic.u, pic.v, pic.width, pic.height, pic.stride, out.data(), pitch, c.tw, c.th);
      // Sixteen pixels a step give the bytes of eight a step.
      if (k == YuvKernel::kSse2) sse2 = out;
      if (k == YuvKernel::kAvx2 && !sse2.empty()) {
        EXPECT_TRUE(out == sse2) << "AVX2 differs from SSSE3";
      }
      for (size_t b = static_cast<size_t>(pitch) * (c.th - 1) + c.tw * 4; b < out.size(); ++b)
        ASSERT_EQ(out[b], 0xEE) << "written past the target";
      QImage got(out.data(), c.tw, c.th, pitch, QImage::Format_RGB32);
      for (int y = 0; y < c.th; ++y)
        for (int x = 0; x < c.tw; ++x) ASSERT_EQ(qAlpha(got.pixel(x, y)), 255);
      const test::Difference d = test::Compare(got, QPoint(0, 0), expected);
      EXPECT_LE(d.mean, 1.5);
      EXPECT_LE(d.beyond8, 0.02) << "worst " << d.worst;
    }
  }
}


// A kept picture drawn into a cell of at least its pixels is converted a
// pair of rows at a time as the smoothing reads them: exactly the whole
// picture converted and smoothed, at the cell's place and nowhere else. Odd
// sizes, a padded stride, one row or column, and a cell out of the target.
TEST_F(YuvKernels, APictureShownLargerIsTheWholePictureSmoothedExactly) {
  struct Case {
    int w, h, stride;
    QRect to;
  } cases[] = {{352, 288, 352, {0, 0, 480, 270}},     {352, 288, 384, {480, 270, 960, 540}},
               {353, 287, 360, {7, 3, 700, 300}},      {17, 9, 17, {1, 1, 40, 9}},
               {16, 1, 16, {0, 0, 40, 5}},             {1, 5, 1, {2, 2, 3, 11}},
               {352, 288, 352, {0, 0, 352, 288}}};
  uint32_t seed = 12345;
  const auto next = [&] { return static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 16); };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " into " << c.to.width() << "x" << c.to.height());
    const int cs = (c.stride + 1) / 2, ch = (c.h + 1) / 2;
    std::vector<uint8_t> y(static_cast<size_t>(c.stride) * c.h), u(static_cast<size_t>(cs) * ch), v(u.size());
    for (auto* plane : {&y, &u, &v})
      for (uint8_t& b : *plane) b = next();
    QImage whole(c.w, c.h, QImage::Format_RGB32);
    ConvertYuvToRgb32TopDown(t, y.data(), u.data(), v.data(), whole.bits(), c.w, c.h, c.stride,
                             static_cast<int>(whole.bytesPerLine()));
    QImage expected(1500, 1000, QImage::Format_RGB32);
    expected.fill(0xFF123456);
    blit::ScaleSmooth(expected, c.to, whole, whole.rect());

    TileDecoder keeper;
    const auto kept = keeper.Keep(TilePicture{y.data(), u.data(), v.data(), c.w, c.h, c.stride});
    ASSERT_TRUE(kept);
    CMemDCLayer layer(0, 0, c.w, c.h, 0);
    layer.SetPendingVideoPicture(kept);
    QImage target(1500, 1000, QImage::Format_RGB32);
    target.fill(0xFF123456);
    ASSERT_TRUE(layer.DrawVideoInto(target, c.to));
    EXPECT_EQ(target, expected);
    EXPECT_FALSE(layer.DrawVideoInto(target, c.to.translated(1500 - c.to.x() - 1, 0)));
    EXPECT_EQ(target, expected);
  }
}

}  // namespace
}  // namespace orva
