/*
 * Draws a list of layers, in list order, into an off-screen composition and then puts that picture
 * onto the target image handed to Create. Until Create has run there is no composition, and Render
 * and SaveToFile return false. Changes to the list take the same lock as a pass, so the list stays
 * as it is while Render walks it. Render gives up its pass when that lock is taken, while the
 * other lockers wait.
 */
#include "media/render/layer_draw_dib.h"

#include <QPainter>

#include "media/render/blit.h"

namespace orva {

CLayerDrawDib::CLayerDrawDib() = default;

CLayerDrawDib::~CLayerDrawDib() {
  AutoLock g(renderLock_);
  composition_.reset();
  layers_.Clear();
}

void CLayerDrawDib::Create(QImage* target) {
  AutoLock g(renderLock_);
  // Only the pointer is kept, so the picture must outlive its use by Render.
  target_ = target;
  composition_ = std::make_unique<CMemDCLayer>(0, 0, kWidth, kHeight, 0, false);
}

CMemDCLayer* CLayerDrawDib::CreateLayer(int x, int y, int width, int height, int level) {
  AutoLock g(renderLock_);
  return layers_.CreateLayer(x, y, width, height, level);
}

CMemDCLayer* CLayerDrawDib::CreateMemLayer(int x, int y, int width, int height, int level) {
  AutoLock g(renderLock_);
  return layers_.CreateMemLayer(x, y, width, height, level);
}

bool CLayerDrawDib::AddLayer(std::unique_ptr<CMemDCLayer>& layer) {
  if (!layer) return false;
  AutoLock g(renderLock_);
  layers_.Insert(std::move(layer));
  return true;
}

std::unique_ptr<CMemDCLayer> CLayerDrawDib::RemoveLayer(CMemDCLayer* layer, bool destroy) {
  AutoLock g(renderLock_);
  return layers_.Remove(layer, destroy);
}

void CLayerDrawDib::SetLayerLevel(CMemDCLayer* layer, int level) {
  AutoLock g(renderLock_);
  layers_.SetLevel(layer, level);
}

void CLayerDrawDib::SetTransparentRect(const RECT& rect) {
  AutoLock g(renderLock_);
  transparent_ = rect;
}

void CLayerDrawDib::EnableTransparentRect(bool enable) { transparentOn_ = enable; }

void CLayerDrawDib::SetBackColor(COLORREF colour) {
  if (composition_) composition_->FillRect(composition_->GetRect(), colour);
}

bool CLayerDrawDib::Render(const RECT& target) {
  if (!renderLock_.TryEnter()) return false;
  // Adopts the lock TryEnter already took, so every return below releases it.
  AutoLock g(renderLock_, std::adopt_lock);
  if (!composition_ || !composition_->GetImage()) return false;
  layers_.Rewind();
  AutoLock cg(composition_->GetLock());
  QImage& comp = *composition_->GetImage();
  comp.fill(ToQRgb(background_));
  for (int i = 0, n = layers_.Count(); i < n; ++i) {
    CMemDCLayer* layer = layers_.Next();
    if (!layer) break;
    AutoLock lg(layer->GetLock());
    // A hidden layer's BlinkStep is not called, because the test stops at visibility.
    if (!layer->IsVisible() || !layer->BlinkStep()) continue;
    const QImage* img = layer->GetImage();
    if (!img) continue;
    const int x = layer->GetX(), y = layer->GetY();
    const int w = layer->GetWidth(), h = layer->GetHeight();
    // The first match decides: a colour key wins over alpha, and alpha over a source rectangle.
    if (layer->IsColorKeyed()) {
      blit::TransparentBlt(comp, x, y, w, h, *img, 0, 0, w, h, layer->GetColorKey());
    } else if (layer->IsAlphaBlended()) {
      blit::AlphaBlend(comp, x, y, w, h, *img, layer->GetBlend().constAlpha);
    } else if (layer->HasSourceRect()) {
      const RECT s = layer->GetSourceRect();
      // The cropped part fills the whole composition; the layer's own position and size are not
      // used.
      blit::StretchCopy(comp, 0, 0, comp.width(), comp.height(), *img, s.left, s.top, s.Width(),
                        s.Height());
    } else {
      blit::BitBlt(comp, x, y, w, h, *img, 0, 0);
    }
  }
  // Without a target the pass still counts as done, since the composition is complete.
  if (!target_ || target_->isNull()) return true;
  QImage& out = *target_;
  const QRect targetRect(0, 0, target.Width(), target.Height());
  if (transparentOn_) {
    // Opaque everywhere but the transparent rectangle, which keeps the target.
    QImage argb = comp.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // In composition pixels: {10, 20, 110, 70} clears columns 10 to 109 and rows 20 to 69, and a
    // 360 x 240 target shows that hole at half size. Clipping keeps the row writes inside the
    // picture.
    const QRect hole = ToQRect(transparent_).intersected(argb.rect());
    for (int j = hole.top(); j <= hole.bottom(); ++j) {
      auto* row = reinterpret_cast<QRgb*>(argb.scanLine(j));
      std::fill(row + hole.left(), row + hole.left() + hole.width(), 0u);
    }
    QPainter p(&out);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.drawImage(QRectF(targetRect), argb, QRectF(argb.rect()));
  } else if (targetRect == comp.rect()) {
    blit::BitBlt(out, 0, 0, comp.width(), comp.height(), comp, 0, 0);
  } else {
    blit::DrawScaled(out, targetRect, comp, comp.rect());
  }
  return true;
}

bool CLayerDrawDib::SaveToFile(const QString& path) {
  AutoLock g(renderLock_);
  return composition_ && composition_->SaveAsPng(path);
}

}  // namespace orva
