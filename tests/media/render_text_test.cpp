/*
 * Checks text drawing and the drawing layer built around it by looking at the pixels left behind.
 * Text is drawn onto a plain image, and its bounding box or the presence of one colour is compared
 * with the rectangle it was given, so the checks do not depend on exact glyph shapes. The string
 * preparation is tested without drawing, as a table of inputs, direction flags and outputs. The
 * engine tests follow a fixed order, because a font has to exist before text is drawn and has to
 * be deleted before another can be made.
 */
#include <gtest/gtest.h>

#include "media/render/gdi_engine.h"
#include "media/render/text_painter.h"
#include "tests/media/support/render_fixtures.h"

namespace orva {
namespace {

// Bounding box of every pixel that differs from the background.
QRect Ink(const QImage& img, QRgb background) {
  // Starts as a null rectangle, so an image without ink returns an empty one, which callers check
  // before using the edges. QRect's right() and bottom() are the last pixels inside, whereas a
  // RECT's are one past the end. Alpha is masked out of the comparison.
  QRect box;
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) != (background & 0xFFFFFF)) box |= QRect(x, y, 1, 1);
  return box;
}

bool HasColour(const QImage& img, COLORREF c) {
  for (int y = 0; y < img.height(); ++y)
    for (int x = 0; x < img.width(); ++x)
      if (Colour(img, x, y) == c) return true;
  return false;
}

TEST(RenderText, RightToLeftPreparation) {
  const struct { QString in; bool rtl; QString out; } cases[] = {
      {QStringLiteral("Camera:"), false, QStringLiteral("Camera:")},
      {QString::fromUtf8("\u05DE\u05E6\u05DC\u05DE\u05D4:"), true,
       QString::fromUtf8(":\u05DE\u05E6\u05DC\u05DE\u05D4")},  // Hebrew
      {QString::fromUtf8("\u0643\u0627\u0645\u064A\u0631\u0627"), true,
       QString::fromUtf8("\u0643\u0627\u0645\u064A\u0631\u0627")},  // Arabic, no colon
      {QString::fromUtf8("CH1 \u0915:"), true, QString::fromUtf8(":CH1 \u0915")},  // Devanagari
      {QString::fromUtf8("\u651D\u5F71\u6A5F:"), false, QString::fromUtf8("\u651D\u5F71\u6A5F:")},
      {QString(), false, QString()},
  };
  for (const auto& c : cases) {
    bool rtl = !c.rtl;
    EXPECT_EQ(CTextPainter::PrepareText(c.in, &rtl), c.out) << c.in.toStdString();
    EXPECT_EQ(rtl, c.rtl) << c.in.toStdString();
  }
  EXPECT_TRUE(CTextPainter::IsComplexScriptChar(0x0590));
  EXPECT_TRUE(CTextPainter::IsComplexScriptChar(0x0CFF));
  // The accepted characters are not one continuous range: 0x0590 and 0x0CFF count, but 0x0700 and
  // 0x08FF between them do not.
  EXPECT_FALSE(CTextPainter::IsComplexScriptChar(0x0700));
  EXPECT_FALSE(CTextPainter::IsComplexScriptChar(0x08FF));
  EXPECT_EQ(CTextPainter::MirroredAlign(kAlignNear, true), kAlignFar);
  EXPECT_EQ(CTextPainter::MirroredAlign(kAlignFar, true), kAlignNear);
  EXPECT_EQ(CTextPainter::MirroredAlign(kAlignCenter, true), kAlignCenter);
  EXPECT_EQ(CTextPainter::MirroredAlign(kAlignNear, false), kAlignNear);
}

TEST(RenderText, OutlinedTextStaysInsideItsRectangle) {
  EnsureGuiApp();
  for (bool gdi : {true, false}) {
    CTextPainter painter;
    QImage img = Solid(300, 60, 0);
    const RECT rect{20, 10, 280, 50};
    const int result = gdi ? painter.DrawOutlinedGdi(img, QStringLiteral("Camera 01"), rect, 0xFFFFFF, kDtLeft)
                           : painter.DrawOutlinedGdiPlus(img, QStringLiteral("Camera 01"), rect, 0xFFFFFF, kAlignNear);
    // The two paths return different values after drawing, 0 for the GDI one and 1 for the other,
    // so the result cannot be read as a common success flag.
    EXPECT_EQ(result, gdi ? 0 : 1);
    const QRect ink = Ink(img, 0);
    ASSERT_FALSE(ink.isEmpty()) << "gdi " << gdi;
    // Shadows reach 2 pixels right and down of the rectangle's origin.
    EXPECT_GE(ink.left(), rect.left) << "gdi " << gdi;
    EXPECT_GE(ink.top(), rect.top) << "gdi " << gdi;
    EXPECT_LT(ink.right(), rect.right) << "gdi " << gdi;
    EXPECT_LT(ink.bottom(), rect.bottom) << "gdi " << gdi;
    EXPECT_TRUE(HasColour(img, 0xFFFFFF)) << "gdi " << gdi;
    if (gdi) {
      EXPECT_TRUE(HasColour(img, kTextShadow));
    }
  }
}

TEST(RenderText, RightToLeftNearAlignmentIsMirroredTwice) {
  // Near becomes far and the reading order turns: the text keeps to the left.
  EnsureGuiApp();
  CTextPainter painter;
  QImage img = Solid(400, 40, 0);
  painter.DrawOutlinedGdiPlus(img, QString::fromUtf8("\u05DE\u05E6\u05DC\u05DE\u05D4"),
                              {0, 0, 400, 40}, 0xFFFFFF, kAlignNear);
  const QRect ink = Ink(img, 0);
  ASSERT_FALSE(ink.isEmpty());
  // The image is 400 wide, so ink ending before 200 lies wholly in the left half. Mirroring the
  // alignment without turning the reading order would put it at the right edge.
  EXPECT_LT(ink.right(), 200);
  QImage centred = Solid(400, 40, 0);
  painter.DrawOutlinedGdiPlus(centred, QString::fromUtf8("\u05DE\u05E6\u05DC\u05DE\u05D4"),
                              {0, 0, 400, 40}, 0xFFFFFF, kAlignCenter);
  const QRect c = Ink(centred, 0);
  // The tolerance of 4 leaves room for the shadow, which widens the ink to the right, and for
  // uneven space around the glyphs.
  EXPECT_NEAR((c.left() + c.right()) / 2, 200, 4);
}

TEST(RenderText, TraditionalChineseHasGlyphs) {
  EnsureGuiApp();
  CTextPainter painter;
  QImage img = Solid(200, 40, 0);
  painter.DrawOutlinedGdi(img, QString::fromUtf8("\u651D\u5F71\u6A5F"), {0, 0, 200, 40}, 0xFFFFFF, 0);
  // For three characters, more than 30 pixels of ink means over ten each on average.
  EXPECT_GT(Ink(img, 0).width(), 30);
}

TEST(RenderEngine, FontTextAndMeasuring) {
  EnsureGuiApp();
  CGDIEngine engine(0, 0, 100, 30, 4);
  EXPECT_EQ(engine.GetFontHeight(), 0);
  RECT r{0, 0, 500, 500};
  EXPECT_EQ(engine.DrawText(QStringLiteral("x"), &r, 0xFFFFFF, 0), 0);  // no font
  EXPECT_TRUE(engine.CreateFont(20, QStringLiteral("Tahoma")));
  // While a font exists, CreateFont refuses and keeps the old one, so the height stays 20.
  // DeleteFont has to come first to change it.
  EXPECT_FALSE(engine.CreateFont(28, QStringLiteral("Tahoma")));
  EXPECT_EQ(engine.GetFontHeight(), 20);
  engine.DeleteFont();
  EXPECT_TRUE(engine.CreateFont(28, QStringLiteral("Microsoft Sans Serif")));
  EXPECT_EQ(engine.GetFontHeight(), 28);

  SIZE wide{}, narrow{};
  EXPECT_TRUE(engine.MeasureText(QStringLiteral("WWWW"), -1, &wide));
  // A count of -1 measures the whole string, and 2 only its first two characters.
  EXPECT_TRUE(engine.MeasureText(QStringLiteral("WWWW"), 2, &narrow));
  EXPECT_GT(wide.cx, narrow.cx);
  EXPECT_GT(wide.cy, 0);

  engine.SetChanged(false);
  // Green is laid down first so that the black found at (99, 29) must come from DrawText's own
  // fill. The result is 0 here although text was drawn, the same value as without a font; only
  // mode 0 returns 1 below.
  engine.FillRect(engine.GetRect(), 0x00FF00);
  EXPECT_EQ(engine.DrawText(QStringLiteral("A"), &r, 0xFFFFFF, 0), 0);
  EXPECT_EQ(r.right, 100);  // cut to the layer, in the caller's rectangle
  EXPECT_EQ(r.bottom, 30);
  EXPECT_TRUE(engine.IsChanged());
  EXPECT_EQ(PixelAt(engine, 99, 29), 0u);  // text mode 1: filled black first
  engine.SetTextMode(0);
  EXPECT_EQ(engine.DrawText(QStringLiteral("A"), &r, 0xFFFFFF, 0), 1);
}

TEST(RenderEngine, Rgb24BorderAndProgress) {
  EnsureGuiApp();
  CGDIEngine engine(0, 0, 4, 2, 1);
  // Bottom-up 24-bit rows: first the bottom row (blue), then the top (red).
  const uint8_t bits[] = {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255};
  ASSERT_TRUE(engine.DrawRgb24(bits, 4, 2, 2, 2));
  EXPECT_EQ(PixelAt(engine, 0, 0), 0x0000FFu);
  EXPECT_EQ(PixelAt(engine, 3, 0), 0x0000FFu);
  EXPECT_EQ(PixelAt(engine, 3, 1), 0xFF0000u);

  CGDIEngine border(0, 0, 10, 10, 3);
  border.DrawBorder(0xFFFFFF, 1);
  int left = 0, right = 0;
  // The top edge crosses both outer columns, so counting it would put ink in the right one as
  // well.
  for (int y = 1; y < 10; ++y) {  // row 0 is the top edge
    left += PixelAt(border, 0, y) != 0;
    right += PixelAt(border, 9, y) != 0;
  }
  EXPECT_GT(left, 0);
  EXPECT_EQ(right, 0);  // right edge lies on x = width, outside

  CGDIEngine bar(0, 0, 200, 20, 4);
  bar.CreateFont(14, QStringLiteral("Tahoma"));
  ASSERT_TRUE(bar.DrawProgress(0, 0, 200, 20, 100, 0, 0x808080));
  EXPECT_EQ(BlueOf(PixelAt(bar, 2, 1)) > 0x70, true);
  EXPECT_EQ(RedOf(PixelAt(bar, 2, 1)), 0);
  // Drawn over the full bar of the previous call, so the grey at (2, 10) also shows that a lower
  // value clears what was filled before.
  ASSERT_TRUE(bar.DrawProgress(0, 0, 200, 20, 0, 0, 0x808080));
  EXPECT_EQ(PixelAt(bar, 2, 10), 0x808080u);
}

}  // namespace
}  // namespace orva
