/*
 * Makes and reads small pictures for pixel checks, converting between COLORREF and Qt's QRgb at
 * each end. Layer pixels are read between Lock and Unlock.
 */
#include "tests/media/support/render_fixtures.h"

#include <cstdlib>

#include <QApplication>

#include "tests/platform_qt/support/ensure_app.h"

namespace orva {

QImage Solid(int w, int h, COLORREF colour) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(ToQRgb(colour));
  return img;
}

COLORREF Colour(const QImage& img, int x, int y) { return FromQRgb(img.pixel(x, y)); }

COLORREF PixelAt(CMemDCLayer& layer, int x, int y) {
  layer.Lock();
  const COLORREF c = Colour(*layer.GetImage(), x, y);
  layer.Unlock();
  return c;
}

int MaxChannelDiff(const QImage& a, const QImage& b) {
  if (a.size() != b.size()) return 256;
  int worst = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      // Shifts 0, 8 and 16 pick blue, green and red, leaving alpha out: 0xFF102030 against
      // 0xFF102838 gives 8.
      for (int s : {0, 8, 16}) worst = std::max(worst, std::abs(int((p >> s) & 0xFF) - int((q >> s) & 0xFF)));
    }
  return worst;
}

void EnsureGuiApp() { testing::EnsureApp(); }

}  // namespace orva
