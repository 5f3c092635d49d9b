/*
 * Draws outlined text into a picture by painting dark copies at small offsets and then the
 * coloured text over them. Both drawing methods first pass the string through PrepareText, which
 * decides the reading direction and may move a final colon, and then draw with the font set by the
 * last CreateFont. They differ in how alignment follows the direction, in the shadow's opacity and
 * in how the offset rectangles grow.
 */
#include "media/render/text_painter.h"

#include <QFontMetrics>
#include <QPainter>
#include <QTextOption>

#include "media/render/fonts.h"

namespace orva {

CTextPainter::CTextPainter() { CreateFont(22, QStringLiteral("Microsoft Sans Serif")); }

// An empty face resets to the default font with height 0 and reports false.
bool CTextPainter::CreateFont(int height, const QString& face) {
  if (face.isEmpty()) {
    height_ = 0;
    font_ = QFont();
    return false;
  }
  font_ = MakeUiFont(face, height, true);
  height_ = height;
  return true;
}

// A negative length measures the whole text. The width is that of a single line, without wrapping.
bool CTextPainter::Measure(const QString& text, int length, SIZE* size) const {
  if (!size) return false;
  const QString part = length < 0 ? text : text.left(length);
  const QFontMetrics fm(font_);
  size->cx = fm.horizontalAdvance(part);
  size->cy = fm.height();
  return true;
}

bool CTextPainter::IsComplexScriptChar(char16_t c) {
  return (c >= 0x0590 && c <= 0x06FF) || (c >= 0x0900 && c <= 0x0CFF);
}

// One matching character is enough to turn the whole text. Only then does a final colon move to
// the front; "Name:" comes back unchanged.
QString CTextPainter::PrepareText(const QString& text, bool* rightToLeft) {
  bool rtl = false;
  for (QChar ch : text)
    if (IsComplexScriptChar(ch.unicode())) {
      rtl = true;
      break;
    }
  if (rightToLeft) *rightToLeft = rtl;
  if (rtl && text.endsWith(u':')) return QStringLiteral(":") + text.left(text.size() - 1);
  return text;
}

int CTextPainter::MirroredAlign(int align, bool rightToLeft) {
  if (!rightToLeft) return align;
  if (align == kAlignNear) return kAlignFar;
  if (align == kAlignFar) return kAlignNear;
  return align;
}

namespace {

Qt::Alignment GdiAlignment(unsigned format) {
  // Without AlignAbsolute Qt would swap left and right for right-to-left text.
  Qt::Alignment a = Qt::AlignAbsolute;
  if (format & kDtCenter) a |= Qt::AlignHCenter;
  else if (format & kDtRight) a |= Qt::AlignRight;
  else a |= Qt::AlignLeft;
  // The vertical flags count only for a single line; other text starts at the top. Centre wins
  // over right when both are set.
  if (format & kDtSingleLine) {
    if (format & kDtVCenter) a |= Qt::AlignVCenter;
    else if (format & kDtBottom) a |= Qt::AlignBottom;
    else a |= Qt::AlignTop;
  } else {
    a |= Qt::AlignTop;
  }
  return a;
}

}  // namespace

// Returns 0 whether or not anything was drawn.
int CTextPainter::DrawOutlinedGdi(QImage& dc, const QString& text, const RECT& rect,
                                  COLORREF colour, unsigned format) {
  bool rtl = false;
  const QString shown = PrepareText(text, &rtl);
  if (shown.isEmpty() || dc.isNull()) return 0;
  QTextOption option(GdiAlignment(format | kDtNoClip | kDtNoPrefix));
  option.setWrapMode((format & kDtWordBreak) && !(format & kDtSingleLine)
                         ? QTextOption::WordWrap : QTextOption::NoWrap);
  // Alignment stays as given; only the reading order turns.
  option.setTextDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  QPainter p(&dc);
  p.setFont(font_);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  auto draw = [&](int dx, int dy, COLORREF c) {
    p.setPen(QColor(ToQRgb(c)));
    // Only the left and top edges move: for left 10, right 110 and dx 2 the text gets x 12 and
    // width 98, still ending at 110.
    p.drawText(QRectF(rect.left + dx, rect.top + dy, rect.right - rect.left - dx,
                      rect.bottom - rect.top - dy), shown, option);
  };
  // The shadow goes first, at the four corners of a 2-pixel square, so the coloured text at its
  // centre ends up on top.
  for (auto [dx, dy] : {std::pair{0, 0}, {2, 0}, {0, 2}, {2, 2}}) draw(dx, dy, kTextShadow);
  draw(1, 1, colour);
  return 0;
}

int CTextPainter::DrawOutlinedGdiPlus(QImage& dc, const QString& text, const RECT& rect,
                                      COLORREF colour, int align) {
  bool rtl = false;
  const QString shown = PrepareText(text, &rtl);
  if (shown.isEmpty() || dc.isNull()) return 1;
  // Qt mirrors once more when it draws, and the two swaps cancel: near in right-to-left text
  // becomes far, then AlignRight, which Qt places at the left edge.
  const int mirrored = MirroredAlign(align, rtl);
  // As in GDI+, near and far follow the reading order (no AlignAbsolute).
  Qt::Alignment a = Qt::AlignTop;
  a |= mirrored == kAlignCenter ? Qt::AlignHCenter
       : mirrored == kAlignFar  ? Qt::AlignRight : Qt::AlignLeft;
  QTextOption option(a);
  option.setWrapMode(QTextOption::WordWrap);
  option.setTextDirection(rtl ? Qt::RightToLeft : Qt::LeftToRight);
  QPainter p(&dc);
  p.setFont(font_);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  const int w = rect.right - rect.left;
  const int h = rect.bottom - rect.top;
  // Half-transparent, so places where shadow copies overlap come out darker than those covered
  // once.
  p.setPen(QColor(0, 0, 0, 128));
  p.drawText(QRectF(rect.left, rect.top, w, h), shown, option);
  // Here the size grows with the offset, so the right edge moves twice as far: left 10 and w 100
  // give 12 to 114.
  p.drawText(QRectF(rect.left + 2, rect.top, w + 2, h), shown, option);
  p.drawText(QRectF(rect.left, rect.top + 2, w, h + 2), shown, option);
  p.drawText(QRectF(rect.left + 2, rect.top + 2, w + 2, h + 2), shown, option);
  p.setPen(QColor(ToQRgb(colour)));
  p.drawText(QRectF(rect.left + 1, rect.top + 1, w + 1, h + 1), shown, option);
  return 1;
}

}  // namespace orva
