#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orva
