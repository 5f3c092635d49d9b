#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include <QImage>

#include "media/render/blit.h"

namespace orva {
namespace {

// The per-pixel definition of a nearest-pixel stretch, clipped pixel by pixel.
QImage ReferenceStretch(QImage dst, int x, int y, int w, int h, const QImage& src, int sx, int sy,
                        int sw, int sh, bool keyed, uint32_t key) {
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      const int dx = x + i, dy = y + j;
      const int sxp = sx + static_cast<int>(int64_t{i} * sw / w);
      const int syp = sy + static_cast<int>(int64_t{j} * sh / h);
      if (dx < 0 || dy < 0 || dx >= dst.width() || dy >= dst.height() || sxp < 0 || syp < 0 ||
          sxp >= src.width() || syp >= src.height())
        continue;
      const uint32_t p = src.pixel(sxp, syp);
      if (!keyed || (p & 0xFFFFFF) != key) dst.setPixel(dx, dy, p | 0xFF000000u);
    }
  return dst;
}

QImage Noise(int w, int h, uint32_t seed) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // Every fourth pixel black, the transparent colour.
      img.setPixel(x, y, (seed >> 8) % 4 == 0 ? 0xFF000000u : (0xFF000000u | (seed >> 8)));
    }
  return img;
}

// The blits with their 1:1 and mapped paths give the pixels of the plain definition.
TEST(Blit, StretchAndTransparentCopiesMatchThePixelDefinition) {
  const QImage src = Noise(37, 29, 7);
  const struct { int x, y, w, h, sx, sy, sw, sh; } rows[] = {
      {0, 0, 37, 29, 0, 0, 37, 29},     // 1:1, whole
      {5, 3, 20, 10, 4, 2, 20, 10},     // 1:1, part
      {-6, -4, 37, 29, 0, 0, 37, 29},   // 1:1, off the top-left
      {30, 20, 37, 29, 0, 0, 37, 29},   // 1:1, off the bottom-right
      {2, 2, 20, 10, -3, -2, 20, 10},   // 1:1, source off its top-left
      {0, 0, 50, 40, 0, 0, 37, 29},     // enlarged
      {3, 1, 13, 9, 0, 0, 37, 29},      // reduced
      {-10, -5, 60, 17, 5, 4, 30, 20},  // both, clipped
      {0, 0, 20, 20, 30, 20, 20, 20},   // source runs past its end
      {45, 0, 10, 10, 0, 0, 10, 10},    // entirely outside
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.x << "," << r.y << " " << r.w << "x" << r.h << " from " << r.sx
                                    << "," << r.sy << " " << r.sw << "x" << r.sh);
    const QImage base = Noise(41, 33, 99);
    QImage copy = base, keyed = base;
    blit::StretchCopy(copy, r.x, r.y, r.w, r.h, src, r.sx, r.sy, r.sw, r.sh);
    EXPECT_EQ(copy, ReferenceStretch(base, r.x, r.y, r.w, r.h, src, r.sx, r.sy, r.sw, r.sh, false, 0));
    blit::TransparentBlt(keyed, r.x, r.y, r.w, r.h, src, r.sx, r.sy, r.sw, r.sh, 0);
    EXPECT_EQ(keyed, ReferenceStretch(base, r.x, r.y, r.w, r.h, src, r.sx, r.sy, r.sw, r.sh, true, 0));
  }
}

// The render pass draws unscaled colour-keyed overlays with the keyed copy
// instead of a masked, painted picture: the same pixels.
TEST(Blit, UnscaledKeyedCopyEqualsTheMaskedDraw) {
  const QImage src = Noise(53, 31, 5);
  for (const QPoint at : {QPoint(0, 0), QPoint(7, 3), QPoint(-9, -4), QPoint(40, 20)}) {
    const QImage base = Noise(64, 40, 11);
    QImage masked = base, keyed = base;
    blit::DrawOptions o;
    o.colorKeyOn = true;
    blit::DrawScaled(masked, QRect(at, src.size()), src, src.rect(), o);
    blit::TransparentBlt(keyed, at.x(), at.y(), src.width(), src.height(), src, 0, 0, src.width(),
                         src.height(), 0);
    EXPECT_EQ(keyed, masked) << at.x() << "," << at.y();
  }
}

// The keyed copy through the picture's runs of non-key pixels gives the
// keyed copy's pixels, also clipped and for a part of the picture, whether
// it reads the picture or the runs' packed pixels.
TEST(Blit, KeyedCopyThroughRunsEqualsTheKeyedCopy) {
  const QImage src = Noise(53, 31, 5);
  for (const COLORREF key : {COLORREF{0}, COLORREF{0x00FFFFFF}}) {
    std::vector<blit::KeyRun> runs, packed;
    std::vector<uint32_t> pixels;
    blit::FindKeyRuns(src, key, &runs);
    blit::FindKeyRuns(src, key, &packed, &pixels);
    ASSERT_EQ(packed.size(), runs.size());
    const struct { int x, y, w, h; } rows[] = {
        {0, 0, 53, 31}, {7, 3, 53, 31}, {-9, -4, 53, 31}, {40, 20, 53, 31}, {2, 1, 20, 9}, {70, 0, 53, 31}};
    // Bands of several rectangles, cutting runs on both sides.
    const QRegion clip = QRegion(3, 2, 11, 7) + QRegion(20, 2, 5, 7) + QRegion(31, 0, 40, 17) + QRegion(0, 25, 64, 3);
    for (const auto& r : rows) {
      const QImage base = Noise(64, 40, 11);
      QImage plain = base, viaRuns = base, viaPixels = base;
      blit::TransparentBlt(plain, r.x, r.y, r.w, r.h, src, 0, 0, r.w, r.h, key);
      blit::TransparentBltRuns(viaRuns, r.x, r.y, r.w, r.h, src, runs);
      blit::TransparentBltRuns(viaPixels, r.x, r.y, r.w, r.h, src, packed, pixels.data());
      EXPECT_EQ(viaRuns, plain) << r.x << "," << r.y << " " << r.w << "x" << r.h << " key " << key;
      EXPECT_EQ(viaPixels, plain) << r.x << "," << r.y << " " << r.w << "x" << r.h << " key " << key;
      // Clipped: the keyed copy inside the clip, the base outside it.
      QImage clippedRuns = base, clippedPixels = base;
      blit::TransparentBltRuns(clippedRuns, r.x, r.y, r.w, r.h, src, runs, clip);
      blit::TransparentBltRuns(clippedPixels, r.x, r.y, r.w, r.h, src, packed, clip, pixels.data());
      for (int y = 0; y < base.height(); ++y)
        for (int x = 0; x < base.width(); ++x) {
          const QRgb want = clip.contains(QPoint(x, y)) ? plain.pixel(x, y) : base.pixel(x, y);
          ASSERT_EQ(clippedRuns.pixel(x, y), want) << x << "," << y << " key " << key;
          ASSERT_EQ(clippedPixels.pixel(x, y), want) << x << "," << y << " key " << key;
        }
    }
  }
  QImage black(9, 4, QImage::Format_RGB32);
  black.fill(0xFF000000u);
  std::vector<blit::KeyRun> none{{0, 0, 1}};
  blit::FindKeyRuns(black, 0, &none);
  EXPECT_TRUE(none.empty());
}

// Every kernel of the bilinear scale gives the scalar kernel's pixels, to
// the bit, down, up, at odd sizes, clipped and for a part of the source.
TEST(Blit, SmoothScaleKernelsAgreeToTheBit) {
  const QImage src = Noise(61, 47, 3);
  const struct { QRect to; QSize dstSize; QRect from; } cases[] = {
      {QRect(0, 0, 29, 23), {29, 23}, src.rect()},   {QRect(3, 2, 130, 97), {140, 100}, src.rect()},
      {QRect(-7, -5, 40, 30), {30, 20}, src.rect()}, {QRect(0, 0, 17, 9), {17, 9}, QRect(5, 3, 40, 31)},
      {QRect(1, 1, 7, 61), {9, 64}, src.rect()},     {QRect(0, 0, 45, 1), {45, 1}, QRect(0, 0, 61, 1)},
      {QRect(0, 0, 31, 12), {31, 12}, QRect(2, 2, 3, 5)}, {QRect(0, 0, 151, 83), {151, 83}, src.rect()},
      {QRect(0, 0, 75, 40), {75, 40}, src.rect()},
  };
  auto scale = [&](const auto& c) {
    QImage dst(c.dstSize, QImage::Format_RGB32);
    dst.fill(0xFF010203u);
    blit::ScaleSmooth(dst, c.to, src, c.from);
    return dst;
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(blit::SetScaleKernel(blit::ScaleKernel::kScalar));
    const QImage want = scale(c);
    for (auto kernel : {blit::ScaleKernel::kSse2, blit::ScaleKernel::kSsse3, blit::ScaleKernel::kAvx2,
                        blit::ScaleKernel::kAvx512}) {
      if (!blit::SetScaleKernel(kernel)) continue;
      EXPECT_EQ(scale(c), want) << "kernel " << static_cast<int>(kernel) << " to " << c.to.width() << "x"
                                << c.to.height();
    }
  }
  blit::SetScaleKernel(blit::ScaleKernel::kAuto);
}

// The bilinear scale: flat areas keep their colour exactly, a smooth ramp
// matches the reference bilinear (pixel centres aligned) within rounding,
// odd sizes and clipping leave the pixels outside the target alone, and a
// 1:1 scale copies.
TEST(Blit, SmoothScaleIsBilinearAndClipped) {
  // A horizontal and vertical ramp with a flat block.
  QImage src(61, 47, QImage::Format_RGB32);
  for (int y = 0; y < src.height(); ++y)
    for (int x = 0; x < src.width(); ++x)
      src.setPixel(x, y, x < 20 && y < 20 ? 0xFF3366CCu : qRgb(x * 4, y * 5, (x + y) * 2));
  auto reference = [&](double fx, double fy, int shift) {
    auto at = [&](int x, int y) { return static_cast<int>((src.pixel(x, y) >> shift) & 0xFF); };
    fx = std::clamp(fx, 0.0, src.width() - 1.0);
    fy = std::clamp(fy, 0.0, src.height() - 1.0);
    const int x0 = std::min(static_cast<int>(fx), src.width() - 2);
    const int y0 = std::min(static_cast<int>(fy), src.height() - 2);
    const double wx = fx - x0, wy = fy - y0;
    const double top = at(x0, y0) * (1 - wx) + at(x0 + 1, y0) * wx;
    const double bot = at(x0, y0 + 1) * (1 - wx) + at(x0 + 1, y0 + 1) * wx;
    return top * (1 - wy) + bot * wy;
  };
  struct Case {
    QRect to;
    QSize dstSize;
  } cases[] = {{QRect(0, 0, 29, 23), {29, 23}},   // down, odd sizes
               {QRect(3, 2, 130, 97), {140, 100}},  // up
               {QRect(-7, -5, 40, 30), {30, 20}}};  // clipped at both corners
  for (const Case& c : cases) {
    QImage dst(c.dstSize, QImage::Format_RGB32);
    dst.fill(0xFF010203u);
    blit::ScaleSmooth(dst, c.to, src, src.rect());
    const double kx = double(src.width()) / c.to.width(), ky = double(src.height()) / c.to.height();
    int worst = 0;
    for (int y = 0; y < dst.height(); ++y)
      for (int x = 0; x < dst.width(); ++x) {
        const uint32_t p = dst.pixel(x, y);
        if (!c.to.contains(x, y)) {
          ASSERT_EQ(p, 0xFF010203u) << x << "," << y;
          continue;
        }
        const double fx = (x - c.to.x() + 0.5) * kx - 0.5, fy = (y - c.to.y() + 0.5) * ky - 0.5;
        if (fx < 18 && fy < 18) {
          ASSERT_EQ(p, 0xFF3366CCu) << "flat area at " << x << "," << y;
          continue;
        }
        for (int shift : {0, 8, 16})
          worst = std::max(worst, std::abs(static_cast<int>((p >> shift) & 0xFF) -
                                           static_cast<int>(reference(fx, fy, shift) + 0.5)));
      }
    EXPECT_LE(worst, 3) << c.to.width() << "x" << c.to.height();
  }
  QImage same(src.size(), QImage::Format_RGB32);
  blit::ScaleSmooth(same, same.rect(), src, src.rect());
  EXPECT_EQ(same, src);
  // A part of the source, and a source one pixel wide.
  QImage part(10, 10, QImage::Format_RGB32);
  blit::ScaleSmooth(part, part.rect(), src, QRect(0, 0, 20, 20));
  EXPECT_EQ(part.pixel(5, 5), 0xFF3366CCu);
  QImage column(1, 5, QImage::Format_RGB32);
  column.fill(0xFF00FF00u);
  QImage wide(9, 9, QImage::Format_RGB32);
  blit::ScaleSmooth(wide, wide.rect(), column, column.rect());
  EXPECT_EQ(wide.pixel(8, 8), 0xFF00FF00u);
}

}  // namespace
}  // namespace orva
