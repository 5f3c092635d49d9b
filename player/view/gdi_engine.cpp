/*
 * Draws text, lines, boxes, a progress bar and raw RGB pictures into the image of a memory layer.
 * Methods that touch the image directly hold the layer's lock meanwhile and give up when GetImage
 * returns null. Text needs CreateFont first, and lines use whatever pen SetPen left last.
 * DrawProgress and DrawFrame are built on these simpler methods.
 */
#include "player/view/gdi_engine.h"

#include <algorithm>
#include <cstring>

#include <QLinearGradient>
#include <QPainter>

#include "media/render/blit.h"

namespace orva::player {

CGDIEngine::CGDIEngine(int x, int y, int width, int height, int level)
    : CMemDCLayer(x, y, width, height, level, false) {}

CGDIEngine::~CGDIEngine() = default;

// An existing font is kept and false returned, whatever height is asked for; a new size needs
// DeleteFont first.
bool CGDIEngine::CreateFont(int height) {
  AutoLock g(GetLock());
  if (font_) return false;
  font_ = std::make_unique<CTextPainter>();
  font_->CreateFont(height, QStringLiteral("Microsoft Sans Serif"));
  return true;
}

void CGDIEngine::DeleteFont() {
  AutoLock g(GetLock());
  font_.reset();
}

int CGDIEngine::FontHeight() const { return font_ ? font_->GetFontHeight() : 0; }

int CGDIEngine::DrawText(const QString& text, int format, int left, int top, int right, int bottom) {
  AutoLock g(GetLock());
  if (!font_) return 0;
  QImage* img = GetImage();
  if (!img) return 0;
  const RECT r{left, top, std::min(right, GetWidth()), std::min(bottom, GetHeight())};
  // Clears the rectangle first, so a shorter text leaves no remains of a longer one.
  if (textMode_ & kTextFillBlack) FillRect(r, 0);
  const unsigned align = format == kTextCentre ? kDtCenter : format == kTextRight ? kDtRight : kDtLeft;
  // Every engine of the player draws its text through GDI (modes 3 and 2).
  font_->DrawOutlinedGdi(*img, text, r, 0xFFFFFF, align);
  SetChanged(true);
  return 0;
}

// Without a font the size is zero in both directions.
SIZE CGDIEngine::MeasureText(const QString& text, int length) {
  AutoLock g(GetLock());
  SIZE size{};
  if (font_) font_->Measure(text, length, &size);
  return size;
}

void CGDIEngine::SetPen(int style, int width, COLORREF colour) {
  AutoLock g(GetLock());
  QPen pen(QColor(ToQRgb(colour)));
  pen.setWidth(std::max(width, 1));
  // Dots apply only up to width 1; a wider pen draws solid, as DrawFrame's width of 4 does.
  if (width <= 1 && style == kPenDot) pen.setStyle(Qt::DotLine);
  // Qt's default square cap would reach half a pen width past each end and so paint beyond the
  // line's end.
  pen.setCapStyle(Qt::FlatCap);
  pen_ = pen;
}

bool CGDIEngine::DrawLine(int x0, int y0, int x1, int y1) {
  AutoLock g(GetLock());
  QImage* img = GetImage();
  if (!img) return false;
  QPainter p(img);
  p.setPen(pen_);
  // LineTo leaves the end point out.
  const int dx = (x1 > x0) - (x1 < x0), dy = (y1 > y0) - (y1 < y0);
  // A line from a point to itself consists only of the end point left out, so nothing is drawn and
  // the call still succeeds.
  if (dx == 0 && dy == 0) return true;
  // An odd width centres on the pixel, an even one on its top-left corner.
  const double c = pen_.width() % 2 ? 0.5 : 0.0;
  p.drawLine(QPointF(x0 + c, y0 + c), QPointF(x1 + c, y1 + c));
  return true;
}

int CGDIEngine::FillRectXYWH(int x, int y, int width, int height, COLORREF colour) {
  return FillRect(RECT{x, y, x + width, y + height}, colour);
}

bool CGDIEngine::DrawBox(int width, int height) {
  AutoLock g(GetLock());
  QImage* img = GetImage();
  if (!img) return false;
  const int w = std::min(width, GetWidth()), h = std::min(height, GetHeight());
  if (w <= 0 || h <= 0) return false;
  QPainter p(img);
  p.fillRect(QRect(0, 0, w, h), QColor(148, 156, 173));
  QPen pen(QColor(0, 0, 192));
  pen.setWidth(2);  // a dotted pen of width 2 draws solid
  pen.setJoinStyle(Qt::MiterJoin);
  p.setPen(pen);
  // The inset of 1 keeps the 2-pixel stroke inside the box: at w = 100 the edges run at 1 and 99,
  // covering 0 to 2 and 98 to 100.
  p.drawRect(QRectF(1, 1, w - 2, h - 2));
  return true;
}

bool CGDIEngine::DrawProgress(int width, int height, int percent) {
  // Dividing by 100.0 keeps the fraction: 250 wide at 50 percent fills 125, where whole-number
  // division would give 100.
  const int filled = static_cast<int>(width / 100.0 * percent);
  const QString text = QString::number(percent) + u'%';
  const SIZE size = MeasureText(text);
  AutoLock g(GetLock());
  QImage* img = GetImage();
  if (!img) return false;
  {
    // The enclosing scope ends this painter before DrawText works on the same image, as Qt allows
    // one active painter per image.
    QPainter p(img);
    p.fillRect(QRect(0, 0, width, height), QColor(0x90, 0x90, 0x90));
    if (filled > 0) {
      QLinearGradient grad(0, 0, 0, height);
      grad.setColorAt(0, QColor(0x40, 0, 0x40));
      grad.setColorAt(1, QColor(0xA0, 0, 0xA0));
      p.fillRect(QRect(0, 0, filled, height), grad);
    }
  }
  const int left = width / 2 - size.cx / 2;
  // DrawText takes the layer's lock again while it is held here, so that lock has to be
  // re-entrant.
  DrawText(text, kTextLeft, left, 0, left + size.cx, height);
  return true;
}

void CGDIEngine::DrawFrame() {
  SetPen(kPenDot, 4, 0x0000C0);
  DrawLayerEdges(*this);
}

bool CGDIEngine::DrawRgb24(int width, int height, const uint8_t* bits, int destWidth, int destHeight) {
  if (!bits || width <= 0 || height <= 0) return false;
  AutoLock g(GetLock());
  QImage* img = GetImage();
  if (!img) return false;
  // Source rows are packed without padding: a width of 10 takes 30 bytes, not 32.
  const size_t stride = static_cast<size_t>(width) * 3;
  auto copyRows = [&](QImage& to) {
    for (int row = 0; row < height; ++row) {
      // The source is stored bottom row first; with height 480, image row 0 comes from source row
      // 479.
      const uint8_t* s = bits + stride * static_cast<size_t>(height - 1 - row);
      auto* d = reinterpret_cast<QRgb*>(to.scanLine(row));
      // Source bytes come as blue, green, red; alpha is set to opaque.
      for (int i = 0; i < width; ++i, s += 3) d[i] = 0xFF000000u | (s[2] << 16) | (s[1] << 8) | s[0];
    }
  };
  // Rows go straight into the layer only when no scaling is needed and the picture fits; otherwise
  // a temporary image is filled and stretched.
  if (destWidth == width && destHeight == height && img->width() >= width && img->height() >= height) {
    copyRows(*img);
    return true;
  }
  QImage src(width, height, QImage::Format_RGB32);
  if (src.isNull()) return false;
  copyRows(src);
  blit::StretchCopy(*img, 0, 0, destWidth, destHeight, src, 0, 0, width, height);
  return true;
}

bool CGDIEngine::DrawRgb32(int width, int height, const uint8_t* bits) {
  if (!bits || width <= 0 || height <= 0) return false;
  AutoLock g(GetLock());
  QImage* img = GetImage();
  // This variant neither scales nor clips, so a picture larger than the image is refused. The
  // depth must be 32 bits because whole rows are copied as raw bytes.
  if (!img || img->width() < width || img->height() < height || img->depth() != 32) return false;
  const size_t row = static_cast<size_t>(width) * 4;
  for (int r = 0; r < height; ++r)
    std::memcpy(img->scanLine(r), bits + row * static_cast<size_t>(height - 1 - r), row);
  return true;
}

}  // namespace orva::player
