#include <gtest/gtest.h>

#include "player/view/gdi_engine.h"

using namespace orva;
using namespace orva::player;

namespace {

QRgb At(CGDIEngine& e, int x, int y) { return e.GetImage()->pixel(x, y) & 0xFFFFFF; }

TEST(PlayerEngine, ProgressAtNoneAndAll) {
  CGDIEngine e(0, 0, 360, 22, 12);
  e.CreateFont(20);
  ASSERT_TRUE(e.DrawProgress(360, 22, 0));
  EXPECT_EQ(At(e, 2, 2), 0x909090u);
  EXPECT_EQ(At(e, 357, 19), 0x909090u);
  // The percentage sits in the middle.
  int white = 0;
  for (int x = 160; x < 200; ++x)
    for (int y = 0; y < 22; ++y) white += At(e, x, y) == 0xFFFFFFu;
  EXPECT_GT(white, 5);

  ASSERT_TRUE(e.DrawProgress(360, 22, 100));
  // Purple from dark at the top to light at the bottom, over the whole width.
  for (int x : {1, 359}) {
    const QRgb top = At(e, x, 0), low = At(e, x, 21);
    EXPECT_EQ(qGreen(top), 0) << x;
    EXPECT_EQ(qRed(top), qBlue(top)) << x;
    EXPECT_LT(qRed(top), qRed(low)) << x;
    EXPECT_NEAR(qRed(top), 0x40, 8) << x;
    EXPECT_NEAR(qRed(low), 0xA0, 8) << x;
  }
  ASSERT_TRUE(e.DrawProgress(360, 22, 50));
  EXPECT_NE(At(e, 100, 20), 0x909090u);
  EXPECT_EQ(qGreen(At(e, 100, 20)), 0);
  EXPECT_EQ(At(e, 300, 20), 0x909090u);
}

TEST(PlayerEngine, TextNeedsAFontFillsBlackAndIsCutToTheLayer) {
  CGDIEngine e(0, 0, 100, 24, 4);
  e.FillRect(e.GetRect(), 0x123456);
  EXPECT_EQ(e.DrawText(QStringLiteral("CH01"), kTextLeft, 0, 0, 100, 24), 0);
  EXPECT_EQ(At(e, 50, 12), 0x563412u);  // nothing drawn without a font
  e.CreateFont(22);
  EXPECT_FALSE(e.CreateFont(14));  // a second font is refused
  EXPECT_EQ(e.FontHeight(), 22);
  e.SetChanged(false);
  // Mode 3 fills the rectangle black first; the right edge stops at the layer.
  e.DrawText(QStringLiteral("CH01 long caption text"), kTextLeft, 0, 0, 500, 24);
  EXPECT_TRUE(e.IsChanged());
  int white = 0, old = 0;
  for (int x = 0; x < 100; ++x)
    for (int y = 0; y < 24; ++y) {
      white += At(e, x, y) == 0xFFFFFFu;
      old += At(e, x, y) == 0x563412u;
    }
  EXPECT_GT(white, 20);
  EXPECT_EQ(old, 0);
  // Mode 2 (captions) keeps what is under the text.
  CGDIEngine caption(0, 0, 100, 24, 4);
  caption.CreateFont(22);
  caption.SetTextMode(kTextGdi);
  caption.FillRect(caption.GetRect(), 0x123456);
  caption.DrawText(QStringLiteral("A"), kTextLeft, 0, 0, 100, 24);
  EXPECT_EQ(At(caption, 90, 12), 0x563412u);
}

TEST(PlayerEngine, PicturesRowsAndFrame) {
  // A 2 x 2 bottom-up 24-bit picture: the first row in memory is the bottom one.
  const uint8_t rgb24[] = {255, 0, 0, 0, 255, 0, /* bottom: blue, green */
                           0, 0, 255, 255, 255, 255 /* top: red, white */};
  CGDIEngine e(0, 0, 4, 4, 1);
  ASSERT_TRUE(e.DrawRgb24(2, 2, rgb24, 2, 2));
  EXPECT_EQ(At(e, 0, 0), 0xFF0000u);
  EXPECT_EQ(At(e, 1, 0), 0xFFFFFFu);
  EXPECT_EQ(At(e, 0, 1), 0x0000FFu);
  EXPECT_EQ(At(e, 1, 1), 0x00FF00u);
  // Stretched to the whole layer.
  ASSERT_TRUE(e.DrawRgb24(2, 2, rgb24, 4, 4));
  EXPECT_EQ(At(e, 3, 3), 0x00FF00u);
  const uint8_t rgb32[] = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255, 9, 9, 9, 255};
  ASSERT_TRUE(e.DrawRgb32(2, 2, rgb32));
  EXPECT_EQ(At(e, 0, 0), 0xFF0000u);
  EXPECT_EQ(At(e, 1, 1), 0x00FF00u);
  EXPECT_FALSE(e.DrawRgb32(8, 8, rgb32));  // larger than the layer

  CGDIEngine frame(0, 0, 40, 30, 3);
  frame.DrawFrame();
  EXPECT_EQ(At(frame, 0, 15), 0xC00000u);   // red 192 (0xRRGGBB)
  EXPECT_EQ(At(frame, 20, 0), 0xC00000u);
  EXPECT_EQ(At(frame, 39, 15), 0xC00000u);
  EXPECT_EQ(At(frame, 20, 29), 0xC00000u);
  EXPECT_EQ(At(frame, 20, 15), 0u);

  CGDIEngine box(0, 0, 100, 50, 10);
  box.DrawBox(200, 40);  // cut to the layer's width
  EXPECT_EQ(At(box, 50, 20), 0x949CADu);
  EXPECT_EQ(At(box, 0, 20), 0x0000C0u);
  EXPECT_EQ(At(box, 99, 20), 0x0000C0u);
  EXPECT_EQ(At(box, 50, 45), 0u);
}

}  // namespace
