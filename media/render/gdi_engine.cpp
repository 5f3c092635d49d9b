/*
 * Draws lines, frames, text, pictures and progress bars into the memory layer's image. The drawing
 * methods take the layer's lock, fetch the image and give up with false or 0 when there is none.
 * Pen, text mode and stretch mode stay set between calls, and text needs CreateFont first. Of the
 * methods here, only DrawText calls SetChanged itself.
 */
#include "media/render/gdi_engine.h"

#include <algorithm>

#include <QLinearGradient>
#include <QPainter>

#include "media/render/blit.h"

namespace orva {

namespace {

QPen MakePen(int style, int width, COLORREF colour) {
  QPen pen(QColor(ToQRgb(colour)));
  pen.setWidth(std::max(width, 1));
  // Styled pens wider than one pixel are drawn solid.
  if (width <= 1 && style == kPsDot) pen.setStyle(Qt::DotLine);
  else if (width <= 1 && style == kPsDash) pen.setStyle(Qt::DashLine);
  else if (style == 5) pen.setStyle(Qt::NoPen);  // PS_NULL
  // A flat cap ends a wide line at its end point; Qt's default square cap would add half the pen's
  // width at each end.
  pen.setCapStyle(Qt::FlatCap);
  return pen;
}

}  // namespace

CGDIEngine::CGDIEngine(int x, int y, int width, int height, int level)
    : CMemDCLayer(x, y, width, height, level, false) {}

CGDIEngine::~CGDIEngine() = default;

bool CGDIEngine::CreateFont(int height, const QString& face) {
  AutoLock g(GetLock());
  // An existing font is not replaced: DeleteFont has to come first.
  if (painter_) return false;
  painter_ = std::make_unique<CTextPainter>();
  painter_->CreateFont(height, face);
  return true;
}

void CGDIEngine::DeleteFont() {
  AutoLock g(GetLock());
  painter_.reset();
}

int CGDIEngine::GetFontHeight() const { return painter_ ? painter_->GetFontHeight() : 0; }

int CGDIEngine::DrawText(const QString& text, RECT* rect, COLORREF colour, int align) {
  AutoLock g(GetLock());
  if (!painter_ || !rect) return 0;
  // The caller's own rectangle is changed: on a layer 720 wide, a right edge of 800 comes back as
  // 720.
  rect->right = std::min(rect->right, GetWidth());
  rect->bottom = std::min(rect->bottom, GetHeight());
  QImage* img = GetImage();
  if (!img) return 0;
  // Filled after the cut and before the text, which it would otherwise wipe out.
  if (textMode_ & kTextFillBlack) FillRect(*rect, 0);
  const int result = (textMode_ & kTextGdi)
                         ? painter_->DrawOutlinedGdi(*img, text, *rect, colour, align)
                         : painter_->DrawOutlinedGdiPlus(*img, text, *rect, colour, align);
  SetChanged(true);
  return result;
}

bool CGDIEngine::MeasureText(const QString& text, int length, SIZE* size) {
  AutoLock g(GetLock());
  // Without a font the result is false and size keeps its old value.
  return painter_ && painter_->Measure(text, length, size);
}

bool CGDIEngine::SetPen(int style, int width, COLORREF colour) {
  AutoLock g(GetLock());
  pen_ = MakePen(style, width, colour);
  hasPen_ = true;
  return true;
}

bool CGDIEngine::DrawLine(int x0, int y0, int x1, int y1) {
  AutoLock g(GetLock());
  QImage* img = GetImage();
  if (!img) return false;
  QPainter p(img);
  // Until the first SetPen lines are black, since the pen_ member starts as one that draws
  // nothing.
  p.setPen(hasPen_ ? pen_ : QPen(Qt::black));
  p.drawLine(x0, y0, x1, y1);
  return true;
}

int CGDIEngine::FillRectXYWH(int x, int y, int width, int height, COLORREF colour) {
  return FillRect(RECT{x, y, x + width, y + height}, colour);
}

bool CGDIEngine::DrawFrameRect(int left, int top, int right, int bottom, COLORREF penColour,
                               COLORREF fillColour, int penWidth) {
  AutoLock g(GetLock());
  QImage* img = GetImage();
  if (!img) return false;
  right = std::min(right, GetWidth());
  bottom = std::min(bottom, GetHeight());
  if (right <= left || bottom <= top) return false;
  QPainter p(img);
  p.fillRect(QRect(left, top, right - left, bottom - top), QColor(ToQRgb(fillColour)));
  // The outline is dotted only up to a pen width of 1; wider ones come out solid.
  p.setPen(MakePen(kPsDot, penWidth, penColour));
  // With a one-pixel pen drawRect covers one pixel more than the size it is given. For left 10 and
  // right 20 it gets 9 and marks columns 10 to 19, inside the filled area.
  p.drawRect(QRect(left, top, right - left - 1, bottom - top - 1));
  return true;
}

void CGDIEngine::DrawBorder(COLORREF colour, int width) {
  // Replaces the pen for good, so a later DrawLine uses the border's colour and width too.
  SetPen(kPsDot, width, colour);
  DrawLayerEdges(*this);
}

int CGDIEngine::SetStretchMode(int mode) {
  AutoLock g(GetLock());
  const int old = stretchMode_;
  stretchMode_ = mode;
  return old;
}

bool CGDIEngine::StretchFrom(int x, int y, int width, int height, const QImage& source, int sx,
                             int sy, int swidth, int sheight, uint32_t rop) {
  if (rop != kSrcCopy || source.isNull()) return false;
  AutoLock g(GetLock());
  QImage* img = GetImage();
  if (!img) return false;
  // Halftone matters only when the size really changes; a copy at equal size goes through
  // StretchCopy.
  if (stretchMode_ == kHalftone && (width != swidth || height != sheight))
    blit::DrawScaled(*img, QRect(x, y, width, height), source, QRect(sx, sy, swidth, sheight));
  else
    blit::StretchCopy(*img, x, y, width, height, source, sx, sy, swidth, sheight);
  return true;
}

bool CGDIEngine::DrawBitmap(const QImage& bitmap, int x, int y, int width, int height,
                            int bitsPerPixel) {
  if (bitmap.isNull()) return false;
  AutoLock g(GetLock());
  QImage* img = GetImage();
  if (!img) return false;
  blit::StretchCopy(*img, x, y, width, height, bitmap, 0, 0, bitmap.width(), bitmap.height());
  return true;
}

bool CGDIEngine::DrawRgb24(const uint8_t* bits, int width, int height, int srcWidth,
                           int srcHeight) {
  if (!bits || srcWidth <= 0 || srcHeight <= 0) return false;
  // Bottom-up rows become a top-down picture.
  QImage src(srcWidth, srcHeight, QImage::Format_RGB32);
  if (src.isNull()) return false;
  // Rows are packed without padding: 5 pixels take 15 bytes, not 16.
  const size_t stride = static_cast<size_t>(srcWidth) * 3;
  for (int row = 0; row < srcHeight; ++row) {
    const uint8_t* s = bits + stride * (srcHeight - 1 - row);
    auto* d = reinterpret_cast<QRgb*>(src.scanLine(row));
    for (int i = 0; i < srcWidth; ++i, s += 3) d[i] = qRgb(s[2], s[1], s[0]);
  }
  // Taken only now, so the conversion above does not keep others waiting for the layer.
  AutoLock g(GetLock());
  QImage* img = GetImage();
  if (!img) return false;
  blit::StretchCopy(*img, 0, 0, width, height, src, 0, 0, srcWidth, srcHeight);
  return true;
}

bool CGDIEngine::DrawProgress(int x, int y, int width, int height, int percent, int mode,
                              COLORREF background) {
  // Held while FillRect, MeasureText and DrawText run; the last two enter it again, so the lock
  // has to let its own thread back in.
  AutoLock g(GetLock());
  QImage* img = GetImage();
  if (!img) return false;
  // The fraction is cut off: 33 percent of 250 is 82.5 and gives a bar of 82 pixels.
  const int barEnd = x + static_cast<int>(width / 100.0 * percent);
  const int bottom = y + height;
  QColor top(0, 0, 0x80), low(0, 0, 0xF0);
  if (mode == 3) {
    top = QColor(0x40, 0, 0x40);
    low = QColor(0xA0, 0, 0xA0);
  }
  FillRect(RECT{x, y, x + width, bottom}, background);
  if (barEnd > x) {
    // The painter ends with this block, before DrawText works on the same image.
    QPainter p(img);
    QLinearGradient grad(0, y, 0, bottom);
    grad.setColorAt(0, top);
    grad.setColorAt(1, low);
    p.fillRect(QRect(x, y, barEnd - x, height), grad);
  }
  const QString text = QString::number(percent) + u'%';
  // Starts at zero, so without a font the label's box is simply empty.
  SIZE size{};
  MeasureText(text, -1, &size);
  // Centres the label: for x 10, width 200 and text 30 wide, left is 10 + 100 - 15 = 95 and right
  // becomes 125.
  RECT r{x + width / 2 - size.cx / 2, y, 0, bottom};
  r.right = r.left + size.cx;
  // With kTextFillBlack set, the label's box is blackened over the bar first.
  DrawText(text, &r, 0xFFFFFF, 0);
  return true;
}

}  // namespace orva
