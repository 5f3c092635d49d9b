/*
 * Draws the wall's video tiles and their captions into layers that somebody else owns. A packet's
 * payload goes through the tile's decoder into a texture or into the layer's picture, and a
 * painted frame is counted. Text and fills in a layer are drawn under its lock and followed by
 * SetChanged(true). The key-frame wait starts out raised, is raised again by a new decoder size or
 * a frame time of 0, and is lowered from outside. Captions keep their own copy of the text, so a
 * new font size can redraw it.
 */
#include "media/wall/camera_tile.h"

#include <QFont>
#include <QFontMetrics>
#include <QPainter>
#include <algorithm>
#include <cstring>
#include <ctime>

#include "media/render/render_stats.h"
#include "media/video/tile_paint.h"
#include "media/video/yuv_convert.h"

namespace orva {

// ---- CCameraBase

void CCameraBase::Attach(CGDIEngine* layer) {
  layer_ = layer;
  if (layer) {
    x_ = layer->GetX();
    y_ = layer->GetY();
    width_ = layer->GetWidth();
    height_ = layer->GetHeight();
  }
  visible_ = true;
}

void CCameraBase::SetVisible(bool visible) {
  visible_ = visible;
  if (!layer_) return;
  AutoLock g(layer_->GetLock());
  layer_->SetVisible(visible);
  layer_->SetChanged(true);
}

void CCameraBase::SetRect(int x, int y, int width, int height) {
  if (!layer_) return;
  AutoLock g(layer_->GetLock());
  layer_->Resize(x, y, width, height);
  layer_->FillRect(layer_->GetRect(), kEmptyTileColour);
  layer_->SetChanged(true);
  x_ = x;
  y_ = y;
  width_ = width;
  height_ = height;
}

void CCameraBase::SetDestRect(const RECT& rect, bool on) {
  if (!layer_) return;
  AutoLock g(layer_->GetLock());
  layer_->SetDestRect(rect, on);
  layer_->SetChanged(true);
}

RECT CCameraBase::GetDestRect() const { return layer_ ? layer_->GetDestRect() : RECT{}; }

bool CCameraBase::ContainsPoint(int x, int y) const {
  if (!visible_ || !layer_) return false;
  const RECT r = layer_->GetDestRect();
  // Neighbouring cells share an edge, and both edges count here: with cells 0 to 360 and 360 to
  // 720, x = 360 lies in both. A caller that wants one tile has to choose.
  return x >= r.left && x <= r.right && y >= r.top && y <= r.bottom;
}

void CCameraBase::FillColour(COLORREF colour) {
  if (!layer_) return;
  AutoLock g(layer_->GetLock());
  layer_->FillRect(layer_->GetRect(), colour);
  layer_->SetChanged(true);
}

void CCameraBase::DrawMessage(const RECT& rect, const QString& text, COLORREF background,
                              COLORREF colour, int size) {
  if (!layer_) return;
  AutoLock g(layer_->GetLock());
  layer_->FillRect(layer_->GetRect(), background);
  layer_->DeleteFont();
  layer_->CreateFont(size, QString::fromLatin1(kTileFontFace));
  layer_->SetTextMode(0);
  RECT r = rect;
  layer_->DrawText(text, &r, colour, kAlignCenter);
  layer_->SetChanged(true);
}

int CCameraBase::GetWidth() const { return layer_ ? layer_->GetWidth() : 0; }
int CCameraBase::GetHeight() const { return layer_ ? layer_->GetHeight() : 0; }
int CCameraBase::GetLayerLevel() const { return layer_ ? layer_->GetLevel() : 0; }

void CCameraBase::SetColorKey(COLORREF colour, bool on) {
  if (layer_) layer_->SetColorKey(colour, on);
}

// ---- CCameraSetting

CCameraSetting::CCameraSetting(CGDIEngine* layer, int videoWidth, int videoHeight) {
  decoder_.Resize(videoWidth, videoHeight);  // the first decoder, 720 x 576
  // waitKey_ starts out true, so the tile waits for a key frame whether or not this call resizes
  // again.
  EnsureDecoderSize(videoWidth, videoHeight);
  Attach(layer);
  arrival_ = static_cast<int64_t>(std::time(nullptr));
}

CCameraSetting::~CCameraSetting() = default;

void CCameraSetting::SetVisible(bool visible) {
  visible_ = visible;
  if (layer_) layer_->SetVisible(visible);
}

void CCameraSetting::EnsureDecoderSize(int width, int height) {
  if (width == decoder_.GetWidth() && height == decoder_.GetHeight()) return;
  decoder_.Resize(width, height);
  // The resized decoder has no earlier pictures to predict from, so a frame that refers to them
  // must not reach it first.
  waitKey_ = true;
}

void CCameraSetting::PaintTexture(const uint8_t* payload, uint32_t length) {
  // The picture lives in the texture; the layer keeps only its size.
  if (!PaintTileTexture(decoder_, surface_, layer_, payload, length, LayerResize::kDropPicture))
    return;
  ++painted_;
  renderstats::AddPainted();
}

// With no surface set the layer is passed as null, yet the payload is still handed on; the frame
// counts as painted on a true result alone.
void CCameraSetting::PaintGdi(const uint8_t* payload, uint32_t length) {
  // Straight into the layer's picture at the size it is shown, one pass.
  if (!PaintTileLayer(decoder_, surface_ ? layer_ : nullptr, payload, length)) return;
  ++painted_;
  renderstats::AddPainted();
}

void CCameraSetting::SetFrameTime(uint32_t time) {
  // Local clock, not the packet's time: GetPlayTime compares these arrivals to leave out tiles
  // that have gone quiet.
  arrival_ = static_cast<int64_t>(std::time(nullptr));
  frameTime_ = time;
  if (time == 0) waitKey_ = true;
}

void CCameraSetting::FillTexture(uint32_t texel) {
  if (!surface_ || !layer_) return;
  const int key = layer_->GetTextureKey();
  int w = 0, h = 0, pitch = 0;
  uint8_t* bits = surface_->LockLayerTexture(key, &w, &h, &pitch);
  if (!bits) return;
  for (int row = 0; row < h; ++row) {
    // Rows are stepped by the pitch, which may exceed w x 4 bytes; the bytes past the last texel
    // stay as they are.
    auto* p = reinterpret_cast<uint32_t*>(bits + static_cast<size_t>(row) * pitch);
    for (int i = 0; i < w; ++i) p[i] = texel;
  }
  surface_->UnlockLayerTexture(key);
  // Taken after the texture is unlocked, so the two are not held together.
  AutoLock g(layer_->GetLock());
  layer_->SetChanged(true);
}

namespace {

// A COLORREF has red in its lowest byte: 0xC00000 gives red 0, green 0, blue 192.
QColor FromColour(COLORREF c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

}  // namespace

void ComposeTileMessage(QImage& picture, const QString& text, COLORREF background, COLORREF colour) {
  picture.fill(FromColour(background));
  const int w = picture.width(), h = picture.height();
  // A picture too small for text, or an empty text, still gets the background.
  if (w < 4 || h < 4 || text.isEmpty()) return;
  QFont font(QString::fromLatin1(kTileFontFace));
  int px = std::max(h / 5, 6);
  font.setPixelSize(px);
  const int width = QFontMetrics(font).horizontalAdvance(text);
  if (width > w * 9 / 10) {
    // Shrinks the font in proportion to the overrun. In a 720 x 576 picture px starts at 115 and
    // the limit is 648; a text 900 wide gives 115 * 648 / 900 = 82.
    px = std::max(px * (w * 9 / 10) / std::max(width, 1), 4);
    font.setPixelSize(px);
  }
  QPainter p(&picture);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.setFont(font);
  p.setPen(FromColour(colour));
  p.drawText(QRect(0, 0, w, h), Qt::AlignCenter | Qt::TextSingleLine, text);
}

void CCameraSetting::ShowMessage(const QString& text, COLORREF background, COLORREF colour) {
  if (!layer_) return;
  if (surface_ && surface_->IsDirect3D()) {
    const int key = layer_->GetTextureKey();
    int w = 0, h = 0, pitch = 0;
    // A refused lock falls through to the layer's own picture below.
    uint8_t* bits = surface_->LockLayerTexture(key, &w, &h, &pitch);
    if (bits) {
      QImage picture(w, h, QImage::Format_RGB32);
      ComposeTileMessage(picture, text, background, colour);
      // The texture holds its bottom row first.
      for (int row = 0; row < h; ++row)
        std::memcpy(bits + static_cast<size_t>(row) * pitch, picture.constScanLine(h - 1 - row),
                    static_cast<size_t>(w) * 4);
      surface_->UnlockLayerTexture(key);
      AutoLock g(layer_->GetLock());
      layer_->SetChanged(true);
      return;
    }
  }
  AutoLock g(layer_->GetLock());
  if (!layer_->GetImage()) return;
  // At the layer's own size, also where pictures were converted smaller.
  QImage* picture = layer_->PictureOfSize(QSize(layer_->GetWidth(), layer_->GetHeight()));
  if (!picture) return;
  layer_->SetVideoPicture(nullptr);
  ComposeTileMessage(*picture, text, background, colour);
  layer_->RefreshScaled();
  layer_->SetChanged(true);
}

// ---- CCameraText

CCameraText::CCameraText(CGDIEngine* layer) {
  Attach(layer);
  if (!layer) return;
  layer->CreateFont(28, QString::fromLatin1(kTileFontFace));
  layer->SetTextMode(kTextGdi);
}

void CCameraText::Redraw() {
  // 0 is also the colour key MakeTile sets on caption layers, so the fill is the see-through part.
  layer_->FillRect(layer_->GetRect(), 0);
  RECT r = layer_->GetRect();
  layer_->DrawText(text_, &r, 0xFFFFFF, kDtLeft);
  layer_->SetChanged(true);
}

void CCameraText::SetText(const QString& text) {
  if (!layer_) return;
  AutoLock g(layer_->GetLock());
  text_ = text.left(kMaxChars);
  Redraw();
}

QString CCameraText::GetText() const {
  if (!layer_) return text_;
  AutoLock g(layer_->GetLock());
  return text_;
}

void CCameraText::SetTextSize(int size) {
  if (!layer_) return;
  AutoLock g(layer_->GetLock());
  // Placing a caption often sets the size it already has; that costs no font and no redraw.
  if (layer_->GetFontHeight() == size) return;
  layer_->DeleteFont();
  layer_->CreateFont(size, QString::fromLatin1(kTileFontFace));
  Redraw();
}

int CCameraText::GetTextSize() const {
  if (!layer_) return 0;
  AutoLock g(layer_->GetLock());
  return layer_->GetFontHeight();
}

int CCameraText::GetTextWidth() const {
  if (!layer_) return 0;
  AutoLock g(layer_->GetLock());
  SIZE size{};
  // Measured in the present font, so set the text size before centring by this width.
  layer_->MeasureText(text_, -1, &size);
  return size.cx;
}

void CCameraText::ClearText(COLORREF colour) {
  if (!layer_) return;
  AutoLock g(layer_->GetLock());
  layer_->FillRect(layer_->GetRect(), colour);
  layer_->SetChanged(true);
  // Emptied so that the next packet's name differs from it and is drawn again.
  text_.clear();
}

void CCameraText::SetPosition(int x, int y) {
  if (!layer_) return;
  AutoLock g(layer_->GetLock());
  layer_->SetPosition(x, y);
  layer_->SetChanged(true);
  x_ = x;
  y_ = y;
}

}  // namespace orva
